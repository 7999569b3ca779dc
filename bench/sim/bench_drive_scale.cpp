// What a command costs the virtual drive as its archive grows from 1,000 to 250,000 documents:
// the command itself and keeping its change (a journal record appended and synced, as fnsim does
// before it answers). The figures should not grow with the archive; the ratio column compares
// each archive with the smallest, measured in the same run.
//
//   bench_drive_scale [--sizes 1000,10000,100000,250000] [--receipts N]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/drive_fill.h"
#include "sim/state_file.h"
#include "sim/virtual_drive.h"
#include "support/sizes.h"

using namespace fnstand::sim;
using Bytes = std::vector<std::uint8_t>;
using Steady = std::chrono::steady_clock;

namespace {

// Builds one element: tag and length as 16-bit little-endian numbers, then the value. Tag 1021
// (03FDh) with "Ivanov" starts FD 03 06 00. The length field holds at most 65535, and a longer
// value would have its length cut to the low 16 bits.
Bytes tlv(std::uint16_t tag, const Bytes& value) {
  Bytes b = {static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(tag >> 8),
             static_cast<std::uint8_t>(value.size()), static_cast<std::uint8_t>(value.size() >> 8)};
  b.insert(b.end(), value.begin(), value.end());
  return b;
}
Bytes text(const char* s) {
  return Bytes(s, s + std::strlen(s));
}
void append(Bytes& to, const Bytes& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// Turns seconds since 1970 into the five bytes year - 2000, month, day, hour, minute; the seconds
// are dropped. Days are counted from 1 March of year 0, which puts the leap day at the end of a
// year. For 1772359200, z is 739981, era 5, doe 9496, yoe 26 and doy 0: 1 March 2026, with 36000 s
// left for 10:00, so the bytes are 26, 3, 1, 10, 0.
Bytes date_time(std::int64_t s) {
  const std::int64_t z = s / 86400 + 719468, era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097, yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
  // The counted year begins in March, so January and February belong to the next calendar year.
  const std::int64_t year = yoe + era * 400 + (month <= 2);
  return {static_cast<std::uint8_t>(year - 2000), static_cast<std::uint8_t>(month),
          static_cast<std::uint8_t>(day), static_cast<std::uint8_t>(s % 86400 / 3600),
          static_cast<std::uint8_t>(s % 3600 / 60)};
}

// One row of the table. Each time is a mean over many commands and includes the journal commit
// whenever the command changed the state.
struct Costs {
  double status_us = 0;      // 30h, nothing to keep
  double command_us = 0;     // per command of a receipt (15h, 07h, 16h), kept
  double record_bytes = 0;   // journal bytes per kept command
  double open_close_us = 0;  // per command of a shift opening and closing
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::uint32_t> sizes = {1000, 10000, 100000, 250000};
  int receipts = 200;
  // Options are taken in pairs, so a last option without its value is ignored, as is an unknown
  // pair.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--sizes") == 0) sizes = fnstand::bench::parse_sizes(argv[i + 1]);
    if (std::strcmp(argv[i], "--receipts") == 0) receipts = std::atoi(argv[i + 1]);
  }
  std::string folder = (std::filesystem::temp_directory_path() / "fnstand-drive-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so the path of the state file can be
  // formed only after it.
  if (!::mkdtemp(folder.data())) return 1;
  const std::string path = folder + "/drive.state";

  std::int64_t clock = 1772359200;  // 2026-03-01 10:00
  const std::int64_t filled_until = clock;
  // Room beyond the largest archive for the documents the bench forms on it.
  DriveIdentity identity;
  identity.archive_capacity = 300000;
  // The drive reads the time through a reference to clock: each assignment to clock below moves
  // the drive's time too. The same drive serves every size, so documents formed for one row are
  // still there for the next.
  VirtualDrive drive(VirtualDrive::factory_state(identity, clock), [&] { return clock; });
  std::vector<Costs> costs;
  std::printf("The virtual drive's cost per command, its state journaled to %s\n", folder.c_str());
  std::printf("%9s %10s %12s %14s %14s %12s %8s\n", "documents", "30h us", "receipt us", "record bytes",
              "shift us", "snapshot MB", "ratio");
  int status = 0;
  std::int64_t at = filled_until;
  for (const std::uint32_t n : sizes) {
    const FillResult r = fill_archive(drive, clock, at, n);
    if (!r.ok) {
      std::fprintf(stderr, "fill: %s\n", r.error.c_str());
      // Leaves the loop instead of returning, so that the folder is still removed at the end.
      status = 1;
      break;
    }
    auto medium = file_medium(path);
    StateStore store(*medium);
    store.set_compaction_floor(std::uint64_t{1} << 40);  // the journal alone: no compaction inside the run
    std::string error;
    if (!store.create(drive.state(), error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    // create has just been given the whole state, so the change left by the filling is taken here;
    // otherwise the first 30h would be charged with a commit.
    drive.take_changed();
    at = clock + 60;
    // Executes one command and commits only if it changed the state, so the timings around it
    // cover both. A refusal or a failed commit ends the process, since the later figures would
    // mean nothing.
    auto run = [&](std::uint8_t command, const Bytes& data) {
      if (drive.execute(command, data).status != 0) {
        std::fprintf(stderr, "command %02Xh refused at %u documents\n", command, n);
        std::exit(1);
      }
      if (drive.take_changed() && !store.commit(drive.state(), drive.touched(), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
      }
    };
    Costs c;
    auto start = Steady::now();
    for (int i = 0; i < 1000; ++i) run(0x30, {});
    c.status_us = std::chrono::duration<double, std::micro>(Steady::now() - start).count() / 1000;

    start = Steady::now();
    run(0x11, date_time(at));
    run(0x07, tlv(1021, text("Ivanov")));
    run(0x12, {});
    // The opening is timed apart from the closing because the receipts run between them; both
    // parts meet in shift_us.
    const double opened = std::chrono::duration<double, std::micro>(Steady::now() - start).count();
    // Ten items of 1000 (E8 03) each make the 10000 (10 27) that tags 1031 and 1105 carry and that
    // the closing data repeats. A change to the item count or price must be carried into all of
    // them.
    Bytes items;
    for (int i = 0; i < 10; ++i) {
      Bytes item;
      for (const Bytes& e : {tlv(1030, text("Bread")), tlv(1079, {0xE8, 0x03}), tlv(1023, {0, 1}),
                             tlv(1212, {1}), tlv(1214, {4}), tlv(1043, {0xE8, 0x03}), tlv(1199, {6})})
        append(item, e);
      append(items, tlv(1059, item));
    }
    for (const Bytes& e :
         {tlv(1048, text("OOO Romashka")), tlv(1021, text("Ivanov")), tlv(1009, text("Moscow")),
          tlv(1187, text("Shop 1")), tlv(1215, {}), tlv(1216, {}), tlv(1217, {}), tlv(1081, {}),
          tlv(1031, {0x10, 0x27}), tlv(1105, {0x10, 0x27}), tlv(1055, {1})})
      append(items, e);
    // Taken after the shift is opened, so record_bytes covers the receipts' commands alone.
    const std::uint64_t journal_before = store.journal_bytes();
    start = Steady::now();
    for (int i = 0; i < receipts; ++i) {
      // The division comes first on purpose: receipts 0 to 29 share a minute, receipt 30 starts
      // the next, and receipt 199 falls 360 s after the first.
      clock = at + 60 + i / 30 * 60;
      Bytes close = date_time(clock);
      close.insert(close.end(), {1, 0x10, 0x27, 0, 0, 0});
      run(0x15, date_time(clock));
      run(0x07, items);
      run(0x16, close);
    }
    c.command_us =
        std::chrono::duration<double, std::micro>(Steady::now() - start).count() / (3.0 * receipts);
    c.record_bytes = static_cast<double>(store.journal_bytes() - journal_before) / (3.0 * receipts);
    clock += 60;
    start = Steady::now();
    run(0x13, date_time(clock));
    run(0x07, tlv(1021, text("Ivanov")));
    run(0x14, {});
    double shift_us = opened + std::chrono::duration<double, std::micro>(Steady::now() - start).count();
    // More shifts, so the figure is not one sync's luck.
    constexpr int kShifts = 20;
    start = Steady::now();
    for (int i = 0; i < kShifts; ++i) {
      clock += 60;
      run(0x11, date_time(clock));
      run(0x07, tlv(1021, text("Ivanov")));
      run(0x12, {});
      run(0x13, date_time(clock));
      run(0x07, tlv(1021, text("Ivanov")));
      run(0x14, {});
    }
    shift_us += std::chrono::duration<double, std::micro>(Steady::now() - start).count();
    // Six commands per shift, over the 20 shifts here and the one around the receipts: 126
    // commands.
    c.open_close_us = shift_us / (6.0 * (kShifts + 1));
    costs.push_back(c);
    // The next filling starts a minute after the last document formed here, so time keeps moving
    // forward.
    at = clock + 60;
    // costs already holds this row, so the first size given prints a ratio of 1.00. Later rows are
    // divided by that first one, which is the smallest only if the list begins with it.
    std::printf("%9u %10.2f %12.1f %14.0f %14.1f %12.1f %8.2f\n", n, c.status_us, c.command_us,
                c.record_bytes, c.open_close_us, static_cast<double>(store.snapshot_bytes()) / (1 << 20),
                c.command_us / costs.front().command_us);
    std::fflush(stdout);
  }
  std::filesystem::remove_all(folder);
  return status;
}
