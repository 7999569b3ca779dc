// The value type of a tag, numbered as the tag dictionary stores it.
#pragma once

#include <cstdint>

namespace fnstand {

enum class TlvType : std::uint8_t {
  End = 0,  // end row of a schema level; never a tag's type
  STLV = 1,
  BYTE = 2,
  INT16 = 3,
  INT32 = 4,
  TIME = 5,
  VLN = 6,
  FVLN = 7,
  ASCII = 8,
  ARRAY = 9,
};

}  // namespace fnstand
