#include <Zarn/Protocols/Names/ZnSNMP.h>

#include <sys/random.h>

#include <random>

#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnGlobal.h>
#include <Zarn/System/ZnStack.h>

namespace Zarn {

namespace {

// The stack's numbers for a reset and a refused connection: a datagram's peer port was
// unreachable.
constexpr int32_t CErrConnReset = 10054;
constexpr int32_t CErrConnRefused = 10061;

TObject* TagObject(int32_t ATag) { return reinterpret_cast<TObject*>(static_cast<intptr_t>(ATag)); }
int32_t ObjectTag(TObject* AObject) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(AObject)); }

// The four bytes of a dotted IPv4 text: the first three "."-parts and the rest, each read
// as a number (0 when it is not one), modulo 256.
std::string IPv4TextToBytes(const std::string& AText) {
  std::string LRest = AText;
  std::string LResult;
  for (int I = 0; I < 4; ++I) {
    const std::string LPart = I < 3 ? Fetch(LRest, ".") : LRest;
    LResult += static_cast<char>(StrToIntDef(LPart, 0) & 0xFF);
  }
  return LResult;
}

// A decimal text as an unsigned 32-bit number; 0 for text that is not one.
uint32_t UIntValue(const std::string& AText) {
  int64_t LValue = 0;
  if (!TryStrToInt64(AText, LValue) || LValue < 0 || LValue > 0xFFFFFFFFLL) {
    // A negative 32-bit value stands for its two's complement.
    return LValue < 0 && LValue >= INT32_MIN ? static_cast<uint32_t>(static_cast<int32_t>(LValue)) : 0;
  }
  return static_cast<uint32_t>(LValue);
}

// A random positive request ID.
int32_t RandomRequestID() {
  uint32_t LValue = 0;
  if (getrandom(&LValue, sizeof(LValue), 0) != static_cast<ssize_t>(sizeof(LValue))) LValue = std::random_device()();
  LValue &= 0x7FFFFFFFU;
  return LValue == 0 ? 1 : static_cast<int32_t>(LValue);
}

// The canonical text of an address, so that a reply's sender compares with the address
// asked (an IPv6 address has many spellings).
std::string CanonicalAddress(const std::string& AAddress, TZnIPVersion AIPVersion) {
  return AIPVersion == Zn_IPv6 ? TZnStack::MakeCanonicalIPv6Address(AAddress) : AAddress;
}

// True when AData[APos, AEnd) is a run of whole BER items: every length within its
// container, constructed items made of whole items, and each value of the size its type
// allows (INTEGER 1 to 4 bytes, the unsigned 32-bit types 1 to 5 with a zero first byte at 5,
// a 64-bit counter up to 9, an address 4, an identifier whose last sub-identifier ends).
bool WholeItems(const std::string& AData, size_t APos, size_t AEnd, int ADepth, int32_t* ACount = nullptr) {
  constexpr int32_t CCounter64 = 0x46;
  if (ADepth > 8) return false;
  while (APos < AEnd) {
    const uint8_t LTag = static_cast<uint8_t>(AData[APos++]);
    if ((LTag & 0x1F) == 0x1F || APos >= AEnd) return false;  // no multi-byte tags; a length must follow
    size_t LLength = static_cast<uint8_t>(AData[APos++]);
    if (LLength & 0x80) {
      const size_t LCount = LLength & 0x7F;
      if (LCount == 0 || LCount > 4 || LCount > AEnd - APos) return false;
      LLength = 0;
      for (size_t I = 0; I < LCount; ++I) LLength = (LLength << 8) | static_cast<uint8_t>(AData[APos++]);
    }
    if (LLength > AEnd - APos) return false;
    const size_t LEnd = APos + LLength;
    if (LTag & ASN1_CONSTRUCTED) {
      if (!WholeItems(AData, APos, LEnd, ADepth + 1)) return false;
    } else {
      const auto First = [&] { return static_cast<uint8_t>(AData[APos]); };
      switch (LTag) {
        case ASN1_INT:
          if (LLength < 1 || LLength > 4) return false;
          break;
        case ASN1_COUNTER:
        case ASN1_GAUGE:
        case ASN1_TIMETICKS:
          if (LLength < 1 || LLength > 5 || (LLength == 5 && First() != 0)) return false;
          break;
        case CCounter64:
          if (LLength < 1 || LLength > 9 || (LLength == 9 && First() != 0)) return false;
          break;
        case ASN1_IPADDR:
          if (LLength != 4) return false;
          break;
        case ASN1_OBJID:
          if (LLength < 1 || (static_cast<uint8_t>(AData[LEnd - 1]) & 0x80) != 0) return false;
          break;
        default:
          break;
      }
    }
    APos = LEnd;
    if (ACount) ++*ACount;
  }
  return true;
}

}  // namespace

