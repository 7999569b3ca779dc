/*
 * Lays text out in a single line buffer, line_, and passes each finished line to the device. The
 * text printers go through lay_out, which emits all lines but the last and leaves that one in the
 * buffer; the caller then adds to it or emits it. The number and date printers format into a local
 * array and join the same path through print_pair or print_text. Between lines the buffer holds
 * only spaces, which lay_out relies on because it writes just its own characters. A job is
 * bracketed by begin and end, which may nest.
 */
#include "documents/print_context.h"

#include <algorithm>
#include <cstring>

#include "base/hex.h"
#include "tlv/convert.h"

namespace fnstand {

namespace {

// print_pair takes at most this much of either text.
constexpr std::size_t kPairTextMax = 256;

bool is_break(char c) {
  return c == '\n' || c == '\r';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  // The cut comes before the trailing trim, so spaces that end up last because of the cut are
  // removed too.
  if (text.size() > kPairTextMax) text = text.substr(0, kPairTextMax);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Texts from documents and the drive are NUL-terminated in their records: a NUL ends them.
std::string_view up_to_nul(std::string_view text) {
  const std::size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

}  // namespace

PrintContext::PrintContext(PrintDevice* device, int width) : device_(device) {
  set_width(width);
  // line_ has no initialiser, so it must be filled before the first layout.
  clear_line();
}

void PrintContext::set_width(int width) {
  // Keeps width_ between 16 and 40, which is what stops lay_out from writing past line_.
  width_ = width < kMinWidth ? kMinWidth : width > 39 ? kMaxWidth : width;
}

ResultCode PrintContext::begin() {
  if (device_ == nullptr) return rc::NoPrintDevice;
  if (depth_ == 0) {
    // If the device refuses, depth_ stays 0 and the job is not open, so no matching end is needed.
    const ResultCode r = device_->begin();
    if (r != rc::Ok) return r;
    printed_ = false;
    clear_line();
  }
  ++depth_;
  return rc::Ok;
}

ResultCode PrintContext::end() {
  if (device_ == nullptr) return rc::NoPrintDevice;
  if (depth_ == 0) return rc::Ok;  // unbalanced end: the outermost end already ran
  // The depth drops before the device is called, so the job counts as closed even if the device's
  // end fails.
  if (--depth_ > 0) return rc::Ok;
  return device_->end(printed_);
}

void PrintContext::clear_line() {
  // Fills the full 40 columns, not just width_, so a later wider setting finds spaces there as
  // well.
  std::memset(line_, ' ', kMaxWidth);
  line_[kMaxWidth] = '\0';
}

void PrintContext::emit() {
  printed_ = true;
  // The view points into line_, which is overwritten right after, so a device that needs the text
  // later must copy it.
  if (device_ != nullptr) device_->print_line(std::string_view(line_, static_cast<std::size_t>(width_)));
  clear_line();
}

void PrintContext::set_attribute(int attribute) {
  if (device_ != nullptr) device_->set_attribute(attribute);
}

void PrintContext::print_qr(std::string_view payload) {
  // Counts as output, so a job holding nothing but a code still ends as printed.
  printed_ = true;
  if (device_ != nullptr) device_->print_qr(payload);
}

// Breaks at the last space inside the width when the text goes on past it; a word longer than
// the width is cut at the width. Every line but the last is emitted; the last stays in the
// buffer for the caller.
void PrintContext::lay_out(std::string_view text, Align align) {
  text = up_to_nul(text);
  const std::size_t width = static_cast<std::size_t>(width_);
  std::size_t i = 0;
  std::size_t previous_offset = width;
  bool first = true;
  // Runs at least once, so empty text leaves one blank line in the buffer for the caller to emit.
  do {
    if (!first) emit();
    std::size_t k = 0;
    std::size_t last_space = 0;
    while (k < width && i + k < text.size() && !is_break(text[i + k])) {
      // A space in the first column is no break point, since breaking there would give an empty
      // line.
      if (text[i + k] == ' ' && k > 0) last_space = k;
      ++k;
    }
    std::size_t length = k;
    // At width 16, "СУММА ИНОЙ ФОРМОЙ ОПЛАТЫ" is cut inside the third word, so the line goes back
    // to the space at 10 and holds "СУММА ИНОЙ". The other 13 characters form the next line.
    if (k == width && i + k < text.size() && !is_break(text[i + k]) && last_space > 0) length = last_space;

    std::size_t offset = 0;
    switch (align) {
      case Align::Left:
        offset = 0;
        break;
      case Align::Centre:
        // An odd spare column goes to the right: 9 characters in 32 start at column 11 and leave
        // 12 after them.
        offset = (width - length) / 2;
        break;
      case Align::Right:
        offset = width - length;
        // A later line never starts to the right of the one before it. At width 16, a line of 10
        // starts at 6, and a following line of 4 also starts at 6 rather than 12.
        if (!first) offset = std::min(offset, previous_offset);
        break;
    }
    if (length > 0) std::memcpy(line_ + offset, text.data() + i, length);
    previous_offset = offset;
    first = false;

    // Skipping the whole run of spaces and breaks means several breaks in a row act as one, and
    // trailing ones add no line.
    i += length;
    while (i < text.size() && (text[i] == ' ' || is_break(text[i]))) ++i;
  } while (i < text.size());
}

void PrintContext::print_text(Align align, std::string_view text) {
  lay_out(text, align);
  emit();
}

void PrintContext::print_pair(std::string_view label, std::string_view value) {
  // Both texts are trimmed first because their sizes decide below whether they share a line.
  label = trim(up_to_nul(label));
  value = trim(up_to_nul(value));
  if (value.empty()) {
    lay_out(label, Align::Left);
  } else if (label.empty()) {
    lay_out(value, Align::Right);
  } else {
    lay_out(label, Align::Left);
    // The 1 is the space between them. At width 32, a label of 10 and a value of 21 share the
    // line, while a value of 22 goes below. A label longer than the width also ends up here.
    if (label.size() + value.size() + 1 > static_cast<std::size_t>(width_)) emit();
    // When nothing was emitted, the label is still in the buffer and the value is written to the
    // right of it.
    lay_out(value, Align::Right);
  }
  emit();
}

void PrintContext::print_rule(char c) {
  char rule[kMaxWidth];
  std::memset(rule, c, sizeof rule);
  printed_ = true;
  // Goes to print_rule rather than through emit, so a device can draw the rule its own way.
  if (device_ != nullptr) device_->print_rule(std::string_view(rule, static_cast<std::size_t>(width_)));
  clear_line();
}

ResultCode PrintContext::print_date(Align align, const FnDateTime& date, bool with_time) {
  // Checked before the subtraction, which is unsigned and would wrap round for an earlier year.
  if (date.year < 2000) return rc::BadDateTime;
  char text[48];
  const unsigned yy = date.year - 2000u;
  if (with_time)
    format_text(text, sizeof text, "%02u.%02u.%02u %02u:%02u", unsigned{date.day}, unsigned{date.month}, yy,
                unsigned{date.hour}, unsigned{date.minute});
  else
    format_text(text, sizeof text, "%02u.%02u.%02u", unsigned{date.day}, unsigned{date.month}, yy);
  print_text(align, text);
  return rc::Ok;
}

ResultCode PrintContext::print_label_date(std::string_view label, const FnDateTime& date, bool with_time) {
  // Returning here also holds back the label, so a bad date leaves no label without a value.
  if (date.year < 2000) return rc::BadDateTime;
  char text[48];
  const unsigned yy = date.year - 2000u;
  if (with_time)
    format_text(text, sizeof text, "%02u.%02u.%02u %02u:%02u", unsigned{date.day}, unsigned{date.month}, yy,
                unsigned{date.hour}, unsigned{date.minute});
  else
    format_text(text, sizeof text, "%02u.%02u.%02u", unsigned{date.day}, unsigned{date.month}, yy);
  print_pair(label, text);
  return rc::Ok;
}

void PrintContext::print_count(std::string_view label, std::uint64_t value) {
  char text[kMaxWidth + 1];
  char* end = format_fixed(text, kMaxWidth, 0, false, static_cast<std::int64_t>(value), fixed::kNoPadding);
  // The length comes from the returned end pointer, not from a terminating NUL.
  print_pair(label, std::string_view(text, static_cast<std::size_t>(end - text)));
}

void PrintContext::print_money(std::string_view label, std::uint64_t kopecks) {
  char text[kMaxWidth + 1];
  // Two decimal places turn kopecks into roubles: 12345 prints as 123 roubles and 45 kopecks.
  char* end = format_fixed(text, kMaxWidth, 2, false, static_cast<std::int64_t>(kopecks), fixed::kNoPadding);
  print_pair(label, std::string_view(text, static_cast<std::size_t>(end - text)));
}

void PrintContext::print_fixed(std::string_view label, const FvlnValue& value) {
  char text[kMaxWidth + 1];
  // The number of decimal places comes from the value itself, not from a fixed setting.
  char* end = format_fixed(text, kMaxWidth, value.point, false, static_cast<std::int64_t>(value.value),
                           fixed::kNoPadding);
  print_pair(label, std::string_view(text, static_cast<std::size_t>(end - text)));
}

ResultCode PrintContext::print_hex(std::string_view label, const std::uint8_t* bytes, std::size_t n) {
  constexpr std::size_t kMaxBytes = 20;
  // Twenty bytes make 40 digits, exactly the widest tape. On a narrower one the digits wrap.
  if (n > kMaxBytes) return rc::BadParameters;
  print_pair(label, hexString({bytes, n}));
  return rc::Ok;
}

void PrintContext::print_padded(std::string_view label, int digits, std::uint64_t value) {
  char text[kMaxWidth + 1];
  // The clamp keeps the padded number within the local array, which has room for kMaxWidth
  // characters and one more.
  digits = std::clamp(digits, 1, kMaxWidth);
  char* end = format_fixed(text, digits, 0, true, static_cast<std::int64_t>(value), fixed::kWideRange);
  print_pair(label, std::string_view(text, static_cast<std::size_t>(end - text)));
}

}  // namespace fnstand
