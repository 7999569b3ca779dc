#include "tlv/crc.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace fnstand;

TEST(Crc, StandardCheckValuesAndContinuation) {
  const char* digits = "123456789";
  EXPECT_EQ(crc16(digits, 9), 0x29B1);
  EXPECT_EQ(crc32(digits, 9), 0xCBF43926u);
  // Continuing over pieces gives the same register as one pass.
  EXPECT_EQ(crc16_update(crc16(digits, 4), digits + 4, 5), 0x29B1);
  EXPECT_EQ(~crc32_update(crc32_update(0xFFFFFFFFu, digits, 3), digits + 3, 6), 0xCBF43926u);
  EXPECT_EQ(crc16(digits, 0), 0xFFFF);
  // A request frame with no data: length 01 00 and command 30h.
  const unsigned char hdr[] = {0x01, 0x00, 0x30};
  EXPECT_EQ(crc16(hdr, 3), crc16_update(crc16_update(0xFFFF, hdr, 2), hdr + 2, 1));
}
