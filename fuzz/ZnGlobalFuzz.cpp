// Address text, line reading and column splitting of ZnGlobal on arbitrary input: no crash,
// no hang, and the results keep their promises.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/System/ZnGlobal.h>

using namespace Zarn;

namespace {

void Check(bool ACondition) {
  if (!ACondition) std::abort();
}

void FuzzAddresses(const std::string& AText) {
  bool LErr;
  const uint32_t LIPv4 = IPv4ToDWord(AText, LErr);
  // An address read is written as a dotted quad that reads as the same address.
  if (!LErr) {
    bool LAgainErr = true;
    Check(IPv4ToDWord(MakeDWordIntoIPv4Address(LIPv4), LAgainErr) == LIPv4 && !LAgainErr);
  }
  const std::string LCanonical = MakeCanonicalIPv6Address(AText);
  if (LCanonical.empty()) return;
  // A canonical form always reads as groups, and as the same groups again.
  const TZnIPv6Address LGroups = IPv6ToZnIPv6Address(AText);
  Check(IPv6ToZnIPv6Address(LCanonical) == LGroups);
  Check(IPv6ToZnIPv6Address(MakeCanonicalIPv6Address(LCanonical)) == LGroups);
}

void FuzzReadLn(const std::string& AText, int32_t AMaxLength) {
  TStringStream LStream(AText);
  int64_t LPosition = 0;
  while (LPosition < LStream.Size()) {
    const std::string LLine = ReadLnFromStream(&LStream, AMaxLength);
    Check(AMaxLength < 0 || static_cast<int32_t>(LLine.size()) <= AMaxLength);
    Check(LLine.find_first_of("\r\n") == std::string::npos);
    // Every call moves on, except a zero limit, which takes nothing from a line.
    if (AMaxLength == 0 && LStream.Position() == LPosition) break;
    Check(LStream.Position() > LPosition);
    LPosition = LStream.Position();
  }
}

void FuzzColumns(const std::string& AText) {
  const size_t LSplit = AText.find('\x01');
  const std::string LDelim = LSplit == std::string::npos ? " " : AText.substr(0, LSplit);
  const std::string LData = LSplit == std::string::npos ? AText : AText.substr(LSplit + 1);
  TStringList LColumns;
  SplitColumns(LData, &LColumns, LDelim);
  SplitColumnsNoTrim(LData, &LColumns, LDelim);
  for (int I = 0; I < LColumns.Count(); ++I) {
    const int32_t LPosition = SplitColumnsObjectPos(LColumns, I);
    Check(LData.compare(static_cast<size_t>(LPosition) - 1, LColumns[I].size(), LColumns[I]) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize == 0) return 0;
  const std::string LText(reinterpret_cast<const char*>(AData) + 1, ASize - 1);
  switch (AData[0] % 3) {
    case 0:
      FuzzAddresses(LText);
      break;
    case 1:
      FuzzReadLn(LText, static_cast<int32_t>(AData[0] / 3) - 1);
      break;
    default:
      FuzzColumns(LText);
  }
  return 0;
}
