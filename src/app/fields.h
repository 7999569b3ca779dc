// The window's fields without a toolkit: one declarative row per control (its objectName, kind,
// caption, default, limits and settings key) and a store of the current values. The Qt window
// binds a widget to each row by name, fnstand-cli sets rows by name, the handlers read them; all
// of them see the same values. The store belongs to the window thread: worker jobs get copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"

namespace fnstand {

enum class FieldKind : std::uint8_t {
  Text,   // an edit's whole text
  Check,  // a check box: 0 or 1
  Index,  // a selector's position; -1 when it has no items
  Spin,   // a spin edit's value within [min, max]
  Date,   // a date picker: day number (local calendar)
  Time,   // a time picker: seconds since midnight
  Label,  // a display: text and colour
};

enum class Colour : std::uint8_t { Default, Red, Green };

// When a field's settings key is written.
enum class Persist : std::uint8_t {
  Saved,      // by the menu's save commands
  OnConnect,  // only by a successful connection; loaded after every other key
};

// How a saved check box value is applied on load.
enum class LoadRule : std::uint8_t {
  Assign,   // the box takes the saved value
  SetOnly,  // a saved 1 checks the box, a 0 leaves the window's design value
};

struct FieldDef {
  const char* name = "";  // objectName; also what --set and the handlers use
  FieldKind kind = FieldKind::Text;
  const char* caption = "";       // cp1251
  const char* text = "";          // default of Text and Label fields (cp1251)
  std::int64_t value = 0;         // default of Check, Index and Spin fields; Date/Time start at today/now
  std::int64_t min = 0;           // Spin: lowest value
  std::int64_t max = 0;           // Spin: highest value; Text: most characters (0 = no limit)
  const char* items = nullptr;    // Index: the items, '\n'-separated (cp1251); nullptr = filled at run time
  const char* section = nullptr;  // settings section; nullptr = not in the file
  const char* key = nullptr;
  int bit = -1;  // Check: stored as this bit of an integer key shared with other boxes
  LoadRule load = LoadRule::Assign;
  Persist persist = Persist::Saved;
  const char* onChange = nullptr;  // handler run when the operator (or the settings file) changes it
  const char* page = nullptr;  // the notebook page that holds it, "сервер ОФД" (cp1251); nullptr = elsewhere
  const char* hint = nullptr;  // tool tip (cp1251); the window shows the control name without one
  const char* unit = nullptr;  // Spin: the unit shown after the number, "с" (cp1251)
};

using FieldTable = std::span<const FieldDef>;

class Fields {
 public:
  // Called after a field's value, colour or items changed.
  using Listener = std::function<void(const FieldDef&)>;

  explicit Fields(std::initializer_list<FieldTable> tables);
  explicit Fields(const std::vector<FieldTable>& tables);

  // Every field to its default; Date and Time fields to the given day and time.
  void reset(std::int64_t today, std::int64_t now);

  const FieldDef* find(std::string_view name) const;
  const std::vector<const FieldDef*>& all() const { return order_; }
  // Names declared twice (the first row wins); empty in a sound table.
  const std::vector<std::string>& duplicates() const { return duplicates_; }

  // Reading an unknown name gives the empty text or 0.
  std::string text(std::string_view name) const;
  bool checked(std::string_view name) const;
  std::int64_t value(std::string_view name) const;
  Colour colour(std::string_view name) const;
  const std::vector<std::string>& items(std::string_view name) const;
  // The selected item's text, empty when none.
  std::string itemText(std::string_view name) const;

  // BadArgument for an unknown name or a kind the call does not fit. Values are brought into the
  // field's limits: spins are clamped, an index outside the items becomes the default (or 0), a
  // text is cut to its length.
  ResultCode setText(std::string_view name, std::string_view text);
  ResultCode setChecked(std::string_view name, bool on);
  ResultCode setValue(std::string_view name, std::int64_t value);
  ResultCode setLabel(std::string_view name, std::string_view text, Colour colour);
  ResultCode setItems(std::string_view name, std::vector<std::string> items);

  // The value as text, and from text, for the command line: a check is 0/1, an index its number
  // or an item's text, a date dd.mm.yyyy, a time hh:mm[:ss]. cp1251.
  std::string toText(std::string_view name) const;
  ResultCode setFromText(std::string_view name, std::string_view text);

  int subscribe(Listener listener);
  void unsubscribe(int id);

 private:
  struct Slot {
    const FieldDef* def = nullptr;
    std::string text;
    std::int64_t value = 0;
    Colour colour = Colour::Default;
    std::vector<std::string> items;
  };

  void add(FieldTable table);
  Slot* slot(std::string_view name);
  const Slot* slot(std::string_view name) const;
  std::int64_t fitted(const Slot& s, std::int64_t value) const;
  void changed(const Slot& s);

  std::vector<Slot> slots_;
  std::vector<const FieldDef*> order_;
  std::unordered_map<std::string_view, std::size_t> byName_;
  std::vector<std::string> duplicates_;
  std::vector<std::pair<int, Listener>> listeners_;
  int nextListener_ = 1;
};

// The items of an Index row's '\n'-separated list.
std::vector<std::string> splitItems(const char* items);

}  // namespace fnstand
