// The OFD test server over real loopback sockets: receipts, the record of documents, and every
// fault as the register would see it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "base/cp1251.h"
#include "sim/servers/servers.h"
#include "wire.h"

namespace fnstand::sim::servers {
namespace {

using namespace wire;

constexpr std::uint32_t kNow = 1700000123;  // 1012 carries the whole minute 1700000100

// With the clock held still the receipt's tag 1012 can be compared with an exact value. Tests that
// need other options as well start from this function and add to it.
ServerOptions fixed_clock() {
  ServerOptions o;
  o.now = [] { return kNow; };
  return o;
}

// Starts a server on construction and stands in for a pointer to it. Options passed by a test
// replace the fixed clock too, so a test that passes plain ServerOptions can't expect a certain
// 1012. EXPECT is used because an ASSERT can't return from a constructor.
struct Started {
  std::unique_ptr<OfdServer> server;
  explicit Started(OfdConfig c = {}, ServerOptions o = fixed_clock()) {
    server = std::make_unique<OfdServer>(std::move(c), std::move(o));
    std::string error;
    EXPECT_TRUE(server->start(error)) << error;
  }
  OfdServer* operator->() { return server.get(); }
};

// Sends one message and reads the whole answer.
bool exchange(Client& c, const Bytes& msg, Bytes& header, Bytes& body) {
  // A packet that could not be sent is not followed by a wait for its answer.
  return c.send(packet(kOfd, msg)) && c.answer(header, body);
}

TEST(OfdServer, ValidMessageGetsAReceiptTheDriveCanCheck) {
  Started s;
  Client c(s->port());
  ASSERT_TRUE(c.connected());
  Bytes h, b;
  ASSERT_TRUE(exchange(c, ofd_message(42, 0x12345678), h, b));

  // Transport header: the OFD's constants, P-protocol version and drive number echoed.
  EXPECT_EQ(Bytes(h.begin(), h.begin() + 8), (Bytes{0x2A, 0x08, 0x41, 0x0A, 0x81, 0xA2, 0x01, 0x20}));
  EXPECT_EQ(std::string(h.begin() + 8, h.begin() + 24), kFactory);
  // The body length at offset 24 must equal what was read after the header; the message's own
  // length field is checked separately below.
  EXPECT_EQ(get16(h, 24), b.size());
  EXPECT_EQ(get16(h, 28), 0);

  // Message header: whole, CRC right, 5Ah / 7, the drive's BCD number, FD 42.
  ASSERT_GE(b.size(), 32u);
  EXPECT_EQ(get16(b, 0), b.size());
  EXPECT_EQ(get16(b, 2), crc16_bits(b));
  EXPECT_EQ(b[4], 0x5A);
  EXPECT_EQ(b[5], 7);
  EXPECT_EQ(Bytes(b.begin() + 9, b.begin() + 17), bcd(kFactory));
  EXPECT_EQ((Bytes{b[17], b[18], b[19]}), (Bytes{0, 0, 42}));

  auto top = elements(b, 32);
  // The body holds one container and nothing beside it, and its tag equals the document type in
  // byte 5.
  ASSERT_EQ(top.size(), 1u);
  ASSERT_TRUE(top.count(7));
  auto receipt = elements(top[7]);
  EXPECT_EQ(receipt[1012], u32(1700000100));
  // The sign is computed from the key, the drive number, the document number and the fiscal sign
  // the register sent, so it shows that the server read that sign from the message.
  EXPECT_EQ(receipt[1078], fpo("FPO", kFactory, 42, 0x12345678));
  EXPECT_EQ(receipt[1022], Bytes{0});
  EXPECT_EQ(receipt.size(), 3u) << "no 1017, 1067 or 1068 unless configured";

  // The listing may come after the answer, so having the receipt in hand doesn't mean that the
  // record is complete.
  ASSERT_TRUE(s->wait_received(1, std::chrono::seconds(10)));
  const auto got = s->received();
  ASSERT_EQ(got.size(), 1u);
  // The text after << is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(got[0].problems.empty()) << got[0].problems.front();
  EXPECT_TRUE(got[0].answered);
  EXPECT_EQ(got[0].number, 42u);
  EXPECT_EQ(got[0].document_type, 3);
  EXPECT_EQ(got[0].drive_number, kFactory);
}

TEST(OfdServer, ConfiguredReceiptContents) {
  OfdConfig cfg;
  // Each setting has its own place in the receipt: the code in 1022, the operator's text in 1019
  // inside 1067, the message bits in 1206 inside 1068 and the INN in 1017. The key has no tag; it
  // shows only through the sign.
  cfg.answer_code = 14;
  cfg.operator_text = "Проверка"_cp;
  cfg.fn_message_bits = 0x21;
  cfg.ofd_inn = "7704211201";
  cfg.sign_key = "another key";
  Started s(cfg);
  Client c(s->port());
  Bytes h, b;
  ASSERT_TRUE(exchange(c, ofd_message(7, 99), h, b));
  auto receipt = elements(elements(b, 32)[7]);
  EXPECT_EQ(receipt[1022], Bytes{14});
  // The ten digits are padded with two spaces to a field of twelve.
  EXPECT_EQ(receipt[1017], text("7704211201  "));
  EXPECT_EQ(receipt[1078], fpo("another key", kFactory, 7, 99));
  // Holds the result against the default key, so a server that ignored sign_key would fail here.
  EXPECT_NE(receipt[1078], fpo("FPO", kFactory, 7, 99));
  // Text inside TLV is cp866: "Проверка".
  EXPECT_EQ(elements(receipt[1067])[1019], (Bytes{0x8F, 0xE0, 0xAE, 0xA2, 0xA5, 0xE0, 0xAA, 0xA0}));
  EXPECT_EQ(elements(receipt[1068])[1206], Bytes{0x21});

  // A change while running reaches the next receipt.
  cfg.answer_code = 11;
  // The connection stays open across the change, so the new code has to reach connections that are
  // already being served. The other settings remain as they were in cfg.
  s->set_config(cfg);
  ASSERT_TRUE(exchange(c, ofd_message(8, 99), h, b));
  EXPECT_EQ(elements(elements(b, 32)[7])[1022], Bytes{11});
}

TEST(OfdServer, RecordsDocumentsInOrderAndWritesThemToTheFolder) {
  // A folder of this process's own: the g++ and ASan suites may run this test at the same time.
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / ("ofd_record_test-" + std::to_string(::getpid()));
  // Files left by an earlier run would spoil the count of four below.
  std::filesystem::remove_all(dir);
  ServerOptions o = fixed_clock();
  o.record_dir = dir.string();
  Started s({}, o);
  {
    // The first client is closed at the end of this block, before the second connects; the
    // comparison of connection numbers below relies on the two being separate.
    Client a(s->port());
    Bytes h, b;
    // The fiscal signs 30, 33 and 36 make every document's bytes different, so a mixed-up record
    // would be noticed. The fourth document has sign 1, which the loop below allows for.
    for (std::uint32_t fd : {10u, 11u, 12u}) ASSERT_TRUE(exchange(a, ofd_message(fd, fd * 3), h, b));
  }
  Client second(s->port());
  Bytes h, b;
  ASSERT_TRUE(exchange(second, ofd_message(13, 1), h, b));

  ASSERT_TRUE(s->wait_received(4, std::chrono::seconds(10)));
  const auto got = s->received();
  ASSERT_EQ(got.size(), 4u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].sequence, i + 1);
    EXPECT_EQ(got[i].number, 10 + i);
    // The record must hold the message exactly as sent. For i = 1 that is document 11 with sign
    // 33.
    EXPECT_EQ(got[i].body, ofd_message(static_cast<std::uint32_t>(10 + i),
                                       i == 3 ? 1 : static_cast<std::uint32_t>((10 + i) * 3)));
  }
  EXPECT_EQ(got[0].connection, got[2].connection);
  EXPECT_NE(got[2].connection, got[3].connection);

  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path());
  // A directory iterator gives no particular order. The names begin with the sequence number
  // padded to six digits, so sorting by name restores the order of arrival and files[3] is
  // document 13.
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].filename(), "000001-ofd-message-10.bin");
  std::ifstream in(files[3], std::ios::binary);
  // The extra parentheses around the first argument keep this from being read as the declaration
  // of a function.
  const Bytes saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(saved, ofd_message(13, 1));
}

