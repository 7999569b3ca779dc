// What the register's operations cost on the drive's line: each runs through the real serial
// code against fnsim paced as a 115200-baud 8N1 cable (11,520 bytes/s), and the table shows its
// frames, the bytes both ways, their wire time, the measured time and the ratio of the two. A
// ratio near 1 means the operation is bounded by the line alone; fewer frames and bytes are then
// the only way to make it faster. Then the cold start of `fnstand-cli query 30h`.
//
//   bench_round_trips [--baud N] [--latency MS]   (default 115200, 0)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/connection.h"
#include "app/fields.h"
#include "app/session.h"
#include "app/window_tables.h"
#include "commands/catalogue.h"
#include "commands/exchange_commands.h"
#include "commands/fn_command.h"
#include "link/fn_link.h"
#include "link/serial_link.h"
#include "operations/archive_reading.h"
#include "operations/driver.h"
#include "operations/shifts.h"
#include "servers/exchange_support.h"
#include "servers/transfer.h"
#include "servers/transport_header.h"
#include "sim/servers/servers.h"
#include "sim/servers/transport.h"
#include "sim/state_file.h"
#include "sim/virtual_drive.h"
#include "support/child_process.h"
#include "tlv/crc.h"

namespace {

using namespace fnstand;
using Bytes = std::vector<std::uint8_t>;
using Steady = std::chrono::steady_clock;

// Counts what crosses the line: a frame per request, the bytes of requests and answers.
struct LineCount {
  std::uint64_t frames = 0;
  std::uint64_t bytes = 0;
  std::string commands;  // the command code of each request, in order
  bool starting = true;  // the next piece written begins a frame
};

class CountingLink final : public FnLink {
 public:
  CountingLink(std::unique_ptr<FnLink> inner, LineCount& count) : inner_(std::move(inner)), count_(count) {}
  ResultCode open() override { return inner_->open(); }
  ResultCode write(const std::uint8_t* bytes, std::size_t n, bool last) override {
    count_.bytes += n;
    // A frame begins 04h, length (2), command.
    if (count_.starting && n >= 4) count_.commands += string_printf(" %02X", bytes[3]);
    count_.starting = last;
    if (last) ++count_.frames;
    return inner_->write(bytes, n, last);
  }
  ResultCode read(std::uint8_t* bytes, std::size_t n, bool first) override {
    const ResultCode r = inner_->read(bytes, n, first);
    if (r == rc::Ok) count_.bytes += n;
    return r;
  }
  void discardInput() override { inner_->discardInput(); }
  void close() override { inner_->close(); }
  void setTimeout(std::uint32_t ms) override { inner_->setTimeout(ms); }
  std::size_t maxFrameSize() const override { return inner_->maxFrameSize(); }
  LinkFailure failure() const override { return inner_->failure(); }

 private:
  std::unique_ptr<FnLink> inner_;
  LineCount& count_;
};

Bytes tlv(std::uint16_t tag, const Bytes& value) {
  Bytes b = {static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(tag >> 8),
             static_cast<std::uint8_t>(value.size()), static_cast<std::uint8_t>(value.size() >> 8)};
  b.insert(b.end(), value.begin(), value.end());
  return b;
}
Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}
Bytes vln(std::uint64_t v) {
  Bytes b;
  for (; v; v >>= 8) b.push_back(static_cast<std::uint8_t>(v));
  return b;
}
void append(Bytes& to, const Bytes& more) {
  to.insert(to.end(), more.begin(), more.end());
}
Bytes padded(const std::string& s, std::size_t width) {
  Bytes b = text(s);
  b.resize(width, ' ');
  return b;
}

