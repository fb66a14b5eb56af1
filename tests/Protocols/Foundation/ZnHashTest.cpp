/*
 * Checks the message digests and checksums against known values, through every input form: a
 * string, a stream from its current position, and a range of a stream. HashAllForms runs one
 * instance over the first two kinds of input and returns the hex digest, which the suites then
 * compare with the expected text. Further tests cover padding limits, agreement of the two SHA-1
 * block functions, ranges beyond 4 GiB, and reuse of an instance.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include <Zarn/Protocols/Foundation/ZnHashBlock.h>
#include <Zarn/Protocols/Foundation/ZnHashCRC.h>
#include <Zarn/Protocols/Foundation/ZnHashElf.h>
#include <Zarn/Protocols/Foundation/ZnHashMessageDigest.h>
#include <Zarn/Protocols/Foundation/ZnHashSHA1.h>

using namespace Zarn;

namespace {

struct TVector {
  std::string Input;
  const char* Hex;
};

// This has to stay above GRFCInputs, which copies it: globals in one source file are initialised
// in the order they are defined.
const std::string GAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
std::string Repeat(const std::string& AText, size_t ACount) {
  std::string LResult;
  for (size_t I = 0; I < ACount; ++I) LResult += AText;
  return LResult;
}

// The suites of RFC 1319, 1320 and 1321 share their inputs.
const std::string GRFCInputs[] = {"",
                                  "a",
                                  "abc",
                                  "message digest",
                                  "abcdefghijklmnopqrstuvwxyz",
                                  GAlnum,
                                  Repeat("1234567890", 8)};

// Hashes AInput as a string, as a whole stream, and as the tail of a stream that holds a
// prefix first (stream positioned after it); all three must agree.
template <class THash>
std::string HashAllForms(const std::string& AInput) {
  // One instance serves all three calls, so state left over from one of them would show up as a
  // mismatch in the next.
  THash LHash;
  const std::string LFromString = THash::AsHex(LHash.HashValue(AInput));
  TStringStream LWhole(AInput);
  EXPECT_EQ(THash::AsHex(LHash.HashValue(LWhole)), LFromString);
  TStringStream LPrefixed("prefix" + AInput);
  // Six is the length of "prefix"; the stream form must hash from here and not go back to the
  // start.
  LPrefixed.SetPosition(6);
  EXPECT_EQ(THash::AsHex(LHash.HashValue(LPrefixed)), LFromString);
  return LFromString;
}

// The reference to an array lets callers pass a braced list. Digests are matched to GRFCInputs by
// index, so both must keep the same order and length.
template <class THash>
void CheckRFCSuite(const char* const (&AExpected)[7]) {
  for (size_t I = 0; I < 7; ++I) EXPECT_EQ(HashAllForms<THash>(GRFCInputs[I]), AExpected[I]) << GRFCInputs[I];
}

}  // namespace

TEST(ZnHashTest, MD2MatchesRFC1319) {
  CheckRFCSuite<TZnHashMessageDigest2>({"8350E5A3E24C153DF2275C9F80692773", "32EC01EC4A6DAC72C0AB96FB34C0B5D1",
                                        "DA853B0D3F88D99B30283A69E6DED6BB", "AB4F496BFB2A530B219FF33031FE06B0",
                                        "4E8DDFF3650292AB5A4108C3AA47940B", "DA33DEF2A42DF13975352846C30338CD",
                                        "D5976F79D83D3A0DC9806C3C66F3EFD8"});
}

TEST(ZnHashTest, MD4MatchesRFC1320) {
  CheckRFCSuite<TZnHashMessageDigest4>({"31D6CFE0D16AE931B73C59D7E0C089C0", "BDE52CB31DE33E46245E05FBDBD6FB24",
                                        "A448017AAF21D8525FC10AE87AA6729D", "D9130A8164549FE818874806E1C7014B",
                                        "D79E1C308AA5BBCDEEA8ED63DF412DA9", "043F8582F241DB351CE627E153E7F0E4",
                                        "E33B4DDC9C38F2199C3E7B164FCC0536"});
}

TEST(ZnHashTest, MD5MatchesRFC1321) {
  CheckRFCSuite<TZnHashMessageDigest5>({"D41D8CD98F00B204E9800998ECF8427E", "0CC175B9C0F1B6A831C399E269772661",
                                        "900150983CD24FB0D6963F7D28E17F72", "F96B697D7CB7938D525A2F31AAF161D0",
                                        "C3FCD3D76192E4007DFB496CCA67E13B", "D174AB98D277D9F5A5611C2C9F419D9F",
                                        "57EDF4A22BE3C955AC49DA2E2107B67A"});
}

// The 56-character text pushes the length field into a second block. A million characters make
// exactly 15625 blocks of 64 bytes, so there the padding forms a block of its own.
TEST(ZnHashTest, SHA1MatchesFIPS180) {
  const TVector LVectors[] = {
      {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
      {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
      {std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
  };
  // The message prints the size, since the longest input has a million characters.
  for (const auto& V : LVectors) EXPECT_EQ(HashAllForms<TZnHashSHA1>(V.Input), V.Hex) << V.Input.size();
}

// Both functions start from the standard SHA-1 state and carry their own result from block to
// block, so one difference would spoil every later block. That is why the comparison stops at the
// first mismatch.
TEST(ZnHashTest, SHA1BlockFunctionsAgree) {
  std::array<uint32_t, 5> LPortable = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  std::array<uint32_t, 5> LInstructions = LPortable;
  // The fixed seed produces the same blocks on every run, so a reported block number can be
  // reproduced.
  std::mt19937 LRandom(7);
  uint8_t LBlock[64];
  for (int I = 0; I < 200; ++I) {
    for (uint8_t& B : LBlock) B = static_cast<uint8_t>(LRandom());
    ZnHashDetail::SHA1BlockPortable(LPortable, LBlock);
    // A false return means the processor lacks the instructions, and then there is nothing to
    // compare.
    if (!ZnHashDetail::SHA1BlockInstructions(LInstructions, LBlock)) GTEST_SKIP() << "no SHA instructions here";
    ASSERT_EQ(LPortable, LInstructions) << "block " << I;
  }
}

// Lengths around the 64-byte block and its 56-byte padding limit, where the length field
// spills into an extra block.
TEST(ZnHashTest, PaddingBoundaries) {
  // Padding adds a marker byte and an 8-byte length. 55 + 1 + 8 is exactly 64 and fits one block,
  // 56 needs a second, and 64 fills the first block and leaves the second to padding.
  const TVector LMD5[] = {{std::string(55, 'a'), "EF1772B6DFF9A122358552954AD0DF65"},
                          {std::string(56, 'a'), "3B0C8AC703F828B04C6C197006D17218"},
                          {std::string(64, 'a'), "014842D480B571495A4A0363793F7367"}};
  for (const auto& V : LMD5) EXPECT_EQ(HashAllForms<TZnHashMessageDigest5>(V.Input), V.Hex) << V.Input.size();
  const TVector LSHA1[] = {{std::string(55, 'a'), "C1C8BBDC22796E28C0E15163D20899B65621D65A"},
                           {std::string(56, 'a'), "C2DB330F6083854C99D4B5BFB6E8F29F201BE699"},
                           {std::string(64, 'a'), "0098BA824B5C16427BD7A1122A5A442A25EC644D"}};
  for (const auto& V : LSHA1) EXPECT_EQ(HashAllForms<TZnHashSHA1>(V.Input), V.Hex) << V.Input.size();
}

TEST(ZnHashTest, ChecksumsMatchTheirCheckValues) {
  TZnHashCRC16 LCRC16;
  TZnHashCRC32 LCRC32;
  TZnHashElf LElf;
  EXPECT_EQ(LCRC16.HashValue(std::string("123456789")), 0xBB3D);
  EXPECT_EQ(LCRC32.HashValue(std::string("123456789")), 0xCBF43926u);
  // The register starts with all bits set and is inverted at the end, so no input gives 0.
  EXPECT_EQ(LCRC32.HashValue(std::string()), 0u);
  EXPECT_EQ(LElf.HashValue(std::string("printf")), 0x077905A6u);
  // Each step shifts left by four bits and adds the character: 65, 6C8, 6CE9, 6CF04 in hex for e,
  // x, i, t.
  EXPECT_EQ(LElf.HashValue(std::string("exit")), 0x0006CF04u);

  // The byte steps, run by a caller, give the same values (CRC-32 inverted by the caller).
  uint16_t L16;
  uint32_t L32;
  // HashStart must come before the first HashByte, because the variables are uninitialised until
  // then.
  LCRC16.HashStart(L16);
  LCRC32.HashStart(L32);
  for (char C : std::string("123456789")) {
    LCRC16.HashByte(L16, static_cast<uint8_t>(C));
    LCRC32.HashByte(L32, static_cast<uint8_t>(C));
  }
  EXPECT_EQ(L16, 0xBB3D);
  // HashByte leaves the CRC-32 register without the final inversion that HashValue applies; CRC-16
  // has none, so its value is compared as it is.
  EXPECT_EQ(~L32, 0xCBF43926u);
}

// Range forms seek to their start and stop at their end; an end of 0 or past the stream
// means the stream's end.
TEST(ZnHashTest, RangeFormsHashExactlyTheRange) {
  const std::string LText = "xx123456789yy";
  TStringStream LStream(LText);
  TZnHashCRC32 LCRC32;
  // The start is included and the end is not: bytes 2 to 10 are the nine digits between the x and
  // y padding.
  EXPECT_EQ(LCRC32.HashValue(LStream, 2, 11), 0xCBF43926u);
  // The previous call moved the stream, so a start of 0 has to seek back explicitly for the whole
  // text to be hashed.
  EXPECT_EQ(LCRC32.HashValue(LStream, 0, 0), LCRC32.HashValue(LText));

  TZnHashMessageDigest2 LMD2;
  TZnHashMessageDigest4 LMD4;
  TZnHashMessageDigest5 LMD5;
  TZnHashSHA1 LSHA1;
  EXPECT_EQ(LMD2.HashValue(LStream, 2, 11), LMD2.HashValue(std::string("123456789")));
  EXPECT_EQ(LMD4.HashValue(LStream, 2, 11), LMD4.HashValue(std::string("123456789")));
  EXPECT_EQ(LMD5.HashValue(LStream, 2, 11), LMD5.HashValue(std::string("123456789")));
  EXPECT_EQ(LSHA1.HashValue(LStream, 2, 11), LSHA1.HashValue(std::string("123456789")));
  // The stream holds 13 bytes, so an end of 1000 is cut to 13.
  EXPECT_EQ(LMD5.HashValue(LStream, 2, 1000), LMD5.HashValue(LText.substr(2)));
  EXPECT_EQ(LSHA1.HashValue(LStream, 2, 0), LSHA1.HashValue(LText.substr(2)));
}

namespace {
// A stream of 4 GiB + 16 bytes that holds "123456789" just past the 4 GiB mark and zeros
// elsewhere, without the memory: positions above 32 bits must survive the range forms.
class TZnHugeStream : public TStream {
public:
  // Cut to 32 bits this offset would be 2, where the stream holds zeros, so a truncated position
  // gives a different hash.
  static constexpr int64_t KTextAt = (int64_t(1) << 32) + 2;
  int64_t Read(void* ABuffer, int64_t ACount) override {
    // The count is limited to what is left; the outer max turns a position beyond the end into a
    // read of 0 bytes.
    const int64_t LCount = std::max<int64_t>(0, std::min(ACount, Size() - FPosition));
    auto* LOut = static_cast<char*>(ABuffer);
    for (int64_t I = 0; I < LCount; ++I, ++FPosition) {
      // The content is computed from the position: offsets 0 to 8 give the characters 1 to 9, and
      // other positions read as zero.
      const int64_t LOffset = FPosition - KTextAt;
      LOut[I] = (LOffset >= 0 && LOffset < 9) ? static_cast<char>('1' + LOffset) : '\0';
    }
    return LCount;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  // The position isn't limited here, so Read has to cope with one past the end.
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override {
    FPosition = AOffset + (AOrigin == soCurrent ? FPosition : AOrigin == soEnd ? Size() : 0);
    return FPosition;
  }
  int64_t Size() override { return (int64_t(1) << 32) + 16; }

private:
  int64_t FPosition = 0;
};
}  // namespace

TEST(ZnHashTest, RangePositionsAbove32Bits) {
  TZnHugeStream LStream;
  // LTo is 2^32 + 11, five bytes short of the stream's end, so reading too far would add zeros and
  // change the hash.
  const int64_t LFrom = TZnHugeStream::KTextAt, LTo = LFrom + 9;
  TZnHashCRC32 LCRC32;
  TZnHashMessageDigest5 LMD5;
  TZnHashSHA1 LSHA1;
  EXPECT_EQ(LCRC32.HashValue(LStream, LFrom, LTo), 0xCBF43926u);
  EXPECT_EQ(LMD5.HashValue(LStream, LFrom, LTo), LMD5.HashValue(std::string("123456789")));
  EXPECT_EQ(LSHA1.HashValue(LStream, LFrom, LTo), LSHA1.HashValue(std::string("123456789")));
}

// A reused instance starts afresh for every value.
TEST(ZnHashTest, InstancesAreReusable) {
  TZnHashMessageDigest2 LMD2;
  TZnHashSHA1 LSHA1;
  // These results are dropped on purpose; the calls just leave used state behind for the checks
  // below.
  LMD2.HashValue(std::string("something else"));
  LSHA1.HashValue(std::string("something else"));
  EXPECT_EQ(TZnHash128::AsHex(LMD2.HashValue(std::string("abc"))), "DA853B0D3F88D99B30283A69E6DED6BB");
  EXPECT_EQ(TZnHash160::AsHex(LSHA1.HashValue(std::string("abc"))), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}
