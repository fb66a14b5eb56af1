#include <Zarn/Protocols/FileTransfer/ZnOSFileName.h>

#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {

constexpr const char* UpperLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr const char* LowerLetters = "abcdefghijklmnopqrstuvwxyz";
constexpr const char* Digits = "0123456789";

bool IsUpperLetter(char C) { return C >= 'A' && C <= 'Z'; }
bool IsLetter(char C) { return IsUpperLetter(C) || (C >= 'a' && C <= 'z'); }
bool IsDigit(char C) { return C >= '0' && C <= '9'; }

/// Every character of AText in AAllowed is kept, every other becomes AReplacement.
std::string KeepFilter(const std::string& AText, const std::string& AAllowed, const std::string& AReplacement) {
  std::string LResult;
  LResult.reserve(AText.size());
  for (char C : AText) {
    if (AAllowed.find(C) != std::string::npos) {
      LResult.push_back(C);
    } else {
      LResult += AReplacement;
    }
  }
  return LResult;
}

/// Every character of AText in AForbidden becomes AReplacement.
std::string ReplaceFilter(const std::string& AText, const std::string& AForbidden, const std::string& AReplacement) {
  std::string LResult;
  LResult.reserve(AText.size());
  for (char C : AText) {
    if (AForbidden.find(C) != std::string::npos) {
      LResult += AReplacement;
    } else {
      LResult.push_back(C);
    }
  }
  return LResult;
}

std::string NextPart(std::string& VText) { return Fetch(VText, "."); }

std::string Cut(const std::string& AText, size_t ALength) { return AText.substr(0, ALength); }

std::string JoinNameExt(const std::string& AName, const std::string& AExt) {
  return AExt.empty() ? AName : AName + "." + AExt;
}

/// Drops leading characters until the first one satisfies AKeep (or none is left).
template <class TPred>
std::string DeleteLeadingUntil(const std::string& AText, TPred AKeep) {
  size_t LIndex = 0;
  while (LIndex < AText.size() && !AKeep(AText[LIndex])) ++LIndex;
  return AText.substr(LIndex);
}

std::string MPEPart(const std::string& AText) {
  std::string LResult = UpperCase(AText);
  const size_t LDot = LResult.find('.', 1);
  if (LDot != std::string::npos) LResult = LResult.substr(0, LResult.find('.'));
  if (!LResult.empty()) {
    LResult = KeepFilter(LResult, std::string(UpperLetters) + Digits, "");
    LResult = DeleteLeadingUntil(LResult, IsUpperLetter);
  }
  return Cut(LResult, 8);
}

}  // namespace

std::string FileNameUnixToVMS(const std::string& AUnixFileName) {
  std::string LText = UpperCase(AUnixFileName);
  std::string LName = NextPart(LText);
  std::string LExt = NextPart(LText);
  LExt = LExt.substr(0, LExt.find(';'));
  const std::string LAllowed = std::string(UpperLetters) + Digits + "_-$";
  LName = KeepFilter(Cut(LName, 39), LAllowed, "_");
  LExt = KeepFilter(Cut(LExt, 39), LAllowed, "_");
  return JoinNameExt(LName, LExt);
}

std::string FileNameVMSToUnix(const std::string& AVMSFileName) {
  return LowerCase(AVMSFileName.substr(0, AVMSFileName.find(';')));
}

std::string FileNameUnixToMSDOS(const std::string& AUnixFileName) {
  std::string LText = UpperCase(AUnixFileName);
  const std::string LAllowed = std::string(UpperLetters) + Digits + "_$~!#%&-{}()@'" + '\xB4';
  const std::string LName = KeepFilter(Cut(NextPart(LText), 8), LAllowed, "_");
  const std::string LExt = KeepFilter(Cut(NextPart(LText), 3), LAllowed, "_");
  return JoinNameExt(LName, LExt);
}

std::string FileNameMSDOSToUnix(const std::string& AMSDOSFileName) { return LowerCase(AMSDOSFileName); }

std::string FileNameUnixToWin32(const std::string& AUnixFileName) {
  // The nine printable characters Windows forbids, and NUL.
  static const std::string LForbidden("\"*/:<>?\\|\0", 10);
  std::string LResult = ReplaceFilter(AUnixFileName, LForbidden, "_");
  if (!LResult.empty() && (LResult.back() == ' ' || LResult.back() == '.')) {
    LResult.pop_back();
    if (LResult.empty()) LResult.push_back('_');
  }
  return LResult;
}