// A drive registered for the OFD (its documents queue) with a shift open, made in-process and
// stored where fnsim finds it: the benchmark times the operations, not the set-up.
bool make_drive(const std::string& state_path, std::int64_t now) {
  using namespace fnstand::sim;
  std::int64_t clock = now;
  VirtualDrive d(VirtualDrive::factory_state(DriveIdentity{}, now), [&] { return clock; });
  // The drive's date-time bytes of a moment `minutes_ago` before `now` (local wall seconds).
  auto at = [&](int minutes_ago) {
    const std::int64_t s = now - minutes_ago * 60;
    const std::int64_t z = s / 86400 + 719468, era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097, yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2);
    const std::int64_t in_day = s % 86400;
    return Bytes{static_cast<std::uint8_t>(year - 2000), static_cast<std::uint8_t>(month),
                 static_cast<std::uint8_t>(day), static_cast<std::uint8_t>(in_day / 3600),
                 static_cast<std::uint8_t>(in_day / 60 % 60)};
  };
  Bytes reg;
  for (const Bytes& e : {tlv(1189, {4}), tlv(1188, text("1.0")), tlv(1048, text("OOO Romashka")),
                         tlv(1021, text("Ivanov")), tlv(1009, text("Moscow")), tlv(1187, text("Shop 1")),
                         tlv(1013, text("00000000001234")), tlv(1046, text("OFD Test")),
                         tlv(1060, text("www.nalog.gov.ru")), tlv(1117, text("shop@example.com"))})
    append(reg, e);
  Bytes end = at(30);
  append(end, padded("7700000000", 12));
  append(end, padded("0000000001012345", 20));
  append(end, {0x01, 0x00, 0x10});
  append(end, padded("7704211201", 12));
  const Bytes open_tlv = tlv(1021, text("Ivanov"));
  struct Step {
    std::uint8_t command;
    Bytes data;
  };
  auto run = [&](const Step& s) {
    const sim::Answer a = d.execute(s.command, s.data);
    if (a.status != 0) std::fprintf(stderr, "set-up command %02Xh refused with %02Xh\n", s.command, a.status);
    return a;
  };
  for (const Step& s : {Step{0xA2, {0, 4}}, Step{0x07, reg}, Step{0xA3, end}, Step{0x11, at(20)},
                        Step{0x07, open_tlv}, Step{0x12, {}}})
    if (run(s).status != 0) return false;

  // A receipt of marked goods, so a notification waits for the ISM: the code checked by the
  // drive and by the ISM (its answer built here), accepted, sold.
  Bytes code = text("0104600439931256");
  append(code, text("21ABC123"));
  code.push_back(0x1D);
  const auto at91 = static_cast<std::uint8_t>(code.size());
  append(code, text("91EE10"));
  code.push_back(0x1D);
  const auto at92 = static_cast<std::uint8_t>(code.size());
  append(code, text("92" + std::string(44, 'A')));
  Bytes check = {4, static_cast<std::uint8_t>(code.size())};
  append(check, code);
  append(check, {at91, at92});
  if (run({0xB1, check}).status != 0) return false;
  Bytes ask = at(15);
  append(ask, tlv(2003, {1}));
  const sim::Answer request = run({0xB5, ask});
  if (request.status != 0 || request.data.size() < 20) return false;
  const std::uint32_t number =
      static_cast<std::uint32_t>(request.data[17] << 16 | request.data[18] << 8 | request.data[19]);
  Bytes fields;
  for (const Bytes& e :
       {tlv(2001, {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
                   static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)}),
        tlv(2105, {0}), tlv(2005, {0x0A}), tlv(2109, {1}), tlv(2100, {4}),
        tlv(2101, text("0104600439931256")), tlv(2102, {0})})
    append(fields, e);
  const Bytes answer = sim::message_image(d.state().identity.factory_number, 0x2A, 83, number, fields);
  if (run({0xB6, answer}).status != 0 || run({0xB2, {1}}).status != 0) return false;
  Bytes marked = {1};
  Bytes item_code = tlv(2000, code);
  append(item_code, tlv(2100, {4}));
  append(item_code, tlv(2110, {1}));
  append(item_code, tlv(2101, text("0104600439931256")));
  append(marked, tlv(2007, item_code));
  Bytes shoes;
  for (const Bytes& e : {tlv(1030, text("Shoes")), tlv(1079, {0x20, 0xA1, 0x07}), tlv(1023, {0, 1}),
                         tlv(1212, {1}), tlv(1214, {4}), tlv(1043, {0x20, 0xA1, 0x07}), tlv(1199, {6})})
    append(shoes, e);
  Bytes item = {2};
  append(item, tlv(1059, shoes));
  Bytes extra = {3};
  append(extra, tlv(1009, text("Moscow")));
  append(extra, tlv(1055, {1}));
  Bytes pay;
  for (const Bytes& e :
       {tlv(1048, text("OOO Romashka")), tlv(1021, text("Ivanov")), tlv(1009, text("Moscow")),
        tlv(1187, text("Shop 1")), tlv(1215, {}), tlv(1216, {}), tlv(1217, {}), tlv(1081, {}),
        tlv(1031, {0x20, 0xA1, 0x07}), tlv(1105, {0x20, 0xA1, 0x07}), tlv(1055, {1})})
    append(pay, e);
  Bytes close = at(14);
  append(close, {1, 0x20, 0xA1, 0x07, 0, 0});
  for (const Step& s : {Step{0x15, at(14)}, Step{0xB7, marked}, Step{0xB7, item}, Step{0xB7, extra},
                        Step{0x07, pay}, Step{0x16, close}})
    if (run(s).status != 0) return false;
  auto medium = file_medium(state_path);
  StateStore store(*medium);
  std::string error;
  if (!store.create(d.state(), error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  return true;
}

DriveDateTime now_date_time() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return {static_cast<std::uint8_t>(tm.tm_year - 100), static_cast<std::uint8_t>(tm.tm_mon + 1),
          static_cast<std::uint8_t>(tm.tm_mday), static_cast<std::uint8_t>(tm.tm_hour),
          static_cast<std::uint8_t>(tm.tm_min)};
}

