// Readers of the files the exports write, and of any file an operator hands in: every size is
// checked before a header or record is read, and nothing is read past the end of the file. A
// reader returns Ok or FileFormat (303) with `problem` set to the box text (cp1251).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/text_out.h"

namespace fnstand {

// Box texts of the readers.
std::string_view fileNoAccessText();   // "Нет доступа к файлу!"
std::string_view fileSizeText();       // "Ошибка размера файла!"
std::string_view fileBadFormatText();  // "Неверный формат файла!"
std::string_view tlvFormatText();      // "Ошибка формата TLV структуры!"
std::string_view fileFormatText();     // "Ошибка формата файла!"

// The largest input file read whole.
inline constexpr std::size_t kInputFileMax = std::size_t{256} << 20;

// A regular file named by the operator, whole. FileIo with the reason in `error` (a missing or
// unreadable file, a directory, a FIFO, one above kInputFileMax).
ResultCode loadInputFile(const std::string& path, std::string& bytes, std::string& error);

// Document records back to back (.tlv, and .mem files of that shape), each traced as a document;
// an empty file or one that does not trace whole is 303. What traced before a bad record stays.
ResultCode traceTlvFile(TextOut& out, const std::uint8_t* bytes, std::size_t n, std::string_view& problem);

// The archive: "CRPT", the count, the offsets, the records; each record traced as a document.
ResultCode traceCrptFile(TextOut& out, const std::uint8_t* bytes, std::size_t n, std::string_view& problem);

// A message file must hold more than 31 bytes (the message display checks the rest).
ResultCode checkMessageFileSize(std::size_t n, std::string_view& problem);

}  // namespace fnstand
