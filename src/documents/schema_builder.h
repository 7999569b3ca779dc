// Builds the decode schemas of the printouts once, from offsets into their records, so the
// repeated counters levels (four operations, four correction operations, in 1157, 1194 and 1158)
// are written once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "documents/print_blocks.h"
#include "tlv/tlv.h"

namespace fnstand::documents_detail {

using Hook = void (*)(std::uint16_t tag, void* record);

class SchemaBuilder {
 public:
  // A primitive value; `flag` is the offset of its present flag or kTlvNoFlag.
  SchemaBuilder& value(std::uint16_t tag, TlvType type, std::size_t offset, std::int32_t flag = kTlvNoFlag,
                       Hook hook = nullptr) {
    rows_.push_back({tag, type, static_cast<std::uint32_t>(offset), flag, hook});
    return *this;
  }
  SchemaBuilder& flagged(std::uint16_t tag, TlvType type, std::size_t offset, std::size_t flag,
                         Hook hook = nullptr) {
    return value(tag, type, offset, static_cast<std::int32_t>(flag), hook);
  }
  // A text field of `size` bytes (capacity size - 1 characters and the terminator).
  SchemaBuilder& text(std::uint16_t tag, std::size_t offset, std::size_t size, Hook hook = nullptr) {
    rows_.push_back(
        {tag, TlvType::ASCII, static_cast<std::uint32_t>(offset), static_cast<std::int32_t>(size - 1), hook});
    return *this;
  }
  SchemaBuilder& bytes(std::uint16_t tag, std::size_t offset, std::size_t size, Hook hook = nullptr) {
    rows_.push_back(
        {tag, TlvType::ARRAY, static_cast<std::uint32_t>(offset), static_cast<std::int32_t>(size), hook});
    return *this;
  }
  // An STLV level; its rows follow up to close().
  SchemaBuilder& open(std::uint16_t tag, std::int32_t flag = kTlvNoFlag, Hook hook = nullptr) {
    rows_.push_back({tag, TlvType::STLV, 0, flag, hook});
    return *this;
  }
  SchemaBuilder& open_flagged(std::uint16_t tag, std::size_t flag, Hook hook = nullptr) {
    return open(tag, static_cast<std::int32_t>(flag), hook);
  }
  SchemaBuilder& close() {
    rows_.push_back({0, TlvType::End, 0, kTlvNoFlag, nullptr});
    return *this;
  }

  // The rows of a Counters record at `base`: 1134, 1129-1132, 1133.
  SchemaBuilder& counters(std::size_t base);
  // The rows of a CorrectionCounters record at `base`: 1144 and 1145, 1232, 1146, 1233.
  SchemaBuilder& correction(std::size_t base);

  std::vector<TlvDecodeRow> build() {
    close();
    return std::move(rows_);
  }

 private:
  std::vector<TlvDecodeRow> rows_;
};

inline SchemaBuilder& SchemaBuilder::counters(std::size_t base) {
  value(1134, TlvType::INT32, base + offsetof(Counters, receipts));
  for (unsigned op = 0; op < 4; ++op) {
    const std::size_t o = base + offsetof(Counters, operation) + op * sizeof(OperationCounters);
    open(kOperationCounterTags[op]);
    value(1135, TlvType::INT32, o + offsetof(OperationCounters, count));
    value(1136, TlvType::VLN, o + offsetof(OperationCounters, cash));
    value(1138, TlvType::VLN, o + offsetof(OperationCounters, electronic));
    value(1218, TlvType::VLN, o + offsetof(OperationCounters, prepayment));
    value(1219, TlvType::VLN, o + offsetof(OperationCounters, postpayment));
    value(1220, TlvType::VLN, o + offsetof(OperationCounters, other));
    value(1201, TlvType::VLN, o + offsetof(OperationCounters, total));
    for (unsigned v = 0; v < 6; ++v)
      value(kCounterVatTags[v], TlvType::VLN,
            o + offsetof(OperationCounters, vat) + v * sizeof(std::uint64_t));
    close();
  }
  open(1133);
  correction(base + offsetof(Counters, correction));
  close();
  return *this;
}

inline SchemaBuilder& SchemaBuilder::correction(std::size_t base) {
  value(1144, TlvType::INT32, base + offsetof(CorrectionCounters, count));
  for (unsigned op = 0; op < 4; ++op) {
    const std::size_t o =
        base + offsetof(CorrectionCounters, operation) + op * sizeof(CorrectionCounters::Operation);
    open(kCorrectionOperationTags[op]);
    value(1135, TlvType::INT32, o + offsetof(CorrectionCounters::Operation, count));
    value(1201, TlvType::VLN, o + offsetof(CorrectionCounters::Operation, total));
    close();
  }
  return *this;
}

}  // namespace fnstand::documents_detail
