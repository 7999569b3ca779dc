// Arbitrary state files into the virtual drive: a file the loader accepts must give a drive
// that answers every command without crashing, and must save back to the same bytes.
//
// Input: byte 0 bit 0 set: the rest is the payload of a state file, given a correct header and
// CRC here so that the section parser is reached; clear: the rest is the whole file as is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sim/frame.h"
#include "sim/state_file.h"
#include "sim/virtual_drive.h"
#include "tlv/crc.h"

using namespace fnstand::sim;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::vector<std::uint8_t> file;
  if (data[0] & 1) {
    const std::uint8_t sig[16] = {'f', 'n', 's', 'i',  'm',  '-',  'd', 'r',
                                  'i', 'v', 'e', '\r', '\n', 0x1a, 0,   0};
    file.assign(sig, sig + 16);
    put32(file, kStateFormatVersion);
    put32(file, static_cast<std::uint32_t>(size - 1));
    file.insert(file.end(), data + 1, data + size);
    put32(file, fnstand::crc32(file.data() + 16, file.size() - 16));
  } else {
    file.assign(data + 1, data + size);
  }
  DriveState state;
  std::string error;
  if (!decode_state(file, state, error)) {
    check(!error.empty());
    return 0;
  }
  VirtualDrive drive(std::move(state), [] { return std::int64_t{1772359200}; });
  const std::uint8_t dt[5] = {26, 3, 1, 12, 0};
  const std::uint8_t fd1[4] = {1, 0, 0, 0};
  const std::uint8_t close16[11] = {26, 3, 1, 12, 1, 1, 0, 0, 0, 0, 0};
  const std::uint8_t one = 1;
  struct Step {
    std::uint8_t cmd;
    std::span<const std::uint8_t> data;
  } steps[] = {
      {0x30, {}},      {0x10, {}},        {0x20, {}},  {0x32, {}},
      {0x3A, {}},      {0x3D, {}},        {0x7A, {}},  {0x7E, {}},
      {0x40, fd1},     {0x41, fd1},       {0x45, fd1}, {0x46, {}},
      {0x46, {}},      {0x21, {&one, 1}}, {0x22, {}},  {0x23, std::span<const std::uint8_t>(fd1).first(4)},
      {0x25, {}},      {0x11, dt},        {0x12, {}},  {0x15, dt},
      {0x16, close16}, {0x18, dt},        {0x19, {}},  {0x13, dt},
      {0x14, {}},      {0x06, {}},
  };
  for (const auto& s : steps) {
    const Answer a = drive.execute(s.cmd, s.data);
    check(a.status != status::Ok || a.data.size() <= 1024);
    const auto f = build_frame(a.status, a.data);
    check(check_request_frame(f).check == FrameCheck::Complete);
  }
  const std::vector<std::uint8_t> bytes = encode_state(drive.state());
  DriveState back;
  check(decode_state(bytes, back, error));
  check(encode_state(back) == bytes);
  return 0;
}
