// The tape layout engine: one PrintContext per application context lays text out on a paper
// tape of 16 to 40 characters and hands finished lines to a print device. Every printout,
// report and status screen prints through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "tlv/tlv.h"

namespace fnstand {

// Where finished tape lines go. begin runs at the outermost PrintContext::begin, end at the
// outermost end, with whether anything was printed in between (the window's tape feeds paper
// only after a job that printed). print_line gets exactly `width` characters.
class PrintDevice {
 public:
  virtual ~PrintDevice() = default;
  virtual ResultCode begin() = 0;
  virtual ResultCode end(bool printed) = 0;
  virtual void print_line(std::string_view line) = 0;
  // Optional: a device that draws rules itself overrides this; the default prints the line.
  virtual void print_rule(std::string_view line) { print_line(line); }
  // Optional: 2 before an item's name, 1 before the receipt total, 0 after either.
  virtual void set_attribute(int /*attribute*/) {}
  // Optional: a receipt's QR code text, after its last line; a device that cannot draw one
  // leaves it out.
  virtual void print_qr(std::string_view /*payload*/) {}
};

enum class Align : int { Left = 0, Right = 1, Centre = 2 };

class PrintContext {
 public:
  static constexpr int kMinWidth = 16;
  static constexpr int kMaxWidth = 40;
  static constexpr int kDefaultWidth = 32;

  explicit PrintContext(PrintDevice* device = nullptr, int width = kDefaultWidth);
  PrintContext(const PrintContext&) = delete;
  PrintContext& operator=(const PrintContext&) = delete;

  void set_device(PrintDevice* device) { device_ = device; }
  PrintDevice* device() const { return device_; }
  // Below 16 becomes 16, above 39 becomes 40.
  void set_width(int width);
  int width() const { return width_; }

  // Nesting: the device's begin and end run only at the outermost pair. 479 without a device.
  ResultCode begin();
  ResultCode end();
  int depth() const { return depth_; }
  bool printed() const { return printed_; }

  // Sends the line buffer as one line of `width` characters and refills it with spaces.
  void emit();
  void set_attribute(int attribute);
  // Hands the device a QR code to draw at this point of the tape.
  void print_qr(std::string_view payload);

  // Text laid out left, right or centred, wrapped over as many lines as it needs.
  void print_text(Align align, std::string_view text);
  // Label left and value right on one line when both fit with a space between; otherwise the
  // label on its own line(s) and the value right-aligned under it.
  void print_pair(std::string_view label, std::string_view value);
  void print_rule(char c = '~');
  // "dd.mm.yy hh:mm" or "dd.mm.yy"; a year before 2000 prints nothing and gives 476.
  ResultCode print_date(Align align, const FnDateTime& date, bool with_time);
  ResultCode print_label_date(std::string_view label, const FnDateTime& date, bool with_time);
  void print_count(std::string_view label, std::uint64_t value);
  void print_money(std::string_view label, std::uint64_t kopecks);
  void print_fixed(std::string_view label, const FvlnValue& value);
  // Each byte as two upper-case hex digits; more than 20 bytes gives 475 and prints nothing.
  ResultCode print_hex(std::string_view label, const std::uint8_t* bytes, std::size_t n);
  // The value right-aligned in `digits` digits padded with "0" (fiscal signs use 10).
  void print_padded(std::string_view label, int digits, std::uint64_t value);

 private:
  void lay_out(std::string_view text, Align align);
  void clear_line();

  PrintDevice* device_ = nullptr;
  int width_ = kDefaultWidth;
  int depth_ = 0;
  bool printed_ = false;
  char line_[kMaxWidth + 1];
};

}  // namespace fnstand
