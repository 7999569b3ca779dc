// The fiscal counters of drives of format 1.1 and later: full counters (36h), document counts
// (37h), one operation type (38h) and the documents the OFD has not confirmed (39h), per counter
// set (0 the shift, 1 the drive's life). Each answer is a fixed layout of exactly its size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/result.h"
#include "link/drive_link.h"

namespace fnstand {

inline constexpr std::uint8_t kCounterSetShift = 0;
inline constexpr std::uint8_t kCounterSetDrive = 1;

// Totals of one operation type as the drive lays them out (76 bytes); the VAT sums stay in the
// drive's order 20 %, 10 %, 0 %, without VAT, 20/120, 10/110. Sums are kopecks (6 bytes).
struct DriveOperationBlock {
  std::uint32_t count = 0;
  std::uint64_t total = 0;
  std::uint64_t cash = 0;
  std::uint64_t electronic = 0;
  std::uint64_t prepayment = 0;
  std::uint64_t postpayment = 0;
  std::uint64_t other = 0;
  std::uint64_t vat[6] = {};
};

// A correction block (10 bytes): count and total.
struct DriveCorrectionBlock {
  std::uint32_t count = 0;
  std::uint64_t total = 0;
};

// 36h, 354 bytes.
struct FullCounters {
  static constexpr std::size_t kSize = 354;
  std::uint16_t shift_number = 0;
  std::uint32_t receipts = 0;
  DriveOperationBlock operation[4];  // приход, возврат прихода, расход, возврат расхода
  std::uint32_t corrections = 0;
  DriveCorrectionBlock correction[4];
};

// 37h, 42 bytes.
struct DocumentCounts {
  static constexpr std::size_t kSize = 42;
  std::uint16_t shift_number = 0;
  std::uint32_t receipts = 0;
  std::uint32_t operation[4] = {};
  std::uint32_t corrections = 0;
  std::uint32_t correction[4] = {};
};

// 38h, 86 bytes.
struct OperationCounters86 {
  static constexpr std::size_t kSize = 86;
  DriveOperationBlock operation;
  DriveCorrectionBlock correction;
};

// 39h, 44 bytes.
struct UnsentCounters {
  static constexpr std::size_t kSize = 44;
  std::uint32_t documents = 0;
  DriveCorrectionBlock operation[4];
};

ResultCode decode(const std::uint8_t* p, std::size_t n, FullCounters& out);
ResultCode decode(const std::uint8_t* p, std::size_t n, DocumentCounts& out);
ResultCode decode(const std::uint8_t* p, std::size_t n, OperationCounters86& out);
ResultCode decode(const std::uint8_t* p, std::size_t n, UnsentCounters& out);

ResultCode GetReqFullCnt(DriveLink& link, std::uint8_t set, FullCounters& out);   // 36h
ResultCode GetReqNumCnt(DriveLink& link, std::uint8_t set, DocumentCounts& out);  // 37h
// 38h: operation type 1-4; 0 is 451 and nothing is sent.
ResultCode GetReqOperCnt(DriveLink& link, std::uint8_t set, std::uint8_t operation, OperationCounters86& out);
ResultCode GetReqUnsentCnt(DriveLink& link, UnsentCounters& out);  // 39h

}  // namespace fnstand
