// fnstand-cli --port PATH read-message: "Чтение сообщения для ОФД из ФН" - the waiting message
// read out of the drive without sending it, shown as its header dump and TLV trace. The drive
// keeps it waiting for the OFD. The dump and trace are the result (stdout), the frames the log.
#include "app/session.h"
#include "base/clock.h"
#include "base/cp1251.h"
#include "servers/exchange_thread.h"
#include "terminal.h"
#include "tlv/trace.h"

namespace fnstand::cli {

int cmd_read_message(const CliOptions& options, int argc, char**) {
  if (argc != 1) {
    std::fprintf(stderr, "%s: read-message takes no arguments\n", options.program.c_str());
    return 2;
  }
  Session session(real_clock());
  Terminal terminal(session, options.quiet);
  ResultCode r = openPort(options, session);
  terminal.flush();
  if (r != rc::Ok) return 1;
  std::vector<std::uint8_t> message;
  r = session.drive.windowExchanges.readMessage(message);
  terminal.flush();
  if (r != rc::Ok) {
    session.report(r);
    return 1;
  }
  // The dump and the trace are the result, whole lines on stdout.
  LineOut out(stdout);
  if (message.empty()) {
    out.write("Нет сообщения в ФН для ОФД!\n"_cpv);
    return 0;
  }
  r = trace_message(out, message.data(), static_cast<std::uint32_t>(message.size()));
  out.finish();
  if (r != rc::Ok) {
    session.report(r);
    return 1;
  }
  return 0;
}

}  // namespace fnstand::cli
