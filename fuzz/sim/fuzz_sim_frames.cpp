// Arbitrary request bytes into the virtual drive: it must never crash, every answer must be a
// well-formed frame within the answer limits, and whatever state the bytes leave must survive
// the state file unchanged.
//
// Input: byte 0 selects the mode. Bit 0 clear: the rest is a raw byte stream, fed in pieces of
// (byte 0 >> 2) + 1 bytes. Bit 0 set: the rest is a list of requests {command, length (2 LE,
// taken modulo the bytes left), data} that are framed with a correct CRC, so the commands' own
// checks are reached. Bit 1 set: the drive is registered and has a shift open beforehand.
//
// The two starting drives are made once and copied per input. Every change is journaled through
// the state store, and the state file and journal are checked, on a sample of the inputs
// (fuzz/sample.h): they are the drive's whole cost, and the state file has its own target.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "../sample.h"
#include "sim/drive_front.h"
#include "sim/frame.h"
#include "sim/state_file.h"
#include "sim/virtual_drive.h"
#include "tlv/crc.h"

using namespace fnstand::sim;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_answer(const std::vector<std::uint8_t>& f) {
  if (f.empty()) return;  // lost by a fault; none configured here, but harmless
  check(f.size() >= 6 && f[0] == kFrameStart);
  const std::size_t length = f[1] | (f[2] << 8);
  check(length >= 1 && f.size() == length + 5);
  check(fnstand::crc16(f.data() + 1, f.size() - 3) == (f[f.size() - 2] | (f[f.size() - 1] << 8)));
  if (f[3] == status::Ok) {
    check(length - 1 <= 1024);
  } else {
    check(length - 1 <= 128);
  }
}

void prepare(VirtualDrive& d) {
  const std::vector<std::uint8_t> dt = {26, 3, 1, 9, 0};
  d.execute(0xA2, std::vector<std::uint8_t>{0, 4});
  std::vector<std::uint8_t> end = dt;
  end.resize(52, ' ');
  end[37] = 1;
  end[38] = 0;
  end[39] = 0x10;
  d.execute(0xA3, end);
  d.execute(0x11, std::vector<std::uint8_t>{26, 3, 1, 10, 0});
  d.execute(0x12, {});
}

std::int64_t fixed_wall() {
  return 1772359200;
}

DriveState starting_state(bool prepared) {
  DriveIdentity id;
  id.secret = {7};
  VirtualDrive d(VirtualDrive::factory_state(id, fixed_wall()), fixed_wall);
  if (prepared) prepare(d);
  return d.state();
}

// A fresh drive and one registered with a shift open, as a restarted fnsim would load them.
const DriveState& start(bool prepared) {
  static const DriveState fresh = starting_state(false);
  static const DriveState ready = starting_state(true);
  return prepared ? ready : fresh;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  VirtualDrive drive(start(mode & 2), fixed_wall);
  const bool journaled = fnstand::fuzz::sampled(data, size, 64);
  // Every change goes through the state store over memory, as fnsim's go through its files.
  MemoryMedium medium;
  StateStore store(medium);
  std::string error;
  DriveFront::Persist persist;
  if (journaled) {
    check(store.create(drive.state(), error));
    persist = [&](const DriveState& s) { return store.commit(s, drive.touched(), error); };
  }
  DriveFront front(drive, {}, std::move(persist));
  const std::uint8_t* p = data + 1;
  std::size_t left = size - 1;
  std::uint32_t tick = 0;
  if (!(mode & 1)) {
    const std::size_t piece = (mode >> 2) + 1u;
    while (left) {
      const std::size_t n = left < piece ? left : piece;
      for (const auto& o : front.feed({p, n}, tick += 10)) check_answer(o.bytes);
      p += n;
      left -= n;
    }
  } else {
    while (left >= 3) {
      const std::uint8_t cmd = p[0];
      std::size_t n = p[1] | (p[2] << 8);
      p += 3;
      left -= 3;
      n = left ? n % (left + 1) : 0;
      const std::vector<std::uint8_t> f = build_frame(cmd, {p, n});
      for (const auto& o : front.feed(f, tick += 10)) check_answer(o.bytes);
      p += n;
      left -= n;
    }
  }
  check(!front.failed());

  // The queries keep agreeing with each other.
  const Answer st = drive.execute(0x30, {});
  const Answer shift = drive.execute(0x10, {});
  check(st.status == 0 && st.data.size() == 30 && shift.status == 0 && shift.data.size() == 5);
  check(st.data[3] == shift.data[0]);
  const std::uint32_t last = st.data[26] | (st.data[27] << 8) | (st.data[28] << 16) | (st.data[29] << 24);
  check(last == drive.state().documents.size());
  if (!journaled) return 0;

  // Whatever state this is, the state file keeps it exactly.
  const std::vector<std::uint8_t> bytes = encode_state(drive.state());
  DriveState back;
  check(decode_state(bytes, back, error));
  check(encode_state(back) == bytes);
  // And its journal replays to the same state (the two queries above changed nothing).
  StateStore restarted(medium);
  DriveState replayed;
  check(restarted.load(replayed, error) == LoadResult::Loaded);
  check(encode_state(replayed) == bytes);
  return 0;
}
