/*
 * Runs the shift opening, the shift closing and the settlement state report, each as a lambda
 * handed to runEntryPoint. Opening and closing pass OpenShift or CloseShift a callback that writes
 * the report's tags, and write_cashier supplies the part the two share. The format in use comes
 * from the driver's registration state and decides which tags go out. Closing also reads the
 * ShiftFlagStore before its report is written and takes bits out of it after the report succeeds.
 */
#include "operations/shifts.h"

#include <cstring>
#include <string>

#include "commands/sequences.h"
#include "operations/pre_check.h"
#include "tlv/tlv.h"

namespace fnstand {

namespace {

constexpr std::uint16_t kTagFormatVersion = 1189;
constexpr std::uint16_t kTagKktVersion = 1188;
constexpr std::uint16_t kTagFfdVersion = 1209;
constexpr std::uint16_t kTagCashier = 1021;
constexpr std::uint16_t kTagCashierInn = 1203;
constexpr std::uint16_t kTagBadCodes = 2112;
constexpr std::uint16_t kTagBadMessages = 2113;

constexpr std::uint8_t kFfd10 = 1;
constexpr std::uint8_t kFfd11 = 3;
constexpr std::uint8_t kFfd12 = 4;

// What every shift report carries of the cashier; format 1.0 also names its version.
ResultCode write_cashier(TlvWriter& w, std::uint8_t ffd, const ShiftParams& p) {
  // Each put runs only while r is Ok, so the first failure is what the caller gets and no later
  // tag follows it.
  ResultCode r = rc::Ok;
  if (ffd == kFfd10) r = w.put_byte(kTagFfdVersion, 2);
  // Written even when empty: the drive wants the tag, an empty text is one zero byte.
  if (r == rc::Ok) r = w.put_ascii(kTagCashier, p.cashier, ShiftParams::kCashierMax);
  // A zero first character is enough to mean "no INN": shift_inn_field leaves the whole array zero
  // for an empty entry.
  if (r == rc::Ok && p.cashier_inn[0] != '\0')
    r = w.put_ascii(kTagCashierInn, p.cashier_inn, ShiftParams::kInnSize);
  return r;
}

std::uint8_t format_version_tag(std::uint8_t ffd) {
  if (ffd == kFfd10) return 2;
  if (ffd == kFfd11) return 3;
  return 4;
}

}  // namespace

ResultCode shift_inn_field(std::string_view entry, char (&out)[ShiftParams::kInnSize + 1]) {
  // Clearing all 13 bytes first gives the terminator at out[12] and leaves the field empty when
  // the entry is refused. A ten-digit entry ends as its ten digits and two spaces.
  std::memset(out, 0, sizeof out);
  if (entry.size() > ShiftParams::kInnSize) return rc::BadParameters;
  if (entry.empty()) return rc::Ok;
  std::memset(out, ' ', ShiftParams::kInnSize);
  std::memcpy(out, entry.data(), entry.size());
  return rc::Ok;
}

ResultCode BTD_OpenShift(OperationDriver& d, const ShiftParams& p, ShiftReport& answer) {
  return runEntryPoint(d, "BTD_OpenShift", EntryPoint::OpenShift, p.date_time, true, [&] {
    const std::uint8_t ffd = d.state.registration.ffd_in_use;
    const std::string kkt(d.state.kkt_version);
    DocumentContext ctx = documentContext(d);
    return OpenShift(
        ctx, p.date_time,
        [&](TlvWriter& w) {
          ResultCode r = w.put_byte(kTagFormatVersion, format_version_tag(ffd));
          if (r == rc::Ok) r = w.put_ascii(kTagKktVersion, kkt, DriverState::kKktVersionMax);
          if (r == rc::Ok) r = write_cashier(w, ffd, p);
          return r;
        },
        answer);
  });
}

ResultCode BTD_CloseShift(OperationDriver& d, const ShiftParams& p, ShiftReport& answer) {
  return runEntryPoint(d, "BTD_CloseShift", EntryPoint::CloseShift, p.date_time, true, [&] {
    ShiftFlagStore* store = d.config().copy().shiftFlags;
    ShiftFlagStore::Bytes taken;
    if (store) taken = store->read();
    d.state.close_shift_flags[0] = taken.a;
    d.state.close_shift_flags[1] = taken.b;

    const std::uint8_t ffd = d.state.registration.ffd_in_use;
    // Only a format 1.2 report carries the flags; what it carries is what the store gives up.
    ShiftFlagStore::Bytes sent;
    if (ffd == kFfd12) sent = taken;
    DocumentContext ctx = documentContext(d);
    const ResultCode r = CloseShift(
        ctx, p.date_time,
        [&](TlvWriter& w) {
          ResultCode wr = write_cashier(w, ffd, p);
          // A zero byte writes no tag, so a report without flags has neither 2112 nor 2113.
          if (wr == rc::Ok && sent.a != 0) wr = w.put_byte(kTagBadCodes, sent.a);
          if (wr == rc::Ok && sent.b != 0) wr = w.put_byte(kTagBadMessages, sent.b);
          return wr;
        },
        answer);
    if (r == rc::Ok && store) {
      // Remove what was sent, not what the store holds now: if 0x01 was sent and 0x02 was added
      // meanwhile, 0x02 has to stay for the next close.
      store->removeA(sent.a);
      store->removeB(sent.b);
    }
    return r;
  });
}

ResultCode BTD_FormCurrStatus(OperationDriver& d, const DriveDateTime& at, CurrStatusReport& answer) {
  return runEntryPoint(d, "BTD_FormCurrStatus", EntryPoint::CurrentStateReport, at, true, [&] {
    DocumentContext ctx = documentContext(d);
    // There is no tag callback here; the report gets the format and whether a receipt is open
    // instead.
    return FormCurrStatusReport(ctx, at, d.state.registration.ffd_in_use, d.receipt.is_open(), answer);
  });
}

}  // namespace fnstand
