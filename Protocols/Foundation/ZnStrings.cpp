/*
 * Stateless text helpers. Encoding and decoding hand StringReplace two parallel lists, in which an
 * entry is replaced by the one at the same index, and the XHTML pair wraps the HTML pair to add
 * the apostrophe. The searches turn the zero-based results of std::string into 1-based positions.
 */
#include <Zarn/Protocols/Foundation/ZnStrings.h>

#include <Zarn/System/ZnGlobal.h>
#include <Zarn/System/ZnSysVCL.h>

namespace Zarn {

namespace {

// The replacements in the order that keeps them from touching each other's output.
const std::vector<std::string> kHtmlChars{"&", "<", ">", "\""};
const std::vector<std::string> kHtmlEntities{"&amp;", "&lt;", "&gt;", "&quot;"};
// With "&amp;" last, "&amp;lt;" ends as "&lt;"; taken first, it would leave an "&lt;" that a later
// entry turns into "<".
const std::vector<std::string> kHtmlDecodeEntities{"&quot;", "&gt;", "&lt;", "&amp;"};
const std::vector<std::string> kHtmlDecodeChars{"\"", ">", "<", "&"};

}  // namespace

std::string StrHtmlEncode(const std::string& AStr) { return TZnSys::StringReplace(AStr, kHtmlChars, kHtmlEntities); }

std::string StrHtmlDecode(const std::string& AStr) {
  return TZnSys::StringReplace(AStr, kHtmlDecodeEntities, kHtmlDecodeChars);
}

std::string StrXHtmlEncode(const std::string& AStr) {
  // The apostrophe comes second, or the "&" of its entity would be encoded again, giving
  // "&amp;apos;".
  return TZnSys::StringReplace(StrHtmlEncode(AStr), "'", "&apos;");
}

std::string StrXHtmlDecode(const std::string& AStr) {
  return StrHtmlDecode(TZnSys::StringReplace(AStr, "&apos;", "'"));
}

int32_t FindFirstOf(const std::string& AFind, const std::string& AText) {
  const size_t LAt = AFind.empty() ? std::string::npos : AText.find_first_of(AFind);
  return LAt == std::string::npos ? 0 : static_cast<int32_t>(LAt) + 1;
}

int32_t FindFirstNotOf(const std::string& AFind, const std::string& AText) {
  // Tested before AText is looked at, so two empty strings give 1.
  if (AFind.empty()) return 1;
  const size_t LAt = AText.find_first_not_of(AFind);
  return LAt == std::string::npos ? 0 : static_cast<int32_t>(LAt) + 1;
}

std::string TrimAllOf(const std::string& ATrim, const std::string& AText) {
  const size_t LFirst = AText.find_first_not_of(ATrim);
  if (LFirst == std::string::npos) return std::string();
  // For " ab " trimmed of blanks, first is 1 and last is 2, so the length is 2 - 1 + 1 = 2.
  return AText.substr(LFirst, AText.find_last_not_of(ATrim) - LFirst + 1);
}

std::string BinToHexStr(uint8_t AData) { return ByteToHex(AData); }

bool IsWhiteString(const std::string& AStr) { return AStr.find_first_not_of(" \t") == std::string::npos; }

void SplitString(const std::string& AStr, const std::string& ASeparator, std::string& VLeft, std::string& VRight) {
  const size_t LAt = ASeparator.empty() ? std::string::npos : AStr.find(ASeparator);
  if (LAt == std::string::npos) {
    VLeft = AStr;
    VRight.clear();
  } else {
    VLeft = AStr.substr(0, LAt);
    VRight = AStr.substr(LAt + ASeparator.size());
  }
}

std::string CommaAdd(const std::string& AList, const std::string& AItem) {
  // An empty item still adds its comma: "a" and "" give "a,".
  return AList.empty() ? AItem : AList + "," + AItem;
}

}  // namespace Zarn
