/*
 * Moves notifications between the drive and a file with a fixed header, and prints such a file.
 * Saving opens an unload session, streams the entries through OutputFile behind a blank header,
 * and fills the header in once the numbers, count and checksum are known. Confirming loads the
 * file, matches its title and identity with the drive at hand, then sends a number and a check
 * code per record. Both drive jobs take the link's mutex only after the file is created or loaded,
 * and all the jobs share one record layout: marker, length, payload.
 */
#include "files/notification_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/cp1251.h"
#include "commands/exchange_commands.h"
#include "files/file_readers.h"
#include "files/output_file.h"
#include "tlv/crc.h"

namespace fnstand {

namespace {

constexpr std::string_view kTitle = "Отчет о реализации маркированного товара"_cpv;
constexpr std::string_view kProgram = "Vostrelmark.exe";

// Each field starts where the one before it ends, for example 66 + 256 = 322, and the checksum's 4
// bytes at 371 end the header at 375. Changing a size means moving every later offset and kSize.
constexpr std::size_t kTitleAt = 0, kTitleSize = 66;
constexpr std::size_t kProgramAt = 66, kProgramSize = 256;
constexpr std::size_t kRegAt = 322, kRegSize = 20;
constexpr std::size_t kFactoryAt = 342, kFactorySize = 16;
constexpr std::size_t kVersionAt = 358, kFirstAt = 359, kLastAt = 363, kCountAt = 367, kChecksumAt = 371;

void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24;
}

// Longer text is cut at `size` and shorter text padded, so a field that is filled completely has
// no terminating zero.
void putText(std::uint8_t* at, std::size_t size, std::string_view text, std::uint8_t pad) {
  std::memset(at, pad, size);
  std::memcpy(at, text.data(), std::min(size, text.size()));
}

// A text field up to its first zero, at most `most` bytes.
std::string field(const std::uint8_t* at, std::size_t most) {
  const auto* p = reinterpret_cast<const char*>(at);
  return std::string(p, strnlen(p, most));
}

// Reports stop below 95 percent: record 18 of 20 gives 90 and is shown, record 19 gives 95 and is
// not. The product is taken in 64 bits because i * 100 can exceed 32.
void progress(const ExportJob& job, std::uint32_t i, std::uint32_t n) {
  if (!job.progress || n == 0) return;
  const int p = static_cast<int>(std::uint64_t{i} * 100 / n);
  if (p < 95) job.progress(p);
}

}  // namespace

void NotificationFileHeader::encode(std::uint8_t (&out)[kSize]) const {
  std::memset(out, 0, sizeof out);
  putText(out + kTitleAt, kTitleSize, title, ' ');
  putText(out + kProgramAt, kProgramSize, program, ' ');
  putText(out + kRegAt, kRegSize, regNumber, 0);
  putText(out + kFactoryAt, kFactorySize, factory, 0);
  out[kVersionAt] = version;
  put32(out + kFirstAt, first);
  put32(out + kLastAt, last);
  put32(out + kCountAt, count);
  put32(out + kChecksumAt, checksum);
}

// Reads kSize bytes without a length check, so the caller must have checked the size first. Text
// fields keep their padding, which is why comparisons with them need padded values.
NotificationFileHeader NotificationFileHeader::decode(const std::uint8_t* bytes) {
  NotificationFileHeader h;
  h.title.assign(reinterpret_cast<const char*>(bytes + kTitleAt), kTitleSize);
  h.program.assign(reinterpret_cast<const char*>(bytes + kProgramAt), kProgramSize);
  h.regNumber.assign(reinterpret_cast<const char*>(bytes + kRegAt), kRegSize);
  h.factory.assign(reinterpret_cast<const char*>(bytes + kFactoryAt), kFactorySize);
  h.version = bytes[kVersionAt];
  h.first = le32(bytes + kFirstAt);
  h.last = le32(bytes + kLastAt);
  h.count = le32(bytes + kCountAt);
  h.checksum = le32(bytes + kChecksumAt);
  return h;
}

// For 10 bytes the code covers bytes 0-1 and then 4-9. With 4 bytes or fewer only the first two at
// most are counted.
std::uint16_t notificationCheckCode(const std::uint8_t* bytes, std::size_t n) {
  std::uint16_t reg = crc16(bytes, std::min<std::size_t>(n, 2));
  if (n > 4) reg = crc16_update(reg, bytes + 4, n - 4);
  return reg;
}

