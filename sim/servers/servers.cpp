/*
 * Answers the packets of three test servers, OFD, ISM and OKP, each through a handler with the
 * same methods. header_acceptable judges the transport header; handle then checks the body, notes
 * what it finds in the received-packet record and builds the reply. Findings come in two grades: a
 * message that cannot be decoded or is of the wrong kind gets a Close reply, while other oddities
 * are only recorded and still answered. Answers are assembled as a TLV payload, then
 * answer_header, then seal, and the last two can spoil them on purpose as the Faults argument
 * asks. The configuration is shared under a mutex, and handle works on its own copy.
 */
#include "sim/servers/servers.h"

#include <algorithm>

#include "tlv/tlv.h"

namespace fnstand::sim::servers {

namespace {

// Document types the OFD handler answers; the same number must also be the tag of the message's
// container element.
constexpr std::uint8_t kDocumentTypes[] = {1, 11, 2, 5, 3, 31, 4, 41, 21, 6};

std::string pair_text(const Pair& p) {
  return hex_of(p);
}

// The offending text is shown as hex because it may hold bytes that do not print.
void check_drive_number(const TransportHeader& h, std::vector<std::string>& problems) {
  const std::string n = h.drive_number_text();
  if (n.find_first_not_of("0123456789") != std::string::npos)
    problems.push_back("transport drive number is not 16 digits: " +
                       hex_of({reinterpret_cast<const std::uint8_t*>(n.data()), n.size()}));
}

// Header fields that ISM and OKP expect at one fixed value. Mismatches are only recorded and do
// not stop the answer. OFD makes its own checks, as it accepts more than one P-protocol version.
void check_fixed(const TransportHeader& h, const Pair& p_version, std::uint16_t flags,
                 std::vector<std::string>& problems) {
  if (h.p_version != p_version)
    problems.push_back("P-protocol version " + pair_text(h.p_version) + ", not " + pair_text(p_version));
  if (h.flags != flags)
    problems.push_back("flags " +
                       hex_of(std::array<std::uint8_t, 2>{static_cast<std::uint8_t>(h.flags >> 8),
                                                          static_cast<std::uint8_t>(h.flags)}) +
                       ", not " +
                       hex_of(std::array<std::uint8_t, 2>{static_cast<std::uint8_t>(flags >> 8),
                                                          static_cast<std::uint8_t>(flags)}));
  if (h.check_code != 0) problems.push_back("check code " + std::to_string(h.check_code) + ", not 0");
  check_drive_number(h, problems);
}

// The message checks every server makes: whole, CRC right, of the expected direction. Fills the
// record's decoded fields; nothing when the message cannot be taken (the reason is a problem).
std::optional<MessageHeader> take_message(std::span<const std::uint8_t> body, std::uint8_t type,
                                          const TransportHeader& h, ReceivedPacket& rec) {
  // Has to come before any other access to the body: once it passes, the body holds at least the
  // 32 header bytes, which the dereference below and the callers' subspan(kMessageHeaderSize)
  // depend on.
  switch (check_message(body)) {
    case message_error::Length:
      rec.problems.push_back(body.size() < kMessageHeaderSize
                                 ? "body of " + std::to_string(body.size()) + " bytes holds no message header"
                                 : "message length field " + std::to_string(body[0] | body[1] << 8) +
                                       " but " + std::to_string(body.size()) + " body bytes");
      return std::nullopt;
    case message_error::Crc:
      rec.problems.push_back("message CRC wrong");
      return std::nullopt;
    default:
      break;
  }
  const MessageHeader m = *parse_message_header(body);
  // Recorded before the direction check, so a message of the wrong type still shows its number and
  // drive in the record.
  rec.message_type = m.message_type;
  rec.document_type = m.document_type;
  rec.number = m.number;
  // Taken from the message header, not the transport header; the OFD sign and the OKP comparison
  // with 1041 use this text.
  rec.drive_number = digits_of_bcd(m.drive_number);
  if (m.message_type != type) {
    rec.problems.push_back("message type " + hex_of(std::array<std::uint8_t, 1>{m.message_type}) + ", not " +
                           hex_of(std::array<std::uint8_t, 1>{type}));
    return std::nullopt;
  }
  // From here on differences are recorded but the message is still taken.
  if (m.protection_flags != 0 || m.protection_flags2 != 0)
    rec.problems.push_back("message marked as protected");
  if (rec.drive_number != h.drive_number_text())
    rec.problems.push_back("message drive number " + rec.drive_number +
                           " differs from the transport header's " + h.drive_number_text());
  return m;
}

// The single container element after the header; nothing (and a problem) otherwise.
std::optional<std::vector<TlvItem>> take_container(std::span<const std::uint8_t> body, std::uint8_t tag,
                                                   ReceivedPacket& rec) {
  std::vector<TlvItem> top;
  // The body must have passed take_message, or the subspan would start past its end. A second
  // element or stray trailing bytes count as failure too, not just a wrong tag.
  if (!split_tlv(body.subspan(kMessageHeaderSize), top) || top.size() != 1 || top[0].tag != tag) {
    rec.problems.push_back("no single container " + std::to_string(tag) + " after the header");
    return std::nullopt;
  }
  // Copied before the inner split, so the record keeps the content even when its TLV is malformed.
  rec.container.assign(top[0].value.begin(), top[0].value.end());
  std::vector<TlvItem> items;
  if (!split_tlv(top[0].value, items)) {
    rec.problems.push_back("container " + std::to_string(tag) + " holds malformed TLV");
    return std::nullopt;
  }
  // The items point into body, not into the copy in rec, so they last only as long as the body
  // does.
  return items;
}

// An element of any other length is treated as if it were absent; callers then fall back to the
// header or report it missing.
std::optional<std::uint32_t> int32_of(const std::vector<TlvItem>& items, std::uint16_t tag) {
  const TlvItem* i = find_tlv(items, tag);
  if (!i || i->value.size() != 4) return std::nullopt;
  return static_cast<std::uint32_t>(*tlv_unsigned(*i));
}

std::optional<std::uint8_t> byte_of(const std::vector<TlvItem>& items, std::uint16_t tag) {
  const TlvItem* i = find_tlv(items, tag);
  if (!i || i->value.size() != 1) return std::nullopt;
  return i->value[0];
}

// Header of an answer to `m`: the drive's own number echoed.
MessageHeader answer_header(const MessageHeader& m, std::uint8_t type, std::uint8_t document,
                            std::uint32_t number, const Faults& f) {
  MessageHeader a;
  // The Format fault sends the request's own message type back, so the answer claims the wrong
  // direction.
  a.message_type = f.receipt == ReceiptFault::Format ? m.message_type : type;
  a.document_type = document;
  a.drive_number = m.drive_number;
  if (f.receipt == ReceiptFault::DriveNumber) a.drive_number[7] ^= 0x01;  // stays valid BCD
  // The header has three bytes for the number, hence the mask: with the DocumentNumber fault,
  // 0xFFFFFF becomes 0.
  a.number = (f.receipt == ReceiptFault::DocumentNumber ? number + 1 : number) & 0xFFFFFF;
  return a;
}

// Builds a correct message first and then damages only what the fault names.
Bytes seal(const MessageHeader& a, const Bytes& payload, const Faults& f) {
  Bytes m = build_message(a, payload);
  if (f.receipt == ReceiptFault::Crc) {
    // Inverting both bytes makes sure that the CRC cannot match by chance.
    m[2] ^= 0xFF;
    m[3] ^= 0xFF;
  } else if (f.receipt == ReceiptFault::Length) {
    // One more than the real size: a 100-byte message claims 101. The CRC is then computed again
    // over the changed field, so the length is the only thing wrong with the answer.
    const std::uint16_t wrong = static_cast<std::uint16_t>(m.size() + 1);
    m[0] = static_cast<std::uint8_t>(wrong);
    m[1] = static_cast<std::uint8_t>(wrong >> 8);
    const std::uint16_t crc = message_crc(m);
    m[2] = static_cast<std::uint8_t>(crc);
    m[3] = static_cast<std::uint8_t>(crc >> 8);
  }
  return m;
}

// Drive number and flags are echoed from the request; fields not set here keep the defaults of
// TransportHeader.
TransportHeader answer_transport(const TransportHeader& h, const Signature& sig, const Pair& s,
                                 const Pair& p) {
  TransportHeader a;
  a.signature = sig;
  a.s_version = s;
  a.p_version = p;
  a.drive_number = h.drive_number;
  a.flags = h.flags;
  return a;
}

Reply close_reply() {
  Reply r;
  r.action = Reply::Action::Close;
  return r;
}

// Drops the seconds, as the answers carry times in whole minutes: 125 becomes 120.
std::uint32_t whole_minute(std::uint32_t t) {
  return t - t % 60;
}

}  // namespace

// A code that starts with "01" and 14 digits is reduced to those 16 characters:
// "011234567890123421AB" gives "0112345678901234". Any other code gives its first 37 characters,
// or all of it when shorter.
std::string product_id_of(std::string_view code) {
  if (code.size() >= 16 && code.substr(0, 2) == "01" &&
      code.substr(2, 14).find_first_not_of("0123456789") == std::string_view::npos)
    return std::string(code.substr(0, 16));
  return std::string(code.substr(0, 37));
}

// ---------------------------------------------------------------------------------------------
// OFD

bool OfdHandler::header_acceptable(const TransportHeader& h, std::vector<std::string>& problems) const {
  // Only the first mismatch is reported, since the version is compared only under the right
  // signature. The result is taken from the whole list, so `problems` must be empty on entry or a
  // good header is refused.
  if (h.signature != kOfdSignature)
    problems.push_back("signature " + hex_of(h.signature) + ", not 2A08410A");
  else if (h.s_version != kOfdSVersion)
    problems.push_back("S-protocol version " + pair_text(h.s_version) + ", not 81A2");
  return problems.empty();
}

void OfdHandler::set_config(const OfdConfig& c) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_ = c;
}

