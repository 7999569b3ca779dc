// Why a link operation failed, kept apart by kind where the failure is seen (the serial port, the
// frame protocol, a server socket), so the log and the operator get the kind and the system's
// reason while callers still see one result code.
#pragma once

#include <cstdint>
#include <string>

namespace fnstand {

struct LinkFailure {
  enum class Kind : std::uint8_t {
    None,
    Misuse,        // an operation the link cannot do as asked: closed, no such port, no such transport
    OsError,       // a system call failed; `error` holds its errno
    HangUp,        // the peer went away: the line hung up, the server closed the connection
    TimeOut,       // the peer stayed silent (or took no bytes) past the deadline
    Framing,       // bytes arrived but do not form the answer frame
    Crc,           // a whole frame whose checksum does not match
    DeviceStatus,  // the device answered with a status other than success; `status` holds it
  };
  Kind kind = Kind::None;
  int error = 0;            // errno of an OsError
  std::uint8_t status = 0;  // the device's status code, bit 7 removed
  std::string text;         // for the operator: the system's message and what was refused

  bool failed() const { return kind != Kind::None; }
};

// "misuse", "OS error", "hang-up", "time-out", "framing", "CRC", "device status" ("none").
const char* linkFailureKindName(LinkFailure::Kind kind);

// The kind with its errno or status, then the text: "OS error 5: read: Input/output error",
// "hang-up: the line hung up", "device status 02h".
std::string describeLinkFailure(const LinkFailure& failure);

}  // namespace fnstand
