// The print pane as paper: a PDF document one tape wide, or pages of a printer, with each
// receipt's QR code drawn where the pane has it. Free of Qt types, so fnstand-cli can use it
// for --pdf without the rest of the window.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace fnstand::gui {

// The page width of a tape of `width` characters: 1.5 mm a character and 4 mm of margin each
// side, so the default 32 characters make the 56 mm of a 57 mm roll.
double tapePageWidthMm(int width);

// The pane's entries (cp1251 tape lines and QR entries) as one PDF page of the tape's width and
// as long as the tape (wider when the pane holds lines of a wider tape). Creates an offscreen QGuiApplication
// when the process has none (the command line). FileFormat with the reason in `error` when a code cannot be
// drawn.
ResultCode tapePdf(const std::vector<std::string>& entries, int width, std::string& pdf, std::string& error);

}  // namespace fnstand::gui