OfdConfig OfdHandler::config() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return config_;
}

// Turns a fiscal document into an OFD receipt. A damaged message, an unknown document type or a
// bad container closes the connection; a wrong version, flags, check code, 1040 or 1077 is noted
// and the receipt is sent all the same.
Reply OfdHandler::handle(const TransportHeader& h, std::span<const std::uint8_t> body, Session&,
                         const Faults& f, std::uint32_t now, ReceivedPacket& rec) {
  rec.kind = "ofd message";
  // One copy for the whole answer, so a set_config call in between cannot mix old and new settings
  // in it.
  const OfdConfig c = config();
  if (!is_ofd_p_version(h.p_version))
    rec.problems.push_back("P-protocol version " + pair_text(h.p_version) + " unknown");
  if (h.flags != kDataFlags) rec.problems.push_back("flags " + std::to_string(h.flags) + ", not 0014h");
  if (h.check_code != 0) rec.problems.push_back("check code " + std::to_string(h.check_code) + ", not 0");
  check_drive_number(h, rec.problems);
  const auto m = take_message(body, message_type::DriveToOfd, h, rec);
  if (!m) return close_reply();
  if (std::find(std::begin(kDocumentTypes), std::end(kDocumentTypes), m->document_type) ==
      std::end(kDocumentTypes)) {
    rec.problems.push_back("document type " + std::to_string(m->document_type) + " unknown");
    return close_reply();
  }
  const auto doc = take_container(body, m->document_type, rec);
  if (!doc) return close_reply();
  const std::optional<std::uint32_t> fd = int32_of(*doc, 1040);
  // The header carries just the low 24 bits, so 1040 is masked before comparing: 16777217 agrees
  // with a header number of 1.
  if (fd && (*fd & 0xFFFFFF) != m->number)
    rec.problems.push_back("1040 holds FD " + std::to_string(*fd) + ", the header " +
                           std::to_string(m->number));
  // Stays 0 when 1077 is missing or not 6 bytes long; the sign is then computed over that 0.
  std::uint32_t fp = 0;
  const TlvItem* sign = find_tlv(*doc, 1077);
  if (sign && sign->value.size() == 6) {
    // The size test above makes the dereference valid, as fiscal_sign_of_1077 needs at least 4
    // bytes.
    fp = *fiscal_sign_of_1077(sign->value);
  } else {
    rec.problems.push_back("no 1077 of 6 bytes: the receipt's FPO cannot be right");
  }
  // The sign covers four bytes of the number, so the full 1040 value is preferred to the 24 bits
  // of the header.
  const std::uint32_t number = fd.value_or(m->number);

  std::array<std::uint8_t, 18> fpo = operator_fiscal_sign(c.sign_key, rec.drive_number, number, fp);
  // Changes the sign inside the payload before sealing, so length and CRC of the receipt remain
  // right.
  if (f.receipt == ReceiptFault::Sign) fpo[0] ^= 0xFF;
  Bytes payload;
  TlvBuild out(payload);
  // Everything up to the matching end() goes inside this container; the nested 1067 and 1068 are
  // each closed before the next element is added.
  const std::size_t container = out.begin(document_type::OfdReceipt);
  out.time(1012, whole_minute(now));
  out.raw(1078, fpo);
  out.byte(1022, c.answer_code);
  if (!c.ofd_inn.empty()) {
    // Fixed width of 12: a 10-character value gets two trailing spaces, a longer one is cut.
    std::string inn = c.ofd_inn.substr(0, 12);
    inn.resize(12, ' ');
    out.text(1017, inn);
  }
  if (!c.operator_text.empty()) {
    const std::size_t message = out.begin(1067);
    // The limit of 128 bytes applies to the configured text, before the conversion.
    out.text(1019, cp1251_to_cp866(std::string_view(c.operator_text).substr(0, 128)));
    out.end(message);
  }
  // Tests whether a value is set, not whether it is nonzero: a configured 0 is still sent.
  if (c.fn_message_bits) {
    const std::size_t bits = out.begin(1068);
    out.byte(1206, *c.fn_message_bits);
    out.end(bits);
  }
  out.end(container);

  Reply r;
  // The P-protocol version is taken from the request, as several are accepted.
  r.header = answer_transport(h, kOfdSignature, kOfdSVersion, h.p_version);
  r.body =
      seal(answer_header(*m, message_type::OfdToDrive, document_type::OfdReceipt, m->number, f), payload, f);
  r.body_limit = kOfdAnswerLimit;
  r.wrong_s_version = {0x81, 0xA1};
  return r;
}

