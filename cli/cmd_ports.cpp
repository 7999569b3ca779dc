// fnstand-cli ports: the port list as the window's port selector shows it, one entry a line.
#include <cstdio>

#include "cli.h"
#include "link/port_list.h"
#include "output/output.h"

namespace fnstand::cli {

int cmd_ports(const CliOptions& options, int argc, char** argv) {
  if (argc > 1) {
    std::fprintf(stderr, "%s: ports takes no arguments (got %s)\n", options.program.c_str(), argv[1]);
    return 2;
  }
  Output output;
  StreamPane log(stderr);
  output.setPanes(&log, &log, nullptr);
  const std::vector<std::string> ports = buildPortList(output.log(), portScanFromEnvironment(""));
  for (const std::string& port : ports) printLine(stdout, port);
  output.flush();
  return 0;
}

}  // namespace fnstand::cli