bool SNMPMessageIsWhole(const std::string& AData) {
  int32_t LItems = 0;
  return !AData.empty() && static_cast<uint8_t>(AData[0]) == ASN1_SEQ && WholeItems(AData, 0, AData.size(), 0, &LItems) &&
         LItems == 1;
}

// ---------------------------------------------------------------------------------------

TSNMPInfo::TSNMPInfo(TZnSNMP* AOwner)
    : FOwner(AOwner), FMIBOID(std::make_unique<TStringList>()), FMIBValue(std::make_unique<TStringList>()) {
  // Names and values compare exactly: identifiers and binary values have no case.
  FMIBOID->SetCaseSensitive(true);
  FMIBValue->SetCaseSensitive(true);
  if (FOwner) {
    Community = FOwner->Community();
    Port = FOwner->Port();
  }
}

TSNMPInfo::~TSNMPInfo() = default;

int32_t TSNMPInfo::ValueType(int32_t AIndex) const {
  const int32_t LTag = ObjectTag(FMIBValue->Objects(AIndex));
  return LTag == 0 ? ASN1_OCTSTR : LTag;
}

void TSNMPInfo::Clear() {
  Version = 0;
  PDUType = 0;
  ID = 0;
  ErrorStatus = 0;
  ErrorIndex = 0;
  if (FOwner) {
    Community = FOwner->Community();
    Port = this == &FOwner->Trap() ? FOwner->TrapPort() : FOwner->Port();
    Host = FOwner->Host();
  }
  FMIBOID->Clear();
  FMIBValue->Clear();
}

void TSNMPInfo::SyncMIB() {
  while (FMIBValue->Count() < FMIBOID->Count()) FMIBValue->Add(std::string());
}

void TSNMPInfo::MIBAdd(const std::string& AMIB, const std::string& AValue, int32_t AValueType) {
  SyncMIB();
  const int32_t LIndex = FMIBOID->Add(AMIB);
  if (FMIBValue->Count() > FMIBOID->Count()) {
    FMIBValue->Put(LIndex, AValue);
    FMIBValue->PutObject(LIndex, TagObject(AValueType));
  } else {
    FMIBValue->AddObject(AValue, TagObject(AValueType));
  }
}

void TSNMPInfo::MIBDelete(int32_t AIndex) {
  SyncMIB();
  FMIBOID->Delete(AIndex);
  if (AIndex < FMIBValue->Count()) FMIBValue->Delete(AIndex);
}

std::string TSNMPInfo::MIBGet(const std::string& AMIB) {
  SyncMIB();
  const int32_t LIndex = FMIBOID->IndexOf(AMIB);
  return LIndex < 0 ? std::string() : FMIBValue->Get(LIndex);
}

std::string TSNMPInfo::EncodeBuf() {
  SyncMIB();
  std::string LBindings;
  for (int32_t I = 0; I < FMIBOID->Count(); ++I) {
    const int32_t LTag = ValueType(I);
    const std::string& LText = FMIBValue->Get(I);
    std::string LValue;
    switch (LTag) {
      case ASN1_INT:
        LValue = ASNObject(ASNEncInt(StrToIntDef(LText, 0)), ASN1_INT);
        break;
      case ASN1_NULL:
        LValue = ASNObject(std::string(), ASN1_NULL);
        break;
      case ASN1_OBJID:
        LValue = ASNObject(MibToId(LText), ASN1_OBJID);
        break;
      case ASN1_IPADDR:
        LValue = ASNObject(IPv4TextToBytes(LText), ASN1_IPADDR);
        break;
      case ASN1_COUNTER:
      case ASN1_GAUGE:
      case ASN1_TIMETICKS:
        LValue = ASNObject(ASNEncUInt(UIntValue(LText)), LTag);
        break;
      default:
        LValue = ASNObject(LText, LTag);
        break;
    }
    LBindings += ASNObject(ASNObject(MibToId(FMIBOID->Get(I)), ASN1_OBJID) + LValue, ASN1_SEQ);
  }
  const std::string LPDU = ASNObject(ASNEncInt(ID), ASN1_INT) + ASNObject(ASNEncInt(ErrorStatus), ASN1_INT) +
                           ASNObject(ASNEncInt(ErrorIndex), ASN1_INT) + ASNObject(LBindings, ASN1_SEQ);
  return ASNObject(ASNObject(ASNEncInt(Version), ASN1_INT) + ASNObject(Community, ASN1_OCTSTR) + ASNObject(LPDU, PDUType),
                   ASN1_SEQ);
}

