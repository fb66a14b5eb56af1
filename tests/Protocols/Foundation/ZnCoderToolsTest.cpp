// The coders against the real tools of Debian packages, in both directions: coreutils
// base64, sharutils uuencode/uudecode, qprint and macutils binhex/hexbin. A test skips
// when its tool is not installed.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <Zarn/Protocols/Foundation/ZnCoderBinHex4.h>
#include <Zarn/Protocols/Foundation/ZnCoderMIME.h>
#include <Zarn/Protocols/Foundation/ZnCoderQuotedPrintable.h>
#include <Zarn/Protocols/Foundation/ZnCoderUUE.h>

using namespace Zarn;
namespace fs = std::filesystem;

namespace {

// The library's encoders and decoders are checked against command-line tools by a round trip in
// both directions. The library encodes, the tool decodes and the bytes are compared, then the tool
// encodes and the library decodes. Data passes through files in a temporary folder that the
// fixture makes for each test and removes afterwards, and the shell commands run inside that
// folder, so they use bare file names. Inputs come from generators with fixed seeds, so a failure
// repeats with the same bytes.
bool HaveTool(const std::string& AName) {
  // Only these three folders are searched, not PATH, so a tool installed elsewhere counts as
  // absent and its test skips.
  for (const char* LDir : {"/usr/bin/", "/bin/", "/usr/local/bin/"})
    if (access((LDir + AName).c_str(), X_OK) == 0) return true;
  return false;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, which must be the
// test body. AName must be a string literal, because it is joined to the message at compile time.
#define REQUIRE_TOOL(AName) \
  if (!HaveTool(AName)) GTEST_SKIP() << AName " is not installed (Debian package needed for this interop test)"

class ZnCoderToolsTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string LTemplate = (fs::temp_directory_path() / "zncodertools-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so FDir may be set only after this call.
    ASSERT_NE(mkdtemp(LTemplate.data()), nullptr);
    FDir = LTemplate;
  }
  void TearDown() override { fs::remove_all(FDir); }

  std::string PathOf(const std::string& AName) const { return (FDir / AName).string(); }
  void WriteFile(const std::string& AName, const std::string& AData) const {
    // The temporary stream closes at the end of the statement, so the data is on file before a
    // tool is started. Binary mode and truncation leave exactly AData there, whatever an earlier
    // round wrote.
    std::ofstream(PathOf(AName), std::ios::binary) << AData;
  }
  // A missing file reads as an empty string, just like an empty one, so callers check the tool's
  // exit code first.
  std::string ReadFile(const std::string& AName) const {
    std::ifstream LIn(PathOf(AName), std::ios::binary);
    std::ostringstream LOut;
    LOut << LIn.rdbuf();
    return LOut.str();
  }
  // Runs a shell command inside the test's folder; true when it exits with 0.
  bool Run(const std::string& ACommand) const {
    // The cd happens in the child shell and leaves the test process's own folder alone. With && a
    // failed cd also makes the result false.
    return std::system(("cd '" + FDir.string() + "' && " + ACommand).c_str()) == 0;
  }

  fs::path FDir;
};

std::string RandomBytes(size_t ACount, unsigned ASeed) {
  std::mt19937 LRandom(ASeed);
  std::string LResult(ACount, '\0');
  for (char& C : LResult) C = static_cast<char>(LRandom() & 0xFF);
  return LResult;
}

// Printable text with blanks, "=" and a few 8-bit characters, in lines of varied length.
std::string RandomText(size_t ALines, unsigned ASeed) {
  std::mt19937 LRandom(ASeed);
  static const std::string LChars = "abcdefghij KLMNOP=.\t0123456789\xE9\xFC!~";
  std::string LResult;
  for (size_t I = 0; I < ALines; ++I) {
    // Lengths run from 0 to 199, giving empty lines as well as lines beyond the 76 characters
    // quoted-printable allows, which force soft line breaks. A line may also end in a blank or
    // tab, which the encoding has to protect.
    const size_t LLength = LRandom() % 200;
    for (size_t J = 0; J < LLength; ++J) LResult += LChars[LRandom() % LChars.size()];
    LResult += "\n";
  }
  return LResult;
}

// Accepts LF and CR LF endings alike and drops them: "a\r\n\r\nb\n" gives "a", "" and "b", with no
// extra empty line after the last break.
std::vector<std::string> SplitLines(const std::string& AText) {
  std::vector<std::string> LLines;
  std::istringstream LIn(AText);
  for (std::string LLine; std::getline(LIn, LLine);) {
    if (!LLine.empty() && LLine.back() == '\r') LLine.pop_back();
    LLines.push_back(LLine);
  }
  return LLines;
}

// Compares without printing the (large, binary) values: the sizes and the first difference.
::testing::AssertionResult SameBytes(const std::string& AActual, const std::string& AExpected) {
  if (AActual == AExpected) return ::testing::AssertionSuccess();
  size_t I = 0;
  while (I < AActual.size() && I < AExpected.size() && AActual[I] == AExpected[I]) ++I;
  // When one value is a prefix of the other, the index equals the shorter size: "abc" against
  // "abcd" reports byte 3.
  return ::testing::AssertionFailure() << "sizes " << AActual.size() << " and " << AExpected.size()
                                       << ", first difference at byte " << I;
}

// Covers empty input, the one, two and three byte groups that decide padding, exactly one full
// base64 line (57 bytes), and sizes that need many lines with a short last one.
const size_t GSizes[] = {0, 1, 2, 3, 57, 1000, 65537};

}  // namespace

