// Arbitrary bytes as a .tlv file of document records.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "counting_out.h"
#include "files/file_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  const std::vector<std::uint8_t> file(data, data + size);
  fnstand::fuzz::CountingOut out;
  std::string_view problem;
  fnstand::traceTlvFile(out, file.data(), file.size(), problem);
  return 0;
}
