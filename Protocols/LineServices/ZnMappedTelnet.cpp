/*
 * Lets the client choose the target of its mapped connection: a Telnet client types host and port
 * at the start, a POP3 client puts them in its USER command. Each try reads a line, splits it,
 * passes the result through OnCheckHostPort and connects; a failure is reported to the client, and
 * another try follows while attempts last. This all happens in OutboundConnect on the connection's
 * thread, before the first relay pass. Once a target is connected, the base class relays as it
 * does for a fixed one.
 */
#include <Zarn/Protocols/LineServices/ZnMappedTelnet.h>

#include <Zarn/Core/ZnIOHandlerStack.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Core/ZnServerStop.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {

constexpr int32_t CTelnetPort = 23;
constexpr int32_t CPOP3Port = 110;

bool IsHostPortDelimiter(char AChar) { return AChar == '\0' || AChar == '\t' || AChar == ' ' || AChar == ':'; }

size_t FindDelimiter(const std::string& AText, size_t AFrom) {
  for (size_t I = AFrom; I < AText.size(); ++I) {
    if (IsHostPortDelimiter(AText[I])) return I;
  }
  return std::string::npos;
}

}  // namespace

// -- TZnMappedTelnetThread ---------------------------------------------------------------

void TZnMappedTelnetThread::StartAttempts() {
  FConnectAttempts = static_cast<TZnCustomMappedTelnet*>(Server())->AllowedConnectAttempts();
}

// A count above zero shrinks with each try; a negative one never changes and so sets no limit. The
// loops test the count after the try: 3 gives three tries (down to 2, 1, 0), and 0 still gives
// one.
bool TZnMappedTelnetThread::NextAttempt() {
  if (FConnectAttempts > 0) --FConnectAttempts;
  return true;
}

void TZnMappedTelnetThread::ConnectTarget() {
  if (FOutboundClient->Host().empty()) EZnException::Toss(RSMappedPortHostEmpty);
  // The outbound client outlives a failed try, so a handler from an earlier try, or one set by
  // OnConnect, is reused.
  if (!FOutboundClient->IOHandler()) {
    FOutboundClient->SetIOHandler(new TZnIOHandlerStack());
    FOutboundClient->SetManagedIOHandler(true);
  }
  FOutboundClient->SetConnectTimeout(FOutboundConnectTimeout);
  FOutboundClient->Connect();
}

void TZnMappedTelnetThread::ReportFailure(const Exception& AException, const std::string& APrefix) {
  // A half-made connection (its greeting never came) is not kept for the next try.
  ZnDisconnectQuietly(FOutboundClient.get());
  FRelayText = APrefix + "[" + AException.ClassName() + "] " + AException.Message();
  // The event fires before the text is sent, so its handler can still change what the client reads
  // through SetRelayText.
  Server()->DoOutboundClientConnect(this, &AException);
  Connection()->IOHandler()->WriteLn(FRelayText);
}

// Success is announced once, here; failures were announced try by try in ReportFailure. Without a
// target the client is dropped, as there is nothing to relay to.
void TZnMappedTelnetThread::FinishAttempts() {
  if (FOutboundClient && FOutboundClient->Connected()) {
    Server()->DoOutboundClientConnect(this, nullptr);
  } else {
    DropClient();
  }
}

void TZnMappedTelnetThread::OutboundConnect() {
  auto* LServer = static_cast<TZnCustomMappedTelnet*>(Server());
  CreateOutboundClient();
  StartAttempts();
  // The outbound client must exist by now: an OnConnect handler may set its port, which stands
  // when the line names none.
  LServer->DoLocalClientConnect(this);
  TZnIOHandler* LClient = Connection()->IOHandler();
  do {
    NextAttempt();
    try {
      const std::string LLine = Trim(LClient->InputLn(std::string(), true, 8, LClient->MaxLineLength()));
      LServer->ExtractHostAndPortFromLine(this, LLine);
      ConnectTarget();
    } catch (const Exception& E) {
      ReportFailure(E, "ERROR: ");
      // A client that has gone cannot try again.
      if (LClient->ClosedGracefully() || !LClient->Connected()) throw;
    }
  } while (!FOutboundClient->Connected() && FConnectAttempts != 0);
  FinishAttempts();
}

// -- TZnMappedPOP3Thread -----------------------------------------------------------------

