// The medicines texts ("mdlp") of a receipt item: the item's additional attribute (tag 1191), the
// user attribute of formats before 1.2 (tag 1084: name 1085, value 1086) and the industry
// attribute of format 1.2 (tag 1260). Each is built within its tag's limit; a text that does not
// fit is refused with 475 and a message rather than cut into a malformed key-value list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/result.h"

namespace fnstand {

inline constexpr std::size_t kItemAttrMax = 64;        // 1191
inline constexpr std::size_t kUserAttrNameMax = 64;    // 1085
inline constexpr std::size_t kUserAttrValueMax = 256;  // 1086
inline constexpr std::size_t kIndustryValueMax = 256;  // 1265

// The prescription data of the "Лекарственный препарат" tab.
struct MedicineData {
  std::string dn;         // prescription number, up to 200 characters
  std::uint8_t year = 0;  // prescription date: year - 2000
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::string ps;   // series, up to 30 characters
  std::string sid;  // up to 14 characters
  bool tr = false;  // free of charge
};

struct MedicinesUserAttr {
  std::string name;   // 1085
  std::string value;  // 1086
};

struct MedicinesIndustryAttr {
  std::string foivId;     // 1262
  std::string docDate;    // 1263
  std::string docNumber;  // 1264
  std::string value;      // 1265
};

// "mdlp", then "numerator/denominator" for a fraction and the subsidy in kopecks, "&"-ended.
ResultCode medicinesItemText(std::uint64_t numerator, std::uint64_t denominator, std::uint64_t subsidy,
                             std::string& out, std::string& message);
ResultCode medicinesAttributeLegacy(const MedicineData& record, MedicinesUserAttr& out, std::string& message);
ResultCode medicinesAttribute12(const MedicineData& record, MedicinesIndustryAttr& out, std::string& message);

}  // namespace fnstand
