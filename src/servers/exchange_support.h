// Pieces the OFD, ISM and OKP exchanges share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/text_out.h"
#include "commands/byte_cursor.h"
#include "link/drive_link.h"
#include "servers/server_link.h"
#include "servers/server_status.h"
#include "servers/transport_header.h"
#include "tlv/tlv.h"

namespace fnstand::exchange_detail {

// The exchange thread's turn on the drive: holds DriveMutex, and when it ends puts back the
// drive status the operator's error report reads, so the thread's own polls and receipts never
// overwrite it. Inside the turn the current slot holds the thread's own last status, quiet
// commands' failures included, so the thread can name what refused. Released on every path out
// of a scope; unlock() lets go early (after the last block of a reading).
class ThreadDriveTurn {
 public:
  explicit ThreadDriveTurn(DriveLink& link, bool hold = true) : link_(link) {
    if (hold) lock();
  }
  ~ThreadDriveTurn() { unlock(); }
  ThreadDriveTurn(const ThreadDriveTurn&) = delete;
  ThreadDriveTurn& operator=(const ThreadDriveTurn&) = delete;

  void lock();
  void unlock();
  // The status of the thread's last recorded command in this turn.
  FnStatusRecord own() const { return link_.lastStatus().get(StatusSlot::Current); }

 private:
  DriveLink& link_;
  bool held_ = false;
  FnStatusRecord saved_current_;
  FnStatusRecord saved_failure_;
  bool saved_forced_ = false;
};

// A result that came from a drive command (the line, the frame or the drive's own status), as
// opposed to the server side of an exchange.
bool fromDriveCommand(ResultCode r);

// A line of 96 hyphens.
void rule(TextOut& log);

// "\n", "Дата: dd/mm/yy Время: hh:mm \n", "\n": when a request was formed or answered.
void logDateTime(TextOut& log, const DriveDateTime& at);
void logDateTime(TextOut& log, const FnDateTime& at);

// A window-side connection: `connecting` before it, `unavailable` after a failed
// connect; the link stays open either way.
ResultCode connectServer(ServerLink& link, TextOut& log, const ServerAddress& address,
                         std::string_view connecting, std::string_view unavailable);

// The drive's factory number for a transport header (30h); its failure is returned.
ResultCode driveNumber(DriveLink& link, std::string& number);

// The first error-data byte of the drive's last refusal, when that refusal was status 20h
// ("Сообщение от ОФД не может быть принято"): the receipt error code. False otherwise.
bool receiptErrorCode(const FnStatusRecord& status, std::uint8_t& code);

// When the drive refused a server's answer with status 20h: the receipt error code goes to the
// shared status and the log gets "`label` [code] text". False (nothing written) otherwise.
bool logRefusal(TextOut& log, const char* label, const FnStatusRecord& status, SharedServerStatus& shared);

// The TLV of a drive's report on an answer into `out`; no bytes is no content, TLV that breaks
// its own nesting is a format fault like any other.
template <class Record>
ResultCode decodeTlv(const std::uint8_t* bytes, std::size_t n, TlvSchema<TlvDecodeRow> rows, Record& out) {
  if (n == 0) return rc::Ok;
  TlvReader reader;
  ResultCode r = reader.open_memory(bytes, static_cast<std::uint32_t>(n));
  if (r == rc::Ok) r = reader.decode(rows, out);
  reader.finish(rc::Ok);
  return r == rc::TlvLogic ? rc::TlvFormat : r;
}

// A packet that went out, for the log: a rule, `title`, the header's dump, the body's TLV
// trace, a rule.
void logSentPacket(TextOut& log, std::string_view title, const TransportHeader& header,
                   const std::uint8_t* body, std::size_t size);

// A packet the drive formed whole (ISM and OKP requests): the header and `body` out in blocks.
ResultCode sendPacket(ServerLink& link, const TransportHeader& header, const std::uint8_t* body,
                      std::size_t size);

// A server's answer to a packet of `kind`: `waiting` and a blank line to the log, the 30-byte
// header, a rule, `title` and the header's dump; a header that does not fit `kind` is refused
// before its body is read. The body, traced as TLV, goes to `body`.
ResultCode receiveAnswer(ServerLink& link, TextOut& log, PacketKind kind, std::string_view waiting,
                         std::string_view title, std::vector<std::uint8_t>& body);

}  // namespace fnstand::exchange_detail
