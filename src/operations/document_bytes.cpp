/*
 * Moves whole archive documents between the drive, byte buffers, the printout and JSON.
 * read_document_bytes gathers one document in the shared accumulator; documents_json_range calls
 * it for each number and converts the bytes, while print_document_bytes renders bytes it is given.
 * In all three a document is a 4-byte little-endian header, type then length, followed by its
 * elements.
 */
#include "operations/document_bytes.h"

#include "base/cp1251.h"
#include "commands/fn_command.h"
#include "commands/queries.h"
#include "documents/printouts.h"
#include "operations/archive_support.h"
#include "tlv/convert.h"
#include "tlv/json_export.h"
#include "tlv/trace.h"

namespace fnstand {

using namespace archive_detail;

ResultCode read_document_bytes(ArchiveContext& ctx, std::uint32_t number, std::vector<std::uint8_t>& out) {
  // Covers the root, its elements and the shared accumulator. The range export takes it anew for
  // each document, leaving the drive free in between.
  DriveLock lock(ctx.link.mutex());
  DocRoot root;
  ResultCode r = doc_root(ctx, number, root);
  ElementSource source{&ctx, false, true, 0, 0, root.length, number};
  std::uint8_t window[kTlvDriveWindow];
  // An announced length of 0 skips the loop and gives just the 4-byte root.
  while (r == rc::Ok && source.delivered < root.length) {
    std::uint32_t filled = 0;
    r = element_source(&source, 0, window, sizeof window, filled);
  }
  if (r == rc::Ok) out.assign(ctx.accumulator.data(), ctx.accumulator.data() + ctx.accumulator.size());
  // Emptied on failure too, so no partial document stays behind for the next user.
  ctx.accumulator.clear();
  return r;
}

ResultCode print_document_bytes(ArchiveContext& ctx, const std::uint8_t* bytes, std::size_t n) {
  // The length must match exactly: 20 bytes pass only if bytes 2 and 3 hold 16 and 0.
  if (n < 4 || n - 4 != static_cast<std::size_t>(bytes[2] | (bytes[3] << 8))) return rc::TlvLogic;
  const auto type = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
  Registration reg;
  std::uint32_t number = 0;
  // The format version and the number from the document's own top-level elements.
  for (std::size_t at = 4; at + 4 <= n;) {
    const auto tag = static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
    const std::size_t size = bytes[at + 2] | (bytes[at + 3] << 8);
    if (n - at - 4 < size) return rc::TlvLogic;
    const std::uint8_t* v = bytes + at + 4;
    if (tag == 1209 && size == 1) reg.ffd_in_use = v[0] == 2 ? 1 : v[0];
    if (tag == 1040 && size == 4) number = v[0] | (v[1] << 8) | (v[2] << 16) | (std::uint32_t{v[3]} << 24);
    // Steps over the whole value, so elements nested in a container are not looked at.
    at += 4 + size;
  }
  ResultCode r = ctx.print.begin();
  if (r != rc::Ok) return r;
  const TlvBlock block{bytes + 4, static_cast<std::uint32_t>(n - 4)};
  TlvReader reader;
  if (block.size != 0) {
    r = reader.open(memory_source_io(block));
    if (r == rc::Ok) r = render_tlv_document(ctx.print, reader, reg, type, number);
    // Running out of elements is the normal end of a document.
    if (r == rc::TlvEnd || r == rc::TlvNoElement) r = rc::Ok;
    r = finish_reader(reader, r);
  }
  // Reached after a failed render as well, to close what begin() opened; its own error is returned
  // only when nothing else failed.
  const ResultCode e = ctx.print.end();
  if (r == rc::Ok) r = trace_document(ctx.output.tlv(), bytes, static_cast<std::uint32_t>(n));
  return r != rc::Ok ? r : e;
}

ResultCode documents_json_range(ArchiveContext& ctx, std::uint32_t first, std::uint32_t last,
                                std::string& out, std::uint32_t& saved, bool& refused,
                                const JobProgress& job) {
  saved = 0;
  refused = false;
  FnStatus status;
  ResultCode r = ReqStatus(ctx.link, status);
  if (r != rc::Ok) return r;
  if (first == 0 || last < first || status.last_fd < last) {
    ctx.output.log().write("Указан неверный диапазон номеров!\n"_cpv);
    refused = true;
    return rc::Ok;
  }
  // Collected apart so that `out` stays untouched unless the whole range succeeds.
  std::string lines;
  for (std::uint32_t n = first; n <= last; ++n) {
    if (job.stopped()) return kJobStopped;
    std::vector<std::uint8_t> bytes;
    r = read_document_bytes(ctx, n, bytes);
    JsonExportError where;
    if (r == rc::Ok) r = document_to_json(bytes.data(), bytes.size(), lines, &where);
    if (r == rc::TlvLogic) {
      char line[120];
      format_text(line, sizeof line, "ФД %u: ошибка формата TLV в байте %u (тег %u)\n"_cp, n,
                  static_cast<unsigned>(where.offset), unsigned{where.tag});
      ctx.output.log().write(line);
    }
    if (r != rc::Ok) return r;
    lines += '\n';
    ++saved;
    job.report(n - first + 1, std::uint64_t{last} - first + 1);
    // Leaves before ++n, which would wrap to 0 and loop forever if `last` were the largest 32-bit
    // number.
    if (n == last) break;
  }
  out += lines;
  return rc::Ok;
}

}  // namespace fnstand
