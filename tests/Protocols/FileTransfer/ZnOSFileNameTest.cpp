/*
 * Checks the file name converters in two ways: against a table of exact results, and against the
 * predicates of ZnOSFileNameRules over a list of awkward names. The first test pins the spelling
 * chosen, the second asks just whether the target would accept the result, so a converter can pass
 * one and fail the other. A third test covers a high-level qualifier that uses up the 44
 * characters of an MVS name, where the converter throws. The tests share no state.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <Zarn/Protocols/FileTransfer/ZnOSFileName.h>
#include <Zarn/System/ZnException.h>
#include "Protocols/FileTransfer/ZnOSFileNameRules.h"

namespace Zarn {
namespace {

// Convert is a closure because the converters take different arguments. Expected is a std::string,
// so the comparison goes by length and would notice an embedded NUL.
struct TCase {
  const char* Label;
  std::function<std::string()> Convert;
  std::string Expected;
};

TEST(ZnOSFileNameTest, ConvertsNamesAsEachSystemAccepts) {
  // Forty characters exceed the VMS (39), OS9 (29) and MUSICSP (15) limits, so one string shows
  // three cuts.
  const std::string L40(40, 'a');
  // The MVS rows count qualifier, dot and name against 44. With 38 Qs, 44 - 38 - 1 leaves 5, so
  // abcdefgh is cut to ABCDE; with 30 there is room for 13, enough for one qualifier of 8 but not
  // for two (8 + 1 + 8 = 17), and the later ones are dropped whole. Literals are split after \xB4
  // because the b that follows would be read as another hex digit. The row with a NUL passes its
  // length, 4, or the string would end at the NUL.
  const std::vector<TCase> LCases = {
      {"dos long", [] { return FileNameUnixToMSDOS("longfilename.html"); }, "LONGFILE.HTM"},
      {"dos no extension", [] { return FileNameUnixToMSDOS("readme"); }, "README"},
      {"dos acute accent kept, others replaced", [] { return FileNameUnixToMSDOS("a\xB4" "b*.t+"); }, "A\xB4" "B_.T_"},
      {"dos empty", [] { return FileNameUnixToMSDOS(""); }, "FILE"},
      {"dos hidden file", [] { return FileNameUnixToMSDOS(".bashrc"); }, "BASHRC"},
      {"dos device", [] { return FileNameUnixToMSDOS("con.txt"); }, "_CON.TXT"},
      {"vms second dot dropped", [] { return FileNameUnixToVMS("foo.tar.gz"); }, "FOO.TAR"},
      {"vms version cut", [] { return FileNameUnixToVMS("a b.txt;5"); }, "A_B.TXT"},
      {"vms 39 characters", [L40] { return FileNameUnixToVMS(L40); }, std::string(39, 'A')},
      {"vms to unix", [] { return FileNameVMSToUnix("FOO.TXT;3"); }, "foo.txt"},
      {"win32 forbidden", [] { return FileNameUnixToWin32("a:b?"); }, "a_b_"},
      {"win32 trailing dot", [] { return FileNameUnixToWin32("name."); }, "name"},
      {"win32 only a dot", [] { return FileNameUnixToWin32("."); }, "_"},
      {"win32 every trailing blank and dot", [] { return FileNameUnixToWin32("x. "); }, "x"},
      {"win32 parent", [] { return FileNameUnixToWin32(".."); }, "_"},
      {"win32 hidden file kept", [] { return FileNameUnixToWin32(".bashrc"); }, ".bashrc"},
      {"win32 NUL and control characters", [] { return FileNameUnixToWin32(std::string("a\0b\x1f", 4)); }, "a_b_"},
      {"win32 empty", [] { return FileNameUnixToWin32(""); }, "_"},
      {"win32 device", [] { return FileNameUnixToWin32("con"); }, "_con"},
      {"win32 device with extension", [] { return FileNameUnixToWin32("CON.txt"); }, "_CON.txt"},
      {"win32 device, two extensions", [] { return FileNameUnixToWin32("nul.tar.gz"); }, "_nul.tar.gz"},
      {"win32 com port", [] { return FileNameUnixToWin32("com1"); }, "_com1"},
      {"win32 printer port", [] { return FileNameUnixToWin32("LPT9.log"); }, "_LPT9.log"},
      {"win32 device with blank", [] { return FileNameUnixToWin32("aux .c"); }, "_aux .c"},
      {"win32 no device", [] { return FileNameUnixToWin32("com10.txt"); }, "com10.txt"},
      {"win32 no device either", [] { return FileNameUnixToWin32("console"); }, "console"},
      {"vmcms", [] { return FileNameUnixToVMCMS("profile.exec.old"); }, "PROFILE.EXEC"},
      {"vmcms cut after filter", [] { return FileNameUnixToVMCMS("abcdefghij.k*"); }, "ABCDEFGH.K_"},
      {"musicsp leading digit", [] { return FileNameUnixToMUSICSP("1abc"); }, "ABC"},
      {"musicsp single digit", [] { return FileNameUnixToMUSICSP("1"); }, "_"},
      {"musicsp every leading digit", [] { return FileNameUnixToMUSICSP("12AB"); }, "AB"},
      {"musicsp parent", [] { return FileNameUnixToMUSICSP(".."); }, "_"},
      {"musicsp leading signs", [] { return FileNameUnixToMUSICSP("+-.%!9x"); }, "X"},
      {"musicsp cut 15", [L40] { return FileNameUnixToMUSICSP(L40); }, std::string(15, 'A')},
      {"mvs quoted", [] { return FileNameUnixToMVS("my/file.data", "USER", true); }, "'USER.MYFILE.DATA'"},
      {"mvs unquoted", [] { return FileNameUnixToMVS("my/file.data", "USER", false); }, "MYFILE.DATA"},
      {"mvs leading digit", [] { return FileNameUnixToMVS("2x.y", "U", false); }, "X.Y"},
      {"mvs qualifier cut 8", [] { return FileNameUnixToMVS("abcdefghijk", "U", false); }, "ABCDEFGH"},
      {"mvs empty parts skipped", [] { return FileNameUnixToMVS("a..1.b", "U", false); }, "A.B"},
      {"mvs whole qualifiers", [] { return FileNameUnixToMVS("aaaaaaaa.bbbbbbbb.cccccccc", std::string(30, 'Q'), false); },
       "AAAAAAAA"},
      {"mvs 44 in all", [] { return FileNameUnixToMVS("abcdefgh.abcdefgh.abcdefgh.abcdefgh.abcdefgh", "USERABC", true); },
       "'USERABC.ABCDEFGH.ABCDEFGH.ABCDEFGH.ABCDEFGH'"},
      {"mvs first qualifier cut to the room", [] { return FileNameUnixToMVS("abcdefgh", std::string(38, 'Q'), false); },
       "ABCDE"},
      {"mvs no letter", [] { return FileNameUnixToMVS("123", "USER", true); }, "'USER.FILE'"},
      {"mvs no qualifier, quoted", [] { return FileNameUnixToMVS("x.y", "", true); }, "'X.Y'"},
      {"mvs to unix", [] { return FileNameMVSToUnix("USER.DATA"); }, "user.data"},
      {"mpe", [] { return FileNameUnixToMPEiXTraditional("report.txt", "pub", "sys"); }, "REPORT.PUB.SYS"},
      {"mpe no group", [] { return FileNameUnixToMPEiXTraditional("report.txt", "", "sys"); }, "REPORT"},
      {"mpe leading digits", [] { return FileNameUnixToMPEiXTraditional("9a-b_c", "", ""); }, "ABC"},
      {"mpe hfs", [] { return FileNameUnixToMPEiXHFS("-x y", false); }, "./x_y"},
      {"mpe hfs root", [] { return FileNameUnixToMPEiXHFS("a", true); }, "/a"},
      {"mpe hfs empty", [] { return FileNameUnixToMPEiXHFS("", false); }, "./FILE"},
      {"mpe hfs parent", [] { return FileNameUnixToMPEiXHFS("..", true); }, "/FILE"},
      {"mpe no letter", [] { return FileNameUnixToMPEiXTraditional("123", "pub", ""); }, "FILE.PUB"},
      {"os9", [] { return FileNameUnixToOS9("2nd_file.txt"); }, "nd_file.txt"},
      {"os9 cut", [L40] { return FileNameUnixToOS9(L40); }, std::string(29, 'a')},
      {"os9 no letter", [] { return FileNameUnixToOS9("123"); }, "FILE"},
      {"vms hidden file", [] { return FileNameUnixToVMS(".bashrc"); }, "BASHRC"},
      {"vms dots only", [] { return FileNameUnixToVMS(".."); }, "FILE"},
      {"vmcms hidden file", [] { return FileNameUnixToVMCMS(".profile.exec"); }, "PROFILE.EXEC"},
      {"dos to unix", [] { return FileNameMSDOSToUnix("README.TXT"); }, "readme.txt"},
      {"win32 to unix", [] { return FileNameWin32ToUnix("A\xC4"); }, "a\xC4"},
      {"vmcms to unix", [] { return FileNameVMCMSToUnix("A.B"); }, "a.b"},
      {"musicsp to unix", [] { return FileNameMUSICSPToUnix("AB"); }, "ab"},
  };
  // EXPECT lets the remaining rows run after a mismatch; the label tells which row it was.
  for (const TCase& LCase : LCases) EXPECT_EQ(LCase.Convert(), LCase.Expected) << LCase.Label;
}

TEST(ZnOSFileNameTest, EveryConverterGivesANameItsTargetAccepts) {
  using namespace ZnOSFileNameRules;
  // These names aim at places where filter, cut and fallback meet: nothing usable left, device
  // names, UTF-8 bytes, lengths past the limits. 300 n's and .ext make 304 characters, over the
  // 255 of the HFS rule. The name with a NUL is given its length of 8, or it would be just nul.
  const std::vector<std::string> LNames = {
      "", ".", "..", "...", ".bashrc", "..hidden..file..", "x. ", "name.", "a b", "12AB", "123", "-x",
      "con", "CON.txt", "nul.tar.gz", "com1", "LPT9.log", "Pr\xC3\xA4sentation.pdf", "Bild \xC3\xA4 \xE2\x9C\x93.png",
      "foo.tar.gz", "a;1.b;2", "dir/sub/file.c", "+-.%!", std::string(300, 'n') + ".ext",
      std::string(40, 'a') + "." + std::string(40, 'b'), "abcdefgh.abcdefgh.abcdefgh.abcdefgh.abcdefgh.abcdefgh",
      std::string("nul\0byte", 8), "\x01\x7F",
  };
  for (const std::string& LName : LNames) {
    // The second call, in the message, is made only when the check fails, and relies on the
    // converter giving the same result again.
    EXPECT_TRUE(IsVMS(FileNameUnixToVMS(LName))) << LName << " -> " << FileNameUnixToVMS(LName);
    EXPECT_TRUE(IsMSDOS(FileNameUnixToMSDOS(LName))) << LName << " -> " << FileNameUnixToMSDOS(LName);
    EXPECT_TRUE(IsWin32(FileNameUnixToWin32(LName))) << LName << " -> " << FileNameUnixToWin32(LName);
    EXPECT_TRUE(IsVMCMS(FileNameUnixToVMCMS(LName))) << LName << " -> " << FileNameUnixToVMCMS(LName);
    EXPECT_TRUE(IsMUSICSP(FileNameUnixToMUSICSP(LName))) << LName << " -> " << FileNameUnixToMUSICSP(LName);
    // The qualifier lengths are 0, 4, 7 and 38; the longest leaves 5 characters, so a first part
    // of 8 must be shortened.
    for (const std::string& LHLQ : std::vector<std::string>{"", "USER", "USERABC", std::string(38, 'Q')}) {
      // The unquoted result leaves the qualifier out, so IsMVS is given its length to count. For
      // an empty one the rule still counts the dot, which allows 43 characters.
      EXPECT_TRUE(IsMVS(FileNameUnixToMVS(LName, LHLQ, false), LHLQ.size())) << LName << " / " << LHLQ;
      const std::string LQuoted = FileNameUnixToMVS(LName, LHLQ, true);
      // 44 characters and the two quotes. The quoted form is checked for length alone, since IsMVS
      // would reject the quotes.
      EXPECT_LE(LQuoted.size(), 46u) << LName << " / " << LHLQ;
    }
    EXPECT_TRUE(IsMPEiXTraditional(FileNameUnixToMPEiXTraditional(LName, "pub", "sys"))) << LName;
    EXPECT_TRUE(IsMPEiXHFS(FileNameUnixToMPEiXHFS(LName, false))) << LName << " -> " << FileNameUnixToMPEiXHFS(LName);
    EXPECT_TRUE(IsOS9(FileNameUnixToOS9(LName))) << LName << " -> " << FileNameUnixToOS9(LName);
  }
  // A UTF-8 name keeps its bytes where the target takes them.
  EXPECT_EQ(FileNameUnixToWin32("Pr\xC3\xA4sentation.pdf"), "Pr\xC3\xA4sentation.pdf");
}

// The dot after the qualifier counts too: 43 + 1 = 44 leaves nothing for the name, while 42 + 1 =
// 43 leaves one character, the A checked at the end.
TEST(ZnOSFileNameTest, QualifierWithoutRoomIsRefused) {
  for (size_t LLength : {43u, 50u}) {
    try {
      FileNameUnixToMVS("a.b", std::string(LLength, 'Q'));
      // Reached when nothing was thrown. FAIL returns from the test, so a missing refusal at 43
      // also skips 50.
      FAIL() << LLength;
    } catch (const EZnException& E) {
      EXPECT_NE(std::string(E.what()).find("leaves no room"), std::string::npos) << E.what();
    }
  }
  EXPECT_EQ(FileNameUnixToMVS("abc", std::string(42, 'Q'), false), "A");
}

}  // namespace
}  // namespace Zarn
