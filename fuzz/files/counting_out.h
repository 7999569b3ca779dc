// The trace text of a fuzz run is formatted and counted, not kept.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/text_out.h"

namespace fnstand::fuzz {

class CountingOut final : public TextOut {
 public:
  void write(std::string_view piece) override { bytes += piece.size(); }
  std::size_t bytes = 0;
};

}  // namespace fnstand::fuzz
