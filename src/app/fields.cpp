/*
 * Holds the current value of every window field in slots built from the declarative tables, found
 * by name. Setters check the field's kind, bring the value into its limits, and tell the listeners
 * only when something really changed; reset and setItems notify regardless. Listeners receive the
 * field's row, not its value, so they read the new value back from the store. Text from the
 * command line is parsed by setFromText, which then goes through the same setters.
 */
#include "app/fields.h"

#include <charconv>

#include "app/local_time.h"

namespace fnstand {

// A null list gives no items, but an empty string gives one empty item, and a trailing newline
// adds an empty item at the end: "A\nB\n" becomes "A", "B" and "".
std::vector<std::string> splitItems(const char* items) {
  std::vector<std::string> out;
  if (!items) return out;
  std::string_view rest = items;
  while (true) {
    const std::size_t nl = rest.find('\n');
    out.emplace_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return out;
}

Fields::Fields(std::initializer_list<FieldTable> tables) {
  for (FieldTable t : tables) add(t);
  // Date and Time fields start at day 0 and midnight until the owner calls reset with the real day
  // and time.
  reset(0, 0);
}

Fields::Fields(const std::vector<FieldTable>& tables) {
  for (FieldTable t : tables) add(t);
  reset(0, 0);
}

// Slots keep pointers to the rows, and the map's keys are views of their names, so the tables must
// outlive the store.
void Fields::add(FieldTable table) {
  for (const FieldDef& def : table) {
    if (byName_.count(def.name)) {
      duplicates_.emplace_back(def.name);
      continue;
    }
    Slot s;
    s.def = &def;
    s.items = splitItems(def.kind == FieldKind::Index ? def.items : nullptr);
    byName_.emplace(def.name, slots_.size());
    slots_.push_back(std::move(s));
  }
  // The slots may have moved: rebuild the pointer list from them.
  order_.clear();
  for (const Slot& s : slots_) order_.push_back(s.def);
}

// Items replaced by setItems are kept; only text, colour and value return to their defaults.
// Listeners run slot by slot, so one called early still sees the old values of the later fields.
void Fields::reset(std::int64_t today, std::int64_t now) {
  for (Slot& s : slots_) {
    s.text = s.def->text;
    s.colour = Colour::Default;
    switch (s.def->kind) {
      case FieldKind::Date:
        s.value = today;
        break;
      case FieldKind::Time:
        s.value = now;
        break;
      default:
        s.value = fitted(s, s.def->value);
        break;
    }
    changed(s);
  }
}

Fields::Slot* Fields::slot(std::string_view name) {
  const auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : &slots_[it->second];
}

const Fields::Slot* Fields::slot(std::string_view name) const {
  const auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : &slots_[it->second];
}

const FieldDef* Fields::find(std::string_view name) const {
  const Slot* s = slot(name);
  return s ? s->def : nullptr;
}

// Index limits come from the slot's current items, not from the row's list, since setItems may
// have replaced them.
std::int64_t Fields::fitted(const Slot& s, std::int64_t value) const {
  const FieldDef& d = *s.def;
  switch (d.kind) {
    case FieldKind::Check:
      return value != 0 ? 1 : 0;
    case FieldKind::Spin:
      // The lower limit is tested first: with limits 1 to 60, 0 becomes 1 and 99 becomes 60.
      return value < d.min ? d.min : value > d.max ? d.max : value;
    case FieldKind::Index: {
      const auto count = static_cast<std::int64_t>(s.items.size());
      if (count == 0) return -1;
      if (value >= 0 && value < count) return value;
      // The default must fit the current items too. With three items, position 9 becomes the
      // default 2, but a default of 5 would give 0.
      return d.value >= 0 && d.value < count ? d.value : 0;
    }
    case FieldKind::Time:
      value %= kSecondsPerDay;
      // The remainder of a negative number is negative in C++, so a day is added back: one minute
      // before midnight, -60, becomes 86340, or 23:59.
      return value < 0 ? value + kSecondsPerDay : value;
    default:
      return value;
  }
}

void Fields::changed(const Slot& s) {
  // A listener may unsubscribe itself: iterate over a copy.
  const auto listeners = listeners_;
  for (const auto& [id, listener] : listeners) listener(*s.def);
}

std::string Fields::text(std::string_view name) const {
  const Slot* s = slot(name);
  return s ? s->text : std::string();
}

bool Fields::checked(std::string_view name) const {
  return value(name) != 0;
}

std::int64_t Fields::value(std::string_view name) const {
  const Slot* s = slot(name);
  return s ? s->value : 0;
}

Colour Fields::colour(std::string_view name) const {
  const Slot* s = slot(name);
  return s ? s->colour : Colour::Default;
}

const std::vector<std::string>& Fields::items(std::string_view name) const {
  // The function returns a reference, so an unknown name needs an empty list that outlives the
  // call.
  static const std::vector<std::string> kNone;
  const Slot* s = slot(name);
  return s ? s->items : kNone;
}

std::string Fields::itemText(std::string_view name) const {
  const Slot* s = slot(name);
  // The sign is tested before the cast: -1, the position of a selector without items, would
  // otherwise turn into a huge index.
  if (!s || s->value < 0 || s->value >= static_cast<std::int64_t>(s->items.size())) return {};
  return s->items[static_cast<std::size_t>(s->value)];
}

ResultCode Fields::setText(std::string_view name, std::string_view text) {
  Slot* s = slot(name);
  if (!s || (s->def->kind != FieldKind::Text && s->def->kind != FieldKind::Label)) return rc::BadArgument;
  if (s->def->kind == FieldKind::Text && s->def->max > 0 &&
      text.size() > static_cast<std::size_t>(s->def->max))
    text = text.substr(0, static_cast<std::size_t>(s->def->max));
  // Compared after the cut, so an overlong text that shortens to the current one is no change and
  // listeners are not called.
  if (s->text == text) return rc::Ok;
  s->text = std::string(text);
  changed(*s);
  return rc::Ok;
}

ResultCode Fields::setChecked(std::string_view name, bool on) {
  Slot* s = slot(name);
  if (!s || s->def->kind != FieldKind::Check) return rc::BadArgument;
  return setValue(name, on ? 1 : 0);
}

ResultCode Fields::setValue(std::string_view name, std::int64_t value) {
  Slot* s = slot(name);
  if (!s || s->def->kind == FieldKind::Text || s->def->kind == FieldKind::Label) return rc::BadArgument;
  value = fitted(*s, value);
  // Compared after fitting: a spin already at its maximum of 60 that is given 99 stays at 60,
  // returns Ok and notifies nobody.
  if (s->value == value) return rc::Ok;
  s->value = value;
  changed(*s);
  return rc::Ok;
}

ResultCode Fields::setLabel(std::string_view name, std::string_view text, Colour colour) {
  Slot* s = slot(name);
  if (!s || s->def->kind != FieldKind::Label) return rc::BadArgument;
  if (s->text == text && s->colour == colour) return rc::Ok;
  s->text = std::string(text);
  s->colour = colour;
  changed(*s);
  return rc::Ok;
}

ResultCode Fields::setItems(std::string_view name, std::vector<std::string> items) {
  Slot* s = slot(name);
  if (!s || s->def->kind != FieldKind::Index) return rc::BadArgument;
  s->items = std::move(items);
  // The position is kept, not the chosen text, so the same index may now name another item. An
  // index past the new end goes to the default, and a selector that was empty leaves -1 the same
  // way.
  s->value = fitted(*s, s->value);
  changed(*s);
  return rc::Ok;
}

std::string Fields::toText(std::string_view name) const {
  const Slot* s = slot(name);
  if (!s) return {};
  switch (s->def->kind) {
    case FieldKind::Text:
    case FieldKind::Label:
      return s->text;
    case FieldKind::Date:
      return dateText(s->value);
    case FieldKind::Time:
      return timeText(s->value);
    default:
      return std::to_string(s->value);
  }
}

namespace {

// from_chars takes neither leading blanks nor a plus sign, so both are removed first. The whole
// text has to be used up: "12a" is refused, as is a number that overflows 64 bits.
bool parseInteger(std::string_view text, std::int64_t& out) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

ResultCode Fields::setFromText(std::string_view name, std::string_view text) {
  Slot* s = slot(name);
  if (!s) return rc::BadArgument;
  std::int64_t v = 0;
  switch (s->def->kind) {
    case FieldKind::Text:
      return setText(name, text);
    case FieldKind::Label:
      return setLabel(name, text, s->colour);
    case FieldKind::Check:
      if (text == "1" || text == "true" || text == "on") return setValue(name, 1);
      if (text == "0" || text == "false" || text == "off") return setValue(name, 0);
      return rc::BadArgument;
    case FieldKind::Spin:
      // Typed input is stricter than setValue: a number outside the limits is refused here instead
      // of being clamped.
      if (!parseInteger(text, v) || v < s->def->min || v > s->def->max) return rc::BadArgument;
      return setValue(name, v);
    case FieldKind::Index:
      // Item texts are tried before numbers. With items "2" and "4", the input "2" selects
      // position 0 by its text, while "1" matches no text and is taken as position 1.
      for (std::size_t i = 0; i < s->items.size(); ++i)
        if (s->items[i] == text) return setValue(name, static_cast<std::int64_t>(i));
      if (!parseInteger(text, v) || v < 0 || v >= static_cast<std::int64_t>(s->items.size()))
        return rc::BadArgument;
      return setValue(name, v);
    case FieldKind::Date:
      if (!parseDateText(text, v)) return rc::BadArgument;
      return setValue(name, v);
    case FieldKind::Time:
      if (!parseTimeText(text, v)) return rc::BadArgument;
      return setValue(name, v);
  }
  return rc::BadArgument;
}

int Fields::subscribe(Listener listener) {
  // Numbers only count up and are not reused after unsubscribe, so an old one cannot remove a
  // newer listener.
  const int id = nextListener_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

void Fields::unsubscribe(int id) {
  // An unknown number removes nothing.
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace fnstand
