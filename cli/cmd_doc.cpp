// fnstand-cli doc [--compact] [--width W] [--json] [--pdf FILE] N: document N read from the
// drive's archive and printed as the print pane shows it, then its TLV trace. --compact reads the
// drive's compact layout instead (50h on drives of format 1.1 and later, 40h on older ones);
// --json prints the document as one JSON object with the published field names instead of the
// tape and the trace; --pdf also writes the printout, QR code included, as a PDF one tape wide.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/session.h"
#include "arguments.h"
#include "base/clock.h"
#include "commands/queries.h"
#include "documents/print_context.h"
#include "operations/document_bytes.h"
#include "pdf_output.h"
#include "terminal.h"
#include "tlv/json_export.h"

namespace fnstand::cli {

int cmd_doc(const CliOptions& options, int argc, char** argv) {
  bool compact = false;
  bool json = false;
  int width = PrintContext::kDefaultWidth;
  std::uint32_t number = 0;
  bool have_number = false;
  const char* pdf = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--compact") == 0) {
      compact = true;
    } else if (std::strcmp(argv[i], "--json") == 0) {
      json = true;
    } else if (std::strcmp(argv[i], "--width") == 0 && i + 1 < argc && parseWidth(argv[i + 1], width)) {
      ++i;
    } else if (std::strcmp(argv[i], "--pdf") == 0 && i + 1 < argc && argv[i + 1][0] != '\0') {
      pdf = argv[++i];
    } else if (!have_number && parseNumber(argv[i], number)) {
      have_number = true;
    } else {
      have_number = false;
      break;
    }
  }
  if (!have_number || (json && compact)) {
    std::fprintf(stderr, "%s: doc [--compact | --json] [--width 16-40] [--pdf FILE] N\n",
                 options.program.c_str());
    return 2;
  }
  if (pdf != nullptr && !pdfAvailable()) {
    std::fprintf(stderr, "%s: --pdf needs a build with Qt\n", options.program.c_str());
    return 2;
  }
  Session session(real_clock());
  Terminal terminal(session, options.quiet);
  const ResultCode connected = connectPort(options, session);
  terminal.flush();
  if (connected != rc::Ok) return 1;
  session.tapeWidth = width;
  ArchiveContext archive = archiveOf(session, session.drive.link);
  int printed = 0;
  ResultCode r;
  if (json) {
    // stdout carries the object alone: the elements' trace goes to the log.
    session.output.setTraceTarget(TraceTarget::Log);
    std::vector<std::uint8_t> bytes;
    r = read_document_bytes(archive, number, bytes);
    std::string text;
    JsonExportError where;
    if (r == rc::Ok) r = document_to_json(bytes.data(), bytes.size(), text, &where);
    if (r == rc::Ok) {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fputc('\n', stdout);
    } else if (r == rc::TlvLogic) {
      std::fprintf(stderr, "%s: doc: document %u: malformed element at byte %zu (tag %u)\n",
                   options.program.c_str(), number, where.offset, unsigned{where.tag});
    }
    session.report(r);
    return r == rc::Ok ? 0 : 1;
  }
  if (compact) {
    FfdFormat format;
    const bool extended = GetReqFM_Format(session.drive.link, format) == rc::Ok && format.supported >= 3;
    r = extended ? compact_read_ex(archive, number, printed) : compact_read(archive, number, printed);
  } else {
    // What "Запрос документов  из буфера чеков" does for each number of its range.
    r = BTD_GetReqDocTLV(archive, number, printed, 0, 1);
  }
  session.report(r);
  if (r != rc::Ok || !printed) return 1;
  if (pdf != nullptr) {
    terminal.flush();
    if (writePanePdf(options, session, pdf, width) != rc::Ok) return 1;
  }
  return 0;
}

}  // namespace fnstand::cli
