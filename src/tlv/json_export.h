// Fiscal documents as JSON, in the form the tax service and the operators exchange them: one
// object {"<document name>": {...}} per document, with the published field names.
//
// Values: integers for BYTE, INT16, INT32 and VLN (money in kopecks), the Unix seconds the
// document stores for TIME, decimals for FVLN, texts (cp866 in the document) as UTF-8 without
// their trailing spaces, byte arrays as lowercase hex except 1077, the fiscal sign as printed
// on receipts (the last four bytes read big-endian). Nested STLVs are objects; a tag that may
// repeat in its container (items, user properties, ...) is always an array, and so is any tag
// that does repeat.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/result.h"

namespace fnstand {

// Where a document failed to convert.
struct JsonExportError {
  std::size_t offset = 0;  // from the start of the bytes given
  std::uint16_t tag = 0;   // the element that does not fit, 0 when a header is cut
};

// Whether a tag is written as an array even when it occurs once in its container.
bool json_repeats(std::uint16_t tag);

// One document: the container element (the type as its tag, the length, the elements). The
// object is appended to `out` without a line end. A header or element that overruns its
// container, a value whose length does not fit its type, bytes after the container or nesting
// deeper than 8 give 342 (TlvLogic) with `error` set, and `out` is left as it was.
ResultCode document_to_json(const std::uint8_t* bytes, std::size_t n, std::string& out,
                            JsonExportError* error = nullptr);

// Documents back to back (a .tlv file): one object per line, each ending with "\n". Nothing is
// appended when one of them fails.
ResultCode documents_to_json(const std::uint8_t* bytes, std::size_t n, std::string& out,
                             JsonExportError* error = nullptr);

}  // namespace fnstand
