// The key filters of the server address fields, key by key, and the same rules for whole values
// set by name (fnstand-cli --set, the window's --set).
#include "app/key_filters.h"

#include <gtest/gtest.h>

#include <string>

#include "app/scripted_ui.h"
#include "app/window_model.h"
#include "base/clock.h"

namespace fnstand {
namespace {

// Checks the key rules of the address fields in two ways. The first test takes a table of single
// keys, looks up each filter from the control's name, and compares all five flags of filterKey's
// outcome with the row's Expect. The second starts a WindowModel on a scripted UI and sets whole
// values by name. There each row begins from the same known text, so a refusal shows as an
// unchanged field and one error box.
struct Expect {
  bool accept, clearFirst, setZeros, focusNext, beep;
};

TEST(KeyFilters, EachKeyOnTheOctetAndPortFields) {
  struct Row {
    const char* name;
    const char* control;
    const char* text;  // before the key, selection removed
    Key key;
    char c;
    // The whole text the field would hold if the key went in: "25" plus '6' is "256", which is
    // over 255 and refused. Rows for keys that type nothing leave it empty.
    const char* typed;
    Expect expect;
  };
  const Row rows[] = {
      {"digit", "EditIP1", "1", Key::Character, '9', "19", {true, false, false, false, false}},
      {"third digit moves on",
       "EditIP2_ISM",
       "19",
       Key::Character,
       '2',
       "192",
       {true, false, false, true, false}},
      {"third digit of octet 4 stays",
       "EditIP4_OKL",
       "19",
       Key::Character,
       '2',
       "192",
       {true, false, false, false, false}},
      {"full octet starts again",
       "EditIP1",
       "192",
       Key::Character,
       '7',
       "1927",
       {true, true, false, false, false}},
      {"past 255 is refused",
       "EditIP1",
       "25",
       Key::Character,
       '6',
       "256",
       {false, false, false, false, true}},
      {"000 is an octet", "EditIP3", "00", Key::Character, '0', "000", {true, false, false, true, false}},
      {"letter", "EditIP1", "1", Key::Character, 'a', "1a", {false, false, false, false, true}},
      {"backspace", "EditIP1", "1", Key::Backspace, 0, "", {false, false, false, false, true}},
      {"other key", "EditIP1", "1", Key::Other, 0, "", {false, false, false, false, true}},
      {"dot on empty", "EditIP1", "", Key::Dot, 0, "", {false, false, true, true, false}},
      {"enter keeps digits", "EditIP2", "12", Key::Enter, 0, "", {false, false, false, true, false}},
      {"tab on empty octet 4", "EditIP4", "", Key::Tab, 0, "", {false, false, true, false, false}},
      {"port digit", "EditPort", "790", Key::Character, '2', "7902", {true, false, false, false, false}},
      {"port past 65535",
       "EditPort_OKL",
       "6553",
       Key::Character,
       '6',
       "65536",
       {false, false, false, false, false}},
      {"port letter is silent",
       "EditPort",
       "7",
       Key::Character,
       'x',
       "7x",
       {false, false, false, false, false}},
      {"ISM port takes no comma",
       "EditPort_ISM",
       "21",
       Key::Character,
       ',',
       "21,",
       {false, false, false, false, false}},
      {"port backspace is silent",
       "EditPort",
       "7",
       Key::Backspace,
       0,
       "",
       {false, false, false, false, false}},
      {"other fields take anything",
       "EditURL",
       "",
       Key::Character,
       'x',
       "x",
       {true, false, false, false, false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The control's name goes in beside its filter because octets differ by position: the '2' that
    // completes "192" moves the focus on from EditIP2_ISM but not from EditIP4_OKL, which has no
    // next octet.
    const KeyOutcome out =
        filterKey(keyFilterOf(row.control), row.control, row.text, row.key, row.c, row.typed);
    EXPECT_EQ(out.accept, row.expect.accept);
    EXPECT_EQ(out.clearFirst, row.expect.clearFirst);
    EXPECT_EQ(out.setZeros, row.expect.setZeros);
    EXPECT_EQ(out.focusNext, row.expect.focusNext);
    EXPECT_EQ(out.beep, row.expect.beep);
  }
  // The suffix is carried over, so the focus stays within one server's group of fields; after
  // octet 4 the answer is an empty name.
  EXPECT_EQ(nextOctetField("EditIP1_ISM"), "EditIP2_ISM");
  EXPECT_EQ(nextOctetField("EditIP3"), "EditIP4");
  EXPECT_EQ(nextOctetField("EditIP4_OKL"), "");
  // An octet number outside 1 to 4 or an unknown suffix gets no filter at all, rather than the
  // nearest match.
  EXPECT_EQ(keyFilterOf("EditIP5"), KeyFilter::None);
  EXPECT_EQ(keyFilterOf("EditIP1_XYZ"), KeyFilter::None);
}

TEST(KeyFilters, SetByNameRefusesWhatNoKeyCouldType) {
  WindowModel model(real_clock(), ::testing::TempDir());
  ScriptedUi ui;
  model.start(ui, {});
  struct Row {
    const char* control;
    const char* value;
    bool taken;
  };
  // Length counts as well as value: "0012" is refused although it is only 12, while "000" and an
  // empty text are taken. The port's limit lies between 65535 and 65536.
  const Row rows[] = {
      {"EditIP1", "192", true},        {"EditIP1", "000", true},       {"EditIP1", "", true},
      {"EditIP1", "256", false},       {"EditIP2", "1a", false},       {"EditIP3_ISM", "0012", false},
      {"EditIP4_OKL", "-1", false},    {"EditPort", "65535", true},    {"EditPort", "65536", false},
      {"EditPort_ISM", "21,7", false}, {"EditPort_OKL", " 80", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.control) + "=" + row.value);
    // A known start value makes both results visible: a taken "" must replace the 7, and a refused
    // value must leave it.
    model.fields().setText(row.control, "7");
    // Drops the boxes of earlier rows, so that the count of one below belongs to this row alone.
    ui.clearRecords();
    const ResultCode r = model.set(row.control, row.value, ui);
    EXPECT_EQ(r == rc::Ok, row.taken);
    EXPECT_EQ(model.fields().text(row.control), row.taken ? row.value : "7");
    if (!row.taken) {
      // Must be an ASSERT, since the next lines index the first box.
      ASSERT_EQ(ui.boxes().size(), 1u);
      EXPECT_EQ(ui.boxes()[0].title, std::string(kTitleError));
      EXPECT_NE(ui.boxes()[0].text.find(row.control), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace fnstand
