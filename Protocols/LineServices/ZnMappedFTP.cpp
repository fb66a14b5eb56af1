/*
 * Relays FTP control connections line by line and also routes their data connections through
 * itself. DoExecute passes replies and commands on, except that PORT, PASV, EPRT and EPSV are
 * answered by the context, which prepares a TZnMappedFtpDataThread with a client side and a server
 * side. The context owns that thread until a transfer command has been forwarded;
 * ProcessDataCommand then lists it with the relay and starts it, and from there it frees itself.
 * The relay's list, guarded by FDataThreadsLock, lets Shutdown stop running transfers and wait for
 * them.
 */
#include <Zarn/Protocols/LineServices/ZnMappedFTP.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include <Zarn/Core/ZnIOHandlerStack.h>
#include <Zarn/Protocols/FileTransfer/ZnFTP.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPCommon.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Core/ZnServerStop.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {

constexpr int32_t CFTPPort = 21;
constexpr int32_t CLowestClientDataPort = 1024;
// ms per wait round of a data thread, between which it looks whether it is stopping.
constexpr int32_t CDataWaitRound = 1000;
// Commands that use a data connection. They are compared in upper case, and one left out here
// would be forwarded without its prepared data thread being started.
constexpr const char* CDataCommands[] = {"RETR", "LIST", "NLST", "STOU", "APPE", "STOR", "MLSD"};

std::string HostAndPortFields(const std::string& AHost, int32_t APort) {
  std::string LText = AHost;
  std::replace(LText.begin(), LText.end(), '.', ',');
  return LText + "," + std::to_string(APort / 256) + "," + std::to_string(APort % 256);
}

// A complete line waits in the handler's buffer (or the source has ended and text is left,
// or the text is past the longest line, which ReadLn then handles as its setting says).
bool HasLine(TZnIOHandler* AHandler) {
  TZnBuffer* LBuffer = AHandler->InputBuffer();
  if (!LBuffer || LBuffer->Size() == 0) return false;
  return LBuffer->IndexOfByte(uint8_t(0x0A)) >= 0 || AHandler->ClosedGracefully() ||
         LBuffer->Size() > AHandler->MaxLineLength();
}

// A source that closed with text still buffered has not ended yet, so its last lines are relayed
// first.
bool Ended(TZnIOHandlerSocket* AHandler) {
  return !ZnSocketOpen(AHandler) || (AHandler->ClosedGracefully() && AHandler->InputBufferIsEmpty());
}

}  // namespace

// -- TZnMappedFtpDataThread --------------------------------------------------------------

struct TZnMappedFtpDataThread::TSide {
  std::unique_ptr<TZnTCPClient> Connection = std::make_unique<TZnTCPClient>();
  std::unique_ptr<TZnSocketHandle> Listening;  // a listener side: its listening socket
  // The one address Accept lets in; it stays empty on a connecting side, where it is not read.
  std::string ExpectedPeer;

  TSide() {
    Connection->SetIOHandler(new TZnIOHandlerStack());
    Connection->SetManagedIOHandler(true);
  }
  ~TSide() {
    ZnDisconnectQuietly(Connection.get());
    if (Listening) Listening->CloseSocket();
  }
  // The cast holds because the constructor installs a TZnIOHandlerStack; a side must not be given
  // another kind of handler.
  TZnIOHandlerSocket* Handler() const { return static_cast<TZnIOHandlerSocket*>(Connection->IOHandler()); }
};

TZnMappedFtpDataThread::TZnMappedFtpDataThread(TZnMappedFTP* ARelay, int32_t AAcceptTimeout)
    : TZnThread(true, true, "TZnMappedFtpDataThread"),
      FRelay(ARelay),
      FAcceptTimeout(AAcceptTimeout),
      FReadList(TZnSocketList::CreateSocketList()) {}

TZnMappedFtpDataThread::~TZnMappedFtpDataThread() {
  // Ended first: a thread freed by its context never started, one that frees itself has left
  // its cycle.
  Terminate();
  FClient.reset();
  FServer.reset();
}