void TSNMPInfo::DecodeBindings(int32_t& VStart, int32_t AEnd, const std::string& ABuffer) {
  int32_t LType = 0;
  ASNItem(VStart, ABuffer, LType);  // the binding list's header
  // The walk ends at the first binding that is not whole, so a message whose lengths claim
  // more than it holds gives the bindings it does hold, and every pass moves forward.
  while (VStart < AEnd) {
    const int32_t LBefore = VStart;
    ASNItem(VStart, ABuffer, LType);  // the binding's header
    if (LType != ASN1_SEQ) break;
    const std::string LName = ASNItem(VStart, ABuffer, LType);
    if (LType != ASN1_OBJID || LName.empty()) break;
    int32_t LValueEnd = VStart + 1;
    const int32_t LValueLength = ASNDecLen(LValueEnd, ABuffer);
    if (LValueLength < 0 || int64_t(LValueEnd) + LValueLength > int64_t(ABuffer.size()) + 1) break;
    const std::string LValue = ASNItem(VStart, ABuffer, LType);
    if (VStart <= LBefore) break;
    MIBAdd(LName, LValue, LType);
  }
}

void TSNMPInfo::DecodeBuf(const std::string& ABuffer) {
  int32_t LStart = 2;  // after the outer SEQUENCE tag
  int32_t LType = 0;
  const int32_t LLength = ASNDecLen(LStart, ABuffer);
  const int32_t LEnd = LLength < 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(int64_t(LStart) + LLength, int64_t(ABuffer.size()) + 1));
  Version = StrToIntDef(ASNItem(LStart, ABuffer, LType), 0);
  SetCommunity(ASNItem(LStart, ABuffer, LType));
  PDUType = StrToIntDef(ASNItem(LStart, ABuffer, LType), 0);
  ID = StrToIntDef(ASNItem(LStart, ABuffer, LType), 0);
  ErrorStatus = StrToIntDef(ASNItem(LStart, ABuffer, LType), 0);
  ErrorIndex = StrToIntDef(ASNItem(LStart, ABuffer, LType), 0);
  DecodeBindings(LStart, LEnd, ABuffer);
}

int32_t TSNMPInfo::EncodeTrap() {
  SyncMIB();
  std::string LBindings;
  for (int32_t I = 0; I < FMIBOID->Count(); ++I) {
    LBindings += ASNObject(ASNObject(MibToId(FMIBOID->Get(I)), ASN1_OBJID) + ASNObject(FMIBValue->Get(I), ASN1_OCTSTR),
                           ASN1_SEQ);
  }
  const std::string LPDU = ASNObject(MibToId(Enterprise), ASN1_OBJID) + ASNObject(IPv4TextToBytes(Host), ASN1_IPADDR) +
                           ASNObject(ASNEncInt(GenTrap), ASN1_INT) + ASNObject(ASNEncInt(SpecTrap), ASN1_INT) +
                           ASNObject(ASNEncInt(TimeTicks), ASN1_TIMETICKS) + ASNObject(LBindings, ASN1_SEQ);
  Buffer = ASNObject(ASNObject(ASNEncInt(Version), ASN1_INT) + ASNObject(Community, ASN1_OCTSTR) + ASNObject(LPDU, PDUType),
                     ASN1_SEQ);
  return 1;
}