// A packet's place is where it arrived, not where its connection got round to listing it: the
// first connection is held between its last answer and the listing of that packet while a
// second connection sends the next document.
TEST(OfdServer, ListsAPacketInTheOrderOfArrivalWhateverItsConnectionsPace) {
  // The server's thread uses these through the log callback, so they are declared before the
  // server and outlive it.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  ServerOptions o = fixed_clock();
  o.log = [&](const std::string& line) {
    // Only the line for document 12 holds its connection. It is logged after the answer has gone
    // out and before the packet is listed, which is the gap this test needs; all other lines pass
    // at once.
    if (line.find("ofd message 12 answered") == std::string::npos) return;
    std::unique_lock<std::mutex> lock(m);
    // The condition covers a release that comes before the wait begins, and the time limit lets a
    // failing test end instead of hanging.
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
  };
  Started s({}, o);
  Bytes h, b;
  Client first(s->port());
  // The second exchange returns although its connection is about to be held, because the client
  // already has the answer by then.
  for (std::uint32_t fd : {11u, 12u}) ASSERT_TRUE(exchange(first, ofd_message(fd, 1), h, b));
  Client second(s->port());
  ASSERT_TRUE(exchange(second, ofd_message(13, 1), h, b));
  // FD 13 is listed while the first connection still waits to list FD 12.
  const bool thirteenListed = s->wait_received(2, std::chrono::seconds(20));
  {
    // The first connection is let go before the result is asserted. An ASSERT that returned
    // earlier would leave the server's thread waiting for the full time limit.
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(thirteenListed);
  ASSERT_TRUE(s->wait_received(3, std::chrono::seconds(20)));
  const auto got = s->received();
  ASSERT_EQ(got.size(), 3u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    // Document 12 is listed last and must still stand second with sequence 2, between 11 and 13. A
    // sequence given at listing time would make it 3.
    EXPECT_EQ(got[i].number, 11 + i);
    EXPECT_EQ(got[i].sequence, i + 1);
  }
}

// Mistakes of the register are answered as a real OFD would and listed as problems.
TEST(OfdServer, CatchesTheRegistersMistakes) {
  // answered tells the two reactions apart: a reply despite the mistake, or a closed connection.
  // In both cases the packet must appear in the record with a problem.
  struct Row {
    const char* name;
    Bytes packet;
    bool answered;
  };
  Bytes bad_crc = ofd_message(5, 1);
  bad_crc[2] ^= 1;
  Bytes short_length = ofd_message(5, 1);
  short_length.pop_back();  // length field now one more than the body
  Header flags = kOfd;
  flags.flags = 0x10;
  Header p_version = kOfd;
  p_version.p_version = {0x02, 0x00};
  // The first six rows have a message that is broken or of the wrong kind, and the connection is
  // closed. The last four have a whole message with a wrong or missing detail, and these get a
  // receipt.
  const Row rows[] = {
      {"message CRC wrong", packet(kOfd, bad_crc), false},
      {"length field differs from the body", packet(kOfd, short_length), false},
      {"body shorter than a message header", packet(kOfd, Bytes(20, 0)), false},
      {"message type of the ISM", packet(kOfd, message(0xA2, 3, 5, tlv(3, tlv(1040, u32(5))))), false},
      {"container tag other than the document type",
       packet(kOfd, message(0xA5, 3, 5, tlv(2, tlv(1040, u32(5))))), false},
      {"two containers", packet(kOfd, message(0xA5, 3, 5, cat({tlv(3, {}), tlv(3, {})}))), false},
      {"drive number differs from the transport header", packet(kOfd, ofd_message(5, 1, "9999078900099999")),
       true},
      {"flags of a test packet", packet(flags, ofd_message(5, 1)), true},
      {"unknown P-protocol version", packet(p_version, ofd_message(5, 1)), true},
      {"no 1077", packet(kOfd, message(0xA5, 3, 5, tlv(3, tlv(1040, u32(5))))), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new server for each row keeps the record at one entry, so got[0] is the packet of this
    // row.
    Started s;
    Client c(s->port());
    ASSERT_TRUE(c.send(row.packet));
    if (row.answered) {
      Bytes h, b;
      EXPECT_TRUE(c.answer(h, b));
    } else {
      EXPECT_TRUE(c.sees_close());
    }
    ASSERT_TRUE(s->wait_received(1, std::chrono::seconds(10)));
    const auto got = s->received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].problems.empty());
    EXPECT_EQ(got[0].answered, row.answered);
  }
}