// ---------------------------------------------------------------------------------------------
// ISM

bool IsmHandler::header_acceptable(const TransportHeader& h, std::vector<std::string>& problems) const {
  // Two S-protocol versions pass here; handle expects the second, 82FB, only on packets without a
  // body.
  if (h.signature != kServerSignature)
    problems.push_back("signature " + hex_of(h.signature) + ", not DD80CAA1");
  else if (h.s_version != kIsmSVersion && h.s_version != kIsmOfdTestSVersion)
    problems.push_back("S-protocol version " + pair_text(h.s_version) + ", not 82A2 or 82FB");
  return problems.empty();
}

void IsmHandler::set_config(const IsmConfig& c) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_ = c;
}

IsmConfig IsmHandler::config() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return config_;
}

// Serves three kinds of packet: an empty body is a test packet and is echoed, a notification gets
// a receipt, a request gets an answer about its marking code. Any other document type is recorded
// and closed.
Reply IsmHandler::handle(const TransportHeader& h, std::span<const std::uint8_t> body, Session&,
                         const Faults& f, std::uint32_t now, ReceivedPacket& rec) {
  const IsmConfig c = config();
  Reply r;
  r.wrong_s_version = {0x82, 0xA1};
  // Must stand before take_message, which would refuse an empty body for having no message header.
  if (body.empty()) {
    rec.kind = "test packet";
    check_fixed(h, kServerPVersion, kTestFlags, rec.problems);
    r.header = h;  // the register reads any 30 bytes back; the echo shows what it sent
    r.header.check_code = 0;
    r.body_limit = kRequestAnswerLimit;
    return r;
  }
  rec.kind = "ism message";
  check_fixed(h, kServerPVersion, kDataFlags, rec.problems);
  // Noted only; the answer goes out with the regular ISM version, whatever the request carried.
  if (h.s_version == kIsmOfdTestSVersion)
    rec.problems.push_back("a packet with S-protocol version 82FB carries a body");
  const auto m = take_message(body, message_type::DriveToServer, h, rec);
  if (!m) return close_reply();
  // Shared by both branches below, which add only the body and its limit.
  r.header = answer_transport(h, kServerSignature, kIsmSVersion, kServerPVersion);

  if (m->document_type == document_type::Notification) {
    rec.kind = "notification";
    const auto items = take_container(body, document_type::Notification, rec);
    if (!items) return close_reply();
    // The header's 24-bit number is the fallback; a 2002 element of 4 bytes replaces it with the
    // full value.
    std::uint32_t number = m->number;
    if (const auto n = int32_of(*items, 2002)) {
      if ((*n & 0xFFFFFF) != m->number)
        rec.problems.push_back("2002 holds " + std::to_string(*n) + ", the header " +
                               std::to_string(m->number));
      number = *n;
    } else {
      rec.problems.push_back("no 2002 notification number");
    }
    if (!find_tlv(*items, 1012)) rec.problems.push_back("no 1012 date-time");
    // answer_header adds 1 for the same fault, so it is given `number`, not `answered`. For
    // notification 7 both the header and 2002 then say 8; passing `answered` would put 9 in the
    // header.
    const std::uint32_t answered = f.receipt == ReceiptFault::DocumentNumber ? number + 1 : number;
    Bytes payload;
    TlvBuild out(payload);
    const std::size_t container = out.begin(document_type::NotificationReceipt);
    out.time(1012, whole_minute(now));
    out.int32(2002, answered);
    out.byte(2111, c.notification_code);
    out.byte(2006, c.notification_results);
    out.end(container);
    r.body =
        seal(answer_header(*m, message_type::ServerToDrive, document_type::NotificationReceipt, number, f),
             payload, f);
    r.body_limit = kNotificationAnswerLimit;
    return r;
  }
  if (m->document_type == document_type::IsmRequest) {
    rec.kind = "ism request";
    const auto items = take_container(body, document_type::IsmRequest, rec);
    if (!items) return close_reply();
    // Same scheme as for notifications, with 2001 in place of 2002.
    std::uint32_t number = m->number;
    if (const auto n = int32_of(*items, 2001)) {
      if ((*n & 0xFFFFFF) != m->number)
        rec.problems.push_back("2001 holds " + std::to_string(*n) + ", the header " +
                               std::to_string(m->number));
      number = *n;
    } else {
      rec.problems.push_back("no 2001 request number");
    }
    // Stays empty when 2000 is missing; the request is still answered, with an empty 2101.
    std::string code;
    if (const TlvItem* i = find_tlv(*items, 2000))
      code.assign(i->value.begin(), i->value.end());
    else
      rec.problems.push_back("no 2000 marking code");
    const std::optional<std::uint8_t> type = byte_of(*items, 2100);
    if (!type) rec.problems.push_back("no 2100 code type");
    const std::optional<std::uint8_t> mode = byte_of(*items, 2102);
    if (!mode) rec.problems.push_back("no 2102 processing mode");
    // Checked for the record only; the planned status has no influence on the answer.
    const std::optional<std::uint8_t> planned = byte_of(*items, 2003);
    if (!planned || *planned < 1 || *planned > 4) rec.problems.push_back("no 2003 planned status 1-4");
    if (!find_tlv(*items, 2114)) rec.problems.push_back("no 2114 request date-time");
    // Looks up the complete code as received, not the shortened product id. Codes that are not
    // listed get the general result.
    const auto listed = c.per_code.find(code);
    const IsmCodeResult& result = listed != c.per_code.end() ? listed->second : c.request;
    const std::uint32_t answered = f.receipt == ReceiptFault::DocumentNumber ? number + 1 : number;
    Bytes payload;
    TlvBuild out(payload);
    const std::size_t container = out.begin(document_type::IsmAnswer);
    out.int32(2001, answered);
    out.byte(2105, result.processing_code);
    out.byte(2005, result.results);
    out.byte(2109, result.status_info);
    // Code type and mode are echoed from the request, with 0 standing in for a missing one.
    out.byte(2100, type.value_or(0));
    out.text(2101, product_id_of(code));
    out.byte(2102, mode.value_or(0));
    out.end(container);
    r.body =
        seal(answer_header(*m, message_type::ServerToDrive, document_type::IsmAnswer, number, f), payload, f);
    r.body_limit = kRequestAnswerLimit;
    return r;
  }
  // Reached only by messages that passed take_message but are neither a notification nor a
  // request.
  rec.problems.push_back("message for document type " + std::to_string(m->document_type) + ", not 81 or 82");
  return close_reply();
}

