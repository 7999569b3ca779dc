/*
 * Replays a capture as log text. traceCapture parses the whole file first, then hands each record
 * in file order to the printer for its link and direction. The drive printers decode the frame's
 * bytes themselves and check the size before each part they read, so a frame cut short prints as
 * far as it goes.
 */
#include "capture_trace.h"

#include "link/fn_exchange.h"
#include "output/capture.h"
#include "servers/server_link.h"
#include "tlv/crc.h"

namespace fnstand::cli {

namespace {

// MsgSend's lines: the header, then the data (masked bytes as "**", as the log had them).
void traceRequest(TextOut& out, const CaptureRecord& r) {
  const std::vector<std::uint8_t>& f = r.bytes;
  // Guards the header reads below and keeps the subtraction for n from wrapping.
  if (f.size() < FnFrame::kOverhead) {
    out.printf("MsgSend: frame of %zu bytes\n", f.size());
    return;
  }
  const std::size_t n = f.size() - FnFrame::kOverhead;
  out.write("MsgSend ");
  out.printf("mst %x ", f[0]);
  // Low byte first: 2C 01 is 300. The printed length is the frame's own field, while the dump's
  // size comes from the bytes captured.
  out.printf("len %u ", static_cast<unsigned>(f[1] | (f[2] << 8)));
  out.printf("cmd %x \n", f[3]);
  WriteHexTrace(out, string_printf("In [%zu]", n), f.data() + 4, n, n, r.maskedBytes);
}

// MsgResponse's lines, as far as the answer came; a CRC that does not match is shown as the
// log showed it.
void traceAnswer(TextOut& out, const CaptureRecord& r) {
  const std::vector<std::uint8_t>& f = r.bytes;
  out.write("wait read \n");
  if (f.size() < FnFrame::kHeaderSize) return;
  const std::size_t length = static_cast<std::size_t>(f[1] | (f[2] << 8));
  out.write("MsgResponse ");
  out.printf("mst %x ", f[0]);
  out.printf("len %u ", static_cast<unsigned>(length));
  out.printf("ack %x \n", f[3]);
  // The length counts the ack byte, so zero would make n wrap around.
  if (f[0] != FnFrame::kStart || length == 0) return;
  const std::size_t n = length - 1;
  if (f.size() < FnFrame::kHeaderSize + n) return;
  WriteHexTrace(out, string_printf("Out [%02zu]", n), f.data() + 4, n, r.capacity);
  if (f.size() < FnFrame::kOverhead + n) return;
  // The CRC covers the length, ack and data but not the start byte. With length 3, n is 2: five
  // bytes from offset 1 are summed and the CRC sits at offsets 6 and 7.
  const std::uint16_t computed = crc16(f.data() + 1, 3 + n);
  const auto received = static_cast<std::uint16_t>(f[4 + n] | (f[5 + n] << 8));
  if (computed != received) out.printf("err crc %04x %04x\n", computed, received);
}

void traceServer(TextOut& out, const CaptureRecord& r) {
  std::string text;
  if (r.direction == CaptureDirection::Out) {
    text = string_printf("\n----- Send to server [%u]:", static_cast<unsigned>(r.bytes.size()));
    appendHexTrace(text, r.bytes.data(), r.bytes.size());
    text.append("\n\n");
  } else {
    text = string_printf("Recive from server [%u]:", static_cast<unsigned>(r.bytes.size()));
    appendHexTrace(text, r.bytes.data(), r.bytes.size());
    text.push_back('\n');
  }
  out.write(text);
}

}  // namespace

bool traceCapture(const std::vector<std::uint8_t>& bytes, TextOut& out, std::string& error) {
  std::vector<CaptureRecord> records;
  if (readCapture(bytes.data(), bytes.size(), records, error) != rc::Ok) return false;
  for (const CaptureRecord& r : records) {
    // Tested before the direction, since server records have one too and would otherwise be
    // decoded as drive frames.
    if (r.linkType == kCaptureLinkServer)
      traceServer(out, r);
    else if (r.direction == CaptureDirection::Out)
      traceRequest(out, r);
    else
      traceAnswer(out, r);
  }
  return true;
}

}  // namespace fnstand::cli
