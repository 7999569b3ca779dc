// The panes of a window model as its tests read them, and the reset between a test's steps.
#pragma once

#include <string>

#include "app/context.h"
#include "app/scripted_ui.h"

namespace fnstand::testing {

// What the pane shows once the output channels are flushed, its entries joined by line ends.
inline std::string paneText(Context& ctx, Channel which) {
  ctx.output.flush();
  return ctx.pane(which).text("\n");
}

// Empties the three panes and the Ui's records, so the next step's checks see only that step.
inline void forgetOutput(Context& ctx, ScriptedUi& ui) {
  ctx.output.flush();
  for (Channel c : {Channel::Log, Channel::Tlv, Channel::Print}) ctx.output.clear(c);
  ui.clearRecords();
}

}  // namespace fnstand::testing
