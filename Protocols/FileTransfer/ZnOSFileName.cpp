#include <Zarn/Protocols/FileTransfer/ZnOSFileName.h>

#include <string_view>

#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnException.h>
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

/// What a target takes when nothing of a name survives its rules.
constexpr const char* FallbackName = "FILE";

/// The name without its leading dots: a Unix hidden file's dot is no separator for a system
/// whose names are NAME.EXT, and would leave the name part empty.
std::string WithoutLeadingDots(const std::string& AText) {
  const size_t LStart = AText.find_first_not_of('.');
  return LStart == std::string::npos ? std::string() : AText.substr(LStart);
}

/// Whether ABase (a name's text before its first dot, case aside) names one of the devices
/// that MS-DOS and Windows open in place of a file: CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9.
bool IsDeviceName(std::string ABase) {
  // Windows ignores blanks at the end of the base when it looks for a device.
  while (!ABase.empty() && ABase.back() == ' ') ABase.pop_back();
  ABase = UpperCase(ABase);
  if (ABase == "CON" || ABase == "PRN" || ABase == "AUX" || ABase == "NUL") return true;
  return ABase.size() == 4 && (ABase.compare(0, 3, "COM") == 0 || ABase.compare(0, 3, "LPT") == 0) &&
         ABase[3] >= '1' && ABase[3] <= '9';
}

/// AName with a leading "_" when its base is a device name.
std::string AvoidDeviceName(const std::string& AName) {
  return IsDeviceName(AName.substr(0, AName.find('.'))) ? "_" + AName : AName;
}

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
  std::string LText = UpperCase(WithoutLeadingDots(AUnixFileName));
  std::string LName = NextPart(LText);
  std::string LExt = NextPart(LText);
  LExt = LExt.substr(0, LExt.find(';'));
  const std::string LAllowed = std::string(UpperLetters) + Digits + "_-$";
  LName = KeepFilter(Cut(LName, 39), LAllowed, "_");
  LExt = KeepFilter(Cut(LExt, 39), LAllowed, "_");
  return JoinNameExt(LName.empty() ? std::string(FallbackName) : LName, LExt);
}

std::string FileNameVMSToUnix(const std::string& AVMSFileName) {
  return LowerCase(AVMSFileName.substr(0, AVMSFileName.find(';')));
}

std::string FileNameUnixToMSDOS(const std::string& AUnixFileName) {
  std::string LText = UpperCase(WithoutLeadingDots(AUnixFileName));
  const std::string LAllowed = std::string(UpperLetters) + Digits + "_$~!#%&-{}()@'" + '\xB4';
  std::string LName = KeepFilter(Cut(NextPart(LText), 8), LAllowed, "_");
  const std::string LExt = KeepFilter(Cut(NextPart(LText), 3), LAllowed, "_");
  if (LName.empty()) LName = FallbackName;
  // MS-DOS opens its devices whatever the extension; "_" + a device name is within 8.
  if (IsDeviceName(LName)) LName = "_" + LName;
  return JoinNameExt(LName, LExt);
}

std::string FileNameMSDOSToUnix(const std::string& AMSDOSFileName) { return LowerCase(AMSDOSFileName); }

std::string FileNameUnixToWin32(const std::string& AUnixFileName) {
  // The nine printable characters Windows forbids, NUL and the other control characters.
  static const std::string LForbidden = [] {
    std::string L("\"*/:<>?\\|");
    for (char C = 0; C < 32; ++C) L.push_back(C);
    return L;
  }();
  std::string LResult = ReplaceFilter(AUnixFileName, LForbidden, "_");
  // Windows strips every trailing blank and dot itself, so "x. " would be stored as "x" and
  // ".." would name the parent: take them off here, and "_" where nothing is left.
  while (!LResult.empty() && (LResult.back() == ' ' || LResult.back() == '.')) LResult.pop_back();
  if (LResult.empty()) return "_";
  return AvoidDeviceName(LResult);
}

std::string FileNameWin32ToUnix(const std::string& AWin32FileName) { return LowerCase(AWin32FileName); }