namespace {

// Just records the destination. The connection is made in BeforeRun, on the data thread, so a slow
// peer does not hold up the control connection.
std::unique_ptr<TZnMappedFtpDataThread::TSide> ConnectingSide(const std::string& AHost, int32_t APort,
                                                              TZnIPVersion AVersion) {
  auto LSide = std::make_unique<TZnMappedFtpDataThread::TSide>();
  LSide->Connection->SetHost(AHost);
  LSide->Connection->SetPort(APort);
  LSide->Connection->SetIPVersion(AVersion);
  return LSide;
}

// Listens at once, on the control connection's thread, because the port must be known before it
// can be announced. A peer that connects before the data thread starts waits in the socket's queue
// until Accept takes it.
std::unique_ptr<TZnMappedFtpDataThread::TSide> ListeningSide(const std::string& ALocalIP,
                                                             const std::string& AExpectedPeer, TZnIPVersion AVersion,
                                                             int32_t& VPort) {
  auto LSide = std::make_unique<TZnMappedFtpDataThread::TSide>();
  LSide->ExpectedPeer = AExpectedPeer;
  LSide->Listening = std::make_unique<TZnSocketHandle>();
  LSide->Listening->SetIPVersion(AVersion);
  LSide->Listening->AllocateSocket(SOCK_STREAM, 0);
  LSide->Listening->SetIP(ALocalIP);
  // Port 0 lets the system pick a free port, which is why VPort is read after Bind.
  LSide->Listening->SetPort(0);
  LSide->Listening->Bind();
  LSide->Listening->Listen(1);
  VPort = LSide->Listening->Port();
  return LSide;
}

}  // namespace

void TZnMappedFtpDataThread::SetClientConnect(const std::string& AHost, int32_t APort, TZnIPVersion AVersion) {
  FClient = ConnectingSide(AHost, APort, AVersion);
}

int32_t TZnMappedFtpDataThread::SetClientListen(const std::string& ALocalIP, const std::string& AExpectedPeer,
                                                TZnIPVersion AVersion) {
  int32_t LPort = 0;
  FClient = ListeningSide(ALocalIP, AExpectedPeer, AVersion, LPort);
  return LPort;
}

void TZnMappedFtpDataThread::SetServerConnect(const std::string& AHost, int32_t APort, TZnIPVersion AVersion) {
  FServer = ConnectingSide(AHost, APort, AVersion);
}

int32_t TZnMappedFtpDataThread::SetServerListen(const std::string& ALocalIP, const std::string& AExpectedPeer,
                                                TZnIPVersion AVersion) {
  int32_t LPort = 0;
  FServer = ListeningSide(ALocalIP, AExpectedPeer, AVersion, LPort);
  return LPort;
}

// Called from another thread to wake one that is blocked on its sockets. FRelaying, read under the
// lock, guarantees that both sides exist. The sockets are shut down, not closed, so closing stays
// with the thread that uses them.
void TZnMappedFtpDataThread::Interrupt() {
  std::lock_guard LLock(FSidesLock);
  if (!FRelaying) return;  // connecting or accepting: the thread sees Terminated itself
  for (TSide* LSide : {FClient.get(), FServer.get()}) {
    if (TZnSocketHandle* LBinding = LSide->Handler()->Binding()) LBinding->ShutdownSocket();
  }
}

void TZnMappedFtpDataThread::AfterExecute() {
  TZnThread::AfterExecute();
  {
    // Both sides close before the relay hears of the end (a thread that stopped while it
    // connected or accepted still holds them): a stop that waits for this thread returns
    // with its data connections closed, not when the thread object is freed later.
    std::lock_guard LLock(FSidesLock);
    FRelaying = false;
    FClient.reset();
    FServer.reset();
  }
  // Runs after FSidesLock is released: StopDataThreads takes FDataThreadsLock and then FSidesLock
  // through Interrupt, so holding both here in the opposite order could deadlock. It is also the
  // last use of FRelay, as a waiting Shutdown may return right after.
  if (FRelay) FRelay->DataThreadEnded(this);
}

