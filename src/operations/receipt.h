// Receipts and correction receipts: opening (15h, 17h), the items (the STLV 1059 into the
// receipt's TLV stream, or for a marked item on a format 1.2 drive the B7h parameters 1 and 2),
// cancelling (06h) and closing (the receipt's closing TLV and 16h). The drive side of the open
// receipt is the driver's ReceiptDocument; what the closing needs of the items (the VAT sums, the
// marked-goods flags) is the driver's ReceiptState.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/result.h"
#include "commands/answers.h"
#include "operations/driver.h"
#include "tlv/tlv.h"

namespace fnstand {

// Agent kind bytes (tag 1222) by the agent selector's item: item i > 0 is 1 << (i - 1).
inline constexpr std::uint8_t kAgentBankPayment = 0x01;
inline constexpr std::uint8_t kAgentBankSubagent = 0x02;
inline constexpr std::uint8_t kAgentPayment = 0x04;
inline constexpr std::uint8_t kAgentSubagent = 0x08;

// The agent block of an item. In a namespace of its own: the printouts' AgentData (what a
// document read back holds of 1223) is another record of the same name.
namespace sale {
struct AgentData {
  std::uint8_t kind = 0;         // 1222; 0: no agent data at all
  std::string operator_name;     // 1026, 64
  std::string operator_address;  // 1005, 256
  std::string operator_inn;      // 1016, INN field
  std::string operation;         // 1044, 24
  std::string agent_phone;       // 1073, 19
  std::string receiver_phone;    // 1074, 19
  std::string operator_phone;    // 1075, 19
  std::string supplier_name;     // 1225, 256
  std::string supplier_inn;      // 1226, INN field
  std::string supplier_phone;    // 1171, 19
};
}  // namespace sale

// An industry attribute (1260 of an item, 1261 of a receipt): four texts, each written even when
// empty.
struct IndustryAttr {
  std::string foiv_id;     // 1262, 3
  std::string doc_date;    // 1263, 10
  std::string doc_number;  // 1264, 32
  std::string value;       // 1265, 256
};

struct ProductCode {
  std::uint16_t tag = 0;  // 1300-1309 or 1320-1325; 0: slot unused
  std::string text;       // 38
};

struct ReceiptItem {
  static constexpr std::size_t kCodeBytesMax = 33;

  std::string mark_code;                        // 2000, 256
  std::uint8_t mark_type = 0;                   // 2100
  std::string product_id;                       // 2101, 38
  std::uint8_t planned_status = 0;              // 2110
  std::uint8_t process_mode = 0;                // 2102
  std::uint8_t check_result = 0;                // the drive's 2106 byte of the accepted code
  bool has_mark = false;                        // the code is one the drive checks
  ProductCode product_codes[3];                 // 1163
  std::uint64_t numerator = 0;                  // 1293
  std::uint64_t denominator = 0;                // 1294
  std::uint8_t unit_code = 0;                   // 2108
  std::uint8_t code_bytes[kCodeBytesMax] = {};  // 1162
  std::uint8_t code_len = 0;
  bool add_control_code = false;  // gate of 2115
  sale::AgentData agent;
  std::uint8_t calc_object = 1;  // 1212
  std::uint8_t calc_method = 4;  // 1214
  std::string name;              // 1030, 128
  std::uint64_t price = 0;       // 1079
  FvlnValue quantity;            // 1023
  std::uint64_t cost = 0;        // 1043
  std::uint8_t vat_index = 0;    // 1199 by the VAT table
  std::uint64_t vat = 0;         // 1200
  std::uint64_t excise = 0;      // 1229
  IndustryAttr industry;         // 1260
  std::string country;           // 1230, 3
  std::string customs_decl;      // 1231, 32
  std::string extra_attr;        // 1191, 64
  bool has_industry = false;
  bool fractional = false;   // gate of 1291
  bool vat_in_item = false;  // gate of 1200
};

struct BuyerData {
  std::string name;         // 1227, 256
  std::string inn;          // 1228, 12, as typed
  std::string phone_email;  // 1008, 64
  std::string birth_date;   // 1243, 10
  std::string citizenship;  // 1244, 3
  std::string doc_code;     // 1245, 2
  std::string doc_data;     // 1246, 64
  std::string address;      // 1254, 256
};

struct CorrectionData {
  std::uint8_t type = 0;     // 1173: 0 on the register's own initiative, 1 on an order
  FnDateTime basis_date;     // 1178
  std::string basis_number;  // 1179, 32
};

struct UserAttr {
  std::string name;   // 1085, 64
  std::string value;  // 1086, 256
};

struct ReceiptCloseParams {
  std::string cashier;           // 1021, 64, written even when empty
  std::string cashier_inn;       // 1203: 12 characters padded with spaces, or empty
  std::string extra_attr;        // 1192, 16
  std::uint64_t cash = 0;        // 1031
  std::uint64_t electronic = 0;  // 1081
  std::uint8_t operation = 0;    // 1 income, 2 income return, 3 expense, 4 expense return
  DriveDateTime date_time;
  std::uint64_t total = 0;
  std::uint8_t taxation = 0;   // 1055
  UserAttr user_attr;          // 1084
  IndustryAttr industry;       // 1261
  std::uint64_t prepaid = 0;   // 1215
  std::uint64_t postpaid = 0;  // 1216
  std::uint64_t counter = 0;   // 1217
  BuyerData buyer;
  CorrectionData correction;  // written only when the open receipt is a correction receipt
  bool has_buyer = false;
  bool has_user_attr = false;
  bool has_industry = false;
};

// Opens a receipt (15h) or a correction receipt (17h). A receipt already open is 455 before any
// drive command; with the pre-check switch the drive's state is checked first and a document it
// holds is cancelled. A shift older than 24 hours is 477.
ResultCode BTD_OpenTicket(OperationDriver& driver, const DriveDateTime& at);
ResultCode BTD_OpenCorrectTicket(OperationDriver& driver, const DriveDateTime& at);

// One item (one piece of a split item). 475 for an item the format in use does not allow or a
// sum beyond its tag, 455 without an open receipt. An item whose TLV fails cancels the receipt
// in the drive.
ResultCode BTD_AddTicketItem(OperationDriver& driver, const ReceiptItem& item);

// Cancels the open receipt: through the writer's cancel while it is open, else 06h alone.
ResultCode BTD_TermenateTicket(OperationDriver& driver);

// The closing TLV and 16h under the long answer time-out. 475 for an operation of 0, payments
// that do not add up to the total or sums beyond their tags, 455 without an open receipt.
ResultCode BTD_CloseTicket(OperationDriver& driver, const ReceiptCloseParams& params, ReceiptReport& answer);

// The item STLV 1059 as the drive receives it (also the B7h parameter 2 block). `reserve` is the
// most the STLV can grow to.
ResultCode write_item_tlv(TlvWriter& w, const ReceiptItem& item, std::uint8_t ffd_in_use,
                          std::uint32_t reserve);

}  // namespace fnstand
