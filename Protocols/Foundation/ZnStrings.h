#pragma once
// Entity encoding for HTML and XHTML text and searches by character class. Positions are
// 1-based, 0 meaning "not found".

#include <cstdint>
#include <string>

namespace Zarn {

/// "&", "<", ">" and the double quote as entities ("&amp;" first, so no entity is doubled).
std::string StrHtmlEncode(const std::string& AStr);
/// The four entities of StrHtmlEncode back to their characters ("&amp;" last).
std::string StrHtmlDecode(const std::string& AStr);
/// As StrHtmlEncode, and the apostrophe as "&apos;".
std::string StrXHtmlEncode(const std::string& AStr);
/// "&apos;" and the four entities of StrHtmlDecode back to their characters.
std::string StrXHtmlDecode(const std::string& AStr);

/// The first position in AText of any character of AFind; 0 when none (also for AFind "").
int32_t FindFirstOf(const std::string& AFind, const std::string& AText);
/// The first position in AText of a character not in AFind: 1 when AFind is "", 0 when
/// AText is "" or every character is in AFind.
int32_t FindFirstNotOf(const std::string& AFind, const std::string& AText);
/// AText without the leading and trailing characters that are in ATrim.
std::string TrimAllOf(const std::string& ATrim, const std::string& AText);
/// The byte as two upper-case hexadecimal digits.
std::string BinToHexStr(uint8_t AData);
/// Every character is a blank or a TAB (true for "").
bool IsWhiteString(const std::string& AStr);
/// Splits AStr at the first ASeparator (case-sensitive); without one, VLeft is all of it
/// and VRight "".
void SplitString(const std::string& AStr, const std::string& ASeparator, std::string& VLeft, std::string& VRight);
/// AItem appended to a comma-separated list.
std::string CommaAdd(const std::string& AList, const std::string& AItem);

}  // namespace Zarn