void TZnMappedFtpDataThread::Accept(TSide& ASide) {
  using CClock = std::chrono::steady_clock;
  // One deadline for the whole wait, on a clock that is not affected by time changes, so refused
  // peers cannot prolong it.
  const CClock::time_point LDeadline = CClock::now() + std::chrono::milliseconds(FAcceptTimeout);
  TZnIOHandlerSocket* LHandler = ASide.Handler();
  for (;;) {
    const auto LLeft = std::chrono::duration_cast<std::chrono::milliseconds>(LDeadline - CClock::now()).count();
    if (LLeft <= 0 || Terminated()) EZnException::Toss(RSMappedFTPDataPeerTimeout);
    // Waits in slices so that Terminate is noticed within about a second: a timeout of 2500 ms is
    // waited as 1000, 1000 and 500.
    if (!ASide.Listening->Select(int32_t(std::min<int64_t>(LLeft, CDataWaitRound)))) continue;
    // A fresh binding for each try: a refused peer's socket is closed with it.
    LHandler->Open();
    if (!LHandler->Binding()->Accept(*ASide.Listening)) continue;
    if (LHandler->Binding()->PeerIP() == ASide.ExpectedPeer) break;
    // A connection from another address is dropped and the wait goes on, so a stranger reaching
    // the port first does not take the transfer.
    LHandler->Binding()->CloseSocket();
  }
  // One data connection is all a listener serves. The object itself stays, since a non-null
  // Listening marks the side as a listener.
  ASide.Listening->CloseSocket();
  LHandler->AfterAccept();
}

void TZnMappedFtpDataThread::BeforeRun() {
  TZnThread::BeforeRun();
  EZnException::IfFalse(FClient && FServer, RSMappedFTPDataPeerTimeout);
  // Connecting sides come before accepting ones: a peer of a listening side can already queue
  // there, while this thread reaches the other end.
  if (!FServer->Listening) FServer->Connection->Connect();
  if (!FClient->Listening) FClient->Connection->Connect();
  if (FClient->Listening) Accept(*FClient);
  if (FServer->Listening) Accept(*FServer);
  std::lock_guard LLock(FSidesLock);
  // Set once both sides are open, because from now on Interrupt may use their bindings.
  FRelaying = true;
}

// Does one round of relaying and returns; the thread calls it again until Stop. The bounded wait
// lets the thread notice Terminate even when neither side sends.
void TZnMappedFtpDataThread::Run() {
  TZnIOHandlerSocket* LSides[2] = {FClient->Handler(), FServer->Handler()};
  try {
    // What a handler read ahead goes first.
    for (int I = 0; I < 2; ++I) {
      if (!LSides[I]->InputBufferIsEmpty()) LSides[1 - I]->Write(LSides[I]->InputBufferAsString());
    }
    FReadList->Clear();
    FReadList->Add(LSides[0]->Binding()->Handle());
    FReadList->Add(LSides[1]->Binding()->Handle());
    bool LEnded = !ZnSocketOpen(LSides[0]) || !ZnSocketOpen(LSides[1]);
    if (!LEnded && FReadList->SelectReadList(FReadyList, CDataWaitRound)) {
      const int32_t LSize =
          std::max({LSides[0]->RecvBufferSize(), LSides[1]->RecvBufferSize(), TZnMappedPortTCP::RelayBlockSize});
      for (int I = 0; I < 2 && !LEnded; ++I) {
        if (!FReadyList->Contains(LSides[I]->Binding()->Handle())) continue;
        // Needed in each pass, because the buffer was shrunk to the received count before the
        // previous write.
        FNetData.resize(size_t(LSize));
        const int32_t LCount = LSides[I]->Binding()->Receive(FNetData.data(), LSize, false);
        // A failed receive without an exception skips this side for the round; a count of zero is
        // the peer's close.
        if (LCount < 0) continue;
        if (LCount == 0) {
          LEnded = true;  // the transfer is over: the other side is closed after what it got
          break;
        }
        FNetData.resize(size_t(LCount));
        LSides[1 - I]->Write(FNetData);
      }
    }
    if (!LEnded) return;
  } catch (const Exception&) {
    // Ends both below.
  }
  {
    // The lock keeps Interrupt from shutting down a socket while it is being closed. The side
    // objects stay until AfterExecute releases them.
    std::lock_guard LLock(FSidesLock);
    FRelaying = false;
    ZnDisconnectQuietly(FClient->Connection.get());
    ZnDisconnectQuietly(FServer->Connection.get());
  }
  Stop();
}

// -- TZnMappedFtpContext -----------------------------------------------------------------

TZnMappedFtpContext::TZnMappedFtpContext(TZnTCPConnection* AConnection, TZnYarn* AYarn, TThreadList* AList)
    : TZnMappedPortContext(AConnection, AYarn, AList) {}

TZnMappedFtpContext::~TZnMappedFtpContext() { FreeDataChannelThread(); }

