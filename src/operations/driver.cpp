#include "operations/driver.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "commands/archive_commands.h"
#include "commands/documents.h"
#include "commands/queries.h"

namespace fnstand {

namespace {

constexpr const char* kFfdNames[] = {"0.8", "1.0", "1.05", "1.1", "1.2"};

// Additional-mode bits that a format 1.0 registration keeps in tags of their own.
struct ModeTag {
  std::uint16_t tag;
  std::uint8_t bit;
};
constexpr ModeTag kFfd10ModeTags[] = {{1126, 0x04}, {1193, 0x02}, {1207, 0x01}, {1221, 0x08}};

void copy_text(char* dst, std::size_t capacity, std::string_view text) {
  const std::size_t n = std::min(capacity, text.size());
  std::memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

// One 44h parameter of registration `n` into a text field of `capacity` characters (the field
// holds one more for the terminator).
ResultCode param_text(OperationDriver& d, std::uint8_t n, std::uint16_t tag, char* out,
                      std::size_t capacity) {
  std::size_t length = 0;
  return GetFiskParam(d.link(), d.trace(), n, tag, out, capacity, length);
}

// A one-byte parameter; 0 when the drive lacks it.
ResultCode param_byte(OperationDriver& d, std::uint8_t n, std::uint16_t tag, std::uint8_t& out) {
  char value[2] = {};
  std::size_t length = 0;
  const ResultCode r = GetFiskParam(d.link(), d.trace(), n, tag, value, 1, length);
  if (r != rc::Ok) return r;
  out = length == 0 ? 0 : static_cast<std::uint8_t>(value[0]);
  return rc::Ok;
}

}  // namespace

const char* ffd_version_name(std::uint8_t code) {
  return code < std::size(kFfdNames) ? kFfdNames[code] : "";
}

OperationDriver::OperationDriver(DriveLink& link, Output& output, SharedDriverConfig& config,
                                 SharedServerStatus& serverStatus, ExchangeControl* exchange)
    : link_(link),
      output_(output),
      printDevice_(output.print()),
      print_(&printDevice_),
      config_(config),
      serverStatus_(serverStatus),
      exchange_(exchange) {}

ResultCode ReadCurrentRegistration(OperationDriver& d, CurrentRegistration& out) {
  CurrentRegistration cur;
  RegParams& p = cur.registration.params;

  ValidTime valid;
  ResultCode r = GetValidTime(d.link(), valid);
  if (r != rc::Ok) return r;
  const std::uint8_t n = valid.done;

  FfdFormat format;
  cur.registration.ffd_in_use = GetReqFM_Format(d.link(), format) == rc::Ok ? format.in_use : 1;

  RegTotals totals;
  r = GetFiskTotal(d.link(), n, totals);
  // The length-reporting 43h says "no data" as 344, the plain form as 345.
  if (r == rc::NoData || r == rc::TlvEnd) return rc::NoRegistrationReport;
  if (r != rc::Ok) return r;
  const DriveDateTime& at = totals.date_time;
  p.date_time[0] = at.year;
  p.date_time[1] = at.month;
  p.date_time[2] = at.day;
  p.date_time[3] = at.hour;
  p.date_time[4] = at.minute;
  copy_text(p.user_inn, sizeof p.user_inn - 1, totals.inn);
  copy_text(p.rnm, sizeof p.rnm - 1, totals.reg_number);
  p.taxation = totals.taxation;
  p.work_mode = totals.work_mode;
  if (totals.layout == RegTotalsLayout::Number64 || totals.layout == RegTotalsLayout::Current60)
    p.extra_mode = totals.extra_mode;

  struct TextParam {
    std::uint16_t tag;
    char* field;
    std::size_t capacity;
  };
  const TextParam texts[] = {
      {1048, p.user_name, sizeof p.user_name - 1},
      {1009, p.address, sizeof p.address - 1},
      {1187, p.place, sizeof p.place - 1},
      {1013, p.kkt_serial, sizeof p.kkt_serial - 1},
      {1021, p.cashier, sizeof p.cashier - 1},
      {1046, p.ofd_name, sizeof p.ofd_name - 1},
      {1017, p.ofd_inn, sizeof p.ofd_inn - 1},
      {1060, p.fts_site, sizeof p.fts_site - 1},
      {1117, p.sender_email, sizeof p.sender_email - 1},
  };
  r = param_byte(d, n, 1209, cur.registration.ffd_registered);
  for (const TextParam& t : texts) {
    if (r != rc::Ok) break;
    r = param_text(d, n, t.tag, t.field, t.capacity);
  }
  if (r == rc::Ok) r = param_byte(d, n, 1057, p.agents);
  if (r == rc::Ok) r = param_text(d, n, 1188, cur.kkt_version, sizeof cur.kkt_version - 1);
  if (r == rc::Ok) r = param_text(d, n, 1036, p.automat_no, sizeof p.automat_no - 1);
  if (r != rc::Ok) return r;

  if (cur.registration.ffd_in_use == 1) {
    p.extra_mode = 0;
    for (const ModeTag& m : kFfd10ModeTags) {
      std::uint8_t v = 0;
      r = param_byte(d, n, m.tag, v);
      if (r != rc::Ok) return r;
      if (v != 0) p.extra_mode = static_cast<std::uint8_t>(p.extra_mode | m.bit);
    }
  }
  out = cur;
  return rc::Ok;
}

ResultCode cancelOpenDocument(OperationDriver& d) {
  // Forgotten whatever the drive answers: after a refused 06h the receipt is no safer to go on.
  d.receipt.forget();
  return TermenateDoc(d.link());
}

ResultCode BTD_Init(OperationDriver& d, const DriverConfig& config) {
  d.state = DriverState{};
  d.receipt.forget();
  d.log().write("-----BTD_Init-----\n");
  d.config().assign(config);

  d.print().set_width(static_cast<int>(config.tapeWidth));
  copy_text(d.state.kkt_version, DriverState::kKktVersionMax, config.registerVersion);

  // The drive (and the adapter board) needs a moment after the port is opened before it answers.
  d.link().clock().sleep_ms(kDriveSettleMs);
  // Held from the open to the refilled state: on a connection made again the exchange thread
  // must not talk through a transport being opened, nor see the state half refilled.
  std::unique_lock<DriveMutex> lock(d.link().mutex());
  ResultCode r = d.link().open();
  if (r != rc::Ok) return r;

  r = ReqStatus(d.link(), d.state.status);
  if (r != rc::Ok) return r;

  // A document left half-formed by an earlier session blocks every other document.
  if (d.state.status.document != 0) {
    r = cancelOpenDocument(d);
    if (r != rc::Ok) return r;
  }

  if (d.state.status.fiscal_mode_open()) {
    CurrentRegistration cur;
    r = ReadCurrentRegistration(d, cur);
    if (r != rc::Ok) return r;
    d.state.registration = cur.registration;
  }

  std::memcpy(d.state.factory, d.state.status.factory, sizeof d.state.factory);

  const RegParams& reg = d.state.registration.params;
  d.config().update([&reg](DriverConfig& c) {
    if (!(reg.extra_mode & 0x10)) c.ismSend = false;  // no marked goods registered
    if (reg.work_mode & work_mode::kAutonomous) {
      c.ismSend = false;
      c.ofdSend = false;
    }
  });

  lock.unlock();
  if (!d.exchange()) return rc::Ok;
  return d.exchange()->startExchange(d.config().copy());
}

ResultCode BTD_GetStatus(OperationDriver& d, StatusSummary& summary) {
  d.log().write("-----BTD_GetStatus-----\n");
  ResultCode r = ReqStatus(d.link(), d.state.status);
  if (r != rc::Ok) return r;
  StatusSummary s;
  s.fiscal_open = d.state.status.fiscal_mode_open() ? 1 : 0;
  s.fiscal_closed = (d.state.status.phase & 0x04) ? 1 : 0;
  s.last_document = d.state.status.last_fd;
  r = ReqCurrShift(d.link(), d.state.shift);
  if (r != rc::Ok) return r;
  s.shift_open = d.state.shift.open == 1 ? 1 : 0;
  r = GetMsgStatus(d.link(), d.state.messages);
  if (r != rc::Ok) return r;
  s.unsent_ofd = d.state.messages.count != 0 ? 1 : 0;
  summary = s;
  d.log().write("---------------------------\n");
  return rc::Ok;
}

ServerStatus readServerStatus(OperationDriver& d) {
  return d.serverStatus().read();
}

DocumentContext documentContext(OperationDriver& d) {
  NewDocumentSignal signal{[](void* user) {
                             ExchangeControl* exchange = static_cast<OperationDriver*>(user)->exchange();
                             if (exchange) exchange->signalNewDocument();
                           },
                           &d};
  return DocumentContext{d.link(), d.trace(), signal};
}

}  // namespace fnstand
