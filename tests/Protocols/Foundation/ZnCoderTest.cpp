/*
 * Tests the Base64, UUE, XXE, quoted-printable and BinHex coders with fixed vectors, round trips
 * over random bytes and broken input. A stream decoder gets its destination from DecodeBegin,
 * takes the text in pieces through Decode and is closed by DecodeEnd, while DecodeString does the
 * whole job in one call. The BinHex tests build their binary stream by hand from Header, which
 * lets them claim fork lengths and write run-length escapes that a real encoder would not produce.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <random>

#include <Zarn/Protocols/Foundation/ZnCoderBinHex4.h>
#include <Zarn/Protocols/Foundation/ZnCoderMIME.h>
#include <Zarn/Protocols/Foundation/ZnCoderQuotedPrintable.h>
#include <Zarn/Protocols/Foundation/ZnCoderUUE.h>
#include <Zarn/Protocols/Foundation/ZnCoderXXE.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>

using namespace Zarn;

namespace {

// The standard fixes the output of mt19937 for a given seed, so a failing length fails again with
// the same bytes.
std::string RandomBytes(size_t ACount, unsigned ASeed) {
  std::mt19937 LRandom(ASeed);
  std::string LResult(ACount, '\0');
  for (char& C : LResult) C = static_cast<char>(LRandom() & 0xFF);
  return LResult;
}

// Lengths around every group and line boundary, and a few large ones.
const size_t GLengths[] = {0, 1, 2, 3, 4, 5, 44, 45, 46, 62, 63, 64, 65, 89, 90, 91, 255, 256, 1000, 4099};

// Encodes ALineBytes of the source at a time and decodes each line at once. One encoder and one
// decoder serve all lengths, so state left over from one length would spoil the next. For length 0
// the loop never runs, and the result must be empty.
template <class TEncoder, class TDecoder>
void RoundTripByLines(size_t ALineBytes) {
  TEncoder LEncoder;
  TDecoder LDecoder;
  for (size_t LLength : GLengths) {
    const std::string LData = RandomBytes(LLength, static_cast<unsigned>(LLength));
    TStringStream LSource(LData);
    TStringStream LDest;
    LDecoder.DecodeBegin(&LDest);
    while (LSource.Position() < LSource.Size()) LDecoder.Decode(LEncoder.Encode(LSource, static_cast<int32_t>(ALineBytes)));
    LDecoder.DecodeEnd();
    EXPECT_EQ(LDest.DataString(), LData) << LLength;
  }
}

std::string BinHexFile(const std::string& AData, const std::string& AName = "f") {
  TZnEncoderBinHex4 LEncoder;
  TStringStream LSource(AData);
  TStringStream LDest;
  LEncoder.EncodeFile(AName, LSource, LDest);
  return LDest.DataString();
}

// A BinHex file around a hand-made binary stream (header, forks, run-length escapes).
std::string BinHexOfBinary(const TZnBytes& ABinary) {
  // EncodeZnBytes only turns bytes into BinHex characters. Run-length escapes in ABinary go
  // through as they are and take effect in the decoder.
  TZnEncoderBinHex4 LEncoder;
  return ":" + LEncoder.EncodeZnBytes(ABinary) + ":";
}

// Builds the name length, the name, 11 zero bytes for version, type, creator and flags, the two
// fork lengths and a checksum. With a one-letter name that is 1 + 1 + 11 + 8 + 2 = 23 bytes.
TZnBytes Header(const std::string& AName, uint32_t AData, uint32_t AResource) {
  TZnBytes L(1, static_cast<uint8_t>(AName.size()));
  for (char C : AName) L.push_back(static_cast<uint8_t>(C));
  L.insert(L.end(), 11, 0);
  // Lengths are written with the high byte first: 8 becomes 0, 0, 0, 8.
  for (uint32_t V : {AData, AResource})
    for (int S = 24; S >= 0; S -= 8) L.push_back(static_cast<uint8_t>(V >> S));
  L.insert(L.end(), 2, 0);  // header CRC (not checked)
  return L;
}

}  // namespace

TEST(ZnCoderTest, Base64Vectors) {
  struct {
    const char* Plain;
    const char* Encoded;
  } const LVectors[] = {{"", ""},         {"a", "YQ=="},       {"ab", "YWI="},         {"abc", "YWJj"},
                        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  TZnEncoderMIME LEncoder;
  TZnDecoderMIME LDecoder;
  for (const auto& V : LVectors) {
    EXPECT_EQ(LEncoder.Encode(std::string(V.Plain)), V.Encoded);
    EXPECT_EQ(LDecoder.DecodeString(V.Encoded), V.Plain);
  }
  EXPECT_EQ(EncodeString(TZnEncoderClass::Of<TZnEncoderMIME>("TZnEncoderMIME"), "abc"), "YWJj");
  EXPECT_EQ(DecodeString(TZnDecoderClass::Of<TZnDecoderMIME>("TZnDecoderMIME"), "YWI="), "ab");
  // An empty class reference names no encoder to create, so the call must raise instead of
  // returning an empty text.
  EXPECT_THROW(EncodeString(TZnEncoderClass(), "abc"), EAssertionFailed);
}

// Line breaks and other characters outside the alphabet are skipped, not decoded.
TEST(ZnCoderTest, MIMEDecoderSkipsForeignCharacters) {
  TZnDecoderMIME LDecoder;
  EXPECT_EQ(LDecoder.DecodeString("Zm9v\r\nYmFy\r\n"), "foobar");
  EXPECT_EQ(LDecoder.DecodeString(" Zm9v\tYg =="), "foob");
  EXPECT_EQ(LDecoder.DecodeString("YWI=YWJj"), "ab");  // the fill character ends the data
}

TEST(ZnCoderTest, MIMELineByLineJoinsPieces) {
  TZnDecoderMIMELineByLine LDecoder;
  TStringStream LDest;
  LDecoder.DecodeBegin(&LDest);
  LDecoder.Decode("YW");
  // Two characters are not a full group of four, so they are held back until "Jj" completes it.
  EXPECT_EQ(LDest.DataString(), "");
  LDecoder.Decode("Jj");
  EXPECT_EQ(LDest.DataString(), "abc");
  LDecoder.Decode("YWI");
  // Three characters without a fill character still carry two whole bytes; finishing writes them
  // out.
  LDecoder.FinishDecoding();
  EXPECT_EQ(LDest.DataString(), "abcab");
  LDecoder.Decode("Y");
  // Throws away the pending "Y", so that finishing has nothing left to write.
  LDecoder.Clear();
  LDecoder.FinishDecoding();
  EXPECT_EQ(LDest.DataString(), "abcab");

  // Random data in pieces of every small size, line ends included.
  const std::string LData = RandomBytes(1000, 7);
  TZnEncoderMIME LEncoder;
  const std::string LText = LEncoder.Encode(LData);
  for (size_t LPiece = 1; LPiece <= 9; ++LPiece) {
    TStringStream LOut;
    LDecoder.DecodeBegin(&LOut);
    // Pieces of 1 to 9 characters cut the groups of four at every offset, and the line end after
    // each piece has to be skipped without losing the characters held back.
    for (size_t I = 0; I < LText.size(); I += LPiece) LDecoder.Decode(LText.substr(I, LPiece) + "\r\n");
    LDecoder.FinishDecoding();
    EXPECT_EQ(LOut.DataString(), LData) << LPiece;
  }
}

TEST(ZnCoderTest, RoundTripsOverRandomBytes) {
  RoundTripByLines<TZnEncoderMIME, TZnDecoderMIME>(MaxInt);
  // 57 is a multiple of 3, so full lines need no fill characters, which would end the data too
  // early.
  RoundTripByLines<TZnEncoderMIME, TZnDecoderMIME>(57);
  RoundTripByLines<TZnEncoderUUE, TZnDecoderUUE>(45);
  RoundTripByLines<TZnEncoderXXE, TZnDecoderXXE>(45);
  // 63 is the most that the single count character of a line can state.
  RoundTripByLines<TZnEncoderUUE, TZnDecoderUUE>(63);

  TZnDecoderBinHex4 LBinHex;
  TZnEncoderQuotedPrintable LQPEncoder;
  TZnDecoderQuotedPrintable LQPDecoder;
  for (size_t LLength : GLengths) {
    const std::string LData = RandomBytes(LLength, static_cast<unsigned>(LLength) + 100);
    EXPECT_EQ(LBinHex.DecodeString(BinHexFile(LData)), LData) << LLength;
    // Quoted-printable keeps line structure: text with CR LF line ends round-trips exactly.
    std::string LLines;
    // Each CR and each LF alone becomes a full CR LF, because the encoder turns a lone one into
    // that anyway and the comparison would fail.
    for (char C : LData) LLines += (C == '\r' || C == '\n') ? std::string("\r\n") : std::string(1, C);
    if (!LLines.empty()) LLines += "\r\n";
    EXPECT_EQ(LQPDecoder.DecodeString(LQPEncoder.Encode(LLines)), LLines) << LLength;
  }
}

// A count that ends inside the text yields exactly that many bytes, and a count beyond
// the text yields only what the text holds.
TEST(ZnCoderTest, CountLimitedDecodeStaysInBounds) {
  TZnDecoderMIME LDecoder;
  TZnBytes LOut;
  const std::string LText = "Zm9vYmFyYmF6";  // "foobarbaz"
  const struct {
    // Start counts characters from 1, so 5 is the beginning of the second group and 13 lies just
    // past the 12 characters. Count is in decoded bytes, and -1 means all the rest.
    int32_t Start, Count;
    const char* Expected;
  } LCases[] = {{1, 3, "foo"}, {1, 6, "foobar"}, {1, 4, "foob"}, {1, 0, ""},
                {1, 100, "foobarbaz"}, {5, 3, "bar"}, {5, -1, "barbaz"}, {13, -1, ""}};
  for (const auto& C : LCases) {
    LDecoder.InternalDecode(LText, C.Start, LOut, C.Count);
    EXPECT_EQ(std::string(LOut.begin(), LOut.end()), C.Expected) << C.Start << "/" << C.Count;
  }
  // A peer's uuencoded line may claim more bytes than it carries.
  TZnDecoderUUE LUUE;
  // "M" claims 77 - 32 = 45 bytes, but only one group follows, so three bytes come out.
  EXPECT_EQ(LUUE.DecodeString("M86)C"), "abc");
  // "!" claims 33 - 32 = 1 byte, so the other two in the group are padding.
  EXPECT_EQ(LUUE.DecodeString("!86)C"), "a");
  EXPECT_EQ(LUUE.DecodeString("~86)C"), "");  // count character outside the alphabet
}

TEST(ZnCoderTest, UUEAndXXELines) {
  TZnEncoderUUE LUUE;
  const std::string LLine = LUUE.Encode(std::string(45, 'x'));
  // 45 bytes are 15 groups of 3, which make 60 characters, and the count character comes in front:
  // 32 + 45 = 77, the letter M.
  EXPECT_EQ(LLine.size(), 61u);
  EXPECT_EQ(LLine[0], 'M');
  EXPECT_EQ(LUUE.Encode(std::string("Cat")), "#0V%T");
  // A count of zero is written as a grave accent, not as a blank, which could get lost at the end
  // of a line.
  EXPECT_EQ(LUUE.Encode(std::string()), "`");
  EXPECT_THROW(LUUE.Encode(std::string(64, 'x')), EZnException);
  TZnDecoderUUE LDecoder;
  EXPECT_EQ(LDecoder.DecodeString("#0V%T"), "Cat");
  EXPECT_EQ(LDecoder.DecodeString("\"86(`"), "ab");
  EXPECT_EQ(LDecoder.DecodeString("\"86( "), "ab");  // the blank reads as 0, like the grave accent
  TZnEncoderXXE LXXE;
  EXPECT_EQ(LXXE.Encode(std::string("Cat")), "1Eq3o");
}

TEST(ZnCoderTest, QuotedPrintableEncoding) {
  TZnEncoderQuotedPrintable LEncoder;
  // A dot at the start of a line is escaped because mail transport gives it a meaning of its own.
  EXPECT_EQ(LEncoder.Encode(std::string(".abc")), "=2Eabc\r\n");
  // A blank at the end of a line could be stripped on the way, so only that one is escaped. Text
  // without a line end gets one.
  EXPECT_EQ(LEncoder.Encode(std::string("a b ")), "a b=20\r\n");
  EXPECT_EQ(LEncoder.Encode(std::string("a\tb\t")), "a\tb=09\r\n");
  EXPECT_EQ(LEncoder.Encode(std::string("x=1\xE9\x01")), "x=3D1=E9=01\r\n");
  EXPECT_EQ(LEncoder.Encode(std::string("l1\rl2\nl3\r\n")), "l1\r\nl2\r\nl3\r\n");
  EXPECT_EQ(LEncoder.Encode(std::string()), "");

  const std::string LLong = LEncoder.Encode(std::string(100, 'q') + std::string(100, '\xFF'));
  size_t LStart = 0, LLines = 0;
  for (size_t LEnd; (LEnd = LLong.find("\r\n", LStart)) != std::string::npos; LStart = LEnd + 2, ++LLines) {
    const std::string LLine = LLong.substr(LStart, LEnd - LStart);
    EXPECT_LE(LLine.size(), 71u) << LLine;
    if (LEnd + 2 < LLong.size()) {
      // Every line but the last has to end in a soft break, which the decoder removes again.
      EXPECT_EQ(LLine.back(), '=') << LLine;
    }
  }
  EXPECT_GT(LLines, 3u);
  // The last CR LF found is also the end of the text, so no unfinished line is left over.
  EXPECT_EQ(LStart, LLong.size());
}

TEST(ZnCoderTest, QuotedPrintableDecoding) {
  TZnDecoderQuotedPrintable LDecoder;
  // Soft breaks vanish with either kind of line end, and blanks before a real line end are
  // dropped. Broken escapes raise nothing: "=4" uses its single digit, and "=zz" loses only the
  // equals sign.
  const struct {
    const char* Encoded;
    const char* Plain;
  } LCases[] = {
      {"a=\r\nb", "ab"},           {"=41=4a", "AJ"},         {"=4", "\x04"},
      {"a=", "a"},                 {"a=\nb", "ab"},          {"x=20\r\ny", "x \r\ny"},
      {"tail  \t\r\n", "tail\r\n"}, {"a=\r\n\r\nb", "a\r\nb"}, {"=zz", "zz"},
  };
  for (const auto& C : LCases) EXPECT_EQ(LDecoder.DecodeString(C.Encoded), C.Plain) << C.Encoded;
}

TEST(ZnCoderTest, BinHexLayout) {
  EXPECT_EQ(std::string(GBinHex4CodeTable).size(), 64u);
  // 0x31C3 is the well-known check value of the CRC with polynomial 0x1021 and start value 0 over
  // these nine digits.
  EXPECT_EQ(TZnEncoderBinHex4::GetCRC(TZnBytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0x31C3);

  const std::string LEmpty = BinHexFile("", "empty");
  // rfind with position 0 can match only at the very start, so this tests for a prefix.
  EXPECT_EQ(LEmpty.rfind(std::string(GBinHex4IdentificationString) + "\r\n:", 0), 0u);
  TZnDecoderBinHex4 LDecoder;
  EXPECT_EQ(LDecoder.DecodeString(LEmpty), "");
  const std::string LBig = BinHexFile(std::string(300, '\x90'));  // every byte escaped
  for (size_t LEnd, LStart = LBig.find(":"); (LEnd = LBig.find("\r\n", LStart)) != std::string::npos; LStart = LEnd + 2)
    EXPECT_LE(LEnd - LStart, 64u);
  EXPECT_EQ(LDecoder.DecodeString(LBig), std::string(300, '\x90'));
}

TEST(ZnCoderTest, BinHexRunsAndForks) {
  TZnDecoderBinHex4 LDecoder;
  // Data fork "xxxxx" written as a run, then a literal 0x90 repeated to 3 copies.
  TZnBytes LBinary = Header("n", 8, 0);
  // The count of a run includes the byte already written: x, 0x90, 5 gives five letters. 0x90, 0
  // is one literal 0x90, and the following 0x90, 3 brings it to three. That makes the 8 bytes the
  // header promises; the two zeros are the fork's checksum.
  LBinary.insert(LBinary.end(), {'x', 0x90, 5, 0x90, 0, 0x90, 3, 0, 0});
  EXPECT_EQ(LDecoder.DecodeString(BinHexOfBinary(LBinary)), "xxxxx\x90\x90\x90");
  // An empty data fork hands over the resource fork.
  LBinary = Header("n", 0, 3);
  // The first two zeros are the checksum of the empty data fork, which is there even when the fork
  // has no bytes.
  LBinary.insert(LBinary.end(), {0, 0, 'r', 's', 'c', 0, 0});
  EXPECT_EQ(LDecoder.DecodeString("junk before\r\n" + BinHexOfBinary(LBinary) + "after"), "rsc");
}

TEST(ZnCoderTest, BinHexRejectsBrokenInput) {
  TZnDecoderBinHex4 LDecoder;
  try {
    LDecoder.DecodeString("no colon");
    FAIL();
  } catch (const EZnMissingColon& E) {
    EXPECT_STREQ(E.what(), RSBinHex4MissingStartColon);
  }
  try {
    LDecoder.DecodeString(":abc");
    FAIL();
  } catch (const EZnMissingColon& E) {
    EXPECT_STREQ(E.what(), RSBinHex4MissingTerminatingColon);
  }
  EXPECT_EQ(LDecoder.DecodeString("::"), "");

  TZnBytes LLongName = Header("n", 0, 0);
  LLongName[0] = 200;  // the name runs past the block
  TZnBytes LShortFork = Header("n", 1000, 0);
  LShortFork.insert(LShortFork.end(), 10, 'd');
  TZnBytes LShortResource = Header("n", 0, 50);
  // A run at the very start has no byte before it to repeat.
  TZnBytes LRunFirst{0x90, 4};
  TZnBytes LRunLast = Header("n", 0, 0);
  LRunLast.back() = 0x90;
  for (const TZnBytes* L : {&LLongName, &LShortFork, &LShortResource, &LRunFirst})
    EXPECT_THROW(LDecoder.DecodeString(BinHexOfBinary(*L)), EZnBinHex4Corrupt);
  // The truncated file of a real encoder.
  const std::string LFile = BinHexFile(RandomBytes(500, 3));
  // The added colon closes the text, so it is the missing data that raises and not a missing
  // colon.
  EXPECT_THROW(LDecoder.DecodeString(LFile.substr(0, LFile.size() / 2) + ":"), EZnBinHex4Corrupt);
}

// The peak resident memory of the process, in kB.
long PeakKB() {
  rusage LUsage{};
  getrusage(RUSAGE_SELF, &LUsage);
  // This is a high-water mark that never falls, and Linux gives it in kB. Only its growth between
  // two calls says something about the code in between.
  return LUsage.ru_maxrss;
}

TEST(ZnCoderTest, BinHexRunsExpandOnlyAsFarAsTheFork) {
  // 2.6 MB of BinHex text whose runs would expand to about 250 MB.
  const auto LRuns = [](TZnBytes LBinary, size_t APairs) {
    LBinary.push_back('r');
    // Each pair adds 254 copies to the one byte before it, so a million pairs and the first "r"
    // make 254000001 bytes.
    for (size_t I = 0; I < APairs; ++I) LBinary.insert(LBinary.end(), {0x90, 255});
    return LBinary;
  };
  constexpr size_t kPairs = 1000000;
  TZnDecoderBinHex4 LDecoder;
  const std::string LClaimsTooMuch = BinHexOfBinary(LRuns(Header("n", 0xFFFFFFF0u, 0), kPairs));
  const std::string LClaimsTen = BinHexOfBinary(LRuns(Header("n", 10, 0), kPairs));
  // Claims 99 bytes more than the runs can deliver.
  const std::string LClaimsMore = BinHexOfBinary(LRuns(Header("n", 0, 254000100), kPairs));
  ASSERT_GT(LClaimsTen.size(), 2600000u);
  // Taken after the three inputs are built, so their own memory does not count as growth.
  const long LBefore = PeakKB();
  // A fork longer than the rest of the input can reach raises before anything is expanded.
  EXPECT_THROW(LDecoder.DecodeString(LClaimsTooMuch), EZnBinHex4Corrupt);
  // A short fork stops the expansion where it ends.
  EXPECT_EQ(LDecoder.DecodeString(LClaimsTen), std::string(10, 'r'));
  // Has to come before the last case, whose runs may have to be expanded almost completely before
  // the shortage shows.
  EXPECT_LT(PeakKB() - LBefore, 100 * 1024) << "kB of peak memory grown";
  // A fork the runs can reach but do not fill is still too short.
  EXPECT_THROW(LDecoder.DecodeString(LClaimsMore), EZnBinHex4Corrupt);
}

TEST(ZnCoderTest, DecodeNeedsADestination) {
  TZnDecoderMIME LDecoder;
  EXPECT_THROW(LDecoder.Decode("YWJj"), EZnException);
  // DecodeString leaves the caller's destination in place.
  TStringStream LDest;
  LDecoder.DecodeBegin(&LDest);
  EXPECT_EQ(LDecoder.DecodeString("YQ=="), "a");
  LDecoder.Decode("YWJj");
  // The "a" from DecodeString must not turn up here, and the Decode after it must still find the
  // stream set by DecodeBegin.
  EXPECT_EQ(LDest.DataString(), "abc");
}
