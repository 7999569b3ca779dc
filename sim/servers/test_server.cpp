/*
 * Accepts loopback connections and runs each on its own thread, which reads a packet, passes it to
 * the handler, applies the faults still due and then answers, stays silent or closes. Only the
 * accept thread adds connections, and it also joins finished ones, until stop() has joined it and
 * takes over that work. One eventfd is in the poll set of each blocking wait, so a single write
 * wakes them all. Faults and records share one mutex, the connection list has another, and a third
 * lets one packet at a time through the handler.
 */
#include "sim/servers/test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace fnstand::sim::servers {

namespace {

// A negative descriptor counts as already closed, so cleanup paths need no check of their own.
int close_fd(int fd) {
  return fd >= 0 ? ::close(fd) : 0;
}  // close is not retried on EINTR

// Must run right after the failed call, before anything else can change errno.
std::string errno_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// The answer faults that are still due for this answer.
Faults due_faults(const Faults& f, bool due) {
  if (due) return f;
  // Once the budget in `times` is spent, only the faults that act on a whole connection or its
  // first packets remain; the answer faults fall back to their defaults.
  Faults n;
  n.refuse_connections = f.refuse_connections;
  n.close_at_once = f.close_at_once;
  n.never_read = f.never_read;
  n.unanswered_per_connection = f.unanswered_per_connection;
  return n;
}

// Names the faults that `times` limits. unanswered_per_connection is left out because it has its
// own count per connection.
bool any_answer_fault(const Faults& f) {
  return f.never_answer || f.delay_ms || f.close_mid_answer || f.wrong_signature || f.wrong_s_version ||
         f.oversized_body || f.receipt != ReceiptFault::None;
}

}  // namespace

std::uint32_t local_time_seconds() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&t, &local);
  // tm_gmtoff is positive east of Greenwich: at UTC+3, t = 1000 gives 1000 + 10800 = 11800. A sum
  // below zero, possible just after 1970 in a western zone, becomes 0 instead of wrapping round.
  const std::int64_t s = static_cast<std::int64_t>(t) + local.tm_gmtoff;
  return s < 0 ? 0 : static_cast<std::uint32_t>(s);
}

// faults_ is read from the member options_, since the parameter has been moved from by then. This
// relies on options_ being declared before faults_.
TestServer::TestServer(std::unique_ptr<PacketHandler> handler, ServerOptions options)
    : handler_(std::move(handler)), options_(std::move(options)), faults_(options_.faults) {}

TestServer::~TestServer() {
  stop();
}

// Connection threads and the accept thread call this without a lock, so the callback must cope
// with concurrent calls.
void TestServer::log(const std::string& line) const {
  if (options_.log) options_.log(std::string(handler_->kind()) + ": " + line);
}

// serve() calls this while holding handler_mutex_, so a supplied clock is not entered by two
// connections at once.
std::uint32_t TestServer::now() const {
  return options_.now ? options_.now() : local_time_seconds();
}

// A call on a running server succeeds and changes nothing. Each failure path puts both descriptors
// back to -1, so running() stays false and start() can be tried again.
bool TestServer::start(std::string& error) {
  if (running()) return true;
  // The event is written once and never read back, so it stays readable for every thread that
  // polls it, however late.
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd_ < 0) {
    error = errno_text("eventfd");
    return false;
  }
  // Non-blocking, so a connection that vanishes between poll and accept gives an error instead of
  // hanging the accept loop.
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener_ < 0) {
    error = errno_text("socket");
    close_fd(stop_fd_);
    stop_fd_ = -1;
    return false;
  }
  // A bound socket that does not listen answers a connection attempt with a reset: the
  // register's connect fails as on a server that is down, and the port stays reserved. Such a
  // socket must not share its port, so it goes without SO_REUSEADDR.
  const bool refuse = faults().refuse_connections;
  if (!refuse) {
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(options_.port);
  socklen_t len = sizeof a;
  // getsockname comes last because with port 0 the kernel picks the number during bind; it writes
  // the real port back into the address.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      (!refuse && ::listen(listener_, 16) != 0) ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    // The error text is built before the descriptors are closed, as close could overwrite errno.
    error = "127.0.0.1:" + std::to_string(options_.port) + ": " + std::strerror(errno);
    close_fd(listener_);
    close_fd(stop_fd_);
    listener_ = stop_fd_ = -1;
    return false;
  }
  port_ = ntohs(a.sin_port);
  if (!options_.record_dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options_.record_dir, ec);
    if (ec) {
      error = options_.record_dir + ": " + ec.message();
      close_fd(listener_);
      close_fd(stop_fd_);
      listener_ = stop_fd_ = -1;
      return false;
    }
  }
  // The thread starts after everything that can fail, so no error path has one to join. In
  // refusing mode there is none, and clearing that fault later has no effect until the server is
  // started again.
  if (!refuse) acceptor_ = std::thread([this] { accept_loop(); });
  log("listening on 127.0.0.1:" + std::to_string(port_) + (refuse ? " (refusing connections)" : ""));
  return true;
}

