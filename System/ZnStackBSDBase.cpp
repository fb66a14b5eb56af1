/*
 * Implements the generic socket operations on top of the WS... calls of a back end, adding range
 * checks, address translation and error raising. Send, for one, checks its range and hands a raw
 * pointer to the back end. A result of -1 becomes an exception: CheckForSocketError reads the last
 * error and RaiseSocketError picks the class. That error must be read straight after the failing
 * call, before another call can replace it. GBSDStack is shared state, set by the constructor and
 * cleared by the destructor.
 */
#include <Zarn/System/ZnStackBSDBase.h>

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace Zarn {

TZnStackBSDBase* GBSDStack = nullptr;

namespace {

struct TZnErrorText {
  int32_t FCode;
  const char* FText;
};

constexpr TZnErrorText GErrorTexts[] = {
    {10004, RSStackEINTR},           {10009, RSStackEBADF},          {10013, RSStackEACCES},
    {10014, RSStackEFAULT},          {10022, RSStackEINVAL},         {10024, RSStackEMFILE},
    {10035, RSStackEWOULDBLOCK},     {10036, RSStackEINPROGRESS},    {10037, RSStackEALREADY},
    {10038, RSStackENOTSOCK},        {10039, RSStackEDESTADDRREQ},   {10040, RSStackEMSGSIZE},
    {10041, RSStackEPROTOTYPE},      {10042, RSStackENOPROTOOPT},    {10043, RSStackEPROTONOSUPPORT},
    {10044, RSStackESOCKTNOSUPPORT}, {10045, RSStackEOPNOTSUPP},     {10046, RSStackEPFNOSUPPORT},
    {10047, RSStackEAFNOSUPPORT},    {10048, RSStackEADDRINUSE},     {10049, RSStackEADDRNOTAVAIL},
    {10050, RSStackENETDOWN},        {10051, RSStackENETUNREACH},    {10052, RSStackENETRESET},
    {10053, RSStackECONNABORTED},    {10054, RSStackECONNRESET},     {10055, RSStackENOBUFS},
    {10056, RSStackEISCONN},         {10057, RSStackENOTCONN},       {10058, RSStackESHUTDOWN},
    {10059, RSStackETOOMANYREFS},    {10060, RSStackETIMEDOUT},      {10061, RSStackECONNREFUSED},
    {10062, RSStackELOOP},           {10063, RSStackENAMETOOLONG},   {10064, RSStackEHOSTDOWN},
    {10065, RSStackEHOSTUNREACH},    {10066, RSStackENOTEMPTY},      {10109, RSStackTypeNotFound},
    // The resolver's failures.
    {11001, RSStackHostNotFound},    {11002, RSStackTryAgain},       {11003, RSStackNoRecovery},
    {11004, RSStackNoData},
};

constexpr int32_t Zn_WSAEINVAL = 10022;
constexpr int32_t Zn_WSAENOTSOCK = 10038;
constexpr int32_t Zn_WSAEWOULDBLOCK = 10035;

// The level of the IP options of a version.
int32_t IPLevel(TZnIPVersion AIPVersion) { return AIPVersion == Zn_IPv6 ? IPPROTO_IPV6 : IPPROTO_IP; }

// The size is compared with what is left after the offset, in 64 bits, so no sum can overflow.
// With 10 bytes, offset 4 and size 6 pass, size 7 raises, and offset 10 with size 0 is a valid
// empty range.
void CheckRange(const TZnBytes& ABuffer, int32_t AOffset, int32_t ASize) {
  const int64_t LLength = static_cast<int64_t>(ABuffer.size());
  EZnRangeException::IfTrue(AOffset < 0 || AOffset > LLength || ASize < 0 || ASize > LLength - AOffset,
                            RSIndexOutOfBounds);
}

}  // namespace

TZnStackBSDBase::TZnStackBSDBase() { GBSDStack = this; }

TZnStackBSDBase::~TZnStackBSDBase() {
  // A newer stack may have taken the pointer over; destroying an older one must not clear it.
  if (GBSDStack == this) GBSDStack = nullptr;
}

void TZnStackBSDBase::IPVersionUnsupported() { EZnIPVersionUnsupported::Toss(RSStackIPVersionUnsupported); }

TZnStackSocketHandle TZnStackBSDBase::NewSocketHandle(int32_t ASocketType, int32_t AProtocol,
                                                      TZnIPVersion AIPVersion, bool AOverlapped) {
  // The version indexes the two-entry ZnIPFamily below, so other values have to be refused first.
  if (AIPVersion != Zn_IPv4 && AIPVersion != Zn_IPv6) IPVersionUnsupported();
  return CheckForSocketError(WSSocket(ZnIPFamily[AIPVersion], ASocketType, AProtocol, AOverlapped));
}

int32_t TZnStackBSDBase::Receive(TZnStackSocketHandle ASocket, TZnBytes& VBuffer) {
  return CheckForSocketError(WSRecv(ASocket, VBuffer.data(), static_cast<int32_t>(VBuffer.size()), 0));
}

int32_t TZnStackBSDBase::Send(TZnStackSocketHandle ASocket, const TZnBytes& ABuffer, int32_t AOffset, int32_t ASize) {
  // -1 stands for everything from the offset on: 10 bytes with offset 4 give 6. An offset past the
  // end gives a negative size, which CheckRange refuses.
  if (ASize == -1) ASize = static_cast<int32_t>(ABuffer.size()) - AOffset;
  CheckRange(ABuffer, AOffset, ASize);
  // No CheckForSocketError here, since WSSend raises its own errors. The result may be less than
  // ASize, and the caller then has to send the rest.
  return WSSend(ASocket, ABuffer.data() + AOffset, ASize, 0);
}

// The result is larger than the buffer when the datagram was cut, so compare it with
// VBuffer.size() before using it as a length.
int32_t TZnStackBSDBase::ReceiveFrom(TZnStackSocketHandle ASocket, TZnBytes& VBuffer, std::string& VIP,
                                     int32_t& VPort, TZnIPVersion AIPVersion) {
  return CheckForSocketError(
      RecvFrom(ASocket, VBuffer.data(), static_cast<int32_t>(VBuffer.size()), 0, VIP, VPort, AIPVersion));
}

int32_t TZnStackBSDBase::SendTo(TZnStackSocketHandle ASocket, const TZnBytes& ABuffer, int32_t AOffset,
                                const std::string& AIP, int32_t APort, TZnIPVersion AIPVersion) {
  const int32_t LSize = static_cast<int32_t>(ABuffer.size()) - AOffset;
  CheckRange(ABuffer, AOffset, LSize);
  WSSendTo(ASocket, ABuffer.data() + AOffset, LSize, 0, AIP, APort, AIPVersion);
  // WSSendTo raises on a short send, so coming back from it means that all LSize bytes went out.
  return LSize;
}

void TZnStackBSDBase::SetMulticastTTL(TZnStackSocketHandle ASocket, uint8_t AValue, TZnIPVersion AIPVersion) {
  // The option is passed as a four-byte integer, so the single byte is widened before its address
  // is taken.
  const int32_t LValue = AValue;
  SetSocketOption(ASocket, IPLevel(AIPVersion), AIPVersion == Zn_IPv6 ? IPV6_MULTICAST_HOPS : IP_MULTICAST_TTL,
                  &LValue, sizeof(LValue));
}

void TZnStackBSDBase::SetLoopBack(TZnStackSocketHandle ASocket, bool AValue, TZnIPVersion AIPVersion) {
  const int32_t LValue = AValue ? 1 : 0;
  SetSocketOption(ASocket, IPLevel(AIPVersion), AIPVersion == Zn_IPv6 ? IPV6_MULTICAST_LOOP : IP_MULTICAST_LOOP,
                  &LValue, sizeof(LValue));
}

void TZnStackBSDBase::AddMulticastMembership(TZnStackSocketHandle ASocket, const std::string& AGroupIP,
                                             const std::string& /*ALocalIP*/, TZnIPVersion /*AIPVersion*/) {
  SetMulticastMembership(ASocket, AGroupIP, true);
}

void TZnStackBSDBase::DropMulticastMembership(TZnStackSocketHandle ASocket, const std::string& AGroupIP,
                                              const std::string& /*ALocalIP*/, TZnIPVersion /*AIPVersion*/) {
  SetMulticastMembership(ASocket, AGroupIP, false);
}

// The group's text alone picks the protocol, and text that is neither kind of multicast group
// leaves the socket untouched without an error. Joining and leaving fill the same record, so a
// leave names the same interface as its join.
void TZnStackBSDBase::SetMulticastMembership(TZnStackSocketHandle ASocket, const std::string& AGroupIP, bool AJoin) {
  if (IsValidIPv4MulticastGroup(AGroupIP)) {
    ip_mreq LRequest{};
    TranslateStringToTInAddr(AGroupIP, &LRequest.imr_multiaddr, Zn_IPv4);
    LRequest.imr_interface.s_addr = htonl(INADDR_ANY);
    SetSocketOption(ASocket, IPPROTO_IP, AJoin ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &LRequest, sizeof(LRequest));
  } else if (IsValidIPv6MulticastGroup(AGroupIP)) {
    ipv6_mreq LRequest{};
    TranslateStringToTInAddr(AGroupIP, &LRequest.ipv6mr_multiaddr, Zn_IPv6);
    LRequest.ipv6mr_interface = 0;
    SetSocketOption(ASocket, IPPROTO_IPV6, AJoin ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, &LRequest, sizeof(LRequest));
  }
}

// Success gives 0 rather than AResult, so a byte count is lost here. A result of 12 gives 0; -1
// with the last error 10035 gives 10035 if that is in AIgnore and raises otherwise.
int32_t TZnStackBSDBase::CheckForSocketError(int32_t AResult, std::initializer_list<int32_t> AIgnore) {
  if (AResult != Zn_SOCKET_ERROR) return 0;
  const int32_t LErr = WSGetLastError();
  if (std::find(AIgnore.begin(), AIgnore.end(), LErr) == AIgnore.end()) RaiseSocketError(LErr);
  return LErr;
}

int32_t TZnStackBSDBase::CheckForSocketError(int32_t AResult) {
  if (AResult == Zn_SOCKET_ERROR) RaiseLastSocketError();
  return AResult;
}

void TZnStackBSDBase::RaiseLastSocketError() { RaiseSocketError(WSGetLastError()); }

void TZnStackBSDBase::RaiseSocketError(int32_t AErr) {
  if (AErr == Zn_WSAENOTSOCK) throw EZnNotASocket(AErr, WSTranslateSocketErrorMsg(AErr));
  throw EZnSocketError(AErr, WSTranslateSocketErrorMsg(AErr));
}

std::string TZnStackBSDBase::ErrorTableText(int32_t AErr) {
  const auto LEntry = std::find_if(std::begin(GErrorTexts), std::end(GErrorTexts),
                                   [AErr](const TZnErrorText& AText) { return AText.FCode == AErr; });
  return LEntry != std::end(GErrorTexts) ? LEntry->FText : "";
}

std::string TZnStackBSDBase::WSTranslateSocketErrorMsg(int32_t AErr) {
  return Format(RSStackError, AErr, ErrorTableText(AErr));
}

// An ignored error comes back as its non-zero number, so comparing with 0 tells a would-block from
// a success.
bool TZnStackBSDBase::WouldBlock(int32_t AResult) { return CheckForSocketError(AResult, {Zn_WSAEWOULDBLOCK}) != 0; }

std::string TZnStackBSDBase::TranslateTInAddrToString(const void* AInAddr, TZnIPVersion AIPVersion) {
  // Every accepted connection comes here for its peer's address: the digits are written
  // directly (decimal octets; upper-case hexadecimal groups without leading zeros).
  const auto* LBytes = static_cast<const uint8_t*>(AInAddr);
  const auto LAppend = [](std::string& VText, unsigned AValue, int ABase) {
    // Eight characters are enough: the longest pieces are 255 in decimal and FFFF in hexadecimal.
    char LDigits[8];
    char* const LEnd = std::to_chars(LDigits, LDigits + sizeof LDigits, AValue, ABase).ptr;
    for (char* P = LDigits; P != LEnd; ++P) *P = UpCase(*P);
    VText.append(LDigits, LEnd);
  };
  std::string LResult;
  switch (AIPVersion) {
    case Zn_IPv4:
      for (int I = 0; I < 4; ++I) {
        if (I > 0) LResult += '.';
        LAppend(LResult, LBytes[I], 10);
      }
      return LResult;
    case Zn_IPv6:
      for (int I = 0; I < 8; ++I) {
        if (I > 0) LResult += ':';
        // The bytes are in network order, high byte first: 0x20 and 0x01 give 0x2001. Zero groups
        // are all written out, so the loopback address reads 0:0:0:0:0:0:0:1.
        LAppend(LResult, unsigned(LBytes[I * 2] << 8) | LBytes[I * 2 + 1], 16);
      }
      return LResult;
  }
  IPVersionUnsupported();
}

// VInAddr must have room for 4 bytes with IPv4 and 16 with IPv6; they are written in network
// order.
void TZnStackBSDBase::TranslateStringToTInAddr(const std::string& AIP, void* VInAddr, TZnIPVersion AIPVersion) {
  auto* LBytes = static_cast<uint8_t*>(VInAddr);
  switch (AIPVersion) {
    case Zn_IPv4: {
      // Text that is not an address would otherwise become some other address (256 wrapping
      // to 0): refuse it as the OS refuses an invalid argument.
      if (!IsIP(AIP)) throw EZnSocketError(Zn_WSAEINVAL, Format(RSStackError, Zn_WSAEINVAL, ErrorTableText(Zn_WSAEINVAL)));
      std::string LRest = AIP;
      for (int I = 0; I < 4; ++I) LBytes[I] = static_cast<uint8_t>(StrToInt(Trim(Fetch(LRest, "."))));
      return;
    }
    case Zn_IPv6: {
      // Parsing comes before the first write, so text that is refused leaves the target bytes as
      // they were.
      const TZnIPv6Address LAddress = IPv6ToZnIPv6Address(AIP);
      for (int I = 0; I < 8; ++I) {
        LBytes[I * 2] = static_cast<uint8_t>(LAddress[I] >> 8);
        LBytes[I * 2 + 1] = static_cast<uint8_t>(LAddress[I] & 0xFF);
      }
      return;
    }
  }
  IPVersionUnsupported();
}

}  // namespace Zarn
