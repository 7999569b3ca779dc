/*
 * Checks the tag dictionary, a table giving each tag a value type and a cp1251 name, and the
 * lookup by tag over it. The table is held to a fixed row order, to a count of rows per type and
 * to unique tags, then the lookup is compared with a plain scan for every 16-bit tag. A closing
 * row with tag 0 ends the table and also answers for unknown tags, so scans stop at it. Last, the
 * table is compared with the copy in the Lua dissector, in both directions.
 */
#include "tlv/dictionary.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "base/cp1251.h"

using namespace fnstand;

TEST(TagDictionary, OrderContainersFirstThenAscendingWith1226Before1225) {
  const auto rows = tag_dictionary();
  const std::uint16_t containers[] = {1, 11, 2, 21, 3, 31, 4, 41, 5, 6, 7, 81, 82, 83, 84};
  for (std::size_t i = 0; i < 15; ++i) EXPECT_EQ(rows[i].tag, containers[i]) << "row " << i;
  EXPECT_EQ(rows[15].tag, 1001);
  // The closing row is left out, since its tag 0 would break the ascending order.
  for (std::size_t i = 16; i + 1 < rows.size(); ++i) {
    const unsigned prev = rows[i - 1].tag;
    const unsigned cur = rows[i].tag;
    // Around the swapped pair the rows run 1224, 1226, 1225, 1227, so three steps need their own
    // expectation: up to 1226, down to 1225, then on to 1227.
    if (prev == 1226)
      EXPECT_EQ(cur, 1225u);
    else if (prev == 1225)
      EXPECT_EQ(cur, 1227u);
    else if (cur == 1226)
      EXPECT_EQ(prev, 1224u);
    else
      EXPECT_LT(prev, cur) << "row " << i;
  }
  EXPECT_EQ(rows.back().tag, 0);
  EXPECT_EQ(rows.back().type, TlvType::ARRAY);
  EXPECT_EQ(std::string(rows.back().name), "неизвестный тег"_cpv);
}

TEST(TagDictionary, RowsPerTypeAndNoTagTwice) {
  std::map<TlvType, int> per_type;
  std::set<std::uint16_t> tags;
  for (const TagInfo& row : tag_dictionary()) {
    ++per_type[row.type];
    EXPECT_TRUE(tags.insert(row.tag).second) << "tag " << row.tag << " twice";
    EXPECT_NE(row.name[0], '\0') << "tag " << row.tag;
  }
  // The counts add up to 224 rows, and the 4 of ARRAY include the closing row. Adding or dropping
  // a row means changing the count of its type here.
  EXPECT_EQ(per_type[TlvType::STLV], 43);
  EXPECT_EQ(per_type[TlvType::BYTE], 47);
  EXPECT_EQ(per_type[TlvType::INT16], 1);
  EXPECT_EQ(per_type[TlvType::INT32], 15);
  EXPECT_EQ(per_type[TlvType::TIME], 5);
  EXPECT_EQ(per_type[TlvType::VLN], 34);
  EXPECT_EQ(per_type[TlvType::FVLN], 3);
  EXPECT_EQ(per_type[TlvType::ASCII], 72);
  EXPECT_EQ(per_type[TlvType::ARRAY], 4);
}