// The order matters: wake the threads, join the acceptor so that no connection can be added, join
// the connections, and only then close the descriptors they were polling. It must not be called
// from one of the server's own threads, for example in the log callback, since a thread cannot
// join itself.
void TestServer::stop() {
  if (!running()) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(stop_fd_, &one, sizeof one);
  if (acceptor_.joinable()) acceptor_.join();
  reap(true);
  close_fd(listener_);
  close_fd(stop_fd_);
  listener_ = stop_fd_ = -1;
  log("stopped");
}

void TestServer::reap(bool all) {
  // Finished entries move to a local list so that the joins happen without the lock. Splicing
  // relinks the node and leaves the Connection at its address, which its thread still refers to.
  std::list<Connection> finished;
  {
    std::lock_guard<std::mutex> lock(connections_mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      // Taken before the splice, after which the iterator belongs to the other list.
      auto next = std::next(it);
      if (all || it->done.load()) finished.splice(finished.end(), connections_, it);
      it = next;
    }
  }
  // The stop event is already readable when `all` is set, so every connection thread ends.
  for (Connection& c : finished) {
    if (c.thread.joinable()) c.thread.join();
    // The descriptor is closed only after the join, so its number cannot be reused while the
    // thread still works with it.
    close_fd(c.fd);
  }
}

