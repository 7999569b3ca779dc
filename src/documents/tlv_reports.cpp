// Renderers of the reports read back as TLV: registration and re-registration, shift open and
// close, current state of settlements, closing of the fiscal drive.
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/cp1251.h"
#include "documents/print_blocks.h"
#include "documents/print_tables.h"
#include "documents/printouts.h"
#include "documents/schema_builder.h"
#include "tlv/convert.h"

namespace fnstand {

namespace {

using documents_detail::SchemaBuilder;

// The decode record of every report kind; each schema fills only its own tags. Zeroed per
// document, so an absent tag reads as 0 or empty.
struct ReportRecord {
  // Fiscal identification.
  char inn[13];                   // 1018
  // Each text array is one byte longer than the text it is meant to hold, leaving room for a
  // closing NUL. Its size goes into the schema through S(), so changing a length here also changes
  // the bound given to the decoder.
  char rnm[21];                   // 1037
  char fn[17];                    // 1041
  std::uint32_t document_number;  // 1040
  // Held in 64 bits because tag 1077 is decoded as a VLN number. It is not printed as it stands:
  // fiscal_sign_of() turns it into the value for the footer.
  std::uint64_t sign;             // 1077
  FnDateTime date;                // 1012
  std::uint32_t shift;            // 1038
  char user_name[257];            // 1048
  char cashier[257];              // 1021
  char address[257];              // 1009
  char place[257];                // 1187
  // Registration.
  char kkt_serial[21];                              // 1013
  char ofd_inn[13];                                 // 1017
  char ofd_name[257];                               // 1046
  char fts_site[257];                               // 1060
  char sender_email[65];                            // 1117
  char kkt_version[33];                             // 1188
  char automat[21];                                 // 1036
  // In the registration report these three modes have no counterpart among the bits of
  // `conditions`, so their own tags are the only source unless the registration's totals replace
  // the whole list.
  std::uint8_t automatic, autonomous, encryption;   // 1001, 1002, 1056
  std::uint8_t agents, taxation;                    // 1057, 1062
  std::uint8_t internet, services, bso;             // 1108, 1109, 1110
  std::uint8_t reason;                              // 1101
  // A bit mask: bit n stands for the printed reason number n + 1, so 0x05 prints as "1,3".
  std::uint32_t reasons;                            // 1205
  std::uint8_t ffd, ffd_kkt, ffd_fn;                // 1209, 1189, 1190
  std::uint8_t printer, gambling, lottery, excise;  // 1221, 1193, 1126, 1207
  // A bit mask that overlaps the one-byte tags above. Bits 1, 2, 5, 6, 9, 10 and 11 are merged
  // with printer, bso, internet, excise, services, gambling and lottery, while bits 8, 12 and 13
  // have no byte of their own in this record.
  std::uint32_t conditions;                         // 1290
  std::uint16_t keys_days;                          // 1213
  std::uint8_t messages;                            // 1206
  // Shift close and current state.
  std::uint32_t receipts_in_shift;                                      // 1118
  std::uint32_t documents_in_shift;                                     // 1111
  std::uint32_t unsent;                                                 // 1097
  FnDateTime unsent_since;                                              // 1098
  std::uint32_t first_unsent;                                           // 1116
  std::uint32_t unsent_notifications;                                   // 2104
  std::uint8_t ofd_timeout, urgent_replace, memory_full, resource_low;  // 1053, 1051, 1052, 1050
  // Both are bit masks, not booleans. Shift close tests 0x02 and 0x04 in the first and 0x01 and
  // 0x02 in the second, and each set bit prints its own line.
  std::uint8_t bad_codes, bad_requests;                                 // 2112, 2113
  Counters shift_counters;                                              // 1194
  Counters drive_counters;                                              // 1157
  CorrectionCounters unsent_counters;                                   // 1158

