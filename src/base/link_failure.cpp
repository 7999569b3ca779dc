#include "base/link_failure.h"

#include "base/text_out.h"

namespace fnstand {

const char* linkFailureKindName(LinkFailure::Kind kind) {
  switch (kind) {
    case LinkFailure::Kind::None:
      return "none";
    case LinkFailure::Kind::Misuse:
      return "misuse";
    case LinkFailure::Kind::OsError:
      return "OS error";
    case LinkFailure::Kind::HangUp:
      return "hang-up";
    case LinkFailure::Kind::TimeOut:
      return "time-out";
    case LinkFailure::Kind::Framing:
      return "framing";
    case LinkFailure::Kind::Crc:
      return "CRC";
    case LinkFailure::Kind::DeviceStatus:
      return "device status";
  }
  return "unknown";
}

std::string describeLinkFailure(const LinkFailure& failure) {
  std::string s = linkFailureKindName(failure.kind);
  if (failure.kind == LinkFailure::Kind::OsError && failure.error != 0)
    s += string_printf(" %d", failure.error);
  if (failure.kind == LinkFailure::Kind::DeviceStatus) s += string_printf(" %02Xh", failure.status);
  if (!failure.text.empty()) s += ": " + failure.text;
  return s;
}

}  // namespace fnstand
