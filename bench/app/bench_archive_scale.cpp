// Archive reads as the archive grows: fnsim fills drives of 1,000 to 250,000 documents, and the
// register reads documents from each through the real serial code and runs the shift reports'
// search over it. What must not grow with the archive: the time per document, the register's
// resident memory, and (on the drive's side) the cost of a command and of keeping its change.
//
//   bench_archive_scale [--sizes 1000,10000,100000,250000] [--read N] [--paced N]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/connection.h"
#include "app/fields.h"
#include "app/session.h"
#include "app/window_tables.h"
#include "commands/queries.h"
#include "link/serial_link.h"
#include "operations/archive_reading.h"
#include "support/child_process.h"
#include "support/sizes.h"

namespace {

using namespace fnstand;
using Steady = std::chrono::steady_clock;

double seconds_since(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

// Kilobytes of a line of /proc/self/status ("VmRSS", "VmHWM").
long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key) + 1);
  return -1;
}

// Forgets the peak so far, so the next VmHWM is of what follows.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// fnsim drive with the given options.
class Fnsim {
 public:
  explicit Fnsim(std::vector<std::string> options) : child_(with_program(std::move(options))) {}
  // Waits for the pty path fnsim prints once it serves (after a fill, that can take a while).
  bool ready() { return !child_.line(600000).empty(); }

 private:
  static std::vector<std::string> with_program(std::vector<std::string> options) {
    options.insert(options.begin(), {FNSIM_PATH, "drive"});
    return options;
  }
  bench::Child child_;
};

struct Connection {
  explicit Connection(const std::string& link_path) : session(real_clock()) {
    const Fields defaults(windowFieldTables());
    ConnectRequest request = connectRequest(defaults);
    request.kind = TransportKind::Serial;
    request.serial.port = link_path;
    request.serial.scan.extraPaths.push_back(link_path);
    request.exchange = false;
    // "не сбрасывать лог" off: the log pane too keeps only its last 10,000 lines (with it on,
    // the log grows with every line the session writes, which is what it is for).
    session.output.setKeepLog(false);
    result = connectDrive(session, request);
    // The window's one-second flush of the output channels into the panes, which keep at most
    // their 10,000 lines: what the register holds of its output is what the window would hold.
    flusher = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex);
      while (!stop) {
        wake.wait_for(lock, std::chrono::seconds(1));
        session.output.flush();
      }
    });
  }
  ~Connection() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    wake.notify_all();
    flusher.join();
  }
  Session session;
  ResultCode result = rc::Ok;
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  std::thread flusher;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::uint32_t> sizes = {1000, 10000, 100000, 250000};
  std::uint32_t to_read = 200, paced = 100;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--sizes") == 0) sizes = bench::parse_sizes(argv[i + 1]);
    if (std::strcmp(argv[i], "--read") == 0) to_read = static_cast<std::uint32_t>(std::atol(argv[i + 1]));
    if (std::strcmp(argv[i], "--paced") == 0) paced = static_cast<std::uint32_t>(std::atol(argv[i + 1]));
  }
  std::string folder = (std::filesystem::temp_directory_path() / "fnstand-scale-XXXXXX").string();
  if (!::mkdtemp(folder.data())) return 1;
  const std::string state = folder + "/drive.state", link_path = folder + "/ttyFN";
  int status = 0;

  std::printf(
      "Range reads by 45h/46h (the last %u documents of each archive, unpaced; %u of them\n"
      "over a 115200-baud line), and the shift search of the shift reports for shift 1\n",
      to_read, paced);
  std::printf("%9s %8s %9s %9s %13s %10s %13s %13s %8s\n", "documents", "fill s", "state MB", "ms/doc",
              "paced ms/doc", "search ms", "read peak MB", "search peak", "RSS MB");
  for (const std::uint32_t n : sizes) {
    // Each size continues the archive of the one before: --fill only adds.
    const auto fill_start = Steady::now();
    double fill_s = 0;
    {
      Fnsim fill({"--state", state, "--link", link_path, "--fill", std::to_string(n)});
      if (!fill.ready()) {
        std::fprintf(stderr, "fnsim --fill %u failed\n", n);
        status = 1;
        break;
      }
      fill_s = seconds_since(fill_start);
    }
    const double state_mb = static_cast<double>(std::filesystem::file_size(state)) / (1 << 20);
    double per_doc = 0, paced_per_doc = 0, search_ms = 0;
    long rss = 0, peak = 0, read_peak = 0;
    bool ok = true;
    reset_peak();
    {
      Fnsim fnsim({"--state", state, "--link", link_path});
      if (!fnsim.ready()) return 1;
      Connection c(link_path);
      ok = c.result == rc::Ok;
      const std::uint32_t first = n > to_read ? n - to_read + 1 : 1;
      const auto start = Steady::now();
      {
        // The range read of the window's archive page ("Запрос документов из буфера чеков").
        ArchiveContext archive = archiveOf(c.session, c.session.drive.link);
        bool refused = false;
        ok = ok && read_document_range(archive, RangeRead::Tlv, first, n, refused) == rc::Ok && !refused;
      }
      per_doc = seconds_since(start) * 1000 / (n - first + 1);
      read_peak = status_kib("VmHWM:");
      const auto search_start = Steady::now();
      {
        ArchiveContext archive = archiveOf(c.session, c.session.drive.link);
        ShiftSearchInput input;
        input.first_shift = 1;
        input.shift_count = 1;
        ShiftSearch search;
        ok = ok && shift_search_setup(archive, input, search) == rc::Ok && search.first_document == 2;
      }
      search_ms = seconds_since(search_start) * 1000;
      c.session.drive.link.close();
      rss = status_kib("VmRSS:");
      peak = status_kib("VmHWM:");
    }
    if (paced) {
      Fnsim fnsim({"--state", state, "--link", link_path, "--baud", "115200"});
      if (!fnsim.ready()) return 1;
      Connection c(link_path);
      ok = ok && c.result == rc::Ok;
      const std::uint32_t first = n > paced ? n - paced + 1 : 1;
      const auto start = Steady::now();
      {
        // The range read of the window's archive page ("Запрос документов из буфера чеков").
        ArchiveContext archive = archiveOf(c.session, c.session.drive.link);
        bool refused = false;
        ok = ok && read_document_range(archive, RangeRead::Tlv, first, n, refused) == rc::Ok && !refused;
      }
      paced_per_doc = seconds_since(start) * 1000 / (n - first + 1);
      c.session.drive.link.close();
    }
    std::printf("%9u %8.1f %9.1f %9.2f %13.2f %10.1f %13.1f %13.1f %8.1f%s\n", n, fill_s, state_mb, per_doc,
                paced_per_doc, search_ms, read_peak / 1024.0, peak / 1024.0, rss / 1024.0,
                ok ? "" : "  (a read failed)");
    std::fflush(stdout);
    if (!ok) status = 1;
  }
  std::filesystem::remove_all(folder);
  return status;
}
