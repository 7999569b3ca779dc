// The key filters of the server address fields: the four IP octets of each server tab and its
// port. The window asks what a key does to the field; fnstand-cli and the settings go through
// the same rules for a whole value, so a value no key could have typed is refused everywhere.
#pragma once

#include <string>
#include <string_view>

namespace fnstand {

enum class KeyFilter { None, Octet, Port };

// The filter of a field by its control name (EditIP1..4 with "", "_ISM" or "_OKL", EditPort...).
KeyFilter keyFilterOf(std::string_view control);

// The keys the filters tell apart beside characters.
enum class Key { Character, Dot, Enter, Tab, Backspace, Other };

struct KeyOutcome {
  bool accept = false;      // the character goes into the field
  bool clearFirst = false;  // the field is emptied before it
  bool setZeros = false;    // the empty field becomes "000"
  bool focusNext = false;   // the next octet field takes the focus
  bool beep = false;
};

// What `key` does to a field holding `text` (without the part selected, which a typed
// character replaces). For Key::Character, `c` is the character and `typed` the field's text
// once it went in where the cursor is.
KeyOutcome filterKey(KeyFilter filter, std::string_view control, std::string_view text, Key key, char c = 0,
                     std::string_view typed = {});

// The next octet field of the same tab, "" after the fourth.
std::string nextOctetField(std::string_view control);

// Whether a whole value fits the field's filter; `why` (cp1251) says what is wrong otherwise.
bool valueFitsFilter(KeyFilter filter, std::string_view text, std::string& why);

}  // namespace fnstand
