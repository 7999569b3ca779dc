/*
 * Carries out one command transaction with the drive: a request frame is built and written, an
 * answer frame is read and checked, and the status byte becomes a result code. Both FnExchange
 * overloads go through exchange(), which calls MsgSend and, only if that succeeds, MsgResponse.
 * The two halves share the DriveLink: it holds the failure record, the error data that MsgResponse
 * stores and exchange() reads back, and the last drive status. Each frame is also traced to the
 * log and copied to the capture if one is set.
 */
#include "link/fn_exchange.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/hex.h"
#include "tlv/crc.h"

namespace fnstand {

namespace {

constexpr std::size_t kBytesPerTraceLine = 32;

// Starts at header + 1 because the start byte is not covered: the first step takes the two length
// bytes and the command or status byte, and the second continues the same CRC over the data. With
// count 0 the data pointer is not touched, so it may be null.
std::uint16_t frameCrc(const std::uint8_t* header, const std::uint8_t* data, std::size_t count) {
  std::uint16_t crc = crc16(header + 1, FnFrame::kHeaderSize - 1);
  if (count > 0) crc = crc16_update(crc, data, count);
  return crc;
}

}  // namespace

void WriteHexTrace(TextOut& out, std::string_view label, const std::uint8_t* data, std::size_t count,
                   std::size_t referenceLength, std::size_t masked) {
  if (!out.enabled()) return;
  // Seven spaces match a label such as "In [12]", so continuation rows line up under the first;
  // each extra digit of the reference length adds one.
  std::string indent(7, ' ');
  if (referenceLength > 99) indent.push_back(' ');
  if (referenceLength > 999) indent.push_back(' ');
  // One piece per line, each closed by its own line feed, so the log pane gets one entry per row.
  std::string line(label);
  // The break comes before a byte, not after one, so 32 bytes give a single row and 40 give rows
  // of 32 and 8.
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0 && i % kBytesPerTraceLine == 0) {
      line.push_back('\n');
      out.write(line);
      line = indent;
    }
    if (i < masked)
      line.append(" **");
    else
      appendHex(line, data + i, 1, {.separator = ' '});
  }
  line.push_back('\n');
  out.write(line);
}

// Arguments are checked before the link is touched, so a refused request leaves pending input and
// the earlier failure record as they were.
ResultCode MsgSend(DriveLink& link, std::uint8_t command, const std::uint8_t* data, std::size_t count) {
  TextOut& log = link.log();
  if (count > 0 && data == nullptr) {
    log.printf("MsgSend cmd %x: no data for %zu bytes\n", command, count);
    return rc::BadArgument;
  }
  // A length that wraps the 16-bit field would send a different, valid-looking frame.
  const std::size_t frameSize = count + FnFrame::kOverhead;
  // The count is compared first: for a huge count the sum in frameSize could wrap around to a
  // small number and pass the second test.
  if (count > FnFrame::kMaxDataBytes || frameSize > link.maxFrameSize()) {
    log.printf("MsgSend cmd %x: frame of %zu bytes does not fit the link\n", command, frameSize);
    return rc::BadParameters;
  }

  // Input is dropped before the first piece goes out; left over bytes of an earlier answer would
  // otherwise be read as the header of this one.
  link.clearFailure();
  link.discardInput();
  // The command byte is counted too: 300 data bytes give 301, 012Dh, sent as 2D 01. The largest
  // accepted count, 65534, gives 65535 and still fits.
  const auto length = static_cast<std::uint16_t>(count + 1);
  const std::uint8_t header[FnFrame::kHeaderSize] = {FnFrame::kStart,
                                                     static_cast<std::uint8_t>(length & 0xFF),
                                                     static_cast<std::uint8_t>(length >> 8), command};
  if (log.traceFrames()) {
    log.write("MsgSend ");
    log.printf("mst %x ", FnFrame::kStart);
    log.printf("len %u ", static_cast<unsigned>(length));
    log.printf("cmd %x \n", command);
    WriteHexTrace(log, string_printf("In [%zu]", count), data, count, count, link.maskedRequestBytes());
  }

  // Header and data go out with last = false; only the CRC piece is marked last, which is when a
  // transport that collects pieces sends the frame.
  if (ResultCode r = link.write(header, sizeof header, false); r != rc::Ok) return r;
  if (count > 0)
    if (ResultCode r = link.write(data, count, false); r != rc::Ok) return r;
  const std::uint16_t crc = frameCrc(header, data, count);
  const std::uint8_t crcBytes[FnFrame::kCrcSize] = {static_cast<std::uint8_t>(crc & 0xFF),
                                                    static_cast<std::uint8_t>(crc >> 8)};
  const ResultCode r = link.write(crcBytes, sizeof crcBytes, true);
  if (r == rc::Ok) {
    // Only a frame that was written completely is captured. The number of masked bytes is limited
    // to the data actually present.
    if (const std::shared_ptr<FrameCapture> capture = link.capture().get()) {
      std::vector<std::uint8_t> frame(header, header + sizeof header);
      if (count > 0) frame.insert(frame.end(), data, data + count);
      frame.insert(frame.end(), crcBytes, crcBytes + sizeof crcBytes);
      capture->driveFrame(CaptureDirection::Out, static_cast<std::uint8_t>(link.transportKind()),
                          frame.data(), frame.size(), std::min(link.maskedRequestBytes(), count));
    }
  }
  return r;
}