void TestServer::accept_loop() {
  std::uint64_t next_id = 1;
  for (;;) {
    pollfd p[2] = {{listener_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    // The one-second limit lets finished connections be reaped even when no new one arrives.
    const int r = ::poll(p, 2, 1000);
    if (r < 0 && errno != EINTR) {
      log(errno_text("poll"));
      return;
    }
    if (p[1].revents) return;
    // Reaping before the count below keeps ended connections from using up places under
    // max_connections.
    reap(false);
    if (r <= 0 || !(p[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) log(errno_text("accept"));
      continue;
    }
    accepted_.fetch_add(1);
    const std::uint64_t id = next_id++;
    const Faults f = faults();
    std::size_t open = 0;
    {
      std::lock_guard<std::mutex> lock(connections_mutex_);
      open = connections_.size();
    }
    // With max_connections = 2 and two open, the third is accepted, counted and closed without
    // reading.
    if (f.close_at_once || open >= options_.max_connections) {
      log("connection " + std::to_string(id) +
          (f.close_at_once ? ": closed at once (fault)" : ": closed, too many connections"));
      close_fd(fd);
      continue;
    }
    // Small answers go out at once instead of waiting for earlier data to be acknowledged.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard<std::mutex> lock(connections_mutex_);
    // A list keeps its elements in place, so the reference captured by the thread stays valid as
    // others come and go.
    Connection& c = connections_.emplace_back();
    c.fd = fd;
    c.thread = std::thread([this, &c, id] {
      serve(c, id);
      // Set last, because reap() may join the thread and destroy the entry once it sees this.
      c.done.store(true);
    });
  }
}

bool TestServer::pause(std::uint32_t ms) {
  pollfd p = {stop_fd_, POLLIN, 0};
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // The remaining time is worked out anew each round, so an interrupted poll does not lengthen
    // the pause: 100 ms interrupted after 40 waits 60 more.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r > 0) return false;
  }
}

// False covers a stop, a time-out, an error and a peer that closed; `got` tells how far it came
// and `stopped` singles out the stop. With n = 0 it succeeds without touching the socket, which is
// how an empty body passes.
bool TestServer::read_exact(int fd, std::uint8_t* out, std::size_t n, std::size_t& got, bool& stopped) {
  got = 0;
  stopped = false;
  while (got < n) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    // The time-out starts again after each piece received, so it limits silence and not the length
    // of the whole read.
    const int r = ::poll(p, 2, static_cast<int>(options_.idle_timeout_ms));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (p[1].revents) {
      stopped = true;
      return false;
    }
    if (r == 0) return false;  // idle time-out
    // A hang-up or socket error also ends the poll, and recv then reports it as 0 or a failure.
    const ssize_t k = ::recv(fd, out + got, n - got, 0);
    if (k < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    if (k == 0) return false;
    got += static_cast<std::size_t>(k);
  }
  return true;
}

// Sends everything or returns false, possibly after a part has gone out, so the caller must then
// give up the connection. The time-out applies to each wait for buffer space.
bool TestServer::write_all(int fd, const std::uint8_t* p, std::size_t n) {
  std::size_t sent = 0;
  while (sent < n) {
    pollfd q[2] = {{fd, POLLOUT, 0}, {stop_fd_, POLLIN, 0}};
    const int r = ::poll(q, 2, static_cast<int>(options_.write_timeout_ms));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || q[1].revents) return false;
    // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE and by default end
    // the process.
    const ssize_t k = ::send(fd, p + sent, n - sent, MSG_NOSIGNAL);
    if (k < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    sent += static_cast<std::size_t>(k);
  }
  return true;
}

void TestServer::serve(Connection& c, std::uint64_t id) {
  Session session;
  session.id = id;
  const std::string name = "connection " + std::to_string(id);
  log(name + ": open");
  // Looked at once, when the connection opens; changing this fault later does not affect
  // connections already being served.
  if (faults().never_read) {
    // The peer's packet stays in the socket's buffers; it learns nothing until its own
    // time-out, and the connection ends when it closes its side (or goes idle).
    log(name + ": reading nothing (fault)");
    for (;;) {
      // POLLIN is not requested for the peer, or its unread packet would wake the poll again and
      // again.
      pollfd p[2] = {{c.fd, POLLRDHUP, 0}, {stop_fd_, POLLIN, 0}};
      const int r = ::poll(p, 2, static_cast<int>(options_.idle_timeout_ms));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0 || p[1].revents || (p[0].revents & (POLLRDHUP | POLLHUP | POLLERR))) break;
    }
    log(name + ": closed");
    return;
  }
  for (;;) {
    std::uint8_t hb[kTransportHeaderSize];
    std::size_t got = 0;
    bool stopped = false;
    if (!read_exact(c.fd, hb, sizeof hb, got, stopped)) {
      // No bytes at all means the peer left between packets, which is a normal end and is not
      // logged as a cut.
      if (!stopped && got > 0)
        log(name + ": closed inside a transport header (" + std::to_string(got) + " of 30 bytes)");
      break;
    }
    const TransportHeader h = parse_transport_header(std::span<const std::uint8_t, kTransportHeaderSize>(hb));
    ReceivedPacket rec;
    rec.connection = id;
    rec.header = h;
    // Numbered on arrival: the packet is listed only after its answer is out, and by then the
    // peer may have sent the next one on another connection.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      rec.sequence = next_sequence_++;
    }
    if (!handler_->header_acceptable(h, rec.problems)) {
      rec.kind = "refused header";
      log(name + ": " + (rec.problems.empty() ? "unknown header" : rec.problems.front()) +
          "; closing without an answer");
      record(std::move(rec));
      break;
    }
    // The size field has 16 bits, so one packet needs at most 65535 bytes here.
    rec.body.resize(h.body_size);
    if (!read_exact(c.fd, rec.body.data(), rec.body.size(), got, stopped)) {
      // A body cut off by stop() is not recorded, so its sequence number stays unused.
      if (!stopped) {
        log(name + ": closed inside a body (" + std::to_string(got) + " of " + std::to_string(h.body_size) +
            " bytes)");
        // Cut to what arrived, so the record does not show zeros that were never sent.
        rec.body.resize(got);
        rec.kind = "truncated packet";
        rec.problems.push_back("body ends after " + std::to_string(got) + " of " +
                               std::to_string(h.body_size) + " bytes");
        record(std::move(rec));
      }
      break;
    }
    ++session.packets;
    bool due = false;
    Faults f;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      f = faults_;
      // Checked and counted under one lock, so two connections cannot both take the last faulted
      // answer. With times = 2, the first two packets get the faults and the third does not.
      due = any_answer_fault(f) && (f.times == 0 || faulted_answers_ < f.times);
      if (due && f.times != 0) ++faulted_answers_;
    }
    f = due_faults(f, due);
    Reply reply;
    {
      std::lock_guard<std::mutex> lock(handler_mutex_);
      reply = handler_->handle(h, rec.body, session, f, now(), rec);
    }
    for (const std::string& p : rec.problems) log(name + ": " + rec.kind + ": " + p);
    if (reply.action == Reply::Action::Close) {
      log(name + ": " + rec.kind + " not taken; closing without an answer");
      record(std::move(rec));
      break;
    }
    // The handler has already run, so a withheld packet is still decoded and recorded. With
    // unanswered_per_connection = 2, packets 1 and 2 get nothing and packet 3 is answered.
    const bool withheld = f.never_answer || session.packets <= f.unanswered_per_connection;
    if (reply.action == Reply::Action::Silent || withheld) {
      log(name + ": " + rec.kind + " received, no answer" + (withheld ? " (fault)" : ""));
      record(std::move(rec));
      continue;
    }
    if (f.wrong_signature) reply.header.signature[3] ^= 0x01;
    if (f.wrong_s_version) reply.header.s_version = reply.wrong_s_version;
    if (f.oversized_body && reply.body.size() <= reply.body_limit)
      reply.body.resize(reply.body_limit + 1u, 0);
    // The same clamped size goes into the header and limits the bytes copied below, so the two
    // agree.
    reply.header.body_size = static_cast<std::uint16_t>(std::min<std::size_t>(reply.body.size(), 0xFFFF));
    Bytes out(kTransportHeaderSize);
    const auto hdr = build_transport_header(reply.header);
    std::copy(hdr.begin(), hdr.end(), out.begin());
    out.insert(out.end(), reply.body.begin(), reply.body.begin() + reply.header.body_size);
    if (f.delay_ms && !pause(f.delay_ms)) {
      record(std::move(rec));
      break;
    }
    if (f.close_mid_answer) {
      // A 100-byte body gives 30 + 50 = 80 bytes sent; an empty one gives 15, half of the header.
      const std::size_t part =
          reply.body.empty() ? kTransportHeaderSize / 2 : kTransportHeaderSize + reply.body.size() / 2;
      write_all(c.fd, out.data(), part);
      log(name + ": closed in the middle of the answer (fault, " + std::to_string(part) + " of " +
          std::to_string(out.size()) + " bytes)");
      record(std::move(rec));
      break;
    }
    rec.answered = write_all(c.fd, out.data(), out.size());
    log(name + ": " + rec.kind + (rec.number ? " " + std::to_string(rec.number) : std::string()) +
        (rec.answered ? " answered, " + std::to_string(reply.body.size()) + " body bytes"
                      : " answer not sent"));
    // Copied first because rec is moved away on the next line.
    const bool ok = rec.answered;
    record(std::move(rec));
    if (!ok) break;
  }
  ::shutdown(c.fd, SHUT_RDWR);
  log(name + ": closed");
}