TEST_F(ZnCoderToolsTest, Base64BothWays) {
  REQUIRE_TOOL("base64");
  TZnEncoderMIME LEncoder;
  TZnDecoderMIME LDecoder;
  // One encoder and one decoder serve all the sizes, so state left over from one round would show
  // up in the next.
  for (size_t LSize : GSizes) {
    const std::string LData = RandomBytes(LSize, static_cast<unsigned>(LSize));
    std::string LText;
    TStringStream LSource(LData);
    while (LSource.Position() < LSource.Size()) LText += LEncoder.Encode(LSource, 57) + "\n";
    WriteFile("ours.b64", LText);
    ASSERT_TRUE(Run("base64 -d ours.b64 > ours.bin"));
    EXPECT_TRUE(SameBytes(ReadFile("ours.bin"), LData)) << LSize;

    WriteFile("data.bin", LData);
    ASSERT_TRUE(Run("base64 data.bin > theirs.b64"));
    // The tool wraps its output at 76 characters, so the decoder also has to step over line breaks
    // inside the text.
    EXPECT_TRUE(SameBytes(LDecoder.DecodeString(ReadFile("theirs.b64")), LData)) << LSize;
  }
}

TEST_F(ZnCoderToolsTest, UuencodeBothWays) {
  REQUIRE_TOOL("uuencode");
  REQUIRE_TOOL("uudecode");
  TZnEncoderUUE LEncoder;
  for (size_t LSize : GSizes) {
    const std::string LData = RandomBytes(LSize, static_cast<unsigned>(LSize) + 1);
    // The encoder yields only the data lines; the header and trailer are put around them here. For
    // 57 bytes there are two lines, of 45 and 12 bytes, whose length characters are "M" (32 + 45)
    // and "," (32 + 12).
    std::string LText = "begin 644 ours.bin\n";
    TStringStream LSource(LData);
    while (LSource.Position() < LSource.Size()) LText += LEncoder.Encode(LSource, 45) + "\n";
    // The backquote is a line of length zero, which marks the end of the data before "end".
    LText += "`\nend\n";
    WriteFile("ours.uue", LText);
    ASSERT_TRUE(Run("uudecode -o ours.bin ours.uue"));
    EXPECT_TRUE(SameBytes(ReadFile("ours.bin"), LData)) << LSize;

    WriteFile("data.bin", LData);
    ASSERT_TRUE(Run("uuencode data.bin data.bin > theirs.uue"));
    TZnDecoderUUE LDecoder;
    TStringStream LDest;
    LDecoder.DecodeBegin(&LDest);
    const auto LLines = SplitLines(ReadFile("theirs.uue"));
    ASSERT_GE(LLines.size(), 2u);
    EXPECT_EQ(LLines.front().rfind("begin ", 0), 0u);
    // Starts past the "begin" line and stops at "end", since neither holds data. The zero-length
    // line before "end" does reach the decoder.
    for (size_t I = 1; I < LLines.size() && LLines[I] != "end"; ++I) LDecoder.Decode(LLines[I]);
    LDecoder.DecodeEnd();
    EXPECT_TRUE(SameBytes(LDest.DataString(), LData)) << LSize;
  }
}

