/*
 * Builds DNS queries, exchanges them with one server over UDP or TCP, and turns the reply bytes
 * into typed record objects. BuildQuery leaves the message in FInternalQuery and its header in
 * FDNSHeader; Resolve then sends it through UDPExchange, which moves to TCPRetry when the reply is
 * cut, or through TransferExchange for zone transfers. All of them hand replies to FillResult,
 * which checks the header and lets ParseAnswers add records to FQueryResult, the list the
 * exchanges share. The small readers at the top carry a position that moves forward with each
 * field and raise EZnDnsResolverError when a field would pass its limit.
 */
#include <Zarn/Protocols/Names/ZnDNSResolver.h>

#include <chrono>

#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/Core/ZnUDPClient.h>
#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Rtl/SysUtils.h>

namespace Zarn {

// Runs parallel to QueryRecordTypes: the same index gives the wire number and the enumeration
// value, as index 20 holds 28 here and qtAAAA there. Both tables must keep the same order and
// length, and the loops over them use the literal 31, so a new type means changing all of these
// together.
const uint16_t QueryRecordValues[31] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,  12,  13,  14,  15, 16,
                                        21, 22, 23, 24, 28, 33, 35, 37, 38, 39, 40, 41, 251, 252, 255};

// The order here is also the order in which BuildQuery writes several questions and in which
// Resolve sends its queries one after the other.
const TQueryRecordTypes QueryRecordTypes[31] = {
    qtA,   qtNS,   qtMD,      qtMF,   qtName, qtSOA,     qtMB,    qtMG,   qtMR,     qtNull,  qtWKS,
    qtPTR, qtHINFO, qtMINFO,  qtMX,   qtTXT,  qtRT,      qtNSAP,  qtNSAP_PTR, qtSIG, qtAAAA, qtService,
    qtNAPTR, qtCERT, qtV6Addr, qtDName, qtR40, qtOptional, qtIXFR, qtAXFR, qtSTAR};

