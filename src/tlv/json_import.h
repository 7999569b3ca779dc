// A document in JSON (from this tool or an operator's service) back into the drive's TLV: the
// container element with the document type as its tag, so the trace and the printouts read it
// as a document of the archive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "tlv/json_value.h"

namespace fnstand {

struct JsonImportError {
  std::string path;  // JSON pointer of the member that failed, "/receipt/items/0/price"
  std::string what;
};

// The tag a name stands for inside `container` (a document type at the top level): the tag
// whose row names that container, else one named anywhere, else the one tag named so only
// elsewhere; "tag" and a number is that tag. 0 when no tag or more than one fits.
std::uint16_t json_tag(const std::string& name, std::uint16_t container);

// {"<document name>": {...}} into the container element, appended to `out`. Values as the
// export writes them; a name that names no tag, a value of the wrong kind or out of its type's
// range, a text outside cp1251, or an element above 65535 bytes is 303 (FileFormat) with
// `error` set, and `out` is left as it was.
ResultCode json_to_document(const JsonValue& document, std::vector<std::uint8_t>& out,
                            JsonImportError* error = nullptr);

}  // namespace fnstand
