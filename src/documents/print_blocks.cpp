/*
 * Turns record fields, bit masks and totals into calls on a PrintContext, which does the wrapping
 * and alignment. The printers keep no state of their own, so the order of calls is the order on
 * the tape. Masks are walked from bit 0 upwards, and the bit number picks the name. A counters
 * section prints its title first, then hands the totals to the per-operation and correction
 * printers. Opening and closing the print job with begin and end is left to the caller.
 */
#include "documents/print_blocks.h"

#include <string>

#include "base/cp1251.h"
#include "documents/print_tables.h"
#include "tlv/convert.h"

namespace fnstand {

namespace {

std::string_view up_to_nul(std::string_view text) {
  const std::size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// A label made from a format with one %s (the short operation name).
std::string label_of(const char* format, std::string_view name) {
  char text[128];
  // The copy supplies the terminating NUL that %s needs, since a string_view need not end with
  // one.
  const std::string arg(name);
  const std::size_t n = format_text(text, sizeof text, format, arg.c_str());
  return std::string(text, n);
}

}  // namespace

std::uint32_t fiscal_sign_of(std::uint64_t tag1077) {
  // Byte 0 is the lowest byte of the integer, which is the first byte of the tag. Bytes 00 01 12
  // 34 56 78 arrive as 0x785634120100, so bytes 2 to 5 give the sign 0x12345678.
  auto byte = [tag1077](int i) { return static_cast<std::uint32_t>((tag1077 >> (8 * i)) & 0xFF); };
  return byte(2) << 24 | byte(3) << 16 | byte(4) << 8 | byte(5);
}

void print_footer(PrintContext& ctx, std::string_view inn, std::string_view rnm, std::string_view fn,
                  std::uint32_t document_number, std::uint32_t fiscal_sign) {
  ctx.print_pair("ИНН"_cpv, inn);
  ctx.print_pair("РН ККТ"_cpv, rnm);
  ctx.print_pair("ФН"_cpv, fn);
  ctx.print_count("ФД"_cpv, document_number);
  // Ten digits hold any 32-bit value, the largest being 4294967295. A sign of 123 prints as
  // 0000000123.
  ctx.print_padded("ФП"_cpv, 10, fiscal_sign);
}

void print_cashier(PrintContext& ctx, std::string_view cashier) {
  // The cut comes before the empty test: a field that starts with NUL has a non-zero size, and
  // would otherwise print as a blank line.
  cashier = up_to_nul(cashier);
  if (cashier.empty()) return;
  // The leading space only selects the form; print_pair trims it off before printing.
  if (cashier.front() == ' ')
    ctx.print_pair("КАССИР"_cpv, cashier);
  else
    ctx.print_text(Align::Left, cashier);
}

void print_address_place(PrintContext& ctx, std::string_view address, std::string_view place) {
  address = up_to_nul(address);
  place = up_to_nul(place);
  // Each part is tested by itself, so a missing address or place leaves no blank line behind.
  if (!address.empty()) ctx.print_text(Align::Left, address);
  if (!place.empty()) ctx.print_pair("МЕСТО РАСЧЕТОВ"_cpv, place);
}

void print_taxation_list(PrintContext& ctx, std::uint8_t taxation) {
  if (taxation == 0) return;
  // The text starts with the prefix, so its emptiness can't tell whether a name was added yet;
  // `first` tracks that instead.
  std::string text = "СНО: "_cp;
  bool first = true;
  for (unsigned bit = 0; bit < 8; ++bit) {
    // A set bit without a name is skipped before the separator is added, so it leaves no stray
    // comma.
    if (!(taxation & (1u << bit)) || taxation_name(bit).empty()) continue;
    if (!first) text += ", ";
    text += taxation_name(bit);
    first = false;
  }
  ctx.print_text(Align::Left, text);
}

void print_taxation_line(PrintContext& ctx, std::uint8_t taxation) {
  // Stops at the first set bit: a mask of 6 (bits 1 and 2) prints the name of bit 1 only, and 0
  // prints nothing.
  for (unsigned bit = 0; bit < 8; ++bit)
    if (taxation & (1u << bit)) {
      ctx.print_pair("СНО"_cpv, taxation_name(bit));
      return;
    }
}

void print_mode_lists(PrintContext& ctx, std::uint8_t list_a, std::uint8_t list_b) {
  // Only bits 0 to 6 are looked at; bit 7 is ignored in both lists.
  for (unsigned bit = 0; bit < 7; ++bit)
    if (list_a & (1u << bit)) ctx.print_text(Align::Centre, work_mode_name(bit));
  for (unsigned bit = 0; bit < 7; ++bit)
    if (list_b & (1u << bit)) ctx.print_text(Align::Centre, extra_mode_name(bit));
}

void print_agent_list(PrintContext& ctx, std::uint8_t agents) {
  std::string text;
  for (unsigned bit = 0; bit < 7; ++bit) {
    if (!(agents & (1u << bit))) continue;
    // The separator depends on text already collected, so with no bits set the string stays empty
    // and no line is printed.
    if (!text.empty()) text += ", ";
    text += agent_name(bit);
  }
  if (!text.empty()) ctx.print_text(Align::Left, text);
}

void print_operator_messages(PrintContext& ctx, std::uint8_t messages) {
  // A bit whose name is empty still takes up a line, because print_text emits one even for empty
  // text.
  for (unsigned bit = 0; bit < 7; ++bit)
    if (messages & (1u << bit)) ctx.print_text(Align::Centre, operator_message_name(bit));
}

void print_agent_lines(PrintContext& ctx, std::uint8_t agents, const AgentData& data,
                       const char* supplier_phone) {
  for (unsigned bit = 0; bit < 7; ++bit)
    if (agents & (1u << bit)) ctx.print_text(Align::Centre, agent_name(bit));
  // Texts print only when the document carries them.
  auto pair = [&ctx](std::string_view label, const char* value) {
    if (value[0] != '\0') ctx.print_pair(label, value);
  };
  // The comparison is with the whole mask, not with single bits. A mask of 3 prints two agent
  // names above but no details from `data`.
  if (agents == 1 || agents == 2) {
    pair("ОПЕРАТОР ПЕРЕВОДА"_cpv, data.transfer_operator);
    pair("ОП. АГЕНТА"_cpv, data.agent_operation);
    pair("АДР. ОП.ПЕРЕВОДА"_cpv, data.transfer_address);
    pair("ИНН  ОП.ПЕРЕВОДА"_cpv, data.transfer_inn);
    pair("ТЛФ. ОП.ПЕРЕВОДА"_cpv, data.transfer_phone);
    pair("ТЛФ. ПЛ. АГЕНТА"_cpv, data.agent_phone);
  } else if (agents == 4 || agents == 8) {
    pair("ТЛФ. ОП. ПР.ПЛАТЕЖА"_cpv, data.payment_phone);
    pair("ТЛФ. ПЛ. АГЕНТА"_cpv, data.agent_phone);
  }
  // Null and an empty string both print nothing. The phone doesn't depend on the agent mask, so it
  // can print even when `agents` is 0.
  if (supplier_phone != nullptr) pair("ТЛФ. ПОСТ."_cpv, supplier_phone);
}

void print_operation_counters(PrintContext& ctx, const OperationCounters& c, unsigned index, bool bso) {
  const std::string_view name = operation_short_name(index);
  // The count prints even when it is zero, so every operation leaves at least one line; the sums
  // below need a non-zero count.
  ctx.print_count(label_of(bso ? "КОЛ.БСО %s"_cp : "КОЛ.ЧЕКОВ %s"_cp, name), c.count);
  if (c.count == 0) return;
  auto money = [&ctx](std::string_view label, std::uint64_t value) {
    if (value != 0) ctx.print_money(label, value);
  };
  // label_of returns a temporary string that lives until the end of the whole call, long enough
  // for the view `money` takes. Don't keep that view in a variable.
  money(label_of("СУММА %s НАЛИЧН."_cp, name), c.cash);
  money(label_of("СУММА %s БЕЗНАЛИЧ."_cp, name), c.electronic);
  money("СУММА ПРЕДВАРИТЕЛЬНЫХ ОПЛАТ"_cpv, c.prepayment);
  money("СУММА ПОСЛЕДУЮЩИХ ОПЛАТ"_cpv, c.postpayment);
  money("СУММА ИНОЙ ФОРМОЙ ОПЛАТЫ"_cpv, c.other);
  money(label_of("СУММА %s ВСЕГО"_cp, name), c.total);
  // The index picks both the label format and the sum, so the order of counter_vat_format must
  // match that of OperationCounters::vat.
  for (unsigned v = 0; v < 6; ++v) money(label_of(counter_vat_format(v), name), c.vat[v]);
}

void print_counters(PrintContext& ctx, const Counters& counters, bool bso, const std::uint32_t* shift) {
  if (shift != nullptr) ctx.print_count("СМЕНА"_cpv, *shift);
  ctx.print_count(bso ? "ВСЕГО БСО"_cpv : "ВСЕГО ЧЕКОВ"_cpv, counters.receipts);
  for (unsigned op = 0; op < 4; ++op) print_operation_counters(ctx, counters.operation[op], op, bso);
  // Here the correction block is left out altogether when empty, while print_unsent_section prints
  // its count even at zero.
  if (counters.correction.count != 0) {
    ctx.print_text(Align::Centre, bso ? "БСО КОРРЕКЦИИ"_cpv : "ЧЕКИ КОРРЕКЦИИ"_cpv);
    print_correction_counters(ctx, counters.correction, bso);
  }
}

void print_correction_counters(PrintContext& ctx, const CorrectionCounters& counters, bool bso) {
  ctx.print_count(bso ? "БСО"_cpv : "ЧЕКОВ"_cpv, counters.count);
  const char* count_format = bso ? "КОЛ.БСО %s"_cp : "КОЛ.ЧЕКОВ %s"_cp;
  for (unsigned op = 0; op < 4; ++op) {
    const CorrectionCounters::Operation& c = counters.operation[op];
    // Unlike the ordinary operations, a correction operation with no documents prints nothing, not
    // even its count.
    if (c.count == 0) continue;
    const std::string_view name = operation_short_name(op);
    ctx.print_count(label_of(count_format, name), c.count);
    if (c.total != 0) ctx.print_money(label_of("СУММА %s ВСЕГО"_cp, name), c.total);
  }
}

void print_counters_title(PrintContext& ctx, CountersKind kind) {
  ctx.print_rule('~');
  ctx.print_text(Align::Centre, kind == CountersKind::Shift   ? "СЧЁТЧИКИ ИТОГОВ СМЕНЫ"_cpv
                                : kind == CountersKind::Drive ? "СЧЁТЧИКИ ИТОГОВ ФН"_cpv
                                                              : "НЕПЕРЕДАНО"_cpv);
  ctx.print_rule('~');
}

void print_counters_section(PrintContext& ctx, CountersKind kind, const Counters& counters, bool bso,
                            const std::uint32_t* shift) {
  // The unsent section uses only the correction part of `counters`; the receipt totals, the
  // operations and `shift` are ignored.
  if (kind == CountersKind::Unsent) {
    print_unsent_section(ctx, counters.correction, bso);
    return;
  }
  print_counters_title(ctx, kind);
  print_counters(ctx, counters, bso, shift);
}

void print_unsent_section(PrintContext& ctx, const CorrectionCounters& counters, bool bso) {
  print_counters_title(ctx, CountersKind::Unsent);
  print_correction_counters(ctx, counters, bso);
}

void print_drive_warnings(PrintContext& ctx, const DriveWarningFlags& flags) {
  // Each set flag gets its own heading, so two flags give two headings. The order of the calls
  // below is the order on the tape.
  auto warn = [&ctx](bool set, std::string_view text) {
    if (!set) return;
    ctx.print_text(Align::Centre, "ВНИМАНИЕ!"_cpv);
    ctx.print_text(Align::Left, text);
  };
  warn(flags.ofd_timeout, "ОФД НЕ ОТВЕЧАЕТ"_cpv);
  warn(flags.urgent_replace, "РЕСУРС ФН МЕНЕЕ 3 ДНЕЙ"_cpv);
  warn(flags.memory_full, "ПАМЯТЬ ФН ЗАПОЛНЕНА"_cpv);
  warn(flags.resource_low, "РЕСУРС ФН МЕНЕЕ 30 ДНЕЙ"_cpv);
}

}  // namespace fnstand