namespace {

constexpr int32_t CTypeAXFR = 252;
constexpr int32_t CTypeIXFR = 251;
/// Compression jumps followed within one name at most (each must also point backwards).
constexpr int CMaxJumps = 127;
/// Large enough for any datagram, so that none is seen as cut.
constexpr size_t CDatagramBuffer = 65536;
constexpr int32_t CErrorRefused = 10061;

[[noreturn]] void RaisePacket(int32_t ACode) { EZnDnsResolverError::Toss(Format(RSQueryInvalidPacketSize, ACode)); }

void Need(int32_t APos, int32_t ACount, int32_t ALimit) {
  // The sum is taken in 64 bits, so a position near the 32-bit maximum plus a count cannot wrap to
  // a negative number and pass the test. Ending exactly at ALimit is allowed.
  if (APos < 0 || ACount < 0 || static_cast<int64_t>(APos) + ACount > ALimit) RaisePacket(3);
}

uint16_t ReadWord(const TZnBytes& AMsg, int32_t& APos, int32_t ALimit) {
  Need(APos, 2, ALimit);
  // Network order puts the high byte first: the bytes 01 2C give 1 * 256 + 44 = 300.
  const auto LValue = static_cast<uint16_t>((AMsg[static_cast<size_t>(APos)] << 8) | AMsg[static_cast<size_t>(APos) + 1]);
  APos += 2;
  return LValue;
}

uint32_t ReadLongWord(const TZnBytes& AMsg, int32_t& APos, int32_t ALimit) {
  // The high word is read in a statement of its own because both reads move APos, and C++ does not
  // fix the order of two calls inside one "|" expression.
  const uint32_t LHigh = ReadWord(AMsg, APos, ALimit);
  return (LHigh << 16) | ReadWord(AMsg, APos, ALimit);
}

int32_t MessageSize(const TZnBytes& AMsg) { return static_cast<int32_t>(AMsg.size()); }

/// The name at APos. Labels read before the first pointer must end by ALimit; every pointer
/// must point before the start of the labels it ends, so the walk always ends.
std::string ReadName(const TZnBytes& AMsg, int32_t& APos, int32_t ALimit) {
  std::string LResult;
  int32_t LPos = APos;
  int32_t LSegmentStart = APos;
  // The limit never exceeds the message, even when the caller's record end does.
  int32_t LLimit = std::min(ALimit, MessageSize(AMsg));
  // Starts at 1 for the root byte, so the later comparison with 255 covers the whole wire form of
  // the name, with labels gathered across jumps included.
  size_t LWireLength = 1;
  bool LJumped = false;
  int LJumps = 0;
  for (;;) {
    // Running out of bytes before a root label or a pointer is an error, so a name without an end
    // is never returned in part.
    if (LPos < 0 || LPos >= LLimit) RaisePacket(2);
    const uint8_t LLength = AMsg[static_cast<size_t>(LPos)];
    if ((LLength & 0xC0) == 0xC0) {
      if (LPos + 1 >= LLimit) RaisePacket(3);
      // A pointer is 14 bits in two bytes, counted from the start of the message: C0 0C points to
      // offset 12, the first byte after the header.
      const int32_t LTarget = ((LLength & 0x3F) << 8) | AMsg[static_cast<size_t>(LPos) + 1];
      // The caller goes on after the first pointer, wherever the name itself continues. With "www"
      // at offset 40 and a pointer at 44, APos becomes 46 while the walk moves to the target;
      // later pointers leave APos alone.
      if (!LJumped) {
        APos = LPos + 2;
        LJumped = true;
      }
      // The target must lie before the start of the current run of labels, so each jump lands
      // strictly lower than the one before and a loop of pointers is impossible. The jump count
      // also bounds the work for a long chain.
      if (LTarget >= LSegmentStart || ++LJumps > CMaxJumps) RaisePacket(2);
      LPos = LTarget;
      LSegmentStart = LTarget;
      // Text reached by a pointer lies earlier in the message and outside the record's data, so
      // the record's own limit no longer applies to it.
      LLimit = MessageSize(AMsg);
      continue;
    }
    if ((LLength & 0xC0) != 0) RaisePacket(2);  // the reserved label types 01 and 10
    if (LLength == 0) {
      ++LPos;
      break;
    }
    Need(LPos + 1, LLength, LLimit);
    LWireLength += LLength + 1u;
    if (LWireLength > ZnDNSMaxNameLength) RaisePacket(2);
    LResult.append(reinterpret_cast<const char*>(AMsg.data()) + LPos + 1, LLength);
    LResult += '.';
    LPos += LLength + 1;
  }
  if (!LJumped) APos = LPos;
  // Each label was followed by a dot, so the last one is dropped; the root name has no labels and
  // gives an empty text.
  if (!LResult.empty()) LResult.pop_back();
  return LResult;
}

/// The character-string at APos within ALimit; '' without moving at or past ALimit.
std::string ReadCharString(const TZnBytes& AMsg, int32_t& APos, int32_t ALimit) {
  // Makes trailing strings optional: a caller that asks for more strings than the data holds gets
  // empty ones instead of an exception.
  if (APos >= ALimit) return std::string();
  const uint8_t LLength = AMsg[static_cast<size_t>(APos)];
  // ALimit must already lie within the message, since this check compares with ALimit alone;
  // TQueryResult::Add makes sure the record data fits before a Parse runs.
  Need(APos + 1, LLength, ALimit);
  std::string LResult(reinterpret_cast<const char*>(AMsg.data()) + APos + 1, LLength);
  APos += LLength + 1;
  return LResult;
}

// Needs at least four bytes and does not check; the callers test the size of the record data
// first.
std::string DottedIPv4(const TZnBytes& AData) {
  return Format("%d.%d.%d.%d", AData[0], AData[1], AData[2], AData[3]);
}

/// AName as labels of 1 to 63 bytes (no root label); a final "." adds nothing.
TZnBytes DomainToLabels(const std::string& AName) {
  TZnBytes LResult;
  if (AName.empty() || AName == ".") return LResult;
  std::string LName = AName;
  if (LName.back() == '.') LName.pop_back();
  size_t LStart = 0;
  for (;;) {
    const size_t LDot = LName.find('.', LStart);
    const size_t LEnd = LDot == std::string::npos ? LName.size() : LDot;
    const size_t LLength = LEnd - LStart;
    // An empty label shows up as length 0, so "a..b" and ".a" both raise. The upper bound of 63
    // also keeps the two top bits of the length byte clear, which would otherwise read as a
    // pointer.
    if (LLength == 0 || LLength > ZnDNSMaxLabelLength) EZnDnsResolverError::Toss(Format(RSDNSInvalidDomainName, AName));
    LResult.push_back(static_cast<uint8_t>(LLength));
    LResult.insert(LResult.end(), LName.begin() + static_cast<std::ptrdiff_t>(LStart),
                   LName.begin() + static_cast<std::ptrdiff_t>(LEnd));
    if (LDot == std::string::npos) break;
    LStart = LDot + 1;
  }
  // The root label the caller appends counts too.
  if (LResult.size() + 1 > ZnDNSMaxNameLength) EZnDnsResolverError::Toss(Format(RSDNSInvalidDomainName, AName));
  return LResult;
}

// Writes the 32 hex digits of the address last to first with a dot after each: 2001:db8::1 begins
// "1.0.0.0." and ends "8.b.d.0.1.0.0.2.ip6.arpa". The canonical form matters here, because a group
// left at fewer than four digits would shift all the labels that follow it.
TZnBytes IPv6ToReverseLabels(const std::string& AAddress) {
  // The check comes before the expansion, so text that merely contains a colon raises instead of
  // giving a wrong reverse name.
  if (!IsValidIPv6(AAddress)) EZnDnsResolverError::Toss(Format(RSDNSInvalidIPv6Address, AAddress));
  const std::string LCanonical = LowerCase(ConvertToCanonical6IP(AAddress));
  std::string LName;
  for (auto LChar = LCanonical.rbegin(); LChar != LCanonical.rend(); ++LChar) {
    if (*LChar == ':') continue;
    LName += *LChar;
    LName += '.';
  }
  return DomainToLabels(LName + "ip6.arpa");
}

/// A reverse name for an address; a name that already is one (or no address) unchanged.
TZnBytes IPToReverseLabels(const std::string& AAddress) {
  const std::string LUpper = UpperCase(AAddress);
  // Tested before the address forms, in upper case, so that a reverse name typed in any case
  // passes through and is not reversed again.
  if (LUpper.find("IN-ADDR") != std::string::npos || LUpper.find("IP6.ARPA") != std::string::npos ||
      LUpper.find("IP6.INT") != std::string::npos)
    return DomainToLabels(AAddress);
  if (AAddress.find(':') != std::string::npos) return IPv6ToReverseLabels(AAddress);
  // A PTR query for an ordinary host name is allowed and asks for that name as it stands.
  if (!IsValidIP(AAddress)) return DomainToLabels(AAddress);
  std::string LRest = AAddress;
  const std::string L1 = Fetch(LRest, ".");
  const std::string L2 = Fetch(LRest, ".");
  const std::string L3 = Fetch(LRest, ".");
  return DomainToLabels(LRest + "." + L3 + "." + L2 + "." + L1 + ".in-addr.arpa");
}

void AppendWord(TZnBytes& ABytes, uint16_t AValue) {
  ABytes.push_back(static_cast<uint8_t>(AValue >> 8));
  ABytes.push_back(static_cast<uint8_t>(AValue & 0xFF));
}

struct TQuestion {
  std::string Name;
  uint16_t Type = 0;
  uint16_t Class = 0;
};

/// The questions of a message; raises on a malformed one.
std::vector<TQuestion> ReadQuestions(const TZnBytes& AMsg, int32_t& APos) {
  // Reads QDCount straight from the header bytes, so the message must have at least 12 bytes and
  // APos must stand at the first question; MatchesQuery sees to both.
  const uint16_t LCount = static_cast<uint16_t>((AMsg[4] << 8) | AMsg[5]);
  std::vector<TQuestion> LResult;
  for (uint16_t I = 0; I < LCount; ++I) {
    TQuestion LQuestion;
    LQuestion.Name = ReadName(AMsg, APos, MessageSize(AMsg));
    LQuestion.Type = ReadWord(AMsg, APos, MessageSize(AMsg));
    LQuestion.Class = ReadWord(AMsg, APos, MessageSize(AMsg));
    LResult.push_back(std::move(LQuestion));
  }
  return LResult;
}

}  // namespace

// -- Result records

TResultRecord::TResultRecord(TCollection* ACollection) : TCollectionItem(ACollection) {}

// A record type without a class of its own keeps its data unparsed in FRData, which Add fills
// before it calls Parse.
void TResultRecord::Parse(const TZnBytes&, int32_t) {}

