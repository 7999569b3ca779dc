// The field names under which fiscal documents are exchanged as JSON (the tax service's form and
// the operators' interfaces): one name per tag, or per tag and container where the same tag
// means different things in different places.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace fnstand {

struct JsonNameRow {
  std::uint16_t tag;
  const char* name;
  std::uint16_t containers[9];  // the tags of the elements it stands in, 0-terminated; none: anywhere
};

std::span<const JsonNameRow> json_name_rows();

// The name of `tag` inside the element `container` (a document type for top-level elements):
// the row of that container, else the row without containers, else the tag's first row; a tag
// without a published name is "tag" and its number ("tag2115"). A document's name (tags 1-100)
// stands only at the top (container 0), and only a document's name stands there.
std::string json_name(std::uint16_t tag, std::uint16_t container);

}  // namespace fnstand
