#include "operations/document_bytes.h"

#include "commands/fn_command.h"
#include "operations/archive_support.h"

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

}  // namespace fnstand