// Copies the fields common to all records. The derived Assign methods call this first and then add
// their own fields when the source is of a fitting class.
void TResultRecord::Assign(const TPersistent* ASource) {
  auto LSource = dynamic_cast<const TResultRecord*>(ASource);
  if (LSource == nullptr) {
    TCollectionItem::Assign(ASource);
    return;
  }
  FRecType = LSource->FRecType;
  FRecClass = LSource->FRecClass;
  FName = LSource->FName;
  FTTL = LSource->FTTL;
  FRDataLength = LSource->FRDataLength;
  FRData = LSource->FRData;
  FSection = LSource->FSection;
}

namespace {
/// For the record classes whose Assign refuses a source of another class.
template <class T>
const T* SourceAs(const TPersistent* ASource, const TPersistent* ADest) {
  // A null source also ends up here as nullptr and is named "nil" in the message. Callers run
  // TResultRecord::Assign first, so the common fields are already replaced when this raises.
  auto LSource = dynamic_cast<const T*>(ASource);
  if (LSource == nullptr)
    throw EConvertError(Format("Invalid class typecast: %s to %s", ASource ? ASource->ClassName() : std::string("nil"),
                               ADest->ClassName()));
  return LSource;
}
}  // namespace

// Works on FRData alone, since an address cannot be compressed and needs nothing from the rest of
// the message.
void TRDATARecord::Parse(const TZnBytes&, int32_t) {
  if (FRData.size() != 4) RaisePacket(3);  // an address of the wrong size is no address
  FIPAddress = DottedIPv4(FRData);
}

void TRDATARecord::Assign(const TPersistent* ASource) {
  TResultRecord::Assign(ASource);
  if (auto LSource = dynamic_cast<const TARecord*>(ASource)) FIPAddress = LSource->FIPAddress;
}

void TAAAARecord::Parse(const TZnBytes&, int32_t) {
  if (FRData.size() != 16) RaisePacket(3);
  TZnIPv6Address LAddress{};
  // Joins byte pairs into eight groups, high byte first: 20 01 gives 0x2001.
  for (size_t I = 0; I < 8; ++I) LAddress[I] = static_cast<uint16_t>((FRData[2 * I] << 8) | FRData[2 * I + 1]);
  FIPAddress = IPv6AddressToStr(LAddress);
}

void TAAAARecord::Assign(const TPersistent* ASource) {
  TResultRecord::Assign(ASource);
  if (auto LSource = dynamic_cast<const TAAAARecord*>(ASource)) FIPAddress = LSource->FIPAddress;
}

uint8_t TWKSRecord::GetABit(int32_t AIndex) const {
  // An index past the stored bitmap gives 0, since the map may be shorter than the range a caller
  // asks about.
  if (AIndex < 0 || AIndex >= static_cast<int32_t>(FBitMap.size())) return 0;
  return FBitMap[static_cast<size_t>(AIndex)];
}

void TWKSRecord::Parse(const TZnBytes&, int32_t) {
  // Four address bytes and one protocol byte are required; what follows is the bitmap and may be
  // empty.
  if (FRData.size() < 5) RaisePacket(3);
  FIPAddress = DottedIPv4(FRData);
  FProtocol = FRData[4];
  FBitMap.assign(FRData.begin() + 5, FRData.end());
}

void TWKSRecord::Assign(const TPersistent* ASource) {
  TResultRecord::Assign(ASource);
  auto LSource = SourceAs<TWKSRecord>(ASource, this);
  FBitMap = LSource->FBitMap;
  FIPAddress = LSource->FIPAddress;
  FProtocol = LSource->FProtocol;
}

// The fields are read in wire order, each call moving the local APos to the next. The complete
// message is needed, not just FRData, because the exchange name may point back to earlier names.
void TMXRecord::Parse(const TZnBytes& CompleteMessage, int32_t APos) {
  const int32_t LEnd = RDataEnd(APos);
  FPreference = ReadWord(CompleteMessage, APos, LEnd);
  FExchangeServer = ReadName(CompleteMessage, APos, LEnd);
}

void TMXRecord::Assign(const TPersistent* ASource) {
  TResultRecord::Assign(ASource);
  if (auto LSource = dynamic_cast<const TMXRecord*>(ASource)) {
    FExchangeServer = LSource->FExchangeServer;
    FPreference = LSource->FPreference;
  }
}

TTextRecord::TTextRecord(TCollection* ACollection) : TResultRecord(ACollection), FText(std::make_unique<TStringList>()) {}

TTextRecord::~TTextRecord() = default;

void TTextRecord::Parse(const TZnBytes& CompleteMessage, int32_t APos) {
  const int32_t LEnd = RDataEnd(APos);
  FText->Clear();
  std::string LText;
  while (APos < LEnd) LText += ReadCharString(CompleteMessage, APos, LEnd);
  // Data made up of empty strings alone leaves the list empty instead of adding an empty line.
  if (!LText.empty()) FText->Add(LText);
}

void TTextRecord::Assign(const TPersistent* ASource) {
  TResultRecord::Assign(ASource);
  if (auto LSource = dynamic_cast<const TTextRecord*>(ASource)) FText->Assign(LSource->FText.get());
}

void THINFORecord::Parse(const TZnBytes& CompleteMessage, int32_t APos) {
  // Fills the joined text of the base class as well. The base takes APos by value, so the reads
  // below start again at the first string; a record with one string gets an empty FOS.
  TTextRecord::Parse(CompleteMessage, APos);
  const int32_t LEnd = RDataEnd(APos);
  FCPU = ReadCharString(CompleteMessage, APos, LEnd);
  FOS = ReadCharString(CompleteMessage, APos, LEnd);
}

void THINFORecord::Assign(const TPersistent* ASource) {
  TTextRecord::Assign(ASource);
  auto LSource = SourceAs<THINFORecord>(ASource, this);
  FCPU = LSource->FCPU;
  FOS = LSource->FOS;
}

void TMINFORecord::Parse(const TZnBytes& CompleteMessage, int32_t APos) {
  const int32_t LEnd = RDataEnd(APos);
  FResponsiblePersonMailbox = ReadName(CompleteMessage, APos, LEnd);
  FErrorMailbox = ReadName(CompleteMessage, APos, LEnd);
}

void TMINFORecord::Assign(const TPersistent* ASource) {
  TResultRecord::Assign(ASource);
  auto LSource = SourceAs<TMINFORecord>(ASource, this);
  FResponsiblePersonMailbox = LSource->FResponsiblePersonMailbox;
  FErrorMailbox = LSource->FErrorMailbox;
}

