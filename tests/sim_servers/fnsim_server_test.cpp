// `fnsim ofd|ism|okp`: options, the printed port, serving until the stop signal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "sim/servers/fnsim_server.h"
#include "wire.h"

namespace fnstand::sim::servers {
namespace {

using namespace wire;

// Runs the command on a thread with a pipe for its stdout and another as its stop signal.
class Command {
 public:
  // The strings are kept in args_ because the thread passes pointers into them; they must not
  // change until it is joined. The first one is the server name, the rest are its options.
  explicit Command(std::vector<std::string> args) : args_(std::move(args)) {
    EXPECT_EQ(::pipe(out_), 0);
    EXPECT_EQ(::pipe(stop_), 0);
    err_ = std::tmpfile();
    // The thread starts last, when both pipes and err_ exist. The member initialisers, rc_ among
    // them, have also run by now, so the -1 can't overwrite the command's result.
    thread_ = std::thread([this] {
      std::vector<char*> argv;
      for (std::string& a : args_) argv.push_back(a.data());
      // The stream takes over the write end. Closing it below closes the descriptor too, which
      // ends line() when the command printed nothing, and is why the destructor leaves out_[1]
      // alone.
      FILE* out = ::fdopen(out_[1], "w");
      // The name is passed on its own and left out of the count: {"ofd", "--port", "0"} becomes
      // "ofd" with two arguments starting at "--port".
      rc_ = fnsim_server_run(args_[0].c_str(), static_cast<int>(argv.size()) - 1, argv.data() + 1, stop_[0],
                             out, err_);
      std::fclose(out);
    });
  }
  ~Command() {
    // The command may still be using stop_[0] and err_, so it is joined before they are closed.
    stop();
    ::close(out_[0]);
    ::close(stop_[0]);
    ::close(stop_[1]);
    std::fclose(err_);
  }
  // The first line the command printed; empty when it ended without one.
  std::string line() {
    // One byte is read at a time, so nothing after the newline is taken from the pipe. The read
    // has no time limit and ends only at a newline, at the end of the stream or on an error.
    std::string s;
    char c;
    while (::read(out_[0], &c, 1) == 1 && c != '\n') s += c;
    return s;
  }
  int stop() {
    // A second call, such as the destructor's after a test has stopped the command, finds nothing
    // to join and just returns the stored result. A command that has already ended still gets its
    // byte: the test holds the read end open, so the write succeeds.
    if (thread_.joinable()) {
      const char b = 1;
      EXPECT_EQ(::write(stop_[1], &b, 1), 1);
      thread_.join();
    }
    return rc_;
  }