std::string FileNameWin32ToUnix(const std::string& AWin32FileName) { return LowerCase(AWin32FileName); }

std::string FileNameUnixToVMCMS(const std::string& AUnixFileName) {
  std::string LText = UpperCase(AUnixFileName);
  const std::string LAllowed = std::string(UpperLetters) + Digits + "@#$+-:_";
  const std::string LName = Cut(KeepFilter(NextPart(LText), LAllowed, "_"), 8);
  const std::string LExt = Cut(KeepFilter(NextPart(LText), LAllowed, "_"), 8);
  return JoinNameExt(LName, LExt);
}

std::string FileNameVMCMSToUnix(const std::string& AVMCMSFileName) { return LowerCase(AVMCMSFileName); }

std::string FileNameUnixToMUSICSP(const std::string& AUnixFileName) {
  std::string LResult =
      Cut(KeepFilter(UpperCase(AUnixFileName), std::string(UpperLetters) + Digits + "$#@_+-.%&!", "_"), 15);
  if (!LResult.empty() && (IsDigit(LResult[0]) || std::string("+-.%!").find(LResult[0]) != std::string::npos)) {
    LResult = LResult.size() == 1 ? std::string("_") : LResult.substr(1);
  }
  return LResult;
}

std::string FileNameMUSICSPToUnix(const std::string& AMUSICSPFileName) { return LowerCase(AMUSICSPFileName); }

std::string FileNameUnixToMVS(const std::string& AUnixFileName, const std::string& AHLQ, bool AQuoted) {
  const int LMaxLength = 43 - static_cast<int>(AHLQ.size());
  std::string LText = UpperCase(AUnixFileName);
  std::string LResult;
  const std::string LAllowed = std::string(UpperLetters) + Digits + "@$#";
  while (!LText.empty()) {
    std::string LPart = DeleteLeadingUntil(NextPart(LText), IsUpperLetter);
    if (!LPart.empty()) LPart = Cut(KeepFilter(LPart, LAllowed, ""), 8);
    if (LPart.empty()) continue;
    LResult += "." + LPart;
    if (!LResult.empty() && LResult[0] == '.') LResult.erase(0, 1);
    if (static_cast<int>(LResult.size()) > LMaxLength || LText.empty()) {
      LResult = Cut(LResult, static_cast<size_t>(std::max(LMaxLength, 0)));
      break;
    }
  }
  if (AQuoted) LResult = "'" + AHLQ + "." + LResult + "'";
  return LResult;
}

std::string FileNameMVSToUnix(const std::string& AMVSFileName) { return LowerCase(AMVSFileName); }

std::string FileNameUnixToMPEiXTraditional(const std::string& AUnixFileName, const std::string& AGroupName,
                                           const std::string& AAcctName) {
  std::string LResult = MPEPart(AUnixFileName);
  const std::string LGroup = MPEPart(AGroupName);
  if (!LGroup.empty()) {
    LResult += "." + LGroup;
    const std::string LAccount = MPEPart(AAcctName);
    if (!LAccount.empty()) LResult += "." + LAccount;
  }
  return LResult;
}

std::string FileNameUnixToMPEiXHFS(const std::string& AUnixFileName, bool AIsRoot) {
  std::string LResult = AUnixFileName;
  if (!LResult.empty()) {
    LResult = KeepFilter(LResult, std::string(LowerLetters) + UpperLetters + Digits + "._-", "_");
    LResult = DeleteLeadingUntil(LResult, [](char C) { return C != '-'; });
  }
  return Cut((AIsRoot ? "/" : "./") + LResult, 255);
}

std::string FileNameUnixToOS9(const std::string& AUnixFileName) {
  std::string LResult = AUnixFileName;
  if (!LResult.empty()) {
    LResult = KeepFilter(LResult, std::string(LowerLetters) + UpperLetters + Digits + "_.", "_");
    LResult = DeleteLeadingUntil(LResult, IsLetter);
  }
  return Cut(LResult, 29);
}

}  // namespace Zarn