// Two names come before five 32-bit numbers, and the names have no fixed length, so the numbers
// can be found only by reading the names first. Data that ends early raises at the first missing
// field.
void TSOARecord::Parse(const TZnBytes& CompleteMessage, int32_t APos) {
  const int32_t LEnd = RDataEnd(APos);
  FPrimary = ReadName(CompleteMessage, APos, LEnd);
  FResponsiblePerson = ReadName(CompleteMessage, APos, LEnd);
  FSerial = ReadLongWord(CompleteMessage, APos, LEnd);
  FRefresh = ReadLongWord(CompleteMessage, APos, LEnd);
  FRetry = ReadLongWord(CompleteMessage, APos, LEnd);
  FExpire = ReadLongWord(CompleteMessage, APos, LEnd);
  FMinimumTTL = ReadLongWord(CompleteMessage, APos, LEnd);
}

void TSOARecord::Assign(const TPersistent* ASource) {
  TResultRecord::Assign(ASource);
  auto LSource = SourceAs<TSOARecord>(ASource, this);
  FSerial = LSource->FSerial;
  FMinimumTTL = LSource->FMinimumTTL;
  FRefresh = LSource->FRefresh;
  FRetry = LSource->FRetry;
  FPrimary = LSource->FPrimary;
  FResponsiblePerson = LSource->FResponsiblePerson;
  FExpire = LSource->FExpire;
}

void TNAMERecord::Parse(const TZnBytes& CompleteMessage, int32_t APos) {
  // The limit is worked out from APos before ReadName moves it, as arguments are evaluated before
  // the call's body runs.
  FHostName = ReadName(CompleteMessage, APos, RDataEnd(APos));
}

void TNAMERecord::Assign(const TPersistent* ASource) {
  TResultRecord::Assign(ASource);
  if (auto LSource = dynamic_cast<const TNAMERecord*>(ASource)) FHostName = LSource->FHostName;
}

void TSRVRecord::Parse(const TZnBytes& CompleteMessage, int32_t APos) {
  const int32_t LEnd = RDataEnd(APos);
  // Keeps the full owner name, because FName is shortened below when the name has the service
  // form.
  FOwnerName = FName;
  std::string LRest = FName;
  const std::string LService = Fetch(LRest, ".");
  const std::string LProtocol = Fetch(LRest, ".");
  // Both leading labels must start with "_" and hold more than that, and something must follow
  // them. "_sip._tcp.example.com" gives service "sip", protocol "tcp" and FName "example.com"; any
  // other name leaves FName whole and those two fields untouched.
  if (LService.size() > 1 && LService[0] == '_' && LProtocol.size() > 1 && LProtocol[0] == '_' && !LRest.empty()) {
    FService = LService.substr(1);
    FProtocol = LProtocol.substr(1);
    FName = LRest;
  }
  FPriority = ReadWord(CompleteMessage, APos, LEnd);
  FWeight = ReadWord(CompleteMessage, APos, LEnd);
  FPort = ReadWord(CompleteMessage, APos, LEnd);
  FTarget = ReadName(CompleteMessage, APos, LEnd);
}

void TSRVRecord::Assign(const TPersistent* ASource) {
  TResultRecord::Assign(ASource);
  if (auto LSource = dynamic_cast<const TSRVRecord*>(ASource)) {
    FService = LSource->FService;
    FProtocol = LSource->FProtocol;
    FPriority = LSource->FPriority;
    FWeight = LSource->FWeight;
    FPort = LSource->FPort;
    FTarget = LSource->FTarget;
  }
}

// The three strings between the numbers and the name have their own length bytes, so the reads
// must keep this order for the replacement name to be found.
void TNAPTRRecord::Parse(const TZnBytes& CompleteMessage, int32_t APos) {
  const int32_t LEnd = RDataEnd(APos);
  FOrder = ReadWord(CompleteMessage, APos, LEnd);
  FPreference = ReadWord(CompleteMessage, APos, LEnd);
  FFlags = ReadCharString(CompleteMessage, APos, LEnd);
  FService = ReadCharString(CompleteMessage, APos, LEnd);
  FRegExp = ReadCharString(CompleteMessage, APos, LEnd);
  FReplacement = ReadName(CompleteMessage, APos, LEnd);
}

void TNAPTRRecord::Assign(const TPersistent* ASource) {
  TResultRecord::Assign(ASource);
  if (auto LSource = dynamic_cast<const TNAPTRRecord*>(ASource)) {
    FOrder = LSource->FOrder;
    FPreference = LSource->FPreference;
    FFlags = LSource->FFlags;
    FService = LSource->FService;
    FRegExp = LSource->FRegExp;
    FReplacement = LSource->FReplacement;
  }
}

// -- Query result

TQueryResult::TQueryResult() : TCollection(CollectionItemMaker<TResultRecord>()) {}

// Copies into the item already at AIndex, whose class does not change. A value of another class
// therefore passes on just the common fields or raises, depending on the item's own Assign.
void TQueryResult::SetItem(int32_t AIndex, const TResultRecord* AValue) { Items(AIndex)->Assign(AValue); }

// Reads one resource record at APos, creates the class for its type and leaves APos at the next
// record. A failure after the owner name leaves APos just behind that name.
TResultRecord* TQueryResult::Add(const TZnBytes& CompleteMessage, int32_t& APos) {
  const int32_t LSize = MessageSize(CompleteMessage);
  std::string LName = ReadName(CompleteMessage, APos, LSize);
  int32_t LPos = APos;
  const uint16_t LType = ReadWord(CompleteMessage, LPos, LSize);
  const uint16_t LClass = ReadWord(CompleteMessage, LPos, LSize);
  const uint32_t LTTL = ReadLongWord(CompleteMessage, LPos, LSize);
  const uint16_t LLength = ReadWord(CompleteMessage, LPos, LSize);
  // The declared data length is checked against the message before the data is copied and before
  // Parse derives its limit from it.
  Need(LPos, LLength, LSize);

  TResultRecord* LItem;
  switch (LType) {
    case 1: LItem = new TARecord(this); break;
    case 2: LItem = new TNSRecord(this); break;
    case 3:
    case 4:
    case 5:
    case 7:
    case 8:
    case 9: LItem = new TNAMERecord(this); break;  // one (compressible) name: read it whole
    case 6: LItem = new TSOARecord(this); break;
    case 11: LItem = new TWKSRecord(this); break;
    case 12: LItem = new TPTRRecord(this); break;
    case 13: LItem = new THINFORecord(this); break;
    case 14: LItem = new TMINFORecord(this); break;
    case 15: LItem = new TMXRecord(this); break;
    case 16: LItem = new TTextRecord(this); break;
    case 28: LItem = new TAAAARecord(this); break;
    case 33: LItem = new TSRVRecord(this); break;
    case 35: LItem = new TNAPTRRecord(this); break;
    default: LItem = new TResultRecord(this); break;
  }
  LItem->FTypeCode = LType;
  // A wire type missing from the table stays qtUnknown, while FTypeCode still holds its number.
  LItem->FRecType = qtUnknown;
  for (size_t I = 0; I < 31; ++I)
    if (QueryRecordValues[I] == LType) LItem->FRecType = QueryRecordTypes[I];
  LItem->FRecClass = LClass;
  LItem->FName = std::move(LName);
  // A TTL with the top bit set counts as 0, following RFC 2181: 0x80000000 gives 0, 0x7FFFFFFF is
  // kept.
  LItem->FTTL = (LTTL & 0x80000000u) != 0 ? 0 : LTTL;
  LItem->FRDataLength = LLength;
  // The common fields and the raw data must be in place before Parse, which relies on FRData for
  // addresses and on FName for SRV records.
  LItem->FRData.assign(CompleteMessage.begin() + LPos, CompleteMessage.begin() + LPos + LLength);
  try {
    LItem->Parse(CompleteMessage, LPos);
  } catch (...) {
    // The half-filled item is deleted before the exception goes on, so a malformed record does not
    // count as a result.
    delete LItem;
    throw;
  }
  // Parse got LPos by value, so it still marks the start of the data. The next record is found
  // from the declared length, whatever number of bytes Parse used.
  APos = LPos + LLength;
  return LItem;
}