TEST(OfdServer, WrongSignatureOrSVersionIsClosedWithoutAnAnswer) {
  // The third header has the OFD's signature with the ISM's S-protocol version, so checking the
  // signature alone would let it through.
  for (const Header& h : {kIsm, kOkp, Header{{0x2A, 0x08, 0x41, 0x0A}, {0x82, 0xA2}, {0x01, 0x20}, 0x14}}) {
    Started s;
    Client c(s->port());
    ASSERT_TRUE(c.send(packet(h, ofd_message(1, 1))));
    EXPECT_TRUE(c.sees_close());
    ASSERT_TRUE(s->wait_received(1, std::chrono::seconds(10)));
    // The body is a valid message, yet the entry is listed as a refused header: the transport
    // header decides first.
    EXPECT_EQ(s->received()[0].kind, "refused header");
  }
}

// Each receipt fault breaks exactly the one check the drive makes for it.
TEST(OfdServer, ReceiptFaults) {
  struct Row {
    const char* name;
    ReceiptFault fault;
  };
  // The six rows match the six checks computed in the loop one to one. A new receipt fault needs
  // both a row and a check.
  const Row rows[] = {{"drive number", ReceiptFault::DriveNumber},
                      {"document number", ReceiptFault::DocumentNumber},
                      {"crc", ReceiptFault::Crc},
                      {"length", ReceiptFault::Length},
                      {"sign", ReceiptFault::Sign},
                      {"format", ReceiptFault::Format}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ServerOptions o = fixed_clock();
    o.faults.receipt = row.fault;
    Started s({}, o);
    Client c(s->port());
    Bytes h, b;
    ASSERT_TRUE(exchange(c, ofd_message(42, 77), h, b));
    ASSERT_GE(b.size(), 32u);
    // All six checks are made for every fault, so a fault that broke a second field would fail.
    // For Sign the CRC must still match, so it has to cover the altered sign; for DocumentNumber
    // the sign must still be the one for document 42.
    const bool length_right = get16(b, 0) == b.size();
    const bool crc_right = get16(b, 2) == crc16_bits(b);
    const bool type_right = b[4] == 0x5A;
    const bool number_right = Bytes(b.begin() + 9, b.begin() + 17) == bcd(kFactory);
    const bool fd_right = (Bytes{b[17], b[18], b[19]}) == (Bytes{0, 0, 42});
    const bool sign_right = elements(elements(b, 32)[7])[1078] == fpo("FPO", kFactory, 42, 77);
    EXPECT_EQ(length_right, row.fault != ReceiptFault::Length);
    EXPECT_EQ(crc_right, row.fault != ReceiptFault::Crc);
    EXPECT_EQ(type_right, row.fault != ReceiptFault::Format);
    EXPECT_EQ(number_right, row.fault != ReceiptFault::DriveNumber);
    EXPECT_EQ(fd_right, row.fault != ReceiptFault::DocumentNumber);
    EXPECT_EQ(sign_right, row.fault != ReceiptFault::Sign);
  }
}