void TZnMappedPOP3Thread::OutboundConnect() {
  auto* LServer = static_cast<TZnMappedPOP3*>(Server());
  TZnIOHandler* LClient = Connection()->IOHandler();
  // A POP3 client waits for a greeting before it sends a command, and no server is connected yet
  // to give one.
  LClient->Write(&LServer->Greeting()->FormattedReply());
  CreateOutboundClient();
  StartAttempts();
  LServer->DoLocalClientConnect(this);
  do {
    NextAttempt();
    try {
      std::string LLine = Trim(LClient->ReadLn());
      const std::string LCommand = UpperCase(Fetch(LLine, " "));
      if (LCommand == "QUIT") {
        LClient->WriteLn(std::string("+OK ") + RSMappedPOP3SigningOff);
        DropClient();
        break;
      }
      if (LCommand != "USER") {
        LClient->Write(&LServer->ReplyUnknownCommand()->FormattedReply());
        // This jumps to the loop's condition, so a command other than USER or QUIT uses up an
        // attempt too.
        continue;
      }
      std::string LUser, LHostPort;
      LServer->SplitUserHost(LLine, LUser, LHostPort);
      LServer->ExtractHostAndPortFromLine(this, LHostPort);
      ConnectTarget();
      // The server's greeting is for the relay; the client has had the relay's.
      FOutboundClient->IOHandler()->ReadLn();
      // Only the user part goes on, without the host. The server's answer is not read here; the
      // relay passes carry it to the client.
      FOutboundClient->IOHandler()->WriteLn("USER " + LUser);
    } catch (const Exception& E) {
      ReportFailure(E, "-ERR ");
      if (LClient->ClosedGracefully() || !LClient->Connected()) throw;
    }
  } while (!FOutboundClient->Connected() && FConnectAttempts != 0);
  FinishAttempts();
}

// -- TZnCustomMappedTelnet ---------------------------------------------------------------

TZnCustomMappedTelnet::TZnCustomMappedTelnet(TComponent* AOwner) : TZnMappedPortTCP(AOwner) {
  SetContextClass(TZnContextClass::Of<TZnMappedTelnetThread>("TZnMappedTelnetThread"));
  SetDefaultPort(CTelnetPort);
  SetMappedPort(CTelnetPort);
}

TZnCustomMappedTelnet::~TZnCustomMappedTelnet() { ZnStopBeforeDestroy(*this); }

// The first delimiter ends the host, the next one the port: "myhost:2323 x" gives "myhost" and
// "2323", and the rest is ignored. Two delimiters in a row leave the port empty.
void TZnCustomMappedTelnet::ExtractHostAndPortFromLine(TZnMappedPortContext* AContext, const std::string& ALine) {
  std::string LHost, LPort;
  if (!ALine.empty()) {
    const size_t LHostEnd = FindDelimiter(ALine, 0);
    LHost = ALine.substr(0, LHostEnd);
    if (LHostEnd != std::string::npos && LHostEnd + 1 < ALine.size()) {
      const size_t LPortStart = LHostEnd + 1;  // exactly one character is skipped
      const size_t LPortEnd = FindDelimiter(ALine, LPortStart);
      LPort = ALine.substr(LPortStart, LPortEnd == std::string::npos ? std::string::npos : LPortEnd - LPortStart);
    }
    LHost = TrimRight(LHost);
    LPort = TrimLeft(LPort);
  }
  DoCheckHostPort(AContext, ALine, LHost, LPort);
  TZnTCPClient* LClient = AContext->OutboundClient();
  LClient->SetHost(LHost);
  // A missing or non-numeric port keeps the one the outbound client already has, at first
  // MappedPort.
  LClient->SetPort(StrToIntDef(Trim(LPort), LClient->Port()));
}

void TZnCustomMappedTelnet::DoCheckHostPort(TZnMappedPortContext* AContext, const std::string& AHostPort,
                                            std::string& VHost, std::string& VPort) {
  // Without a handler every target is refused, and the client sees that as a failed try. A handler
  // may rewrite host and port through the references, or throw to refuse them.
  if (!OnCheckHostPort) EZnException::Toss(RSMappedPortTargetNotAllowed);
  OnCheckHostPort(AContext, AHostPort, VHost, VPort);
}

TZnMappedTelnet::~TZnMappedTelnet() { ZnStopBeforeDestroy(*this); }

// -- TZnMappedPOP3 -----------------------------------------------------------------------

TZnMappedPOP3::TZnMappedPOP3(TComponent* AOwner)
    : TZnMappedTelnet(AOwner), FGreeting(std::make_unique<TZnReplyPOP3>()),
      FReplyUnknownCommand(std::make_unique<TZnReplyPOP3>()) {
  FGreeting->SetReply("+OK", RSMappedPOP3ProxyReady);
  FReplyUnknownCommand->SetReply("-ERR", RSMappedPOP3UnknownCommand);
  SetDefaultPort(CPOP3Port);
  SetMappedPort(CPOP3Port);
  // The base constructors have already set port 23 and the Telnet context; the later calls here
  // win.
  SetContextClass(TZnContextClass::Of<TZnMappedPOP3Thread>("TZnMappedPOP3Thread"));
}

// The stop belongs in this destructor: connection threads use the greeting and the reply, which
// are destroyed as soon as its body ends.
TZnMappedPOP3::~TZnMappedPOP3() { ZnStopBeforeDestroy(*this); }

void TZnMappedPOP3::SplitUserHost(const std::string& AArgument, std::string& VUser, std::string& VHostPort) const {
  std::string LRest = AArgument;
  VUser = FetchCaseInsensitive(LRest, FUserHostDelimiter);
  VHostPort = TrimLeft(LRest);
}

}  // namespace Zarn
