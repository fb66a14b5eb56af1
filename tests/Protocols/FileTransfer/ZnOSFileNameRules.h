#pragma once
// What each target system accepts as a file name, written from its own rules and not from
// the converters: the tests and the fuzz target check every converted name against them.

#include <string>
#include <string_view>
#include <vector>

namespace ZnOSFileNameRules {

inline const std::string Upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline const std::string Lower = "abcdefghijklmnopqrstuvwxyz";
inline const std::string Digits = "0123456789";

inline bool Only(std::string_view AText, std::string_view AAllowed) {
  return AText.find_first_not_of(AAllowed) == std::string_view::npos;
}

inline bool Within(std::string_view AText, size_t AMin, size_t AMax) {
  return AText.size() >= AMin && AText.size() <= AMax;
}

inline std::vector<std::string_view> Split(std::string_view AText, char ASeparator) {
  std::vector<std::string_view> LParts;
  for (size_t LStart = 0;;) {
    const size_t LEnd = AText.find(ASeparator, LStart);
    LParts.push_back(AText.substr(LStart, LEnd == std::string_view::npos ? LEnd : LEnd - LStart));
    if (LEnd == std::string_view::npos) return LParts;
    LStart = LEnd + 1;
  }
}

/// CON, PRN, AUX, NUL, COM1-COM9 or LPT1-LPT9 in any case, blanks at its end aside.
inline bool IsDevice(std::string_view ABase) {
  while (!ABase.empty() && ABase.back() == ' ') ABase.remove_suffix(1);
  std::string L(ABase);
  for (char& C : L) C = (C >= 'a' && C <= 'z') ? static_cast<char>(C - 32) : C;
  if (L == "CON" || L == "PRN" || L == "AUX" || L == "NUL") return true;
  return L.size() == 4 && (L.rfind("COM", 0) == 0 || L.rfind("LPT", 0) == 0) && L[3] >= '1' && L[3] <= '9';
}

/// NAME or NAME.EXT: a name of ANameMax characters at most, an extension of AExtMax, at
/// least one character each, of AAllowed.
inline bool NameExt(std::string_view AText, std::string_view AAllowed, size_t ANameMax, size_t AExtMax) {
  const std::vector<std::string_view> LParts = Split(AText, '.');
  if (LParts.size() > 2 || !Within(LParts[0], 1, ANameMax) || !Only(LParts[0], AAllowed)) return false;
  return LParts.size() == 1 || (Within(LParts[1], 1, AExtMax) && Only(LParts[1], AAllowed));
}

inline bool IsVMS(std::string_view A) { return NameExt(A, Upper + Digits + "_-$", 39, 39); }

inline bool IsMSDOS(std::string_view A) {
  return NameExt(A, Upper + Digits + "_$~!#%&-{}()@'\xB4", 8, 3) && !IsDevice(A.substr(0, A.find('.')));
}

inline bool IsWin32(std::string_view A) {
  if (A.empty() || A.find_first_of("\"*/:<>?\\|") != std::string_view::npos) return false;
  for (char C : A)
    if (static_cast<unsigned char>(C) < 32) return false;
  if (A.back() == ' ' || A.back() == '.') return false;  // Windows would strip them
  return !IsDevice(A.substr(0, A.find('.')));
}

inline bool IsVMCMS(std::string_view A) { return NameExt(A, Upper + Digits + "@#$+-:_", 8, 8); }

inline bool IsMUSICSP(std::string_view A) {
  return Within(A, 1, 15) && Only(A, Upper + Digits + "$#@_+-.%&!") &&
         std::string_view("0123456789+-.%!").find(A[0]) == std::string_view::npos;
}

/// One qualifier: 1 to 8 characters of A-Z, digits and "@$#", beginning with a letter.
inline bool IsMVSQualifier(std::string_view A) {
  return Within(A, 1, 8) && Only(A, Upper + Digits + "@$#") && Upper.find(A[0]) != std::string::npos;
}

/// The data set name without its high-level qualifier; AHLQLength counts towards the 44.
inline bool IsMVS(std::string_view A, size_t AHLQLength) {
  if (A.empty() || AHLQLength + 1 + A.size() > 44) return false;
  for (std::string_view LPart : Split(A, '.'))
    if (!IsMVSQualifier(LPart)) return false;
  return true;
}

/// One MPE name part: 1 to 8 letters and digits, beginning with a letter.
inline bool IsMPEPart(std::string_view A) {
  return Within(A, 1, 8) && Only(A, Upper + Digits) && Upper.find(A[0]) != std::string::npos;
}

inline bool IsMPEiXTraditional(std::string_view A) {
  const std::vector<std::string_view> LParts = Split(A, '.');
  if (LParts.size() > 3) return false;
  for (std::string_view LPart : LParts)
    if (!IsMPEPart(LPart)) return false;
  return true;
}

inline bool IsMPEiXHFS(std::string_view A) {
  const size_t LPrefix = A.rfind("./", 0) == 0 ? 2 : (A.rfind('/', 0) == 0 ? 1 : 0);
  if (LPrefix == 0 || A.size() > 255) return false;
  const std::string_view LName = A.substr(LPrefix);
  return !LName.empty() && LName != "." && LName != ".." && LName[0] != '-' &&
         Only(LName, Lower + Upper + Digits + "._-");
}

inline bool IsOS9(std::string_view A) {
  return Within(A, 1, 29) && Only(A, Lower + Upper + Digits + "_.") && (Lower + Upper).find(A[0]) != std::string::npos;
}

}  // namespace ZnOSFileNameRules