TEST(OfdServer, TransportFaults) {
  {
    SCOPED_TRACE("refused connection");
    ServerOptions o;
    o.faults.refuse_connections = true;
    Started s({}, o);
    // A server that refuses connections still reports a port, so that a register can be pointed at
    // it.
    ASSERT_NE(s->port(), 0);
    Client c(s->port());
    EXPECT_FALSE(c.connected());
    EXPECT_EQ(c.connect_error(), ECONNREFUSED);
  }
  {
    SCOPED_TRACE("accept and close at once");
    ServerOptions o;
    o.faults.close_at_once = true;
    Started s({}, o);
    Client c(s->port());
    // Here the connection is established first and then closed, unlike the refusal above, where
    // connecting itself fails.
    ASSERT_TRUE(c.connected());
    EXPECT_TRUE(c.sees_close());
  }
  {
    SCOPED_TRACE("never answer");
    ServerOptions o;
    o.faults.never_answer = true;
    Started s({}, o);
    Client c(s->port());
    ASSERT_TRUE(c.send(packet(kOfd, ofd_message(1, 1))));
    // The second packet on the same connection shows that the server goes on reading after it has
    // left the first without an answer.
    ASSERT_TRUE(c.send(packet(kOfd, ofd_message(2, 1))));
    ASSERT_TRUE(s->wait_received(2, std::chrono::seconds(10)));
    EXPECT_EQ(c.pending(), 0u);
    EXPECT_FALSE(s->received()[1].answered);
    EXPECT_EQ(s->received()[1].number, 2u) << "the record keeps what was not answered";
  }
  {
    SCOPED_TRACE("close in the middle of the answer");
    ServerOptions o;
    o.faults.close_mid_answer = true;
    Started s({}, o);
    Client c(s->port());
    ASSERT_TRUE(c.send(packet(kOfd, ofd_message(1, 1))));
    const Bytes got = c.read(1000);
    EXPECT_TRUE(c.closed());
    ASSERT_GE(got.size(), 30u);
    // The header arrives whole and promises more bytes than follow, so the register is left
    // waiting in the middle of a body.
    EXPECT_LT(got.size(), 30u + get16(got, 24));
  }
  {
    SCOPED_TRACE("wrong signature and S-protocol version");
    ServerOptions o;
    o.faults.wrong_signature = true;
    o.faults.wrong_s_version = true;
    Started s({}, o);
    Client c(s->port());
    Bytes h, b;
    // Only the identifying bytes are wrong. The length must still be right, or the answer could
    // not be read to its end.
    ASSERT_TRUE(exchange(c, ofd_message(1, 1), h, b));
    EXPECT_NE(Bytes(h.begin(), h.begin() + 4), (Bytes{0x2A, 0x08, 0x41, 0x0A}));
    EXPECT_NE(Bytes(h.begin() + 4, h.begin() + 6), (Bytes{0x81, 0xA2}));
  }
  {
    SCOPED_TRACE("body size over the limit");
    ServerOptions o;
    o.faults.oversized_body = true;
    Started s({}, o);
    Client c(s->port());
    Bytes h, b;
    ASSERT_TRUE(exchange(c, ofd_message(1, 1), h, b));
    EXPECT_EQ(get16(h, 24), 8193);
    // The 8192 + 1 bytes are really sent and not just announced in the header.
    EXPECT_EQ(b.size(), 8193u);
  }
}

