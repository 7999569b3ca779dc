// Blocks that several printouts share: the fiscal identification footer, the cashier and
// address lines, taxation, mode lists, operator messages, agent lines and the totals counters.
#pragma once

#include <cstdint>
#include <string_view>

#include "documents/print_context.h"

namespace fnstand {

// Totals of one operation inside 1129, 1130, 1131, 1132 («приход», «возврат прихода», «расход»,
// «возврат расхода»).
struct OperationCounters {
  std::uint32_t count = 0;        // 1135
  std::uint64_t cash = 0;         // 1136
  std::uint64_t electronic = 0;   // 1138
  std::uint64_t prepayment = 0;   // 1218
  std::uint64_t postpayment = 0;  // 1219
  std::uint64_t other = 0;        // 1220
  std::uint64_t total = 0;        // 1201
  std::uint64_t vat[6] = {};      // 1183, 1143, 1140, 1142, 1139, 1141 (print order)
};

// 1133 (correction receipts) and 1158 (documents not yet sent): a count and, per operation
// (1145, 1232, 1146, 1233), a count and a total.
struct CorrectionCounters {
  std::uint32_t count = 0;  // 1144
  struct Operation {
    std::uint32_t count = 0;  // 1135
    std::uint64_t total = 0;  // 1201
  } operation[4];
};

// 1157 (drive totals) and 1194 (shift totals).
struct Counters {
  std::uint32_t receipts = 0;  // 1134
  OperationCounters operation[4];
  CorrectionCounters correction;  // 1133
};

// Tags of the counters STLVs, in print order.
inline constexpr std::uint16_t kOperationCounterTags[4] = {1129, 1130, 1131, 1132};
inline constexpr std::uint16_t kCorrectionOperationTags[4] = {1145, 1232, 1146, 1233};
inline constexpr std::uint16_t kCounterVatTags[6] = {1183, 1143, 1140, 1142, 1139, 1141};

// 1077 is read as a VLN: its six bytes sit in the low end of the integer. The fiscal sign is the
// last four of them, big-endian.
std::uint32_t fiscal_sign_of(std::uint64_t tag1077);

// "ИНН", "РН ККТ", "ФН", "ФД", "ФП" (ten digits padded with zeros).
void print_footer(PrintContext& ctx, std::string_view inn, std::string_view rnm, std::string_view fn,
                  std::uint32_t document_number, std::uint32_t fiscal_sign);

// A name that begins with a space prints as "КАССИР" and the trimmed name, any other alone.
void print_cashier(PrintContext& ctx, std::string_view cashier);
void print_address_place(PrintContext& ctx, std::string_view address, std::string_view place);

// "СНО: ОСН, УСН доход" (registration) and "СНО" with the lowest set bit (receipt).
void print_taxation_list(PrintContext& ctx, std::uint8_t taxation);
void print_taxation_line(PrintContext& ctx, std::uint8_t taxation);

// Each set bit of list A (work modes), then of list B (extra modes), centred.
void print_mode_lists(PrintContext& ctx, std::uint8_t list_a, std::uint8_t list_b);
// Names of the set agent bits joined by ", ", left.
void print_agent_list(PrintContext& ctx, std::uint8_t agents);
// Each set bit of 1206 centred (bit 4 is an empty line).
void print_operator_messages(PrintContext& ctx, std::uint8_t messages);

// The paying agent's and operators' details of 1057 (receipt) or 1222 (item).
struct AgentData {
  char transfer_operator[65] = {};  // 1026
  char transfer_address[257] = {};  // 1005
  char transfer_inn[13] = {};       // 1016
  char agent_operation[25] = {};    // 1044
  char agent_phone[20] = {};        // 1073
  char payment_phone[20] = {};      // 1074
  char transfer_phone[20] = {};     // 1075
};
// Agent names of `agents` centred, then the details its kind carries; `supplier_phone` (the
// receipt-level 1171) follows them when not null.
void print_agent_lines(PrintContext& ctx, std::uint8_t agents, const AgentData& data,
                       const char* supplier_phone);

// The counters block (labels in "БСО" form with the BSO work mode); a shift number prints first
// when given.
void print_counters(PrintContext& ctx, const Counters& counters, bool bso,
                    const std::uint32_t* shift = nullptr);
// One operation type of the block (index 0 приход .. 3 возврат расхода): its count, then, when
// it has any, its non-zero sums.
void print_operation_counters(PrintContext& ctx, const OperationCounters& c, unsigned index, bool bso);
void print_correction_counters(PrintContext& ctx, const CorrectionCounters& counters, bool bso);

// Rule, centred title, rule, then the block. The caller prints one closing rule after the last
// section.
enum class CountersKind { Shift, Drive, Unsent };  // 1194, 1157, 1158
void print_counters_title(PrintContext& ctx, CountersKind kind);
void print_counters_section(PrintContext& ctx, CountersKind kind, const Counters& counters, bool bso,
                            const std::uint32_t* shift = nullptr);
void print_unsent_section(PrintContext& ctx, const CorrectionCounters& counters, bool bso);

// The drive's warning flags of a shift-close report, each present and non-zero one as
// "ВНИМАНИЕ!" and its text: 1053, 1051, 1052, 1050 in that order.
struct DriveWarningFlags {
  bool ofd_timeout = false;     // 1053
  bool urgent_replace = false;  // 1051
  bool memory_full = false;     // 1052
  bool resource_low = false;    // 1050
};
void print_drive_warnings(PrintContext& ctx, const DriveWarningFlags& flags);

}  // namespace fnstand
