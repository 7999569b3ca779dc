// A document's elements as the tests read them back: each value under its tag, numbers in the
// drive's byte order, texts in the drive's code page.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/cp1251.h"
#include "tlv/tlv.h"

namespace fnstand::testing::tlv {

using Value = std::vector<std::uint8_t>;
using Elements = std::multimap<std::uint16_t, Value>;

// The top-level elements of `bytes`, in order; none when it does not open.
inline Elements elements(const Value& bytes) {
  Elements out;
  TlvReader r;
  if (r.open_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size())) != rc::Ok) return out;
  do {
    const auto v = r.value();
    out.emplace(r.tag(), Value(v.begin(), v.end()));
  } while (r.next() == rc::Ok);
  r.finish(rc::Ok);
  return out;
}

// The first value of `tag`; EE EE, which no test expects, when there is none.
inline Value one(const Elements& e, std::uint16_t tag) {
  auto it = e.find(tag);
  return it == e.end() ? Value{0xEE, 0xEE} : it->second;
}

// A little-endian unsigned number.
inline std::uint64_t number(const Value& v) {
  std::uint64_t n = 0;
  for (std::size_t i = v.size(); i-- > 0;) n = (n << 8) | v[i];
  return n;
}

// A text as the drive stores it (code page 866).
inline Value text(std::string_view s) {
  const std::string wire = cp1251_to_cp866(s);
  return Value(wire.begin(), wire.end());
}

}  // namespace fnstand::testing::tlv
