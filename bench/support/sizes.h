// The benches' --sizes option: a comma-separated list of archive sizes; anything not a positive
// number is skipped.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace fnstand::bench {

inline std::vector<std::uint32_t> parse_sizes(const char* text) {
  std::vector<std::uint32_t> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ','))
    if (const long v = std::atol(item.c_str()); v > 0) out.push_back(static_cast<std::uint32_t>(v));
  return out;
}

}  // namespace fnstand::bench
