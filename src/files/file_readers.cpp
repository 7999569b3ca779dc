/*
 * Loads operator files whole and walks their records for tracing. The trace functions take bytes
 * already in memory, check sizes and offsets against the given length and pass the records to the
 * TLV tracer, which prints into the caller's TextOut. Format errors go through one helper that
 * sets the box text and the result code together.
 */
#include "files/file_readers.h"

#include <cstring>

#include "base/cp1251.h"
#include "base/file_io.h"
#include "tlv/trace.h"

namespace fnstand {

namespace {

std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24;
}

ResultCode refuse(std::string_view& problem, std::string_view text) {
  problem = text;
  return rc::FileFormat;
}

}  // namespace

std::string_view fileNoAccessText() {
  return "Нет доступа к файлу!"_cpv;
}
std::string_view fileSizeText() {
  return "Ошибка размера файла!"_cpv;
}
std::string_view fileBadFormatText() {
  return "Неверный формат файла!"_cpv;
}
std::string_view tlvFormatText() {
  return "Ошибка формата TLV структуры!"_cpv;
}
std::string_view fileFormatText() {
  return "Ошибка формата файла!"_cpv;
}

ResultCode loadInputFile(const std::string& path, std::string& bytes, std::string& error) {
  std::string reason;
  const FileRead r = read_regular_file(path, bytes, kInputFileMax, reason);
  if (r == FileRead::Ok) return rc::Ok;
  error = path + ": " + reason;
  return rc::FileIo;
}

ResultCode traceTlvFile(TextOut& out, const std::uint8_t* bytes, std::size_t n, std::string_view& problem) {
  // The upper bound also keeps the cast to 32 bits below lossless.
  if (n == 0 || n > kInputFileMax) return refuse(problem, fileSizeText());
  if (trace_documents(out, bytes, static_cast<std::uint32_t>(n)) != rc::Ok)
    return refuse(problem, tlvFormatText());
  return rc::Ok;
}

ResultCode traceCrptFile(TextOut& out, const std::uint8_t* bytes, std::size_t n, std::string_view& problem) {
  if (n < 8 || std::memcmp(bytes, "CRPT", 4) != 0) return refuse(problem, fileBadFormatText());
  const std::uint64_t count = le32(bytes + 4);
  // Record offsets count from the end of the offset table: with 3 records the table fills bytes 8
  // to 19 and data is 20. The 64-bit arithmetic keeps 4 * count from wrapping for a huge count.
  const std::uint64_t data = 8 + 4 * count;
  // Every record has at least its 4-byte header, so the count cannot exceed what the file holds.
  if (count == 0 || data + 4 * count > n) return refuse(problem, fileBadFormatText());
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = data + le32(bytes + 8 + 4 * i);
    if (at + 4 > n) return refuse(problem, fileBadFormatText());
    // The stored length leaves out the 4-byte header: bytes 2C 01 mean 300, so the record takes
    // 304 bytes.
    const std::uint64_t length =
        4 + std::uint64_t{static_cast<std::uint16_t>(bytes[at + 2] | bytes[at + 3] << 8)};
    if (at + length > n) return refuse(problem, fileBadFormatText());
    if (trace_document(out, bytes + at, static_cast<std::uint32_t>(length)) != rc::Ok)
      return refuse(problem, tlvFormatText());
  }
  return rc::Ok;
}

ResultCode checkMessageFileSize(std::size_t n, std::string_view& problem) {
  if (n <= 31) return refuse(problem, fileSizeText());
  return rc::Ok;
}

}  // namespace fnstand
