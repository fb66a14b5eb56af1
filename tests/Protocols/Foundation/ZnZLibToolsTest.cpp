// The zlib routines against real tools of Debian packages, both ways: gzip/gunzip (gzip),
// pigz -z (pigz, zlib framing), zlib-flate (qpdf), and python3's zlib for raw deflate and for
// a zlib stream made with a preset dictionary, which must raise rather than hang. A test
// skips when its tool is not installed.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <Zarn/Protocols/Foundation/ZnCompressorZLibEx.h>
#include <Zarn/Protocols/Foundation/ZnZLib.h>

using namespace Zarn;
namespace fs = std::filesystem;

namespace {

// Only these three directories are searched, not PATH, so a tool installed elsewhere counts as
// absent and its test skips. X_OK asks for execute permission, so a plain file of that name does
// not count.
bool HaveTool(const std::string& AName) {
  for (const char* LDir : {"/usr/bin/", "/bin/", "/usr/local/bin/"})
    if (access((LDir + AName).c_str(), X_OK) == 0) return true;
  return false;
}

// Use it directly in a test body: GTEST_SKIP returns from the function it stands in, so inside a
// helper it would leave only the helper and the test would run on. Both arguments must be string
// literals, because they are joined to the message at compile time.
#define REQUIRE_TOOL(AName, APackage) \
  if (!HaveTool(AName)) GTEST_SKIP() << AName " is not installed (Debian package " APackage " needed for this interop test)"

// Each test gets its own directory and its own FData. The fixed seed gives the same bytes in each
// run: words up to a size of 300000 to 300007, since the last one may overshoot by up to 7, then
// 100000 random bytes.
class ZnZLibToolsTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string LTemplate = (fs::temp_directory_path() / "znzlibtools-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the template must be a writable string that ends in
    // six of them; afterwards LTemplate holds the real name. A failure here ends SetUp, and the
    // test body does not run.
    ASSERT_NE(mkdtemp(LTemplate.data()), nullptr);
    FDir = LTemplate;
    // Text, then random bytes: both kinds of block in one file.
    std::mt19937 LRandom(5);
    static const char* LWords[] = {"interop ", "gzip ", "pigz ", "qpdf ", "python ", "\n"};
    while (FData.size() < 300000) FData += LWords[LRandom() % 6];
    // These bytes include zeros and line ends, so the files must be handled in binary mode and
    // strings built with an explicit size.
    for (int I = 0; I < 100000; ++I) FData += static_cast<char>(LRandom() & 0xFF);
  }
  void TearDown() override { fs::remove_all(FDir); }

  std::string PathOf(const std::string& AName) const { return (FDir / AName).string(); }
  void WriteFile(const std::string& AName, const std::string& AData) const {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the next command reads it.
    std::ofstream(PathOf(AName), std::ios::binary) << AData;
  }
  std::string ReadFile(const std::string& AName) const {
    std::ifstream LIn(PathOf(AName), std::ios::binary);
    std::ostringstream LOut;
    // A file that is absent or empty gives an empty string here, which then fails the comparison
    // with FData.
    LOut << LIn.rdbuf();
    return LOut.str();
  }
  bool Run(const std::string& ACommand) const {
    // The shell first changes into FDir, so commands can use bare file names. The result is true
    // only if both the cd and the command exit with 0.
    return std::system(("cd '" + FDir.string() + "' && " + ACommand).c_str()) == 0;
  }
  // Our compression of FData with the given window bits.
  std::string Ours(int AWindowBits) const {
    TStringStream LIn(FData), LOut;
    // The last 0 is zlib's default strategy. The window bits pick the framing: 31 gives gzip, 15
    // zlib and -15 raw deflate.
    CompressStream(&LIn, &LOut, 6, AWindowBits, 8, 0);
    return LOut.DataString();
  }
  // The tool's output (a file) decoded by us with the given window bits.
  std::string Decoded(const std::string& AName, int AWindowBits) const {
    TStringStream LIn(ReadFile(AName)), LOut;
    DecompressStream(&LIn, &LOut, AWindowBits);
    return LOut.DataString();
  }

  fs::path FDir;
  std::string FData;
};

}  // namespace

TEST_F(ZnZLibToolsTest, GZipBothWays) {
  REQUIRE_TOOL("gzip", "gzip");
  WriteFile("ours.gz", Ours(31));
  // gunzip checks the CRC-32 and the length in the trailer, so its exit code covers more than the
  // decoded bytes.
  ASSERT_TRUE(Run("gunzip -c ours.gz > ours.out"));
  // Comparing inside EXPECT_TRUE keeps a failure message short; EXPECT_EQ would print both
  // strings, about 400000 bytes each.
  EXPECT_TRUE(ReadFile("ours.out") == FData);
  // gzip stores the file name of a named file (FNAME): the header parser must step over it.
  WriteFile("named.txt", FData);
  ASSERT_TRUE(Run("gzip -9 -k named.txt"));
  // 31 accepts gzip alone, while 47 has to detect it; the compressor class below is a third way
  // into the same data.
  EXPECT_TRUE(Decoded("named.txt.gz", 31) == FData);
  EXPECT_TRUE(Decoded("named.txt.gz", 47) == FData);
  TZnCompressorZLibEx LCompressor;
  TStringStream LIn(ReadFile("named.txt.gz")), LOut;
  LCompressor.DecompressGZipStream(&LIn, &LOut);
  EXPECT_TRUE(LOut.DataString() == FData);
}

