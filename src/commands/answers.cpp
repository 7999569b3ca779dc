/*
 * Turns the raw answer bytes of drive queries and end commands into records. Each decode overload
 * only lists its fields in wire order; decode_exact does the shared work: it checks the length,
 * runs that list over a ByteReader and hands the record over once it is whole. The wire order
 * lives in the lambdas and not in the structs, so moving a read changes which bytes a field gets,
 * while moving a struct member does not.
 */
#include "commands/answers.h"

namespace fnstand {

namespace {

// Decodes into a copy and commits only a whole answer of the exact size.
template <typename Record, typename Fill>
ResultCode decode_exact(const std::uint8_t* p, std::size_t n, Record& out, Fill fill) {
  // Record::kSize is checked before the first read, so a 29-byte answer to the 30-byte status
  // query never reaches its field list.
  if (n != Record::kSize || (n && !p)) return rc::FrameFormat;
  ByteReader r(p, n);
  Record rec;
  fill(r, rec);
  if (!r.ok()) return rc::FrameFormat;
  out = rec;
  return rc::Ok;
}

}  // namespace

ResultCode decode(const std::uint8_t* p, std::size_t n, FnStatus& out) {
  // The reads must add up to kSize: five single bytes, 5 for the date and time, 16 of text and 4
  // for last_fd make 30.
  return decode_exact(p, n, out, [](ByteReader& r, FnStatus& s) {
    s.phase = r.u8();
    s.document = r.u8();
    s.document_data = r.u8();
    s.shift = r.u8();
    s.warnings = r.u8();
    s.last_document = r.date_time();
    // 16 is the width on the wire; the array is one longer to leave room for the terminator.
    r.text(s.factory, 16);
    s.last_fd = r.u32();
  });
}

ResultCode decode(const std::uint8_t* p, std::size_t n, ShiftState& out) {
  return decode_exact(p, n, out, [](ByteReader& r, ShiftState& s) {
    s.open = r.u8();
    s.shift_number = r.u16();
    s.receipt_number = r.u16();
  });
}

ResultCode decode(const std::uint8_t* p, std::size_t n, MsgStatus& out) {
  return decode_exact(p, n, out, [](ByteReader& r, MsgStatus& s) {
    s.flags = r.u8();
    s.reading = r.u8();
    s.count = r.u16();
    s.first_document = r.u32();
    s.first_date = r.date_time();
  });
}

ResultCode decode(const std::uint8_t* p, std::size_t n, ValidTime& out) {
  return decode_exact(p, n, out, [](ByteReader& r, ValidTime& s) {
    s.year = r.u8();
    s.month = r.u8();
    s.day = r.u8();
    s.remaining = r.u8();
    s.done = r.u8();
  });
}

ResultCode decode(const std::uint8_t* p, std::size_t n, FnVersion& out) {
  return decode_exact(p, n, out, [](ByteReader& r, FnVersion& s) {
    r.text(s.text, 16);
    s.kind = r.u8();
  });
}

ResultCode decode(const std::uint8_t* p, std::size_t n, FfdFormat& out) {
  return decode_exact(p, n, out, [](ByteReader& r, FfdFormat& s) {
    s.in_use = r.u8();
    s.supported = r.u8();
  });
}

ResultCode decode(const std::uint8_t* p, std::size_t n, FreeMemory& out) {
  return decode_exact(p, n, out, [](ByteReader& r, FreeMemory& s) {
    s.archive_documents = r.u32();
    s.buffer_kbytes = r.u32();
    // Steps over the two bytes that have no field, so the reads cover the whole answer: 4 + 4 + 2
    // = 10.
    r.skip(2);
  });
}

ResultCode decode(const std::uint8_t* p, std::size_t n, VersionMod& out) {
  // Kept as raw bytes; release() later picks the last one, index 17.
  return decode_exact(p, n, out, [](ByteReader& r, VersionMod& s) { r.bytes(s.raw, sizeof s.raw); });
}

ResultCode decode(const std::uint8_t* p, std::size_t n, DocumentSign& out) {
  return decode_exact(p, n, out, [](ByteReader& r, DocumentSign& s) {
    s.fd = r.u32();
    s.fp = r.u32();
  });
}

ResultCode decode(const std::uint8_t* p, std::size_t n, LastShift& out) {
  return decode_exact(p, n, out, [](ByteReader& r, LastShift& s) {
    s.shift_number = r.u16();
    r.skip(1);
  });
}

ResultCode decode(const std::uint8_t* p, std::size_t n, CurrRegParam& out) {
  return decode_exact(p, n, out, [](ByteReader& r, CurrRegParam& s) {
    s.date_time = r.date_time();
    r.text(s.inn, 12);
    // On the wire ofd_inn comes before reg_number, although the struct declares them the other way
    // round; both are digits in text form, so a swap would not fail here.
    r.text(s.ofd_inn, 12);
    r.text(s.reg_number, 20);
  });
}

ResultCode decode(const std::uint8_t* p, std::size_t n, NotifStatus& out) {
  return decode_exact(p, n, out, [](ByteReader& r, NotifStatus& s) {
    s.state = r.u8();
    s.count = r.u16();
    s.number = r.u32();
    s.date_time = r.date_time();
    s.fill_percent = r.u8();
  });
}

ResultCode decode(const std::uint8_t* p, std::size_t n, ShiftReport& out) {
  return decode_exact(p, n, out, [](ByteReader& r, ShiftReport& s) {
    s.shift_number = r.u16();
    s.fd = r.u32();
    s.fp = r.u32();
    // The trailing byte is counted in kSize but not stored: 2 + 4 + 4 + 1 = 11. ReceiptReport has
    // no such byte and is 10.
    r.skip(1);
  });
}

ResultCode decode(const std::uint8_t* p, std::size_t n, ReceiptReport& out) {
  return decode_exact(p, n, out, [](ByteReader& r, ReceiptReport& s) {
    s.receipt_number = r.u16();
    s.fd = r.u32();
    s.fp = r.u32();
  });
}

ResultCode decode(const std::uint8_t* p, std::size_t n, CurrStatusReport& out) {
  return decode_exact(p, n, out, [](ByteReader& r, CurrStatusReport& s) {
    s.fd = r.u32();
    s.fp = r.u32();
    s.unsent = r.u32();
    // A bare date of three bytes without a time, so date_time() would read too far: 12 + 3 = 15.
    s.first_unsent_year = r.u8();
    s.first_unsent_month = r.u8();
    s.first_unsent_day = r.u8();
  });
}

}  // namespace fnstand
