#include <Zarn/Protocols/LineServices/ZnRemoteCMD.h>

#include <Zarn/Core/ZnServerStop.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnIOHandlerSocket.h>
#include <Zarn/Core/ZnResourceStringsCore.h>
#include <Zarn/System/ZnStackBSDBase.h>

namespace Zarn {

namespace {

constexpr int32_t CReservedPortMin = 512;
constexpr int32_t CReservedPortMax = 1023;
// The stack's number for a refused permission.
constexpr int32_t CErrAccessDenied = 10013;
// Longest request texts the servers take: names and the password, and the command.
constexpr int32_t CMaxNameLength = 1024;
constexpr int32_t CMaxCommandLength = 65536;
// How long the servers try to reach the client's error port.
constexpr int32_t CStdErrorConnectTimeout = 10000;
// How long a call waits, after the main connection has closed, for the error connection to
// close too, when no read time-out is set.
constexpr int32_t CStdErrorDrainWait = 5000;

// A reserved port range that could not be bound: a refused permission (no root and no
// CAP_NET_BIND_SERVICE) is told as such, anything else (every port taken) as it came.
[[noreturn]] void RaiseReservedPortError(const Exception& AOriginal) {
  const int LProbe = socket(AF_INET, SOCK_STREAM, 0);
  bool LDenied = false;
  if (LProbe >= 0) {
    sockaddr_in LAddress{};
    LAddress.sin_family = AF_INET;
    LAddress.sin_port = htons(CReservedPortMax);
    LDenied = bind(LProbe, reinterpret_cast<sockaddr*>(&LAddress), sizeof LAddress) != 0 && errno == EACCES;
    close(LProbe);
  }
  if (LDenied && GBSDStack) GBSDStack->RaiseSocketError(CErrAccessDenied);
  throw EZnCanNotBindPortInRange(AOriginal.Message());
}

TZnSocketHandle* MainBinding(TZnTCPConnection& AConnection) {
  auto* LHandler = dynamic_cast<TZnIOHandlerSocket*>(AConnection.IOHandler());
  return LHandler ? LHandler->Binding() : nullptr;
}

// The next request text, up to its zero byte.
std::string ReadText(TZnIOHandler& AIOHandler, int32_t AMaxLength) {
  return AIOHandler.ReadLn(std::string(1, '\0'), -1, AMaxLength);
}

}  // namespace

// ---------------------------------------------------------------------------------------

TZnStdErrThread::TZnStdErrThread(std::unique_ptr<TZnSocketHandle> AListener, const std::string& AServerIP)
    : TZnThread(true, false, "ZnStdErr"), FListener(std::move(AListener)), FServerIP(AServerIP) {}

TZnStdErrThread::~TZnStdErrThread() {
  Abort();
  TerminateAndWaitFor();
}

void TZnStdErrThread::Abort() { FAborted.store(true); }

void TZnStdErrThread::Run() {
  constexpr int32_t CRound = 50;  // ms between looks at the stop flags
  try {
    while (!FConnection) {
      if (FAborted.load()) break;
      // Once the call has its output, a connection already waiting is still taken.
      const bool LLastLook = FStopAccepting.load();
      if (!FListener->Readable(LLastLook ? 0 : CRound)) {
        if (LLastLook) break;
        continue;
      }
      auto LConnection = std::make_unique<TZnSocketHandle>();
      if (!LConnection->Accept(*FListener)) continue;
      // Only the server the command went to may send its error text.
      if (LConnection->PeerIP() != FServerIP) {
        LConnection->CloseSocket();
        continue;
      }
      FConnection = std::move(LConnection);
      FListener->CloseSocket();
    }
    char LBuffer[4096];
    while (FConnection && !FAborted.load()) {
      if (!FConnection->Readable(CRound)) continue;
      const int32_t LCount = FConnection->Receive(LBuffer, sizeof LBuffer, true);
      if (LCount <= 0) break;
      FText.append(LBuffer, static_cast<size_t>(LCount));
    }
  } catch (const Exception&) {
    // A reset error connection only shortens the error text.
  }
  FDone.store(true);
}

// ---------------------------------------------------------------------------------------

TZnRemoteCMDClient::TZnRemoteCMDClient(TComponent* AOwner) : TZnTCPClientCustom(AOwner) {}

std::string TZnRemoteCMDClient::Execute(const std::string& /*ACommand*/) { return {}; }

std::string TZnRemoteCMDClient::InternalExec(const std::string& AFirst, const std::string& ASecond,
                                             const std::string& ACommand) {
  FCommandFailed = false;
  FErrorText.clear();
  SetBoundPortMin(FUseReservedPorts ? CReservedPortMin : 0);
  SetBoundPortMax(FUseReservedPorts ? CReservedPortMax : 0);
  try {
    Connect();
  } catch (const EZnCanNotBindPortInRange& E) {
    RaiseReservedPortError(E);
  }
  std::unique_ptr<TZnStdErrThread> LStdErr;
  std::string LResult;
  try {
    std::string LPort = "0";
    if (FUseStdError) {
      // The error port listens on the address the command goes out from, and takes the
      // server's address only.
      TZnSocketHandle* LMain = MainBinding(*this);
      auto LListener = std::make_unique<TZnSocketHandle>();
      LListener->SetIPVersion(LMain->IPVersion());
      LListener->SetIP(LMain->IP());
      LListener->SetPort(0);
      if (FUseReservedPorts) {
        LListener->SetClientPortMin(CReservedPortMin);
        LListener->SetClientPortMax(CReservedPortMax);
      }
      LListener->AllocateSocket();
      try {
        LListener->Bind();
      } catch (const EZnCanNotBindPortInRange& E) {
        RaiseReservedPortError(E);
      }
      LListener->Listen(1);
      LPort = std::to_string(LListener->Port());
      LStdErr = std::make_unique<TZnStdErrThread>(std::move(LListener), LMain->PeerIP());
    }
    std::string LRequest = LPort;
    for (const std::string* LText : {&AFirst, &ASecond, &ACommand}) {
      LRequest += '\0';
      LRequest += *LText;
    }
    LRequest += '\0';
    IOHandler()->Write(ToBytes(LRequest, enANSI));
    if (LStdErr) LStdErr->Start();

    TZnBytes LStatus;
    try {
      IOHandler()->ReadBytes(LStatus, 1, false);
    } catch (const EZnConnClosedGracefully&) {
      // A server that refuses (a wrong password, say) may close without a word.
      FCommandFailed = true;
      throw;
    }
    FCommandFailed = LStatus[0] != 0;
    std::string LText;
    BeginWork(wmRead);
    try {
      LText = IOHandler()->AllData();
    } catch (...) {
      EndWork(wmRead);
      throw;
    }
    EndWork(wmRead);
    if (LStdErr) {
      // A failure's diagnostic follows the status byte on the main connection.
      if (FCommandFailed) {
        FErrorText = std::move(LText);
      } else {
        LResult = std::move(LText);
      }
      // The error connection closes about when the main one does: give it the read
      // time-out to do so, then stop.
      LStdErr->StopAccepting();
      const int32_t LWait = ReadTimeout() > 0 ? ReadTimeout() : CStdErrorDrainWait;
      const auto LDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LWait);
      while (!LStdErr->Done() && std::chrono::steady_clock::now() < LDeadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      LStdErr->Abort();
      LStdErr->TerminateAndWaitFor();
      FErrorText += LStdErr->Text();
    } else if (FCommandFailed) {
      FErrorText = std::move(LText);
    } else {
      LResult = std::move(LText);
    }
  } catch (...) {
    LStdErr.reset();
    Disconnect();
    throw;
  }
  LStdErr.reset();
  Disconnect();
  return LResult;
}

TZnRexec::TZnRexec(TComponent* AOwner) : TZnRemoteCMDClient(AOwner) {
  SetPort(512);
  FUseReservedPorts = false;
}

std::string TZnRexec::Execute(const std::string& ACommand) { return InternalExec(FUsername, FPassword, ACommand); }

TZnRSH::TZnRSH(TComponent* AOwner) : TZnRemoteCMDClient(AOwner) { SetPort(514); }

std::string TZnRSH::Execute(const std::string& ACommand) {
  return InternalExec(FClientUserName, FHostUserName, ACommand);
}

// ---------------------------------------------------------------------------------------

TZnRemoteCMDServer::TZnRemoteCMDServer(TComponent* AOwner) : TZnCustomTCPServer(AOwner) {}

bool TZnRemoteCMDServer::DoExecute(TZnContext* AContext) {
  TZnTCPConnection* LConnection = AContext->Connection();
  TZnSocketHandle* LBinding = AContext->Binding();
  const int32_t LPeerPort = LBinding ? LBinding->PeerPort() : 0;
  if (FForcePortsInRange && (LPeerPort < CReservedPortMin || LPeerPort > CReservedPortMax)) {
    LConnection->Disconnect(false);
    return false;
  }
  TZnIOHandler& LIOHandler = *LConnection->IOHandler();
  // A port that is not one (not a number, or outside 1 to 65535) asks for no error
  // connection.
  int32_t LStdErrPort = StrToIntDef(Trim(ReadText(LIOHandler, 16)), 0);
  if (LStdErrPort < 1 || LStdErrPort > 65535) LStdErrPort = 0;
  std::unique_ptr<TZnTCPClient> LStdError;
  try {
    if (LStdErrPort != 0 && LBinding) {
      LStdError = std::make_unique<TZnTCPClient>();
      LStdError->SetBoundIP(LBinding->IP());
      if (FStdErrorPortsInRange) {
        LStdError->SetBoundPortMin(CReservedPortMin);
        LStdError->SetBoundPortMax(CReservedPortMax);
      }
      LStdError->SetConnectTimeout(CStdErrorConnectTimeout);
      LStdError->SetIPVersion(LBinding->IPVersion());
      LStdError->Connect(LBinding->PeerIP(), LStdErrPort);
    }
    const std::string LParam1 = ReadText(LIOHandler, CMaxNameLength);
    const std::string LParam2 = ReadText(LIOHandler, CMaxNameLength);
    const std::string LCommand = ReadText(LIOHandler, CMaxCommandLength);
    DoCMD(AContext, LStdError.get(), LParam1, LParam2, LCommand);
  } catch (...) {
    if (LStdError) LStdError->Disconnect();
    throw;
  }
  if (LStdError) LStdError->Disconnect();
  LConnection->Disconnect(true);
  return false;
}

void TZnRemoteCMDServer::SendResults(TZnContext* AContext, TZnTCPClient* /*AStdError*/, const std::string& AResults) {
  AContext->Connection()->IOHandler()->Write(ToBytes(std::string(1, '\0') + AResults, enANSI));
}

void TZnRemoteCMDServer::SendError(TZnContext* AContext, TZnTCPClient* /*AStdError*/, const std::string& AMsg) {
  // rcmd(3) clients read the diagnostic that follows the failure byte on the main
  // connection, up to its newline; the error connection carries the command's own error
  // output only.
  std::string LReply = std::string(1, '\1') + AMsg;
  if (LReply.back() != '\n') LReply += '\n';
  AContext->Connection()->IOHandler()->Write(ToBytes(LReply, enANSI));
}

TZnRexecServer::TZnRexecServer(TComponent* AOwner) : TZnRemoteCMDServer(AOwner) {
  SetDefaultPort(512);
  SetForcePortsInRange(false);
  FStdErrorPortsInRange = false;
}

TZnRexecServer::~TZnRexecServer() { ZnStopBeforeDestroy(*this); }

void TZnRexecServer::DoCMD(TZnContext* AContext, TZnTCPClient* AStdError, const std::string& AParam1,
                           const std::string& AParam2, const std::string& ACommand) {
  if (OnCommand) OnCommand(AContext, AStdError, AParam1, AParam2, ACommand);
}

TZnRSHServer::TZnRSHServer(TComponent* AOwner) : TZnRemoteCMDServer(AOwner) {
  SetDefaultPort(514);
  SetForcePortsInRange(true);
  FStdErrorPortsInRange = true;
}

TZnRSHServer::~TZnRSHServer() { ZnStopBeforeDestroy(*this); }

void TZnRSHServer::DoCMD(TZnContext* AContext, TZnTCPClient* AStdError, const std::string& AParam1,
                         const std::string& AParam2, const std::string& ACommand) {
  if (OnCommand) OnCommand(AContext, AStdError, AParam1, AParam2, ACommand);
}

}  // namespace Zarn
