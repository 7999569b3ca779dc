// The message display of the "Тесты" page: an OFD message, read from the drive or from a .mem
// file, dumped byte by byte and traced (transport header, message header, document) into the
// TLV pane.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/ui.h"
#include "base/result.h"
#include "output/output.h"

namespace fnstand {

// Ok, or FileFormat (303) after the box that says what is wrong: not a message, an encrypted
// message (only its header is shown), or TLV that does not decode.
ResultCode showOfdMessage(Output& output, Ui& ui, const std::uint8_t* bytes, std::size_t n);

}  // namespace fnstand
