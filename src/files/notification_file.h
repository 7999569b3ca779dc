// The notification file (.ntf): the drive's unconfirmed notifications of sale unloaded with
// D3h-D5h behind a 375-byte header, and their confirmation back to the drive (D6h), which then
// deletes them. The drive work holds DriveMutex from the first command to the last.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/text_out.h"
#include "files/document_export.h"
#include "link/drive_link.h"
#include "output/output.h"

namespace fnstand {

struct NotificationFileHeader {
  static constexpr std::size_t kSize = 375;
  static constexpr std::uint16_t kRecordMarker = 201;

  std::string title;      // 66 bytes, space-padded
  std::string program;    // 256 bytes, space-padded
  std::string regNumber;  // 20 bytes, zero-padded
  std::string factory;    // 16 bytes
  std::uint8_t version = 4;
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  std::uint32_t count = 0;
  std::uint32_t checksum = 0;  // CRC-32 register over the notifications, never inverted

  void encode(std::uint8_t (&out)[kSize]) const;
  static NotificationFileHeader decode(const std::uint8_t* bytes);
};

// What the file's header says of the register and the drive.
struct NotificationIdentity {
  std::string regNumber;  // the registration number the drive reported at connection
  std::string factory;    // the drive's 16-character factory number
};

struct NotificationOutcome {
  bool exists = false;          // the file was there already: nothing written
  bool noAccess = false;        // the file could not be created or read; `error` says why
  bool none = false;            // the drive has no unconfirmed notifications
  bool badHeader = false;       // compare: the file's header does not fit this drive (303)
  std::uint32_t written = 0;    // saved notifications
  std::uint32_t confirmed = 0;  // D6h confirmations sent
  std::string path;
  std::string error;
};

// The unconfirmed notifications to a new file `path` (never over an existing one).
ResultCode saveNotifications(DriveLink& link, Output& output, const std::string& path,
                             const NotificationIdentity& identity, NotificationOutcome& outcome,
                             const ExportJob& job = {});

// Confirms to the drive every notification of the file it still holds (those before its first
// unconfirmed one are skipped), each with its header check code; the drive deletes them. The
// header must name this register and drive. Stops with 303 at the first bad record, after the
// ones before it were confirmed.
ResultCode compareAndDelete(DriveLink& link, Output& output, const std::string& path,
                            const NotificationIdentity& identity, NotificationOutcome& outcome,
                            const ExportJob& job = {});

// The header's lines into `out`, then each record to `show` (the message display) until one
// fails. 303 with `problem` for a file shorter than its header or a bad record.
using NotificationShow = std::function<ResultCode(const std::uint8_t* bytes, std::size_t n)>;
ResultCode readNotificationFile(TextOut& out, const std::uint8_t* bytes, std::size_t n,
                                const NotificationShow& show, std::string_view& problem);

// The check code the drive compares: CRC-16 of the notification with its bytes 2-3 skipped.
std::uint16_t notificationCheckCode(const std::uint8_t* bytes, std::size_t n);

}  // namespace fnstand
