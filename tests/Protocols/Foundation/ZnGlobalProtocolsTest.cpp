/*
 * Pins down the results of free helper functions for paths, text wrapping, header values, number
 * conversion, byte order, domain names and files. Most tests are plain input and output pairs,
 * several of them in tables whose failure message shows the input. The file tests share a fixture
 * that creates a folder for each test and deletes it with its contents afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>

namespace Zarn {
namespace {

// A .. segment drops the segment before it and has no effect at /, so /srv/ftp with four of them
// and etc gives /etc. A name such as ..x is an ordinary segment, a ./ stays as written, and
// doubled slashes collapse. The trailing slash follows the input: b/.. gives /a, but b/../ gives
// /a/.
TEST(ZnGlobalProtocols, ProcessPathStaysBelowTheRoot) {
  const struct {
    const char *FBase, *FPath, *FResult;
  } kCases[] = {
      {"/a/b", "../c", "/a/c"},
      {"/a", "b/", "/a/b/"},
      {"/a", "..", "/"},
      {"/", "..", "/"},
      {"/a/b", "./c", "/a/b/./c"},
      {"/a", "//x", "/x"},
      {"/srv", "/../../etc/passwd", "/etc/passwd"},
      {"/srv/ftp", "../../../../etc", "/etc"},
      {"/srv", "..x/..y", "/srv/..x/..y"},
      {"/a//b/", "c//d", "/a/b/c/d"},
      {"/a", "", "/a/"},
      {"", "", ""},
      {"/a", "b/..", "/a"},
      {"/a", "b/../", "/a/"},
  };
  for (const auto& LCase : kCases) {
    EXPECT_EQ(ProcessPath(LCase.FBase, LCase.FPath), LCase.FResult) << LCase.FBase << " + " << LCase.FPath;
  }
}

// With a width of 8, "aaa bbb " fills the first line exactly, its last space included. The space
// that starts the next line comes from the break string.
TEST(ZnGlobalProtocols, WrapTextBreaksOutsideQuotesAndHonoursExistingBreaks) {
  // The break character ends its piece.
  EXPECT_EQ(WrapText("aaa bbb ccc ddd", "\r\n ", " ", 8), "aaa bbb \r\n ccc ddd");
  // The quoted part is longer than the width of 6 but has no break point inside, so the line
  // breaks after the space behind the closing quote.
  EXPECT_EQ(WrapText("\"aaa bbb ccc\" ddd", "\r\n ", " ", 6), "\"aaa bbb ccc\" \r\n ddd");
  EXPECT_EQ(WrapText("ab\r\n cd ef", "\r\n ", " ", 70), "ab\r\n cd ef");
  EXPECT_EQ(WrapText("short", "\r\n ", " ", 70), "short");
}

// A value takes digits as long as it still fits one byte. In %d2565, 256 would be too large, so 25
// becomes the character and 65 remains as text; %x414 gives 41, which is A, and then 4. A percent
// sign that starts no value is kept.
TEST(ZnGlobalProtocols, ABNFNumericValues) {
  const struct {
    const char* FIn;
    // The %d2565 row splits its expected literal because a hex escape would otherwise swallow the
    // digits 65.
    std::string FOut;
  } kCases[] = {
      {"%d13.10", "\r\n"},
      {"%x41.42", "AB"},
      {"%b1000001", "A"},
      {"%%", "%"},
      {"%d2565",
       "\x19"
       "65"},
      {"%x414", "A4"},
      {"a%d65b", "aAb"},
      {"50%", "50%"},
  };
  for (const auto& LCase : kCases) EXPECT_EQ(ABNFToText(LCase.FIn), LCase.FOut) << LCase.FIn;
}

TEST(ZnGlobalProtocols, HeaderValueHelpers) {
  // The spaces on both sides of the removed entry stay, hence two before name.
  EXPECT_EQ(RemoveHeaderEntry("text/plain; charset=x; name=y", "charset"), "text/plain;  name=y");
  // The semicolon inside the quotes doesn't end the entry, names match regardless of case, and
  // removing the last entry takes its separator too.
  EXPECT_EQ(RemoveHeaderEntry("text/plain; name=\"a;b\"", "NAME"), "text/plain");
  EXPECT_EQ(RemoveHeaderEntry("text/plain", "charset"), "text/plain");
  EXPECT_EQ(EnsureMsgIDBrackets("id@host"), "<id@host>");
  EXPECT_EQ(EnsureMsgIDBrackets("<id@host>"), "<id@host>");
  EXPECT_EQ(EnsureMsgIDBrackets(""), "");

  TStringList LList;
  // Commas inside quotes don't split, pieces are trimmed, and the empty piece between the two
  // commas is dropped.
  CommaSeparatedToStringList(&LList, " a, \"b, c\" d ,, \"e\" \"f,g\" ");
  ASSERT_EQ(LList.Count(), 3);
  EXPECT_EQ(LList[0], "a");
  EXPECT_EQ(LList[1], "\"b, c\" d");
  EXPECT_EQ(LList[2], "\"e\" \"f,g\"");

  LList.Clear();
  BreakApart("a||b||", "||", &LList);
  // Unlike the comma list above, BreakApart keeps the empty piece after the final delimiter.
  EXPECT_EQ(LList.Count(), 3);
  EXPECT_EQ(LList[2], "");
}

TEST(ZnGlobalProtocols, TextPositionsAndNumbers) {
  // Positions count from 1, 0 means not found, and case is ignored. The third argument is the last
  // position where a match may start: from 4 the search goes back to AB at 2.
  EXPECT_EQ(RPos("ab", "xABxab"), 5);
  EXPECT_EQ(RPos("ab", "xABxab", 4), 2);
  EXPECT_EQ(RPos("ab", "xABxab", 1), 0);
  EXPECT_EQ(RPos("zz", "xab"), 0);
  EXPECT_EQ(RightStr("abcdef", 2), "ef");
  EXPECT_EQ(RightStr("abc", -1), "abc");
  // The second argument has to be in upper case; the first is compared without regard to its case.
  EXPECT_TRUE(StartsWith("content-type", "CONTENT"));
  EXPECT_FALSE(StartsWith("content-type", "content"));
  EXPECT_EQ(UpCaseFirst("  hELLO"), "Hello");
  EXPECT_EQ(CharRange('a', 'e'), "abcde");
  // Both ends are included. Where char is signed, '\xFF' is negative, so the range must be walked
  // as unsigned values.
  EXPECT_EQ(CharRange('\0', '\xFF').size(), 256u);
  EXPECT_EQ(CharRange('b', 'a'), "");

  EXPECT_FALSE(ZarnStrToBool("false"));
  EXPECT_TRUE(ZarnStrToBool("True"));
  EXPECT_TRUE(ZarnStrToBool("2"));
  EXPECT_FALSE(ZarnStrToBool("0"));
  EXPECT_THROW(ZarnStrToBool("maybe"), EConvertError);
  // The value wraps modulo 2^32: 4294967297 is 2^32 + 1, which leaves 1.
  EXPECT_EQ(StrToCard(" 4294967297 "), 1u);
  EXPECT_EQ(StrToCard("x"), 0u);
  EXPECT_EQ(BinStrToInt("1011"), 11u);
  EXPECT_EQ(IntToBin(5), std::string(29, '0') + "101");
  EXPECT_EQ(CharToHex("%", '\n'), "%0A");
  EXPECT_EQ(ROL(0x80000001u, 1), 3u);
  // The count is taken modulo 32, so 33 rotates by one and the low bit of 3 moves to the top.
  EXPECT_EQ(ROR(3u, 33), 0x80000001u);
}

TEST(ZnGlobalProtocols, ByteOrderAndBounds) {
  TZnBytes LBytes(6, 0);
  // Network order puts the most significant byte first, whatever the host's own order.
  CopyTZnNetworkCardinal(0x01020304u, LBytes, 2);
  EXPECT_EQ(LBytes, (TZnBytes{0, 0, 1, 2, 3, 4}));
  uint32_t LCardinal = 0;
  CopyBytesToHostCardinal(LBytes, 2, LCardinal);
  EXPECT_EQ(LCardinal, 0x01020304u);
  CopyTZnNetworkWord(0xABCD, LBytes, 0);
  uint16_t LWord = 0;
  CopyBytesToHostWord(LBytes, 0, LWord);
  EXPECT_EQ(LWord, 0xABCD);
  // This one stores the low byte first, unlike the network copies above.
  WordToTwoBytes(0xABCD, LBytes, 4);
  EXPECT_EQ(LBytes[4], 0xCD);

  // A peer's packet decides the index: reading or writing past the end must not happen.
  EXPECT_THROW(CopyBytesToHostCardinal(LBytes, 3, LCardinal), EZnRangeException);
  EXPECT_THROW(CopyBytesToHostWord(LBytes, -1, LWord), EZnRangeException);
  // A word at index 5 would also need index 6, and the last valid index is 5.
  EXPECT_THROW(CopyTZnNetworkWord(1, LBytes, 5), EZnRangeException);
  EXPECT_THROW(WordToTwoBytes(1, LBytes, 6), EZnRangeException);

  EXPECT_EQ(StrToWord(WordToStr(0x1234)), 0x1234);
  EXPECT_EQ(WordToStr(0x1234), std::string("\x34\x12"));
  EXPECT_EQ(StrToWord("a"), 0);
  EXPECT_EQ(CardinalToFourChar(OrdFourByteToCardinal(1, 2, 3, 4)), std::string("\1\2\3\4"));
  std::string LDest = "....";
  // Both positions count from 1: two characters from position 2 of the source go to positions 3
  // and 4. Starting at 4 would need a fifth character, which the next call shows being refused.
  MoveChars("abc", 2, LDest, 3, 2);
  EXPECT_EQ(LDest, "..bc");
  EXPECT_THROW(MoveChars("abc", 2, LDest, 4, 2), EZnRangeException);
}

TEST(ZnGlobalProtocols, DomainNames) {
  EXPECT_FALSE(IsValidIP("1.2.3"));
  EXPECT_TRUE(IsValidIP(" 1.2.3.4 "));
  EXPECT_TRUE(IsValidIP("1.2.3.4.5"));
  EXPECT_FALSE(IsValidIP("1.2.3.256"));
  EXPECT_FALSE(IsValidIP("1.2.x.4"));
  EXPECT_TRUE(IsFQDN("h.d.tld"));
  EXPECT_FALSE(IsFQDN("d.tld"));
  // co.uk counts as one suffix, so d.co.uk lacks a host part just as d.tld does.
  EXPECT_TRUE(IsFQDN("h.d.co.uk"));
  EXPECT_FALSE(IsFQDN("d.co.uk"));
  EXPECT_FALSE(IsHostname("1.2.3.4"));
  EXPECT_FALSE(IsHostname(".d.tld"));
  EXPECT_EQ(DomainName("h.d.tld"), ".d.tld");
  EXPECT_EQ(DomainName("h"), "h");
}

class ZnGlobalProtocolsFiles : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's folder.
    FFolder = std::filesystem::temp_directory_path() / ("ZnGlobalProtocolsTest." + std::to_string(getpid()));
    std::filesystem::create_directory(FFolder);
  }
  void TearDown() override { std::filesystem::remove_all(FFolder); }
  std::filesystem::path FFolder;
};

TEST_F(ZnGlobalProtocolsFiles, UniqueFileNamesAreCreatedPrivatelyAndOnce) {
  const std::string LFirst = GetUniqueFileName(FFolder.string(), "Pre", "dat");
  const std::string LSecond = GetUniqueFileName(FFolder.string(), "Pre", ".dat");
  EXPECT_NE(LFirst, LSecond);
  for (const std::string& LName : {LFirst, LSecond}) {
    const std::string LFileName = std::filesystem::path(LName).filename().string();
    EXPECT_EQ(std::filesystem::path(LName).parent_path(), FFolder);
    ASSERT_EQ(LFileName.size(), 3u + 8u + 4u) << LFileName;
    EXPECT_EQ(LFileName.substr(0, 3), "Pre");
    // Eight hex digits fill indexes 3 to 10, so the first other character is the dot at 11. The
    // size check above holds for both names because dat and .dat give the same extension.
    EXPECT_EQ(LFileName.find_first_not_of("0123456789ABCDEF", 3), 11u);
    struct stat LStat;
    // lstat doesn't follow a symbolic link, so the checks below apply to the entry itself.
    ASSERT_EQ(::lstat(LName.c_str(), &LStat), 0) << "the name is returned only once the file exists";
    EXPECT_TRUE(S_ISREG(LStat.st_mode));
    EXPECT_EQ(LStat.st_mode & 0777, 0600u);
  }
  const std::string LTemp = MakeTempFilename(FFolder.string());
  EXPECT_EQ(std::filesystem::path(LTemp).extension(), ".tmp");
  EXPECT_EQ(std::filesystem::path(LTemp).filename().string().substr(0, 4), "Zarn");
  // This form isn't given FFolder, so its file is removed here and not left to TearDown.
  std::filesystem::remove(MakeTempFilename());
}

TEST_F(ZnGlobalProtocolsFiles, CopyFileToNeverOverwrites) {
  const std::string LSource = (FFolder / "a").string();
  const std::string LDest = (FFolder / "b").string();
  TStringList LText;
  LText.Add("content");
  LText.SaveToFile(LSource);
  EXPECT_TRUE(CopyFileTo(LSource, LDest));
  EXPECT_FALSE(CopyFileTo(LSource, LDest));
  EXPECT_FALSE(CopyFileTo((FFolder / "missing").string(), (FFolder / "c").string()));
}

TEST(ZnGlobalProtocols, SystemNamesAndCharset) {
  char LHost[256] = {};
  // One byte is held back so that the zeroed array stays terminated even if the name is cut short.
  ASSERT_EQ(gethostname(LHost, sizeof(LHost) - 1), 0);
  EXPECT_EQ(ZarnComputerName(), LHost);
  // The result relies on no test in this program having called setlocale beforehand.
  EXPECT_EQ(ZnGetDefaultCharSet(), zncsISO_8859_1) << "the C locale of a program that set none";
}

}  // namespace
}  // namespace Zarn
