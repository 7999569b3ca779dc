// The status screen of the "Cтатус" button: a one-page printout of the drive (formats, software,
// phase, warnings, shift, validity and the registration report, the exchange queues) and of the
// exchange thread's channel and state, the key-service address and the key-update warning.
#pragma once

#include <cstdint>
#include <functional>

#include "base/result.h"
#include "commands/byte_cursor.h"
#include "operations/archive_reading.h"
#include "operations/driver.h"

namespace fnstand {

// What the screen shows of the exchange thread, read by the caller when the button is pressed.
struct StatusExchangeView {
  std::uint32_t channel = 0;  // the thread's network channel number, 0 none
  std::uint8_t state = 0;     // the thread's state number
  // The key-update state (0 up to date, 1 overdue, 2 long overdue); absent: not asked.
  std::function<ResultCode(std::uint8_t& state)> keyUpdateState;
};

// Prints the screen for the window's document date-time `at`. The status, shift and exchange
// answers go into the driver's copies. A failing query of the version, the status, the shift,
// the validity or the registration report, the exchange status or the notification status ends
// the screen there (what was printed stays) and is returned; the release, its text, the OKP
// address and the key-update state are skipped when they fail. The drive mutex is held from the
// first query to the last, so every line is of the same moment of the drive.
ResultCode StatusScreen(OperationDriver& driver, ArchiveContext& archive, const DriveDateTime& at,
                        const StatusExchangeView& exchange);

}  // namespace fnstand