void TQueryResult::FilterBySection(const TResultSections& ASections) {
  // Goes from the end, because deleting an item moves the later ones down and a forward loop would
  // skip the next one.
  for (int32_t I = Count() - 1; I >= 0; --I)
    if (!ASections.Contains(Items(I)->Section())) Delete(I);
}

void TQueryResult::Assign(const TPersistent* ASource) {
  auto LSource = dynamic_cast<const TQueryResult*>(ASource);
  if (LSource == nullptr) {
    TCollection::Assign(ASource);
    return;
  }
  BeginUpdate();
  try {
    Clear();
    for (int32_t I = 0; I < LSource->Count(); ++I) {
      const TResultRecord* LFrom = LSource->Items(I);
      // NewItem is asked of the source item, so the copy gets the source's class and the Assign
      // that follows can carry over the fields of that class.
      LFrom->NewItem(this)->Assign(LFrom);
    }
    FQuestionName = LSource->FQuestionName;
    FQuestionClass = LSource->FQuestionClass;
    FQuestionType = LSource->FQuestionType;
  } catch (...) {
    // EndUpdate must match BeginUpdate on the failing path too, or the collection would stay in
    // its update state.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TQueryResult::DNSStrToDomain(const TZnBytes& CompleteMessage, int32_t& APos) {
  return ReadName(CompleteMessage, APos, MessageSize(CompleteMessage));
}

// Takes the byte at APos as a plain length and returns that many bytes. A compression pointer is
// not followed here, unlike in DNSStrToDomain.
std::string TQueryResult::NextDNSLabel(const TZnBytes& CompleteMessage, int32_t& APos) {
  return ReadCharString(CompleteMessage, APos, MessageSize(CompleteMessage));
}

// -- Resolver

TZnDNSResolver::TZnDNSResolver(TComponent* AOwner)
    : TZnTCPConnection(AOwner), FQueryResult(std::make_unique<TQueryResult>()), FDNSHeader(std::make_unique<TDNSHeader>()) {}

TZnDNSResolver::~TZnDNSResolver() = default;

// Reads the header back from the query, so that FDNSHeader holds the ID a reply is checked
// against, also for a message the caller built. With fewer than 12 bytes the header keeps its
// former values.
void TZnDNSResolver::SetInternalQuery(const TZnBytes& AValue) {
  FInternalQuery = AValue;
  FDNSHeader->ParseQuery(FInternalQuery);
}

void TZnDNSResolver::CreateQuery(const std::string& ADomain, TZnRR_SOA* ASOARecord, int32_t AQueryClass) {
  BuildQuery(ADomain, FQueryType, ASOARecord, AQueryClass);
}

// Builds one message with a question for each type in ATypes, or a single transfer question, in
// which case the other types are ignored and AXFR wins over IXFR. A set with no known type ends
// without a query, which Resolve reports as an invalid query count.
void TZnDNSResolver::BuildQuery(const std::string& ADomain, TQueryType ATypes, TZnRR_SOA* ASOARecord,
                                int32_t AQueryClass) {
  ClearInternalQuery();
  TDNSHeader& LHeader = *FDNSHeader;
  LHeader.ID = ZnDNSRandomID();
  LHeader.ClearByteCode();
  LHeader.SetQr(0);
  LHeader.SetOpCode(0);
  LHeader.ANCount = 0;
  LHeader.NSCount = 0;
  LHeader.ARCount = 0;
  LHeader.SetRD(FAllowRecursiveQueries ? 1 : 0);

  const bool LAXFR = ATypes.Contains(qtAXFR);
  const bool LIXFR = !LAXFR && ATypes.Contains(qtIXFR);
  TZnBytes LAuthority;
  int32_t LCount = 0;
  if (LAXFR || LIXFR) {
    LCount = 1;
    if (LIXFR) {
      if (ASOARecord == nullptr) EZnDnsResolverError::Toss(Format(RSDNSIXFRNeedsSOA, CTypeIXFR));
      // Drops the cached wire form, since BinQueryRecord would otherwise return the bytes of an
      // earlier call even after the serial was changed. That serial tells the server which version
      // the client has.
      ASOARecord->ClearAnswer();
      LAuthority = ASOARecord->BinQueryRecord(std::string());
      LHeader.SetAA(1);
      LHeader.NSCount = 1;
    }
  } else {
    for (TQueryRecordTypes LType : QueryRecordTypes)
      if (ATypes.Contains(LType)) ++LCount;
  }
  if (LCount == 0) return;
  LHeader.QDCount = static_cast<uint16_t>(LCount);

  // The counts and flags must be final here, as the header bytes are copied now and later changes
  // to LHeader would not reach LQuery.
  TZnBytes LQuery = LHeader.GenerateBinaryHeader();
  auto LAddQuestion = [&](const TZnBytes& AName, int32_t AType) {
    LQuery.insert(LQuery.end(), AName.begin(), AName.end());
    LQuery.push_back(0);
    AppendWord(LQuery, static_cast<uint16_t>(AType));
    AppendWord(LQuery, static_cast<uint16_t>(AQueryClass));
  };
  if (LAXFR)
    LAddQuestion(DomainToLabels(ADomain), CTypeAXFR);
  else if (LIXFR)
    LAddQuestion(DomainToLabels(ADomain), CTypeIXFR);
  else
    for (size_t I = 0; I < 31; ++I) {
      const TQueryRecordTypes LType = QueryRecordTypes[I];
      if (!ATypes.Contains(LType)) continue;
      // For PTR alone an address is turned into its reverse name; other types asked in the same
      // message use ADomain as given.
      LAddQuestion(LType == qtPTR ? IPToReverseLabels(ADomain) : DomainToLabels(ADomain), QueryRecordValues[I]);
    }
  // The SOA of an incremental request belongs to the authority section, which comes after the
  // questions on the wire. For other queries LAuthority is empty.
  LQuery.insert(LQuery.end(), LAuthority.begin(), LAuthority.end());
  SetInternalQuery(LQuery);
}

// Clears the former result and runs the exchanges FQueryType asks for. An empty ADomain with a
// query already in FInternalQuery sends that query as it is; otherwise a new one is built.
void TZnDNSResolver::Resolve(const std::string& ADomain, TZnRR_SOA* ASOARR, int32_t AClass) {
  FQueryResult->Clear();
  FQueryResult->SetQuestionName(std::string());
  FQueryResult->SetQuestionType(0);
  FQueryResult->SetQuestionClass(0);
  FPlainTextResult.clear();
  const bool LAXFR = FQueryType.Contains(qtAXFR);
  const bool LIXFR = !LAXFR && FQueryType.Contains(qtIXFR);
  if (ADomain.empty() && !FInternalQuery.empty()) {
    if (LAXFR || LIXFR)
      TransferExchange(LIXFR);
    else
      UDPExchange();
    return;
  }
  ClearInternalQuery();
  if (LAXFR || LIXFR) {
    BuildQuery(ADomain, FQueryType, LIXFR ? ASOARR : nullptr, AClass);
    if (FInternalQuery.empty()) EZnDnsResolverError::Toss(Format(RSQueryInvalidQueryCount, 0));
    TransferExchange(LIXFR);
    return;
  }
  // Each type goes out as a message of its own, with its own waiting time. The records of all
  // replies gather in FQueryResult, while FPlainTextResult keeps the last reply; if a later type
  // fails, the records of the earlier ones stay.
  bool LAny = false;
  for (TQueryRecordTypes LType : QueryRecordTypes) {
    if (!FQueryType.Contains(LType)) continue;
    LAny = true;
    BuildQuery(ADomain, TQueryType{LType}, nullptr, AClass);
    UDPExchange();
  }
  if (!LAny) EZnDnsResolverError::Toss(Format(RSQueryInvalidQueryCount, 0));
}

// Decides whether a message answers the current query or should be passed over. True means "hand
// it to FillResult", which may still raise for it, so broken replies that carry our ID end in an
// error instead of a wait until the deadline.
bool TZnDNSResolver::MatchesQuery(const TZnBytes& AReply) const {
  if (AReply.size() < 12 || FInternalQuery.size() < 12) return true;  // FillResult judges it
  if (AReply[0] != FInternalQuery[0] || AReply[1] != FInternalQuery[1]) return false;
  if ((AReply[2] & 0x80) == 0) return false;  // a query (QR clear) is never the reply
  try {
    int32_t LQueryPos = 12;
    const std::vector<TQuestion> LAsked = ReadQuestions(FInternalQuery, LQueryPos);
    // The response code is the low four bits of byte 3. A reply with no question and code 0 goes
    // on to the comparison below and fails there on the count.
    const uint16_t LRCode = AReply[3] & 0x0F;
    const uint16_t LReplyCount = static_cast<uint16_t>((AReply[4] << 8) | AReply[5]);
    if (LReplyCount == 0 && LRCode != 0) return true;  // an error reply may leave the question out
    int32_t LReplyPos = 12;
    const std::vector<TQuestion> LGot = ReadQuestions(AReply, LReplyPos);
    if (LGot.size() != LAsked.size()) return false;
    for (size_t I = 0; I < LGot.size(); ++I)
      if (LGot[I].Type != LAsked[I].Type || LGot[I].Class != LAsked[I].Class || !TextIsSame(LGot[I].Name, LAsked[I].Name))
        return false;
  } catch (const EZnDnsResolverError&) {
    return true;  // a malformed reply with our ID: FillResult raises for it
  }
  return true;
}

void TZnDNSResolver::UDPExchange() {
  using TClock = std::chrono::steady_clock;
  // One deadline covers the whole exchange, the TCP retry included. With a waiting time of 5000
  // ms, a stray datagram after 2000 ms leaves 3000 for the real reply. The query is sent once and
  // not repeated.
  const TClock::time_point LDeadline = TClock::now() + std::chrono::milliseconds(std::max(FWaitingTime, 0));
  TZnUDPClient LClient;
  LClient.SetHost(FHost);
  LClient.SetPort(FPort);
  LClient.SetIPVersion(FIPVersion);
  LClient.Connect();
  LClient.SendBuffer(FInternalQuery);
  for (;;) {
    const auto LLeft = std::chrono::duration_cast<std::chrono::milliseconds>(LDeadline - TClock::now()).count();
    if (LLeft <= 0) EZnDnsResolverError::Toss(RSDNSTimeout);
    // The buffer is made anew in each round, since a datagram that was passed over has shrunk the
    // former one to its own size.
    TZnBytes LReply(CDatagramBuffer);
    int32_t LCount = 0;
    try {
      LCount = LClient.ReceiveBuffer(LReply, static_cast<int32_t>(LLeft));
    } catch (const EZnSocketError& E) {
      if (E.LastError() != CErrorRefused) throw;
      continue;  // a refused port is no reply: wait on until the deadline
    }
    if (LCount <= 0) continue;
    LReply.resize(static_cast<size_t>(LCount));
    // Raises at once for up to four bytes. Replies of 5 to 11 bytes pass MatchesQuery and are
    // refused by FillResult for their missing header.
    if (LCount <= 4) {
      FPlainTextResult = LReply;
      EZnDnsResolverError::Toss(Format(RSQueryLessThanFour, LCount));
    }
    if (!MatchesQuery(LReply)) continue;  // not the answer to this query: keep waiting
    FPlainTextResult = LReply;
    // Bit 0x02 of byte 2 is the TC flag: the reply did not fit a datagram, so its records are not
    // parsed and the same query is asked again over TCP within the time left.
    if (LReply.size() >= 12 && (LReply[2] & 0x02) != 0) {
      LClient.Disconnect();
      TCPRetry(LDeadline);
      return;
    }
    FillResult(LReply, true, false);
    return;
  }
}

namespace {

/// A TCP client to the resolver's server, its limits set from WaitingTime, connected.
/// Connect failures become EZnDnsResolverError.
void ConnectTCP(TZnTCPClient& AClient, const std::string& AHost, int32_t APort, TZnIPVersion AIPVersion,
                int32_t AWaitingTime, TZnIOHandler* AIOHandler) {
  AClient.SetHost(AHost);
  AClient.SetPort(APort);
  AClient.SetIPVersion(AIPVersion);
  if (AIOHandler != nullptr) AClient.SetIOHandler(AIOHandler);
  AClient.SetConnectTimeout(AWaitingTime);
  AClient.SetReadTimeout(AWaitingTime);
  try {
    AClient.Connect();
  } catch (const EZnConnectTimeout&) {
    EZnDnsResolverError::Toss(RSDNSTimeout);
  } catch (const EZnConnectException&) {
    EZnDnsResolverError::Toss(RSDNSCannotConnectToMaster);
  } catch (const EZnSocketError& E) {
    if (E.LastError() != CErrorRefused) throw;
    EZnDnsResolverError::Toss(RSDNSCannotConnectToMaster);
  }
}

// Over TCP each message follows its length in two bytes, so a query of 33 bytes is sent as 00 21
// and then the message. The prefix limits AQuery to 65535 bytes. Both parts go out in one write.
void WriteMessage(TZnTCPClient& AClient, const TZnBytes& AQuery) {
  TZnBytes LOut;
  AppendWord(LOut, static_cast<uint16_t>(AQuery.size()));
  LOut.insert(LOut.end(), AQuery.begin(), AQuery.end());
  AClient.IOHandler()->Write(LOut);
}

/// Milliseconds left until ADeadline; "TimedOut" when none are.
int32_t MillisecondsLeft(std::chrono::steady_clock::time_point ADeadline) {
  const auto LLeft =
      std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - std::chrono::steady_clock::now()).count();
  if (LLeft <= 0) EZnDnsResolverError::Toss(RSDNSTimeout);
  // Capped at the 32-bit maximum, because the timeouts it feeds are 32-bit and a distant deadline
  // would not fit.
  return static_cast<int32_t>(std::min<int64_t>(LLeft, INT32_MAX));
}

/// Waits until AIO's input buffer holds ACount bytes, within the read limit per wait and by
/// ADeadline overall, so a server that drips its reply cannot hold the caller.
void FillInput(TZnIOHandler* AIO, int32_t ACount, int32_t AReadTimeout, std::chrono::steady_clock::time_point ADeadline) {
  while (AIO->InputBuffer()->Size() < ACount) {
    // The shorter of the two limits counts: with a read limit of 5000 and 1200 ms to the deadline
    // it waits 1200. A read limit of 0 or less leaves the deadline alone in charge.
    const int32_t LWait = std::min(MillisecondsLeft(ADeadline), AReadTimeout > 0 ? AReadTimeout : INT32_MAX);
    const int32_t LRead = AIO->ReadFromSource(true, LWait, false);
    if (LRead < 0) EZnDnsResolverError::Toss(RSDNSTimeout);
    // A read that brought nothing may mean the peer has closed, so the connection is checked
    // before the loop waits again.
    if (LRead == 0) AIO->CheckForDisconnect(true, true);
  }
}

/// One length-prefixed message by ADeadline; "TimedOut" for a stalled peer or a length of 4
/// or less.
TZnBytes ReadMessage(TZnTCPClient& AClient, int32_t AReadTimeout, std::chrono::steady_clock::time_point ADeadline) {
  TZnIOHandler* LIO = AClient.IOHandler();
  TZnBytes LMessage;
  TZnBytes LLength;
  // The bytes are gathered in the input buffer first, so the ReadBytes call below finds them there
  // and the deadline governs the waiting.
  FillInput(LIO, 2, AReadTimeout, ADeadline);
  LIO->ReadBytes(LLength, 2, false);
  // Two bytes hold at most 65535, which bounds the memory one message can ask for.
  const int32_t LCount = (LLength[0] << 8) | LLength[1];
  if (LCount <= 4) EZnDnsResolverError::Toss(RSDNSTimeout);
  FillInput(LIO, LCount, AReadTimeout, ADeadline);
  LIO->ReadBytes(LMessage, LCount, false);
  return LMessage;
}

}  // namespace

