// Arbitrary bytes as a .ntf notification file: the header's fields and count, each record's
// marker and length, and every record through the message display.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/message_dump.h"
#include "app/scripted_ui.h"
#include "files/notification_file.h"
#include "output/output.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  const std::vector<std::uint8_t> file(data, data + size);
  fnstand::Output output;
  fnstand::ScriptedUi ui;
  std::string_view problem;
  fnstand::readNotificationFile(
      output.tlv(), file.data(), file.size(),
      [&](const std::uint8_t* p, std::size_t n) { return fnstand::showOfdMessage(output, ui, p, n); },
      problem);
  return 0;
}