// Deletes a thread that was prepared but never started; a started one has already been taken out
// of the field by ProcessDataCommand. With no thread this does nothing.
void TZnMappedFtpContext::FreeDataChannelThread() { delete std::exchange(FDataChannelThread, nullptr); }

void TZnMappedFtpContext::CreateDataChannelThread() {
  // A second PORT or PASV without a transfer in between replaces the first preparation and closes
  // its listener.
  FreeDataChannelThread();
  auto* LRelay = static_cast<TZnMappedFTP*>(Server());
  FDataChannelThread = new TZnMappedFtpDataThread(LRelay, LRelay->DataAcceptTimeout());
}

// Rebuilds the line for the server from the split parts, so "retr a.txt" is forwarded as "RETR
// a.txt" once ProcessFtpCommand has upper-cased the command.
std::string TZnMappedFtpContext::GetFtpCmdLine() const {
  return FFtpParams.empty() ? FFtpCommand : FFtpCommand + " " + FFtpParams;
}

std::string TZnMappedFtpContext::ClientPeerIP() const { return ClientHandler()->Binding()->PeerIP(); }

std::string TZnMappedFtpContext::ServerPeerIP() const { return TargetHandler()->Binding()->PeerIP(); }

TZnIPVersion TZnMappedFtpContext::ClientIPVersion() const { return ClientHandler()->Binding()->IPVersion(); }

bool TZnMappedFtpContext::CheckPortArgument(const std::string& AText, const std::string& APeerIP,
                                            std::string& VHost, int32_t& VPort) {
  std::string LHost;
  int32_t LPort = 0;
  // Only the client itself, on an unprivileged port: the relay connects nowhere else.
  if (!FTPParsePortArgument(AText, LHost, LPort) || LHost != APeerIP || LPort < CLowestClientDataPort) return false;
  // The outputs are written after all checks pass; on a refusal the caller's values are untouched.
  VHost = LHost;
  VPort = LPort;
  return true;
}

// Finds the six fields between parentheses or, without them, in the last word. "Entering Passive
// Mode (10,0,0,9,195,81)" gives 195 * 256 + 81 = 50001. The address is parsed but not returned,
// and port 0 is refused.
bool TZnMappedFtpContext::ParsePasvReply(const std::string& AText, int32_t& VPort) {
  const std::string LLine = Trim(AText);
  std::string LFields;
  const size_t LOpen = LLine.find('(');
  const size_t LClose = LOpen == std::string::npos ? std::string::npos : LLine.find(')', LOpen);
  if (LOpen != std::string::npos && LClose != std::string::npos) {
    LFields = LLine.substr(LOpen + 1, LClose - LOpen - 1);
  } else {
    const size_t LBlank = LLine.rfind(' ');
    LFields = LBlank == std::string::npos ? LLine : LLine.substr(LBlank + 1);
    // Some servers end the address with a full stop.
    if (!LFields.empty() && LFields.back() == '.') LFields.pop_back();
  }
  std::string LHost;
  int32_t LPort = 0;
  if (!FTPParsePortArgument(LFields, LHost, LPort) || LPort == 0) return false;
  VPort = LPort;
  return true;
}

// Returns true when the relay has answered the command itself, in which case DoExecute must not
// forward it. The upper-casing stays in the field, and ProcessDataCommand relies on it.
bool TZnMappedFtpContext::ProcessFtpCommand() {
  FFtpCommand = UpperCase(FFtpCommand);
  if (FFtpCommand == "PORT") {
    CommandPORT();
    return true;
  }
  if (FFtpCommand == "PASV") {
    CommandPASV();
    return true;
  }
  if (FFtpCommand == "EPRT") {
    CommandEPRT();
    return true;
  }
  if (FFtpCommand == "EPSV") {
    CommandEPSV();
    return true;
  }
  return false;
}

// Shared end of PORT and EPRT. The 200 is written last, so the client hears of success after the
// server side is arranged; an exception from ProcessOutboundDc leaves it unsent.
void TZnMappedFtpContext::PrepareActive(const std::string& ACommand, const std::string& AHost, int32_t APort) {
  FHost = AHost;
  FPort = APort;
  CreateDataChannelThread();
  FDataChannelThread->SetClientConnect(FHost, FPort, ClientIPVersion());
  ProcessOutboundDc(false);
  Connection()->IOHandler()->WriteLn("200 " + Format(RSMappedFTPCommandSuccessful, ACommand));
}