void TZnDNSResolver::TCPRetry(std::chrono::steady_clock::time_point ADeadline) {
  TZnTCPClient LClient;
  // The connect and read limits are what remains of the UDP deadline, so falling back to TCP does
  // not extend the caller's wait.
  ConnectTCP(LClient, FHost, FPort, FIPVersion, MillisecondsLeft(ADeadline), IOHandler());
  WriteMessage(LClient, FInternalQuery);
  TZnBytes LReply;
  do {  // messages that are not the reply to this query are passed over, as over UDP
    LReply = ReadMessage(LClient, 0, ADeadline);
  } while (!MatchesQuery(LReply));
  FPlainTextResult = LReply;
  LClient.Disconnect();
  FillResult(LReply, true, false);
}

// Reads a zone transfer, which may span many messages, until the SOA records show its end.
// FTransferTimeout bounds the whole run and FWaitingTime each single wait; size and record limits
// stop a transfer that does not end. The counters live outside the loop because the record pattern
// runs on across message borders.
void TZnDNSResolver::TransferExchange(bool AIncremental) {
  const auto LDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(FTransferTimeout, 0));
  TZnTCPClient LClient;
  ConnectTCP(LClient, FHost, FPort, FIPVersion, FWaitingTime, IOHandler());
  WriteMessage(LClient, FInternalQuery);
  FQueryResult->Clear();
  int64_t LTotal = 0;
  int32_t LSeen = 0;        // answer records looked at so far
  int32_t LSOAs = 0;        // SOA records after the first record
  uint32_t LSerial = 0;     // the serial of the first SOA
  bool LIncremental = false;
  bool LDone = false;
  bool LFirstMessage = true;
  while (!LDone) {
    const TZnBytes LReply = ReadMessage(LClient, FWaitingTime, LDeadline);
    // Counts the two length bytes as well, in 64 bits, and is tested before the message is parsed.
    LTotal += static_cast<int64_t>(LReply.size()) + 2;
    if (LTotal > ZnDNSMaxTransferSize)
      EZnDnsResolverError::Toss(Format(RSDNSTransferTooLarge, static_cast<int32_t>(ZnDNSMaxTransferSize), "bytes"));
    FPlainTextResult = LReply;
    // FillResult appends to the list, so the records of this message start at the former count and
    // earlier ones are not looked at twice.
    const int32_t LBefore = FQueryResult->Count();
    FillResult(LReply, false, false);
    if (FQueryResult->Count() > ZnDNSMaxTransferRecords)
      EZnDnsResolverError::Toss(Format(RSDNSTransferTooLarge, ZnDNSMaxTransferRecords, "records"));
    bool LAnyAnswer = false;
    for (int32_t I = LBefore; I < FQueryResult->Count() && !LDone; ++I) {
      TResultRecord* LRecord = FQueryResult->Items(I);
      if (LRecord->Section() != rsAnswer) continue;
      LAnyAnswer = true;
      auto LSOA = dynamic_cast<TSOARecord*>(LRecord);
      if (LSeen++ == 0) {
        if (LSOA == nullptr) RaisePacket(3);  // a transfer starts with the zone's SOA
        LSerial = LSOA->Serial();
        continue;
      }
      // The second answer record shows the form of the reply: another SOA means differences, any
      // other record means the server sent the full zone, which it may do for an incremental
      // request too.
      if (LSeen == 2) LIncremental = AIncremental && LSOA != nullptr;
      if (LSOA == nullptr) continue;
      // Full zone SOA, NS, A, SOA: the closing SOA ends it. Incremental from serial 1 to 3: after
      // the opening SOA 3 come SOAs 1, 2, 2, 3, 3. The fourth has the right serial but an even
      // position, so it opens additions; the fifth is odd and matches, which is the end.
      ++LSOAs;
      // A full zone ends at its second SOA; an incremental reply alternates the SOAs that
      // open deletions and additions and ends with the newest SOA where a deletion would open.
      if (!LIncremental || (LSOAs % 2 == 1 && LSOA->Serial() == LSerial)) LDone = true;
    }
    // The first message must bring an answer record; once the opening SOA has been seen, a message
    // without answers is skipped.
    if (!LAnyAnswer && LSeen == 0) RaisePacket(3);
    // An incremental request answered by the SOA alone: the zone is up to date.
    if (AIncremental && LFirstMessage && LSeen == 1 && LReply.size() >= 12 && ((LReply[6] << 8) | LReply[7]) == 1)
      LDone = true;
    // Cleared after the test above, so a lone SOA counts as "up to date" in the first message and
    // not in a later one.
    LFirstMessage = false;
  }
  LClient.Disconnect();
  if (AIncremental && FQueryResult->Count() == 0) RaisePacket(3);
}

