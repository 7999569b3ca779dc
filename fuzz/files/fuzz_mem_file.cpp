// Arbitrary bytes as a .mem message file through the size check and the message display: the
// transport header, the message header and the document.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/message_dump.h"
#include "app/scripted_ui.h"
#include "files/file_readers.h"
#include "output/output.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  const std::vector<std::uint8_t> file(data, data + size);
  std::string_view problem;
  if (fnstand::checkMessageFileSize(file.size(), problem) != fnstand::rc::Ok) return 0;
  fnstand::Output output;
  fnstand::ScriptedUi ui;
  fnstand::showOfdMessage(output, ui, file.data(), file.size());
  return 0;
}
