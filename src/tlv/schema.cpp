/*
 * Moves values between plain records and TLV by walking a flat table in which an STLV row opens a
 * nested level and an End row closes it. Encoding follows the table and writes the wanted rows in
 * their order; decoding follows the data and looks up each element among the rows of its level, so
 * the order of elements is free. Both recurse with a child cursor but the same table and record,
 * so offsets at any depth count from the start of that one record.
 */
#include <algorithm>
#include <cstring>

#include "tlv/tlv.h"

namespace fnstand {

namespace {

// Width of a record field of a fixed-size type; 0 for the others.
std::size_t field_size(TlvType type) {
  // These are sizes of the C++ fields, not of the values on the wire; FvlnValue includes its
  // padding. Callers handle ASCII and ARRAY apart and treat 0 for another type as an error in the
  // table.
  switch (type) {
    case TlvType::BYTE:
      return 1;
    case TlvType::INT16:
      return 2;
    case TlvType::INT32:
      return 4;
    case TlvType::TIME:
      return sizeof(FnDateTime);
    case TlvType::VLN:
      return sizeof(std::uint64_t);
    case TlvType::FVLN:
      return sizeof(FvlnValue);
    default:
      return 0;
  }
}

bool fits(std::size_t offset, std::size_t size, std::size_t record_size) {
  // Subtracting after the first test avoids a sum that could wrap. In a 16-byte record, offset 12
  // takes 4 bytes but not 5.
  return offset <= record_size && size <= record_size - offset;
}

// Index of the End row closing the level that starts at `first` (schema.size() when missing).
template <class Row>
std::size_t level_end(TlvSchema<Row> schema, std::size_t first) {
  // Counts the STLV rows still open, so an inner End is not taken for the one sought: for STLV, A,
  // End, B, End from index 0 the result is 4.
  std::size_t nesting = 0;
  for (std::size_t i = first; i < schema.size(); ++i) {
    if (schema[i].type == TlvType::STLV) {
      ++nesting;
    } else if (schema[i].type == TlvType::End) {
      if (nesting == 0) return i;
      --nesting;
    }
  }
  return schema.size();
}

void set_flag(const TlvDecodeRow& row, void* record, std::size_t record_size) {
  // A negative offset means the row has no flag; one outside the record is ignored without an
  // error.
  if (row.aux >= 0 && static_cast<std::size_t>(row.aux) < record_size)
    static_cast<std::uint8_t*>(record)[row.aux] = 1;
}

}  // namespace

ResultCode TlvWriter::encode(TlvSchema<TlvEncodeRow> schema, const void* record, std::size_t record_size) {
  if (record == nullptr) return rc::TlvLogic;
  const ResultCode rc = encode_level(schema, 0, record, record_size);
  return rc == rc::TlvNoElement ? rc::Ok : rc;
}

ResultCode TlvWriter::encode_level(TlvSchema<TlvEncodeRow> schema, std::size_t first, const void* record,
                                   std::size_t record_size) {
  const auto* bytes = static_cast<const std::uint8_t*>(record);
  std::size_t i = first;
  while (i < schema.size()) {
    const TlvEncodeRow& row = schema[i];
    if (row.type == TlvType::End) return rc::Ok;
    const bool wanted = row.filter == nullptr || row.filter(row.tag, record);
    if (row.type == TlvType::STLV) {
      // The end is needed even when the level is not wanted, since its rows must then be stepped
      // over together with the STLV row.
      const std::size_t end = level_end(schema, i + 1);
      if (wanted) {
        TlvWriter child;
        ResultCode rc = begin_stlv(row.tag, row.capacity, child);
        if (rc == rc::Ok) rc = child.encode_level(schema, i + 1, record, record_size);
        if (rc == rc::Ok) rc = end_stlv(child);
        if (rc != rc::Ok) return rc;
      }
      i = end + 1;
      continue;
    }
    if (wanted) {
      std::uint32_t capacity = row.capacity;
      const std::size_t width = field_size(row.type);
      // Must come before the ASCII branch, whose record_size - row.offset would otherwise wrap.
      if (row.offset > record_size) return rc::TlvLogic;
      if (row.type == TlvType::ASCII) {
        // The text ends at its terminator or at the end of the record, whichever comes first.
        capacity = static_cast<std::uint32_t>(std::min<std::size_t>(capacity, record_size - row.offset));
      } else if (row.type == TlvType::ARRAY) {
        if (!fits(row.offset, capacity, record_size)) return rc::TlvLogic;
      } else if (width == 0 || !fits(row.offset, width, record_size)) {
        return rc::TlvLogic;
      }
      const ResultCode rc = put_field(row.tag, row.type, bytes + row.offset, capacity);
      if (rc != rc::Ok) return rc;
    }
    ++i;
  }
  return rc::Ok;
}

ResultCode TlvReader::decode(TlvSchema<TlvDecodeRow> schema, void* record, std::size_t record_size) {
  if (record == nullptr) return rc::TlvLogic;
  const ResultCode rc = decode_level(schema, 0, record, record_size);
  if (rc == rc::TlvNoElement || rc == rc::TlvEnd) return rc::Ok;
  // Faults in the table found during the walk are reported as TlvFormat too; only a null record,
  // refused above, keeps TlvLogic.
  if (rc == rc::TlvLogic) return rc::TlvFormat;
  return rc;
}

// Returns the code that ended the level: 343 or 344 at its end, anything else is a failure.
ResultCode TlvReader::decode_level(TlvSchema<TlvDecodeRow> schema, std::size_t first, void* record,
                                   std::size_t record_size) {
  auto* bytes = static_cast<std::uint8_t*>(record);
  // The reader already stands on the level's first element, so the loop handles that one before it
  // calls next(). With no current element the loop is skipped and the status is the result.
  ResultCode rc = status_;
  while (rc == rc::Ok) {
    // The first row with the element's tag decides; a row of a nested level means the element
    // belongs elsewhere and is skipped.
    std::size_t match = schema.size();
    std::size_t nesting = 0;
    for (std::size_t i = first; i < schema.size(); ++i) {
      const TlvDecodeRow& row = schema[i];
      if (row.type == TlvType::End) {
        // Stops at this level's own End, so that rows of an enclosing level are not matched.
        if (nesting == 0) break;
        --nesting;
        continue;
      }
      if (row.tag == tag_) {
        if (nesting == 0) match = i;
        break;
      }
      if (row.type == TlvType::STLV) ++nesting;
    }
    if (match < schema.size()) {
      const TlvDecodeRow& row = schema[match];
      if (row.type == TlvType::STLV) {
        TlvReader child;
        rc = enter(child);
        // An empty STLV still counts as present: its hook runs like that of any other occurrence.
        if (rc == rc::Ok) rc = child.decode_level(schema, match + 1, record, record_size);
        // The two end codes only say that the child's level is over; this level goes on with the
        // code from next() below.
        if (rc != rc::TlvNoElement && rc != rc::TlvEnd && rc != rc::Ok) return rc;
        set_flag(row, record, record_size);
      } else {
        std::uint32_t capacity = 0;
        bool flagged = false;
        if (row.type == TlvType::ASCII || row.type == TlvType::ARRAY) {
          if (row.aux < 0) return rc::TlvLogic;
          capacity = static_cast<std::uint32_t>(row.aux);
          // An ASCII row with aux 20 needs 21 bytes, the last for the terminator.
          const std::size_t need = std::size_t{capacity} + (row.type == TlvType::ASCII ? 1 : 0);
          if (!fits(row.offset, need, record_size)) return rc::TlvLogic;
        } else {
          const std::size_t width = field_size(row.type);
          if (width == 0 || !fits(row.offset, width, record_size)) return rc::TlvLogic;
          flagged = true;
        }
        rc = get_field(row.type, bytes + row.offset, capacity);
        if (rc != rc::Ok) return rc;
        if (flagged) set_flag(row, record, record_size);
      }
      // Runs after the fields and flag are set, and for an STLV after the hooks of its nested
      // rows. Nothing is cleared between occurrences: an element absent from a repeated STLV
      // leaves the earlier value and flag in place unless a hook resets them.
      if (row.hook != nullptr) row.hook(row.tag, record);
    }
    rc = next();
  }
  return rc;
}

}  // namespace fnstand
