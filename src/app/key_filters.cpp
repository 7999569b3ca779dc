/*
 * Decides what a keystroke does to an IP octet or port field, and whether a complete value would
 * be allowed there. The filter is derived from the control's name, and filterKey returns an
 * outcome that the caller has to carry out, since nothing here touches a window or keeps state.
 * Typed characters and whole values share the same range check.
 */
#include "app/key_filters.h"

#include "base/cp1251.h"

namespace fnstand {

namespace {

constexpr unsigned kOctetMax = 255;
constexpr unsigned kPortMax = 65535;

bool digit(char c) {
  return c >= '0' && c <= '9';
}

// True for an empty text; valueFitsFilter has let that case through before it asks.
bool allDigits(std::string_view text) {
  for (const char c : text)
    if (!digit(c)) return false;
  return true;
}

// Digits only; true when the number stays within `max`.
bool within(std::string_view text, unsigned max) {
  unsigned long value = 0;
  for (const char c : text) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Leaving at the first excess also keeps `value` from overflowing, however long the text.
    // Leading zeros are harmless here: "000080" counts as 80.
    if (value > max) return false;
  }
  return true;
}

// "EditIP<n><suffix>" gives n (1-4), else 0.
int octetNumber(std::string_view control) {
  constexpr std::string_view kPrefix = "EditIP";
  // The length check guarantees a character after the prefix before it is read.
  if (control.substr(0, kPrefix.size()) != kPrefix || control.size() < kPrefix.size() + 1) return 0;
  const char n = control[kPrefix.size()];
  const std::string_view suffix = control.substr(kPrefix.size() + 1);
  if (n < '1' || n > '4' || !(suffix.empty() || suffix == "_ISM" || suffix == "_OKL")) return 0;
  return n - '0';
}

}  // namespace

KeyFilter keyFilterOf(std::string_view control) {
  if (octetNumber(control) != 0) return KeyFilter::Octet;
  if (control == "EditPort" || control == "EditPort_ISM" || control == "EditPort_OKL") return KeyFilter::Port;
  return KeyFilter::None;
}

std::string nextOctetField(std::string_view control) {
  const int n = octetNumber(control);
  if (n == 0 || n == 4) return {};
  std::string next(control);
  // Position 6 is the digit after "EditIP", so "EditIP2_ISM" becomes "EditIP3_ISM" and the suffix
  // keeps the move on the same tab.
  next[6] = static_cast<char>('0' + n + 1);
  return next;
}

KeyOutcome filterKey(KeyFilter filter, std::string_view control, std::string_view text, Key key, char c,
                     std::string_view typed) {
  KeyOutcome out;
  if (filter == KeyFilter::None) {
    out.accept = true;
    return out;
  }
  if (filter == KeyFilter::Port) {
    // Digits only, and never past the largest port; anything else goes silently.
    if (key != Key::Character || !digit(c)) return out;
    // "65535" is accepted and "65536" is not; a refused key gives no beep, unlike in an octet.
    out.accept = within(typed, kPortMax);
    return out;
  }
  const bool last = octetNumber(control) == 4;
  switch (key) {
    case Key::Character: {
      if (!digit(c)) break;
      // A full octet starts again with the new digit.
      out.clearFirst = text.size() >= 3;
      // With "192" in the field, typing 7 gives "7", not "1927".
      const std::string after = out.clearFirst ? std::string(1, c) : std::string(typed);
      // "25" followed by 6 would be 256, so the digit is refused with a beep.
      if (!within(after, kOctetMax)) break;
      out.accept = true;
      // The length counts, not the value: "001" moves on, "99" waits for another digit or a
      // separator.
      out.focusNext = after.size() == 3 && !last;
      return out;
    }
    case Key::Dot:
    case Key::Enter:
    case Key::Tab:
      // `accept` stays false, so the separator itself is not put into the field.
      out.setZeros = text.empty();
      out.focusNext = !last;
      return out;
    case Key::Backspace:
    case Key::Other:
      break;
  }
  // Each `break` above ends here; a fresh outcome leaves the beep as the only effect.
  out = {};
  out.beep = true;
  return out;
}

bool valueFitsFilter(KeyFilter filter, std::string_view text, std::string& why) {
  if (filter == KeyFilter::None || text.empty()) return true;
  if (!allDigits(text)) {
    why = "только цифры"_cp;
    return false;
  }
  // Length is tested apart from value: "0001" is within range but has too many digits. A port has
  // no such limit.
  if (filter == KeyFilter::Octet && (text.size() > 3 || !within(text, kOctetMax))) {
    why = "от 0 до 255, не больше трёх цифр"_cp;
    return false;
  }
  if (filter == KeyFilter::Port && !within(text, kPortMax)) {
    why = "от 0 до 65535"_cp;
    return false;
  }
  return true;
}

}  // namespace fnstand
