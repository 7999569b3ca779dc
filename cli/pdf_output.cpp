/*
 * Draws the session's print pane as a PDF and writes it to a file. FNSTAND_TAPE_PDF decides at
 * compile time whether the drawing code is there; without it the same functions exist but report
 * failure or do nothing, so callers need no #ifdef.
 */
#include "pdf_output.h"

#include <cstdio>

#include "base/file_io.h"
#ifdef FNSTAND_TAPE_PDF
#include "tape_pdf.h"
#endif

namespace fnstand::cli {

bool pdfAvailable() {
#ifdef FNSTAND_TAPE_PDF
  return true;
#else
  return false;
#endif
}

void installTapePdf(Session& session) {
#ifdef FNSTAND_TAPE_PDF
  session.tapePdf = gui::tapePdf;
#else
  (void)session;
#endif
}

ResultCode writePanePdf(const CliOptions& options, Session& session, const std::string& path, int width) {
  std::string pdf;
  std::string error;
  ResultCode r = rc::NoPrintDevice;
#ifdef FNSTAND_TAPE_PDF
  r = gui::tapePdf(session.printPane.entries(), width, pdf, error);
#else
  (void)session;
  (void)width;
  error = "this build has no Qt to draw it";
#endif
  // The file is written only after the drawing succeeded. Both steps fill the same error text, so
  // one message below serves either failure.
  if (r == rc::Ok) r = writeFileAtomic(path, pdf, &error);
  if (r != rc::Ok)
    std::fprintf(stderr, "%s: cannot write %s: %s\n", options.program.c_str(), path.c_str(), error.c_str());
  return r;
}

}  // namespace fnstand::cli
