// One per window (tests make several): the session the handlers work on, and what only the
// window has besides its fields: the folder of FileIni.cfg, the settings file in use and the
// virtual clock of the pickers.
#pragma once

#include <string>
#include <utility>

#include "app/ini_file.h"
#include "app/marking_page.h"
#include "app/receipt_page.h"
#include "app/session.h"
#include "app/virtual_clock.h"
#include "base/clock.h"

namespace fnstand {

class Context : public Session {
 public:
  Context(Clock& clock, std::string workDir) : Context(clock, clock, std::move(workDir)) {}
  // The exchange thread on a clock of its own (tests).
  Context(Clock& clock, Clock& exchangeClock, std::string workDir);

  const std::string workDir;  // where FileIni.cfg lives
  IniFile settings;           // the current settings file
  VirtualClock virtualClock;
  MarkingState marking;        // window thread only
  ReceiptWindowState receipt;  // window thread only
};

}  // namespace fnstand