// ---------------------------------------------------------------------------------------------
// OKP

bool OkpHandler::header_acceptable(const TransportHeader& h, std::vector<std::string>& problems) const {
  if (h.signature != kServerSignature)
    problems.push_back("signature " + hex_of(h.signature) + ", not DD80CAA1");
  else if (h.s_version != kOkpSVersion)
    problems.push_back("S-protocol version " + pair_text(h.s_version) + ", not 82A1");
  return problems.empty();
}

void OkpHandler::set_config(const OkpConfig& c) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_ = c;
}

OkpConfig OkpHandler::config() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return config_;
}

// Unlike the other two servers, OKP has its elements directly after the message header, with no
// container around them. The outcome is sent in the header's processing flags, and successive
// requests of a session step through the configured results.
Reply OkpHandler::handle(const TransportHeader& h, std::span<const std::uint8_t> body, Session& session,
                         const Faults& f, std::uint32_t now, ReceivedPacket& rec) {
  rec.kind = "okp request";
  const OkpConfig c = config();
  check_fixed(h, kServerPVersion, kDataFlags, rec.problems);
  const auto m = take_message(body, message_type::DriveToServer, h, rec);
  if (!m) return close_reply();
  if (m->document_type != document_type::Okp) {
    rec.problems.push_back("document type " + std::to_string(m->document_type) + ", not 0");
    return close_reply();
  }
  std::vector<TlvItem> items;
  if (!split_tlv(body.subspan(kMessageHeaderSize), items)) {
    rec.problems.push_back("malformed TLV after the header");
    return close_reply();
  }
  // With no container element, the record gets everything after the header.
  rec.container.assign(body.begin() + kMessageHeaderSize, body.end());
  std::string factory;
  if (const TlvItem* i = find_tlv(items, 1041)) factory.assign(i->value.begin(), i->value.end());
  // The length is tested first, so a missing 1041 gives one problem and not a second one about a
  // differing number.
  if (factory.size() != 16)
    rec.problems.push_back("no 1041 factory number of 16 characters");
  else if (factory != rec.drive_number)
    rec.problems.push_back("1041 " + factory + " differs from the header's number");
  if (!find_tlv(items, 1012)) rec.problems.push_back("no 1012 date-time");

  // An empty list acts as a single result of 0, which also keeps size() - 1 below from wrapping.
  const std::vector<std::uint8_t> results = c.results.empty() ? std::vector<std::uint8_t>{0} : c.results;
  // The last result repeats once the list is used up: with {1, 0}, rounds 0, 1 and 2 give 1, 0 and
  // 0.
  const std::uint8_t result = results[std::min<std::size_t>(session.okp_round, results.size() - 1)];
  // Counted only here, after the checks that close the connection, so a refused message does not
  // use up a result.
  ++session.okp_round;
  Bytes payload;
  TlvBuild out(payload);
  // Echoes 1041 as received, even if it was empty or did not match the header.
  out.text(1041, factory);
  out.time(1012, whole_minute(now));
  // OKP answers carry number 0; the DocumentNumber fault turns it into 1.
  MessageHeader a = answer_header(*m, message_type::ServerToDrive, document_type::Okp, 0, f);
  // Has to be set before seal(), because the CRC covers the flags.
  a.processing_flags = result;
  Reply r;
  r.header = answer_transport(h, kServerSignature, kOkpSVersion, kServerPVersion);
  r.body = seal(a, payload, f);
  r.body_limit = kRequestAnswerLimit;
  // The version the ISM handler accepts, just as ISM names the OKP one: a real version, but of the
  // other server.
  r.wrong_s_version = {0x82, 0xA2};
  return r;
}

}  // namespace fnstand::sim::servers