void TestServer::record(ReceivedPacket&& r) {
  // The file is there before the packet is listed, so a test that sees one finds the other.
  if (!options_.record_dir.empty() && !r.body.empty()) write_record_file(r);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts dropped packets too, so wait_received() can wait for more than max_records.
    ++listed_;
    if (options_.max_records == 0) {
      ++dropped_;
    } else {
      if (records_.size() >= options_.max_records) {
        // The list is sorted by sequence, so the front is the earliest arrival kept.
        records_.erase(records_.begin());
        ++dropped_;
      }
      // Two connections may list out of turn; the record stays in the order of arrival.
      const auto at =
          std::upper_bound(records_.begin(), records_.end(), r.sequence,
                           [](std::uint64_t s, const ReceivedPacket& p) { return s < p.sequence; });
      // If packet 6 was listed before 5, the search stops at 6 and 5 goes in front of it.
      records_.insert(at, std::move(r));
    }
  }
  received_cv_.notify_all();
}

void TestServer::write_record_file(const ReceivedPacket& r) {
  char name[96];
  std::string kind = r.kind;
  for (char& ch : kind)
    if (ch == ' ') ch = '-';
  // Packet 7, cut short before its number was decoded, becomes 000007-truncated-packet-0.bin.
  std::snprintf(name, sizeof name, "%06llu-%s-%u.bin", static_cast<unsigned long long>(r.sequence),
                kind.c_str(), static_cast<unsigned>(r.number));
  const std::filesystem::path path = std::filesystem::path(options_.record_dir) / name;
  // Written under a temporary name and then renamed, so a reader never finds a half-written file
  // under the final name.
  const std::filesystem::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(r.body.data()), static_cast<std::streamsize>(r.body.size()));
    if (!out) {
      log("cannot write " + tmp.string());
      return;
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) log("cannot write " + path.string() + ": " + ec.message());
}

void TestServer::set_faults(const Faults& f) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_ = f;
  // Each call gives the new faults a full `times` budget, even when they equal the old ones.
  faulted_answers_ = 0;
}

Faults TestServer::faults() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return faults_;
}

std::vector<ReceivedPacket> TestServer::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so the caller can go through it while packets keep arriving.
  return records_;
}

std::uint64_t TestServer::dropped_records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

bool TestServer::wait_received(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // listed_ never goes down, so `count` is measured from the creation of the server and not from
  // this call.
  return received_cv_.wait_for(lock, timeout, [&] { return listed_ >= count; });
}

}  // namespace fnstand::sim::servers
