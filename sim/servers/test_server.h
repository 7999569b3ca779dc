// A loopback TCP test server: one listening socket on 127.0.0.1, a poll loop that accepts, and a
// thread per connection (bounded) that reads packets by byte count - a 30-byte transport header,
// then exactly its body size - and hands each one to the server kind's PacketHandler. Owned by
// its creator: start() binds and returns, stop() (and the destructor) ends every connection and
// joins every thread. No globals: any number of servers live in one process.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "sim/servers/message.h"
#include "sim/servers/transport.h"

namespace fnstand::sim::servers {

// What is wrong with a receipt or answer body, so that the drive refuses it (its error code in
// brackets). Each keeps the rest of the body right, CRC included, so only that check fails.
enum class ReceiptFault : std::uint8_t {
  None,
  DriveNumber,     // (4) another drive's BCD number
  DocumentNumber,  // (3) the FD / notification / request number plus one
  Crc,             // (5) header CRC inverted
  Length,          // (7) header length field one more than the body
  Sign,            // (1) OFD: one FPO byte inverted
  Format,          // (2) the message type byte of the request instead of the answer's
};

// Fault injection shared by the three kinds; may be changed while the server runs.
struct Faults {
  bool refuse_connections = false;              // taken at start(): the port is bound but not listening
  bool close_at_once = false;                   // accept, then close before reading anything
  bool never_read = false;                      // accept, then read nothing until the peer goes
  bool never_answer = false;                    // read and record every packet, answer none
  std::uint32_t unanswered_per_connection = 0;  // the first N packets of each connection: no answer
  std::uint32_t delay_ms = 0;                   // before each answer
  bool close_mid_answer = false;                // send the header and half the body, then close
  bool wrong_signature = false;                 // answer header with a wrong signature
  bool wrong_s_version = false;                 // answer header with another kind's S-protocol version
  bool oversized_body = false;                  // body size one over the register's limit (body padded to it)
  ReceiptFault receipt = ReceiptFault::None;
  // How many answers the answer faults (delay, close mid-answer, header and receipt faults)
  // apply to: 0 every answer, N the first N answers of the server.
  std::uint32_t times = 0;
};

// One packet as the server received it, with what it found wrong. Tests and fnsim list these.
struct ReceivedPacket {
  std::uint64_t sequence = 0;  // 1, 2, ... in the order of arrival over the server's life
  std::uint64_t connection = 0;
  std::string kind;  // "ofd message", "notification", "ism request", "test packet", "okp request"
  TransportHeader header;
  Bytes body;
  // Decoded from the message header and container when the body holds one.
  std::uint8_t message_type = 0;
  std::uint8_t document_type = 0;
  std::uint32_t number = 0;           // FD, notification, request number (header bytes 17-19)
  std::string drive_number;           // digits of the message header's BCD number
  Bytes container;                    // the value of the container element
  std::vector<std::string> problems;  // mismatches of the header tables and message checks
  bool answered = false;              // an answer was sent in full
};

// A connection's own counters.
struct Session {
  std::uint64_t id = 0;
  std::uint32_t packets = 0;    // packets received on this connection, this one included
  std::uint32_t okp_round = 0;  // OKP: answers given on this connection
};

// The answer to one packet.
struct Reply {
  enum class Action { Answer, Silent, Close };
  Action action = Action::Answer;
  TransportHeader header;
  Bytes body;
  std::uint16_t body_limit = kOfdAnswerLimit;  // the register's limit for this answer
  Pair wrong_s_version{};                      // what the wrong-S-version fault writes
};

// The kind-specific part of a server, free of sockets so that tests and the fuzzer drive it
// directly. Called from the connection threads, one packet at a time per connection.
class PacketHandler {
 public:
  virtual ~PacketHandler() = default;
  virtual const char* kind() const = 0;
  // A header whose signature or S-protocol version is not this server's closes the connection
  // without an answer (the register sees the connection closed); other mismatches are problems.
  virtual bool header_acceptable(const TransportHeader& h, std::vector<std::string>& problems) const = 0;
  // `now` is the register's local time as TIME seconds (whole minutes are written).
  virtual Reply handle(const TransportHeader& h, std::span<const std::uint8_t> body, Session& session,
                       const Faults& faults, std::uint32_t now, ReceivedPacket& record) = 0;
};

using ServerLog = std::function<void(const std::string&)>;

struct ServerOptions {
  std::uint16_t port = 0;                  // 0: an ephemeral port, read back with port()
  std::uint32_t max_connections = 32;      // more are accepted and closed at once, with a log line
  std::uint32_t idle_timeout_ms = 300000;  // a connection with no byte for this long is closed
  std::uint32_t write_timeout_ms = 10000;  // a peer that takes no bytes for this long is dropped
  std::size_t max_records = 4096;          // received packets kept; older ones are dropped
  std::string record_dir;                  // when set, every message received is written there
  ServerLog log;                           // one line per event, without a line end
  // The register's local time as TIME seconds; the wall clock's local time when empty.
  std::function<std::uint32_t()> now;
  Faults faults;
};

class TestServer {
 public:
  TestServer(std::unique_ptr<PacketHandler> handler, ServerOptions options);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Binds 127.0.0.1:port and starts serving; false with a reason when that fails.
  bool start(std::string& error);
  // Ends every connection and joins every thread; the port is free afterwards.
  void stop();
  bool running() const { return listener_ >= 0; }
  std::uint16_t port() const { return port_; }

  void set_faults(const Faults& f);
  Faults faults() const;

  std::vector<ReceivedPacket> received() const;
  // Packets dropped from the record because it was full.
  std::uint64_t dropped_records() const;
  // Waits until at least `count` packets were listed (a packet is listed once its answer went
  // out or was withheld, so after the register saw the answer it may still be on its way here);
  // false at the time-out.
  bool wait_received(std::size_t count, std::chrono::milliseconds timeout) const;
  std::uint64_t connections_accepted() const { return accepted_.load(); }

  PacketHandler& handler() { return *handler_; }

 private:
  struct Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void accept_loop();
  void serve(Connection& c, std::uint64_t id);
  bool read_exact(int fd, std::uint8_t* p, std::size_t n, std::size_t& got, bool& stopped);
  bool write_all(int fd, const std::uint8_t* p, std::size_t n);
  bool pause(std::uint32_t ms);  // false when stopped meanwhile
  void record(ReceivedPacket&& r);
  void write_record_file(const ReceivedPacket& r);
  void log(const std::string& line) const;
  void reap(bool all);
  std::uint32_t now() const;

  std::unique_ptr<PacketHandler> handler_;
  ServerOptions options_;
  int listener_ = -1;
  int stop_fd_ = -1;  // eventfd: readable once stop() begins
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex connections_mutex_;
  std::list<Connection> connections_;
  std::mutex handler_mutex_;  // one packet at a time through the handler and its config
  mutable std::mutex mutex_;
  mutable std::condition_variable received_cv_;
  Faults faults_;
  std::uint32_t faulted_answers_ = 0;
  std::vector<ReceivedPacket> records_;
  std::uint64_t next_sequence_ = 1;
  std::uint64_t dropped_ = 0;
  std::uint64_t listed_ = 0;
  std::atomic<std::uint64_t> accepted_{0};
};

// The register's local time as TIME seconds (seconds since 1970 of the local clock).
std::uint32_t local_time_seconds();

}  // namespace fnstand::sim::servers