TEST_F(ZnZLibToolsTest, PigzZlibFramingBothWays) {
  REQUIRE_TOOL("pigz", "pigz");
  WriteFile("ours.zz", Ours(15));
  ASSERT_TRUE(Run("pigz -d -z -c ours.zz > ours.out"));
  EXPECT_TRUE(ReadFile("ours.out") == FData);
  WriteFile("plain", FData);
  ASSERT_TRUE(Run("pigz -z -c plain > theirs.zz"));
  EXPECT_TRUE(Decoded("theirs.zz", 47) == FData);
  const std::string LTheirs = ReadFile("theirs.zz");
  void* LOut = nullptr;
  int64_t LOutSize = 0;
  // An estimate of 0 gives no hint of the output size. The routine allocates the buffer, and the
  // caller releases it with std::free.
  DecompressBuf(LTheirs.data(), static_cast<int64_t>(LTheirs.size()), 0, LOut, LOutSize);
  EXPECT_TRUE(std::string(static_cast<char*>(LOut), static_cast<size_t>(LOutSize)) == FData);
  std::free(LOut);
}

TEST_F(ZnZLibToolsTest, ZlibFlateBothWays) {
  REQUIRE_TOOL("zlib-flate", "qpdf");
  void* LPacked = nullptr;
  int64_t LPackedSize = 0;
  CompressBuf(FData.data(), static_cast<int64_t>(FData.size()), LPacked, LPackedSize);
  WriteFile("ours.z", std::string(static_cast<char*>(LPacked), static_cast<size_t>(LPackedSize)));
  std::free(LPacked);
  ASSERT_TRUE(Run("zlib-flate -uncompress < ours.z > ours.out"));
  EXPECT_TRUE(ReadFile("ours.out") == FData);
  WriteFile("plain", FData);
  ASSERT_TRUE(Run("zlib-flate -compress < plain > theirs.z"));
  TStringStream LSource(ReadFile("theirs.z"));
  TDecompressionStream LStream(&LSource);
  std::string LBack(FData.size() + 10, '\0');
  // One Read call must deliver all of FData. The ten spare bytes let a stream that yields too much
  // show up as a longer string, and the resize cuts LBack to what Read reported.
  LBack.resize(static_cast<size_t>(LStream.Read(LBack.data(), static_cast<int64_t>(LBack.size()))));
  EXPECT_TRUE(LBack == FData);
}

TEST_F(ZnZLibToolsTest, PythonRawDeflateBothWaysAndAPresetDictionaryRaises) {
  REQUIRE_TOOL("python3", "python3");
  WriteFile("plain", FData);
  WriteFile("ours.raw", Ours(-15));
  // decompressobj does not raise on truncated input, so the script asserts d.eof, which is true
  // only once the final deflate block has ended.
  ASSERT_TRUE(Run("python3 -c 'import zlib,sys; d=zlib.decompressobj(-15); "
                  "out=d.decompress(open(\"ours.raw\",\"rb\").read()); assert d.eof; "
                  "open(\"ours.out\",\"wb\").write(out)'"));
  EXPECT_TRUE(ReadFile("ours.out") == FData);
  ASSERT_TRUE(Run("python3 -c 'import zlib; c=zlib.compressobj(9, zlib.DEFLATED, -15); "
                  "open(\"theirs.raw\",\"wb\").write(c.compress(open(\"plain\",\"rb\").read())+c.flush())'"));
  EXPECT_TRUE(Decoded("theirs.raw", -15) == FData);
  EXPECT_TRUE(Decoded("theirs.raw", 47) == FData);  // detection finds raw deflate
  TZnCompressorZLibEx LCompressor;
  TStringStream LIn(ReadFile("theirs.raw")), LOut;
  LCompressor.DecompressDeflateStream(&LIn, &LOut);
  EXPECT_TRUE(LOut.DataString() == FData);

  // With zdict the zlib header carries the FDICT flag and the dictionary's Adler-32. inflate then
  // stops and asks for the dictionary before it gives any output, a state that a decoding loop
  // must turn into an error.
  ASSERT_TRUE(Run("python3 -c 'import zlib; c=zlib.compressobj(6, zlib.DEFLATED, 15, zdict=b\"interop gzip pigz\"); "
                  "open(\"dict.z\",\"wb\").write(c.compress(open(\"plain\",\"rb\").read())+c.flush())'"));
  const std::string LDict = ReadFile("dict.z");
  {
    TStringStream LDictIn(LDict), LDictOut;
    EXPECT_THROW(DecompressStream(&LDictIn, &LDictOut), EDecompressionError);
    // The failed attempt may have moved the source, so it is rewound for the second one to see the
    // header again.
    LDictIn.SetPosition(0);
    EXPECT_THROW(DecompressStream(&LDictIn, &LDictOut, 47), EDecompressionError);
  }
  void* LBuf = nullptr;
  int64_t LBufSize = 0;
  EXPECT_THROW(DecompressBuf(LDict.data(), static_cast<int64_t>(LDict.size()), 0, LBuf, LBufSize), EDecompressionError);
  TStringStream LDictSource(LDict);
  TDecompressionStream LStream(&LDictSource);
  char LByte;
  // One byte is enough to ask for, since the dictionary is needed before the first byte of output.
  EXPECT_THROW(LStream.Read(&LByte, 1), EZlibError);
  TStringStream LDictIn(LDict), LDictOut;
  EXPECT_THROW(LCompressor.DecompressHTTPDeflate(&LDictIn, &LDictOut), EDecompressionError);
}
