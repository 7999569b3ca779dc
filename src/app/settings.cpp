/*
 * Moves field values between the window's Fields and an INI file, and keeps the pointer file that
 * names the INI file to use. Loading parses the file into one IniText, then passes each field that
 * has a key to loadOne, which converts the text by the field's kind or falls back to a default.
 * Both save functions share saveWhere, which loads the present text, changes the keys of one
 * Persist group in memory and saves the result, so the other group's keys are carried over.
 */
#include "app/settings.h"

#include <charconv>
#include <vector>

#include "base/cp1251.h"

namespace fnstand {

namespace {

// The whole text must be a number: "+12" gives 12, while "", "+" and "12a" give false. The plus is
// removed by hand because from_chars does not accept one. `out` may change even on false ("12a"
// leaves 12 in it), so look at the result before using it.
bool parseInt(std::string_view text, std::int64_t& out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// An integer key; false when missing or not a number.
bool readInt(const IniText& file, const FieldDef& def, std::int64_t& out) {
  std::string raw;
  return file.read(def.section, def.key, raw) && parseInt(raw, out);
}

void loadOne(const IniText& file, Fields& fields, const FieldDef& def, LocalMoment now) {
  std::string raw;
  std::int64_t n = 0;
  switch (def.kind) {
    case FieldKind::Text:
      fields.setText(def.name, file.read(def.section, def.key, raw) ? std::string_view(raw) : def.text);
      break;
    case FieldKind::Label:
      // setLabel takes text and colour together, so the present colour is passed back to keep it.
      fields.setLabel(def.name, file.read(def.section, def.key, raw) ? std::string_view(raw) : def.text,
                      fields.colour(def.name));
      break;
    case FieldKind::Check: {
      bool on = def.value != 0;
      // With a bit number the key holds a mask shared by several boxes: a stored 5 turns on bits 0
      // and 2 and leaves bit 1 off. Without one (bit below 0), a nonzero number means checked. A
      // missing or unreadable number keeps the default set above.
      if (readInt(file, def, n)) on = def.bit >= 0 ? ((n >> def.bit) & 1) != 0 : n != 0;
      // Under SetOnly a load can check the box but not clear it: an off result leaves the box as
      // it is.
      if (def.load == LoadRule::SetOnly && !on) break;
      fields.setValue(def.name, on ? 1 : 0);
      break;
    }
    case FieldKind::Index:
    case FieldKind::Spin:
      // Out of range: a spin is clamped, a selector falls back to its default (Fields does both).
      fields.setValue(def.name, readInt(file, def, n) ? n : def.value);
      break;
    case FieldKind::Date:
      // The `||` skips parsing when the key is missing. Either failure overwrites n, so nothing
      // left by a failed parse reaches the field.
      if (!file.read(def.section, def.key, raw) || !parseDateText(raw, n)) n = now.date;
      fields.setValue(def.name, n);
      break;
    case FieldKind::Time:
      if (!file.read(def.section, def.key, raw) || !parseTimeText(raw, n)) n = now.time;
      fields.setValue(def.name, n);
      break;
  }
}

// Section and key must not be null in either definition; saveWhere tests them before each call.
bool sameKey(const FieldDef& a, const FieldDef& b) {
  return equalNoCase(a.section, b.section) && equalNoCase(a.key, b.key);
}

ResultCode saveWhere(IniFile& file, const Fields& fields, Persist which, std::string* failure) {
  // All the keys go in one rewrite: a failure leaves the file as it was, not half saved.
  IniText text;
  std::string error;
  // The present text is loaded first because save writes the whole text back; without it, keys
  // outside this group would be lost. If it cannot be read, nothing is written.
  if (const ResultCode r = file.load(text, &error); r != rc::Ok) {
    if (failure) *failure = error;
    return r;
  }
  std::vector<const FieldDef*> done;
  for (const FieldDef* def : fields.all()) {
    if (!def->section || !def->key || def->persist != which) continue;
    std::string value;
    if (def->kind == FieldKind::Check && def->bit >= 0) {
      // The first box of a shared key writes the mask for all of them, so the later ones find the
      // key in `done` and are skipped.
      bool seen = false;
      for (const FieldDef* d : done) seen = seen || sameKey(*d, *def);
      if (seen) continue;
      std::int64_t mask = 0;
      // Goes through all fields, not just those of this Persist group, to build the complete mask.
      // Checked boxes with bits 0 and 2 give 1 | 4, stored as "5", which loadOne takes apart again
      // with its shift.
      for (const FieldDef* d : fields.all())
        if (d->kind == FieldKind::Check && d->bit >= 0 && d->section && d->key && sameKey(*d, *def) &&
            fields.checked(d->name))
          mask |= std::int64_t{1} << d->bit;
      value = std::to_string(mask);
    } else {
      value = fields.toText(def->name);
    }
    done.push_back(def);
    const ResultCode r = text.write(def->section, def->key, value, &error);
    // Returning here drops the changed text before file.save is reached, so keys already written
    // into it do not get to the disk.
    if (r != rc::Ok) {
      if (failure) *failure = std::string(def->section) + "/" + def->key + ": " + error;
      return r;
    }
  }
  const ResultCode r = file.save(text);
  if (r != rc::Ok && failure) *failure = file.lastError();
  return r;
}

}  // namespace

std::string pointerFilePath(const std::string& workDir) {
  return workDir + "/" + std::string(kPointerFileName);
}

std::string settingsPathFromPointer(const std::string& workDir, std::string* error) {
  const IniFile pointer(pointerFilePath(workDir));
  IniText text;
  std::string value;
  // A pointer file that cannot be loaded, lacks the key or holds an empty value leads to the
  // default path. The path returned is not checked for existence.
  if (pointer.load(text, error) == rc::Ok && text.readUtf8("FileCfg", "FileCfg", value) && !value.empty())
    return value;
  return workDir + "/" + std::string(kDefaultSettingsName);
}

ResultCode writeSettingsPointer(const std::string& workDir, const std::string& settingsPath,
                                std::string* error) {
  IniFile pointer(pointerFilePath(workDir));
  const ResultCode r = pointer.writeUtf8("FileCfg", "FileCfg", settingsPath);
  if (r != rc::Ok && error) *error = pointer.lastError();
  return r;
}

// The path is converted from UTF-8 so that it matches the cp1251 caption it is joined to.
std::string windowTitle(std::string_view caption, const std::string& settingsPath) {
  return std::string(caption) + "        " + cp1251_from_utf8(settingsPath);
}

std::string withIniExtension(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  // A dot counts as an extension only after the first character of the file name. "/a.b/name"
  // gives "/a.b/name.ini" and ".conf" gives ".conf.ini", while "a.tar.gz" loses only its last part
  // and gives "a.tar.ini".
  if (dot == std::string::npos || dot < nameStart || dot == nameStart) return path + ".ini";
  return path.substr(0, dot) + ".ini";
}

ResultCode loadFields(const IniFile& file, Fields& fields, LocalMoment now,
                      const std::function<void(const FieldDef&)>& afterSet, std::string* error) {
  // One parse for every key: a settings file of megabytes is read once, not once per field. A
  // file that cannot be read gives every field its default.
  IniText text;
  const ResultCode r = file.load(text, error);
  // afterSet runs right after its own field is set, so a change handler sees fields later in the
  // order with their values from before the load. OnConnect fields come last, when the Saved ones
  // are in place.
  for (const Persist pass : {Persist::Saved, Persist::OnConnect}) {
    for (const FieldDef* def : fields.all()) {
      if (!def->section || !def->key || def->persist != pass) continue;
      loadOne(text, fields, *def, now);
      if (afterSet) afterSet(*def);
    }
  }
  return r;
}

ResultCode saveFields(IniFile& file, const Fields& fields, std::string* failure) {
  return saveWhere(file, fields, Persist::Saved, failure);
}

ResultCode saveConnectionFields(IniFile& file, const Fields& fields, std::string* failure) {
  return saveWhere(file, fields, Persist::OnConnect, failure);
}

}  // namespace fnstand
