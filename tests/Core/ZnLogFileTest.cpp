#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <Zarn/Core/ZnLogFile.h>

namespace Zarn {
namespace {

namespace fs = std::filesystem;

class ZnLogFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    FDir = fs::temp_directory_path() / ("zn-logfile-" + std::to_string(getpid()));
    fs::remove_all(FDir);
    fs::create_directories(FDir);
    // A permissive umask, so that the mode seen is the one the log asks for.
    FOldMask = umask(0);
  }
  void TearDown() override {
    umask(FOldMask);
    fs::remove_all(FDir);
  }
  static std::string Contents(const fs::path& APath) {
    std::ifstream LIn(APath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(LIn), {});
  }
  static void Write(const fs::path& APath, const std::string& AText) {
    std::ofstream LOut(APath, std::ios::binary);
    LOut << AText;
  }
  static void LogLine(const fs::path& APath, const std::string& AText) {
    TZnLogFile LLog;
    LLog.SetFilename(APath.string());
    LLog.SetLogTime(false);
    LLog.SetActive(true);
    TZnBytes LBlock(AText.begin(), AText.end());
    LLog.Send(LBlock);
  }

  fs::path FDir;
  mode_t FOldMask = 0;
};

TEST_F(ZnLogFileTest, NewFileIsReadableByItsOwnerOnly) {
  const fs::path LPath = FDir / "traffic.log";
  LogLine(LPath, "secret traffic");
  struct stat LStat {};
  ASSERT_EQ(stat(LPath.c_str(), &LStat), 0);
  EXPECT_EQ(LStat.st_mode & 0777, 0600u);
  EXPECT_EQ(Contents(LPath), "Sent : secret traffic\r\n");
}

TEST_F(ZnLogFileTest, AppendsToAnExistingFileWithoutTruncating) {
  const fs::path LPath = FDir / "traffic.log";
  Write(LPath, "earlier line\r\n");
  LogLine(LPath, "one");
  LogLine(LPath, "two");
  EXPECT_EQ(Contents(LPath), "earlier line\r\nSent : one\r\nSent : two\r\n");
}

TEST_F(ZnLogFileTest, RefusesASymbolicLink) {
  // A link put where the log is to be written, to a file the writer may change, or to a
  // place the log would be created in: both are refused and nothing is written.
  const fs::path LTarget = FDir / "victim";
  Write(LTarget, "precious\n");
  const struct {
    fs::path FLink;
    fs::path FTo;
  } kCases[] = {{FDir / "existing.log", LTarget}, {FDir / "dangling.log", FDir / "created-through-link"}};
  for (const auto& LCase : kCases) {
    fs::create_symlink(LCase.FTo, LCase.FLink);
    TZnLogFile LLog;
    LLog.SetFilename(LCase.FLink.string());
    EXPECT_THROW(LLog.SetActive(true), EFOpenError) << LCase.FLink;
    EXPECT_FALSE(LLog.Active());
  }
  EXPECT_EQ(Contents(LTarget), "precious\n");
  EXPECT_FALSE(fs::exists(FDir / "created-through-link"));
}

}  // namespace
}  // namespace Zarn