Bytes date_bytes(const DriveDateTime& d) {
  return {d.year, d.month, d.day, d.hour, d.minute};
}

// One receipt of ten items formed with the drive's raw commands: 15h, the items and payments in
// as few 07h blocks as their 1024-byte limit allows, 16h.
ResultCode receipt_of_ten(DriveLink& link) {
  const DriveDateTime now = now_date_time();
  std::uint8_t answer[1024];
  const Bytes begin = date_bytes(now);
  if (ResultCode r = FnCommand(link, cmd::StartFormTicket, begin.data(), begin.size(), answer, sizeof answer);
      r != rc::Ok)
    return r;
  std::vector<Bytes> elements;
  std::uint64_t total = 0;
  for (int i = 0; i < 10; ++i) {
    const std::uint64_t price = 1000 + 100 * i;
    total += price;
    Bytes item;
    for (const Bytes& e :
         {tlv(1030, text("Item " + std::to_string(i + 1))), tlv(1079, vln(price)), tlv(1023, {0, 1}),
          tlv(1212, {1}), tlv(1214, {4}), tlv(1043, vln(price)), tlv(1199, {6})})
      append(item, e);
    elements.push_back(tlv(1059, item));
  }
  for (const Bytes& e :
       {tlv(1048, text("OOO Romashka")), tlv(1021, text("Ivanov")), tlv(1009, text("Moscow")),
        tlv(1187, text("Shop 1")), tlv(1215, {}), tlv(1216, {}), tlv(1217, {}), tlv(1081, {}),
        tlv(1031, vln(total)), tlv(1105, vln(total)), tlv(1055, {1})})
    elements.push_back(e);
  Bytes block;
  auto flush = [&]() -> ResultCode {
    if (block.empty()) return rc::Ok;
    const ResultCode r = FnCommand(link, cmd::SendDoc, block.data(), block.size(), answer, sizeof answer);
    block.clear();
    return r;
  };
  for (const Bytes& e : elements) {
    if (block.size() + e.size() > 1024)
      if (ResultCode r = flush(); r != rc::Ok) return r;
    append(block, e);
  }
  if (ResultCode r = flush(); r != rc::Ok) return r;
  Bytes close = date_bytes(now);
  close.push_back(1);
  for (int i = 0; i < 5; ++i) close.push_back(static_cast<std::uint8_t>(total >> (8 * i)));
  return FnCommand(link, cmd::EndFormTicket, close.data(), close.size(), answer, sizeof answer);
}

