/*
 * Sends operator-typed commands to a receipt printer wired to the adapter board and sets the speed
 * of the board's printer port. The ready-made buttons put their line into the command field and
 * then take the same route as "Выполнить": the field is parsed into bytes and written to the
 * board's printer channel. Both drive-facing functions take the link's mutex and work only when
 * the drive is connected through the board. The handlers report the result on the log page.
 */
#include "app/printer_page.h"

#include <mutex>
#include <string>

#include "app/context.h"
#include "app/ui.h"
#include "base/cp1251.h"
#include "base/file_io.h"
#include "base/hex.h"
#include "link/adapter_link.h"
#include "link/fn_exchange.h"

namespace fnstand {

namespace {

using K = FieldKind;

constexpr const char* kCommands = "MemoPrnCmd";
constexpr const char* kSpeed = "ComboBoxPrnCmd";
constexpr const char* kPage = "Служебное"_cp;
// The order must match the items of the speed list, since the list's index picks the entry: index
// 5, the default, is 115200.
constexpr std::uint32_t kSpeeds[] = {4800, 9600, 19200, 38400, 57600, 115200};
// A command file is a few lines typed by hand; anything larger is not one.
constexpr std::size_t kCommandFileMax = 1 << 20;

const FieldDef kFields[] = {
    {.name = kCommands, .caption = "Настройки контроллеров принтера Rongta"_cp, .page = kPage},
    {.name = kSpeed,
     .kind = K::Index,
     .caption = "Скорость"_cp,
     .value = 5,
     .items = "4800\n9600\n19200\n38400\n57600\n115200",
     .page = kPage},
};

// The adapter link of a connection made through the board, else nullptr.
AdapterLink* boardOf(DriveLink& link) {
  return dynamic_cast<AdapterLink*>(link.link());
}

// Both callers hold the link's mutex at this point. The log line tells this case from having no
// connection at all, which returns the same code.
ResultCode notThroughBoard(DriveLink& link) {
  link.log().write("Printer: the drive is not connected through the adapter board\n");
  return rc::AdapterNotConnected;
}

ResultCode runCommands(Context& ctx, Fields& fields, Ui& ui) {
  const std::vector<std::uint8_t> bytes = parsePrinterCommands(fields.text(kCommands));
  // An empty field is not an error: the click ends without touching the drive or writing a report.
  if (bytes.empty()) return rc::Ok;
  DriveLink* link = connectedDrive(ctx);
  const ResultCode r = link ? sendToPrinter(*link, bytes.data(), bytes.size()) : rc::AdapterNotConnected;
  return finishOperation(ctx, ui, r, ResultPage::Log);
}

// A ready-made command: its one line in the field, then "Выполнить".
ResultCode runLine(Context& ctx, Fields& fields, Ui& ui, std::string_view line) {
  // Replaces whatever the operator had typed, and leaves the line in the field where it can be
  // edited and run again.
  fields.setText(kCommands, line);
  return runCommands(ctx, fields, ui);
}

ResultCode ButtonPrnRunClick(Context& ctx, Fields& fields, Ui& ui) {
  return runCommands(ctx, fields, ui);
}

ResultCode ButtonPrnClearClick(Context&, Fields& fields, Ui&) {
  return fields.setText(kCommands, "");
}

ResultCode ButtonPrnFileClick(Context& ctx, Fields& fields, Ui& ui) {
  std::string path;
  if (!ui.openFileDialog({"*.txt|*.txt", ""}, path) || path.empty()) return rc::Ok;
  std::string bytes, reason;
  // On failure the field keeps its old text, and the reason goes to both the log and a box. On
  // success the file is only loaded; nothing is sent until "Выполнить".
  if (read_regular_file(path, bytes, kCommandFileMax, reason) != FileRead::Ok) {
    const std::string text =
        "Не удалось прочитать файл "_cp + cp1251_from_utf8(path) + "\r\n" + cp1251_from_utf8(reason);
    ctx.output.log().write(text + "\n");
    ui.messageBox(kTitleError, text, BoxIcon::Error);
    return rc::FileIo;
  }
  return fields.setText(kCommands, bytes);
}

ResultCode ButtonPrnTextClick(Context& ctx, Fields& fields, Ui& ui) {
  // The first letter is no hex digit, so the parser takes the line as text and adds CR LF.
  return runLine(ctx, fields, ui, "съешь ещё этих мягких французских булок"_cpv);
}

ResultCode ButtonPrnSelfTestClick(Context& ctx, Fields& fields, Ui& ui) {
  // Parsed as hex, so the printer gets the two bytes 0x12 0x54.
  return runLine(ctx, fields, ui, "12 54");
}

ResultCode ButtonPrnSpeedClick(Context& ctx, Fields& fields, Ui& ui) {
  // The list index, not the speed itself, goes into the command as its third byte. The mask keeps
  // it to two hex digits: index 5 gives "1f 73 05 00 ...".
  const auto index = static_cast<unsigned>(fields.value(kSpeed)) & 0xFF;
  std::string line = "1f 73 ";
  line += hexDigit(index >> 4, HexCase::Upper);
  line += hexDigit(index, HexCase::Upper);
  line += " 00 00 00 00 00 07 00 00 1f 72 00 1f 74 00";
  return runLine(ctx, fields, ui, line);
}

ResultCode ButtonAdapterSpeedClick(Context& ctx, Fields& fields, Ui& ui) {
  const std::int64_t index = fields.value(kSpeed);
  // An index outside the table gives 0 instead of a read past its end. The limit 6 is the length
  // of kSpeeds and has to change with it.
  const std::uint32_t speed = index >= 0 && index < 6 ? kSpeeds[index] : 0;
  DriveLink* link = connectedDrive(ctx);
  const ResultCode r = link ? setAdapterPrinterSpeed(*link, speed) : rc::AdapterNotConnected;
  finishOperation(ctx, ui, r, ResultPage::Log);
  // Written after finishOperation, so the confirmation follows the general report in the log.
  if (r == rc::Ok) ctx.output.log().write("Настройки в адаптере ОК\n"_cpv);
  return r;
}

const HandlerDef kHandlers[] = {
    {"ButtonPrnRunClick", "ButtonPrnRun", "Выполнить"_cp, ButtonPrnRunClick, kPage},
    {"ButtonPrnClearClick", "ButtonPrnClear", "Сбросить"_cp, ButtonPrnClearClick, kPage},
    {"ButtonPrnFileClick", "ButtonPrnFile", "Из файла"_cp, ButtonPrnFileClick, kPage},
    {"ButtonPrnTextClick", "ButtonPrnText", "Текст"_cp, ButtonPrnTextClick, kPage},
    {"ButtonPrnSelfTestClick", "ButtonPrnSelfTest", "Автотест"_cp, ButtonPrnSelfTestClick, kPage},
    {"ButtonPrnSpeedClick", "ButtonPrnSpeed", "Настройки скорости в принтере"_cp, ButtonPrnSpeedClick, kPage},
    {"ButtonAdapterSpeedClick", "ButtonAdapterSpeed", "Настройки скорости в адаптере"_cp,
     ButtonAdapterSpeedClick, kPage},
};

}  // namespace

// Reads the text line by line. Hex lines add their bytes with no line end, so a long command may
// be spread over several lines. The first line that is not hex is taken as text to print and ends
// the parsing. "1f 73" followed by "Hello" gives 1F 73, then the five letters, 0D and 0A.
std::vector<std::uint8_t> parsePrinterCommands(std::string_view text) {
  std::vector<std::uint8_t> buffer;
  std::size_t from = 0;
  // The last line needs no line feed: `end` becomes the text's size and `from` one more, which
  // ends the loop. Empty text makes one pass and adds nothing.
  while (from <= text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    from = end + 1;

    // Marks where this line's bytes begin, so they can be taken back if a later group proves not
    // to be hex.
    const std::size_t start = buffer.size();
    bool hex = true;
    // Groups of three: two digits, then a space unless the pair ends the line.
    for (std::size_t i = 0; i + 1 < line.size(); i += 3) {
      const int high = hexDigitValue(line[i]);
      const int low = hexDigitValue(line[i + 1]);
      // The third character of a group has to be a space, so "1254" is text although all its
      // characters are hex digits.
      if (high < 0 || low < 0 || (i + 2 < line.size() && line[i + 2] != ' ')) {
        hex = false;
        break;
      }
      buffer.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    if (!hex) {
      // In "12 ZZ" the byte 0x12 is already in the buffer when ZZ fails. It is dropped here and
      // the whole line goes in as characters instead.
      buffer.resize(start);
      buffer.insert(buffer.end(), line.begin(), line.end());
      buffer.push_back(0x0D);
      buffer.push_back(0x0A);
      break;
    }
  }
  return buffer;
}

ResultCode sendToPrinter(DriveLink& link, const std::uint8_t* bytes, std::size_t count) {
  // Held to the end of the function, so nothing else that takes this mutex can use the link
  // between the board check, the trace and the write.
  std::lock_guard<DriveMutex> lock(link.mutex());
  AdapterLink* board = boardOf(link);
  if (!board) return notThroughBoard(link);
  // Traced before the write, so the log holds the bytes even if sending fails.
  WriteHexTrace(link.log(), string_printf("Printer [%zu]", count), bytes, count, count, 0);
  const ResultCode r = board->writeStream(AdapterChannel::Printer, bytes, count, true);
  if (r != rc::Ok) link.log().printf("Printer: %s\n", describeLinkFailure(board->failure()).c_str());
  return r;
}

// Changes the speed on the adapter's side only; the printer's own setting is a separate command
// sent by ButtonPrnSpeedClick, and the two have to agree for the printer to understand what it
// receives.
ResultCode setAdapterPrinterSpeed(DriveLink& link, std::uint32_t bitsPerSecond) {
  std::lock_guard<DriveMutex> lock(link.mutex());
  AdapterLink* board = boardOf(link);
  if (!board) return notThroughBoard(link);
  link.log().printf("Adapter printer port %u bit/s\n", static_cast<unsigned>(bitsPerSecond));
  const ResultCode r = board->adapterCommand4(bitsPerSecond, 0, 1);
  // The board keeps the details of its last failure, so they are logged while the mutex is still
  // held.
  if (r != rc::Ok) link.log().printf("Adapter: %s\n", describeLinkFailure(board->failure()).c_str());
  return r;
}

FieldTable printerPageFields() {
  return kFields;
}

HandlerTable printerPageHandlers() {
  return kHandlers;
}

}  // namespace fnstand
