#include "operations/document_bytes.h"

#include "base/cp1251.h"
#include "commands/fn_command.h"
#include "commands/queries.h"
#include "operations/archive_support.h"
#include "tlv/convert.h"
#include "tlv/json_export.h"

namespace fnstand {

using namespace archive_detail;

ResultCode read_document_bytes(ArchiveContext& ctx, std::uint32_t number, std::vector<std::uint8_t>& out) {
  DriveLock lock(ctx.link.mutex());
  DocRoot root;
  ResultCode r = doc_root(ctx, number, root);
  ElementSource source{&ctx, false, true, 0, 0, root.length, number};
  std::uint8_t window[kTlvDriveWindow];
  while (r == rc::Ok && source.delivered < root.length) {
    std::uint32_t filled = 0;
    r = element_source(&source, 0, window, sizeof window, filled);
  }
  if (r == rc::Ok) out.assign(ctx.accumulator.data(), ctx.accumulator.data() + ctx.accumulator.size());
  ctx.accumulator.clear();
  return r;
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
    if (n == last) break;
  }
  out += lines;
  return rc::Ok;
}

}  // namespace fnstand
