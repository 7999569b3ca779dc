/*
 * Copies a range of archived documents from the drive into a file, either as a plain run of TLV
 * records or as an indexed CRPT archive. Both exports hold the drive's mutex throughout, check the
 * range first, then walk the numbers, skipping those with no data. The archive gathers its data in
 * a scratch file, because the offset table ahead of it grows with the number of records kept. A
 * file is committed only after everything has been written.
 */
#include "files/document_export.h"

#include <cstring>
#include <mutex>

#include "base/cp1251.h"
#include "commands/archive_commands.h"
#include "commands/queries.h"
#include "files/output_file.h"

namespace fnstand {

namespace {

constexpr std::uint16_t kItemTag = 1059;
constexpr std::uint16_t kMarkingCodeTag = 1162;

// Low byte first: the bytes 23 04 give 0x0423, which is 1059.
std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// An element of 1059 whose direct children include the marking code. The children are walked
// within the element's bytes only.
bool sellsMarkedGoods(const std::uint8_t* element, std::size_t n) {
  if (n < 4 || le16(element) != kItemTag) return false;
  // The declared length is capped by the bytes actually held, so an overstated length cannot lead
  // the walk past the element.
  const std::size_t end = 4 + std::min<std::size_t>(le16(element + 2), n - 4);
  for (std::size_t at = 4; at + 4 <= end;) {
    if (le16(element + at) == kMarkingCodeTag) return true;
    // Each step advances by at least the four header bytes, so the loop ends even on zero-length
    // children.
    at += 4 + std::size_t{le16(element + at + 2)};
  }
  return false;
}

void percent(const ExportJob& job, std::uint32_t number, std::uint32_t first, std::uint32_t last) {
  if (!job.progress) return;
  // Widened to 64 bits so that neither the range nor the multiplication by 100 overflows. For 1 to
  // 200, document 101 gives 100 * 100 / 200 = 50.
  const std::uint64_t range = std::uint64_t{last} - first + 1;
  const int p = static_cast<int>((std::uint64_t{number} - first) * 100 / range);
  // The bar stops short of the end until the file is complete.
  if (p < 95) job.progress(p);
}

bool stopped(const ExportJob& job) {
  // A null `stop` means the job cannot be stopped. The flag is polled once per document, so a
  // document already begun is finished first.
  return job.stop && job.stop->load();
}

// A bad range is not an error code: the result is Ok with `refused` set, so callers have to test
// both before going on.
ResultCode checkRange(DriveLink& link, Output& output, std::uint32_t first, std::uint32_t last,
                      ExportOutcome& outcome) {
  FnStatus status;
  const ResultCode r = ReqStatus(link, status);
  if (r != rc::Ok) return r;
  if (status.last_fd < first || status.last_fd < last || last < first) {
    output.log().write("Указан неверный диапазон номеров!\n"_cpv);
    outcome.refused = true;
  }
  return rc::Ok;
}

// The elements of a document whose 45h announced `announced` bytes, each handed to `take`
// until 344. More bytes than announced, or fewer at the end, is 301: such a record would not
// read back as the document.
template <typename Take>
ResultCode readElements(DriveLink& link, Output& output, std::uint32_t number, std::uint32_t announced,
                        Take take) {
  std::uint8_t element[kTlvBlockMax];
  std::uint32_t delivered = 0;
  for (;;) {
    std::size_t n = 0;
    ResultCode r = GetReqDocNextTLV(link, output.trace(), element, sizeof element, n);
    if (r == rc::TlvEnd) break;
    if (r != rc::Ok) return r;
    // Written as a subtraction because `delivered` never exceeds `announced`, so it cannot wrap.
    // With 100 announced and 90 delivered, a block of 12 is refused before `take` sees it.
    if (n > announced - delivered) {
      output.log().printf("%s %u: %u > %u\n", "Данные документа длиннее объявленных, документ"_cp,
                          static_cast<unsigned>(number), static_cast<unsigned>(delivered + n),
                          static_cast<unsigned>(announced));
      return rc::Mismatch;
    }
    delivered += static_cast<std::uint32_t>(n);
    r = take(element, n);
    if (r != rc::Ok) return r;
  }
  if (delivered != announced) {
    output.log().printf("%s %u: %u < %u\n", "Данные документа короче объявленных, документ"_cp,
                        static_cast<unsigned>(number), static_cast<unsigned>(delivered),
                        static_cast<unsigned>(announced));
    return rc::Mismatch;
  }
  return rc::Ok;
}

ResultCode noAccess(ExportOutcome& outcome, ResultCode r) {
  outcome.noAccess = true;
  return r;
}

}  // namespace

ResultCode exportTlvFile(DriveLink& link, Output& output, const std::string& path, std::uint32_t first,
                         std::uint32_t last, ExportOutcome& outcome, const ExportJob& job) {
  outcome = {};
  // Held until return, so no other holder of this mutex can use the drive between the range check
  // and the last document.
  std::lock_guard<DriveMutex> hold(link.mutex());
  ResultCode r = checkRange(link, output, first, last, outcome);
  if (r != rc::Ok || outcome.refused) return r;
  OutputFile file;
  r = file.create(path, OutputFile::Replace::Allowed, &outcome.error);
  if (r != rc::Ok) return noAccess(outcome, r);
  outcome.path = file.path();
  // The end is tested at the bottom of the loop, so a `last` of 0xFFFFFFFF ends the walk instead
  // of wrapping `d`.
  for (std::uint32_t d = first;; ++d) {
    if (stopped(job)) return kExportStopped;
    percent(job, d, first, last);
    DocRoot root;
    std::uint8_t raw[DocRoot::kSize];
    r = GetReqDocRootTLV(link, d, root, raw);
    if (r == rc::NoData) {
      outcome.lastMissing = d;
    } else {
      if (r == rc::Ok) r = file.append(raw, sizeof raw);
      if (r == rc::Ok)
        r = readElements(link, output, d, root.length,
                         [&file](const std::uint8_t* e, std::size_t n) { return file.append(e, n); });
      if (r != rc::Ok) return r;
      ++outcome.records;
    }
    if (d == last) break;
  }
  outcome.lastWasMissing = outcome.lastMissing == last;
  r = file.commit(&outcome.error);
  if (r == rc::Ok)
    output.log().printf("%s%s%s", "\n\n\nФайл TLV "_cp, outcome.path.c_str(), " записан успешно !\n"_cp);
  return r;
}

ResultCode exportCrptFile(DriveLink& link, Output& output, const std::string& folder, std::uint32_t first,
                          std::uint32_t last, bool markedOnly, ExportOutcome& outcome, const ExportJob& job) {
  outcome = {};
  std::lock_guard<DriveMutex> hold(link.mutex());
  ResultCode r = checkRange(link, output, first, last, outcome);
  if (r != rc::Ok || outcome.refused) return r;
  char factory[17] = {};
  r = GetFM_Factory(link, factory);
  if (r != rc::Ok) return r;
  const std::string name =
      "Arc_" + fileNamePart(factory) + "_" + std::to_string(first) + "_" + std::to_string(last) + ".crpt";
  OutputFile archive;
  ScratchFile data;
  r = archive.create(joinPath(folder, name), OutputFile::Replace::Allowed, &outcome.error);
  if (r == rc::Ok) r = data.create(folder, &outcome.error);
  if (r != rc::Ok) return noAccess(outcome, r);
  outcome.path = archive.path();

  // Record 0, the registration in force: its elements first, its header when their length is known.
  std::uint8_t block[kTlvBlockMax];
  ValidTime valid;
  r = GetValidTime(link, valid);
  if (r == rc::Ok) r = GetFiskParamRootTLV(link, valid.done);
  while (r == rc::Ok) {
    std::size_t n = 0;
    r = GetFiskParamNextTLV(link, output.trace(), block, sizeof block, n);
    if (r != rc::Ok) break;
    // data.size() is kept within the limit by this very check, so the subtraction cannot wrap. The
    // limit has to fit the two-byte length stored below.
    if (n > kRegistrationDataMax - data.size()) {
      output.log().printf("%s %u\n", "Данные регистрации длиннее"_cp,
                          static_cast<unsigned>(kRegistrationDataMax));
      r = rc::Mismatch;
      break;
    }
    r = data.append(block, n);
  }
  // TlvEnd is the normal way out of the loop; any other code is a failure.
  if (r != rc::TlvEnd) return r;
  const auto registrationLength = static_cast<std::uint16_t>(data.size());
  std::uint8_t offsetBytes[4] = {};
  r = archive.writeAt(8, offsetBytes, 4);
  if (r != rc::Ok) return r;
  // Offsets count from the registration's header, which is not in the scratch file, so `offset`
  // runs four bytes ahead of data.size(). With 300 bytes of registration the first document starts
  // at 304; a 500-byte one puts the next at 808, with 804 bytes in the scratch file.
  std::uint64_t offset = data.size() + 4;
  std::uint32_t count = 1;

  for (std::uint32_t d = first;; ++d) {
    if (stopped(job)) return kExportStopped;
    percent(job, d, first, last);
    DocRoot root;
    std::uint8_t raw[DocRoot::kSize];
    r = GetReqDocRootTLV(link, d, root, raw);
    if (r == rc::NoData) {
      outcome.lastMissing = d;
    } else {
      if (r != rc::Ok) return r;
      if (root.type == 3 || root.type == 31 || root.type == 4 || root.type == 41) {
        // Offsets are 32 bits: an archive that would pass them is refused, never wrapped.
        if (offset + 4 + root.length > 0xFFFFFFFFu) {
          output.log().write("Архив больше 4 Гбайт\n"_cpv);
          return rc::Mismatch;
        }
        // With markedOnly the decision comes only while the elements are read, so the document is
        // appended first and cut off again if nothing in it qualifies.
        bool keep = !markedOnly;
        r = data.append(raw, sizeof raw);
        if (r == rc::Ok)
          r = readElements(link, output, d, root.length, [&](const std::uint8_t* e, std::size_t n) {
            if (markedOnly && sellsMarkedGoods(e, n)) keep = true;
            return data.append(e, n);
          });
        if (r != rc::Ok) return r;
        if (keep) {
          put32(offsetBytes, static_cast<std::uint32_t>(offset));
          // Slot `count` follows the eight-byte file header: record 1 goes to byte 12.
          r = archive.writeAt(8 + std::uint64_t{4} * count, offsetBytes, 4);
          if (r != rc::Ok) return r;
          offset += std::uint64_t{root.length} + 4;
          ++count;
        } else {
          // Cuts the scratch file back to its size before this document; `offset` and `count` have
          // not moved.
          data.truncate(offset - 4);
        }
      }
    }
    if (d == last) break;
  }
  outcome.lastWasMissing = outcome.lastMissing == last;
  // A missing last document drops the archive yet returns Ok with an empty path, so the caller has
  // to look at lastWasMissing.
  if (outcome.lastWasMissing) {
    archive.discard();
    outcome.path.clear();
    return rc::Ok;
  }
  // The registration's header after the offsets, then the data area, then the file's header.
  std::uint8_t header[8] = {};
  header[0] = valid.done == 1 ? 1 : 11;
  // The length is stored low byte first: 300 becomes 2C 01.
  header[2] = static_cast<std::uint8_t>(registrationLength);
  header[3] = static_cast<std::uint8_t>(registrationLength >> 8);
  // `count` is final only now, and with it the end of the offset table: three records put this
  // header at byte 20.
  r = archive.writeAt(8 + std::uint64_t{4} * count, header, 4);
  for (std::uint64_t at = 0; r == rc::Ok && at < data.size();) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block, data.size() - at));
    r = data.readAt(at, block, n);
    if (r == rc::Ok) r = archive.append(block, n);
    at += n;
  }
  // The same buffer is reused for the file's header, written last because it carries the final
  // count.
  std::memcpy(header, "CRPT", 4);
  put32(header + 4, count);
  if (r == rc::Ok) r = archive.writeAt(0, header, 8);
  if (r == rc::Ok) r = archive.commit(&outcome.error);
  if (r != rc::Ok) return r;
  outcome.records = count;
  output.log().printf("%s%s%s", "\n\n\nФайл архива "_cp, outcome.path.c_str(),
                      "  для ЦРПТ записан успешно !\n"_cp);
  return rc::Ok;
}

}  // namespace fnstand
