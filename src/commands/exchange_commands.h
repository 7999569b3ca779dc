// The drive's side of the server exchanges and of the notification files: reading a message for
// the OFD and handing back its receipt (21h-26h), the same for a notification for the ISM
// (BBh-BFh), and unloading notifications to a file (D3h-D6h). One FnCommand each; answer fields
// are written only on success.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/result.h"
#include "base/text_out.h"
#include "link/drive_link.h"

namespace fnstand {

// Largest block of a message or notification per read (23h, BCh, D5h).
inline constexpr std::size_t kMessageBlockMax = 1024;

// Blocks: `count` bytes from `offset` into `out`; exactly `count` must come back (451 otherwise).
// A count of 0, above 1024 or above `capacity` is 475 and nothing is sent.

ResultCode TCPStatus(DriveLink& link, bool connected);            // 21h: transport connection to the OFD
ResultCode OpenMsgToOFD(DriveLink& link, std::uint16_t& length);  // 22h: length of the waiting message
ResultCode SendMsgToOFD(DriveLink& link, std::uint16_t offset, std::uint16_t count, std::uint8_t* out,
                        std::size_t capacity);  // 23h
ResultCode TerminateMsgToOFD(DriveLink& link);  // 24h: cancels the reading
ResultCode CloseMsgToOFD(DriveLink& link);      // 25h: ends the reading, the receipt is awaited
// 26h: the OFD receipt as received. The drive's answer (the OFD answer code, then TLV) goes to
// `answer`; it is never empty (451), so answer[0] is the code on success.
ResultCode ReadMsgFromOFD(DriveLink& link, const std::uint8_t* receipt, std::size_t count,
                          std::uint8_t* answer, std::size_t capacity, std::size_t& length);

ResultCode NotifOpen(DriveLink& link, std::uint16_t& length);  // BBh: length of the waiting notification
ResultCode NotifSendToISM(DriveLink& link, std::uint16_t offset, std::uint16_t count, std::uint8_t* out,
                          std::size_t capacity);  // BCh
ResultCode NotifTerminate(DriveLink& link);       // BDh
ResultCode NotifClose(DriveLink& link);           // BEh
// BFh: the ISM receipt as received; the drive answers up to 1024 bytes of TLV. On success the
// log gets "\n", a rule, "TLV ответа на уведомление\n", a rule, and `trace` the TLV dump.
ResultCode NotifAckFromISM(DriveLink& link, TextOut& trace, const std::uint8_t* receipt, std::size_t count,
                           std::uint8_t* answer, std::size_t capacity, std::size_t& length);

// D3h, 12 bytes.
struct UnloadSession {
  static constexpr std::size_t kSize = 12;
  std::uint16_t unconfirmed = 0;  // notifications whose unloading is not confirmed
  std::uint32_t first = 0;        // number of the first of them
  std::uint16_t in_session = 0;   // notifications to unload in this session
  std::uint32_t current = 0;      // number of the current one
};

// D4h, 6 bytes.
struct UnloadEntry {
  static constexpr std::size_t kSize = 6;
  std::uint16_t length = 0;
  std::uint32_t number = 0;
};

// D6h, 6 bytes.
struct UnloadQueue {
  static constexpr std::size_t kSize = 6;
  std::uint16_t unconfirmed = 0;
  std::uint32_t first = 0;
};

// D3h: `open` starts an unloading session, otherwise the drive only tells the counts.
ResultCode FiskCmd_UnLoad_OpenSess(DriveLink& link, bool open, UnloadSession& out);
// D4h: the first notification of the session, or with `next` the one after the current.
ResultCode UnLoad_GetParam(DriveLink& link, bool next, UnloadEntry& out);
ResultCode UnLoad_ReadBlock(DriveLink& link, std::uint16_t offset, std::uint16_t count, std::uint8_t* out,
                            std::size_t capacity);  // D5h
// D6h 0: the unconfirmed notifications.
ResultCode UnLoad_CmpDel(DriveLink& link, UnloadQueue& out);
// D6h 1: confirms notification `number`, whose header check code is `checksum`, and deletes it.
ResultCode UnLoad_CmpDel(DriveLink& link, std::uint32_t number, std::uint16_t checksum, UnloadQueue& out);

ResultCode decode(const std::uint8_t* p, std::size_t n, UnloadSession& out);
ResultCode decode(const std::uint8_t* p, std::size_t n, UnloadEntry& out);
ResultCode decode(const std::uint8_t* p, std::size_t n, UnloadQueue& out);

}  // namespace fnstand