// Checks one reply and adds its records to the result. A header that is too short, a foreign ID or
// a non-zero response code raises before any record is touched.
void TZnDNSResolver::FillResult(const TZnBytes& AResult, bool ACheckID, bool AResetResult) {
  if (AResult.size() < 12) EZnDnsResolverError::Toss(GetErrorStr(5, 29));
  if (ACheckID) {
    // Must come before ParseQuery, which overwrites the ID in FDNSHeader with the one from the
    // reply.
    const uint16_t LID = static_cast<uint16_t>((AResult[0] << 8) | AResult[1]);
    if (LID != FDNSHeader->ID) EZnDnsResolverError::Toss(Format(RSQueryInvalidHeaderID, FDNSHeader->ID));
  }
  FDNSHeader->ParseQuery(AResult);
  // FDNSHeader already describes the reply at this point, so a caller that catches the exception
  // can still read the flags and the code.
  if (FDNSHeader->GetRCode() != 0) EZnDnsResolverError::Toss(GetRCodeStr(FDNSHeader->GetRCode()));
  const int32_t LRecords = int32_t(FDNSHeader->ANCount) + FDNSHeader->NSCount + FDNSHeader->ARCount;
  // A reply without records is a valid empty answer: nothing is parsed and the question fields of
  // the result stay as they were.
  if (LRecords != 0 && AResult.size() > 12) ParseAnswers(FDNSHeader.get(), AResult, AResetResult);
}

