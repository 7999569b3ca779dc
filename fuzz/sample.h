// The costly part of a target that is not the code it fuzzes (a frame trace formatted for nobody,
// a journal replayed to prove what the last input already proved) runs for one input in `n`.
// The choice is a hash of the input, so an input always takes the same path: its coverage is
// stable and a finding replays with the same fuzzer. The replay twins (FNSTAND_FUZZ_REPLAY) take
// every path on every input, so the corpus run of `make test` checks each input in full.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fnstand::fuzz {

inline bool sampled(const std::uint8_t* data, std::size_t size, std::uint32_t n) {
#ifdef FNSTAND_FUZZ_REPLAY
  (void)data;
  (void)size;
  (void)n;
  return true;
#else
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h % n == 0;
#endif
}

}  // namespace fnstand::fuzz
