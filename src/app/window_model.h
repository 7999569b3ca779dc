// The main window without a toolkit: the context, the fields and the handler table, with the
// start-up order, the two one-second timers and the way a front end presses buttons and edits
// fields. The Qt window binds widgets to fields by name and implements Ui; fnstand-cli does the
// same from its command line. Everything here runs on the window thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/context.h"
#include "app/fields.h"
#include "app/handlers.h"
#include "app/ui.h"
#include "base/clock.h"
#include "base/result.h"

namespace fnstand {

// The window's size after a resize: at most 1375 wide and 729 high (designed at 1375 x 727).
struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};
WindowSize snapWindowSize(WindowSize requested);

// The field's change handler, when it has one (what the operator's edit or the settings file
// triggers; a value set by a timer does not).
ResultCode runChangeHandler(Context& ctx, Fields& fields, Ui& ui, const FieldDef& def);

// Makes `path` the settings file, sets the title and loads every field from it. A file that
// exists but cannot be read (a FIFO, a folder, no permission) gives the defaults, an error box
// and FileIo.
ResultCode openSettings(Context& ctx, Fields& fields, Ui& ui, const std::string& path);

// Timer1: the virtual clock, then the status fields from the server status.
void Timer1Timer(Context& ctx, Fields& fields);
// The status steps alone, for a given status.
void showServerStatus(Fields& fields, const ServerStatusView& status);
// Timer2: the pending lines into the panes.
void Timer2Timer(Context& ctx);

class WindowModel {
 public:
  WindowModel(Clock& clock, std::string workDir) : WindowModel(clock, clock, std::move(workDir)) {}
  // The exchange thread on a clock of its own (tests step it by hand).
  WindowModel(Clock& clock, Clock& exchangeClock, std::string workDir);

  Context& context() { return ctx_; }
  Fields& fields() { return fields_; }
  const Handlers& handlers() const;

  // Start-up: the port list, the defaults, the settings file, the clock, the first pages.
  void start(Ui& ui, std::vector<std::string> ports);

  // Runs a handler by name or by its button's caption (cp1251). BadArgument when nothing or
  // more than one handler answers to it.
  ResultCode press(std::string_view nameOrCaption, Ui& ui);
  // The operator typed or picked a value: the field takes it and its change handler runs. A
  // value the field's key filter would refuse (an IP octet or a port) is BadArgument after a
  // box that names the field.
  ResultCode set(std::string_view control, std::string_view text, Ui& ui);
  // A widget already changed the field (the Qt binding): run its change handler.
  ResultCode edited(std::string_view control, Ui& ui);

  void timer1() { Timer1Timer(ctx_, fields_); }
  void timer2() { Timer2Timer(ctx_); }

  // Runs the calls worker jobs left for the window thread.
  std::size_t drain(Ui& ui) { return ctx_.windowQueue.drain(ui); }
  // For front ends without an event loop: drains until the worker is idle and nothing is left.
  void runUntilIdle(Ui& ui);

 private:
  // The fields outlive the context, whose end stops the worker.
  Fields fields_;
  Context ctx_;
};

}  // namespace fnstand
