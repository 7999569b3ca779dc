// The tag dictionary: every tag of the fiscal data formats with its value type and its name.
// The trace names elements from it, the error report names the tag of a drive error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tlv/tlv_type.h"

namespace fnstand {

struct TagInfo {
  std::uint16_t tag;
  TlvType type;
  const char* name;  // cp1251
};

// Number of rows, the closing {0, ARRAY, "неизвестный тег"} row included.
inline constexpr std::size_t kTagDictionarySize = 224;

// The rows in dictionary order: the document and message containers first, then ascending tag
// order (1226 before 1225), the closing row last.
std::span<const TagInfo, kTagDictionarySize> tag_dictionary();

// The first row whose tag matches; the closing row (type ARRAY, "неизвестный тег") for a tag the
// dictionary lacks, tag 0 included.
const TagInfo& tag_info(std::uint16_t tag);

}  // namespace fnstand
