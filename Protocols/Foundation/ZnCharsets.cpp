/*
 * Resolves a charset name through a hash map built from the name table on first use, and a
 * preferred charset by indexing an array with the enum value.
 */
#include <Zarn/Protocols/Foundation/ZnCharsets.h>

#include <unordered_map>

#include <Zarn/Rtl/SysUtils.h>

namespace Zarn {

#include "ZnCharsetTable.inc"

namespace {

// Lower-cased name to value; where two names differ only in case the lower value wins.
const std::unordered_map<std::string, TZnCharSet>& CharsetsByLowerName() {
  static const auto LMap = [] {
    std::unordered_map<std::string, TZnCharSet> LResult;
    for (int I = 1; I < ZnCharsetCount; ++I) {
      // emplace keeps a key already present, so the loop must run upwards for the lower value to
      // win.
      LResult.emplace(LowerCase(ZnCharsetNames[I]), static_cast<TZnCharSet>(I));
    }
    return LResult;
  }();
  return LMap;
}

}  // namespace

TZnCharSet FindCharset(const std::string& AName) {
  const auto& LMap = CharsetsByLowerName();
  const auto LFound = LMap.find(LowerCase(AName));
  return LFound == LMap.end() ? zncsINVALID : LFound->second;
}

TZnCharSet FindPreferredCharset(TZnCharSet AValue) {
  const int LIndex = static_cast<int>(AValue);
  // Guards the array against values cast from outside the enumeration: ZnCharsetCount itself gives
  // zncsINVALID.
  return (LIndex >= 0 && LIndex < ZnCharsetCount) ? CPreferredCharsets[LIndex] : zncsINVALID;
}

}  // namespace Zarn
