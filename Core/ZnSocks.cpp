/*
 * Speaks SOCKS 4, 4A and 5 to a proxy server, for outgoing connections, for one incoming
 * connection the proxy accepts, and for UDP relayed by the proxy. Each exchange builds a request
 * as bytes, writes it to the I/O handler and reads back a reply of counted length, so that the
 * data after it stays unread for the caller. FVersion picks the dialect. Bind must come before
 * Listen, which reads the second reply on the connection Bind opened, and OpenUDP before SendToUDP
 * and RecvFromUDP, which use the socket it connected to the relay. A refusal or a malformed reply
 * raises an exception.
 */
#include <Zarn/Core/ZnSocks.h>

#include <algorithm>

#include <Zarn/Core/ZnIOHandlerStack.h>
#include <Zarn/Core/ZnIPAddress.h>
#include <Zarn/Core/ZnLogBase.h>
#include <Zarn/Core/ZnResourceStringsCore.h>
#include <Zarn/Core/ZnSocketHandle.h>
#include <Zarn/Core/ZnTCPClient.h>

namespace Zarn {

namespace {

constexpr uint8_t Socks4Connect = 1;
constexpr uint8_t Socks4Bind = 2;
constexpr uint8_t Socks4Granted = 90;
constexpr uint8_t Socks5Connect = 1;
constexpr uint8_t Socks5Bind = 2;
constexpr uint8_t Socks5UDPAssociate = 3;
constexpr uint8_t Socks5NoAuthentication = 0;
constexpr uint8_t Socks5UsernamePassword = 2;
constexpr uint8_t AtypIPv4 = 1;
constexpr uint8_t AtypDomainName = 3;
constexpr uint8_t AtypIPv6 = 4;
constexpr size_t MaxSocks5Field = 255;  // every SOCKS 5 length is one byte
constexpr uint8_t Socks4ReplyVersion = 0;
constexpr uint8_t Socks5Version = 5;
constexpr uint8_t Socks5AuthVersion = 1;  // the version of the user name and password exchange
// What a log shows in place of a secret.
constexpr const char* HiddenSecret = "********";

// High byte first, as the wire wants it: 1080 (0x0438) is appended as 4, 56. Bits above the low 16
// are dropped without an error.
void AppendPort(TZnBytes& VBytes, int32_t APort) {
  VBytes.push_back(static_cast<uint8_t>(APort >> 8));
  VBytes.push_back(static_cast<uint8_t>(APort));
}

// The reverse of AppendPort: 4, 56 gives 4 * 256 + 56 = 1080. The index is not checked, so the
// caller makes sure that AIndex + 1 lies inside the array.
uint16_t PortAt(const TZnBytes& ABytes, size_t AIndex) {
  return static_cast<uint16_t>((ABytes[AIndex] << 8) | ABytes[AIndex + 1]);
}

std::string IPv4At(const TZnBytes& ABytes, size_t AIndex) {
  // The casts come before the shifts because a byte of 128 or more shifted by 24 would not fit a
  // signed int. The bytes 127, 0, 0, 1 become 0x7F000001.
  return MakeDWordIntoIPv4Address(uint32_t(ABytes[AIndex]) << 24 | uint32_t(ABytes[AIndex + 1]) << 16 |
                                  uint32_t(ABytes[AIndex + 2]) << 8 | uint32_t(ABytes[AIndex + 3]));
}

std::string IPv6At(const TZnBytes& ABytes, size_t AIndex) {
  TZnIPv6Address LAddress;
  // The address is held as 16-bit groups in the same byte order as a port, so PortAt reads them
  // too: group 3 comes from the bytes at AIndex + 6 and AIndex + 7.
  for (size_t I = 0; I < LAddress.size(); ++I) LAddress[I] = PortAt(ABytes, AIndex + 2 * I);
  return IPv6AddressToStr(LAddress);
}

// A field the caller gave that the wire format cannot carry: longer than its length byte
// allows, or (for the NUL-terminated SOCKS 4 fields) holding a NUL that would end it early.
void CheckField(const std::string& AValue, size_t AMaxLength, bool ANulTerminated, const char* AWhat) {
  const bool LBad = AValue.size() > AMaxLength || (ANulTerminated && AValue.find('\0') != std::string::npos);
  EZnSocksError::IfTrue(LBad, Format(RSSocksInvalidField, AWhat));
}

// Exactly ACount bytes of the proxy's reply; a proxy that closes or times out instead did
// not respond. Reads never take more than the reply's own bytes from the connection.
TZnBytes ReadReply(TZnIOHandler* AIOHandler, int32_t ACount) {
  TZnBytes LResult;
  try {
    AIOHandler->ReadBytes(LResult, ACount, false);
  } catch (const EZnException&) {
    // The handler's own exception is replaced, so callers see one error type for a proxy that fell
    // silent; exceptions not derived from EZnException pass through unchanged.
    EZnSocksServerRespondError::Toss(RSSocksServerRespondError);
  }
  return LResult;
}

TZnSocketHandle* BindingOf(TZnIOHandler* AIOHandler) {
  auto LSocket = dynamic_cast<TZnIOHandlerSocket*>(AIOHandler);
  // The cast gives null for a handler that is not socket based, and the assertion stops that case
  // as well as a handler without a binding. The binding stays the handler's.
  ZN_ASSERT(LSocket && LSocket->Binding(), "a SOCKS bind needs an open socket I/O handler");
  return LSocket->Binding();
}

void RaiseSocks4Error(uint8_t ACode) {
  // The cases have no break: Toss throws, and that alone keeps one case from running into the
  // next. A new case must throw as well.
  switch (ACode) {
    case 91: EZnSocksRequestFailed::Toss(RSSocksRequestFailed);
    case 92: EZnSocksRequestServerFailed::Toss(RSSocksRequestServerFailed);
    case 93: EZnSocksRequestIdentFailed::Toss(RSSocksRequestIdentFailed);
    default: EZnSocksUnknownError::Toss(RSSocksUnknownError);
  }
}

void RaiseSocks5Error(uint8_t ACode) {
  // As in RaiseSocks4Error, each case leaves by throwing. Callers pass only a code other than 0,
  // since 0 is success and would end up here as an unknown error.
  switch (ACode) {
    case 1: EZnSocksServerGeneralError::Toss(RSSocksServerGeneralError);
    case 2: EZnSocksServerPermissionError::Toss(RSSocksServerPermissionError);
    case 3: EZnSocksServerNetUnreachableError::Toss(RSSocksServerNetUnreachableError);
    case 4: EZnSocksServerHostUnreachableError::Toss(RSSocksServerHostUnreachableError);
    case 5: EZnSocksServerConnectionRefusedError::Toss(RSSocksServerConnectionRefusedError);
    case 6: EZnSocksServerTTLExpiredError::Toss(RSSocksServerTTLExpiredError);
    case 7: EZnSocksServerCommandError::Toss(RSSocksServerCommandError);
    case 8: EZnSocksServerAddressError::Toss(RSSocksServerAddressError);
    default: EZnSocksUnknownError::Toss(RSSocksUnknownError);
  }
}

// The SOCKS 5 address of AHost: its type byte, then the address in network order or the
// length-prefixed name.
void AppendSocks5Address(TZnBytes& VBytes, const std::string& AHost) {
  std::unique_ptr<TZnIPAddress> LAddress;
  // An address literal is sent in binary form; anything else leaves LAddress null and goes out as
  // a name, which the proxy then resolves, so no local lookup is made.
  if (!TZnIPAddress::MakeCanonicalIPv6Address(AHost).empty() || TZnStack::IsIP(AHost)) {
    LAddress = TZnIPAddress::MakeAddressObject(AHost);
  }
  if (LAddress) {
    VBytes.push_back(LAddress->AddrType() == Zn_IPv6 ? AtypIPv6 : AtypIPv4);
    AppendBytes(VBytes, LAddress->GetHToNBytes());
    return;
  }
  // The check must come before the cast below, which would turn a length of 256 into 0. The name
  // example.com is sent as 3, 11 and its 11 characters.
  CheckField(AHost, MaxSocks5Field, false, "host name");
  VBytes.push_back(AtypDomainName);
  VBytes.push_back(static_cast<uint8_t>(AHost.size()));
  AppendString(VBytes, AHost);
}

// Sends ABytes past any write buffering the handler has open.
void WriteDirect(TZnIOHandler* AIOHandler, TZnBytes ABytes) { AIOHandler->WriteDirect(ABytes); }

// A reply's version byte: a peer that answers with another version is no proxy of this kind.
void CheckReplyVersion(uint8_t AVersion, uint8_t AExpected) {
  if (AVersion != AExpected) {
    EZnSocksServerRespondError::Toss(Format(RSSocksReplyVersionError, int32_t(AVersion), int32_t(AExpected)));
  }
}

}  // namespace

TZnSocksInfo::TZnSocksInfo(TComponent* AOwner) : TZnCustomTransparentProxy(AOwner) { FPort = 1080; }

TZnSocksInfo::~TZnSocksInfo() = default;

TZnCustomTransparentProxyClass TZnSocksInfo::ClassType() const {
  return TZnCustomTransparentProxyClass::Of<TZnSocksInfo>("TZnSocksInfo");
}

// Enabled is derived from the version and not stored, which is why OpenBindControlConnection can
// switch the proxy off just by changing FVersion.
bool TZnSocksInfo::GetEnabled() const { return FVersion != svNoSocks; }

void TZnSocksInfo::AssignTo(TPersistent* ADest) const {
  // A destination of another proxy class skips the SOCKS fields and still gets what the base class
  // copies.
  if (auto LDest = dynamic_cast<TZnSocksInfo*>(ADest)) {
    LDest->FAuthentication = FAuthentication;
    LDest->FVersion = FVersion;
  }
  TZnCustomTransparentProxy::AssignTo(ADest);
}

void TZnSocksInfo::MakeConnection(TZnIOHandler* AIOHandler, const std::string& AHost, int32_t APort,
                                  TZnIPVersion AIPVersion) {
  (void)AIPVersion;
  switch (FVersion) {
    case svSocks4:
    // SOCKS 4 and 4A share one path; they part only in MakeSocks4Request, over who resolves the
    // host name.
    case svSocks4A: MakeSocks4Connection(AIOHandler, AHost, APort); break;
    case svSocks5: MakeSocks5Connection(AIOHandler, AHost, APort); break;
    case svNoSocks: break;
  }
}

// The first half of a bind: it returns once the proxy has named the address it listens on. The
// incoming connection is reported by a second reply, which Listen waits for.
void TZnSocksInfo::Bind(TZnIOHandler* AIOHandler, const std::string& AHost, int32_t APort, TZnIPVersion AIPVersion) {
  (void)AIPVersion;
  switch (FVersion) {
    case svSocks4:
    case svSocks4A: MakeSocks4Bind(AIOHandler, AHost, APort); break;
    case svSocks5: MakeSocks5Bind(AIOHandler, AHost, APort); break;
    case svNoSocks: break;
  }
}

// False means no proxy version is set or no reply came in time. A second reply that reports a
// failure raises instead.
bool TZnSocksInfo::Listen(TZnIOHandler* AIOHandler, int32_t ATimeOut) {
  if (FVersion == svNoSocks) return false;
  TZnSocketHandle* LBinding = BindingOf(AIOHandler);
  // The second reply may already sit in the input buffer, read together with the first.
  if (AIOHandler->InputBufferIsEmpty() && !LBinding->Readable(ATimeOut)) return false;
  std::string LIP;
  int32_t LPort = 0;
  TZnIPVersion LIPVersion = Zn_IPv4;
  if (FVersion == svSocks5) {
    ReadSocks5Reply(AIOHandler, LIP, LPort, LIPVersion, true);
  } else {
    ReadSocks4Reply(AIOHandler, LIP, LPort);
  }
  // The socket itself is still connected to the proxy; the binding now shows the peer the proxy
  // accepted. For SOCKS 4 the version stays at its initial Zn_IPv4, as that reply has room for
  // nothing else.
  LBinding->SetPeer(LIP, LPort, LIPVersion);
  return true;
}

// -- SOCKS 4 and 4A ------------------------------------------------------------------------

void TZnSocksInfo::MakeSocks4Request(TZnIOHandler* AIOHandler, const std::string& AHost, int32_t APort,
                                     uint8_t ACommand) {
  // With MaxInt as the limit this is in effect a check for NUL: one inside the name would end the
  // field early, and the proxy would take the rest for the next field.
  CheckField(FUsername, MaxInt, true, "user name");
  TZnBytes LRequest{4, ACommand};
  AppendPort(LRequest, APort);
  if (FVersion == svSocks4A) {
    CheckField(AHost, MaxInt, true, "host name");
    AppendBytes(LRequest, {0, 0, 0, 1});  // the proxy resolves the name that follows
  } else {
    bool LErr = false;
    // Plain SOCKS 4 has room only for an IPv4 address, so the name is resolved here, before
    // anything is written.
    const uint32_t LAddress = IPv4ToDWord(GStack->ResolveHost(AHost, Zn_IPv4), LErr);
    EZnSocksError::IfTrue(LErr, Format(RSSocksInvalidField, "host name"));
    // Highest byte first: 0x7F000001 is appended as 127, 0, 0, 1.
    for (int LShift = 24; LShift >= 0; LShift -= 8) LRequest.push_back(static_cast<uint8_t>(LAddress >> LShift));
  }
  // A log of the connection shows the user id as asterisks: proxies use it as a credential.
  std::string LShown = BytesToString(LRequest) + (FUsername.empty() ? std::string() : std::string(HiddenSecret));
  AppendString(LRequest, FUsername);
  LRequest.push_back(0);
  LShown += '\0';
  // The host name has to follow the NUL that ends the user id, because the proxy finds both fields
  // by their terminators. LShown is built in step with the request so that the two differ only in
  // the user id.
  if (FVersion == svSocks4A) {
    AppendString(LRequest, AHost);
    LRequest.push_back(0);
    LShown += AHost + '\0';
  }
  // Declared before the write and alive until the function ends, so it covers both the buffered
  // write and the sending when the buffer closes.
  const TZnLogSecret LSecret(AIOHandler->Intercept(), LRequest, LShown);
  AIOHandler->WriteBufferOpen();
  try {
    AIOHandler->Write(std::move(LRequest));
    AIOHandler->WriteBufferClose();
  } catch (...) {
    // Without the cancel a failed write would leave the handler buffering, with a stale request in
    // its buffer.
    AIOHandler->WriteBufferCancel();
    throw;
  }
}

void TZnSocksInfo::ReadSocks4Reply(TZnIOHandler* AIOHandler, std::string& VIP, int32_t& VPort) {
  // The reply has a fixed size: version, code, two port bytes, four address bytes. For example 0,
  // 90, 4, 56, 10, 0, 0, 1 is a grant with port 1080 and address 10.0.0.1.
  const TZnBytes LReply = ReadReply(AIOHandler, 8);
  // VN is 0; some proxies send 4, the version of the request, and are taken as well.
  if (LReply[0] != 4) CheckReplyVersion(LReply[0], Socks4ReplyVersion);
  if (LReply[1] != Socks4Granted) RaiseSocks4Error(LReply[1]);
  VPort = PortAt(LReply, 2);
  VIP = IPv4At(LReply, 4);
}

void TZnSocksInfo::MakeSocks4Connection(TZnIOHandler* AIOHandler, const std::string& AHost, int32_t APort) {
  MakeSocks4Request(AIOHandler, AHost, APort, Socks4Connect);
  std::string LIP;
  int32_t LPort = 0;
  // The address is not used here, but the reply must be read to its end, or its bytes would be
  // taken for the first data of the connection.
  ReadSocks4Reply(AIOHandler, LIP, LPort);
}

void TZnSocksInfo::MakeSocks4Bind(TZnIOHandler* AIOHandler, const std::string& AHost, int32_t APort) {
  OpenBindControlConnection(AIOHandler);
  MakeSocks4Request(AIOHandler, AHost, APort, Socks4Bind);
  std::string LIP;
  int32_t LPort = 0;
  ReadSocks4Reply(AIOHandler, LIP, LPort);
  // From here the binding's IP and Port name the place where the proxy listens, not the local end
  // of the control connection.
  BindingOf(AIOHandler)->SetBinding(LIP, LPort, Zn_IPv4);
}

void TZnSocksInfo::OpenBindControlConnection(TZnIOHandler* AIOHandler) {
  TZnTCPClient LClient;
  LClient.SetHost(FHost);
  LClient.SetPort(FPort);
  // A SOCKS 4 proxy is itself reached over IPv4, whatever FIPVersion says.
  LClient.SetIPVersion(FVersion == svSocks5 ? FIPVersion : Zn_IPv4);
  // The client hands its settings to the handler: these keep the handler's own.
  LClient.SetConnectTimeout(AIOHandler->ConnectTimeout());
  LClient.SetReadTimeout(AIOHandler->ReadTimeout());

  // A connect through a handler whose proxy is enabled would negotiate with the proxy: this
  // proxy stays disabled while the handler connects to the proxy server itself. Afterwards
  // the client lets go of the handler, which reports its work where it did before.
  struct TRestore {
    TZnSocksInfo& Proxy;
    TSocksVersion Version;
    TZnTCPClient& Client;
    TZnIOHandler* Handler;
    TZnComponent* WorkTarget;
    // Runs on a failed connect too. LRestore is declared after LClient and so is destroyed first,
    // while the client still exists and can give up the handler.
    ~TRestore() {
      Proxy.FVersion = Version;
      Client.SetIOHandler(nullptr);
      Handler->SetWorkTarget(WorkTarget);
    }
  } LRestore{*this, FVersion, LClient, AIOHandler, AIOHandler->WorkTarget()};
  // LRestore has already saved the version and the work target; setting either earlier would make
  // it restore the wrong value.
  FVersion = svNoSocks;
  LClient.SetIOHandler(AIOHandler);
  LClient.Connect();
}

// -- SOCKS 5 -------------------------------------------------------------------------------

void TZnSocksInfo::Socks5Authenticate(TZnIOHandler* AIOHandler) {
  const uint8_t LMethod = FAuthentication == saUsernamePassword ? Socks5UsernamePassword : Socks5NoAuthentication;
  // Exactly one method is offered, as 5, 1, 2 with a user name and password or 5, 1, 0 without.
  // There is no fallback: a proxy that picks anything else, or refuses, fails the check below.
  WriteDirect(AIOHandler, {Socks5Version, 1, LMethod});
  const TZnBytes LChoice = ReadReply(AIOHandler, 2);
  CheckReplyVersion(LChoice[0], Socks5Version);
  if (LChoice[1] != LMethod) EZnSocksAuthMethodError::Toss(RSSocksAuthMethodError);
  if (LMethod != Socks5UsernamePassword) return;

  CheckField(FUsername, MaxSocks5Field, false, "user name");
  CheckField(FPassword, MaxSocks5Field, false, "password");
  // The layout is version, length, name, length, password: bob with a 6-character password gives
  // 1, 3, b, o, b, 6 and the password. Both lengths were checked above, so the casts lose nothing.
  TZnBytes LRequest{Socks5AuthVersion, static_cast<uint8_t>(FUsername.size())};
  AppendString(LRequest, FUsername);
  // A log of the connection shows the password, and its length, as asterisks.
  const std::string LShown = BytesToString(LRequest) + HiddenSecret;
  LRequest.push_back(static_cast<uint8_t>(FPassword.size()));
  AppendString(LRequest, FPassword);
  {
    // The block ends the secret's life right after the write it is meant for, before the status is
    // read.
    const TZnLogSecret LSecret(AIOHandler->Intercept(), LRequest, LShown);
    WriteDirect(AIOHandler, LRequest);
  }
  const TZnBytes LStatus = ReadReply(AIOHandler, 2);
  CheckReplyVersion(LStatus[0], Socks5AuthVersion);
  if (LStatus[1] != 0) EZnSocksAuthError::Toss(RSSocksAuthError);
}

TZnBytes TZnSocksInfo::MakeSocks5Request(const std::string& AHost, int32_t APort, uint8_t ACommand) const {
  TZnBytes LRequest{Socks5Version, ACommand, 0};
  AppendSocks5Address(LRequest, AHost);
  AppendPort(LRequest, APort);
  return LRequest;
}

void TZnSocksInfo::ReadSocks5Reply(TZnIOHandler* AIOHandler, std::string& VIP, int32_t& VPort,
                                   TZnIPVersion& VIPVersion, bool AResolveName) {
  // VER REP RSV ATYP; a failure is reported before its (then meaningless) address is read.
  const TZnBytes LHead = ReadReply(AIOHandler, 4);
  CheckReplyVersion(LHead[0], Socks5Version);
  if (LHead[1] != 0) RaiseSocks5Error(LHead[1]);
  TZnBytes LAddress;
  switch (LHead[3]) {
    case AtypIPv4:
      // The reply is read in steps because its length depends on the address type; the extra 2 in
      // each case is the port.
      LAddress = ReadReply(AIOHandler, 4 + 2);
      VIP = IPv4At(LAddress, 0);
      VIPVersion = Zn_IPv4;
      break;
    case AtypIPv6:
      LAddress = ReadReply(AIOHandler, 16 + 2);
      VIP = IPv6At(LAddress, 0);
      VIPVersion = Zn_IPv6;
      break;
    case AtypDomainName: {
      // A name carries its own length byte, which must be read first to know how much follows: for
      // a length of 11, 13 more bytes.
      const uint8_t LLength = ReadReply(AIOHandler, 1)[0];
      LAddress = ReadReply(AIOHandler, LLength + 2);
      VIP = BytesToString(LAddress, 0, LLength);
      VIPVersion = Zn_IPv4;
      // Callers that store the address in a binding ask for this lookup; those that drop it pass
      // false and save the lookup.
      if (AResolveName) VIP = GStack->ResolveHost(VIP, Zn_IPv4);
      break;
    }
    default:
      // The length of an unknown address type cannot be told, so the rest of the reply cannot be
      // skipped and the exchange ends here.
      EZnSocksServerAddressError::Toss(RSSocksServerAddressError);
  }
  // The port is the last two bytes in each form, at index 4 of the 6 bytes read for IPv4.
  VPort = PortAt(LAddress, LAddress.size() - 2);
}

void TZnSocksInfo::MakeSocks5Connection(TZnIOHandler* AIOHandler, const std::string& AHost, int32_t APort) {
  Socks5Authenticate(AIOHandler);
  WriteDirect(AIOHandler, MakeSocks5Request(AHost, APort, Socks5Connect));
  std::string LIP;
  int32_t LPort = 0;
  TZnIPVersion LIPVersion = Zn_IPv4;
  // The bound address is read only to clear it from the stream, so a name in it is not resolved.
  ReadSocks5Reply(AIOHandler, LIP, LPort, LIPVersion, false);
}

void TZnSocksInfo::MakeSocks5Bind(TZnIOHandler* AIOHandler, const std::string& AHost, int32_t APort) {
  OpenBindControlConnection(AIOHandler);
  Socks5Authenticate(AIOHandler);
  AIOHandler->Write(MakeSocks5Request(AHost, APort, Socks5Bind));
  std::string LIP;
  int32_t LPort = 0;
  TZnIPVersion LIPVersion = Zn_IPv4;
  // The name is resolved here because the result goes into the binding as an address.
  ReadSocks5Reply(AIOHandler, LIP, LPort, LIPVersion, true);
  BindingOf(AIOHandler)->SetBinding(LIP, LPort, LIPVersion);
}

// -- SOCKS 5 UDP ---------------------------------------------------------------------------

void TZnSocksInfo::OpenUDP(TZnSocketHandle* AHandle, const std::string& AHost, int32_t APort,
                           TZnIPVersion AIPVersion) {
  (void)AHost;
  (void)APort;
  (void)AIPVersion;
  if (FVersion == svSocks4 || FVersion == svSocks4A) {
    EZnSocksUDPNotSupportedBySOCKSVersion::Toss(RSSocksUDPNotSupported);
  }
  if (FVersion == svNoSocks) return;
  // The association is the TCP connection on which the relay was requested. It is kept as a member
  // because SOCKS 5 ends the relay when that connection closes.
  if (!FUDPSocksAssociation) FUDPSocksAssociation = std::make_unique<TZnIOHandlerStack>();
  TZnIOHandlerStack* LAssociation = FUDPSocksAssociation.get();
  LAssociation->SetHost(FHost);
  LAssociation->SetPort(FPort);
  LAssociation->SetIPVersion(FIPVersion);
  try {
    LAssociation->Open();
    Socks5Authenticate(LAssociation);
    // The zero address and port tell the proxy that the client does not state in advance where its
    // datagrams will come from.
    LAssociation->Write(MakeSocks5Request(FIPVersion == Zn_IPv6 ? "::0" : "0.0.0.0", 0, Socks5UDPAssociate));
    std::string LIP;
    int32_t LPort = 0;
    TZnIPVersion LIPVersion = Zn_IPv4;
    ReadSocks5Reply(LAssociation, LIP, LPort, LIPVersion, false);
    // The relay listens on the proxy's own address at the port the reply names.
    AHandle->SetPeer(LAssociation->Binding()->PeerIP(), LPort, LIPVersion);
    // Connecting a datagram socket fixes its peer, so SendToUDP can use a plain Send, and
    // datagrams from senders other than the relay are not delivered.
    AHandle->Connect();
  } catch (...) {
    // Only the control connection is closed; the object stays for the next OpenUDP, and AHandle
    // remains the caller's to close.
    LAssociation->Close();
    throw;
  }
}

void TZnSocksInfo::CloseUDP(TZnSocketHandle* AHandle) {
  (void)AHandle;
  if (FVersion == svSocks4 || FVersion == svSocks4A) {
    EZnSocksUDPNotSupportedBySOCKSVersion::Toss(RSSocksUDPNotSupported);
  }
  // Ends the relay by closing its control connection and leaves AHandle open. Nothing happens when
  // OpenUDP never made an association.
  if (FUDPSocksAssociation) FUDPSocksAssociation->Close();
}

void TZnSocksInfo::SendToUDP(TZnSocketHandle* AHandle, const std::string& AHost, int32_t APort,
                             TZnIPVersion AIPVersion, const TZnBytes& ABuffer) {
  (void)AIPVersion;
  if (FVersion == svSocks4 || FVersion == svSocks4A) {
    EZnSocksUDPNotSupportedBySOCKSVersion::Toss(RSSocksUDPNotSupported);
  }
  TZnBytes LDatagram{0, 0, 0};  // RSV RSV FRAG
  AppendSocks5Address(LDatagram, AHost);
  AppendPort(LDatagram, APort);
  AppendBytes(LDatagram, ABuffer);
  // Header and payload must leave in one Send, since each send on a datagram socket is a datagram
  // of its own.
  AHandle->Send(LDatagram, 0, -1);
}

int32_t TZnSocksInfo::RecvFromUDP(TZnSocketHandle* AHandle, TZnBytes& ABuffer, std::string& VPeerIP,
                                  int32_t& VPeerPort, TZnIPVersion AIPVersion, int32_t AMSec) {
  (void)AIPVersion;
  if (FVersion == svSocks4 || FVersion == svSocks4A) {
    EZnSocksUDPNotSupportedBySOCKSVersion::Toss(RSSocksUDPNotSupported);
  }
  // Cleared first, so that a time-out does not leave the sender of an earlier datagram in place.
  VPeerIP.clear();
  VPeerPort = 0;
  // A result of 0 is ambiguous: it stands for a time-out, a datagram too short for a header, and
  // an empty payload.
  if (!AHandle->Readable(AMSec)) return 0;
  // The header arrives in front of the payload and needs room beyond the caller's size: 10 bytes
  // for an IPv4 sender, 22 for IPv6.
  TZnBytes LDatagram(ABuffer.size() + 200);
  LDatagram.resize(static_cast<size_t>(AHandle->Receive(LDatagram)));
  // Past this line at least 5 bytes are present, which makes it valid to read the type at index 3
  // and the name length at index 4.
  if (LDatagram.size() <= 4) return 0;
  // RSV RSV FRAG ATYP, the sender's address and port, then the payload; a header that does
  // not fit in the datagram is refused rather than read past its end.
  size_t LPayload = 0;
  switch (LDatagram[3]) {
    case AtypIPv4:
      LPayload = 4 + 4 + 2;
      EZnSocksServerRespondError::IfTrue(LDatagram.size() < LPayload, RSSocksServerRespondError);
      VPeerIP = IPv4At(LDatagram, 4);
      break;
    case AtypIPv6:
      LPayload = 4 + 16 + 2;
      EZnSocksServerRespondError::IfTrue(LDatagram.size() < LPayload, RSSocksServerRespondError);
      VPeerIP = IPv6At(LDatagram, 4);
      break;
    case AtypDomainName:
      // The fixed 5 bytes are RSV RSV FRAG ATYP and the length byte; a name of 11 characters puts
      // the payload at 5 + 11 + 2 = 18.
      LPayload = 5 + size_t(LDatagram[4]) + 2;
      EZnSocksServerRespondError::IfTrue(LDatagram.size() < LPayload, RSSocksServerRespondError);
      // The name is passed on unresolved, so VPeerIP can hold a host name here and not an address.
      VPeerIP = BytesToString(LDatagram, 5, LDatagram[4]);
      break;
    default:
      EZnSocksServerAddressError::Toss(RSSocksServerAddressError);
  }
  VPeerPort = PortAt(LDatagram, LPayload - 2);
  // The size checks above keep this unsigned subtraction from wrapping. A payload longer than
  // ABuffer is cut to fit; ABuffer keeps its size, and the returned count tells how much of it is
  // valid.
  const size_t LCount = std::min(LDatagram.size() - LPayload, ABuffer.size());
  std::copy_n(LDatagram.begin() + static_cast<std::ptrdiff_t>(LPayload), LCount, ABuffer.begin());
  return static_cast<int32_t>(LCount);
}

}  // namespace Zarn
