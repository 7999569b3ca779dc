/*
 * Asks the drive for its counters and unpacks the answers into records. The query functions send
 * at most a set number and an operation type through FnQuery, while the decode overloads read the
 * fields strictly in wire order. They share the block readers below, and decode_exact leaves the
 * caller's record untouched unless the size matches and the fields use up the whole answer.
 */
#include "commands/counters.h"

#include "commands/byte_cursor.h"
#include "commands/catalogue.h"
#include "commands/command_support.h"
#include "commands/fn_command.h"

namespace fnstand {

namespace {

using command_support::decode_exact;

// A 6-byte little-endian sum.
std::uint64_t sum(ByteReader& r) {
  std::uint8_t b[6] = {};
  r.bytes(b, sizeof b);
  std::uint64_t v = 0;
  // Starts from the highest byte so that each shift makes room for the next lower one: 10 27 00 00
  // 00 00 gives 2710h, or 10000 kopecks.
  for (int i = 5; i >= 0; --i) v = v << 8 | b[i];
  return v;
}

// Reads 76 bytes: a 4-byte count and twelve 6-byte sums. The order of the statements is the wire
// layout, so swapping two of them would mix up the totals without any error, as the size still
// fits.
void operation_block(ByteReader& r, DriveOperationBlock& o) {
  o.count = r.u32();
  o.total = sum(r);
  o.cash = sum(r);
  o.electronic = sum(r);
  o.prepayment = sum(r);
  o.postpayment = sum(r);
  o.other = sum(r);
  for (std::uint64_t& v : o.vat) v = sum(r);
}

void correction_block(ByteReader& r, DriveCorrectionBlock& c) {
  c.count = r.u32();
  c.total = sum(r);
}

ResultCode set_query(DriveLink& link, const FnCommandInfo& info, std::uint8_t set, auto& out) {
  return FnQuery(link, info, &set, 1, out);
}

}  // namespace

// The reads add up to kSize: 2 + 4 + 4 * 76 + 4 + 4 * 10 = 354. A field added or dropped here must
// change kSize too, or every answer is refused.
ResultCode decode(const std::uint8_t* p, std::size_t n, FullCounters& out) {
  return decode_exact(p, n, out, [](ByteReader& r, FullCounters& c) {
    c.shift_number = r.u16();
    c.receipts = r.u32();
    for (DriveOperationBlock& o : c.operation) operation_block(r, o);
    c.corrections = r.u32();
    for (DriveCorrectionBlock& k : c.correction) correction_block(r, k);
  });
}

ResultCode decode(const std::uint8_t* p, std::size_t n, DocumentCounts& out) {
  return decode_exact(p, n, out, [](ByteReader& r, DocumentCounts& c) {
    c.shift_number = r.u16();
    c.receipts = r.u32();
    for (std::uint32_t& v : c.operation) v = r.u32();
    c.corrections = r.u32();
    for (std::uint32_t& v : c.correction) v = r.u32();
  });
}

ResultCode decode(const std::uint8_t* p, std::size_t n, OperationCounters86& out) {
  return decode_exact(p, n, out, [](ByteReader& r, OperationCounters86& c) {
    operation_block(r, c.operation);
    correction_block(r, c.correction);
  });
}

ResultCode decode(const std::uint8_t* p, std::size_t n, UnsentCounters& out) {
  return decode_exact(p, n, out, [](ByteReader& r, UnsentCounters& c) {
    c.documents = r.u32();
    for (DriveCorrectionBlock& k : c.operation) correction_block(r, k);
  });
}

ResultCode GetReqFullCnt(DriveLink& link, std::uint8_t set, FullCounters& out) {
  return set_query(link, cmd::GetReqFullCnt, set, out);
}

ResultCode GetReqNumCnt(DriveLink& link, std::uint8_t set, DocumentCounts& out) {
  return set_query(link, cmd::GetReqNumCnt, set, out);
}

ResultCode GetReqOperCnt(DriveLink& link, std::uint8_t set, std::uint8_t operation,
                         OperationCounters86& out) {
  // Operation 0 is refused before the request is built.
  if (operation == 0) return rc::FrameFormat;
  const std::uint8_t req[2] = {set, operation};
  return FnQuery(link, cmd::GetReqOperCnt, req, sizeof req, out);
}

ResultCode GetReqUnsentCnt(DriveLink& link, UnsentCounters& out) {
  return FnQuery(link, cmd::GetReqUnsentCnt, nullptr, 0, out);
}

}  // namespace fnstand
