// The OFD, ISM and OKP test servers: what each checks in the packets it receives and how it
// answers. Each is a PacketHandler (usable without sockets) behind a TestServer.
//
// OFD: takes the drive's messages (A5h, container = the document) and answers a receipt
// (5Ah, container 7 {1012, 1078 FPO, 1022, [1017], [1067 {1019}], [1068 {1206}]}) for the FD
// number. ISM: notifications (82) get receipts (84 {1012, 2002, 2111, 2006}), marking requests
// (81) answers (83 {2001, 2105, 2005, 2109, 2100, 2101, 2102}), test packets (body size 0) an
// echo of their header. OKP: key requests get answers whose header byte 7 is the result.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/servers/test_server.h"

namespace fnstand::sim::servers {

struct OfdConfig {
  std::uint8_t answer_code = 0;                 // 1022: 0 accepted; 11 and 14 have texts in the register
  std::string operator_text;                    // cp1251; when not empty: 1067 {1019}, at most 128 characters
  std::optional<std::uint8_t> fn_message_bits;  // 1068 {1206}
  std::string ofd_inn;                          // when not empty: 1017, padded to 12 characters
  std::string sign_key = std::string(kDefaultOperatorSignKey);  // shared with the virtual drive
};

// The ISM's verdict on one marking code.
struct IsmCodeResult {
  std::uint8_t processing_code = 0;  // 2105: 0 correct, 1 request incorrect, 2 code incorrect
  std::uint8_t results = 0x0A;       // 2005: bit 1 crypto check positive, bit 3 status correct
  std::uint8_t status_info = 1;      // 2109: 1 correct, 2 incorrect, 3 turnover suspended
};

struct IsmConfig {
  std::uint8_t notification_code = 0;             // 2111: 0 accepted
  std::uint8_t notification_results = 0;          // 2006: 1 incorrect codes found
  IsmCodeResult request;                          // every code not listed below
  std::map<std::string, IsmCodeResult> per_code;  // by the code's bytes (2000)
};

struct OkpConfig {
  // Result of each round on one connection (header byte 7: 0 done, 1 repeat needed, 2 and other
  // values refused by the drive); the last one repeats. Empty counts as {0}.
  std::vector<std::uint8_t> results = {0};
};

class OfdHandler : public PacketHandler {
 public:
  explicit OfdHandler(OfdConfig c) : config_(std::move(c)) {}
  const char* kind() const override { return "ofd"; }
  bool header_acceptable(const TransportHeader& h, std::vector<std::string>& problems) const override;
  Reply handle(const TransportHeader& h, std::span<const std::uint8_t> body, Session& session,
               const Faults& faults, std::uint32_t now, ReceivedPacket& record) override;
  void set_config(const OfdConfig& c);
  OfdConfig config() const;

 private:
  mutable std::mutex mutex_;
  OfdConfig config_;
};

class IsmHandler : public PacketHandler {
 public:
  explicit IsmHandler(IsmConfig c) : config_(std::move(c)) {}
  const char* kind() const override { return "ism"; }
  bool header_acceptable(const TransportHeader& h, std::vector<std::string>& problems) const override;
  Reply handle(const TransportHeader& h, std::span<const std::uint8_t> body, Session& session,
               const Faults& faults, std::uint32_t now, ReceivedPacket& record) override;
  void set_config(const IsmConfig& c);
  IsmConfig config() const;

 private:
  mutable std::mutex mutex_;
  IsmConfig config_;
};

class OkpHandler : public PacketHandler {
 public:
  explicit OkpHandler(OkpConfig c) : config_(std::move(c)) {}
  const char* kind() const override { return "okp"; }
  bool header_acceptable(const TransportHeader& h, std::vector<std::string>& problems) const override;
  Reply handle(const TransportHeader& h, std::span<const std::uint8_t> body, Session& session,
               const Faults& faults, std::uint32_t now, ReceivedPacket& record) override;
  void set_config(const OkpConfig& c);
  OkpConfig config() const;

 private:
  mutable std::mutex mutex_;
  OkpConfig config_;
};

// A server of one kind with its handler; the handler's config can change while it runs.
template <class Handler, class Config>
class KindServer : public TestServer {
 public:
  explicit KindServer(Config config = {}, ServerOptions options = {})
      : TestServer(std::make_unique<Handler>(std::move(config)), std::move(options)) {}
  void set_config(const Config& c) { static_cast<Handler&>(handler()).set_config(c); }
  Config config() { return static_cast<Handler&>(handler()).config(); }
};

using OfdServer = KindServer<OfdHandler, OfdConfig>;
using IsmServer = KindServer<IsmHandler, IsmConfig>;
using OkpServer = KindServer<OkpHandler, OkpConfig>;

// ISM: the product identifier (2101) answered for a code: "01" and the GTIN when the code
// begins with 01 and 14 digits, else the code's first 37 bytes.
std::string product_id_of(std::string_view code);

}  // namespace fnstand::sim::servers