int32_t TSNMPInfo::DecodeTrap() {
  const std::string LBuffer = Buffer;
  int32_t LStart = 2;
  int32_t LType = 0;
  const int32_t LLength = ASNDecLen(LStart, LBuffer);
  const int32_t LEnd = LLength < 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(int64_t(LStart) + LLength, int64_t(LBuffer.size()) + 1));
  Version = StrToIntDef(ASNItem(LStart, LBuffer, LType), 0);
  SetCommunity(ASNItem(LStart, LBuffer, LType));
  PDUType = StrToIntDef(ASNItem(LStart, LBuffer, LType), PDUTrap);
  Enterprise = ASNItem(LStart, LBuffer, LType);
  Host = ASNItem(LStart, LBuffer, LType);
  GenTrap = StrToIntDef(ASNItem(LStart, LBuffer, LType), 0);
  SpecTrap = StrToIntDef(ASNItem(LStart, LBuffer, LType), 0);
  // TimeTicks arrive unsigned; a value beyond the signed 32-bit range reads as 0.
  int64_t LTicks = 0;
  TimeTicks = TryStrToInt64(ASNItem(LStart, LBuffer, LType), LTicks) && LTicks <= INT32_MAX && LTicks >= INT32_MIN
                  ? static_cast<int32_t>(LTicks)
                  : 0;
  DecodeBindings(LStart, LEnd, LBuffer);
  return 1;
}

void TSNMPInfo::SetCommunity(const std::string& AValue) {
  if (AValue == Community) return;
  Clear();
  Community = AValue;
}

// ---------------------------------------------------------------------------------------

TZnSNMP::TZnSNMP(TComponent* AOwner) : TZnUDPClient(AOwner) {
  SetPort(161);
  FTrapPort = 162;
  FCommunity = "public";
  FQuery = std::make_unique<TSNMPInfo>(this);
  FReply = std::make_unique<TSNMPInfo>(this);
  FTrap = std::make_unique<TSNMPInfo>(this);
  FQuery->Clear();
  FReply->Clear();
  FTrap->Clear();
  SetReceiveTimeout(5000);
}

TZnSNMP::~TZnSNMP() = default;

void TZnSNMP::SetCommunity(const std::string& AValue) {
  if (AValue == FCommunity) return;
  FCommunity = AValue;
  FQuery->SetCommunity(AValue);
  FReply->SetCommunity(AValue);
  FTrap->SetCommunity(AValue);
}

bool TZnSNMP::ReceiveDatagram(std::string& VData, std::string& VPeerIP, int32_t& VPeerPort, int32_t AMSec) {
  // A whole UDP datagram always fits, so none is ever cut.
  TZnBytes LBuffer(65536);
  int32_t LCount = 0;
  try {
    LCount = ReceiveBuffer(LBuffer, VPeerIP, VPeerPort, AMSec);
  } catch (const EZnSocketError& E) {
    // The peer's port is unreachable (reset, or refused on a connected socket): no reply.
    if (E.LastError() != CErrConnReset && E.LastError() != CErrConnRefused) throw;
    LCount = 0;
  }
  VData.assign(reinterpret_cast<const char*>(LBuffer.data()), static_cast<size_t>(LCount));
  return LCount > 0;
}

bool TZnSNMP::SendQuery() {
  FReply->Clear();
  FReply->Buffer.clear();
  if (FQuery->ID == 0) FQuery->ID = RandomRequestID();
  FQuery->Buffer = FQuery->EncodeBuf();
  const std::string LHost = FQuery->Host;
  const int32_t LPort = FQuery->Port;
  const std::string LAddress = CanonicalAddress(GStack->ResolveHost(LHost, IPVersion()), IPVersion());
  SendBuffer(LAddress, LPort, ToBytes(FQuery->Buffer, enANSI));

  // Only the queried host and port, answering this request ID, make the reply; anything
  // else arriving meanwhile is dropped, all within one deadline.
  const int32_t LWait = ReceiveWait(-1);
  const uint32_t LStarted = Ticks();
  while (true) {
    int32_t LLeft = -2;
    if (LWait >= 0) {
      const uint32_t LElapsed = GetTickDiff(LStarted, Ticks());
      if (LElapsed >= static_cast<uint32_t>(LWait)) return false;
      LLeft = LWait - static_cast<int32_t>(LElapsed);
    }
    std::string LData;
    std::string LPeerIP;
    int32_t LPeerPort = 0;
    if (!ReceiveDatagram(LData, LPeerIP, LPeerPort, LLeft)) {
      if (LWait >= 0) return false;
      continue;
    }
    if (LPeerPort != LPort || CanonicalAddress(LPeerIP, IPVersion()) != LAddress) continue;
    FReply->Clear();
    FReply->Buffer = LData;
    // A reply from the agent that does not decode whole is a failed query, not an empty answer.
    if (!SNMPMessageIsWhole(LData)) {
      FReply->Clear();
      return false;
    }
    FReply->DecodeBuf(LData);
    if (FReply->ID != FQuery->ID) {
      FReply->Clear();
      FReply->Buffer.clear();
      continue;
    }
    return FReply->ErrorStatus == 0;
  }
}