namespace {

// The bytes of one answer as they arrive, into the capture when the answer ends, however it
// ends (a frame cut short or with a bad CRC is captured as far as it came).
class AnswerCapture {
 public:
  AnswerCapture(DriveLink& link, std::size_t capacity)
      : link_(link), capture_(link.capture().get()), capacity_(capacity) {}
  // Runs on every return from MsgResponse, which is how failed answers reach the capture as well.
  // If not even the header arrived, nothing is recorded.
  ~AnswerCapture() {
    if (capture_ && !bytes_.empty())
      capture_->driveFrame(CaptureDirection::In, static_cast<std::uint8_t>(link_.transportKind()),
                           bytes_.data(), bytes_.size(), 0, capacity_);
  }
  AnswerCapture(const AnswerCapture&) = delete;
  AnswerCapture& operator=(const AnswerCapture&) = delete;

  ResultCode read(std::uint8_t* bytes, std::size_t count, bool first) {
    const ResultCode r = link_.read(bytes, count, first);
    // A piece is kept only when its read succeeded, since after a failure the contents of the
    // target are not known to be complete.
    if (r == rc::Ok && capture_) bytes_.insert(bytes_.end(), bytes, bytes + count);
    return r;
  }

 private:
  DriveLink& link_;
  // Held for the whole answer, so the capture object stays alive until the destructor has written
  // to it.
  std::shared_ptr<FrameCapture> capture_;
  std::size_t capacity_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

// Reads header, data and CRC in that order, the header giving the size of the data. Ok means only
// that an answer was received: a drive error also returns Ok, so the caller has to look at
// header.status().
ResultCode MsgResponse(DriveLink& link, FnFrame& header, std::uint8_t* buffer, std::size_t capacity) {
  TextOut& log = link.log();
  const bool frames = log.traceFrames();
  if (frames) log.write("wait read \n");
  if (capacity > FnFrame::kMaxAnswerCapacity) return rc::FrameFormat;
  AnswerCapture answer(link, capacity);
  if (ResultCode r = answer.read(header.header.data(), FnFrame::kHeaderSize, true); r != rc::Ok) return r;

  if (frames) {
    log.write("MsgResponse ");
    log.printf("mst %x ", header.start());
    log.printf("len %u ", static_cast<unsigned>(header.length()));
    log.printf("ack %x \n", header.code());
  }
  // The length counts the status byte, so even an answer without data has length 1 and 0 cannot be
  // a real frame.
  if (header.start() != FnFrame::kStart || header.length() == 0)
    return link.fail({LinkFailure::Kind::Framing, 0, 0,
                      string_printf("answer header %02x, length %u", header.start(),
                                    static_cast<unsigned>(header.length()))});

  const std::size_t n = header.dataCount();
  const std::uint8_t s = header.status();
  const std::uint8_t* source = buffer;
  ErrorData& errors = link.errorData();
  // Short error data goes to the link's ErrorData, leaving the caller's buffer untouched. `source`
  // follows the place the bytes were stored, so the trace and the CRC below work on the right
  // ones. Longer error data goes to the caller's buffer if it fits.
  if (s != 0 && n >= 1 && n <= ErrorData::kCapacity) {
    if (ResultCode r = answer.read(errors.bytes.data(), n, false); r != rc::Ok) return r;
    errors.count = n;
    source = errors.bytes.data();
  } else {
    // An error answer too long for the buffer is left unread; the next MsgSend discards it.
    if (n > capacity && s != 0) return rc::Ok;
    if (n > capacity)
      return link.fail({LinkFailure::Kind::Framing, 0, 0,
                        string_printf("answer of %zu data bytes for a buffer of %zu", n, capacity)});
    if (n > 0)
      if (ResultCode r = answer.read(buffer, n, false); r != rc::Ok) return r;
  }
  // Traced before the CRC is checked, so a damaged answer can be seen in the log too.
  if (frames) WriteHexTrace(log, string_printf("Out [%02zu]", n), source, n, capacity);

  std::uint8_t crcBytes[FnFrame::kCrcSize] = {};
  if (ResultCode r = answer.read(crcBytes, sizeof crcBytes, false); r != rc::Ok) return r;
  // Uses the header exactly as received, with bit 7 of the status byte; status() strips that bit
  // only for interpretation.
  const std::uint16_t computed = frameCrc(header.header.data(), source, n);
  const auto received = static_cast<std::uint16_t>(crcBytes[0] | (crcBytes[1] << 8));
  if (computed != received) {
    log.printf("err crc %04x %04x\n", computed, received);
    return link.fail(
        {LinkFailure::Kind::Crc, 0, 0, string_printf("computed %04x, received %04x", computed, received)});
  }
  return rc::Ok;
}

namespace {

// Tells the two FnExchange overloads apart: Length selects the other code for "no data" and
// ignores the forced flag when deciding whether to record the status.
enum class Variant { Plain, Length };

ResultCode exchange(DriveLink& link, std::uint8_t command, const std::uint8_t* data, std::size_t count,
                    std::uint8_t* buffer, std::size_t capacity, Variant variant, std::size_t* answerLength) {
  FnFrame answer;
  ResultCode r = MsgSend(link, command, data, count);
  if (r == rc::Ok) r = MsgResponse(link, answer, buffer, capacity);
  if (r != rc::Ok) {
    // The pause follows a failure to send or receive. An answer that arrives with a non-zero
    // status returns without it.
    link.clock().sleep_ms(DriveLink::kFailurePauseMs);
    return r;
  }

  const std::uint8_t s = answer.status();
  const bool lengthReported = variant == Variant::Length;
  const LinkFailure refused{LinkFailure::Kind::DeviceStatus, 0, s, {}};
  // Expected answers of some commands: neither is recorded as the drive's status.
  if (s == fn_status::NoData || s == fn_status::KeysUpdateAgain) return link.fail(refused, lengthReported);

  FnStatusRecord record{s, 0};
  const std::uint16_t length = answer.length();
  // Length 2 or 3 means one or two data bytes, which MsgResponse has just stored in ErrorData
  // because the status is non-zero. They are read as little-endian: 34 12 gives 34h + 256 * 12h =
  // 1234h.
  if (s != 0 && (length == 2 || length == 3)) {
    const ErrorData& errors = link.errorData();
    record.errorData = errors.bytes[0] + (length == 3 ? 256u * errors.bytes[1] : 0u);
  }
  const FnLastStatus& status = link.lastStatus();
  // A quiet status suppresses recording, except that in the plain variant the forced flag
  // overrides it. Status 0 is recorded too, replacing an earlier error.
  const bool recordIt = variant == Variant::Plain ? (!status.quiet() || status.forced()) : !status.quiet();
  if (recordIt) link.lastStatus().record(record);

  if (s != 0) return link.fail(refused, lengthReported);
  // Set only on success; after any failure the caller's variable keeps its old value.
  if (answerLength) *answerLength = answer.dataCount();
  return rc::Ok;
}

}  // namespace

ResultCode FnExchange(DriveLink& link, std::uint8_t command, const std::uint8_t* data, std::size_t count,
                      std::uint8_t* buffer, std::size_t capacity) {
  return exchange(link, command, data, count, buffer, capacity, Variant::Plain, nullptr);
}

ResultCode FnExchange(DriveLink& link, std::uint8_t command, const std::uint8_t* data, std::size_t count,
                      std::uint8_t* buffer, std::size_t capacity, std::size_t& answerLength) {
  return exchange(link, command, data, count, buffer, capacity, Variant::Length, &answerLength);
}

}  // namespace fnstand
