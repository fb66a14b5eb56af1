/*
 * Checks the ASN.1 encoders and decoders against bytes written as hex pairs, which Hex turns into
 * a raw buffer. One table compares encoder results with the expected bytes, and another decodes an
 * item and checks its value, its type tag and the 1-based position where reading stops. The last
 * test feeds damaged items and expects an empty value, 0 or -1, with the position never beyond one
 * past the end of the buffer.
 */
#include <Zarn/Protocols/Names/ZnASN1Util.h>

#include <gtest/gtest.h>

#include <string>

#include "Support/ZnTestSupport.h"

using namespace Zarn;

namespace {

std::string Hex(const std::string& AText) { return ZnTest::FromHexPairs(AText); }

TEST(ZnASN1Util, EncodersGiveTheMinimalForms) {
  // A leading zero byte keeps a positive number positive: 128 is 00 80, since 80 alone would read
  // as -128. Negative numbers take four bytes. In an identifier 300 is 2 * 128 + 44, so it becomes
  // 82 2C, and the first two arcs 1.3 share the byte 1 * 40 + 3 = 2B.
  struct TRow {
    std::string Got, Want;
  } LRows[] = {
      {ASNEncLen(127), "7F"},         {ASNEncLen(128), "81 80"},       {ASNEncLen(200), "81 C8"},
      {ASNEncLen(300), "82 01 2C"},   {ASNEncInt(0), "00"},            {ASNEncInt(127), "7F"},
      {ASNEncInt(128), "00 80"},      {ASNEncInt(-1), "FF FF FF FF"},  {ASNEncInt(-129), "FF FF FF 7F"},
      {ASNEncInt(300), "01 2C"},      {ASNEncUInt(200), "00 C8"},      {ASNEncUInt(0xFFFFFFFFU), "00 FF FF FF FF"},
      {ASNEncUInt(127), "7F"},        {ASNEncOIDItem(0), "00"},        {ASNEncOIDItem(127), "7F"},
      {ASNEncOIDItem(128), "81 00"},  {ASNEncOIDItem(300), "82 2C"},   {MibToId("1.3.6.1.2.1.1.1.0"), "2B 06 01 02 01 01 01 00"},
      {ASNObject("ab", 4), "04 02 61 62"},
  };
  for (const TRow& LRow : LRows) EXPECT_EQ(LRow.Got, Hex(LRow.Want)) << LRow.Want;
}

TEST(ZnASN1Util, ItemsDecodeBack) {
  struct TRow {
    std::string Bytes;
    std::string Value;
    int32_t Type;
    int32_t StartAfter;  // 1-based
  } LRows[] = {
      {"02 01 00", "0", 2, 4},
      {"02 01 7F", "127", 2, 4},
      {"02 02 00 80", "128", 2, 5},
      {"02 04 FF FF FF FF", "-1", 2, 7},
      {"02 04 FF FF FF 7F", "-129", 2, 7},
      {"41 01 C8", "200", 0x41, 4},  // as older encoders send it
      {"41 02 00 C8", "200", 0x41, 5},
      {"43 05 00 FF FF FF FF", "4294967295", 0x43, 8},
      {"04 03 61 00 62", std::string("a\0b", 3), 4, 6},  // zero bytes are kept
      {"05 00", "", 5, 3},
      {"06 08 2B 06 01 02 01 01 01 00", "1.3.6.1.2.1.1.1.0", 6, 11},
      {"06 02 88 37", "2.999", 6, 5},
      {"40 04 7F 00 00 01", "127.0.0.1", 0x40, 7},
      {"30 03 02 01 00", "$30", 0x30, 3},  // constructed: Start stays at its content
      {"A2 03 02 01 00", "$A2", 0xA2, 3},
  };
  // In the 2.999 row the bytes 88 37 give 8 * 128 + 55 = 1079, which is 2 * 40 + 999.
  for (const TRow& LRow : LRows) {
    const std::string LBuffer = Hex(LRow.Bytes);
    int32_t LStart = 1;
    int32_t LType = 0;
    EXPECT_EQ(ASNItem(LStart, LBuffer, LType), LRow.Value) << LRow.Bytes;
    EXPECT_EQ(LType, LRow.Type) << LRow.Bytes;
    EXPECT_EQ(LStart, LRow.StartAfter) << LRow.Bytes;
  }
  // 82 announces two length bytes, 1 * 256 + 44 = 300, and the position moves from 1 past all
  // three.
  int32_t LStart = 1;
  EXPECT_EQ(ASNDecLen(LStart, Hex("82 01 2C")), 300);
  EXPECT_EQ(LStart, 4);
  EXPECT_EQ(IdToMib(MibToId("1.3.6.1.4.1.4294967295")), "1.3.6.1.4.1.4294967295");
  EXPECT_EQ(IntMibToStr(Hex("01 00")), "256");
  EXPECT_EQ(IntMibToStr(""), "0");
}

// Lengths and identifiers that claim more than the buffer holds, or more than 32 bits, are
// refused without reading past the end, and the position always moves forward.
TEST(ZnASN1Util, MalformedInputIsRefusedWithinTheBuffer) {
  struct TRow {
    std::string Bytes;
    const char* What;
  } LRows[] = {
      {"04 85 00 00 00 00 01 61", "five length bytes"},
      {"04 84 7F FF FF FF 61", "a length past the end"},
      {"04 82 01", "length bytes past the end"},
      {"04 05 61 62", "content past the end"},
      {"06 02 2B 86", "an unterminated identifier"},
      {"06 06 2B 90 80 80 80 00", "a 33-bit sub-identifier"},
      {"04 80", "an indefinite length"},
      {"30", "a lone tag"},
  };
  for (const TRow& LRow : LRows) {
    const std::string LBuffer = Hex(LRow.Bytes);
    int32_t LStart = 1;
    int32_t LType = 0;
    EXPECT_EQ(ASNItem(LStart, LBuffer, LType), "") << LRow.What;
    EXPECT_GE(LStart, 1) << LRow.What;
    EXPECT_LE(LStart, static_cast<int32_t>(LBuffer.size()) + 1) << LRow.What;
  }
  int32_t LStart = 1;
  // The five announced length bytes are skipped although they are refused, so the position ends at
  // 1 + 1 + 5 = 7.
  EXPECT_EQ(ASNDecLen(LStart, Hex("85 00 00 00 00 01")), -1);
  EXPECT_EQ(LStart, 7);
  LStart = 1;
  // Both bytes have the continuation bit set, so the item never ends; the result is 0 and the
  // position stops one past the buffer.
  EXPECT_EQ(ASNDecOIDItem(LStart, Hex("86 87")), 0U);
  EXPECT_EQ(LStart, 3);
  EXPECT_EQ(IdToMib(Hex("2B 86")), "");
}

}  // namespace