// One transfer the way the exchange thread makes it: the queue, the reading, the test server's
// receipt handed back, the queue again; for the OFD also the connection flag set and cleared.
// The factory number for the header is read by the first transfer on the line only, as the
// thread keeps it. The server's part costs no line time.
template <typename Handler>
ResultCode forward_one(DriveLink& link, const TransferKind& kind, std::uint16_t version, bool connection,
                       std::string& factory) {
  QueueState q;
  if (ResultCode r = kind.readQueue(link, q); r != rc::Ok) return r;
  if (!q.waiting) return rc::DriveError;
  if (connection)
    if (ResultCode r = TCPStatus(link, true); r != rc::Ok) return r;
  if (factory.empty())
    if (ResultCode r = exchange_detail::driveNumber(link, factory); r != rc::Ok) return r;
  std::uint16_t length = 0;
  if (ResultCode r = kind.openReading(link, length); r != rc::Ok) return r;
  std::vector<std::uint8_t> message;
  if (ResultCode r = readOut(kind, link, length, message); r != rc::Ok) return r;
  if (ResultCode r = kind.closeReading(link); r != rc::Ok) return r;

  const auto header = makeTransportHeader(kind.packet, factory, length, version).encode();
  Handler server({});
  sim::servers::Session server_session;
  sim::servers::ReceivedPacket record;
  const sim::servers::Reply reply = server.handle(
      sim::servers::parse_transport_header(std::span<const std::uint8_t, sim::servers::kTransportHeaderSize>(
          header.data(), sim::servers::kTransportHeaderSize)),
      message, server_session, {}, static_cast<std::uint32_t>(std::time(nullptr)), record);
  StringOut trace;
  std::uint8_t answer[1024];
  std::size_t answer_length = 0;
  if (ResultCode r = kind.acknowledge(link, trace, reply.body.data(), reply.body.size(), answer,
                                      sizeof answer, answer_length);
      r != rc::Ok)
    return r;
  if (ResultCode r = kind.readQueue(link, q); r != rc::Ok) return r;
  return connection ? TCPStatus(link, false) : rc::Ok;
}

// One OFD message: with the connection flag, protocol version 1.20 in the transport header.
ResultCode forward_message(DriveLink& link, std::string& factory) {
  return forward_one<sim::servers::OfdHandler>(link, kOfdTransfer, 0x0120, true, factory);
}

// One notification to the ISM.
ResultCode forward_notification(DriveLink& link, std::string& factory) {
  return forward_one<sim::servers::IsmHandler>(link, kIsmTransfer, 0, false, factory);
}

