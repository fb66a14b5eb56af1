#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <Zarn/Protocols/FileTransfer/ZnOSFileName.h>

namespace Zarn {
namespace {

struct TCase {
  const char* Label;
  std::function<std::string()> Convert;
  std::string Expected;
};

TEST(ZnOSFileNameTest, ConvertsNamesAsEachSystemAccepts) {
  const std::string L40(40, 'a');
  const std::vector<TCase> LCases = {
      {"dos long", [] { return FileNameUnixToMSDOS("longfilename.html"); }, "LONGFILE.HTM"},
      {"dos no extension", [] { return FileNameUnixToMSDOS("readme"); }, "README"},
      {"dos acute accent kept, others replaced", [] { return FileNameUnixToMSDOS("a\xB4" "b*.t+"); }, "A\xB4" "B_.T_"},
      {"dos empty", [] { return FileNameUnixToMSDOS(""); }, ""},
      {"vms second dot dropped", [] { return FileNameUnixToVMS("foo.tar.gz"); }, "FOO.TAR"},
      {"vms version cut", [] { return FileNameUnixToVMS("a b.txt;5"); }, "A_B.TXT"},
      {"vms 39 characters", [L40] { return FileNameUnixToVMS(L40); }, std::string(39, 'A')},
      {"vms to unix", [] { return FileNameVMSToUnix("FOO.TXT;3"); }, "foo.txt"},
      {"win32 forbidden", [] { return FileNameUnixToWin32("a:b?"); }, "a_b_"},
      {"win32 trailing dot", [] { return FileNameUnixToWin32("name."); }, "name"},
      {"win32 only a dot", [] { return FileNameUnixToWin32("."); }, "_"},
      {"win32 one trailing blank only", [] { return FileNameUnixToWin32("x. "); }, "x."},
      {"win32 NUL", [] { return FileNameUnixToWin32(std::string("a\0b", 3)); }, "a_b"},
      {"win32 empty", [] { return FileNameUnixToWin32(""); }, ""},
      {"vmcms", [] { return FileNameUnixToVMCMS("profile.exec.old"); }, "PROFILE.EXEC"},
      {"vmcms cut after filter", [] { return FileNameUnixToVMCMS("abcdefghij.k*"); }, "ABCDEFGH.K_"},
      {"musicsp leading digit", [] { return FileNameUnixToMUSICSP("1abc"); }, "ABC"},
      {"musicsp single digit", [] { return FileNameUnixToMUSICSP("1"); }, "_"},
      {"musicsp once only", [] { return FileNameUnixToMUSICSP("12AB"); }, "2AB"},
      {"musicsp cut 15", [L40] { return FileNameUnixToMUSICSP(L40); }, std::string(15, 'A')},
      {"mvs quoted", [] { return FileNameUnixToMVS("my/file.data", "USER", true); }, "'USER.MYFILE.DATA'"},
      {"mvs unquoted", [] { return FileNameUnixToMVS("my/file.data", "USER", false); }, "MYFILE.DATA"},
      {"mvs leading digit", [] { return FileNameUnixToMVS("2x.y", "U", false); }, "X.Y"},
      {"mvs qualifier cut 8", [] { return FileNameUnixToMVS("abcdefghijk", "U", false); }, "ABCDEFGH"},
      {"mvs empty parts skipped", [] { return FileNameUnixToMVS("a..1.b", "U", false); }, "A.B"},
      {"mvs qualifier of 43 leaves nothing", [] { return FileNameUnixToMVS("a.b", std::string(43, 'Q'), false); }, ""},
      {"mvs qualifier over 43", [] { return FileNameUnixToMVS("a.b", std::string(50, 'Q'), false); }, ""},
      {"mvs cut to the room", [] { return FileNameUnixToMVS("aaaaaaaa.bbbbbbbb.cccccccc", std::string(30, 'Q'), false); },
       "AAAAAAAA.BBBB"},
      {"mvs to unix", [] { return FileNameMVSToUnix("USER.DATA"); }, "user.data"},
      {"mpe", [] { return FileNameUnixToMPEiXTraditional("report.txt", "pub", "sys"); }, "REPORT.PUB.SYS"},
      {"mpe no group", [] { return FileNameUnixToMPEiXTraditional("report.txt", "", "sys"); }, "REPORT"},
      {"mpe leading digits", [] { return FileNameUnixToMPEiXTraditional("9a-b_c", "", ""); }, "ABC"},
      {"mpe hfs", [] { return FileNameUnixToMPEiXHFS("-x y", false); }, "./x_y"},
      {"mpe hfs root", [] { return FileNameUnixToMPEiXHFS("a", true); }, "/a"},
      {"mpe hfs empty", [] { return FileNameUnixToMPEiXHFS("", false); }, "./"},
      {"os9", [] { return FileNameUnixToOS9("2nd_file.txt"); }, "nd_file.txt"},
      {"os9 cut", [L40] { return FileNameUnixToOS9(L40); }, std::string(29, 'a')},
      {"os9 no letter", [] { return FileNameUnixToOS9("123"); }, ""},
      {"dos to unix", [] { return FileNameMSDOSToUnix("README.TXT"); }, "readme.txt"},
      {"win32 to unix", [] { return FileNameWin32ToUnix("A\xC4"); }, "a\xC4"},
      {"vmcms to unix", [] { return FileNameVMCMSToUnix("A.B"); }, "a.b"},
      {"musicsp to unix", [] { return FileNameMUSICSPToUnix("AB"); }, "ab"},
  };
  for (const TCase& LCase : LCases) EXPECT_EQ(LCase.Convert(), LCase.Expected) << LCase.Label;
}

}  // namespace
}  // namespace Zarn