 private:
  std::vector<std::string> args_;
  int out_[2] = {-1, -1}, stop_[2] = {-1, -1};
  FILE* err_ = nullptr;
  std::thread thread_;
  int rc_ = -1;
};

TEST(FnsimServer, ServesWithItsOptionsUntilStopped) {
  Command ofd({"ofd", "--port", "0", "--answer-code", "11", "--operator-text", "Привет"});
  const int port = std::stoi(ofd.line());
  ASSERT_GT(port, 0);
  Client c(static_cast<std::uint16_t>(port));
  Bytes h, b;
  ASSERT_TRUE(c.send(packet(kOfd, ofd_message(9, 9))) && c.answer(h, b));
  auto receipt = elements(elements(b, 32)[7]);
  EXPECT_EQ(receipt[1022], Bytes{11});
  // The option's text arrives as one cp866 byte per letter, six for this word.
  EXPECT_EQ(elements(receipt[1067])[1019], (Bytes{0x8F, 0xE0, 0xA8, 0xA2, 0xA5, 0xE2}));
  EXPECT_EQ(ofd.stop(), 0);
  Client after(static_cast<std::uint16_t>(port));
  EXPECT_FALSE(after.connected());
}

TEST(FnsimServer, IsmAndOkpOptions) {
  Command ism(
      {"ism", "--port", "0", "--request", "1:0:3", "--code", "abc=2:0x08:2", "--notification-results", "1"});
  Client c(static_cast<std::uint16_t>(std::stoi(ism.line())));
  const auto ask = [&](const std::string& code) {
    Bytes h, b;
    EXPECT_TRUE(c.send(packet(kIsm, message(0xA2, 81, 1,
                                            tlv(81, cat({tlv(2001, u32(1)), tlv(2000, text(code)),
                                                         tlv(2100, {1}), tlv(2102, {0})}))))) &&
                c.answer(h, b));
    auto a = elements(elements(b, 32)[83]);
    // The bytes are returned in the order in which --request and --code list them: 1:0:3 comes
    // back as 2105 = 1, 2005 = 0 and 2109 = 3.
    return Bytes{a[2105][0], a[2005][0], a[2109][0]};
  };
  EXPECT_EQ(ask("other"), (Bytes{1, 0, 3}));
  EXPECT_EQ(ask("abc"), (Bytes{2, 8, 2}));

  Command okp({"okp", "--port", "0", "--results", "1,0"});
  Client k(static_cast<std::uint16_t>(std::stoi(okp.line())));
  std::vector<int> results;
  // One request more than the two listed results: the last result repeats, so 1,0 is seen as 1, 0,
  // 0.
  for (int i = 0; i < 3; ++i) {
    Bytes h, b;
    ASSERT_TRUE(
        k.send(packet(kOkp, message(0xA2, 0, 0, cat({tlv(1041, text(kFactory)), tlv(1012, u32(1))})))) &&
        k.answer(h, b));
    results.push_back(b[7]);
  }
  EXPECT_EQ(results, (std::vector<int>{1, 0, 0}));
}

TEST(FnsimServer, FaultOptionsReachTheServer) {
  Command refuse({"ofd", "--port", "0", "--refuse"});
  Client r(static_cast<std::uint16_t>(std::stoi(refuse.line())));
  EXPECT_FALSE(r.connected());

  // The fault applies to one answer only. The first receipt carries 5 + 1 = 6 as its document
  // number, the second the right 5.
  Command bad({"ofd", "--port", "0", "--bad-receipt", "document-number", "--fault-times", "1"});
  Client c(static_cast<std::uint16_t>(std::stoi(bad.line())));
  Bytes h, b;
  ASSERT_TRUE(c.send(packet(kOfd, ofd_message(5, 5))) && c.answer(h, b));
  EXPECT_EQ(b[19], 6);
  ASSERT_TRUE(c.send(packet(kOfd, ofd_message(5, 5))) && c.answer(h, b));
  EXPECT_EQ(b[19], 5);
}

TEST(FnsimServer, UsageErrors) {
  const std::vector<std::vector<std::string>> rows = {
      {"ofd"},  // no port
      {"ofd", "--port", "65536"},
      {"ofd", "--port", "-1"},
      {"ofd", "--port", "+1"},
      {"ofd", "--port", "0x"},
      {"ofd", "--port", "1 "},
      {"ofd", "--port"},
      {"ofd", "--port", "0", "--results", "1"},  // an OKP option
      {"okp", "--port", "0", "--results", "1,x"},
      {"ism", "--port", "0", "--code", "=1:2:3"},
      {"ism", "--port", "0", "--request", "1:2"},
      {"ofd", "--port", "0", "--bad-receipt", "nonsense"},
      {"ofd", "--port", "0", "--whatever"},
      {"pos", "--port", "0"},
  };
  for (const auto& row : rows) {
    std::string name;
    for (const auto& a : row) name += a + " ";
    Command c(row);
    EXPECT_EQ(c.line(), "") << name;
    // The command has ended by itself here, so stop() only collects its exit code.
    EXPECT_EQ(c.stop(), 2) << name;
  }
}

}  // namespace
}  // namespace fnstand::sim::servers