bool TZnSNMP::QuickSend(const std::string& AMib, const std::string& ACommunity, const std::string& AHost,
                        std::string& VValue) {
  SetCommunity(ACommunity);
  SetHost(AHost);
  FQuery->Clear();
  FQuery->PDUType = PDUGetRequest;
  FQuery->MIBAdd(AMib, std::string(), ASN1_OCTSTR);
  const bool LResult = SendQuery();
  if (LResult) VValue = FReply->MIBGet(AMib);
  return LResult;
}

int32_t TZnSNMP::SendTrap() {
  FTrap->PDUType = PDUTrap;
  FTrap->EncodeTrap();
  SendBuffer(FTrap->Host, FTrap->Port, ToBytes(FTrap->Buffer, enANSI));
  return 1;
}

int32_t TZnSNMP::ReceiveTrap() {
  FTrap->PDUType = PDUTrap;
  std::string LPeerIP;
  int32_t LPeerPort = 0;
  std::string LData;
  ReceiveDatagram(LData, LPeerIP, LPeerPort, -1);
  FTrap->Buffer = LData;
  FTrap->Host = LPeerIP;
  FTrap->Port = LPeerPort;
  if (LData.empty()) return 0;
  return FTrap->DecodeTrap();
}

int32_t TZnSNMP::QuickSendTrap(const std::string& ADestHost, const std::string& AEnterprise,
                               const std::string& ACommunity, int32_t ADestPort, int32_t AGeneric, int32_t ASpecific,
                               TStringList& AMIBName, TStringList& AMIBValue) {
  if (AMIBValue.Count() < AMIBName.Count()) {
    throw EZnException(Format(RSSNMPTrapValuesMissing, AMIBName.Count(), AMIBValue.Count()));
  }
  FTrap->Clear();
  FTrap->Community = ACommunity;
  FTrap->Host = ADestHost;
  FTrap->Port = ADestPort;
  FTrap->Enterprise = AEnterprise;
  FTrap->GenTrap = AGeneric;
  FTrap->SpecTrap = ASpecific;
  for (int32_t I = 0; I < AMIBName.Count(); ++I) {
    FTrap->MIBAdd(AMIBName[I], AMIBValue[I], ObjectTag(AMIBValue.Objects(I)));
  }
  return SendTrap();
}

int32_t TZnSNMP::QuickReceiveTrap(std::string& VSrcIP, std::string& VEnterprise, std::string& VCommunity,
                                  int32_t& VSrcPort, int32_t& VGeneric, int32_t& VSpecific, int32_t& VSeconds,
                                  TStringList& VMIBName, TStringList& VMIBValue) {
  if (ReceiveTrap() == 0) return 0;
  VSrcIP = FTrap->Host;
  VSrcPort = FTrap->Port;
  VEnterprise = FTrap->Enterprise;
  VCommunity = FTrap->Community;
  VGeneric = FTrap->GenTrap;
  VSpecific = FTrap->SpecTrap;
  VSeconds = FTrap->TimeTicks;
  VMIBName.Clear();
  VMIBValue.Clear();
  for (int32_t I = 0; I < FTrap->ValueCount(); ++I) {
    VMIBName.Add(FTrap->ValueOID(I));
    VMIBValue.AddObject(FTrap->Value(I), TagObject(FTrap->ValueType(I)));
  }
  return 1;
}

}  // namespace Zarn
