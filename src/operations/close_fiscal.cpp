/*
 * Forms the closing report that ends the drive's fiscal mode. BTD_CloseActiv runs inside
 * runEntryPoint, reads the current shift under the drive lock, then hands CloseFiscalMode a
 * callback that writes the report's elements. The registration in d.state must be filled
 * beforehand, since the user name and the choice of format come from it.
 */
#include "operations/close_fiscal.h"

#include "commands/fn_command.h"
#include "commands/queries.h"
#include "commands/sequences.h"
#include "operations/pre_check.h"
#include "tlv/tlv.h"

namespace fnstand {

namespace {

constexpr std::uint16_t kTagFfdVersion = 1209;
constexpr std::uint16_t kTagUser = 1048;
constexpr std::uint16_t kTagCashier = 1021;
constexpr std::uint16_t kTagCashierInn = 1203;
constexpr std::uint16_t kTagAddress = 1009;
constexpr std::uint16_t kTagPlace = 1187;
constexpr std::uint16_t kTagShift = 1038;

// Numbered as in ffd_version_name, where 1 is "1.0"; the byte written under tag 1209 for this
// format is 2.
constexpr std::uint8_t kFfd10 = 1;

}  // namespace

ResultCode BTD_CloseActiv(OperationDriver& d, const CloseFiscalParams& p, DocumentSign& answer) {
  return runEntryPoint(d, "BTD_CloseActiv", EntryPoint::CloseFiscal, p.date_time, true, [&] {
    const std::uint8_t ffd = d.state.registration.ffd_in_use;
    const RegParams& reg = d.state.registration.params;
    // Held until CloseFiscalMode returns, so no other holder of the mutex can change the shift
    // between this query and the report.
    DriveLock lock(d.link().mutex());
    // Format 1.0 names the shift the drive closes in; the drive adds it itself otherwise.
    ShiftState shift;
    ResultCode r = ReqCurrShift(d.link(), shift);
    if (r != rc::Ok) return r;
    DocumentContext ctx = documentContext(d);
    return CloseFiscalMode(
        ctx, p.date_time, p.rnm,
        [&](TlvWriter& w) {
          // The first failed put skips the rest, and its code is what the callback returns.
          ResultCode wr = rc::Ok;
          if (ffd == kFfd10) wr = w.put_byte(kTagFfdVersion, 2);
          if (wr == rc::Ok) wr = w.put_ascii(kTagUser, reg.user_name, CloseFiscalParams::kTextMax);
          // Written even when empty: an empty text is one zero byte.
          if (wr == rc::Ok) wr = w.put_ascii(kTagCashier, p.cashier, CloseFiscalParams::kCashierMax);
          if (wr == rc::Ok && p.cashier_inn[0] != '\0')
            wr = w.put_ascii(kTagCashierInn, p.cashier_inn, CloseFiscalParams::kInnSize);
          if (wr == rc::Ok) wr = w.put_ascii(kTagAddress, p.address, CloseFiscalParams::kTextMax);
          if (wr == rc::Ok) wr = w.put_ascii(kTagPlace, p.place, CloseFiscalParams::kTextMax);
          if (wr == rc::Ok && ffd == kFfd10) wr = w.put_int32(kTagShift, shift.shift_number);
          return wr;
        },
        answer);
  });
}

}  // namespace fnstand
