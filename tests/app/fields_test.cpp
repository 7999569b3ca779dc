/*
 * Tests the Fields store in two ways: the window's real tables are checked for agreement with each
 * other, and the store's behaviour is checked on the small table kSample. The behaviour tests
 * build their own Fields from kSample, so no state passes between them. Two parameterized suites
 * mark the difference between setValue, which adjusts a number to its limits, and setFromText,
 * which refuses a bad one and keeps the old value.
 */
#include "app/fields.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/local_time.h"
#include "app/window_tables.h"
#include "base/cp1251.h"

namespace fnstand {
namespace {

using K = FieldKind;

// The expected values below depend on these rows. EditName is cut at 5 characters and EditFree has
// no limit; ComboBoxMeth has indexes 0 to 5 and defaults to 4, the item "e"; ComboBoxPorts has no
// items until a test calls setItems.
const FieldDef kSample[] = {
    {.name = "EditName", .text = "abc", .max = 5},
    {.name = "EditFree"},
    {.name = "CheckBoxOn", .kind = K::Check, .value = 1},
    {.name = "CSpinEditWidth", .kind = K::Spin, .value = 32, .min = 16, .max = 40},
    {.name = "ComboBoxMeth", .kind = K::Index, .value = 4, .items = "a\nb\nc\nd\ne\nf"},
    {.name = "ComboBoxPorts", .kind = K::Index},
    {.name = "DateX", .kind = K::Date},
    {.name = "TimeX", .kind = K::Time},
    {.name = "LabelX", .kind = K::Label, .text = "--"},
};

// The window's tables are consistent: a name means one control, a change handler exists, a
// settings row names both its section and its key, a selector's default is one of its items.
TEST(WindowTables, NamesHandlersAndKeysAgree) {
  const Fields fields(windowFieldTables());
  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(fields.duplicates().empty()) << fields.duplicates().front();
  EXPECT_TRUE(windowHandlers().duplicates().empty()) << windowHandlers().duplicates().front();
  for (const FieldDef* def : fields.all()) {
    SCOPED_TRACE(def->name);
    if (def->onChange) {
      EXPECT_NE(windowHandlers().find(def->onChange), nullptr) << def->onChange;
    }
    EXPECT_EQ(def->section == nullptr, def->key == nullptr);
    // A selector without items in the table is skipped, as there is nothing to hold its default
    // against.
    if (def->kind == K::Index && def->items) {
      EXPECT_GE(def->value, 0);
      EXPECT_LT(def->value, static_cast<std::int64_t>(splitItems(def->items).size()));
    }
    if (def->kind == K::Spin) {
      EXPECT_LE(def->min, def->value);
      EXPECT_LE(def->value, def->max);
    }
  }
  std::set<std::string> controls;
  for (const HandlerDef* h : windowHandlers().all()) {
    // The pair must be unique, so a control may have several handlers under different names.
    // insert() reports a repeated pair by second == false.
    EXPECT_TRUE(controls.insert(std::string(h->control) + "/" + h->name).second) << h->name;
    EXPECT_NE(h->run, nullptr) << h->name;
  }
}

// A control name without its widget kind: "EditURL_ISM" -> "URL_ISM".
std::string_view withoutKind(std::string_view name) {
  // "LabeledEdit" has to come before "Label", or "LabeledEditX" would lose just "Label" and give
  // "edEditX". A name equal to its kind is returned whole: an empty result would be found in every
  // caption and fail the check below.
  for (std::string_view kind : {"LabeledEdit", "CSpinEdit", "CheckBox", "ComboBox", "DatePicker",
                                "TimePicker", "ListBox", "Label", "Edit"})
    if (name.substr(0, kind.size()) == kind && name.size() > kind.size()) return name.substr(kind.size());
  return name;
}

// Every control is shown with a caption a person reads, never its control name; the timer and
// time-out spins say their unit.
TEST(WindowTables, EveryFieldHasACaptionAndTimesTheirUnit) {
  const Fields fields(windowFieldTables());
  for (const FieldDef* def : fields.all()) {
    SCOPED_TRACE(def->name);
    const std::string_view caption = def->caption;
    EXPECT_FALSE(caption.empty());
    const std::string_view name = def->name;
    EXPECT_EQ(caption.find(withoutKind(name)), std::string_view::npos) << caption;
    const bool time = def->kind == K::Spin && (name.find("Timer") != std::string_view::npos ||
                                               name.find("TimeOut") != std::string_view::npos);
    if (time) {
      // A null unit becomes "" because a string_view must not be built from a null pointer. The
      // expected unit is the Cyrillic letter in cp1251, not the Latin c.
      EXPECT_EQ(std::string_view(def->unit ? def->unit : ""), "с"_cpv);
    }
  }
}

// reset takes the day number for date fields and the seconds since midnight for time fields, and
// puts the other fields back to their table defaults. A selector without items holds -1.
TEST(Fields, DefaultsAndReset) {
  Fields f{kSample};
  f.reset(20000, 3600);
  EXPECT_EQ(f.text("EditName"), "abc");
  EXPECT_TRUE(f.checked("CheckBoxOn"));
  EXPECT_EQ(f.value("CSpinEditWidth"), 32);
  EXPECT_EQ(f.value("ComboBoxMeth"), 4);
  EXPECT_EQ(f.itemText("ComboBoxMeth"), "e");
  EXPECT_EQ(f.value("ComboBoxPorts"), -1);  // no items yet
  EXPECT_EQ(f.value("DateX"), 20000);
  EXPECT_EQ(f.value("TimeX"), 3600);
  f.setText("EditName", "x");
  f.setValue("CSpinEditWidth", 20);
  f.reset(1, 2);
  EXPECT_EQ(f.text("EditName"), "abc");
  EXPECT_EQ(f.value("CSpinEditWidth"), 32);
}

struct SetCase {
  const char* name;
  const char* field;
  std::int64_t value;
  std::int64_t stored;
};

class FieldsLimitTest : public ::testing::TestWithParam<SetCase> {};

// setValue returns Ok even when it stores another number. A spin goes to the nearest limit, 41 to
// 40, but a selector goes back to its default: 6 is past the last index 5 and gives 4, not 5. A
// time wraps, so 86405 gives 5.
TEST_P(FieldsLimitTest, ValuesStayWithinLimits) {
  const SetCase& c = GetParam();
  Fields f{kSample};
  f.setItems("ComboBoxPorts", {"I2C", "USB", "/dev/ttyUSB0"});
  EXPECT_EQ(f.setValue(c.field, c.value), rc::Ok);
  EXPECT_EQ(f.value(c.field), c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, FieldsLimitTest,
    ::testing::Values(SetCase{"spin_below_min", "CSpinEditWidth", 3, 16},
                      SetCase{"spin_above_max", "CSpinEditWidth", 41, 40},
                      SetCase{"spin_inside", "CSpinEditWidth", 17, 17},
                      SetCase{"index_past_items_gives_default", "ComboBoxMeth", 6, 4},
                      SetCase{"negative_index_gives_default", "ComboBoxMeth", -1, 4},
                      SetCase{"port_past_items_gives_first", "ComboBoxPorts", 7, 0},
                      SetCase{"port_inside", "ComboBoxPorts", 2, 2},
                      SetCase{"check_any_nonzero_is_one", "CheckBoxOn", 255, 1},
                      SetCase{"time_wraps_into_one_day", "TimeX", kSecondsPerDay + 5, 5}),
    [](const ::testing::TestParamInfo<SetCase>& info) { return std::string(info.param.name); });

// Using a setter on a field of the wrong kind and naming an unknown control both give BadArgument.
// Reading an unknown control gives an empty text.
TEST(Fields, TextIsCutToItsLengthAndKindsAreChecked) {
  Fields f{kSample};
  EXPECT_EQ(f.setText("EditName", "1234567"), rc::Ok);
  EXPECT_EQ(f.text("EditName"), "12345");
  EXPECT_EQ(f.setText("EditFree", std::string(300, 'x')), rc::Ok);
  EXPECT_EQ(f.text("EditFree").size(), 300u);
  EXPECT_EQ(f.setText("CheckBoxOn", "1"), rc::BadArgument);
  EXPECT_EQ(f.setValue("EditName", 1), rc::BadArgument);
  EXPECT_EQ(f.setLabel("EditName", "x", Colour::Red), rc::BadArgument);
  EXPECT_EQ(f.setValue("NoSuchControl", 1), rc::BadArgument);
  EXPECT_EQ(f.text("NoSuchControl"), "");
}

// The comparison is made on the stored value: 99 becomes 40, which differs from 32 and is heard,
// while the 40 after it is not. A new colour alone counts as a change. Filling the empty selector
// is heard once and moves it from -1 to 0.
TEST(Fields, ListenersHearRealChangesOnly) {
  Fields f{kSample};
  std::vector<std::string> heard;
  const int id = f.subscribe([&](const FieldDef& d) { heard.emplace_back(d.name); });
  f.setText("EditName", "abc");  // unchanged
  f.setText("EditName", "abd");
  f.setValue("CSpinEditWidth", 99);           // becomes 40
  f.setValue("CSpinEditWidth", 40);           // unchanged
  f.setLabel("LabelX", "--", Colour::Green);  // colour changed
  f.setItems("ComboBoxPorts", {"I2C"});
  f.unsubscribe(id);
  f.setText("EditName", "zzz");
  EXPECT_EQ(heard, (std::vector<std::string>{"EditName", "CSpinEditWidth", "LabelX", "ComboBoxPorts"}));
  EXPECT_EQ(f.value("ComboBoxPorts"), 0);
}

struct TextCase {
  const char* name;
  const char* field;
  std::string text;
  ResultCode result;
  std::string shown;  // toText afterwards
};

class FieldsTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(FieldsTextTest, CommandLineValues) {
  const TextCase& c = GetParam();
  Fields f{kSample};
  // Gives the refused date and time cases a known value to fall back on, 18.12.2026 and 00:00:00.
  f.reset(daysFromCivil({2026, 12, 18}), 0);
  EXPECT_EQ(f.setFromText(c.field, c.text), c.result);
  EXPECT_EQ(f.toText(c.field), c.shown);
}

// A refused text leaves the old value: 41 is over the spin's limit and 32 stays. A selector takes
// an item's text or its index, so "b" gives 1 and "5" gives 5. Dates are read in two forms and
// shown in the dotted one; 29.02.2024 passes as a leap day.
INSTANTIATE_TEST_SUITE_P(
    Fields, FieldsTextTest,
    ::testing::Values(TextCase{"check_off", "CheckBoxOn", "0", rc::Ok, "0"},
                      TextCase{"check_word", "CheckBoxOn", "off", rc::Ok, "0"},
                      TextCase{"check_garbage", "CheckBoxOn", "2", rc::BadArgument, "1"},
                      TextCase{"spin_number", "CSpinEditWidth", "40", rc::Ok, "40"},
                      TextCase{"spin_out_of_range_refused", "CSpinEditWidth", "41", rc::BadArgument, "32"},
                      TextCase{"spin_not_a_number", "CSpinEditWidth", "3x", rc::BadArgument, "32"},
                      TextCase{"index_by_item_text", "ComboBoxMeth", "b", rc::Ok, "1"},
                      TextCase{"index_by_number", "ComboBoxMeth", "5", rc::Ok, "5"},
                      TextCase{"index_unknown_item", "ComboBoxMeth", "z", rc::BadArgument, "4"},
                      TextCase{"date_dotted", "DateX", "29.02.2024", rc::Ok, "29.02.2024"},
                      TextCase{"date_iso", "DateX", "2027-01-05", rc::Ok, "05.01.2027"},
                      TextCase{"date_impossible", "DateX", "30.02.2024", rc::BadArgument, "18.12.2026"},
                      TextCase{"time_without_seconds", "TimeX", "23:59", rc::Ok, "23:59:00"},
                      TextCase{"time_impossible", "TimeX", "24:00", rc::BadArgument, "00:00:00"},
                      TextCase{"text_cp1251", "EditFree", std::string("Касса"_cpv), rc::Ok,
                               std::string("Касса"_cpv)},
                      TextCase{"unknown_control", "EditNothing", "1", rc::BadArgument, ""}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fnstand
