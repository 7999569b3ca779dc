// `fnsim ofd|ism|okp --port N [options]`: one test server as a program. Prints the listening
// port on its own line, logs to stderr, serves until SIGTERM or SIGINT.
#pragma once

#include <cstdio>

namespace fnstand::sim::servers {

// Serves until `stop_fd` becomes readable; the port goes to `out`, log lines to `err`.
// 0 after a stop, 2 for a usage error, 1 when the server cannot start.
int fnsim_server_run(const char* kind, int argc, char** argv, int stop_fd, std::FILE* out, std::FILE* err);

}  // namespace fnstand::sim::servers

// argv holds the options after the kind word.
int fnsim_server_main(const char* kind, int argc, char** argv);
