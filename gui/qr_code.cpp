/*
 * Encodes a text with libqrencode and copies the modules into a QrModules, so callers never hold
 * the library's memory.
 */
#include "qr_code.h"

#include <qrencode.h>

#include <string>

namespace fnstand::gui {

QrModules encodeQr(std::string_view text) {
  QrModules out;
  const std::string copy(text);  // the library takes a NUL-terminated string
  QRcode* code = QRcode_encodeString(copy.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  if (code == nullptr) return out;
  out.size = code->width;
  out.dark.resize(static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width));
  // Bit 0 of a library byte is the colour, 1 for dark; the other bits tell the module's role and
  // are masked off.
  for (std::size_t i = 0; i < out.dark.size(); ++i) out.dark[i] = (code->data[i] & 1) != 0;
  QRcode_free(code);
  return out;
}

}  // namespace fnstand::gui
