/*
 * Holds the copying of the dictionary client's result items and the two halves of its quoting:
 * ZnDICTQuote prepares an argument for a command, and ZnDICTSplitParams takes reply lines apart.
 */
#include <Zarn/Protocols/LineServices/ZnDICTCommon.h>

namespace Zarn {

// A source of another type, or null, fails the cast and goes to the inherited Assign; the other
// items here do the same.
void TZnGeneric::Assign(const TPersistent* ASource) {
  if (auto* LSource = dynamic_cast<const TZnGeneric*>(ASource)) {
    FName = LSource->FName;
    FDesc = LSource->FDesc;
  } else {
    TCollectionItem::Assign(ASource);
  }
}

TZnDefinition::TZnDefinition(TCollection* ACollection) : TCollectionItem(ACollection) {}

void TZnDefinition::Assign(const TPersistent* ASource) {
  if (auto* LSource = dynamic_cast<const TZnDefinition*>(ASource)) {
    FWord = LSource->FWord;
    FDB.Assign(&LSource->FDB);
    FDefinition.Assign(&LSource->FDefinition);
  } else {
    TCollectionItem::Assign(ASource);
  }
}

void TZnMatchItem::Assign(const TPersistent* ASource) {
  if (auto* LSource = dynamic_cast<const TZnMatchItem*>(ASource)) {
    FDB = LSource->FDB;
    FWord = LSource->FWord;
  } else {
    TCollectionItem::Assign(ASource);
  }
}

// 'ab"c d"e f' gives "abc de" and "f". A backslash makes the next character literal, an unclosed
// quote runs to the end of the text, and '""' yields an empty part.
std::vector<std::string> ZnDICTSplitParams(const std::string& AText) {
  std::vector<std::string> LResult;
  size_t I = 0;
  const size_t N = AText.size();
  while (I < N) {
    while (I < N && (AText[I] == ' ' || AText[I] == '\t')) ++I;
    if (I >= N) break;
    std::string LPart;
    // A parameter runs to the next blank outside quotes; quoted pieces join their neighbours.
    while (I < N && AText[I] != ' ' && AText[I] != '\t') {
      const char C = AText[I];
      if (C == '"' || C == '\'') {
        ++I;
        while (I < N && AText[I] != C) {
          if (AText[I] == '\\' && I + 1 < N) ++I;
          LPart += AText[I++];
        }
        if (I < N) ++I;  // the closing quote
      } else {
        if (C == '\\' && I + 1 < N) ++I;
        LPart += AText[I++];
      }
    }
    LResult.push_back(LPart);
  }
  return LResult;
}

std::string ZnDICTQuote(const std::string& AText) {
  // Empty text is quoted too, as it would otherwise vanish from the command and shift the
  // arguments after it.
  if (!AText.empty() && AText.find_first_of(" \t\"'\\") == std::string::npos) return AText;
  std::string LResult = "\"";
  for (const char C : AText) {
    // An apostrophe forces quoting but needs no backslash inside double quotes.
    if (C == '"' || C == '\\') LResult += '\\';
    LResult += C;
  }
  return LResult + "\"";
}

}  // namespace Zarn