TEST(TagDictionary, Lookup) {
  struct Case {
    const char* name;
    std::uint16_t tag;
    TlvType type;
    std::string_view text;
  };
  const Case cases[] = {
      {"container", 21, TlvType::STLV, "Отчет о текущем состоянии расчетов"_cpv},
      {"last container", 84, TlvType::STLV, "Квитанция на уведомление"_cpv},
      {"time", 1012, TlvType::TIME, "дата, время"_cpv},
      {"fiscal sign is bytes", 1077, TlvType::ARRAY, "фискальный признак документа"_cpv},
      {"quantity", 1023, TlvType::FVLN, "количество"_cpv},
      {"dash in name", 1031, TlvType::VLN, "форма расчета – наличными"_cpv},
      {"guillemets", 1129, TlvType::STLV, "счетчики операций «приход»"_cpv},
      {"latin c kept", 1019, TlvType::ASCII, "информационное cообщение"_cpv},
      {"yo", 1197, TlvType::ASCII, "единица измерения предмета расчёта"_cpv},
      {"product code range", 1323, TlvType::ASCII, "КТ в формате Ф.4"_cpv},
      {"doubled word kept", 1303, TlvType::ASCII, "КТ КТ ITF-14"_cpv},
      {"only INT16", 1213, TlvType::INT16, "ресурс ключей ФП"_cpv},
      {"last row", 2116, TlvType::BYTE, "вид операции"_cpv},
      {"unknown", 1500, TlvType::ARRAY, "неизвестный тег"_cpv},
      {"unknown container", 100, TlvType::ARRAY, "неизвестный тег"_cpv},
      {"tag zero", 0, TlvType::ARRAY, "неизвестный тег"_cpv},
      {"top of range", 0xFFFF, TlvType::ARRAY, "неизвестный тег"_cpv},
  };
  for (const Case& c : cases) {
    const TagInfo& info = tag_info(c.tag);
    EXPECT_EQ(info.type, c.type) << c.name;
    EXPECT_EQ(std::string(info.name), std::string(c.text)) << c.name;
  }
}

TEST(TagDictionary, LookupFindsTheFirstMatchingRowForEveryTag) {
  const auto rows = tag_dictionary();
  // The counter must be wider than 16 bits: a uint16_t would wrap from 0xFFFF to 0 and the loop
  // would not end.
  for (unsigned tag = 0; tag <= 0xFFFF; ++tag) {
    std::size_t i = 0;
    while (rows[i].tag != 0 && rows[i].tag != tag) ++i;
    // Addresses are compared, so an equal copy of the row does not pass. An unknown tag must give
    // the closing row itself.
    ASSERT_EQ(&tag_info(static_cast<std::uint16_t>(tag)), &rows[i]) << "tag " << tag;
  }
}

// The Wireshark dissector carries its own copy of the dictionary: every tag with its type and
// name, so a tag added here and not there (or renamed) is caught.
TEST(TagDictionary, TheDissectorNamesEveryTagAsTheDictionaryDoes) {
  std::ifstream in(std::string(FNSTAND_SOURCE_DIR) + "/contrib/wireshark/fnstand.lua");
  std::ostringstream text;
  text << in.rdbuf();
  const std::string lua = text.str();
  ASSERT_FALSE(lua.empty());
  // Indexed by the numeric value of TlvType, so the order must follow the enum.
  static const char* kTypes[] = {"",     "stlv", "byte", "int16", "int32",
                                 "time", "vln",  "fvln", "ascii", "array"};
  std::size_t rows = 0;
  for (const TagInfo& row : tag_dictionary()) {
    if (row.tag == 0) continue;
    std::string name = utf8_from_cp1251(row.name);
    // Escapes quotes as the Lua source does. The step of 2 passes the new backslash and the quote
    // it moved, which would otherwise be found again without end.
    for (std::size_t at = name.find('"'); at != std::string::npos; at = name.find('"', at + 2))
      name.insert(at, "\\");
    const std::string expected = "  [" + std::to_string(row.tag) + "] = {\"" +
                                 kTypes[static_cast<int>(row.type)] + "\", \"" + name + "\"},\n";
    EXPECT_NE(lua.find(expected), std::string::npos) << expected;
    ++rows;
  }
  std::size_t luaRows = 0;
  // Counts lines opening with two spaces and a bracket. With the searches above, equal counts show
  // that the Lua table has no extra rows.
  for (std::size_t at = lua.find("\n  ["); at != std::string::npos; at = lua.find("\n  [", at + 1)) ++luaRows;
  EXPECT_EQ(luaRows, rows);
}
