// Any Unix name through every converter: each output character belongs to the converter's
// allowed set and the lengths stay within their cuts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/FileTransfer/ZnOSFileName.h>

namespace {

void Check(bool ACondition) {
  if (!ACondition) abort();
}

bool Only(const std::string& AText, const std::string& AAllowed) {
  return AText.find_first_not_of(AAllowed) == std::string::npos;
}

/// NAME or NAME.EXT with both parts within AMax and of AAllowed.
bool NameExt(const std::string& AText, const std::string& AAllowed, size_t ANameMax, size_t AExtMax) {
  const size_t LDot = AText.find('.');
  const std::string LName = AText.substr(0, LDot);
  const std::string LExt = LDot == std::string::npos ? "" : AText.substr(LDot + 1);
  if (LDot != std::string::npos && LExt.empty()) return false;
  return LName.size() <= ANameMax && LExt.size() <= AExtMax && Only(LName, AAllowed) && Only(LExt, AAllowed);
}

const std::string Upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const std::string Lower = "abcdefghijklmnopqrstuvwxyz";
const std::string Digits = "0123456789";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  const std::string LName(reinterpret_cast<const char*>(AData), ASize);
  // The first bytes double as the other arguments.
  const std::string LQualifier = LName.substr(0, std::min<size_t>(ASize, 50) / 2);

  Check(NameExt(FileNameUnixToVMS(LName), Upper + Digits + "_-$", 39, 39));
  Check(NameExt(FileNameUnixToMSDOS(LName), Upper + Digits + "_$~!#%&-{}()@'\xB4", 8, 3));
  Check(NameExt(FileNameUnixToVMCMS(LName), Upper + Digits + "@#$+-:_", 8, 8));

  const std::string LWin32 = FileNameUnixToWin32(LName);
  Check(LWin32.find_first_of(std::string("\"*/:<>?\\|\0", 10)) == std::string::npos);
  Check(LWin32.size() <= std::max<size_t>(ASize, 1));

  const std::string LMusic = FileNameUnixToMUSICSP(LName);
  Check(LMusic.size() <= 15 && Only(LMusic, Upper + Digits + "$#@_+-.%&!"));

  const std::string LMVS = FileNameUnixToMVS(LName, LQualifier, false);
  Check(LMVS.size() <= static_cast<size_t>(std::max<int>(43 - static_cast<int>(LQualifier.size()), 0)));
  Check(Only(LMVS, Upper + Digits + "@$#."));
  const std::string LQuoted = FileNameUnixToMVS(LName, LQualifier, true);
  Check(LQuoted == "'" + LQualifier + "." + LMVS + "'");

  const std::string LMPE = FileNameUnixToMPEiXTraditional(LName, LQualifier, LName);
  Check(LMPE.size() <= 26 && Only(LMPE, Upper + Digits + "."));
  const std::string LHFS = FileNameUnixToMPEiXHFS(LName, ASize % 2 == 0);
  Check(LHFS.size() <= 255 && (LHFS[0] == '/' || LHFS.rfind("./", 0) == 0));
  Check(Only(LHFS.substr(LHFS[0] == '/' ? 1 : 2), Lower + Upper + Digits + "._-"));
  const std::string LOS9 = FileNameUnixToOS9(LName);
  Check(LOS9.size() <= 29 && Only(LOS9, Lower + Upper + Digits + "_.") && (LOS9.empty() || (Lower + Upper).find(LOS9[0]) != std::string::npos));

  for (const std::string& LBack : {FileNameVMSToUnix(LName), FileNameMSDOSToUnix(LName), FileNameWin32ToUnix(LName),
                                   FileNameVMCMSToUnix(LName), FileNameMUSICSPToUnix(LName), FileNameMVSToUnix(LName)})
    Check(LBack.size() <= ASize && LBack.find_first_of(Upper) == std::string::npos);
  return 0;
}
