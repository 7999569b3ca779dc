// What a text pane offers the output channels. The window binds its memos to it; tests record.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fnstand {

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
