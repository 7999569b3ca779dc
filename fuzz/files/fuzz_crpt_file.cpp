// Arbitrary bytes as a .crpt archive: the count, the offsets and every record's length come
// from the file and must never take a read past its end.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "counting_out.h"
#include "files/file_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact copy, so a read one byte past the file is outside the allocation.
  const std::vector<std::uint8_t> file(data, data + size);
  fnstand::fuzz::CountingOut out;
  std::string_view problem;
  fnstand::traceCrptFile(out, file.data(), file.size(), problem);
  return 0;
}