ResultCode saveNotifications(DriveLink& link, Output&, const std::string& path,
                             const NotificationIdentity& identity, NotificationOutcome& outcome,
                             const ExportJob& job) {
  outcome = {};
  // lstat does not follow links, so a symbolic link counts as existing even when its target is
  // missing.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    outcome.exists = true;
    return rc::Ok;
  }
  // The file is created before the drive gets its first command, so an unwritable folder is
  // reported without opening a session. Every return before commit leaves the temporary to the
  // destructor, which removes it.
  OutputFile file;
  ResultCode r = file.create(path, OutputFile::Replace::Never, &outcome.error);
  if (r != rc::Ok) {
    outcome.noAccess = true;
    return r;
  }
  outcome.path = file.path();
  std::lock_guard<DriveMutex> hold(link.mutex());
  UnloadSession session;
  r = FiskCmd_UnLoad_OpenSess(link, true, session);
  if (r != rc::Ok) return r;
  if (session.in_session == 0) {
    outcome.none = true;
    // The file is dropped on return, so no path may be reported.
    outcome.path.clear();
    return rc::Ok;
  }
  UnloadEntry entry;
  r = UnLoad_GetParam(link, false, entry);
  if (r != rc::Ok) return r;
  NotificationFileHeader header;
  header.title = std::string(kTitle);
  header.program = std::string(kProgram);
  header.regNumber = identity.regNumber;
  header.factory = identity.factory;
  // With a single notification both numbers stay equal; otherwise `last` follows each entry
  // fetched in the loop.
  header.first = header.last = entry.number;
  // The register runs over the payloads alone: neither the file header nor the 4-byte record
  // headers enter it.
  std::uint32_t reg = 0xFFFFFFFFu;
  // Zeros hold the header's place, because the count, last number and checksum are known only
  // after the loop.
  std::uint8_t blank[NotificationFileHeader::kSize] = {};
  r = file.append(blank, sizeof blank);
  std::uint8_t block[kMessageBlockMax];
  for (std::uint32_t i = 0; r == rc::Ok && i < session.in_session; ++i) {
    if (job.stop && job.stop->load()) return kExportStopped;
    std::uint8_t record[4];
    put16(record, NotificationFileHeader::kRecordMarker);
    put16(record + 2, entry.length);
    r = file.append(record, sizeof record);
    // Reads the payload in blocks, the last one shorter: with a block limit of 1000, a length of
    // 2500 would be read as 1000, 1000 and 500. The checksum takes each block in that order, so
    // the result does not depend on the block size.
    for (std::uint32_t at = 0; r == rc::Ok && at < entry.length;) {
      const auto n = static_cast<std::uint16_t>(std::min<std::uint32_t>(kMessageBlockMax, entry.length - at));
      r = UnLoad_ReadBlock(link, static_cast<std::uint16_t>(at), n, block, sizeof block);
      if (r != rc::Ok) break;
      reg = crc32_update(reg, block, n);
      r = file.append(block, n);
      at += n;
    }
    if (r != rc::Ok) return r;
    ++header.count;
    progress(job, i, session.in_session);
    // The next entry is asked for only while one is left in the session. A failure here ends the
    // loop through its condition and is returned after it.
    if (i + 1 < session.in_session) {
      r = UnLoad_GetParam(link, true, entry);
      if (r == rc::Ok) header.last = entry.number;
    }
  }
  if (r != rc::Ok) return r;
  header.checksum = reg;
  std::uint8_t bytes[NotificationFileHeader::kSize];
  header.encode(bytes);
  // Overwrites the blank header in place; the records behind it and the file's size stay as they
  // are.
  r = file.writeAt(0, bytes, sizeof bytes);
  if (r == rc::Ok) r = file.commit(&outcome.error);
  // Set after the commit only, so a failed save reports 0 written.
  if (r == rc::Ok) outcome.written = header.count;
  return r;
}

