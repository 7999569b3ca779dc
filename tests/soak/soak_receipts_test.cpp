// Receipts formed through the window model over a pty while the drive process is killed with
// SIGKILL at random moments and started again on its state file; the exchange thread forwards
// everything to the OFD test server meanwhile. At the end no document the drive numbered is
// missing, the counters agree with the archive, every receipt the window reported closed is
// there, the drive holds the OFD's receipt for every document, and no write a kill interrupted
// left its temporary file in the drive's and the window's folder.
//
// FNSTAND_SOAK_RECEIPTS sets the number of receipts (10000), FNSTAND_SOAK_KILLS the number of
// kills (20), FNSTAND_SOAK_SEED the random seed (the time). Not part of the ordinary test run:
// `make soak` runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/cp1251.h"
#include "commands/archive_commands.h"
#include "commands/queries.h"
#include "support/pty_ofd_window.h"

namespace fnstand {
namespace {

unsigned setting(const char* name, unsigned fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return static_cast<unsigned>(std::strtoul(text, nullptr, 10));
}

// An atomic write (the drive's snapshot and journal, the window's settings and exports) goes to
// TARGET.XXXXXX beside its target and is renamed over it; a process killed in between leaves
// that file behind. Names of that shape whose target is in the folder, or is the drive's state.
std::vector<std::string> leftTemporaries(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  std::vector<std::string> left;
  for (const std::string& name : names) {
    if (name.size() < 8 || name[name.size() - 7] != '.') continue;
    const bool random = std::all_of(name.end() - 6, name.end(),
                                    [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
    const std::string target = name.substr(0, name.size() - 7);
    if (random && (names.count(target) || target == "drive.state" || target == "drive.state.journal"))
      left.push_back(name);
  }
  return left;
}

struct SoakWindow : testing::PtyOfdWindow {
  SoakWindow() : PtyOfdWindow("soak", testing::ThreadTime::Real) {}

  // The drive process started again on its state file and the window connected to it anew.
  bool revive() {
    if (!fnsim.start(dir.file("drive.state"), dir.file("link"))) return false;
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (press("ButtonConnectClick") == rc::Ok) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  ResultCode receipt() {
    ResultCode r = press("Открыть чек"_cpv);
    if (r == rc::Ok) r = press("Добавить позицию"_cpv);
    if (r == rc::Ok) r = press("Закрыть чек"_cpv);
    if (r != rc::Ok) lastFailure = log();
    testing::forgetOutput(ctx(), ui);
    return r;
  }

  std::string lastFailure;  // the log of the last receipt that failed
};

TEST(Soak, ReceiptsForwardedWhileTheDriveIsKilled) {
  const unsigned receipts = setting("FNSTAND_SOAK_RECEIPTS", 10000);
  const unsigned killCount = setting("FNSTAND_SOAK_KILLS", 20);
  const unsigned seed =
      setting("FNSTAND_SOAK_SEED",
              static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count()));
  std::printf("soak: %u receipts, %u kills, seed %u\n", receipts, killCount, seed);
  std::mt19937 random(seed);

  // The receipts before which a kill is armed; it lands a random moment into that receipt.
  std::set<unsigned> killAt;
  std::uniform_int_distribution<unsigned> which(1, receipts > 1 ? receipts - 1 : 1);
  while (killAt.size() < killCount && killAt.size() + 1 < receipts) killAt.insert(which(random));
  std::uniform_int_distribution<int> delayUs(0, 60000);

  SoakWindow w;
  ASSERT_EQ(w.press("Открыть смену"_cpv), rc::Ok) << w.log();
  testing::forgetOutput(w.ctx(), w.ui);

  const auto started = std::chrono::steady_clock::now();
  unsigned closed = 0, failed = 0, kills = 0;
  std::set<std::uint32_t> reportedClosed;
  for (unsigned i = 0; i < receipts; ++i) {
    std::thread killer;
    if (killAt.count(i)) {
      const int us = delayUs(random);
      killer = std::thread([&w, us] {
        std::this_thread::sleep_for(std::chrono::microseconds(us));
        w.fnsim.kill();
      });
    }
    // The drive keeps at most its buffer of unconfirmed documents (status 14h beyond): the
    // receipts wait for the exchange thread when it falls behind, as a cashier's would.
    if (i % 100 == 0) {
      const std::uint32_t waiting = w.unsent();
      if (i % 1000 == 0) std::printf("soak: receipt %u, %u waiting for the OFD\n", i, waiting);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (waiting > 200 && w.unsent() > 100 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_LT(std::chrono::steady_clock::now(), until)
          << "receipt " << i << ": the OFD queue stays at " << w.unsent() << "\n"
          << w.log();
    }
    const ResultCode r = w.receipt();
    if (killer.joinable()) {
      killer.join();
      ++kills;
      ASSERT_TRUE(w.revive()) << "kill " << kills << ": the drive did not come back\n" << w.log();
    }
    if (r == rc::Ok) {
      ++closed;
      FnStatus s;
      ASSERT_EQ(ReqStatus(w.ctx().drive.link, s), rc::Ok);
      reportedClosed.insert(s.last_fd);
    } else {
      // Only a receipt a kill interrupted may fail.
      ASSERT_TRUE(killAt.count(i)) << "receipt " << i << ": " << r << "\n" << w.lastFailure;
      ++failed;
    }
  }
  const double formSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  // Everything forwarded: the queue empties within a minute of real time per thousand.
  DriveLink& link = w.ctx().drive.link;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60 + receipts / 1000 * 60);
  while (w.unsent() != 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(w.unsent(), 0u);
  w.ctx().drive.thread.stop();

  FnStatus status;
  ASSERT_EQ(ReqStatus(link, status), rc::Ok);
  ShiftState shift;
  ASSERT_EQ(ReqCurrShift(link, shift), rc::Ok);
  // FD 1 the registration, FD 2 the shift's opening, then only receipts.
  const std::uint32_t last = status.last_fd;
  const std::uint32_t formed = last - 2;
  EXPECT_EQ(status.document, 0) << "a document left open";
  EXPECT_EQ(shift.open, 1);
  EXPECT_EQ(shift.receipt_number, formed) << "the shift's receipt counter against the archive";
  EXPECT_GE(formed, closed) << "a receipt reported closed is missing";
  EXPECT_LE(formed, closed + failed) << "more receipts than the window formed";
  for (std::uint32_t fd : reportedClosed) EXPECT_LE(fd, last);

  unsigned unconfirmed = 0, wrongType = 0;
  for (std::uint32_t fd = 1; fd <= last; ++fd) {
    OfdAnswer answer;
    if (GetReqOFD_Answer(link, fd, answer) != rc::Ok || answer.document_number != fd) ++unconfirmed;
    if (fd > 2) {
      DocRoot root;
      if (GetReqDocRootTLV(link, fd, root) != rc::Ok || root.type != 3) ++wrongType;
    }
  }
  EXPECT_EQ(unconfirmed, 0u) << "documents without the OFD's receipt";
  EXPECT_EQ(wrongType, 0u) << "archive entries that are not whole receipts";

  std::map<std::uint32_t, int> sent;
  for (const auto& p : w.ofd.received())
    if (p.kind == "ofd message") ++sent[p.number];
  // The test server keeps only its latest records (4096); the drive's receipts above prove
  // delivery of the older ones.
  const std::uint32_t oldestKept = sent.empty() ? last + 1 : sent.begin()->first;
  unsigned missing = 0, twice = 0;
  for (std::uint32_t fd = oldestKept; fd <= last; ++fd) {
    if (!sent.count(fd))
      ++missing;
    else if (sent[fd] > 1)
      ++twice;
  }
  EXPECT_EQ(missing, 0u) << "documents the OFD never saw";

  const std::vector<std::string> temporaries = leftTemporaries(w.dir.file(""));
  std::string names;
  for (const std::string& name : temporaries) names += " " + name;
  EXPECT_TRUE(temporaries.empty()) << "temporary files left in the state folder:" << names;
  std::printf(
      "soak: %u receipts in %.1f s (%.1f per second), %u kills; closed %u, interrupted %u, formed %u; "
      "documents %u, all confirmed: %s; sent twice to the OFD: %u; temporary files left: %zu\n",
      receipts, formSeconds, receipts / formSeconds, kills, closed, failed, formed, last,
      unconfirmed == 0 ? "yes" : "no", twice, temporaries.size());
}

}  // namespace
}  // namespace fnstand
