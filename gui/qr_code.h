// A QR code's modules for a receipt's code text (libqrencode, error correction level M, the
// level receipts print with).
#pragma once

#include <string_view>
#include <vector>

namespace fnstand::gui {

struct QrModules {
  int size = 0;            // modules per side; 0 when the text could not be encoded
  std::vector<bool> dark;  // row by row
  bool at(int x, int y) const { return dark[static_cast<std::size_t>(y * size + x)]; }
};

QrModules encodeQr(std::string_view text);

}  // namespace fnstand::gui
