// fnstand-cli --port PATH ping ism|ofd --ism HOST:PORT: a test packet to the ISM address,
// answered by the ISM or (S-protocol 82 FB) by the OFD; the answer time on success. The answer
// lines are the result (stdout), the frames and the error report the log (stderr).
#include <string_view>

#include "exchange_session.h"

namespace fnstand::cli {

int cmd_ping(const CliOptions& options, int argc, char** argv) {
  DriverConfig config;
  bool byOfd = false;
  bool target = false, address = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if ((a == "ism" || a == "ofd") && !target) {
      byOfd = a == "ofd";
      target = true;
    } else if (a == "--ism" && i + 1 < argc && parseServer(argv[i + 1], config.ism)) {
      address = true;
      ++i;
    } else {
      target = false;
      break;
    }
  }
  if (!target || !address) {
    std::fprintf(stderr, "%s: ping ism|ofd --ism HOST:PORT (both test packets go to the ISM address)\n",
                 options.program.c_str());
    return 2;
  }
  config.ofdSend = false;
  config.ismSend = false;
  ExchangeSession session(options);
  ResultCode r = openDrive(options, session.drive);
  // The thread sends nothing with both switches off; it only opens the network channel.
  if (r == rc::Ok) r = session.exchange.startExchange(config);
  std::uint32_t elapsed = 0;
  if (r == rc::Ok)
    r = session.exchange.testPacket(byOfd ? PacketKind::OfdTest : PacketKind::IsmTest, elapsed);
  if (r != rc::Ok) {
    session.out.write("НЕТ ОТВЕТА ОТ СЕРВЕРА\n"_cpv);
    session.report(r);
    return 1;
  }
  session.out.printf("%s%u %s\n", "Время ответа "_cp, elapsed, "млс"_cp);
  session.out.write("ОТВЕТ ОТ СЕРВЕРА ПОЛУЧЕН!\n"_cpv);
  return 0;
}

}  // namespace fnstand::cli
