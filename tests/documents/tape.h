// A print device that keeps the tape as UTF-8 lines, for comparing printouts with the text a
// reader can check by eye.
#pragma once

#include <string>
#include <vector>

#include "base/cp1251.h"
#include "documents/print_context.h"

namespace fnstand::testing {

class TapeDevice : public PrintDevice {
 public:
  ResultCode begin() override {
    ++begins;
    return begin_result;
  }
  ResultCode end(bool printed) override {
    ++ends;
    last_end_printed = printed;
    return rc::Ok;
  }
  void print_line(std::string_view line) override {
    raw.emplace_back(line);
    lines.push_back(utf8_from_cp1251(line));
  }
  void print_rule(std::string_view line) override {
    ++rules;
    print_line(line);
  }
  void set_attribute(int attribute) override { attributes.push_back(attribute); }
  void print_qr(std::string_view payload) override {
    qr.emplace_back(payload);
    qr_after_line.push_back(lines.size());
  }

  // The tape with each line's trailing spaces removed, one "\n" after every line.
  std::string text() const {
    std::string out;
    for (std::string line : lines) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line;
      out += '\n';
    }
    return out;
  }
  void clear() {
    lines.clear();
    raw.clear();
    attributes.clear();
    qr.clear();
    qr_after_line.clear();
  }

  std::vector<std::string> lines;  // UTF-8
  std::vector<std::string> raw;    // cp1251, exactly the width
  std::vector<int> attributes;
  std::vector<std::string> qr;             // QR payloads, in order
  std::vector<std::size_t> qr_after_line;  // how many lines each followed
  int begins = 0;
  int ends = 0;
  int rules = 0;
  bool last_end_printed = false;
  ResultCode begin_result = rc::Ok;
};

// UTF-8 test text to the cp1251 the context takes.
inline std::string cp(const std::string& utf8) {
  return cp1251_from_utf8(utf8);
}

}  // namespace fnstand::testing