// For a message that belongs to no query of this object: the ID is not compared and a non-zero
// response code does not raise, so records that come with one are still parsed. They replace the
// former results instead of adding to them.
void TZnDNSResolver::FillResultWithOutCheckId(const std::string& AResult) {
  const TZnBytes LBytes(AResult.begin(), AResult.end());
  if (LBytes.size() < 12) EZnDnsResolverError::Toss(GetErrorStr(5, 29));
  FDNSHeader->ParseQuery(LBytes);
  const int32_t LRecords = int32_t(FDNSHeader->ANCount) + FDNSHeader->NSCount + FDNSHeader->ARCount;
  if (LRecords != 0 && LBytes.size() > 12) ParseAnswers(FDNSHeader.get(), LBytes, true);
}

// Walks the message from offset 12 through the questions and then the three record sections. The
// questions have to be read even when they are not kept, since their length decides where the
// first record starts.
void TZnDNSResolver::ParseAnswers(TDNSHeader* ADNSHeader, const TZnBytes& AResult, bool AResetResult) {
  if (AResetResult) FQueryResult->Clear();
  const int32_t LSize = MessageSize(AResult);
  int32_t LPos = 12;
  for (int32_t I = 0; I < ADNSHeader->QDCount; ++I) {
    const std::string LName = ReadName(AResult, LPos, LSize);
    const uint16_t LType = ReadWord(AResult, LPos, LSize);
    const uint16_t LClass = ReadWord(AResult, LPos, LSize);
    // The result has room for one question, so a message with several leaves these fields
    // unchanged.
    if (ADNSHeader->QDCount == 1) {
      FQueryResult->SetQuestionName(LName);
      FQueryResult->SetQuestionType(LType);
      FQueryResult->SetQuestionClass(LClass);
    }
  }
  // The sections must stay in wire order, because LPos runs through them without a break and the
  // counts alone tell where one ends and the next begins. If a record raises, those added before
  // it remain in FQueryResult.
  const std::pair<int32_t, TResultSection> LSections[] = {
      {ADNSHeader->ANCount, rsAnswer}, {ADNSHeader->NSCount, rsNameServer}, {ADNSHeader->ARCount, rsAdditional}};
  for (const auto& [LCount, LSection] : LSections)
    for (int32_t I = 0; I < LCount; ++I) FQueryResult->Add(AResult, LPos)->SetSection(LSection);
}

}  // namespace Zarn
