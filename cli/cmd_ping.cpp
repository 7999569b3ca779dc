// fnstand-cli --port PATH ping ism|ofd --ism HOST:PORT: a test packet to the ISM address,
// answered by the ISM or (S-protocol 82 FB) by the OFD; the answer time on success. The answer
// lines are the result (stdout), the frames and the error report the log (stderr).
#include <string_view>

#include "app/session.h"
#include "arguments.h"
#include "base/clock.h"
#include "base/cp1251.h"
#include "servers/exchange_thread.h"
#include "terminal.h"

namespace fnstand::cli {

int cmd_ping(const CliOptions& options, int argc, char** argv) {
  DriverConfig config;
  bool byOfd = false;
  bool target = false, address = false;
  std::string problem;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if ((a == "ism" || a == "ofd") && !target) {
      byOfd = a == "ofd";
      target = true;
    } else if (a == "--ism" && i + 1 < argc && parseServer(argv[i + 1], config.ism, problem)) {
      address = true;
      ++i;
    } else {
      target = false;
      break;
    }
  }
  if (!target || !address) {
    if (!problem.empty())
      std::fprintf(stderr, "%s: %s", options.program.c_str(), utf8_from_cp1251(problem).c_str());
    std::fprintf(stderr, "%s: ping ism|ofd --ism HOST:PORT (both test packets go to the ISM address)\n",
                 options.program.c_str());
    return 2;
  }
  config.ofdSend = false;
  config.ismSend = false;
  Session session(real_clock());
  Terminal terminal(session, options.quiet);
  ExchangeThread& exchange = session.drive.thread;
  LineOut out(stdout);
  ResultCode r = openPort(options, session);
  const bool opened = r == rc::Ok;
  // The thread sends nothing with both switches off; it only opens the network channel.
  if (r == rc::Ok) r = exchange.startExchange(config);
  std::uint32_t elapsed = 0;
  if (r == rc::Ok)
    r = session.drive.windowExchanges.testPacket(byOfd ? PacketKind::OfdTest : PacketKind::IsmTest, elapsed);
  terminal.flush();
  if (r != rc::Ok) {
    out.write("НЕТ ОТВЕТА ОТ СЕРВЕРА\n"_cpv);
    if (opened) session.report(r);  // openPort reported its own failure
    return 1;
  }
  out.printf("%s%u %s\n", "Время ответа "_cp, elapsed, "млс"_cp);
  out.write("ОТВЕТ ОТ СЕРВЕРА ПОЛУЧЕН!\n"_cpv);
  return 0;
}

}  // namespace fnstand::cli