std::string FileNameUnixToVMCMS(const std::string& AUnixFileName) {
  std::string LText = UpperCase(WithoutLeadingDots(AUnixFileName));
  const std::string LAllowed = std::string(UpperLetters) + Digits + "@#$+-:_";
  const std::string LName = Cut(KeepFilter(NextPart(LText), LAllowed, "_"), 8);
  const std::string LExt = Cut(KeepFilter(NextPart(LText), LAllowed, "_"), 8);
  return JoinNameExt(LName.empty() ? std::string(FallbackName) : LName, LExt);
}

std::string FileNameVMCMSToUnix(const std::string& AVMCMSFileName) { return LowerCase(AVMCMSFileName); }

std::string FileNameUnixToMUSICSP(const std::string& AUnixFileName) {
  std::string LResult =
      Cut(KeepFilter(UpperCase(AUnixFileName), std::string(UpperLetters) + Digits + "$#@_+-.%&!", "_"), 15);
  // A name begins with neither a digit nor one of "+-.%!": such characters are dropped
  // until one that may begin it, and a name of nothing else becomes "_".
  LResult = DeleteLeadingUntil(
      LResult, [](char C) { return !IsDigit(C) && std::string_view("+-.%!").find(C) == std::string_view::npos; });
  return LResult.empty() ? std::string("_") : LResult;
}

std::string FileNameMUSICSPToUnix(const std::string& AMUSICSPFileName) { return LowerCase(AMUSICSPFileName); }

std::string FileNameUnixToMVS(const std::string& AUnixFileName, const std::string& AHLQ, bool AQuoted) {
  // A data set name is at most 44 characters, the qualifier and its "." included.
  const int LMaxLength = 43 - static_cast<int>(AHLQ.size());
  if (LMaxLength < 1) throw EZnException(Format(RSOSFileNameHLQTooLong, AHLQ));
  std::string LText = UpperCase(AUnixFileName);
  std::string LResult;
  const std::string LAllowed = std::string(UpperLetters) + Digits + "@$#";
  while (!LText.empty()) {
    std::string LPart = DeleteLeadingUntil(NextPart(LText), IsUpperLetter);
    if (!LPart.empty()) LPart = Cut(KeepFilter(LPart, LAllowed, ""), 8);
    if (LPart.empty()) continue;
    // Whole qualifiers only: one that does not fit ends the name before it (the first is
    // cut to the room, as a qualifier of fewer letters is still one).
    if (LResult.empty()) {
      LResult = Cut(LPart, static_cast<size_t>(LMaxLength));
    } else if (static_cast<int>(LResult.size() + 1 + LPart.size()) <= LMaxLength) {
      LResult += "." + LPart;
    } else {
      break;
    }
  }
  if (LResult.empty()) LResult = Cut(FallbackName, static_cast<size_t>(LMaxLength));
  if (AQuoted) LResult = "'" + (AHLQ.empty() ? LResult : AHLQ + "." + LResult) + "'";
  return LResult;
}

std::string FileNameMVSToUnix(const std::string& AMVSFileName) { return LowerCase(AMVSFileName); }

std::string FileNameUnixToMPEiXTraditional(const std::string& AUnixFileName, const std::string& AGroupName,
                                           const std::string& AAcctName) {
  std::string LResult = MPEPart(AUnixFileName);
  if (LResult.empty()) LResult = FallbackName;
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
  // Nothing, "." and ".." name directories, not a file.
  if (LResult.empty() || LResult == "." || LResult == "..") LResult = FallbackName;
  return Cut((AIsRoot ? "/" : "./") + LResult, 255);
}

std::string FileNameUnixToOS9(const std::string& AUnixFileName) {
  std::string LResult = AUnixFileName;
  if (!LResult.empty()) {
    LResult = KeepFilter(LResult, std::string(LowerLetters) + UpperLetters + Digits + "_.", "_");
    LResult = DeleteLeadingUntil(LResult, IsLetter);
  }
  return LResult.empty() ? std::string(FallbackName) : Cut(LResult, 29);
}

}  // namespace Zarn
