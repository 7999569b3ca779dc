// fnstand-cli --port PATH read-message: "Чтение сообщения для ОФД из ФН" - the waiting message
// read out of the drive without sending it, shown as its header dump and TLV trace. The drive
// keeps it waiting for the OFD. The dump and trace are the result (stdout), the frames the log.
#include "exchange_session.h"
#include "tlv/trace.h"

namespace fnstand::cli {

int cmd_read_message(const CliOptions& options, int argc, char**) {
  if (argc != 1) {
    std::fprintf(stderr, "%s: read-message takes no arguments\n", options.program.c_str());
    return 2;
  }
  ExchangeSession session(options);
  ResultCode r = openDrive(options, session.drive);
  std::vector<std::uint8_t> message;
  if (r == rc::Ok) r = session.exchange.readMessage(message);
  if (r != rc::Ok) {
    session.report(r);
    return 1;
  }
  if (message.empty()) {
    session.out.write("Нет сообщения в ФН для ОФД!\n"_cpv);
    return 0;
  }
  r = trace_message(session.out, message.data(), static_cast<std::uint32_t>(message.size()));
  if (r != rc::Ok) {
    session.out.finish();
    session.report(r);
    return 1;
  }
  return 0;
}

}  // namespace fnstand::cli
