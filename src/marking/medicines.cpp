/*
 * Builds the medicine texts of a receipt item in memory, without touching the drive. The public
 * functions assemble their text in a BoundedText, test it for overflow once at the end, and only
 * then write to the output, so a refused call leaves the output as it was and fills only the
 * message. The legacy and 1.2 attributes share the prescription pairs and differ in key style and
 * in where the free-of-charge mark goes.
 */
#include "marking/medicines.h"

#include <string_view>

#include "base/cp1251.h"
#include "base/text_out.h"

namespace fnstand {

namespace {

// Text that refuses to grow past its tag's limit instead of being cut.
class BoundedText {
 public:
  explicit BoundedText(std::size_t limit) : limit_(limit) {}
  void append(std::string_view piece) {
    // A piece that does not fit is dropped whole and the flag stays set. Later, shorter pieces may
    // still be added, so text() is usable only when overflow() is false.
    if (text_.size() + piece.size() > limit_)
      overflow_ = true;
    else
      text_.append(piece);
  }
  // A key, the value with every "&" doubled, and the closing "&".
  void pair(std::string_view key, std::string_view value) {
    // Doubling keeps an "&" inside a value apart from the closing one: "A&B" becomes "A&&B&". The
    // added characters count towards the limit.
    std::string v;
    for (const char c : value) {
      v.push_back(c);
      if (c == '&') v.push_back('&');
    }
    append(key);
    append(v);
    append("&");
  }
  bool overflow() const { return overflow_; }
  const std::string& text() const { return text_; }

 private:
  std::size_t limit_;
  std::string text_;
  bool overflow_ = false;
};

std::string prescriptionDate(const MedicineData& r) {
  // Two digits per part in year, month, day order: 24, 3 and 5 give "240305".
  return string_printf("%02u%02u%02u", static_cast<unsigned>(r.year), static_cast<unsigned>(r.month),
                       static_cast<unsigned>(r.day));
}

// The pairs ps, dn, dd and sid under their keys ("ps" or "ps=" ...), each only when given.
void prescriptionPairs(BoundedText& t, const MedicineData& r, bool withEquals) {
  const std::string_view eq = withEquals ? "=" : "";
  auto key = [&](std::string_view k) { return std::string(k) + std::string(eq); };
  if (!r.ps.empty()) t.pair(key("ps"), r.ps);
  // The date depends on the number: without dn no dd is written, even if a date is filled in.
  if (!r.dn.empty()) {
    t.pair(key("dn"), r.dn);
    t.pair(key("dd"), prescriptionDate(r));
  }
  if (!r.sid.empty()) t.pair(key("sid"), r.sid);
}

ResultCode tooLong(std::string& message, std::size_t limit, unsigned tag) {
  message = string_printf("%s %u (%u)", "Текст лекарственного препарата не помещается в тег"_cp, tag,
                          static_cast<unsigned>(limit));
  return rc::BadParameters;
}

}  // namespace

ResultCode medicinesItemText(std::uint64_t numerator, std::uint64_t denominator, std::uint64_t subsidy,
                             std::string& out, std::string& message) {
  BoundedText t(kItemAttrMax);
  t.append("mdlp");
  // A zero denominator means no fraction, and the numerator is then ignored.
  if (denominator != 0)
    t.append(string_printf("%llu/%llu", static_cast<unsigned long long>(numerator),
                           static_cast<unsigned long long>(denominator)));
  // This "&" is written even without a fraction, so the subsidy stays in second place: 1/2 gives
  // "mdlp1/2&", a subsidy of 500 alone "mdlp&500&", both "mdlp1/2&500&", and neither plain "mdlp".
  if (denominator != 0 || subsidy != 0) t.append("&");
  if (subsidy != 0) t.append(string_printf("%llu&", static_cast<unsigned long long>(subsidy)));
  // Reachable with extreme numbers: three of 20 digits make 67 characters against a limit of 64.
  if (t.overflow()) return tooLong(message, kItemAttrMax, 1191);
  out = t.text();
  return rc::Ok;
}

ResultCode medicinesAttributeLegacy(const MedicineData& record, MedicinesUserAttr& out,
                                    std::string& message) {
  BoundedText name(kUserAttrNameMax);
  name.append("mdlp");
  if (record.tr) name.append("3108805");
  BoundedText value(kUserAttrValueMax);
  prescriptionPairs(value, record, false);
  if (name.overflow()) return tooLong(message, kUserAttrNameMax, 1085);
  // Fields within their own limits can still overflow together: dn of 200, ps of 30 and sid of 14
  // characters plus the date come to 263 with keys and "&", over 256.
  if (value.overflow()) return tooLong(message, kUserAttrValueMax, 1086);
  out.name = name.text();
  out.value = value.text();
  return rc::Ok;
}

ResultCode medicinesAttribute12(const MedicineData& record, MedicinesIndustryAttr& out,
                                std::string& message) {
  BoundedText value(kIndustryValueMax);
  // Here the "mdlp" mark and the free-of-charge code are pairs inside the value, so they use up
  // part of the limit shared with the prescription data.
  value.pair("tm=", "mdlp");
  if (record.tr) value.pair("tr=", "3108805");
  prescriptionPairs(value, record, true);
  if (value.overflow()) return tooLong(message, kIndustryValueMax, 1265);
  out.foivId = "020";
  out.docDate = "14.12.2018";
  out.docNumber = "1556&";
  out.value = value.text();
  return rc::Ok;
}

}  // namespace fnstand
