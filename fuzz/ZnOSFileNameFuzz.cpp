// Any Unix name through every converter: each result is a name its target accepts, checked
// by the targets' own rules, and the way back only lower-cases.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/FileTransfer/ZnOSFileName.h>
#include "../tests/Protocols/FileTransfer/ZnOSFileNameRules.h"

namespace {

void Check(bool ACondition) {
  if (!ACondition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  using namespace ZnOSFileNameRules;
  const std::string LName(reinterpret_cast<const char*>(AData), ASize);
  // The first bytes double as the other arguments (a qualifier of at most 25 characters
  // always leaves room).
  const std::string LQualifier = LName.substr(0, std::min<size_t>(ASize, 50) / 2);

  Check(IsVMS(FileNameUnixToVMS(LName)));
  Check(IsMSDOS(FileNameUnixToMSDOS(LName)));
  Check(IsWin32(FileNameUnixToWin32(LName)));
  Check(IsVMCMS(FileNameUnixToVMCMS(LName)));
  Check(IsMUSICSP(FileNameUnixToMUSICSP(LName)));

  const std::string LMVS = FileNameUnixToMVS(LName, LQualifier, false);
  Check(IsMVS(LMVS, LQualifier.size()));
  const std::string LQuoted = FileNameUnixToMVS(LName, LQualifier, true);
  Check(LQuoted == "'" + (LQualifier.empty() ? LMVS : LQualifier + "." + LMVS) + "'");

  Check(IsMPEiXTraditional(FileNameUnixToMPEiXTraditional(LName, LQualifier, LName)));
  Check(IsMPEiXHFS(FileNameUnixToMPEiXHFS(LName, ASize % 2 == 0)));
  Check(IsOS9(FileNameUnixToOS9(LName)));

  for (const std::string& LBack : {FileNameVMSToUnix(LName), FileNameMSDOSToUnix(LName), FileNameWin32ToUnix(LName),
                                   FileNameVMCMSToUnix(LName), FileNameMUSICSPToUnix(LName), FileNameMVSToUnix(LName)})
    Check(LBack.size() <= ASize && LBack.find_first_of(Upper) == std::string::npos);
  return 0;
}