TEST(OfdServer, FaultTimesAndUnansweredPacketsLeaveLaterAnswersRight) {
  ServerOptions o = fixed_clock();
  o.faults.receipt = ReceiptFault::Crc;
  // The fault is used up by one answer: the same document sent again on the same connection gets a
  // receipt with the right CRC.
  o.faults.times = 1;
  Started s({}, o);
  Client c(s->port());
  Bytes h, b;
  ASSERT_TRUE(exchange(c, ofd_message(1, 1), h, b));
  EXPECT_NE(get16(b, 2), crc16_bits(b));
  ASSERT_TRUE(exchange(c, ofd_message(1, 1), h, b));
  EXPECT_EQ(get16(b, 2), crc16_bits(b));

  // The first packet of each connection goes unanswered; the next attempt gets its own answer.
  Faults f;
  f.unanswered_per_connection = 1;
  // The faults are replaced while the server runs, and the connections opened below work under the
  // new ones.
  s->set_faults(f);
  // The second round shows that the count of unanswered packets starts again with each connection.
  for (int round = 0; round < 2; ++round) {
    Client d(s->port());
    ASSERT_TRUE(d.send(packet(kOfd, ofd_message(20, 1))));
    ASSERT_TRUE(exchange(d, ofd_message(21, 1), h, b));
    // The answer must be for document 21. Were the answer to 20 only late, it would be read here
    // first.
    EXPECT_EQ(b[19], 21);
  }
}

TEST(OfdServer, LongDelayEndsAtStop) {
  ServerOptions o;
  // One hour in milliseconds, far longer than a test may take.
  o.faults.delay_ms = 3600000;
  Started s({}, o);
  Client c(s->port());
  // Nothing is awaited between this send and stop(), so the stop may come during the delay or
  // before the packet has been read; the connection must be closed either way.
  ASSERT_TRUE(c.send(packet(kOfd, ofd_message(1, 1))));
  s->stop();  // must not wait out the delay
  EXPECT_FALSE(s->running());
  EXPECT_TRUE(c.sees_close());
}

TEST(OfdServer, ConnectionsAreServedConcurrentlyAndServersAreIndependent) {
  Started one, two;
  EXPECT_NE(one->port(), two->port());
  // Connected before busy: a server that handled one connection at a time would wait on this one,
  // and busy would get no answer.
  Client idle(one->port());  // holds a connection open without sending
  Client busy(one->port());
  Bytes h, b;
  ASSERT_TRUE(exchange(busy, ofd_message(3, 1), h, b));
  Client other(two->port());
  ASSERT_TRUE(exchange(other, ofd_message(4, 1), h, b));
  // The silent connection must still be served after the other one has had its turn.
  ASSERT_TRUE(exchange(idle, ofd_message(5, 1), h, b));
  ASSERT_TRUE(one->wait_received(2, std::chrono::seconds(10)));
  ASSERT_TRUE(two->wait_received(1, std::chrono::seconds(10)));
  // Documents 3 and 5 went to the first server and 4 to the second, so a record shared between
  // servers would show in these counts.
  EXPECT_EQ(one->received().size(), 2u);
  EXPECT_EQ(two->received().size(), 1u);
}

}  // namespace
}  // namespace fnstand::sim::servers
