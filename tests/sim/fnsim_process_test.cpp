// fnsim as a real process: spawned, talked to through its pty with raw frames, stopped with
// SIGTERM, restarted on the same state file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "sim/state_file.h"
#include "sim_support.h"

extern char** environ;

namespace fnstand::sim {
namespace {

using namespace testing;

int ms_left(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// One fnsim process, owned by the test: killed and reaped at the end whatever happened.
class Fnsim {
 public:
  explicit Fnsim(const std::vector<std::string>& args) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<std::string> all = {FNSIM_PATH, "drive"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, FNSIM_PATH, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Fnsim() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }

  // The next line fnsim prints on stdout (a pty path), or "" at its end or after the time-out.
  std::string line(int timeout_ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const auto nl = out_text_.find('\n');
      if (nl != std::string::npos) {
        std::string l = out_text_.substr(0, nl);
        out_text_.erase(0, nl + 1);
        return l;
      }
      pollfd p = {out_, POLLIN, 0};
      if (::poll(&p, 1, ms_left(deadline)) <= 0) return "";
      char buf[256];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return "";
      out_text_.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Waits for the end of the process (its stderr closes), then its exit status.
  int wait(int timeout_ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      pollfd p = {err_, POLLIN, 0};
      if (::poll(&p, 1, ms_left(deadline)) <= 0) break;
      char buf[512];
      const ssize_t n = ::read(err_, buf, sizeof buf);
      if (n <= 0) break;
      err_text_.append(buf, static_cast<std::size_t>(n));
    }
    int status = 0;
    if (pid_ <= 0) return -1;
    if (::waitpid(pid_, &status, ms_left(deadline) > 0 ? 0 : WNOHANG) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  int stop() {
    ::kill(pid_, SIGTERM);
    return wait();
  }
  // Killed as a crash would: nothing of its own clean-up runs.
  void crash() {
    ::kill(pid_, SIGKILL);
    wait();
  }
  const std::string& log() const { return err_text_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string out_text_, err_text_;
};

class Port {
 public:
  explicit Port(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
  ~Port() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool is_open() const { return fd_ >= 0; }
  // Writes a request and reads one whole answer frame (empty when none comes in time).
  Bytes exchange(const Bytes& request, int timeout_ms = 5000) {
    if (::write(fd_, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return {};
    return read_frame(timeout_ms);
  }
  Bytes read_frame(int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    Bytes got;
    while (got.size() < 3 || got.size() < 5u + (got[1] | (got[2] << 8))) {
      pollfd p = {fd_, POLLIN, 0};
      if (::poll(&p, 1, ms_left(deadline)) <= 0) return got;
      std::uint8_t buf[2048];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return got;
      got.insert(got.end(), buf, buf + n);
    }
    return got;
  }
  // A whole answer with a correct CRC: status and data; status FFh for anything else.
  Answer ask(std::uint8_t cmd, const Bytes& data = {}) {
    const Bytes f = exchange(frame(cmd, data));
    if (f.size() < 6 || f[0] != 0x04 || f.size() != 5u + (f[1] | (f[2] << 8))) return {0xFF, f};
    if (bit_crc16(f.data() + 1, f.size() - 3) != (f[f.size() - 2] | (f[f.size() - 1] << 8))) return {0xFE, f};
    return {f[3], Bytes(f.begin() + 4, f.end() - 2)};
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

class FnsimProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("fnsim_proc_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    state_ = (dir_ / "drive.state").string();
    link_ = (dir_ / "ttyFN").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::vector<std::string> args(std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"--state", state_, "--link", link_};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  void register_and_open_shift(Port& port) {
    ASSERT_EQ(port.ask(0xA2, {0, 4}).status, 0);
    ASSERT_EQ(port.ask(0x07, SimDrive::registration_tlv()).status, 0);
    ASSERT_EQ(port.ask(0xA3, cat({when(2026, 3, 1, 9, 0),
                                  padded("7700000000", 12),
                                  padded("0000000001012345", 20),
                                  {0x01, 0x00, 0x10},
                                  padded("7704211201", 12)}))
                  .status,
              0);
    ASSERT_EQ(port.ask(0x11, when(2026, 3, 1, 10, 0)).status, 0);
    ASSERT_EQ(port.ask(0x07, tlv_text(1021, "Ivanov")).status, 0);
    ASSERT_EQ(port.ask(0x12).status, 0);
  }
  std::filesystem::path dir_;
  std::string state_, link_;
};

TEST_F(FnsimProcess, ServesItsPtyAcrossClientsAndRestarts) {
  {
    Fnsim sim(args({"--factory-number", "9999000000000042"}));
    const std::string path = sim.line();
    ASSERT_FALSE(path.empty()) << sim.log();
    EXPECT_EQ(std::filesystem::read_symlink(link_).string(), path);
    // A second drive process on the same state file would lose documents: refused.
    Fnsim twin(args());
    EXPECT_EQ(twin.wait(), 2);
    EXPECT_NE(twin.log().find("in use"), std::string::npos) << twin.log();
    {
      Port port(link_);
      ASSERT_TRUE(port.is_open());
      const Answer st = port.ask(0x30);
      ASSERT_EQ(st.status, 0);
      EXPECT_EQ(std::string(st.data.begin() + 10, st.data.begin() + 26), "9999000000000042");
      register_and_open_shift(port);
      // Noise and a broken frame get no answer; the next good frame does.
      Bytes broken = frame(0x30);
      broken.back() ^= 0x55;
      EXPECT_TRUE(port.exchange(cat({{0x00, 0xFF}, broken}), 300).empty());
      EXPECT_EQ(port.ask(0x10).status, 0);
    }
    // A second client after the first one closed the port, which it had made exclusive as
    // the utility's serial code does.
    {
      Port exclusive(link_);
      ASSERT_EQ(::ioctl(exclusive.fd(), TIOCEXCL), 0);
      EXPECT_EQ(exclusive.ask(0x30).status, 0);
    }
    {
      Port again(link_);
      ASSERT_TRUE(again.is_open()) << std::strerror(errno);
      EXPECT_EQ(again.ask(0x30).status, 0);
      int exclusive = 1;
      ASSERT_EQ(::ioctl(again.fd(), TIOCGEXCL, &exclusive), 0);
      EXPECT_EQ(exclusive, 0);
      const Answer shift = again.ask(0x10);
      ASSERT_EQ(shift.status, 0);
      EXPECT_EQ(hex(shift.data), "01 01 00 00 00");
    }
    EXPECT_EQ(sim.stop(), 0) << sim.log();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link_)));
  }
  // Restarted on the same file: the same drive, where it stopped.
  Fnsim sim(args());
  ASSERT_FALSE(sim.line().empty()) << sim.log();
  Port port(link_);
  const Answer st = port.ask(0x30);
  ASSERT_EQ(st.status, 0);
  EXPECT_EQ(st.data[0], 0x03);
  EXPECT_EQ(st.data[3], 1);
  EXPECT_EQ(hex(Bytes(st.data.begin() + 26, st.data.end())), "02 00 00 00");
  EXPECT_EQ(std::string(st.data.begin() + 10, st.data.begin() + 26), "9999000000000042");
  EXPECT_EQ(port.ask(0x15, when(2026, 3, 1, 10, 1)).status, 0);
  EXPECT_EQ(sim.stop(), 0) << sim.log();
  // Another drive's identity cannot be forced onto the file.
  Fnsim other(args({"--factory-number", "9999000000000001"}));
  EXPECT_EQ(other.wait(), 2);
  EXPECT_NE(other.log().find("holds another drive"), std::string::npos) << other.log();
}

TEST_F(FnsimProcess, ALinkPathIsServedByOneLiveFnsim) {
  namespace fs = std::filesystem;
  const std::string other_state = (dir_ / "other.state").string();
  Fnsim first(args({"--factory-number", "9999000000000042"}));
  const std::string first_pty = first.line();
  ASSERT_FALSE(first_pty.empty()) << first.log();

  // Another drive on the same link is refused before it makes its state file, and leaves the
  // link to the first one.
  {
    Fnsim second({"--state", other_state, "--link", link_});
    EXPECT_EQ(second.wait(), 2);
    EXPECT_NE(second.log().find("another fnsim"), std::string::npos) << second.log();
    EXPECT_FALSE(fs::exists(other_state));
  }
  EXPECT_EQ(fs::read_symlink(link_).string(), first_pty);
  {
    Port port(link_);
    const Answer st = port.ask(0x30);
    ASSERT_EQ(st.status, 0);
    EXPECT_EQ(std::string(st.data.begin() + 10, st.data.begin() + 26), "9999000000000042");
  }

  // A killed fnsim leaves its link behind; the next one takes it over.
  first.crash();
  ASSERT_TRUE(fs::is_symlink(link_));
  Fnsim next({"--state", other_state, "--link", link_, "--factory-number", "9999000000000077"});
  const std::string next_pty = next.line();
  ASSERT_FALSE(next_pty.empty()) << next.log();
  EXPECT_EQ(fs::read_symlink(link_).string(), next_pty);
  {
    Port port(link_);
    const Answer st = port.ask(0x30);
    ASSERT_EQ(st.status, 0);
    EXPECT_EQ(std::string(st.data.begin() + 10, st.data.begin() + 26), "9999000000000077");
  }

  // An fnsim that exits takes away only a link that still names its own pty.
  const std::string elsewhere = (dir_ / "elsewhere").string();
  fs::create_symlink("/dev/null", elsewhere);
  fs::rename(elsewhere, link_);
  EXPECT_EQ(next.stop(), 0) << next.log();
  EXPECT_EQ(fs::read_symlink(link_).string(), "/dev/null");
  EXPECT_FALSE(fs::exists(link_ + ".lock"));
}

TEST_F(FnsimProcess, DamagedStateFileIsRefusedAndKept) {
  {
    std::ofstream f(state_, std::ios::binary);
    f << "fnsim-drive\r\n\x1a";
    f << std::string(40, '\x01');
  }
  Fnsim sim(args());
  EXPECT_EQ(sim.line(), "");
  EXPECT_EQ(sim.wait(), 2);
  EXPECT_NE(sim.log().find("damaged state file"), std::string::npos) << sim.log();
  std::ifstream in(state_, std::ios::binary);
  const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept.size(), 13u + 1 + 40);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link_)));
}

TEST_F(FnsimProcess, InjectedFaults) {
  Fnsim sim(
      args({"--lose-answer", "2", "--bad-crc-answer", "3", "--force-status", "11:16", "--delay", "50:10"}));
  ASSERT_FALSE(sim.line().empty()) << sim.log();
  Port port(link_);
  EXPECT_EQ(port.ask(0x30).status, 0);
  EXPECT_TRUE(port.exchange(frame(0x30), 300).empty());  // lost
  EXPECT_EQ(port.ask(0x30).status, 0xFE);                // CRC broken
  EXPECT_EQ(port.ask(0x30).status, 0);
  EXPECT_EQ(port.ask(0x11, when(2026, 3, 1, 10, 0)).status, 0x16);
  EXPECT_EQ(port.ask(0x10).status, 0);  // delayed, still answered
  EXPECT_EQ(sim.stop(), 0);
  EXPECT_NE(sim.log().find("answer 2 lost"), std::string::npos) << sim.log();
}

// The code "fnsim mark-code" prints for a key, with GS for its escapes.
std::string made_code(const std::string& key) {
  const std::string command = std::string(FNSIM_PATH) + " mark-code --mark-key " + key +
                              " '010460043993125621ABC123\\u001d91EE10\\u001d'";
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  for (std::size_t at; (at = out.find("\\u001d")) != std::string::npos;) out.replace(at, 6, "\x1d");
  return out;
}

// B1h for a code of type 4 with its offsets.
Bytes b1h(const std::string& code) {
  const auto at91 = static_cast<std::uint8_t>(code.find("\x1d"
                                                        "91") +
                                              1);
  const auto at92 = static_cast<std::uint8_t>(code.find("\x1d"
                                                        "92") +
                                              1);
  return cat({{4, static_cast<std::uint8_t>(code.size())}, text(code), {at91, at92}});
}

// A drive started with a code-check key finds a code made with it valid and one made with
// another key fake; started without keys it checks neither (reason 2).
TEST_F(FnsimProcess, MarkingCodesCheckedAgainstTheDrivesKey) {
  const std::string mine = made_code("4B3100A5"), other = made_code("4b3100a6");
  ASSERT_EQ(mine.size(), 24u + 1 + 6 + 1 + 2 + 44) << mine;
  EXPECT_EQ(mine.substr(0, 34), other.substr(0, 34));
  EXPECT_NE(mine, other);
  {
    Fnsim sim(args({"--mark-key", "4b3100a5"}));
    ASSERT_FALSE(sim.line().empty()) << sim.log();
    Port port(link_);
    ASSERT_NO_FATAL_FAILURE(register_and_open_shift(port));
    EXPECT_EQ(hex(port.ask(0xB1, b1h(mine)).data), "03 00");
    EXPECT_EQ(hex(port.ask(0xB1, b1h(other)).data), "01 00");
    EXPECT_EQ(sim.stop(), 0);
  }
  {
    Fnsim sim(args({"--no-mark-keys"}));
    ASSERT_FALSE(sim.line().empty()) << sim.log();
    Port port(link_);
    EXPECT_EQ(hex(port.ask(0xB1, b1h(mine)).data), "00 02");
    EXPECT_EQ(sim.stop(), 0);
  }
  Fnsim bad(args({"--mark-key", "4B3"}));
  EXPECT_EQ(bad.wait(), 2);
  EXPECT_NE(bad.log().find("--mark-key takes pairs of hex digits"), std::string::npos) << bad.log();
}

// The paced line: an exchange can never be quicker than the wire time of its bytes plus the
// drive's stated processing time. Only that lower bound is checked (a loaded machine makes it
// slower, never faster); the measured ratio is printed, not judged.
TEST_F(FnsimProcess, PacedLineTakesTheWireTime) {
  constexpr std::uint32_t kBaud = 9600, kLatency = 15, kLong = 120;
  Fnsim sim(args({"--baud", std::to_string(kBaud), "--latency", std::to_string(kLatency), "--latency-long",
                  std::to_string(kLong)}));
  ASSERT_FALSE(sim.line().empty()) << sim.log();
  Port port(link_);
  struct Timed {
    Answer answer;
    double seconds = 0;
    double wire = 0;
  };
  auto timed = [&](std::uint8_t cmd, const Bytes& data, std::uint32_t latency_ms) {
    Timed t;
    const Bytes request = frame(cmd, data);
    const auto start = std::chrono::steady_clock::now();
    const Bytes f = port.exchange(request, 10000);
    t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.wire = static_cast<double>(request.size() + f.size()) * 10 / kBaud + latency_ms / 1000.0;
    t.answer = {f.size() > 5 ? f[3] : std::uint8_t{0xFF}, f};
    std::printf("command %02Xh: %zu + %zu bytes, %.1f ms measured, %.1f ms wire and latency (x%.2f)\n", cmd,
                request.size(), f.size(), t.seconds * 1000, t.wire * 1000, t.seconds / t.wire);
    return t;
  };
  const Timed status = timed(0x30, {}, kLatency);
  EXPECT_EQ(status.answer.status, 0);
  EXPECT_GT(status.answer.data.size(), 30u);
  EXPECT_GE(status.seconds, 0.95 * status.wire);
  // A large request: the drive takes it only once its last byte is off the wire.
  ASSERT_EQ(port.ask(0xA2, {0, 4}).status, 0);
  const Timed block = timed(0x07, SimDrive::registration_tlv(), kLatency);
  EXPECT_EQ(block.answer.status, 0);
  EXPECT_GE(block.seconds, 0.95 * block.wire);
  // The document-closing command takes the long processing time.
  const Timed close = timed(0xA3,
                            cat({when(2026, 3, 1, 9, 0),
                                 padded("7700000000", 12),
                                 padded("0000000001012345", 20),
                                 {0x01, 0x00, 0x10},
                                 padded("7704211201", 12)}),
                            kLong);
  EXPECT_EQ(close.answer.status, 0);
  EXPECT_GE(close.seconds, 0.95 * close.wire);
  EXPECT_EQ(sim.stop(), 0);
}

// The register's commands in order: registration, shift opening, then receipts for ever.
std::pair<std::uint8_t, Bytes> life_command(std::size_t p) {
  switch (p) {
    case 0:
      return {0xA2, {0, 4}};
    case 1:
      return {0x07, SimDrive::registration_tlv()};
    case 2:
      return {0xA3, cat({when(2026, 3, 1, 9, 0),
                         padded("7700000000", 12),
                         padded("0000000001012345", 20),
                         {0x01, 0x00, 0x10},
                         padded("7704211201", 12)})};
    case 3:
      return {0x11, when(2026, 3, 1, 10, 0)};
    case 4:
      return {0x07, tlv_text(1021, "Ivanov")};
    case 5:
      return {0x12, {}};
    default:
      break;
  }
  const std::size_t i = (p - 6) / 3;
  const Bytes dt = when(2026, 3, 1, 10 + static_cast<int>(i / 60), static_cast<int>(i % 60));
  const std::uint64_t total = 100 + i;
  switch ((p - 6) % 3) {
    case 0:
      return {0x15, dt};
    case 1:
      return {0x07, cat({SimDrive::item("Bread", total, total), SimDrive::payments(total, 0)})};
    default:
      return {0x16, SimDrive::close_data(dt, 1, total)};
  }
}

// kill -9 at random moments of a run of changes: after each, the drive's files hold every
// change that was answered and at most the one in flight, never half of it, and a restarted
// drive reads its archive back as an in-process drive given the same commands holds it.
TEST_F(FnsimProcess, KilledAtAnyMomentKeepsEveryAnsweredChange) {
  std::mt19937 random(20261218);
  auto on_disk = [&] {
    auto medium = file_medium(state_);
    StateStore store(*medium);
    DriveState s;
    std::string error;
    EXPECT_EQ(store.load(s, error), LoadResult::Loaded) << error;
    return s;
  };
  std::unique_ptr<SimDrive> reference;
  std::size_t next = 0;
  int kept_in_flight = 0, lost_in_flight = 0;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", command " + std::to_string(next));
    Fnsim sim(args());
    ASSERT_FALSE(sim.line().empty()) << sim.log();
    if (!reference) reference = std::make_unique<SimDrive>(on_disk());  // the drive's own secret
    Port port(link_);
    for (std::uint32_t k = random() % 5; k > 0; --k, ++next) {
      const auto [cmd, data] = life_command(next);
      ASSERT_EQ(port.ask(cmd, data).status, 0) << std::hex << int(cmd);
      reference->ok(cmd, data);
    }
    const auto [cmd, data] = life_command(next);
    // Killed while the request is still on its way (a part of it written), or at a moment
    // from its arrival to after its answer has gone.
    const Bytes request = frame(cmd, data);
    const std::size_t sent = random() % 2 ? request.size() : random() % request.size();
    ASSERT_EQ(::write(port.fd(), request.data(), sent), static_cast<ssize_t>(sent));
    ::usleep(random() % 600);
    sim.crash();
    const Bytes before = encode_state(reference->drive.state());
    const Bytes found = encode_state(on_disk());
    if (found != before) {
      reference->ok(cmd, data);
      ASSERT_TRUE(found == encode_state(reference->drive.state())) << "neither before nor after the command";
      ++next;
      ++kept_in_flight;
    } else {
      ++lost_in_flight;
    }
  }
  std::printf("in-flight changes kept %d, not yet made %d\n", kept_in_flight, lost_in_flight);
  Fnsim sim(args());
  ASSERT_FALSE(sim.line().empty()) << sim.log();
  Port port(link_);
  const auto& documents = reference->drive.state().documents;
  ASSERT_GT(documents.size(), 6u);
  for (const auto& doc : documents) {
    ASSERT_EQ(port.ask(0x45, le(doc.fd, 4)).status, 0);
    Bytes tlv_read;
    for (Answer a = port.ask(0x46); a.status != 0x08; a = port.ask(0x46)) {
      ASSERT_EQ(a.status, 0);
      tlv_read = cat({tlv_read, a.data});
    }
    EXPECT_TRUE(tlv_read == doc.tlv) << "document " << doc.fd;
  }
  EXPECT_EQ(sim.stop(), 0);
  // A clean stop folds the journal in: the state file alone is the whole drive again.
  DriveState alone;
  std::string error;
  ASSERT_EQ(load_state_file(state_, alone, error), LoadResult::Loaded) << error;
  EXPECT_TRUE(encode_state(alone) == encode_state(reference->drive.state()));
}

TEST_F(FnsimProcess, FillsAnArchiveBeforeServing) {
  Fnsim sim(args({"--fill", "250"}));
  ASSERT_FALSE(sim.line().empty()) << sim.log();
  Port port(link_);
  const Answer st = port.ask(0x30);
  ASSERT_EQ(st.status, 0);
  EXPECT_EQ(le_of(Bytes(st.data.begin() + 26, st.data.begin() + 30)), 250u);  // last FD number
  EXPECT_EQ(port.ask(0x40, le(250, 4)).status, 0);
  EXPECT_EQ(sim.stop(), 0);
  EXPECT_NE(sim.log().find("archive holds 250 documents"), std::string::npos) << sim.log();
  // A second --fill on the same drive adds to its archive.
  Fnsim more(args({"--fill", "300"}));
  ASSERT_FALSE(more.line().empty()) << more.log();
  Port again(link_);
  EXPECT_EQ(again.ask(0x40, le(300, 4)).status, 0);
  EXPECT_EQ(again.ask(0x40, le(301, 4)).status, 0x08);
  EXPECT_EQ(more.stop(), 0);
}

TEST_F(FnsimProcess, LinkDropsInTheMiddleOfADocument) {
  Fnsim sim(args({"--close-in-document", "1"}));
  const std::string first = sim.line();
  ASSERT_FALSE(first.empty()) << sim.log();
  {
    Port port(link_);
    ASSERT_EQ(port.ask(0xA2, {0, 4}).status, 0);
    EXPECT_TRUE(port.exchange(frame(0x07, SimDrive::registration_tlv()), 3000).empty());
  }
  // The drive comes back on a new pty at the same link, with the document still open.
  const std::string second = sim.line();
  ASSERT_FALSE(second.empty()) << sim.log();
  EXPECT_EQ(std::filesystem::read_symlink(link_).string(), second);
  Port port(link_);
  const Answer st = port.ask(0x30);
  ASSERT_EQ(st.status, 0);
  EXPECT_EQ(st.data[1], 0x01);
  EXPECT_EQ(st.data[2], 1);
  EXPECT_EQ(port.ask(0x06).status, 0);
  EXPECT_EQ(sim.stop(), 0);
}

}  // namespace
}  // namespace fnstand::sim
