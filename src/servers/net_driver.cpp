#include "servers/net_driver.h"

#include "servers/server_link.h"

namespace fnstand {

namespace {

// Sockets need no start-up here; the exchanges keep SIGPIPE away with MSG_NOSIGNAL per send.
ResultCode ethernet_init() {
  return rc::Ok;
}

ResultCode ethernet_attach(ServerLink& link) {
  link.setOperations(&kTcpLinkOperations);
  return rc::Ok;
}

}  // namespace

const NetDriver kNetDrivers[] = {
    {"ETERNET", ethernet_init, ethernet_attach, nullptr},
    {"", nullptr, nullptr, nullptr},
};

const NetDriver* findNetDriver(const NetDriver* table, std::string_view name) {
  if (table == nullptr || name.empty()) return nullptr;
  for (const NetDriver* d = table; d->name != nullptr && d->name[0] != '\0'; ++d)
    if (name == d->name) return d;
  return nullptr;
}

}  // namespace fnstand
