/*
 * Sends the drive commands that read out messages and notifications, hand back server receipts and
 * unload notifications. Answers of a fixed layout go through FnQuery to the decode overload of
 * their record, while blocks and receipts use the caller's buffers. An open command gives a
 * length, the caller then reads that many bytes in blocks by offset, and a close or terminate
 * command ends the reading. No offset or progress is kept here, so the order of calls is up to the
 * caller.
 */
#include "commands/exchange_commands.h"

#include "base/cp1251.h"
#include "commands/byte_cursor.h"
#include "commands/catalogue.h"
#include "commands/command_support.h"
#include "commands/fn_command.h"
#include "tlv/trace.h"

namespace fnstand {

using command_support::decode_exact;
using command_support::pass_through;
using command_support::read_block;

namespace {

// The 2-byte length answers of 22h and BBh.
struct WaitingLength {
  // Sizes the answer buffer in FnQuery, so it must equal the number of bytes that decode reads.
  static constexpr std::size_t kSize = 2;
  std::uint16_t length = 0;
};

// FnQuery is a template defined before this overload and finds it through the namespace of its
// argument, so it must stay in the same namespace as WaitingLength.
ResultCode decode(const std::uint8_t* p, std::size_t n, WaitingLength& out) {
  return decode_exact(p, n, out, [](ByteReader& r, WaitingLength& s) { s.length = r.u16(); });
}

ResultCode waiting_length(DriveLink& link, const FnCommandInfo& info, std::uint16_t& length) {
  // The answer is decoded into a local record, so the caller's length keeps its old value when the
  // command fails.
  WaitingLength answer;
  const ResultCode r = FnQuery(link, info, nullptr, 0, answer);
  if (r == rc::Ok) length = answer.length;
  return r;
}

// For commands without request or answer data: the result code is all that comes back.
ResultCode bare(DriveLink& link, const FnCommandInfo& info) {
  return FnCommand(link, info, nullptr, 0, nullptr, 0);
}

template <typename Record>
ResultCode with_byte(DriveLink& link, const FnCommandInfo& info, std::uint8_t value, Record& out) {
  return FnQuery(link, info, &value, 1, out);
}

}  // namespace

ResultCode decode(const std::uint8_t* p, std::size_t n, UnloadSession& out) {
  // The reads follow the wire order and each moves the cursor on: 2 + 4 + 2 + 4 bytes make the 12
  // of kSize. Swapping two lines would fill the fields from the wrong bytes. The struct may
  // contain padding, so the answer cannot simply be copied over it.
  return decode_exact(p, n, out, [](ByteReader& r, UnloadSession& s) {
    s.unconfirmed = r.u16();
    s.first = r.u32();
    s.in_session = r.u16();
    s.current = r.u32();
  });
}

ResultCode decode(const std::uint8_t* p, std::size_t n, UnloadEntry& out) {
  return decode_exact(p, n, out, [](ByteReader& r, UnloadEntry& s) {
    s.length = r.u16();
    s.number = r.u32();
  });
}

ResultCode decode(const std::uint8_t* p, std::size_t n, UnloadQueue& out) {
  return decode_exact(p, n, out, [](ByteReader& r, UnloadQueue& s) {
    s.unconfirmed = r.u16();
    s.first = r.u32();
  });
}

ResultCode TCPStatus(DriveLink& link, bool connected) {
  const std::uint8_t state = connected ? 1 : 0;
  return FnCommand(link, cmd::TCPStatus, &state, 1, nullptr, 0);
}

ResultCode OpenMsgToOFD(DriveLink& link, std::uint16_t& length) {
  return waiting_length(link, cmd::OpenMsgToOFD, length);
}

// A message longer than one block takes several calls: 2500 bytes are read as 1024 at offset 0,
// 1024 at 1024 and 452 at 2048.
ResultCode SendMsgToOFD(DriveLink& link, std::uint16_t offset, std::uint16_t count, std::uint8_t* out,
                        std::size_t capacity) {
  return read_block(link, cmd::SendMsgToOFD, offset, count, out, capacity);
}

ResultCode TerminateMsgToOFD(DriveLink& link) {
  return bare(link, cmd::TerminateMsgToOFD);
}

ResultCode CloseMsgToOFD(DriveLink& link) {
  return bare(link, cmd::CloseMsgToOFD);
}

ResultCode ReadMsgFromOFD(DriveLink& link, const std::uint8_t* receipt, std::size_t count,
                          std::uint8_t* answer, std::size_t capacity, std::size_t& length) {
  // Refused before the receipt is sent, because the answer needs room for at least its code byte.
  if (capacity == 0) return rc::BadParameters;
  std::size_t got = 0;
  const ResultCode r = pass_through(link, cmd::ReadMsgFromOFD, receipt, count, answer, capacity, &got);
  if (r != rc::Ok) return r;
  // The answer code is the first byte; without it there is nothing to tell the caller.
  if (got == 0) return rc::FrameFormat;
  length = got;
  return rc::Ok;
}

ResultCode NotifOpen(DriveLink& link, std::uint16_t& length) {
  return waiting_length(link, cmd::NotifOpen, length);
}

ResultCode NotifSendToISM(DriveLink& link, std::uint16_t offset, std::uint16_t count, std::uint8_t* out,
                          std::size_t capacity) {
  return read_block(link, cmd::NotifSendToISM, offset, count, out, capacity);
}

ResultCode NotifTerminate(DriveLink& link) {
  return bare(link, cmd::NotifTerminate);
}

ResultCode NotifClose(DriveLink& link) {
  return bare(link, cmd::NotifClose);
}

ResultCode NotifAckFromISM(DriveLink& link, TextOut& trace, const std::uint8_t* receipt, std::size_t count,
                           std::uint8_t* answer, std::size_t capacity, std::size_t& length) {
  // Held over the exchange and the log lines, so that no other holder of the mutex can write
  // between them. Nested takes by this thread are allowed.
  DriveLock lock(link.mutex());
  std::size_t got = 0;
  const ResultCode r = pass_through(link, cmd::NotifAckFromISM, receipt, count, answer, capacity, &got);
  if (r != rc::Ok) return r;
  TextOut& log = link.log();
  log.write("\n");
  command_support::log_rule(log);
  log.write("TLV ответа на уведомление\n"_cpv);
  command_support::log_rule(log);
  // An empty answer is accepted here, unlike in ReadMsgFromOFD: the dump then covers 0 bytes and
  // the length becomes 0.
  trace_block(trace, answer, static_cast<std::uint32_t>(got));
  length = got;
  return rc::Ok;
}

ResultCode FiskCmd_UnLoad_OpenSess(DriveLink& link, bool open, UnloadSession& out) {
  return with_byte(link, cmd::FiskCmd_UnLoad_OpenSess, open ? 1 : 0, out);
}

ResultCode UnLoad_GetParam(DriveLink& link, bool next, UnloadEntry& out) {
  return with_byte(link, cmd::UnLoad_GetParam, next ? 1 : 0, out);
}

ResultCode UnLoad_ReadBlock(DriveLink& link, std::uint16_t offset, std::uint16_t count, std::uint8_t* out,
                            std::size_t capacity) {
  return read_block(link, cmd::UnLoad_ReadBlock, offset, count, out, capacity);
}

// Sends only the byte 0 and so confirms nothing; the overload with a number and a checksum is the
// one that deletes.
ResultCode UnLoad_CmpDel(DriveLink& link, UnloadQueue& out) {
  return with_byte(link, cmd::UnLoad_CmpDel, 0, out);
}

ResultCode UnLoad_CmpDel(DriveLink& link, std::uint32_t number, std::uint16_t checksum, UnloadQueue& out) {
  RequestBuilder req;
  // The leading 1 selects confirmation; with the 4-byte number and the 2-byte checksum the request
  // is 7 bytes long, in this order.
  req.u8(1).u32(number).u16(checksum);
  return FnQuery(link, cmd::UnLoad_CmpDel, req.data(), req.size(), out);
}

}  // namespace fnstand
