/*
 * Serves one SOCKS request at a time: DoExecute reads the version byte and stores it in the
 * context, a reader for that version extracts command, user id, host and port, and a virtual
 * command method acts on them. TZnSocksServer asks the program's event first, then obtains a
 * second socket by connecting out or by accepting one peer, and passes both sockets to Relay,
 * which blocks until both directions have ended. The stored version selects the layout and codes
 * of the replies, so it must be set before a command runs. The success reply has to be written
 * before Relay starts, because from then on the client reads the stream as payload.
 */
#include <Zarn/Protocols/LineServices/ZnSocksServer.h>

#include <algorithm>

#include <Zarn/Core/ZnIOHandlerSocket.h>
#include <Zarn/Core/ZnIOHandlerStack.h>
#include <Zarn/Core/ZnResourceStringsCore.h>
#include <Zarn/Core/ZnSimpleServer.h>
#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnGlobal.h>
#include <Zarn/System/ZnResourceStrings.h>
#include <Zarn/System/ZnStack.h>

namespace Zarn {

namespace {

constexpr uint8_t Socks4 = 4;
constexpr uint8_t Socks5 = 5;
constexpr uint8_t CommandConnectCode = 1;
constexpr uint8_t CommandBindCode = 2;
constexpr uint8_t MethodNone = 0;
constexpr uint8_t MethodUserPass = 2;
// Sent in place of a method number when the client offered none that can be used.
constexpr uint8_t MethodRefused = 255;

// Reply codes of the two versions.
constexpr uint8_t Socks4Granted = 90;
constexpr uint8_t Socks4Rejected = 91;
constexpr uint8_t Socks5Succeeded = 0;
constexpr uint8_t Socks5NotAllowed = 2;
constexpr uint8_t Socks5HostUnreachable = 4;

// A readiness wait of the relay and of the BIND wait lasts at most this long, so that a
// socket closed by a stopping server is noticed even when its wait started after the close.
constexpr int32_t WaitRound = 1000;

// Raises instead of returning null, so callers use the result unchecked.
TZnIOHandler* IOHandlerOf(TZnSocksServerContext* AContext) {
  TZnTCPConnection* LConnection = AContext->Connection();
  if (!LConnection || !LConnection->IOHandler()) EZnException::Toss(RSNotConnected);
  return LConnection->IOHandler();
}

// A count of 0 gives an empty result without touching the connection; zero-length fields, such as
// an empty password or an empty method list, depend on this.
TZnBytes ReadCount(TZnIOHandler* AIOHandler, int32_t ACount) {
  TZnBytes LResult;
  if (ACount > 0) AIOHandler->ReadBytes(LResult, ACount, true);
  return LResult;
}

// Indexing the result relies on ReadBytes either delivering the whole count or raising; ReadPort
// and DottedAddress rely on the same.
uint8_t ReadOne(TZnIOHandler* AIOHandler) { return ReadCount(AIOHandler, 1)[0]; }

// The high byte comes first: 31 and 144 give 31 * 256 + 144 = 8080.
int32_t ReadPort(TZnIOHandler* AIOHandler) {
  const TZnBytes LPort = ReadCount(AIOHandler, 2);
  return (int32_t(LPort[0]) << 8) | LPort[1];
}

// The bytes become characters one for one, without any character set conversion.
std::string ReadText(TZnIOHandler* AIOHandler, int32_t ACount) {
  const TZnBytes LBytes = ReadCount(AIOHandler, ACount);
  return std::string(LBytes.begin(), LBytes.end());
}

std::string DottedAddress(const TZnBytes& AAddress) {
  return Format("%d.%d.%d.%d", int32_t(AAddress[0]), int32_t(AAddress[1]), int32_t(AAddress[2]), int32_t(AAddress[3]));
}

// Whatever is not version 4 gets the version 5 codes and layout; DoExecute lets only these two
// versions reach a command.
bool IsVersion4(TZnSocksServerContext* AContext) { return AContext->SocksVersion() == Socks4; }

// The reply codes for a refused, a failed and a granted request in the client's SOCKS
// version: SOCKS 4 has one code for every refusal and failure, SOCKS 5 tells them apart.
uint8_t RefusedCode(TZnSocksServerContext* AContext) { return IsVersion4(AContext) ? Socks4Rejected : Socks5NotAllowed; }
uint8_t FailedCode(TZnSocksServerContext* AContext) {
  return IsVersion4(AContext) ? Socks4Rejected : Socks5HostUnreachable;
}
uint8_t SucceededCode(TZnSocksServerContext* AContext) {
  return IsVersion4(AContext) ? Socks4Granted : Socks5Succeeded;
}

// A missing connection, a handler that is no socket and a socket handler without a binding all
// raise the same exception, so Relay can use Binding() of both its arguments unchecked.
TZnIOHandlerSocket* SocketOf(TZnTCPConnection* AConnection) {
  TZnIOHandlerSocket* LSocket = AConnection ? AConnection->Socket() : nullptr;
  EZnCannotUseNonSocketIOHandler::IfFalse(LSocket && LSocket->Binding(), RSCannotUseNonSocketIOHandler);
  return LSocket;
}

// Writes ACount bytes of ABuffer whole to ATo. Past an intercept or open write buffering
// they take the handler's write path; otherwise they go to the socket as they are.
void Forward(TZnIOHandlerSocket* ATo, const TZnBytes& ABuffer, int32_t ACount) {
  // A direct send would skip the intercept's processing, or overtake bytes still held in the write
  // buffer. Only the first ACount bytes are copied, since the relay's buffer is usually larger
  // than the data in it.
  if (ATo->Intercept() || ATo->WriteBufferingActive()) {
    ATo->Write(TZnBytes(ABuffer.begin(), ABuffer.begin() + ACount));
    return;
  }
  TZnSocketHandle* LBinding = ATo->Binding();
  int32_t LOffset = 0;
  // A send may take only part of the data: if 1000 of 4096 bytes go out, the next round starts at
  // offset 1000 with 3096 left.
  while (LOffset < ACount) {
    const int32_t LSent = LBinding->Send(ABuffer, LOffset, ACount - LOffset);
    // Without progress the offset would stay put and the loop would never end.
    if (LSent <= 0) ATo->RaiseConnClosedGracefully();
    LOffset += LSent;
  }
}

// For cleanup only: it accepts null and swallows a failing disconnect, so that an exception being
// rethrown by the caller is not replaced by a second one.
void DisconnectQuietly(TZnTCPConnection* AConnection) {
  try {
    if (AConnection) AConnection->Disconnect(false);
  } catch (const Exception&) {
    // The connection is going anyway.
  }
}

}  // namespace

// -- TZnCustomSocksServer -------------------------------------------------------------------

TZnCustomSocksServer::TZnCustomSocksServer(TComponent* AOwner) : TZnCustomTCPServer(AOwner) {
  // DoExecute casts its context to this class and asserts that the cast succeeds, so a derived
  // server that sets another context class must derive it from this one.
  SetContextClass(TZnContextClass::Of<TZnSocksServerContext>("TZnSocksServerContext"));
  SetDefaultPort(DefaultSocksPort);
}

TZnCustomSocksServer::~TZnCustomSocksServer() {
  try {
    SetActive(false);
  } catch (...) {
    // A destructor cannot report; the base's destructor waits for what is left.
  }
}

// AAuthenticated is left as the caller set it when no handler is assigned. HandleConnectV5 starts
// it at False, so a handler must set it to True explicitly to accept a login.
void TZnCustomSocksServer::DoAuthenticate(TZnSocksServerContext* AContext, const std::string& AUsername,
                                          const std::string& APassword, bool& AAuthenticated) {
  if (OnAuthenticate) OnAuthenticate(AContext, AUsername, APassword, AAuthenticated);
}

// AHost and APort refer to the command's local copies, so whatever the handler writes there is
// what TZnSocksServer connects to.
void TZnCustomSocksServer::DoBeforeConnectUser(TZnSocksServerContext* AContext, const std::string& AUserId,
                                               std::string& AHost, int32_t& APort, bool& AAllowed) {
  if (OnBeforeConnect) {
    OnBeforeConnect(AContext, AUserId, AHost, APort, AAllowed);
  } else {
    AAllowed = false;  // closed unless the program decides
  }
}

// The host left here by the handler is later compared with the address of the peer that connects,
// so a rewrite changes who may connect.
void TZnCustomSocksServer::DoBeforeBind(TZnSocksServerContext* AContext, const std::string& AUserId,
                                        std::string& AHost, int32_t& APort, bool& AAllowed) {
  if (OnBeforeBind) {
    OnBeforeBind(AContext, AUserId, AHost, APort, AAllowed);
  } else {
    AAllowed = false;
  }
}

void TZnCustomSocksServer::SendReply(TZnSocksServerContext* AContext, uint8_t ACode, const std::string& AIP,
                                     int32_t APort) {
  bool LErr = false;
  const uint32_t LAddress = IPv4ToDWord(AIP, LErr);
  const uint8_t LAddr[4] = {uint8_t(LAddress >> 24), uint8_t(LAddress >> 16), uint8_t(LAddress >> 8),
                            uint8_t(LAddress)};
  const uint8_t LPortHigh = uint8_t((APort >> 8) & 0xFF);
  const uint8_t LPortLow = uint8_t(APort & 0xFF);
  TZnBytes LReply;
  if (IsVersion4(AContext)) {
    // Version 4 replies start with 0, not 4, and put the port before the address.
    LReply = {0, ACode, LPortHigh, LPortLow, LAddr[0], LAddr[1], LAddr[2], LAddr[3]};
  } else {
    // Here the address precedes the port; the 0 is the reserved byte and the 1 marks an IPv4
    // address.
    LReply = {Socks5, ACode, 0, 1, LAddr[0], LAddr[1], LAddr[2], LAddr[3], LPortHigh, LPortLow};
  }
  IOHandlerOf(AContext)->Write(std::move(LReply));
}

void TZnCustomSocksServer::HandleConnectV4(TZnSocksServerContext* AContext, uint8_t& VCommand,
                                           std::string& VUserId, std::string& VHost, int32_t& VPort) {
  TZnIOHandler* LIO = IOHandlerOf(AContext);
  VCommand = ReadOne(LIO);
  VPort = ReadPort(LIO);
  VHost = DottedAddress(ReadCount(LIO, 4));
  VUserId.clear();
  for (;;) {
    const uint8_t LByte = ReadOne(LIO);
    // The terminating zero is consumed but not stored. As the length is tested before appending,
    // an id of exactly 255 bytes passes and a 256th non-zero byte raises.
    if (LByte == 0) break;
    // A user id without end would take all memory: past the bound the client is dropped.
    if (int32_t(VUserId.size()) >= MaxUserIdLength) {
      EZnSocksSvrException::Toss(Format(RSSocksSvrUserIdTooLong, MaxUserIdLength));
    }
    VUserId += char(LByte);
  }
}

void TZnCustomSocksServer::HandleConnectV5(TZnSocksServerContext* AContext, uint8_t& VCommand,
                                           std::string& VUserId, std::string& VHost, int32_t& VPort) {
  TZnIOHandler* LIO = IOHandlerOf(AContext);
  // The count byte is read first, then the whole list, even if its first entry would do: bytes
  // left behind would be taken for the next message.
  const TZnBytes LMethods = ReadCount(LIO, ReadOne(LIO));
  auto LOffered = [&LMethods](uint8_t AMethod) {
    return std::find(LMethods.begin(), LMethods.end(), AMethod) != LMethods.end();
  };
  // Does not return: it answers, disconnects and raises, so the code after a call can assume that
  // the method was offered.
  auto LRefuse = [&] {
    LIO->Write(TZnBytes{Socks5, MethodRefused});
    AContext->Connection()->Disconnect();
    EZnSocksSvrNotSupported::Toss(RSSocksSvrNotSupported);
  };
  if (FSocks5NeedsAuthentication) {
    // When a login is required, a client that also offers the method without one is still given
    // the login method.
    if (!LOffered(MethodUserPass)) LRefuse();
    LIO->Write(TZnBytes{Socks5, MethodUserPass});
    ReadOne(LIO);  // the subnegotiation's version
    // Each text is preceded by its length byte, so it holds at most 255 bytes. Name and password
    // must be read in separate statements; as two arguments of one call their order would be
    // unspecified.
    const std::string LUsername = ReadText(LIO, ReadOne(LIO));
    const std::string LPassword = ReadText(LIO, ReadOne(LIO));
    bool LAuthenticated = false;
    DoAuthenticate(AContext, LUsername, LPassword, LAuthenticated);
    if (!LAuthenticated) {
      // The login replies carry the subnegotiation's own version 1, not 5. A non-zero second byte
      // means failure, and the connection must then be closed.
      LIO->Write(TZnBytes{1, 1});
      AContext->Connection()->Disconnect();
      EZnSocksSvrInvalidLogin::Toss(RSSocksSvrInvalidLogin);
    }
    LIO->Write(TZnBytes{1, 0});
  } else {
    // Only a method the client offered may be chosen (RFC 1928).
    if (!LOffered(MethodNone)) LRefuse();
    LIO->Write(TZnBytes{Socks5, MethodNone});
  }
  ReadOne(LIO);  // the request's version
  VCommand = ReadOne(LIO);
  ReadOne(LIO);  // reserved
  VUserId.clear();
  // The address type decides how many bytes follow: 4 for IPv4, a length byte plus that many for a
  // name, 16 for IPv6, each followed by the port.
  switch (ReadOne(LIO)) {
    case 1:
      VHost = DottedAddress(ReadCount(LIO, 4));
      VPort = ReadPort(LIO);
      break;
    case 3:
      // The name is passed on unresolved, so the events and ConnectTarget receive the text the
      // client sent.
      VHost = ReadText(LIO, ReadOne(LIO));
      VPort = ReadPort(LIO);
      break;
    case 4:
      // Address and port, 18 bytes, are taken off the stream before raising. Toss raises, so
      // control does not fall into the default case.
      ReadCount(LIO, 16 + 2);
      EZnException::Toss(RSToDoItemUndone);  // IPv6 targets are not served
    default: EZnSocksSvrSocks5WrongATYP::Toss(RSSocksSvrWrongATYP);
  }
}

bool TZnCustomSocksServer::DoExecute(TZnContext* AContext) {
  auto* LContext = dynamic_cast<TZnSocksServerContext*>(AContext);
  ZN_ASSERT(LContext != nullptr, "a SOCKS server needs contexts of TZnSocksServerContext");
  TZnIOHandler* LIO = IOHandlerOf(LContext);
  const uint8_t LVersion = ReadOne(LIO);
  LContext->SetSocksVersion(LVersion);
  // SOCKS 4 has no password: while logins are required it is refused like a disallowed version.
  const bool LAllowed = (LVersion == Socks4 && FAllowSocks4 && !FSocks5NeedsAuthentication) ||
                        (LVersion == Socks5 && FAllowSocks5);
  if (!LAllowed) EZnSocksSvrWrongSocksVer::Toss(RSSocksSvrWrongSocksVersion);
  uint8_t LCommand = 0;
  std::string LUserId;
  std::string LHost;
  int32_t LPort = 0;
  if (LVersion == Socks4) {
    HandleConnectV4(LContext, LCommand, LUserId, LHost, LPort);
  } else {
    HandleConnectV5(LContext, LCommand, LUserId, LHost, LPort);
  }
  switch (LCommand) {
    case CommandConnectCode: CommandConnect(LContext, LUserId, LHost, LPort); break;
    case CommandBindCode: CommandBind(LContext, LUserId, LHost, LPort); break;
    default: EZnSocksSvrWrongSocksCmd::Toss(RSSocksSvrWrongSocksCommand);
  }
  TZnTCPConnection* LConnection = LContext->Connection();
  // The commands of TZnSocksServer disconnect the client before they return normally, so True
  // mainly arises when another command implementation leaves the connection open.
  return LConnection && LConnection->Connected();
}

// -- TZnSocksServer -------------------------------------------------------------------------

TZnSocksServer::TZnSocksServer(TComponent* AOwner) : TZnCustomSocksServer(AOwner) {}

TZnSocksServer::~TZnSocksServer() {
  try {
    SetActive(false);
  } catch (...) {
  }
}

std::unique_ptr<TZnTCPClient> TZnSocksServer::ConnectTarget(TZnSocksServerContext*, const std::string& AHost,
                                                            int32_t APort) {
  // IPv6 targets are not served.
  if (!TZnStack::MakeCanonicalIPv6Address(AHost).empty()) EZnException::Toss(RSToDoItemUndone);
  auto LClient = std::make_unique<TZnTCPClient>();
  // Relay works on sockets only, so the client gets a socket handler explicitly. Nothing here
  // deletes it; the managed flag set next leaves that to the client.
  LClient->SetIOHandler(new TZnIOHandlerStack());
  LClient->SetManagedIOHandler(true);
  LClient->SetPort(APort);
  LClient->SetHost(AHost);
  // If this raises, the unique_ptr frees the client and CommandConnect turns the failure into a
  // reply.
  LClient->Connect();
  return LClient;
}

void TZnSocksServer::CommandConnect(TZnSocksServerContext* AContext, const std::string& AUserId,
                                    const std::string& AHost, int32_t APort) {
  std::string LHost = AHost;
  int32_t LPort = APort;
  bool LAllowed = true;
  DoBeforeConnectUser(AContext, AUserId, LHost, LPort, LAllowed);
  if (!LAllowed) {
    SendReply(AContext, RefusedCode(AContext));
    EZnSocksSvrAccessDenied::Toss(RSSocksSvrAccessDenied);
  }
  std::unique_ptr<TZnTCPClient> LTarget;
  // Only the opening of the connection is inside this try. A failure in the relay must not produce
  // a second reply, which the client would read as data from the target.
  try {
    LTarget = ConnectTarget(AContext, LHost, LPort);
  } catch (const Exception&) {
    SendReply(AContext, FailedCode(AContext));
    if (!IsVersion4(AContext)) throw;
    // Version 4 ends without a report: the client has its answer.
    AContext->Connection()->Disconnect();
    return;
  }
  SendReply(AContext, SucceededCode(AContext));
  try {
    Relay(SocketOf(AContext->Connection()), SocketOf(LTarget.get()));
  } catch (...) {
    // Both ends are closed before rethrowing, so neither peer is left waiting on a half-dead
    // relay.
    DisconnectQuietly(LTarget.get());
    DisconnectQuietly(AContext->Connection());
    throw;
  }
  DisconnectQuietly(LTarget.get());
  AContext->Connection()->Disconnect();
}

void TZnSocksServer::CommandBind(TZnSocksServerContext* AContext, const std::string& AUserId,
                                 const std::string& AHost, int32_t APort) {
  std::string LHost = AHost;
  int32_t LPort = APort;
  bool LAllowed = true;
  DoBeforeBind(AContext, AUserId, LHost, LPort, LAllowed);
  if (!LAllowed) {
    SendReply(AContext, RefusedCode(AContext));
    EZnSocksSvrAccessDenied::Toss(RSSocksSvrAccessDenied);
  }
  TZnIOHandlerSocket* LClient = SocketOf(AContext->Connection());
  TZnSocketHandle* LClientBinding = LClient->Binding();
  // The replies carry IPv4 addresses only: a client reached over IPv6 is not served.
  if (LClientBinding->IPVersion() != Zn_IPv4) {
    SendReply(AContext, FailedCode(AContext));
    EZnException::Toss(RSToDoItemUndone);
  }
  // The listener takes the address the client reached us on, so the reply names an address
  // the client can give its peer.
  TZnSimpleServer LListener;
  LListener.SetBoundIP(LClientBinding->IP());
  // Port 0 lets the system pick a free port, which is known only after BeginListen and is read
  // back for the reply.
  LListener.SetBoundPort(0);
  LListener.SetIPVersion(Zn_IPv4);
  try {
    LListener.BeginListen();
  } catch (const Exception&) {
    SendReply(AContext, FailedCode(AContext));
    throw;
  }
  TZnSocketHandle* LListening = LListener.Binding();
  // A BIND is answered twice: this first reply says where the listener waits, the second one names
  // the peer that connected. The client needs the first before it can tell its peer where to
  // connect.
  SendReply(AContext, SucceededCode(AContext), LListening->IP(), LListening->Port());

  // Wait for the peer while watching the client: its close ends the wait. Bytes the client
  // sends meanwhile are kept for the peer.
  {
    std::unique_ptr<TZnSocketList> LWatch = TZnSocketList::CreateSocketList();
    LWatch->Add(LListening->Handle());
    LWatch->Add(LClientBinding->Handle());
    std::unique_ptr<TZnSocketList> LReady;
    for (;;) {
      // The watch list holds the handles as they were before the loop, so a socket closed
      // meanwhile by another thread has to be detected through its binding.
      if (!LClientBinding->HandleAllocated() || !LListening->HandleAllocated()) {
        EZnSocksSvrUnexpectedClose::Toss(RSSocksSvrUnexpectedClose);
      }
      if (!LWatch->SelectReadList(LReady, WaitRound)) continue;
      if (LReady->Contains(LClientBinding->Handle())) {
        // Moves the waiting bytes into the handler's input buffer, from which Relay later forwards
        // them. Left in the socket, they would make each following wait return at once. The
        // timeout is 0 because the socket is already known to be ready.
        LClient->CheckForDataOnSource(0);
        if (LClient->ClosedGracefully() || !LClient->BindingAllocated()) {
          EZnSocksSvrUnexpectedClose::Toss(RSSocksSvrUnexpectedClose);
        }
        // Tested after the read, so the buffer may already exceed the bound when this raises;
        // exactly 65536 bytes are still accepted.
        if (LClient->InputBuffer() && LClient->InputBuffer()->Size() > MaxEarlyBindData) {
          EZnSocksSvrException::Toss(Format(RSSocksSvrEarlyDataTooLong, MaxEarlyBindData));
        }
      }
      // The client is examined first, so if it closed in the same round in which a peer arrived,
      // the request ends without accepting the peer.
      if (LReady->Contains(LListening->Handle())) break;
    }
  }
  if (!LListener.Listen()) {
    // The peer went before it was accepted.
    SendReply(AContext, FailedCode(AContext));
    EZnSocksSvrUnexpectedClose::Toss(RSSocksSvrUnexpectedClose);
  }
  // Fetched again after Listen: from here on the binding stands for the accepted connection, whose
  // peer address is checked below.
  TZnSocketHandle* LPeer = LListener.Binding();
  // Only the address the client named may connect (any when it named 0.0.0.0).
  std::string LWanted = LHost;
  if (!LWanted.empty() && LWanted != "0.0.0.0") {
    if (!TZnStack::IsIP(LWanted)) {
      try {
        LWanted = GStack->ResolveHost(LWanted, Zn_IPv4);
      } catch (const Exception&) {
        // An empty name matches no peer address, so a failed lookup refuses the peer. It does not
        // count as "any", because the test for an empty host has already been passed.
        LWanted.clear();
      }
    } else {
      // The comparison below is one of strings, so the address must be in the same spelling as
      // PeerIP gives.
      LWanted = MakeCanonicalIPv4Address(LWanted);
    }
    if (LWanted != LPeer->PeerIP()) {
      SendReply(AContext, RefusedCode(AContext));
      DisconnectQuietly(&LListener);
      AContext->Connection()->Disconnect();
      EZnSocksSvrAccessDenied::Toss(RSSocksSvrAccessDenied);
    }
  }
  SendReply(AContext, SucceededCode(AContext), LPeer->PeerIP(), LPeer->PeerPort());
  try {
    Relay(LClient, SocketOf(&LListener));
  } catch (...) {
    DisconnectQuietly(&LListener);
    DisconnectQuietly(AContext->Connection());
    throw;
  }
  DisconnectQuietly(&LListener);
  AContext->Connection()->Disconnect();
}

// Ends in three ways: both sides have finished sending, one of the sockets has been closed
// locally, or an error is raised. It closes neither connection; that is left to the caller.
void TZnSocksServer::Relay(TZnIOHandlerSocket* AClient, TZnIOHandlerSocket* ATarget) {
  struct TSide {
    TZnIOHandlerSocket* Handler;
    TZnSocketHandle* Binding;
    bool Open;  // its data has not ended
  };
  TSide LSides[2] = {{AClient, AClient->Binding(), true}, {ATarget, ATarget->Binding(), true}};
  const int32_t LSize = std::max({AClient->RecvBufferSize(), ATarget->RecvBufferSize(), RelayBlockSize});
  TZnBytes LBuffer(static_cast<size_t>(LSize));

  // What the handlers read ahead (with the request, or while a BIND waited) goes first.
  for (int I = 0; I < 2; ++I) {
    TSide& LFrom = LSides[I];
    TSide& LTo = LSides[1 - I];
    // These bytes have already left the socket, so no readiness wait would report them. A client
    // that sent data along with its request and then waits for an answer would otherwise hang.
    if (!LFrom.Handler->InputBufferIsEmpty()) {
      const std::string LAhead = LFrom.Handler->InputBufferAsString();
      Forward(LTo.Handler, TZnBytes(LAhead.begin(), LAhead.end()), int32_t(LAhead.size()));
    }
    // An end of data noticed during earlier reads is handled only after the buffered bytes were
    // forwarded, since nothing can be sent once writing is shut down.
    if (LFrom.Handler->ClosedGracefully() || !LFrom.Binding->HandleAllocated()) {
      LFrom.Open = false;
      LTo.Binding->ShutdownWrite();
    }
  }

  std::unique_ptr<TZnSocketList> LWatch = TZnSocketList::CreateSocketList();
  std::unique_ptr<TZnSocketList> LReady;
  bool LWatchChanged = true;
  while (LSides[0].Open || LSides[1].Open) {
    // A stopping server closes the client's socket from its own thread.
    if (!LSides[0].Binding->HandleAllocated() || !LSides[1].Binding->HandleAllocated()) return;
    // The list is rebuilt only after a side has ended. A socket whose peer has finished sending
    // stays readable, so keeping it in the list would make each wait return immediately and the
    // loop spin.
    if (LWatchChanged) {
      LWatch->Clear();
      for (const TSide& LSide : LSides) {
        if (LSide.Open) LWatch->Add(LSide.Binding->Handle());
      }
      LWatchChanged = false;
    }
    if (!LWatch->SelectReadList(LReady, WaitRound)) continue;
    for (int I = 0; I < 2; ++I) {
      TSide& LFrom = LSides[I];
      TSide& LTo = LSides[1 - I];
      if (!LFrom.Open || !LReady->Contains(LFrom.Binding->Handle())) continue;
      // Reads from the binding directly, past the handler's input buffer. That is why the buffer
      // had to be emptied first and why the intercept is called by hand below. One read per round
      // keeps a busy side from starving the other.
      const int32_t LCount = LFrom.Binding->Receive(LBuffer.data(), LSize, false);
      if (LCount < 0) continue;  // nothing after all
      if (LCount == 0) {
        // An orderly close: the other side learns that no more data comes, and may still answer.
        LFrom.Open = false;
        LWatchChanged = true;
        LTo.Binding->ShutdownWrite();
        continue;
      }
      if (LFrom.Handler->Intercept()) {
        TZnBytes LBlock(LBuffer.begin(), LBuffer.begin() + LCount);
        LFrom.Handler->InterceptReceive(LBlock);
        // The intercept may change the length of the block, so its size is taken afresh instead of
        // using LCount.
        Forward(LTo.Handler, LBlock, int32_t(LBlock.size()));
      } else {
        Forward(LTo.Handler, LBuffer, LCount);
      }
    }
  }
}

// -- TZnEventSocksServer --------------------------------------------------------------------

TZnEventSocksServer::~TZnEventSocksServer() {
  // Repeated in each concrete class: once this part of the object is gone, a client thread still
  // running would call the base's pure virtual commands.
  try {
    SetActive(false);
  } catch (...) {
  }
}

// OnBeforeConnect is not consulted on this path, as only TZnSocksServer's command calls
// DoBeforeConnectUser; the handler decides about the target itself. Version checks and a required
// login have already taken place in DoExecute and the reader.
void TZnEventSocksServer::CommandConnect(TZnSocksServerContext* AContext, const std::string& AUserId,
                                         const std::string& AHost, int32_t APort) {
  if (OnCommandConnect) OnCommandConnect(AContext, AUserId, AHost, APort);
}

// As with CONNECT, the permission event is not fired here, and both replies of a BIND are up to
// the handler.
void TZnEventSocksServer::CommandBind(TZnSocksServerContext* AContext, const std::string& AUserId,
                                      const std::string& AHost, int32_t APort) {
  if (OnCommandBind) OnCommandBind(AContext, AUserId, AHost, APort);
}

}  // namespace Zarn
