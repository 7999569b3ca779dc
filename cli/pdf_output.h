// --pdf FILE: the print pane as a PDF document, drawn by the window's tape module (Qt GUI on the
// offscreen platform); the rest of the command line stays free of Qt.
#pragma once

#include <string>

#include "app/session.h"
#include "base/result.h"
#include "cli.h"

namespace fnstand::cli {

// Whether this build can draw a PDF.
bool pdfAvailable();
// Installs the PDF writer on `session` (the window's "PDF" button under `press`); nothing in a
// build without it.
void installTapePdf(Session& session);
// The session's print pane into `path` at tape width `width`, written atomically; a failure is
// printed on stderr.
ResultCode writePanePdf(const CliOptions& options, Session& session, const std::string& path, int width);

}  // namespace fnstand::cli