void TZnMappedFtpContext::CommandPORT() {
  std::string LHost;
  int32_t LPort = 0;
  // The six fields can carry an IPv4 address alone, so a client on IPv6 has to use EPRT.
  if (ClientIPVersion() != Zn_IPv4 || !CheckPortArgument(FFtpParams, ClientPeerIP(), LHost, LPort)) {
    Connection()->IOHandler()->WriteLn(std::string("501 ") + RSMappedFTPIllegalPort);
    return;
  }
  PrepareActive("PORT", LHost, LPort);
}

void TZnMappedFtpContext::CommandEPRT() {
  const TZnIPVersion LVersion = ClientIPVersion();
  int32_t LProtocol = 0;
  std::string LAddress;
  int32_t LPort = 0;
  // Only the client itself, over the protocol of its control connection, on an
  // unprivileged port.
  if (!FTPParseEPRTArgument(FFtpParams, LProtocol, LAddress, LPort) || LProtocol != (LVersion == Zn_IPv6 ? 2 : 1) ||
      LPort < CLowestClientDataPort || !FTPSameAddress(LAddress, ClientPeerIP(), LVersion)) {
    Connection()->IOHandler()->WriteLn(std::string("501 ") + RSMappedFTPIllegalEPRT);
    return;
  }
  // Passes on the address the relay sees, not the client's spelling of it, as one IPv6 address can
  // be written in several ways.
  PrepareActive("EPRT", ClientPeerIP(), LPort);
}

int32_t TZnMappedFtpContext::PrepareListener() {
  // The local address the client already reached is one it can reach again for the data
  // connection.
  FHost = ClientHandler()->Binding()->IP();
  CreateDataChannelThread();
  FPort = FDataChannelThread->SetClientListen(FHost, ClientPeerIP(), ClientIPVersion());
  // Done before the port is returned, so the client is told where to connect after the server side
  // has been arranged.
  ProcessOutboundDc(true);
  return FPort;
}

void TZnMappedFtpContext::CommandPASV() {
  if (ClientIPVersion() != Zn_IPv4) {
    // The six-field reply has no room for an IPv6 address: EPSV is the way.
    Connection()->IOHandler()->WriteLn("522 " + Format(RSFTPNetProtNotSup, "(2)"));
    return;
  }
  const int32_t LPort = PrepareListener();
  Connection()->IOHandler()->WriteLn("227 " + Format(RSMappedFTPPassiveMode, HostAndPortFields(FHost, LPort)));
}

void TZnMappedFtpContext::CommandEPSV() {
  const std::string LArg = Trim(FFtpParams);
  const char* LOwn = ClientIPVersion() == Zn_IPv6 ? "2" : "1";
  // No argument, or the network protocol of the control connection: the relay listens on
  // that connection's own address. "EPSV ALL" is taken as said.
  if (TextIsSame(LArg, "ALL")) {
    Connection()->IOHandler()->WriteLn(std::string("200") + RSFTPEPSVAllEntered);
    return;
  }
  // Under IPv4, "EPSV 1" and a bare "EPSV" are accepted, while "EPSV 2" gets 522 naming protocol
  // 1.
  if (!LArg.empty() && LArg != LOwn) {
    Connection()->IOHandler()->WriteLn("522 " + Format(RSFTPNetProtNotSup, std::string("(") + LOwn + ")"));
    return;
  }
  const int32_t LPort = PrepareListener();
  // The reply carries no address, just the port: 50000 is sent as "|||50000|".
  Connection()->IOHandler()->WriteLn("229 " + Format(RSFTPExtendedPassiveMode, "|||" + std::to_string(LPort) + "|"));
}