ResultCode compareAndDelete(DriveLink& link, Output& output, const std::string& path,
                            const NotificationIdentity& identity, NotificationOutcome& outcome,
                            const ExportJob& job) {
  outcome = {};
  std::string bytes;
  // The file is read whole before the mutex is taken, so disk reading does not hold up other users
  // of the drive.
  ResultCode r = loadInputFile(path, bytes, outcome.error);
  if (r != rc::Ok) {
    outcome.noAccess = true;
    return r;
  }
  std::lock_guard<DriveMutex> hold(link.mutex());
  UnloadQueue queue;
  r = UnLoad_CmpDel(link, queue);
  if (r != rc::Ok) return r;
  // Looked at before the header, so with nothing left to confirm the result is Ok with `none`,
  // whatever the file contains.
  if (queue.unconfirmed == 0) {
    outcome.none = true;
    return rc::Ok;
  }
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  TextOut& log = output.log();
  if (n < NotificationFileHeader::kSize) {
    outcome.badHeader = true;
    return rc::FileFormat;
  }
  const NotificationFileHeader header = NotificationFileHeader::decode(p);
  // Only the title's own length is compared, since the field in the file goes on with padding
  // spaces.
  if (header.title.compare(0, kTitle.size(), kTitle) != 0) {
    outcome.badHeader = true;
    return rc::FileFormat;
  }
  // The decoded field is always 20 bytes long with its zeros, so the identity is brought to the
  // same form before comparing. The factory number below is treated likewise.
  std::string reg(kRegSize, '\0');
  std::memcpy(reg.data(), identity.regNumber.data(), std::min(kRegSize, identity.regNumber.size()));
  if (header.regNumber != reg) {
    log.printf("%s%s !!!\n", "Неверный рег номер: "_cp, field(p + kRegAt, kRegSize).c_str());
    outcome.badHeader = true;
    return rc::FileFormat;
  }
  std::string factory(kFactorySize, '\0');
  std::memcpy(factory.data(), identity.factory.data(), std::min(kFactorySize, identity.factory.size()));
  if (header.factory != factory) {
    log.printf("%s%s !!\n", "Неверный номер ФН: "_cp, field(p + kFactoryAt, kFactorySize).c_str());
    outcome.badHeader = true;
    return rc::FileFormat;
  }
  log.write("\n");
  log.printf("%s%u\n", "Номер первого уведомления в файле: "_cp, static_cast<unsigned>(header.first));
  log.printf("%s%u\n", "Номер последнего уведомления в файле: "_cp, static_cast<unsigned>(header.last));
  log.write("\n");
  if (header.last < header.first) return rc::FileFormat;
  // The number of records comes from the header's range, not its count: 5 to 7 gives 3. The sum is
  // 64-bit because the range 0 to 0xFFFFFFFF holds one more than 32 bits can express.
  const std::uint64_t total = std::uint64_t{header.last} - header.first + 1;
  std::size_t at = NotificationFileHeader::kSize;
  for (std::uint64_t done = 0; done < total; ++done) {
    if (job.stop && job.stop->load()) return kExportStopped;
    if (at + 4 > n) return rc::FileFormat;
    const std::uint16_t marker = le16(p + at);
    const std::uint16_t length = le16(p + at + 2);
    // A payload under 4 bytes is refused, as the check code needs the two bytes it skips to be
    // present.
    if (marker != NotificationFileHeader::kRecordMarker || length < 4 || at + 4 + length > n)
      return rc::FileFormat;
    const std::uint8_t* record = p + at + 4;
    // Moves on before the skip below, so that records already confirmed are stepped over too.
    at += 4 + std::size_t{length};
    // Records carry no number in their headers; it follows from the position, so the third record
    // of a file starting at 5 is number 7.
    const auto number = static_cast<std::uint32_t>(header.first + done);
    // Confirmed in an earlier run: the drive no longer has it.
    if (number < queue.first) continue;
    UnloadQueue after;
    r = UnLoad_CmpDel(link, number, notificationCheckCode(record, length), after);
    if (r != rc::Ok) return r;
    // Counted one by one, so after an error or a stop the outcome still tells how many went
    // through.
    ++outcome.confirmed;
    progress(job, static_cast<std::uint32_t>(done),
             static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFFu)));
  }
  return rc::Ok;
}

ResultCode readNotificationFile(TextOut& out, const std::uint8_t* bytes, std::size_t n,
                                const NotificationShow& show, std::string_view& problem) {
  if (n < NotificationFileHeader::kSize) {
    problem = fileSizeText();
    return rc::FileFormat;
  }
  const NotificationFileHeader h = NotificationFileHeader::decode(bytes);
  out.printf("%s%s\n", "Наименование файла выгрузки "_cp, field(bytes + kTitleAt, kTitleSize - 1).c_str());
  out.printf("%s%s\n", "Программа выгрузки          "_cp,
             field(bytes + kProgramAt, kProgramSize - 1).c_str());
  out.printf("%s%s\n", "Регистрационный номер ККТ   "_cp, field(bytes + kRegAt, kRegSize - 1).c_str());
  out.printf("%s%s\n", "Номер ФН                    "_cp, field(bytes + kFactoryAt, kFactorySize).c_str());
  out.printf("%s%u\n", "Номер версии ФФД            "_cp, static_cast<unsigned>(h.version));
  out.printf("%s%u\n", "Номер первого документа     "_cp, static_cast<unsigned>(h.first));
  out.printf("%s%u\n", "Номер последнего документа  "_cp, static_cast<unsigned>(h.last));
  out.printf("%s%u\n", "Количество Уведомлений      "_cp, static_cast<unsigned>(h.count));
  out.write("\n");
  std::size_t at = NotificationFileHeader::kSize;
  // The count is taken from the file unchecked against its size; a count that is too large ends at
  // the bounds check with the format error, after the earlier records were shown.
  for (std::uint32_t i = 0; i < h.count; ++i) {
    if (at + 4 > n || le16(bytes + at) != NotificationFileHeader::kRecordMarker) {
      problem = fileFormatText();
      return rc::FileFormat;
    }
    const std::uint16_t length = le16(bytes + at + 2);
    if (at + 4 + length > n) {
      problem = fileFormatText();
      return rc::FileFormat;
    }
    // The callback gets the payload without the marker and length, as a pointer into the caller's
    // buffer.
    const ResultCode r = show(bytes + at + 4, length);
    // The display has shown its own box.
    if (r != rc::Ok) return r;
    at += 4 + std::size_t{length};
  }
  return rc::Ok;
}

}  // namespace fnstand
