/*
 * Converts DNS data between text and wire bytes and holds zone records that can be written in both
 * forms. Free functions encode names, addresses and strings, and the header class packs and
 * unpacks the first 12 bytes of a message. A record keeps named values in FRRDatas; its
 * BinQueryRecord encodes them and passes the data to BuildAnswer, which puts the common fields in
 * front and stores the result in FAnswer, while TextRecord passes text to BuildLine.
 * TZnTextModeRRs owns a list of such records.
 */
#include <Zarn/Protocols/Names/ZnDNSCommon.h>

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Rtl/SysUtils.h>

namespace Zarn {

namespace {

// High byte first, the network order of DNS messages. AppendLongWord builds on this by sending the
// high word first.
void AppendWord(TZnBytes& ABytes, uint16_t AValue) {
  ABytes.push_back(static_cast<uint8_t>(AValue >> 8));
  ABytes.push_back(static_cast<uint8_t>(AValue & 0xFF));
}

void AppendLongWord(TZnBytes& ABytes, uint32_t AValue) {
  AppendWord(ABytes, static_cast<uint16_t>(AValue >> 16));
  AppendWord(ABytes, static_cast<uint16_t>(AValue & 0xFFFF));
}

int HexValue(char AChar) {
  if (AChar >= '0' && AChar <= '9') return AChar - '0';
  if (AChar >= 'A' && AChar <= 'F') return AChar - 'A' + 10;
  if (AChar >= 'a' && AChar <= 'f') return AChar - 'a' + 10;
  // The failure value must stay outside 0 to 15, as HexPairsToBytes and IsHexGroup test for a
  // negative result.
  return -1;
}

/// Each pair of characters of AText (high nibble first) into ABuffer, at most ACount bytes;
/// stops at a pair that is incomplete or holds a character that is no hex digit. Returns the
/// number of bytes converted.
int32_t HexPairsToBytes(const TZnBytes& AText, TZnBytes& ABuffer, int32_t ACount) {
  int32_t LCount = 0;
  size_t LPos = 0;
  // Written as LPos + 1 because AText.size() - 1 would wrap to a huge number for an empty text.
  while (LCount < ACount && LCount < static_cast<int32_t>(ABuffer.size()) && LPos + 1 < AText.size()) {
    const int LHigh = HexValue(static_cast<char>(AText[LPos]));
    const int LLow = HexValue(static_cast<char>(AText[LPos + 1]));
    if (LHigh < 0 || LLow < 0) break;
    ABuffer[LCount++] = static_cast<uint8_t>((LHigh << 4) | LLow);
    LPos += 2;
  }
  return LCount;
}

// Empty pieces are kept: "a..b" gives "a", "" and "b", and an empty text gives one empty piece.
// The name and address checks depend on this to refuse doubled delimiters.
std::vector<std::string> SplitAt(const std::string& AText, char ADelim) {
  std::vector<std::string> LResult;
  size_t LStart = 0;
  for (;;) {
    const size_t LPos = AText.find(ADelim, LStart);
    if (LPos == std::string::npos) {
      LResult.push_back(AText.substr(LStart));
      return LResult;
    }
    LResult.push_back(AText.substr(LStart, LPos - LStart));
    LStart = LPos + 1;
  }
}

std::string Join(const std::vector<std::string>& AItems, const char* ADelim) {
  std::string LResult;
  for (size_t I = 0; I < AItems.size(); ++I) {
    if (I > 0) LResult += ADelim;
    LResult += AItems[I];
  }
  return LResult;
}

bool IsHexGroup(const std::string& AGroup) {
  if (AGroup.empty() || AGroup.size() > 4) return false;
  for (char C : AGroup)
    if (HexValue(C) < 0) return false;
  return true;
}

bool EndsWithDot(const std::string& AText) { return !AText.empty() && AText.back() == '.'; }

/// AText as a quoted zone-text string: quote and backslash escaped, bytes outside printable
/// ASCII as \DDD, so that the zone reader gives back the same bytes.
std::string Quoted(const std::string& AText) {
  std::string LResult = "\"";
  // Reading the bytes as unsigned keeps those from 0x80 up positive for the range test and the
  // digit arithmetic.
  for (unsigned char C : AText) {
    if (C == '"' || C == '\\') {
      LResult += '\\';
      LResult += static_cast<char>(C);
    } else if (C < 0x20 || C >= 0x7F) {
      LResult += '\\';
      // Three digits every time, so that a digit following in the text cannot be taken into the
      // escape: a tab gives \009.
      LResult += static_cast<char>('0' + C / 100);
      LResult += static_cast<char>('0' + C / 10 % 10);
      LResult += static_cast<char>('0' + C % 10);
    } else {
      LResult += static_cast<char>(C);
    }
  }
  return LResult + "\"";
}

TZnBytes CharacterString(const std::string& AField, const char* AKey) {
  // The length has to fit in one byte. A longer field is refused, not split as in
  // NormalStrToDNSStr, because an extra string would shift the fields after it.
  if (AField.size() > 255) throw EZnException(Format(RSDNSCharacterStringTooLong, AKey, AField.size()));
  TZnBytes LResult;
  LResult.push_back(static_cast<uint8_t>(AField.size()));
  LResult.insert(LResult.end(), AField.begin(), AField.end());
  return LResult;
}

}  // namespace

// -- Free functions

TZnBytes DomainNameToDNSStr(const std::string& AName) {
  TZnBytes LResult;
  if (AName.empty()) return LResult;
  if (AName == ".") return TZnBytes{0, 0};
  std::string LName = AName;
  // One closing dot is dropped so that "a.bc" and "a.bc." give the same bytes, 01 61 02 62 63 00;
  // left in, it would make an empty last label.
  if (LName.back() == '.') LName.pop_back();
  for (const std::string& LLabel : SplitAt(LName, '.')) {
    // An empty label would write a zero length byte, which marks the end of a name, so "a..b" is
    // refused.
    if (LLabel.empty() || LLabel.size() > ZnDNSMaxLabelLength) throw EZnException(Format(RSDNSInvalidDomainName, AName));
    LResult.push_back(static_cast<uint8_t>(LLabel.size()));
    LResult.insert(LResult.end(), LLabel.begin(), LLabel.end());
  }
  LResult.push_back(0);
  // The limit covers the length bytes and the closing zero as well as the characters, so it can be
  // tested only on the finished bytes.
  if (LResult.size() > ZnDNSMaxNameLength) throw EZnException(Format(RSDNSInvalidDomainName, AName));
  return LResult;
}

TZnBytes NormalStrToDNSStr(const std::string& AText) {
  TZnBytes LResult;
  size_t LPos = 0;
  // The test comes last so that an empty text still gives one string, a single 00. 300 characters
  // give FF with 255 of them, then 2D with the other 45.
  do {
    const size_t LCount = std::min<size_t>(255, AText.size() - LPos);
    LResult.push_back(static_cast<uint8_t>(LCount));
    LResult.insert(LResult.end(), AText.begin() + static_cast<std::ptrdiff_t>(LPos),
                   AText.begin() + static_cast<std::ptrdiff_t>(LPos + LCount));
    LPos += LCount;
  } while (LPos < AText.size());
  return LResult;
}

TZnBytes IPAddrToDNSStr(const std::string& AAddress) {
  // Failure is reported in the result itself: these eight bytes cannot pass for a four-byte
  // address, and TZnRR_A tells the two apart by size.
  static const std::string LError = "Error IP";
  const TZnBytes LErrorBytes(LError.begin(), LError.end());
  if (!IsValidIP(AAddress)) return LErrorBytes;
  const std::vector<std::string> LParts = SplitAt(AAddress, '.');
  if (LParts.size() != 4) return LErrorBytes;
  TZnBytes LResult;
  for (const std::string& LPart : LParts) {
    // Three digits at most keep LValue at or below 999, so it cannot overflow before the range
    // test.
    if (LPart.empty() || LPart.size() > 3) return LErrorBytes;
    int LValue = 0;
    for (char C : LPart) {
      if (C < '0' || C > '9') return LErrorBytes;
      LValue = LValue * 10 + (C - '0');
    }
    if (LValue > 255) return LErrorBytes;
    LResult.push_back(static_cast<uint8_t>(LValue));
  }
  return LResult;
}

TZnBytes IPv6AAAAToDNSStr(const std::string& AAddress) {
  // Spelling a valid address out to eight groups of four digits leaves exactly 32 digits once the
  // colons are gone: "::1" gives fifteen zero bytes and 01. Text in another form, such as 32
  // digits without colons, goes on unchanged.
  const std::string LText = IsValidIPv6(AAddress) ? ConvertToCanonical6IP(AAddress) : AAddress;
  std::string LDigits;
  for (char C : LText)
    if (C != ':') LDigits += C;
  TZnBytes LBuffer(16, 0);
  HexPairsToBytes(TZnBytes(LDigits.begin(), LDigits.end()), LBuffer, 16);
  return LBuffer;
}

bool IsValidIPv6(const std::string& AAddress) {
  // Without a double colon all eight groups must be written. With one, each side is checked
  // separately and only the total is limited.
  const size_t LDouble = AAddress.find("::");
  if (LDouble == std::string::npos) {
    const std::vector<std::string> LGroups = SplitAt(AAddress, ':');
    if (LGroups.size() != 8) return false;
    for (const std::string& LGroup : LGroups)
      if (!IsHexGroup(LGroup)) return false;
    return true;
  }
  // Searching from the very next character also catches ":::", where the second pair overlaps the
  // first.
  if (AAddress.find("::", LDouble + 1) != std::string::npos) return false;
  const std::string LLeft = AAddress.substr(0, LDouble);
  const std::string LRight = AAddress.substr(LDouble + 2);
  size_t LCount = 0;
  for (const std::string* LSide : {&LLeft, &LRight}) {
    // A side may be empty, as in "::1" or "1::". SplitAt would return one empty group for it and
    // the address would be refused.
    if (LSide->empty()) continue;
    for (const std::string& LGroup : SplitAt(*LSide, ':')) {
      if (!IsHexGroup(LGroup)) return false;
      ++LCount;
    }
  }
  // The double colon has to stand for at least one group, so at most seven may be written out.
  return LCount <= 7;
}

std::string ConvertToValidv6IP(const std::string& AAddress) {
  const size_t LDouble = AAddress.find("::");
  // Only the gap is filled and nothing is validated; IPv6AAAAToDNSStr calls IsValidIPv6
  // beforehand.
  if (LDouble == std::string::npos) return AAddress;
  const std::string LLeft = AAddress.substr(0, LDouble);
  const std::string LRight = AAddress.substr(LDouble + 2);
  std::vector<std::string> LLeftGroups, LRightGroups;
  if (!LLeft.empty()) LLeftGroups = SplitAt(LLeft, ':');
  if (!LRight.empty()) LRightGroups = SplitAt(LRight, ':');
  std::vector<std::string> LResult = LLeftGroups;
  const size_t LKnown = LLeftGroups.size() + LRightGroups.size();
  // "2001:db8::1" has three written groups, so five of zeros go between the left and right ones.
  // The written groups keep their length.
  for (size_t I = LKnown; I < 8; ++I) LResult.push_back("0000");
  LResult.insert(LResult.end(), LRightGroups.begin(), LRightGroups.end());
  return Join(LResult, ":");
}

std::string ConvertToCanonical6IP(const std::string& AAddress) {
  std::vector<std::string> LGroups = SplitAt(ConvertToValidv6IP(AAddress), ':');
  // Padding goes on the left because the digits left out of a group are leading zeros: "db8"
  // becomes "0db8".
  for (std::string& LGroup : LGroups)
    if (LGroup.size() < 4) LGroup.insert(0, 4 - LGroup.size(), '0');
  return Join(LGroups, ":");
}

std::string GetErrorStr(int32_t ACode, int32_t AValue) {
  switch (ACode) {
    case 1: return Format(RSQueryInvalidQueryCount, AValue);
    case 2: return Format(RSQueryInvalidPacketSize, AValue);
    case 3: return Format(RSQueryLessThanFour, AValue);
    case 4: return Format(RSQueryInvalidHeaderID, AValue);
    case 5: return Format(RSQueryLessThanTwelve, AValue);
    case 6: return Format(RSQueryPackReceivedTooSmall, AValue);
    default: return std::string();
  }
}

std::string GetRCodeStr(int32_t ARCode) {
  // Indexed by the response code itself, so the order is fixed, and a longer table needs the bound
  // below changed with it.
  static const char* const LTexts[6] = {RSCodeNoError,     RSCodeQueryFormat,         RSCodeQueryServer,
                                        RSCodeQueryName,   RSCodeQueryNotImplemented, RSCodeQueryQueryRefused};
  if (ARCode < 0 || ARCode > 5) return RSCodeQueryUnknownError;
  return LTexts[ARCode];
}

std::string ReplaceSpecString(const std::string& AText, const std::string& ATarget, const std::string& AReplacement,
                              bool AReplaceAll) {
  // An empty target would be found again and again at the same position, and the loop below would
  // never end when replacing all.
  if (ATarget.empty() || ATarget == AReplacement || AText.find(ATarget) == std::string::npos) return AText;
  std::string LResult;
  size_t LPos = 0;
  for (;;) {
    const size_t LFound = AText.find(ATarget, LPos);
    if (LFound == std::string::npos) break;
    LResult.append(AText, LPos, LFound - LPos);
    LResult += AReplacement;
    // The search goes on in AText after the match, not in the result, so a replacement that
    // contains the target is not replaced again: "a" to "aa" turns "aba" into "aabaa".
    LPos = LFound + ATarget.size();
    if (!AReplaceAll) break;
  }
  LResult.append(AText, LPos, std::string::npos);
  return LResult;
}

bool IsBig5(char ALead, char ATrail) {
  const auto LLead = static_cast<uint8_t>(ALead);
  const auto LTrail = static_cast<uint8_t>(ATrail);
  // The pair has to start at a character boundary: the lower trail range overlaps ASCII letters
  // and the backslash, so a trail byte alone says nothing.
  return LLead >= 0x81 && LLead <= 0xFE && ((LTrail >= 0x40 && LTrail <= 0x7E) || (LTrail >= 0xA1 && LTrail <= 0xFE));
}

// -- Message header

uint16_t ZnDNSRandomID() {
  for (;;) {
    uint16_t LValue = 0;
    const ssize_t LRead = getrandom(&LValue, sizeof(LValue), 0);
    if (LRead == static_cast<ssize_t>(sizeof(LValue))) {
      // 0xFFFF is drawn again, so it is never given out as an ID.
      if (LValue != 0xFFFF) return LValue;
      continue;
    }
    // An interrupted call or a short read goes round again; any other error is thrown, so no ID
    // comes from a failed read.
    if (LRead < 0 && errno != EINTR) throw EZnException(Format("getrandom: %s", std::strerror(errno)));
  }
}

// Construction can throw, since the ID is drawn from the system. ParseQuery later replaces it with
// the ID of the message it reads.
TDNSHeader::TDNSHeader() : ID(ZnDNSRandomID()) {}

// ABit counts from the lowest bit, and any non-zero AValue sets it. The other flags keep their
// state.
void TDNSHeader::SetBit(int ABit, uint16_t AValue) {
  if (AValue != 0)
    FBitCode = static_cast<uint16_t>(FBitCode | (1u << ABit));
  else
    FBitCode = static_cast<uint16_t>(FBitCode & ~(1u << ABit));
}

void TDNSHeader::SetOpCode(uint16_t AValue) {
  // A value above 2 is ignored without an error and the earlier code stays.
  if (AValue > 2) return;
  // Bits 11 to 14 are cleared first; otherwise going from 1 to 2 would merge into 3.
  FBitCode = static_cast<uint16_t>((FBitCode & ~(0x0Fu << 11)) | (AValue << 11));
}

TZnBytes TDNSHeader::GenerateBinaryHeader() {
  // Bits 4 to 6 go out as zero. They are cleared in the field itself, so this call changes the
  // header as well as reading it.
  FBitCode = static_cast<uint16_t>(FBitCode & ~0x0070u);
  TZnBytes LResult;
  LResult.reserve(12);
  // This is the order on the wire. The counts are written as they stand, so the caller sets them
  // to match the records that follow.
  for (uint16_t LWord : {ID, FBitCode, QDCount, ANCount, NSCount, ARCount}) AppendWord(LResult, LWord);
  return LResult;
}

int32_t TDNSHeader::ParseQuery(const TZnBytes& ABytes) {
  // A short message is refused before any field is changed. Bytes after the twelfth are ignored.
  if (ABytes.size() < 12) return -1;
  auto LWord = [&ABytes](size_t APos) { return static_cast<uint16_t>((ABytes[APos] << 8) | ABytes[APos + 1]); };
  ID = LWord(0);
  SetBitCode(LWord(2));
  QDCount = LWord(4);
  ANCount = LWord(6);
  NSCount = LWord(8);
  ARCount = LWord(10);
  return 0;
}

// -- Zone records

TZnTextModeResourceRecord::TZnTextModeResourceRecord() : FRRDatas(std::make_unique<TStringList>()) {}

TZnTextModeResourceRecord::~TZnTextModeResourceRecord() = default;

std::string TZnTextModeResourceRecord::ExpiresAt() const {
  if (!FExpiresSet) return std::string();
  // The time left is measured on the system clock, then added to Now() in days, the unit of its
  // date values: 43200 seconds left add 0.5. An expired record gives a time in the past.
  const double LSeconds =
      std::chrono::duration<double>(FExpiresAt - std::chrono::system_clock::now()).count();
  return DateTimeToStr(Now() + LSeconds / 86400.0);
}

// The base forms are empty, so a record without its own version adds nothing to a message or a
// zone text.
TZnBytes TZnTextModeResourceRecord::BinQueryRecord(const std::string&) { return TZnBytes(); }

std::string TZnTextModeResourceRecord::TextRecord(const std::string&) { return std::string(); }

void TZnTextModeResourceRecord::SetTTL(int64_t AValue) {
  // A value outside 31 bits becomes 0, not the nearest limit: 2147483648 gives 0. The cast to 32
  // bits in BuildAnswer therefore loses nothing of a TTL set here.
  FTTL = (AValue < 0 || AValue > 0x7FFFFFFF) ? 0 : AValue;
  // The lifetime runs from this call, so setting the same TTL again starts it anew.
  FExpiresAt = std::chrono::system_clock::now() + std::chrono::seconds(FTTL);
  FExpiresSet = true;
}

void TZnTextModeResourceRecord::AddOneParameter(const std::string& AName, const std::string& AValue) {
  FRRDatas->SetValues(AName, AValue);
}

std::string TZnTextModeResourceRecord::GetValue(const std::string& AName) const { return FRRDatas->Values(AName); }

int32_t TZnTextModeResourceRecord::ItemCount() const { return FRRDatas->Count(); }

void TZnTextModeResourceRecord::SetRRDatas(TStrings* AList) {
  if (AList == nullptr) {
    FRRDatas->Clear();
    return;
  }
  FRRDatas->Assign(AList);
}

bool TZnTextModeResourceRecord::ifAddFullName(const std::string& AZoneName, const std::string& AName) const {
  const std::string LName = AName.empty() ? FOwnerName : AName;
  if (EndsWithDot(LName)) return false;
  std::string LZone = AZoneName;
  if (EndsWithDot(LZone)) LZone.pop_back();
  // The length test also keeps the subtraction below from wrapping. With the root zone, a name
  // without a closing dot gives true.
  if (LZone.empty() || LName.size() < LZone.size()) return true;
  // Inside the zone: the name is the zone, or ends with "." + the zone (whole labels).
  const std::string LTail = LName.substr(LName.size() - LZone.size());
  if (!TextIsSame(LTail, LZone)) return true;
  // Equal lengths are tested first, so the index of the character before the tail cannot fall
  // below zero.
  return !(LName.size() == LZone.size() || LName[LName.size() - LZone.size() - 1] == '.');
}

std::string TZnTextModeResourceRecord::FullOwner(const std::string& AFullName) const {
  if (EndsWithDot(FOwnerName)) return FOwnerName;
  if (AFullName.empty() || AFullName == ".") return FOwnerName + ".";  // the root zone
  return FOwnerName + "." + AFullName;
}

std::string TZnTextModeResourceRecord::OwnerText(const std::string& AFullName) const {
  std::string LText = FOwnerName + ".";
  // Two comparisons let the zone's own name be found with or without its closing dot: both
  // "example.com" and "example.com." in zone "example.com." end as "@", while "www" is written out
  // in full. AFullName needs its closing dot for this to match.
  if (LText != AFullName) LText = EndsWithDot(FOwnerName) ? FOwnerName : FOwnerName + "." + AFullName;
  if (LText == AFullName) LText = "@";
  return LText;
}

TZnBytes TZnTextModeResourceRecord::BuildAnswer(const std::string& AFullName, const TZnBytes& ARData) {
  TZnBytes LResult = DomainNameToDNSStr(FullOwner(AFullName));
  AppendWord(LResult, static_cast<uint16_t>(FRecordType));
  // Class 1 is the Internet class, the IN that BuildLine writes.
  AppendWord(LResult, 1);
  AppendLongWord(LResult, static_cast<uint32_t>(FTTL));
  // The size field has 16 bits, so ARData must not exceed 65535 bytes.
  AppendWord(LResult, static_cast<uint16_t>(ARData.size()));
  AppendBytes(LResult, ARData);
  // Kept for the BinQueryRecord overrides, which return it while it is not empty. A second call
  // then gives the bytes built for the first AFullName, whatever name it passes.
  FAnswer = LResult;
  return LResult;
}

// The TTL is not part of the line, so this form does not carry it.
std::string TZnTextModeResourceRecord::BuildLine(const std::string& AFullName, const std::string& ATypeWord,
                                                 const std::string& AData) {
  return OwnerText(AFullName) + "\tIN\t" + ATypeWord + "\t" + AData + "\r\n";
}

uint32_t TZnTextModeResourceRecord::NumberValue(const std::string& AName) const {
  const std::string LText = Trim(GetValue(AName));
  uint64_t LValue = 0;
  if (LText.empty()) return 0;
  for (char C : LText) {
    if (C < '0' || C > '9') return 0;
    LValue = LValue * 10 + static_cast<uint64_t>(C - '0');
    // Tested at each digit, so a long run of digits cannot wrap the 64-bit sum. Too large a number
    // counts as 0, just like missing or non-numeric text.
    if (LValue > 0xFFFFFFFFull) return 0;
  }
  return static_cast<uint32_t>(LValue);
}

TZnRR_A::TZnRR_A() {
  // The type word serves as the owner name until another is set, and would be written out as such.
  FOwnerName = "A";
  FRecordType = TypeCode_A;
}

TZnBytes TZnRR_A::BinQueryRecord(const std::string& AFullName) {
  if (!FAnswer.empty()) return FAnswer;
  const TZnBytes LData = IPAddrToDNSStr(GetA());
  // A bad address comes back as error text, so the size test is what keeps that text out of the
  // record data.
  if (LData.size() != 4) throw EZnException(Format(RSDNSInvalidIPAddress, GetA()));
  return BuildAnswer(AFullName, LData);
}

std::string TZnRR_A::TextRecord(const std::string& AFullName) { return BuildLine(AFullName, "A", GetA()); }

TZnRR_AAAA::TZnRR_AAAA() {
  FOwnerName = "AAAA";
  FRecordType = TypeCode_AAAA;
}

TZnBytes TZnRR_AAAA::BinQueryRecord(const std::string& AFullName) {
  if (!FAnswer.empty()) return FAnswer;
  return BuildAnswer(AFullName, IPv6AAAAToDNSStr(GetA()));
}

std::string TZnRR_AAAA::TextRecord(const std::string& AFullName) { return BuildLine(AFullName, "AAAA", GetA()); }

// One class serves the types whose whole data is a single domain name: AKey is the name its value
// is stored under, ATypeWord the word in the text line.
TZnRR_NameBase::TZnRR_NameBase(int32_t AType, const char* AOwner, const char* AKey, const char* ATypeWord)
    : FKey(AKey), FTypeWord(ATypeWord) {
  FOwnerName = AOwner;
  FRecordType = AType;
}

TZnBytes TZnRR_NameBase::BinQueryRecord(const std::string& AFullName) {
  if (!FAnswer.empty()) return FAnswer;
  // The name is encoded as stored, without the zone added as TZnRR_MX does, so it has to be stored
  // in full.
  return BuildAnswer(AFullName, DomainNameToDNSStr(GetValue(FKey)));
}

std::string TZnRR_NameBase::TextRecord(const std::string& AFullName) {
  return BuildLine(AFullName, FTypeWord, GetValue(FKey));
}

TZnRR_SOA::TZnRR_SOA() {
  FOwnerName = "SOA";
  FRecordType = TypeCode_SOA;
}

TZnBytes TZnRR_SOA::BinQueryRecord(const std::string& AFullName) {
  if (!FAnswer.empty()) return FAnswer;
  TZnBytes LData = DomainNameToDNSStr(GetMName());
  AppendBytes(LData, DomainNameToDNSStr(GetRName()));
  // The five numbers follow the two names in this fixed order, four bytes each. A value that is
  // not a number goes out as 0.
  for (const char* LKey : {"SERIAL", "REFRESH", "RETRY", "EXPIRE", "MINIMUM"}) AppendLongWord(LData, NumberValue(LKey));
  return BuildAnswer(AFullName, LData);
}

std::string TZnRR_SOA::TextRecord(const std::string& AFullName) {
  return BuildLine(AFullName, "SOA",
                   GetMName() + " " + GetRName() + " " + GetSerial() + " " + GetRefresh() + " " + GetRetry() + " " +
                       GetExpire() + " " + GetMin());
}

TZnRR_WKS::TZnRR_WKS() {
  FOwnerName = "WKS";
  FRecordType = TypeCode_WKS;
}

TZnRR_HINFO::TZnRR_HINFO() {
  FOwnerName = "HINFO";
  FRecordType = TypeCode_HINFO;
}

TZnBytes TZnRR_HINFO::BinQueryRecord(const std::string& AFullName) {
  if (!FAnswer.empty()) return FAnswer;
  TZnBytes LData = CharacterString(GetCPU(), "CPU");
  AppendBytes(LData, CharacterString(GetOS(), "OS"));
  return BuildAnswer(AFullName, LData);
}

std::string TZnRR_HINFO::TextRecord(const std::string& AFullName) {
  // Quoting keeps a value with spaces together as one field of the line.
  return BuildLine(AFullName, "HINFO", Quoted(GetCPU()) + " " + Quoted(GetOS()));
}

TZnRR_MINFO::TZnRR_MINFO() {
  FOwnerName = "MINFO";
  FRecordType = TypeCode_MINFO;
}

TZnBytes TZnRR_MINFO::BinQueryRecord(const std::string& AFullName) {
  if (!FAnswer.empty()) return FAnswer;
  TZnBytes LData = DomainNameToDNSStr(GetRMail());
  // The names need no separator between them, since an encoded name ends with its own zero byte.
  AppendBytes(LData, DomainNameToDNSStr(GetEMail()));
  return BuildAnswer(AFullName, LData);
}

std::string TZnRR_MINFO::TextRecord(const std::string& AFullName) {
  return BuildLine(AFullName, "MINFO", GetRMail() + " " + GetEMail());
}

TZnRR_MX::TZnRR_MX() {
  FOwnerName = "MX";
  FRecordType = TypeCode_MX;
}

TZnBytes TZnRR_MX::BinQueryRecord(const std::string& AFullName) {
  if (!FAnswer.empty()) return FAnswer;
  TZnBytes LData;
  // The preference precedes the name and takes two bytes: 10 gives 00 0A.
  AppendWord(LData, static_cast<uint16_t>(NumberValue("PREF")));
  std::string LExchange = GetExchang();
  // A host without a closing dot belongs to the zone: "mail" in "example.com." becomes
  // "mail.example.com.". TextRecord writes the host as stored.
  if (!EndsWithDot(LExchange)) LExchange += "." + AFullName;
  AppendBytes(LData, DomainNameToDNSStr(LExchange));
  return BuildAnswer(AFullName, LData);
}

std::string TZnRR_MX::TextRecord(const std::string& AFullName) {
  return BuildLine(AFullName, "MX", GetPref() + " " + GetExchang());
}

TZnRR_TXT::TZnRR_TXT() {
  FOwnerName = "TXT";
  FRecordType = TypeCode_TXT;
}

TZnBytes TZnRR_TXT::BinQueryRecord(const std::string& AFullName) {
  if (!FAnswer.empty()) return FAnswer;
  // Without separate strings the single text value is used, cut into pieces of 255 bytes where it
  // is longer.
  if (FStrings.empty()) return BuildAnswer(AFullName, NormalStrToDNSStr(GetTXT()));
  TZnBytes LData;
  // Encoding each entry by itself keeps the boundaries: "a" and "b" give 01 61 01 62, where joined
  // text would give 02 61 62.
  for (const std::string& LText : FStrings) AppendBytes(LData, NormalStrToDNSStr(LText));
  return BuildAnswer(AFullName, LData);
}

std::string TZnRR_TXT::TextRecord(const std::string& AFullName) {
  if (FStrings.empty()) return BuildLine(AFullName, "TXT", Quoted(GetTXT()));
  std::string LData;
  // Even an empty string adds its two quotes, so LData is empty only before the first one and the
  // spaces fall between entries.
  for (const std::string& LText : FStrings) LData += (LData.empty() ? "" : " ") + Quoted(LText);
  return BuildLine(AFullName, "TXT", LData);
}

// Holds the data as raw bytes, so a type without a class of its own can still be passed on
// unchanged.
TZnRR_Generic::TZnRR_Generic(uint16_t AType, const TZnBytes& ARData) : FRData(ARData) {
  FOwnerName = "TYPE" + std::to_string(AType);
  FRecordType = AType;
}

TZnBytes TZnRR_Generic::BinQueryRecord(const std::string& AFullName) {
  if (!FAnswer.empty()) return FAnswer;
  return BuildAnswer(AFullName, FRData);
}

std::string TZnRR_Generic::TextRecord(const std::string& AFullName) {
  // The notation of RFC 3597 for unknown types: the byte count, then the bytes in hex. 0A FF gives
  // \# 2 0AFF, and no data gives \# 0 without a closing space.
  std::string LData = "\\# " + std::to_string(FRData.size());
  if (!FRData.empty()) LData += " ";
  static constexpr char CHex[] = "0123456789ABCDEF";
  for (uint8_t B : FRData) {
    LData += CHex[B >> 4];
    LData += CHex[B & 0x0F];
  }
  return BuildLine(AFullName, "TYPE" + std::to_string(FRecordType), LData);
}

TZnRR_Error::TZnRR_Error() { FRecordType = TypeCode_Error; }

// -- Record list

TZnTextModeRRs::TZnTextModeRRs() : FItemNames(std::make_unique<TStringList>()) {}

TZnTextModeRRs::~TZnTextModeRRs() = default;

// The list keeps ownership, so the pointer must not be deleted and is good only while the record
// exists.
TZnTextModeResourceRecord* TZnTextModeRRs::GetItem(int32_t AIndex) const {
  ZN_ASSERT(AIndex >= 0 && AIndex < Count(), "TZnTextModeRRs index out of range");
  return FItems[static_cast<size_t>(AIndex)].get();
}

void TZnTextModeRRs::SetItem(int32_t AIndex, std::unique_ptr<TZnTextModeResourceRecord> AValue) {
  ZN_ASSERT(AIndex >= 0 && AIndex < Count(), "TZnTextModeRRs index out of range");
  // The record that was here is destroyed, and pointers to it from GetItem become invalid.
  FItems[static_cast<size_t>(AIndex)] = std::move(AValue);
}

int32_t TZnTextModeRRs::Add(std::unique_ptr<TZnTextModeResourceRecord> AValue) {
  FItems.push_back(std::move(AValue));
  return Count() - 1;
}

void TZnTextModeRRs::Insert(int32_t AIndex, std::unique_ptr<TZnTextModeResourceRecord> AValue) {
  // Count() itself is allowed here, unlike in the other index checks, and inserts at the end.
  ZN_ASSERT(AIndex >= 0 && AIndex <= Count(), "TZnTextModeRRs index out of range");
  FItems.insert(FItems.begin() + AIndex, std::move(AValue));
}

std::unique_ptr<TZnTextModeResourceRecord> TZnTextModeRRs::Extract(int32_t AIndex) {
  ZN_ASSERT(AIndex >= 0 && AIndex < Count(), "TZnTextModeRRs index out of range");
  // The record is moved out first, because erasing a filled slot would destroy it. Later records
  // then move down by one, and the caller owns the result.
  std::unique_ptr<TZnTextModeResourceRecord> LResult = std::move(FItems[static_cast<size_t>(AIndex)]);
  FItems.erase(FItems.begin() + AIndex);
  return LResult;
}

void TZnTextModeRRs::Delete(int32_t AIndex) {
  ZN_ASSERT(AIndex >= 0 && AIndex < Count(), "TZnTextModeRRs index out of range");
  // Destroys the record and moves the later ones down by one, so a loop that deletes several
  // should run from the end.
  FItems.erase(FItems.begin() + AIndex);
}

void TZnTextModeRRs::SetItemNames(TStrings* AValue) {
  // These names are a list of their own: adding or removing records does not change them. Null
  // empties the list.
  if (AValue == nullptr)
    FItemNames->Clear();
  else
    FItemNames->Assign(AValue);
}

}  // namespace Zarn