// Arranges the server side independently of the client's choice: fdcmPasv makes it passive,
// fdcmClient copies what the client asked for, and other modes make it active. The data thread
// must exist already, since its server side is set here.
void TZnMappedFtpContext::ProcessOutboundDc(bool APasv) {
  const TZnMappedFtpOutboundDcMode LMode = static_cast<TZnMappedFTP*>(Server())->OutboundDcMode();
  const bool LPasv = LMode == fdcmPasv || (LMode == fdcmClient && APasv);
  const TZnIPVersion LVersion = TargetHandler()->Binding()->IPVersion();
  if (!LPasv) {
    FOutboundHost = TargetHandler()->Binding()->IP();
    // The listener is opened before PORT or EPRT is sent, both to learn the port and because the
    // server may connect as soon as it has the command.
    FOutboundPort = FDataChannelThread->SetServerListen(FOutboundHost, ServerPeerIP(), LVersion);
    FOutboundClient->SendCmd(LVersion == Zn_IPv6 ? "EPRT |2|" + FOutboundHost + "|" + std::to_string(FOutboundPort) + "|"
                                                 : "PORT " + HostAndPortFields(FOutboundHost, FOutboundPort),
                             200);
    return;
  }
  int32_t LPort = 0;
  // The relay consumes this reply itself. The client gets a separate one, holding the relay's
  // address or port, from the calling command.
  FOutboundClient->SendCmd(LVersion == Zn_IPv6 ? "EPSV" : "PASV", LVersion == Zn_IPv6 ? 229 : 227);
  const TStrings& LText = FOutboundClient->LastCmdResult().Text();
  if (LText.Count() == 0) EZnException::Toss(RSMappedFTPInvalidPasvReply);
  if (LVersion == Zn_IPv6) {
    std::string LIgnored;
    try {
      FTPParseEPSVReply(LText.Get(0), LIgnored, LPort);
    } catch (const EZnFTPServerSentInvalidPort&) {
      // Translated so that an unusable passive reply raises the same error over IPv4 and IPv6.
      EZnException::Toss(RSMappedFTPInvalidPasvReply);
    }
  } else if (!ParsePasvReply(LText.Get(0), LPort)) {
    EZnException::Toss(RSMappedFTPInvalidPasvReply);
  }
  // Only the port: the data connection goes to the server the control connection reached.
  FOutboundHost = ServerPeerIP();
  FOutboundPort = LPort;
  FDataChannelThread->SetServerConnect(FOutboundHost, FOutboundPort, LVersion);
}

// Runs after each forwarded command. Without a prepared thread, or for a command such as REST, it
// changes nothing, so PASV, REST, RETR still finds the thread prepared by PASV.
void TZnMappedFtpContext::ProcessDataCommand() {
  if (!FDataChannelThread) return;
  if (std::find(std::begin(CDataCommands), std::end(CDataCommands), FFtpCommand) == std::end(CDataCommands)) return;
  // The context gives up the pointer before the start, because a self-freeing thread may be gone
  // at any moment afterwards.
  TZnMappedFtpDataThread* LThread = std::exchange(FDataChannelThread, nullptr);
  LThread->SetFreeOnTerminate(true);
  // Must precede Start: a very short transfer could otherwise report its end before being listed,
  // and StopDataThreads would then wait for an entry nobody removes.
  static_cast<TZnMappedFTP*>(Server())->DataThreadStarted(LThread);
  LThread->Start();
}

// -- TZnMappedFTP ------------------------------------------------------------------------

TZnMappedFTP::TZnMappedFTP(TComponent* AOwner) : TZnMappedPortTCP(AOwner) {
  // The casts of contexts to TZnMappedFtpContext in this class depend on this registration.
  SetContextClass(TZnContextClass::Of<TZnMappedFtpContext>("TZnMappedFtpContext"));
  SetDefaultPort(CFTPPort);
  SetMappedPort(CFTPPort);
}

// Stopping happens here because a base destructor would no longer reach this class's Shutdown, and
// the thread list and its lock would be gone.
TZnMappedFTP::~TZnMappedFTP() { ZnStopBeforeDestroy(*this); }

