/*
 * Maps a LinkFailure to its result code, looking at the device status only when the drive itself
 * refused.
 */
#include "link/fn_link.h"

namespace fnstand {

ResultCode linkResultCode(const LinkFailure& failure, bool lengthReported) {
  switch (failure.kind) {
    case LinkFailure::Kind::None:
      return rc::Ok;
    case LinkFailure::Kind::Misuse:
    case LinkFailure::Kind::OsError:
    case LinkFailure::Kind::HangUp:
    case LinkFailure::Kind::TimeOut:
      return rc::LinkFailed;
    case LinkFailure::Kind::Framing:
      return rc::FrameFormat;
    case LinkFailure::Kind::Crc:
      return rc::FrameCrc;
    case LinkFailure::Kind::DeviceStatus:
      if (failure.status == fn_status::NoData) return lengthReported ? rc::TlvEnd : rc::NoData;
      if (failure.status == fn_status::KeysUpdateAgain) return rc::KeysUpdateAgain;
      return rc::DriveError;
  }
  // Reached only by a kind that no case handles; it counts as a failed link rather than as
  // success.
  return rc::LinkFailed;
}

}  // namespace fnstand
