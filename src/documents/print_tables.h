// Name tables of the printouts, indexed by the code a document carries. Every lookup is
// range-checked: a code the table does not know (a newer drive, a damaged document) prints an
// empty text instead of reading past the table.
#pragma once

#include <cstdint>
#include <string_view>

namespace fnstand {

std::string_view ffd_version_name(unsigned code);  // 1189, 1190, 1209: 0 "0.8" .. 4 "1.2"
std::string_view operation_name(unsigned code);    // 1054: 1..4
std::string_view operation_short_name(unsigned index);  // counters: 0 приход .. 3 возврат расхода
std::string_view taxation_name(unsigned bit);           // bits 0..5 of 1055 and 1062
std::string_view rereg_reason_name(unsigned code);     // 1101: 1..4
std::string_view agent_name(unsigned bit);             // bits 0..6 of 1057 and 1222
std::string_view operator_message_name(unsigned bit);  // bits 0..6 of 1206
std::string_view correction_type_name(unsigned code);  // 1173: 0, 1
std::string_view payment_method_name(unsigned code);   // 1214: 1..7
std::string_view subject_name(unsigned code);          // 1212: 1..33
std::string_view unit_name(unsigned code);             // 2108
std::string_view work_mode_name(unsigned bit);         // list A, bits 0..6
std::string_view extra_mode_name(unsigned bit);        // list B, bits 0..6

// VAT rate code of an item (1199) to the index of its rate label: 1->4, 2->2, 3->5, 4->3,
// 5->1, 6->0; an unknown code is 0 (no rate line).
unsigned item_rate_index(unsigned code);
// Item rate label by index 1..5; the standard rate reads 18% before 2019 and 20% from 2019.
std::string_view item_rate_label(unsigned index, unsigned year);

// Receipt totals in print order: the tags and their labels by index 0..5.
inline constexpr std::uint16_t kReceiptTotalTags[6] = {1105, 1104, 1103, 1107, 1102, 1106};
std::string_view receipt_total_label(unsigned index, unsigned year);

// Counters VAT lines in print order: the counter field by index 0..5 and its format, which
// takes the short operation name ("%s").
const char* counter_vat_format(unsigned index);

// The six VAT sums of the compact receipt with items, in their answer order.
std::string_view compact_total_label(unsigned index);

}  // namespace fnstand