// One round of the control relay; the result tells whether another should follow. Server lines are
// handled before client lines, so replies already received reach the client ahead of any answer
// the relay gives to a new command.
bool TZnMappedFTP::DoExecute(TZnContext* AContext) {
  auto* LContext = static_cast<TZnMappedFtpContext*>(AContext);
  TZnIOHandlerSocket* LClient = LContext->ClientHandler();
  TZnIOHandlerSocket* LServer = LContext->TargetHandler();
  if (!ZnSocketOpen(LClient) || !ZnSocketOpen(LServer)) {
    if (ZnSocketOpen(LClient)) LContext->DropClient();
    return false;
  }
  try {
    // Lines already buffered (read ahead with a reply the relay took itself) go without a wait.
    const bool LPending = HasLine(LClient) || HasLine(LServer);
    TZnSocketList* LReadList = LContext->ReadList();
    LReadList->Clear();
    LReadList->Add(LClient->Binding()->Handle());
    LReadList->Add(LServer->Binding()->Handle());
    std::unique_ptr<TZnSocketList>& LReady = LContext->FDataAvailList;
    // Select sees the sockets but not the handlers' buffers, so with a line already buffered the
    // wait is zero; otherwise that line would sit until new data or the end of the round.
    const bool LAny = LReadList->SelectReadList(LReady, LPending ? 0 : RelayWaitRound);
    if (LAny && LReady->Contains(LServer->Binding()->Handle())) LServer->CheckForDataOnSource(0);
    while (HasLine(LServer)) {
      const std::string LLine = LServer->ReadLn();
      if (LLine.empty()) continue;
      LContext->FRelayText = LLine;
      DoOutboundClientData(LContext);
      // Sends the field, not the line read, so a change made to FRelayText during
      // DoOutboundClientData reaches the client.
      LClient->WriteLn(LContext->FRelayText);
    }
    if (LAny && LReady->Contains(LClient->Binding()->Handle())) LClient->CheckForDataOnSource(0);
    while (HasLine(LClient)) {
      std::string LLine = LClient->ReadLn();
      if (LLine.empty()) continue;
      LContext->FRelayText = LLine;
      // Fetch cuts the first word off LLine and leaves the rest: "STOR a b.txt" becomes "STOR"
      // with the parameters "a b.txt".
      LContext->FFtpCommand = Fetch(LLine, " ");
      LContext->FFtpParams = LLine;
      if (LContext->ProcessFtpCommand()) {
        DoLocalClientData(LContext);
        continue;
      }
      DoLocalClientData(LContext);
      LServer->WriteLn(LContext->GetFtpCmdLine());
      // Comes after the write, so the server has been sent the transfer command before the data
      // thread begins.
      LContext->ProcessDataCommand();
    }
  } catch (const Exception&) {
    // The end of the server connection is reported on this path too, before the exception goes on
    // to end the context.
    if (Ended(LServer)) DoOutboundDisconnect(LContext);
    throw;
  }
  if (Ended(LServer)) {
    ZnDisconnectQuietly(LContext->OutboundClient());
    DoOutboundDisconnect(LContext);
    return false;
  }
  return !Ended(LClient);
}

void TZnMappedFTP::DoDisconnect(TZnContext* AContext) {
  TZnMappedPortTCP::DoDisconnect(AContext);
  // Releases a preparation that no transfer command used. A running transfer belongs to the
  // relay's list and is not touched by the end of its control connection.
  static_cast<TZnMappedFtpContext*>(AContext)->FreeDataChannelThread();
}

void TZnMappedFTP::DataThreadStarted(TZnMappedFtpDataThread* AThread) {
  std::lock_guard LLock(FDataThreadsLock);
  FDataThreads.push_back(AThread);
}

void TZnMappedFTP::DataThreadEnded(TZnMappedFtpDataThread* AThread) {
  std::lock_guard LLock(FDataThreadsLock);
  FDataThreads.erase(std::remove(FDataThreads.begin(), FDataThreads.end(), AThread), FDataThreads.end());
  // Notified while the lock is held, so a waiting StopDataThreads cannot return, and the relay be
  // destroyed, before this call has finished with the condition variable.
  FDataThreadsEnded.notify_all();
}

void TZnMappedFTP::StopDataThreads() {
  // A thread leaves the list under the lock before it is freed, so the ones listed are alive.
  std::unique_lock LLock(FDataThreadsLock);
  for (TZnMappedFtpDataThread* LThread : FDataThreads) {
    // The flag is set before the sockets are shut down, so a thread woken by Interrupt already
    // finds itself terminated.
    LThread->Terminate();
    LThread->Interrupt();
  }
  // Waiting releases the lock, which lets DataThreadEnded remove entries. There is no time limit;
  // an empty list returns at once.
  FDataThreadsEnded.wait(LLock, [this] { return FDataThreads.empty(); });
}

void TZnMappedFTP::Shutdown() {
  // The connections first: no data command starts a thread after them.
  try {
    TZnMappedPortTCP::Shutdown();
  } catch (...) {
    // Transfers are stopped even when closing the connections fails, as their threads still point
    // to this relay.
    StopDataThreads();
    throw;
  }
  StopDataThreads();
}

}  // namespace Zarn
