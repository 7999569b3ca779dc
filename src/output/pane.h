// What a text pane offers the output channels. The window binds its memos to it; tests record.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fnstand {

// A print-pane entry that carries a receipt's QR code instead of a tape line: the mark, then the
// code's text. The mark (GS) never occurs on the tape, whose lines are printable text.
inline constexpr char kQrEntryMark = '\x1d';

inline std::string qrEntry(std::string_view payload) {
  std::string entry(1, kQrEntryMark);
  entry.append(payload);
  return entry;
}

// True for a QR entry, with its text in `payload`.
inline bool qrPayload(std::string_view entry, std::string_view& payload) {
  if (entry.empty() || entry.front() != kQrEntryMark) return false;
  payload = entry.substr(1);
  return true;
}

class Pane {
 public:
  virtual ~Pane() = default;
  // One entry (cp1251); it may hold line feeds of its own.
  virtual void appendLine(std::string_view line) = 0;
  virtual void clear() = 0;
  virtual std::size_t lineCount() const = 0;
};

// Keeps every entry in order; one entry counts as one line.
class RecordingPane final : public Pane {
 public:
  void appendLine(std::string_view line) override { lines_.emplace_back(line); }
  void clear() override {
    lines_.clear();
    ++clears_;
  }
  std::size_t lineCount() const override { return lines_.size(); }

  const std::vector<std::string>& lines() const { return lines_; }
  // How often the pane was emptied.
  std::size_t clears() const { return clears_; }

 private:
  std::vector<std::string> lines_;
  std::size_t clears_ = 0;
};

}  // namespace fnstand