  // Tells an absent tag from one whose value is 0, which the zeroed record alone cannot do. Only
  // the rows added with flagged() or open_flagged() name a byte here, so the same field may be
  // tracked in one report and not in another: `shift` is flagged for shift close but is a plain
  // value for shift open, where has.shift stays 0 and must not be tested.
  struct Present {
    std::uint8_t document_number, agents, ffd, conditions, keys_days, messages, shift;
    std::uint8_t receipts_in_shift, documents_in_shift, unsent, unsent_since, first_unsent,
        unsent_notifications;
    std::uint8_t ofd_timeout, urgent_replace, memory_full, resource_low, bad_codes, bad_requests;
    std::uint8_t autonomous, date, inn, rnm, fn, sign;
    std::uint8_t shift_counters, drive_counters, unsent_counters;
  } has;
};

// The schemas address the record by byte offset, so these macros tie each row to a field by name
// and survive a reordering of the struct. P() adds the offset of `has` to the offset inside
// Present, because the decoder counts from the start of the whole record. The standard guarantees
// offsetof only for standard-layout types, so the record should stay free of virtual functions and
// mixed access.
#define F(field) offsetof(ReportRecord, field)
#define S(field) sizeof(ReportRecord::field)
#define P(field) (offsetof(ReportRecord, has) + offsetof(ReportRecord::Present, field))

// The rows cover both registration and re-registration. Document number, agents, ffd, conditions,
// keys_days and the drive counters are flagged because the renderer branches on their presence;
// above all, a missing document number sends it to the registration's totals.
const std::vector<TlvDecodeRow>& registration_schema() {
  // Built once, on the first call, and kept for the life of the program. C++ guards the
  // initialisation of a local static, so concurrent first calls do not build it twice, and the
  // returned reference stays valid.
  static const std::vector<TlvDecodeRow> rows =
      SchemaBuilder()
          .text(1041, F(fn), S(fn))
          .text(1037, F(rnm), S(rnm))
          .text(1018, F(inn), S(inn))
          .flagged(1040, TlvType::INT32, F(document_number), P(document_number))
          .value(1077, TlvType::VLN, F(sign))
          .value(1012, TlvType::TIME, F(date))
          .value(1001, TlvType::BYTE, F(automatic))
          .value(1002, TlvType::BYTE, F(autonomous))
          .value(1056, TlvType::BYTE, F(encryption))
          .flagged(1057, TlvType::BYTE, F(agents), P(agents))
          .value(1062, TlvType::BYTE, F(taxation))
          .text(1048, F(user_name), S(user_name))
          .text(1021, F(cashier), S(cashier))
          .text(1009, F(address), S(address))
          .text(1187, F(place), S(place))
          .text(1013, F(kkt_serial), S(kkt_serial))
          .value(1108, TlvType::BYTE, F(internet))
          .value(1109, TlvType::BYTE, F(services))
          .value(1110, TlvType::BYTE, F(bso))
          .text(1017, F(ofd_inn), S(ofd_inn))
          .text(1046, F(ofd_name), S(ofd_name))
          .text(1060, F(fts_site), S(fts_site))
          .text(1117, F(sender_email), S(sender_email))
          .value(1101, TlvType::BYTE, F(reason))
          .value(1205, TlvType::INT32, F(reasons))
          .flagged(1209, TlvType::BYTE, F(ffd), P(ffd))
          .value(1189, TlvType::BYTE, F(ffd_kkt))
          .value(1190, TlvType::BYTE, F(ffd_fn))
          .text(1188, F(kkt_version), S(kkt_version))
          .value(1221, TlvType::BYTE, F(printer))
          .text(1036, F(automat), S(automat))
          .value(1193, TlvType::BYTE, F(gambling))
          .value(1126, TlvType::BYTE, F(lottery))
          .value(1207, TlvType::BYTE, F(excise))
          .flagged(1290, TlvType::INT32, F(conditions), P(conditions))
          .flagged(1213, TlvType::INT16, F(keys_days), P(keys_days))
          .open_flagged(1157, P(drive_counters))
          .counters(F(drive_counters))
          .close()
          .build();
  return rows;
}

// User name, address and place have no rows here, because the renderer takes them from the
// registration in force. Only ffd and messages are flagged, so the other fields have to be printed
// without a presence test.
const std::vector<TlvDecodeRow>& shift_open_schema() {
  static const std::vector<TlvDecodeRow> rows = SchemaBuilder()
                                                    .text(1018, F(inn), S(inn))
                                                    .text(1021, F(cashier), S(cashier))
                                                    .value(1012, TlvType::TIME, F(date))
                                                    .value(1038, TlvType::INT32, F(shift))
                                                    .text(1037, F(rnm), S(rnm))
                                                    .text(1041, F(fn), S(fn))
                                                    .value(1040, TlvType::INT32, F(document_number))
                                                    .value(1077, TlvType::VLN, F(sign))
                                                    .flagged(1209, TlvType::BYTE, F(ffd), P(ffd))
                                                    .value(1189, TlvType::BYTE, F(ffd_kkt))
                                                    .text(1188, F(kkt_version), S(kkt_version))
                                                    .flagged(1206, TlvType::BYTE, F(messages), P(messages))
                                                    .build();
  return rows;
}

// The texts carry no present flag in the codec (their emptiness is the test); the numbers do.
const std::vector<TlvDecodeRow>& shift_close_schema() {
  // Every number here is flagged, since the renderer omits a line whose tag is missing instead of
  // printing 0. The rows between open_flagged() and close() belong to the container tag, and the
  // two containers use the same counter rows at different base offsets, which keeps shift and
  // drive totals apart.
  static const std::vector<TlvDecodeRow> rows =
      SchemaBuilder()
          .text(1018, F(inn), S(inn))
          .text(1021, F(cashier), S(cashier))
          .flagged(1012, TlvType::TIME, F(date), P(date))
          .flagged(1038, TlvType::INT32, F(shift), P(shift))
          .flagged(1213, TlvType::INT16, F(keys_days), P(keys_days))
          .flagged(1118, TlvType::INT32, F(receipts_in_shift), P(receipts_in_shift))
          .flagged(1111, TlvType::INT32, F(documents_in_shift), P(documents_in_shift))
          .flagged(1097, TlvType::INT32, F(unsent), P(unsent))
          .flagged(1098, TlvType::TIME, F(unsent_since), P(unsent_since))
          .flagged(1053, TlvType::BYTE, F(ofd_timeout), P(ofd_timeout))
          .flagged(1051, TlvType::BYTE, F(urgent_replace), P(urgent_replace))
          .flagged(1052, TlvType::BYTE, F(memory_full), P(memory_full))
          .flagged(1050, TlvType::BYTE, F(resource_low), P(resource_low))
          .flagged(1206, TlvType::BYTE, F(messages), P(messages))
          .text(1037, F(rnm), S(rnm))
          .text(1041, F(fn), S(fn))
          .flagged(1040, TlvType::INT32, F(document_number), P(document_number))
          .flagged(1077, TlvType::VLN, F(sign), P(sign))
          .flagged(2104, TlvType::INT32, F(unsent_notifications), P(unsent_notifications))
          .flagged(2112, TlvType::BYTE, F(bad_codes), P(bad_codes))
          .flagged(2113, TlvType::BYTE, F(bad_requests), P(bad_requests))
          .open_flagged(1194, P(shift_counters))
          .counters(F(shift_counters))
          .close()
          .open_flagged(1157, P(drive_counters))
          .counters(F(drive_counters))
          .close()
          .build();
  return rows;
}

// Tag 1157 fills a full Counters, while 1158 is decoded by correction() into a CorrectionCounters.
// The row helper has to match the type of the field, because the offsets it adds are counted
// inside that type.
const std::vector<TlvDecodeRow>& current_state_schema() {
  static const std::vector<TlvDecodeRow> rows =
      SchemaBuilder()
          .text(1018, F(inn), S(inn))
          .flagged(1012, TlvType::TIME, F(date), P(date))
          .flagged(1038, TlvType::INT32, F(shift), P(shift))
          .flagged(1213, TlvType::INT16, F(keys_days), P(keys_days))
          .flagged(1002, TlvType::BYTE, F(autonomous), P(autonomous))
          .flagged(1116, TlvType::INT32, F(first_unsent), P(first_unsent))
          .flagged(1097, TlvType::INT32, F(unsent), P(unsent))
          .flagged(1098, TlvType::TIME, F(unsent_since), P(unsent_since))
          .text(1037, F(rnm), S(rnm))
          .text(1041, F(fn), S(fn))
          .flagged(1040, TlvType::INT32, F(document_number), P(document_number))
          .flagged(1077, TlvType::VLN, F(sign), P(sign))
          .flagged(2104, TlvType::INT32, F(unsent_notifications), P(unsent_notifications))
          .open_flagged(1157, P(drive_counters))
          .counters(F(drive_counters))
          .close()
          .open_flagged(1158, P(unsent_counters))
          .correction(F(unsent_counters))
          .close()
          .build();
  return rows;
}

// Unlike the shift reports, this schema decodes user name, address and place, so the closing
// report prints what the document itself recorded. Only the drive counters are flagged, being the
// one section that is left out when absent.
const std::vector<TlvDecodeRow>& closing_schema() {
  static const std::vector<TlvDecodeRow> rows = SchemaBuilder()
                                                    .text(1048, F(user_name), S(user_name))
                                                    .text(1018, F(inn), S(inn))
                                                    .text(1009, F(address), S(address))
                                                    .text(1187, F(place), S(place))
                                                    .text(1021, F(cashier), S(cashier))
                                                    .value(1012, TlvType::TIME, F(date))
                                                    .text(1037, F(rnm), S(rnm))
                                                    .text(1041, F(fn), S(fn))
                                                    .value(1040, TlvType::INT32, F(document_number))
                                                    .value(1077, TlvType::VLN, F(sign))
                                                    .value(1038, TlvType::INT32, F(shift))
                                                    .open_flagged(1157, P(drive_counters))
                                                    .counters(F(drive_counters))
                                                    .close()
                                                    .build();
  return rows;
}

#undef F
#undef S
#undef P

// A zeroed record per document; null when memory runs out.
std::unique_ptr<ReportRecord> new_record() {
  // Value-initialised: every byte zero.
  return std::unique_ptr<ReportRecord>(new (std::nothrow) ReportRecord());
}

// Shared first step of every renderer. It replaces whatever `record` held with a fresh zeroed one,
// so nothing leaks from one document into the next. After NoMemory the pointer is null, and after
// a decoding error the record may be partly filled, so callers have to return on any code but Ok
// before they dereference it.
ResultCode decode(TlvReader& reader, const std::vector<TlvDecodeRow>& schema,
                  std::unique_ptr<ReportRecord>& record) {
  record = new_record();
  if (!record) return rc::NoMemory;
  // The schema is passed as a pointer and a count into the static vector. The record's size goes
  // along with its address, because the decoder sees only raw bytes and offsets.
  return reader.decode(TlvSchema<TlvDecodeRow>(schema.data(), schema.size()), record.get(),
                       sizeof(ReportRecord));
}

// For reports whose identification comes wholly from the decoded record. The registration report
// calls print_footer() directly, since its sign may come from elsewhere.
void print_footer_of(PrintContext& ctx, const ReportRecord& d) {
  print_footer(ctx, d.inn, d.rnm, d.fn, d.document_number, fiscal_sign_of(d.sign));
}

// The name has to be NUL-terminated; an empty one prints no line at all, not a blank one.
void print_user_name(PrintContext& ctx, const char* name) {
  if (name[0] != '\0') ctx.print_text(Align::Centre, name);
}

void print_keys_days(PrintContext& ctx, std::uint16_t days) {
  char text[32];
  // The explicit unsigned matches the %u conversion, as a 16-bit argument would otherwise be
  // promoted to int. The largest value, 65535, gives five digits and the suffix, well within the
  // buffer.
  format_text(text, sizeof text, "%u ДН"_cp, unsigned{days});
  ctx.print_pair("РЕСУРС КЛЮЧЕЙ"_cpv, text);
}

// Shift close, current state and drive closing have no row for tag 1110, so they take the mode
// from the registration in force and not from the document.
bool bso_of(const Registration& reg) {
  return (reg.params.work_mode & work_mode::kBso) != 0;
}

// n has to be 0 to 7, because the cast keeps only the low byte: bit(true, 3) is 8, but bit(true,
// 8) would be 0.
std::uint8_t bit(bool set, unsigned n) {
  return set ? static_cast<std::uint8_t>(1u << n) : 0;
}

}  // namespace

// Prints from the document alone; the Registration parameter is left unnamed because it is not
// used. Decoding and the optional query both come before the first printed line, so if either
// fails nothing has reached the tape. `queries` may be null, in which case the decoded values are
// used as they are.
ResultCode render_registration_report(PrintContext& ctx, TlvReader& reader, const Registration& /*reg*/,
                                      bool reregistration, std::uint32_t registration_number,
                                      RegistrationQueries* queries) {
  std::unique_ptr<ReportRecord> record;
  if (const ResultCode r = decode(reader, registration_schema(), record); r != rc::Ok) return r;
  ReportRecord& d = *record;

  const std::uint32_t c = d.conditions;
  const bool has_1290 = d.has.conditions != 0;
  // The shift binds tighter than the &, so this reads bit n. Without tag 1290 the mask is 0 and
  // the test is false for every n, which lets the lines below merge it with the older tags
  // unconditionally.
  auto cond = [c](unsigned n) { return (c >> n & 1u) != 0; };
  // A mode counts as set when either its own tag or its bit in 1290 says so, and the bit positions
  // differ between the two. With conditions = 0x24, bits 2 and 5 are set, which become bits 4 and
  // 5 here, so list_a gains 0x30.
  std::uint8_t list_a = bit(d.encryption != 0, 0) | bit(d.autonomous != 0, 1) | bit(d.automatic != 0, 2) |
                        bit(d.services != 0 || cond(9), 3) | bit(d.bso != 0 || cond(2), 4) |
                        bit(d.internet != 0 || cond(5), 5);
  // The same merge for the second list, again with its own positions: conditions = 0x02 sets bit
  // 1, which becomes bit 3, so list_b gains 0x08.
  std::uint8_t list_b = bit(d.printer != 0 || cond(1), 3) | bit(d.gambling != 0 || cond(10), 1) |
                        bit(d.lottery != 0 || cond(11), 2) | bit(d.excise != 0 || cond(6), 0);
  // These three modes can come only from tag 1290, so there is no one-byte tag to combine them
  // with.
  if (has_1290) list_b |= bit(cond(8), 4) | bit(cond(12), 5) | bit(cond(13), 6);

  // Kept apart from d.sign because the totals below supply a sign that is used directly, without
  // passing through fiscal_sign_of().
  std::uint32_t fiscal_sign = fiscal_sign_of(d.sign);
  // A 1.0 drive's report carries no document number: the identification comes from the
  // registration's totals.
  if (registration_number != 0 && d.has.document_number == 0 && queries != nullptr) {
    FiscalIdentity id;
    // A failed query ends the report here, before anything is printed, so no report goes out with
    // an empty identification.
    if (const ResultCode r = queries->fiscal_identity(registration_number, id); r != rc::Ok) return r;
    d.date = id.date;
    // The lengths are those of the destination arrays, so the source arrays in FiscalIdentity have
    // to be at least 13, 21 and 17 bytes long.
    std::memcpy(d.inn, id.inn, sizeof d.inn);
    std::memcpy(d.rnm, id.rnm, sizeof d.rnm);
    std::memcpy(d.fn, id.fn_serial, sizeof d.fn);
    // memcpy copies a fixed number of bytes and promises no terminator, so the last byte of each
    // text is forced to NUL before the texts are printed.
    d.inn[sizeof d.inn - 1] = d.rnm[sizeof d.rnm - 1] = d.fn[sizeof d.fn - 1] = '\0';
    d.document_number = id.document_number;
    fiscal_sign = id.fiscal_sign;
    // Replaces the list gathered from the tags instead of adding to it, so work_mode has to use
    // the same bit positions as list_a. list_b keeps what the document gave.
    list_a = id.work_mode;
    d.taxation = id.taxation;
    d.reason = id.reason;
  }

  ctx.print_text(Align::Centre, reregistration ? "Отчет об изменении параметров регистрации"_cpv
                                               : "Отчёт о регистрации"_cpv);
  // Tag 1101 holds one reason code and is printed by name, while 1205 below holds a mask and is
  // printed as numbers. The two are independent, so a document carrying both gets two lines under
  // the same label.
  if (d.reason != 0) ctx.print_pair("ИЗМ. СВЕД. О ККТ"_cpv, rereg_reason_name(d.reason));
  if (d.reasons != 0) {
    std::string numbers;
    // The bound equals the width of the mask, which keeps the shift defined. Bits are visited
    // upwards, so the numbers come out ascending, from 1 for bit 0 to 32 for bit 31.
    for (unsigned n = 0; n < 32; ++n) {
      if (!(d.reasons >> n & 1u)) continue;
      // The comma goes before every number but the first, so the list never ends in one.
      if (!numbers.empty()) numbers += ',';
      numbers += std::to_string(n + 1);
    }
    ctx.print_pair("ИЗМ. СВЕД. О ККТ"_cpv, numbers);
  }
  print_user_name(ctx, d.user_name);
  ctx.print_rule('~');
  print_taxation_list(ctx, d.taxation);
  // The rule is printed together with its section, so an empty section leaves no two rules in a
  // row. The agents below follow the same pattern.
  if (list_a != 0 || list_b != 0) {
    ctx.print_rule('~');
    print_mode_lists(ctx, list_a, list_b);
  }
  if (d.has.agents && d.agents != 0) {
    ctx.print_rule('~');
    print_agent_list(ctx, d.agents);
  }
  ctx.print_rule('~');
  print_cashier(ctx, d.cashier);
  print_address_place(ctx, d.address, d.place);
  // The presence of tag 1209 opens this whole block: without it neither the version of the KKT nor
  // the other two format lines are printed, even when their own tags were decoded.
  if (d.has.ffd) {
    if (d.kkt_version[0] != '\0') ctx.print_pair("ВЕР. ККТ"_cpv, d.kkt_version);
    if (d.ffd_kkt != 0) ctx.print_pair("ФФД ККТ"_cpv, ffd_version_name(d.ffd_kkt));
    if (d.ffd_fn != 0) ctx.print_pair("ФФД ФН"_cpv, ffd_version_name(d.ffd_fn));
    // The document's own format gets a line only for the value 4; with any other value the block
    // ends after the lines above.
    if (d.ffd == 4) ctx.print_pair("ФФД"_cpv, ffd_version_name(d.ffd));
  }
  if (d.has.keys_days) print_keys_days(ctx, d.keys_days);
  // This section closes itself with a rule, so the rule depends on the counters being present.
  // Here the BSO mode comes from the document's own tag 1110, unlike in the other reports.
  if (d.has.drive_counters) {
    print_counters_section(ctx, CountersKind::Drive, d.drive_counters, d.bso != 0);
    ctx.print_rule('~');
  }
  ctx.print_date(Align::Left, d.date, true);
  // These five pairs are printed whatever they hold, so an absent tag still yields its label with
  // an empty value. Only the automat line below is left out when empty.
  ctx.print_pair("ОФД"_cpv, d.ofd_name);
  ctx.print_pair("ИНН ОФД"_cpv, d.ofd_inn);
  ctx.print_pair("САЙТ ФНС"_cpv, d.fts_site);
  ctx.print_pair("ЭЛ. АДР. ОТПРАВИТЕЛЯ"_cpv, d.sender_email);
  ctx.print_pair("ЗН ККТ"_cpv, d.kkt_serial);
  if (d.automat[0] != '\0') ctx.print_pair("АВТОМАТ"_cpv, d.automat);
  // Passes the local fiscal_sign, not d.sign, so that a sign taken from the registration's totals
  // reaches the footer.
  print_footer(ctx, d.inn, d.rnm, d.fn, d.document_number, fiscal_sign);
  return rc::Ok;
}

// Combines two sources: the document gives the shift, cashier, versions, date and identification,
// while user name, address and place come from `reg`. The caller therefore has to pass the
// registration that applies to this document.
ResultCode render_shift_open(PrintContext& ctx, TlvReader& reader, const Registration& reg) {
  std::unique_ptr<ReportRecord> record;
  if (const ResultCode r = decode(reader, shift_open_schema(), record); r != rc::Ok) return r;
  const ReportRecord& d = *record;
  ctx.print_text(Align::Centre, "Отчёт об открытии смены"_cpv);
  print_user_name(ctx, reg.params.user_name);
  ctx.print_count("СМЕНА"_cpv, d.shift);
  print_cashier(ctx, d.cashier);
  print_address_place(ctx, reg.params.address, reg.params.place);
  if (d.has.ffd) {
    if (d.kkt_version[0] != '\0') ctx.print_pair("ВЕР. ККТ"_cpv, d.kkt_version);
    if (d.ffd_kkt != 0) ctx.print_pair("ФФД ККТ"_cpv, ffd_version_name(d.ffd_kkt));
  }
  ctx.print_date(Align::Left, d.date, true);
  print_footer_of(ctx, d);
  // Operator messages come after the footer here, whereas shift close prints them in the body,
  // before the counters.
  if (d.has.messages) print_operator_messages(ctx, d.messages);
  return rc::Ok;
}

// Prints each optional figure only when its tag was in the document, so a count of 0 that was
// reported is still shown while a missing one leaves no line. Header and address texts come from
// `reg`, as for shift open.
ResultCode render_shift_close(PrintContext& ctx, TlvReader& reader, const Registration& reg) {
  std::unique_ptr<ReportRecord> record;
  if (const ResultCode r = decode(reader, shift_close_schema(), record); r != rc::Ok) return r;
  const ReportRecord& d = *record;
  const bool bso = bso_of(reg);
  ctx.print_text(Align::Centre, "Отчёт о закрытии смены"_cpv);
  print_user_name(ctx, reg.params.user_name);
  ctx.print_count("СМЕНА"_cpv, d.shift);
  if (d.has.receipts_in_shift)
    ctx.print_count(bso ? "БСО ЗА СМЕНУ"_cpv : "ЧЕКОВ ЗА СМЕНУ"_cpv, d.receipts_in_shift);
  if (d.has.documents_in_shift) ctx.print_count("ФД ЗА СМЕНУ"_cpv, d.documents_in_shift);
  if (d.has.unsent) {
    ctx.print_count("НЕПЕРЕДАННЫХ ФД"_cpv, d.unsent);
    // The date is meaningful only while something is unsent, so it needs both a non-zero count and
    // its own tag. With unsent = 0 the count line is printed alone.
    if (d.unsent != 0 && d.has.unsent_since)
      ctx.print_label_date("ФД НЕ ПЕРЕДАНЫ С"_cpv, d.unsent_since, false);
  }
  if (d.has.unsent_notifications) ctx.print_count("НЕПЕРЕДАННЫХ УВЕДОМЛЕНИЙ"_cpv, d.unsent_notifications);
  if (d.has.bad_codes) {
    // The bits are tested one by one, not as alternatives: a value of 0x06 prints both lines, and
    // 0x01 prints none.
    if (d.bad_codes & 0x02) ctx.print_text(Align::Centre, "ПОЛУЧЕН ОТВЕТ О НЕКОРРЕКТНОМ КМ"_cpv);
    if (d.bad_codes & 0x04) ctx.print_text(Align::Centre, "ПОЛУЧЕНА КВИТАНЦИЯ О НЕКОРРЕКТНОМ КМ"_cpv);
  }
  if (d.has.bad_requests) {
    if (d.bad_requests & 0x01) ctx.print_text(Align::Centre, "НЕКОРРЕКТНЫЙ ЗАПРОС"_cpv);
    if (d.bad_requests & 0x02) ctx.print_text(Align::Centre, "НЕКОРРЕКТНОЕ УВЕДОМЛЕНИЕ"_cpv);
  }
  DriveWarningFlags flags;
  // Each warning is raised only if its tag was present and non-zero. All four go to
  // print_drive_warnings() in one call, which decides how they appear on the tape.
  flags.ofd_timeout = d.has.ofd_timeout && d.ofd_timeout != 0;
  flags.urgent_replace = d.has.urgent_replace && d.urgent_replace != 0;
  flags.memory_full = d.has.memory_full && d.memory_full != 0;
  flags.resource_low = d.has.resource_low && d.resource_low != 0;
  print_drive_warnings(ctx, flags);
  if (d.has.messages) print_operator_messages(ctx, d.messages);
  if (d.has.keys_days) print_keys_days(ctx, d.keys_days);
  if (d.has.shift_counters) print_counters_section(ctx, CountersKind::Shift, d.shift_counters, bso);
  if (d.has.drive_counters) print_counters_section(ctx, CountersKind::Drive, d.drive_counters, bso);
  // One closing rule serves both counter sections, so it is printed once whether one or both are
  // present, and not at all when there are none.
  if (d.has.shift_counters || d.has.drive_counters) ctx.print_rule('~');
  print_cashier(ctx, d.cashier);
  print_address_place(ctx, reg.params.address, reg.params.place);
  ctx.print_date(Align::Left, d.date, true);
  print_footer_of(ctx, d);
  return rc::Ok;
}

ResultCode render_current_state(PrintContext& ctx, TlvReader& reader, const Registration& reg) {
  std::unique_ptr<ReportRecord> record;
  if (const ResultCode r = decode(reader, current_state_schema(), record); r != rc::Ok) return r;
  const ReportRecord& d = *record;
  const bool bso = bso_of(reg);
  ctx.print_text(Align::Centre, "Отчёт о текущем состоянии расчетов"_cpv);
  print_user_name(ctx, reg.params.user_name);
  if (d.has.shift) ctx.print_count("СМЕНА"_cpv, d.shift);
  // Autonomous mode takes the place of the whole unsent block: when it is set, the count, first
  // number and date are skipped even if the document carries them. If the tag is absent or 0, the
  // block is printed by the presence of tag 1097.
  if (d.has.autonomous && d.autonomous != 0) {
    ctx.print_text(Align::Left, "АВТОНОМН.РЕЖИМ"_cpv);
  } else if (d.has.unsent) {
    ctx.print_count("НЕПЕРЕДАННЫХ ФД"_cpv, d.unsent);
    // The first unsent number and its date only make sense for a non-zero count; each also needs
    // its own tag, so either may appear without the other.
    if (d.unsent != 0) {
      if (d.has.first_unsent) ctx.print_count("ПЕРВЫЙ НЕПЕРЕДАННЫЙ ФД"_cpv, d.first_unsent);
      if (d.has.unsent_since) ctx.print_label_date("ФД НЕ ПЕРЕДАНЫ С"_cpv, d.unsent_since, false);
    }
  }
  if (d.has.unsent_notifications) ctx.print_count("НЕПЕРЕДАННЫХ УВЕДОМЛЕНИЙ"_cpv, d.unsent_notifications);
  if (d.has.keys_days) print_keys_days(ctx, d.keys_days);
  // Computed once because both the section and the closing rule depend on it. A container that is
  // present but has a count of 0 is treated as absent.
  const bool unsent_section = d.has.unsent_counters && d.unsent_counters.count != 0;
  if (unsent_section) print_unsent_section(ctx, d.unsent_counters, bso);
  if (d.has.drive_counters) print_counters_section(ctx, CountersKind::Drive, d.drive_counters, bso);
  if (unsent_section || d.has.drive_counters) ctx.print_rule('~');
  ctx.print_date(Align::Left, d.date, true);
  print_address_place(ctx, reg.params.address, reg.params.place);
  print_footer_of(ctx, d);
  return rc::Ok;
}

// Takes user name, address and place from the document itself; `reg` serves only for the BSO mode
// that picks the counter labels.
ResultCode render_fiscal_drive_closing(PrintContext& ctx, TlvReader& reader, const Registration& reg) {
  std::unique_ptr<ReportRecord> record;
  if (const ResultCode r = decode(reader, closing_schema(), record); r != rc::Ok) return r;
  const ReportRecord& d = *record;
  ctx.print_text(Align::Centre, "Отчет о закрытии фискального накопителя"_cpv);
  print_user_name(ctx, d.user_name);
  ctx.print_count("СМЕНА"_cpv, d.shift);
  if (d.has.drive_counters) {
    print_counters_section(ctx, CountersKind::Drive, d.drive_counters, bso_of(reg));
    ctx.print_rule('~');
  }
  ctx.print_date(Align::Left, d.date, true);
  print_cashier(ctx, d.cashier);
  print_address_place(ctx, d.address, d.place);
  print_footer_of(ctx, d);
  return rc::Ok;
}

}  // namespace fnstand