// What the line itself costs per round trip beyond the wire time and the latency: a bare client
// on the same pty (one write of a 30h request, reads until the answer frame is in, no trace, no
// discard) against the same fnsim. The register's own cost per frame is a row's overhead per
// frame less this. The median of `rounds`, in microseconds; negative when the port fails.
double bare_line_us(const std::string& link_path, std::uint32_t baud, std::uint32_t latency, int rounds) {
  const int fd = ::open(link_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios t{};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
  std::uint8_t request[6] = {0x04, 0x01, 0x00, 0x30, 0, 0};
  const std::uint16_t crc = crc16(request + 1, 3);
  request[4] = static_cast<std::uint8_t>(crc);
  request[5] = static_cast<std::uint8_t>(crc >> 8);
  std::vector<double> over;
  for (int i = 0; i < rounds; ++i) {
    std::uint8_t answer[1100];
    std::size_t got = 0, want = 4;
    const auto start = Steady::now();
    if (::write(fd, request, sizeof request) != static_cast<ssize_t>(sizeof request)) break;
    while (got < want) {
      pollfd p = {fd, POLLIN, 0};
      if (::poll(&p, 1, 3000) <= 0) break;
      const ssize_t n = ::read(fd, answer + got, sizeof answer - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
      if (want == 4 && got >= 4)
        want = std::min<std::size_t>(sizeof answer, 6u + (answer[1] | answer[2] << 8) - 1);
    }
    if (got < want) break;
    const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
    over.push_back(seconds - static_cast<double>(sizeof request + want) * 10 / baud - latency / 1000.0);
  }
  ::close(fd);
  if (over.size() != static_cast<std::size_t>(rounds)) return -1;
  std::sort(over.begin(), over.end());
  return over[over.size() / 2] * 1e6;
}

struct Row {
  std::string name;
  LineCount count;
  double seconds = 0;
  ResultCode result = rc::Ok;
  // A wait the protocol itself asks of the register (connect's settling pause), in seconds.
  double pause = 0;
};

// Every operation once, in order, on a new drive served by fnsim at `baud` (0: unpaced).
bool run_all(std::uint32_t baud, std::uint32_t latency, std::vector<Row>& rows, double* cold_start_ms,
             double* bare_us = nullptr) {
  std::string folder = (std::filesystem::temp_directory_path() / "fnstand-rt-XXXXXX").string();
  if (!::mkdtemp(folder.data())) return false;
  const std::string state = folder + "/drive.state", link_path = folder + "/ttyFN";
  bool ok = true;
  {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    if (!make_drive(state, static_cast<std::int64_t>(t) + tm.tm_gmtoff)) return false;
    std::vector<std::string> args = {FNSIM_PATH, "drive",   "--state",   state,
                                     "--link",   link_path, "--latency", std::to_string(latency)};
    if (baud) {
      args.push_back("--baud");
      args.push_back(std::to_string(baud));
    }
    bench::Child fnsim(args);
    if (fnsim.line().empty()) {
      std::fprintf(stderr, "fnsim did not start\n");
      return false;
    }

    Session session(real_clock());
    LineCount count;
    session.drive.makeLink = [&](TransportKind kind,
                                 const SerialLinkConfig& serial) -> std::unique_ptr<FnLink> {
      return std::make_unique<CountingLink>(makeFnLink(kind, session.output.log(), session.clock, serial),
                                            count);
    };
    const Fields defaults(windowFieldTables());
    ConnectRequest request = connectRequest(defaults);
    request.kind = TransportKind::Serial;
    request.serial.port = link_path;
    request.serial.scan.extraPaths.push_back(link_path);
    request.exchange = false;

    auto measure = [&](const char* name, const std::function<ResultCode()>& run) {
      count = {};
      const auto start = Steady::now();
      Row row{name, {}, 0, run()};
      row.seconds = std::chrono::duration<double>(Steady::now() - start).count();
      row.count = count;
      if (row.result != rc::Ok) ok = false;
      rows.push_back(row);
    };
    measure("connect (BTD_Init)", [&] { return connectDrive(session, request); });
    rows.back().pause = kDriveSettleMs / 1000.0;
    DriveLink& link = session.drive.link;
    int printed = 0;
    measure("document 1 by 45h/46h", [&] {
      ArchiveContext archive = archiveOf(session, link);
      return BTD_GetReqDocTLV(archive, 1, printed, 0, 1);
    });
    // The same document again: the connection kept its registration's 3Ah and 44h answers.
    measure("document 1 again by 45h/46h", [&] {
      ArchiveContext archive = archiveOf(session, link);
      return BTD_GetReqDocTLV(archive, 1, printed, 0, 1);
    });
    measure("document 1 by 40h", [&] {
      ArchiveContext archive = archiveOf(session, link);
      return compact_read(archive, 1, printed);
    });
    measure("document 1 by 50h", [&] {
      ArchiveContext archive = archiveOf(session, link);
      return compact_read_ex(archive, 1, printed);
    });
    measure("document 3 (receipt) 45h/46h", [&] {
      ArchiveContext archive = archiveOf(session, link);
      return BTD_GetReqDocTLV(archive, 3, printed, 0, 1);
    });
    measure("documents 1-2 by range read", [&] {
      ArchiveContext archive = archiveOf(session, link);
      bool refused = false;
      const ResultCode r = read_document_range(archive, RangeRead::Tlv, 1, 2, refused);
      return refused ? rc::BadArgument : r;
    });
    std::string factory;
    measure("forward first OFD message", [&] { return forward_message(link, factory); });
    measure("forward one notification", [&] { return forward_notification(link, factory); });
    measure("receipt of 10 items (raw)", [&] { return receipt_of_ten(link); });
    measure("forward one OFD message", [&] { return forward_message(link, factory); });
    measure("shift close", [&] {
      ShiftParams params;
      std::strcpy(params.cashier, "Ivanov");
      params.date_time = now_date_time();
      ShiftReport report;
      return BTD_CloseShift(session.drive.driver, params, report);
    });
    link.close();
    if (bare_us) *bare_us = bare_line_us(link_path, baud, latency, 100);

    if (cold_start_ms) {
      // A new fnstand-cli process connects, asks 30h and exits.
      const auto start = Steady::now();
      bench::Child cli({FNSTAND_CLI_PATH, "--port", link_path, "query", "30h"});
      const int exit_code = cli.wait();
      *cold_start_ms = std::chrono::duration<double>(Steady::now() - start).count() * 1000;
      if (exit_code != 0) ok = false;
    }
  }
  std::filesystem::remove_all(folder);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t baud = 115200, latency = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--baud") == 0) baud = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--latency") == 0) latency = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
  }
  std::vector<Row> paced, unpaced;
  double cold_paced = 0, cold_unpaced = 0, bare = 0;
  bool ok = run_all(baud, latency, paced, &cold_paced, &bare);
  ok = run_all(0, latency, unpaced, &cold_unpaced) && ok;
  unpaced.resize(paced.size());

  std::printf("Drive line at %u baud 8N1 (%.0f bytes/s), drive latency %u ms per command;\n", baud,
              baud / 10.0, latency);
  std::printf(
      "ratio = measured / (wire time + latency per frame + a pause the protocol asks);\n"
      "us/frame = (measured - that) / frames;\n"
      "unpaced = the same over fnsim at memory speed\n");
  std::printf("%-28s %7s %8s %10s %10s %7s %9s %10s\n", "operation", "frames", "bytes", "wire ms", "measured",
              "ratio", "us/frame", "unpaced");
  for (std::size_t i = 0; i < paced.size(); ++i) {
    const Row& r = paced[i];
    const double wire =
        static_cast<double>(r.count.bytes) * 10 / baud + r.count.frames * latency / 1000.0 + r.pause;
    const double per_frame =
        r.count.frames ? (r.seconds - wire) / static_cast<double>(r.count.frames) * 1e6 : 0;
    std::printf("%-28s %7llu %8llu %10.1f %10.1f %7.3f %9.0f %10.1f\n", r.name.c_str(),
                static_cast<unsigned long long>(r.count.frames),
                static_cast<unsigned long long>(r.count.bytes), wire * 1000, r.seconds * 1000,
                wire > 0 ? r.seconds / wire : 0.0, per_frame, unpaced[i].seconds * 1000);
  }
  std::printf("(connect's wire ms includes BTD_Init's %u ms pause after opening the port)\n", kDriveSettleMs);
  if (bare >= 0)
    std::printf(
        "the line itself, a bare client over the same pty (one write, reads until the frame is in):\n"
        "%.0f us per round trip beyond wire time and latency; the rest of a row's us/frame is the "
        "register's\n",
        bare);
  else
    std::printf("the bare client could not reach the line\n");
  std::printf("\nthe commands of each operation:\n");
  for (const Row& r : paced) std::printf("%-28s%s\n", r.name.c_str(), r.count.commands.c_str());
  std::printf(
      "\ncold start of fnstand-cli query 30h (process start to exit): %.1f ms paced, %.1f ms unpaced\n",
      cold_paced, cold_unpaced);
  if (!ok) std::printf("\nan operation failed: the figures above are not comparable\n");
  return ok ? 0 : 1;
}
