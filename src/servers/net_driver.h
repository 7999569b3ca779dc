// The network drivers: a constant table of {name, init, attach, waitReady} rows ending with a row
// whose name is empty. The one driver, "ETERNET", is TCP over the machine's own network stack.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace fnstand {

class ServerLink;

struct NetDriver {
  const char* name;
  ResultCode (*init)();
  ResultCode (*attach)(ServerLink& link);
  ResultCode (*waitReady)(std::uint32_t milliseconds);  // absent: the network is always ready
};

inline constexpr std::string_view kEthernetDriverName = "ETERNET";

// The drivers of this program.
extern const NetDriver kNetDrivers[];

// The row named `name` of a table, or nullptr.
const NetDriver* findNetDriver(const NetDriver* table, std::string_view name);

}  // namespace fnstand
