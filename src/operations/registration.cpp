/*
 * Checks registration data, works out the reasons for a re-registration and sends the registration
 * report to the drive. check_reg_state looks at the drive first and then runs check_reg_params,
 * which relies on check_inn and check_rnm. detect_rereg_reasons compares a new record with the
 * registration in the driver state, so that state must be loaded beforehand. BTD_OpenActiv and
 * BTD_OpenActivEx differ in the TLV content and the send sequence; both go through
 * run_registration, which swaps the driver's registration for the new one while the report is
 * formed.
 */
#include "operations/registration.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/cp1251.h"
#include "commands/archive_commands.h"
#include "commands/fn_command.h"
#include "commands/queries.h"
#include "commands/sequences.h"
#include "operations/pre_check.h"
#include "tlv/crc.h"

namespace fnstand {

namespace {

constexpr std::size_t kRnmLength = 16;
constexpr std::size_t kRnmOrderDigits = 10;
constexpr std::uint8_t kCurrentStateReportType = 21;

// The text ends at the first zero byte, so the array must hold one.
std::string_view field(const char* text) {
  return std::string_view(text, std::strlen(text));
}

std::string_view trim_right(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bool all_digits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Reads as many digits as there are weights, so the caller checks the length and that they are
// digits first. The digits 1 to 9 with the ten-digit weights sum to 279, and 279 % 11 = 4; a
// remainder of 10 becomes 0.
int check_digit(std::string_view digits, std::initializer_list<int> weights) {
  int sum = 0;
  std::size_t i = 0;
  for (int w : weights) sum += w * (digits[i++] - '0');
  return sum % 11 % 10;
}

DriveDateTime date_time_of(const RegParams& p) {
  return {p.date_time[0], p.date_time[1], p.date_time[2], p.date_time[3], p.date_time[4]};
}

RegistrationEnd end_of(const RegParams& p) {
  RegistrationEnd end;
  end.date_time = date_time_of(p);
  end.inn = field(p.user_inn);
  end.reg_number = field(p.rnm);
  end.taxation = p.taxation;
  end.work_mode = p.work_mode;
  end.reason = p.reason_code;
  end.extra_mode = p.extra_mode;
  end.ofd_inn = field(p.ofd_inn);
  end.reasons = p.reasons;
  return end;
}

// The eight texts both report paths write, every one also when empty.
ResultCode put_texts(TlvWriter& w, const RegParams& p) {
  struct Text {
    std::uint16_t tag;
    const char* value;
    std::uint32_t capacity;
  };
  const Text texts[] = {{1048, p.user_name, 256}, {1021, p.cashier, 256},    {1009, p.address, 256},
                        {1187, p.place, 256},     {1013, p.kkt_serial, 20},  {1046, p.ofd_name, 256},
                        {1060, p.fts_site, 256},  {1117, p.sender_email, 64}};
  for (const Text& t : texts) {
    const ResultCode r = w.put_ascii(t.tag, field(t.value), t.capacity);
    // The first text that fails ends the report content, and its code goes back to the caller.
    if (r != rc::Ok) return r;
  }
  return rc::Ok;
}

// Tags that depend on the record: 1203 only when an INN is present, 1057 only when the caller
// allows agents and a kind is set, 1036 only in automatic mode.
ResultCode put_tail(TlvWriter& w, const RegParams& p, bool agents) {
  ResultCode r = rc::Ok;
  if (p.cashier_inn[0] != '\0') r = w.put_ascii(1203, field(p.cashier_inn), kInnFieldSize);
  if (r == rc::Ok && agents && p.agents != 0) r = w.put_byte(1057, p.agents);
  if (r == rc::Ok && (p.work_mode & reg_bits::kWorkAutomatic)) r = w.put_ascii(1036, field(p.automat_no), 20);
  return r;
}

// The frame both sequences share: the entry point's pre-checks, the registration in force
// replaced by `p` for the time of the report and restored when the drive refused it.
template <typename Send>
ResultCode run_registration(OperationDriver& d, const char* name, const RegParams& p, std::uint8_t ffd_in_use,
                            std::uint32_t& doc_number, std::uint32_t& fiscal_sign, Send send) {
  // Kind 2 is a re-registration; other kinds take the registration entry point and are still
  // tested by valid_report_kind inside.
  const EntryPoint entry = p.kind == 2 ? EntryPoint::Reregistration : EntryPoint::Registration;
  return runEntryPoint(d, name, entry, date_time_of(p), true, [&] {
    if (!valid_report_kind(p.kind)) return rc::BadArgument;
    // Held until the lambda returns, so the swap of the registration, the sending and the
    // restoring happen under one lock.
    DriveLock lock(d.link().mutex());
    const Registration saved = d.state.registration;
    d.state.registration.params = p;
    d.state.registration.ffd_in_use = ffd_in_use;
    // In-use format 1 is recorded as registered format 2, matching the 2 that BTD_OpenActiv writes
    // into 1209 and 1189.
    d.state.registration.ffd_registered = ffd_in_use == 1 ? 2 : ffd_in_use;
    // Taken after the swap, so whatever the context draws from the driver state belongs to the new
    // registration.
    DocumentContext ctx = documentContext(d);
    DocumentSign sign;
    const ResultCode r = send(ctx, sign);
    if (r != rc::Ok) {
      d.state.registration = saved;
      // A refusal formed nothing, but a lost or broken answer may have come from an end the
      // drive carried out: the driver then takes the registration the drive holds, so what it
      // forms next is written for the format in force.
      if (d.link().failure().kind != LinkFailure::Kind::DeviceStatus) {
        FnStatus status;
        CurrentRegistration cur;
        if (ReqStatus(d.link(), status) == rc::Ok && status.fiscal_mode_open() &&
            ReadCurrentRegistration(d, cur) == rc::Ok)
          d.state.registration = cur.registration;
      }
      return r;
    }
    // The output numbers are written on success alone; after a failure they keep what the caller
    // had in them.
    doc_number = sign.fd;
    fiscal_sign = sign.fp;
    return rc::Ok;
  });
}

}  // namespace

// Drops leading and trailing spaces and shrinks inner runs to one, so "  12   34 " becomes "12
// 34". An inner space survives and still counts towards the length the callers test.
std::string compact_spaces(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out.push_back(c);
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool set_inn_field(char (&f)[kInnFieldSize + 1], std::string_view entry) {
  // Clearing first leaves an empty field when the entry is refused and keeps the last byte as
  // terminator. The entry must not point into f, since its text would be wiped here.
  std::memset(f, 0, sizeof f);
  while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
  entry = trim_right(entry);
  if (entry.size() > kInnFieldSize) return false;
  // An empty entry leaves the field all zero bytes rather than spaces, which is how put_tail tells
  // that there is no INN.
  if (entry.empty()) return true;
  std::memset(f, ' ', kInnFieldSize);
  std::memcpy(f, entry.data(), entry.size());
  return true;
}

// In ten digits the last one checks the first nine. In twelve, the eleventh checks the first ten
// and the twelfth checks the first eleven, the other check digit included. Other lengths, an empty
// text too, fail.
bool check_inn(std::string_view text) {
  const std::string inn = compact_spaces(text);
  if (inn.size() == 10) {
    if (!all_digits(inn)) return false;
    return inn[9] - '0' == check_digit(inn, {2, 4, 10, 3, 5, 9, 4, 6, 8});
  }
  if (inn.size() == 12) {
    if (!all_digits(inn)) return false;
    return inn[10] - '0' == check_digit(inn, {7, 2, 4, 10, 3, 5, 9, 4, 6, 8}) &&
           inn[11] - '0' == check_digit(inn, {3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8});
  }
  return false;
}

// The last six characters of the number must equal a CRC over its first ten, the INN and the
// serial number, the latter two padded on the left with zeros to 12 and 20. That makes 42
// characters in the order they are appended.
bool check_rnm(const RegParams& p) {
  const std::string rnm = compact_spaces(field(p.rnm));
  const std::string_view serial = field(p.kkt_serial);
  if (rnm.size() != kRnmLength || serial.empty()) return false;
  const std::string inn = compact_spaces(field(p.user_inn));
  // Tested before the padding, where 12 - size or 20 - size would wrap for a longer text.
  if (inn.size() > 12 || serial.size() > 20) return false;
  std::string text = rnm.substr(0, kRnmOrderDigits);
  text += std::string(12 - inn.size(), '0') + inn;
  text += std::string(20 - serial.size(), '0') + std::string(serial);
  char check[8];
  // The CRC is compared as six decimal digits with leading zeros: a value of 1234 is "001234".
  std::snprintf(check, sizeof check, "%06u", unsigned{crc16(text.data(), text.size())});
  return rnm.compare(kRnmOrderDigits, 6, check) == 0;
}

// Stops at the first rule broken, so the order decides which error is reported. Without the
// autonomous bit the OFD INN must pass check_inn; with it the field must be twelve zeros.
ResultCode check_reg_params(TextOut& log, const RegParams& p) {
  if (p.work_mode & reg_bits::kWorkAutonomous) {
    if (std::strncmp(p.ofd_inn, "000000000000", kInnFieldSize) != 0) {
      log.write("ДОЛЖЕН БЫТЬ 000000000000\n"_cpv);
      return rc::BadOfdInn;
    }
  } else if (!check_inn(field(p.ofd_inn))) {
    return rc::BadOfdInn;
  }
  if ((p.work_mode & reg_bits::kWorkAutomatic) && p.automat_no[0] == '\0') return rc::NoAutomatNumber;
  if (p.taxation == 0) return rc::NoTaxSystems;
  if (!check_inn(field(p.user_inn))) return rc::BadInn;
  // An empty address is allowed; otherwise the sole test is that it contains an @.
  if (p.sender_email[0] != '\0' && !std::strchr(p.sender_email, '@')) return rc::BadEmail;
  if (!check_rnm(p)) return rc::BadRegNumberText;
  return rc::Ok;
}

ResultCode check_reg_state(OperationDriver& d, const RegParams& p) {
  StatusSummary s;
  ResultCode r = BTD_GetStatus(d, s);
  if (r != rc::Ok) return r;
  // A first registration needs a drive that is neither closed nor registered and has no open
  // shift; then the data itself is checked.
  if (p.kind != 2) {
    if (s.fiscal_closed) return rc::ArchiveClosed;
    if (s.fiscal_open) return rc::Registered;
    if (s.shift_open) return rc::ShiftOpen;
    return check_reg_params(d.log(), p);
  }
  // The state is worked out here but returned only after the serial numbers are compared, so a
  // replaced drive is reported ahead of an open shift. A drive without a registration in force
  // skips the comparison.
  const ResultCode state = s.fiscal_closed  ? rc::ArchiveClosed
                           : !s.fiscal_open ? rc::NotRegistered
                           : s.shift_open   ? rc::ShiftOpen
                                            : rc::Ok;
  if (state != rc::NotRegistered && state != rc::ArchiveClosed) {
    CurrentRegistration cur;
    r = ReadCurrentRegistration(d, cur);
    if (r != rc::Ok) return r;
    if (trim_right(field(cur.registration.params.kkt_serial)) != trim_right(field(p.kkt_serial)))
      return rc::DriveReplaced;
  }
  if (state != rc::Ok) return state;
  // Refreshes the driver's status, whose last_fd names the document read next.
  r = ReqStatus(d.link(), d.state.status);
  if (r != rc::Ok) return r;
  std::uint8_t doc[kReqDocMax] = {};
  std::size_t length = 0;
  r = ReqDoc(d.link(), d.state.status.last_fd, doc, sizeof doc, length);
  if (r != rc::Ok) return r;
  // The first byte of the document read is its type: the last document in the drive must be a
  // current state report, so a document formed after that report makes this check fail.
  if (doc[0] != kCurrentStateReportType) return rc::NoStateReport;
  return check_reg_params(d.log(), p);
}

// Leaves reasons at 0 when the status request fails or the fiscal mode is not open, since there is
// nothing to compare with. The status in the driver state is refreshed on the way.
ResultCode detect_rereg_reasons(OperationDriver& d, const RegParams& rec, std::uint32_t& reasons) {
  reasons = 0;
  const ResultCode r = ReqStatus(d.link(), d.state.status);
  if (r != rc::Ok) return r;
  if (!d.state.status.fiscal_mode_open()) return rc::Ok;
  const RegParams& cur = d.state.registration.params;
  std::uint32_t m = 0;
  // Reason n is bit n - 1: reason 3 sets 0x4 and reason 22 sets 0x200000.
  auto reason = [&m](int n) { m |= 1u << (n - 1); };
  if (std::strcmp(rec.user_name, cur.user_name) != 0) reason(3);
  if (std::strcmp(rec.address, cur.address) != 0 || std::strcmp(rec.place, cur.place) != 0) reason(4);
  if (std::strcmp(rec.automat_no, cur.automat_no) != 0) reason(9);
  // With the autonomous bit in either record a different OFD INN is not a reason of its own;
  // switching the mode is reported below as 5 or 6.
  const bool autonomous = (rec.work_mode | cur.work_mode) & reg_bits::kWorkAutonomous;
  if (!autonomous && std::strncmp(rec.ofd_inn, cur.ofd_inn, kInnFieldSize) != 0) reason(2);
  // A switched mode bit: one reason when the current registration had it, another when the new
  // record has it.
  auto toggled = [&](std::uint8_t now, std::uint8_t before, std::uint8_t bit, int off, int on) {
    if ((now & bit) == (before & bit)) return;
    reason((before & bit) ? off : on);
  };
  // Adding the autonomous bit gives reason 6 and removing it gives 5. The forms row has its
  // numbers the other way round, 13 for removing and 12 for adding, so the argument order matters.
  toggled(rec.work_mode, cur.work_mode, reg_bits::kWorkAutonomous, 5, 6);
  toggled(rec.work_mode, cur.work_mode, reg_bits::kWorkAutomatic, 10, 11);
  toggled(rec.work_mode, cur.work_mode, reg_bits::kWorkForms, 13, 12);
  toggled(rec.work_mode, cur.work_mode, reg_bits::kWorkInternet, 14, 15);
  toggled(rec.extra_mode, cur.extra_mode, reg_bits::kExtraLottery, 20, 21);
  toggled(rec.extra_mode, cur.extra_mode, reg_bits::kExtraGambling, 18, 19);
  // Depends on the format in the driver state alone, so it is set even when the two records are
  // equal.
  if (d.state.registration.ffd_in_use == 1) reason(22);
  if (rec.taxation != cur.taxation) reason(8);
  reasons = m;
  return rc::Ok;
}

ResultCode BTD_OpenActiv(OperationDriver& d, const RegParams& p, std::uint32_t& doc_number,
                         std::uint32_t& fiscal_sign) {
  return run_registration(d, "BTD_OpenActiv", p, 1, doc_number, fiscal_sign,
                          [&](DocumentContext& ctx, DocumentSign& sign) {
                            const std::string version = d.state.kkt_version;
                            // The content function holds version and p by reference, so it can be
                            // used only while this call is running.
                            const TlvContent content = [&](TlvWriter& w) {
                              ResultCode r = w.put_byte(1189, 2);
                              if (r == rc::Ok) r = w.put_ascii(1188, version, DriverState::kKktVersionMax);
                              if (r == rc::Ok) r = w.put_byte(1209, 2);
                              if (r == rc::Ok) r = put_texts(w, p);
                              if (r == rc::Ok) r = w.put_ascii(1017, field(p.ofd_inn), kInnFieldSize);
                              // Bits 0 to 3 of extra_mode go out as separate tags in this order,
                              // zeros included: a value of 5 writes 1207 = 1, 1193 = 0, 1126 = 1
                              // and 1221 = 0.
                              const std::uint16_t extra[4] = {1207, 1193, 1126, 1221};
                              for (int i = 0; i < 4 && r == rc::Ok; ++i)
                                r = w.put_byte(extra[i], (p.extra_mode >> i) & 1);
                              if (r == rc::Ok) r = put_tail(w, p, true);
                              return r;
                            };
                            return RegisterFiscal(ctx, p.kind, end_of(p), content, sign);
                          });
}

// Takes the format from the record instead of fixing it. The OFD INN and the extra mode are not
// written as tags here; they travel in the RegistrationEnd built by end_of.
ResultCode BTD_OpenActivEx(OperationDriver& d, const RegParams& p, std::uint32_t& doc_number,
                           std::uint32_t& fiscal_sign) {
  return run_registration(d, "BTD_OpenActivEx", p, p.ffd, doc_number, fiscal_sign,
                          [&](DocumentContext& ctx, DocumentSign& sign) {
                            const std::string version = d.state.kkt_version;
                            const TlvContent content = [&](TlvWriter& w) {
                              // Format 4 is written as 4 and every other value as 3.
                              ResultCode r = w.put_byte(1189, p.ffd == 4 ? 4 : 3);
                              if (r == rc::Ok) r = w.put_ascii(1188, version, DriverState::kKktVersionMax);
                              if (r == rc::Ok) r = put_texts(w, p);
                              // Format 1.2 keeps the agent kinds out of the registration report.
                              if (r == rc::Ok) r = put_tail(w, p, p.ffd <= 3);
                              return r;
                            };
                            return RegisterFiscalA2(ctx, p.kind, p.ffd, end_of(p), content, sign);
                          });
}

}  // namespace fnstand