TEST_F(ZnCoderToolsTest, QuotedPrintableBothWays) {
  REQUIRE_TOOL("qprint");
  TZnEncoderQuotedPrintable LEncoder;
  TZnDecoderQuotedPrintable LDecoder;
  for (unsigned LSeed = 1; LSeed <= 5; ++LSeed) {
    // Text: the tool writes quoted-printable lines with CR LF and decodes them to the
    // local LF, so our output reads back as the text, and its output as CR LF lines.
    const std::string LText = RandomText(40, LSeed);
    std::string LCRLF;
    // RandomText ends each line with LF, so splitting and joining again changes nothing but the
    // line ends.
    for (const auto& LLine : SplitLines(LText)) LCRLF += LLine + "\r\n";
    WriteFile("ours.qp", LEncoder.Encode(LText));
    ASSERT_TRUE(Run("qprint -d ours.qp ours.txt"));
    EXPECT_TRUE(SameBytes(ReadFile("ours.txt"), LText)) << LSeed;

    WriteFile("data.txt", LText);
    ASSERT_TRUE(Run("qprint -e data.txt theirs.qp"));
    EXPECT_TRUE(SameBytes(LDecoder.DecodeString(ReadFile("theirs.qp")), LCRLF)) << LSeed;

    // Binary: the tool quotes CR and LF, so every byte comes back.
    const std::string LData = RandomBytes(3000, LSeed);
    WriteFile("data.bin", LData);
    ASSERT_TRUE(Run("qprint -b -e data.bin theirs.qp"));
    EXPECT_TRUE(SameBytes(LDecoder.DecodeString(ReadFile("theirs.qp")), LData)) << LSeed;
  }
}

TEST_F(ZnCoderToolsTest, BinHexBothWays) {
  REQUIRE_TOOL("binhex");
  REQUIRE_TOOL("hexbin");
  TZnEncoderBinHex4 LEncoder;
  TZnDecoderBinHex4 LDecoder;
  // Runs of one byte and of 0x90 exercise the tool's run-length compression.
  const std::string LRuns = std::string(500, 'a') + std::string(300, '\x90') + "xyz" + std::string(3, '\x90');
  for (const std::string& LData : {RandomBytes(1, 1), RandomBytes(1000, 2), RandomBytes(65537, 3), LRuns}) {
    TStringStream LSource(LData);
    TStringStream LFile;
    LEncoder.EncodeFile("ours.bin", LSource, LFile);
    WriteFile("ours.hqx", LFile.DataString());
    // Removes the previous round's output, so that a stale file cannot be taken for this round's
    // result. In the first round there is nothing to remove, which is no error.
    fs::remove(PathOf("ours.bin.data"));
    ASSERT_TRUE(Run("hexbin -d ours.hqx"));
    EXPECT_TRUE(SameBytes(ReadFile("ours.bin.data"), LData)) << LData.size();

    WriteFile("data.bin", LData);
    ASSERT_TRUE(Run("binhex -d data.bin > theirs.hqx"));
    EXPECT_TRUE(SameBytes(LDecoder.DecodeString(ReadFile("theirs.hqx")), LData)) << LData.size();
  }
}
