#include <Zarn/Protocols/LineServices/ZnTelnetServer.h>

#include <Zarn/Core/ZnServerStop.h>

#include <sys/socket.h>

#include <chrono>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>

namespace Zarn {

namespace {

constexpr size_t CMaxLoginLine = 1024;
constexpr size_t CMaxSubnegotiation = 1024;
constexpr size_t CTabWidth = 8;
// How long a login waits for the client's answers to the echo negotiation.
constexpr int32_t CAnswerWait = 2000;

std::string TelnetCommand(uint8_t AVerb, uint8_t AOption) {
  return std::string{static_cast<char>(TNC_IAC), static_cast<char>(AVerb), static_cast<char>(AOption)};
}

// Takes the client's late answers to this side's negotiation out of what it has sent so
// far: the LF or NUL after a CR that ended the last line (AAfterCR), and up to one
// "IAC DONT <AOption>" (when AAnswerDue) with any "IAC DO <AOption>" before it. Telnet's
// structure is followed (IAC IAC is data, subnegotiations are skipped), so data bytes are
// never taken for an answer. True when nothing more is awaited; false when the answer is
// still to come (or a command is cut at the end of what has arrived).
bool TakeLateAnswers(std::string& VData, bool& VAfterCR, bool& VAnswerDue, uint8_t AOption) {
  if (VAfterCR && !VData.empty()) {
    if (VData[0] == '\n' || VData[0] == '\0') VData.erase(0, 1);
    VAfterCR = false;
  }
  size_t I = 0;
  while (VAnswerDue && I < VData.size()) {
    if (static_cast<uint8_t>(VData[I]) != TNC_IAC) {
      ++I;
      continue;
    }
    if (I + 1 >= VData.size()) return false;
    const uint8_t LVerb = static_cast<uint8_t>(VData[I + 1]);
    if (LVerb == TNC_SB) {
      const size_t LEnd = VData.find(std::string{static_cast<char>(TNC_IAC), static_cast<char>(TNC_SE)}, I + 2);
      if (LEnd == std::string::npos) return false;
      I = LEnd + 2;
    } else if (LVerb >= TNC_WILL && LVerb <= TNC_DONT) {
      if (I + 2 >= VData.size()) return false;
      if ((LVerb == TNC_DO || LVerb == TNC_DONT) && static_cast<uint8_t>(VData[I + 2]) == AOption) {
        VData.erase(I, 3);
        if (LVerb == TNC_DONT) VAnswerDue = false;
      } else {
        I += 3;
      }
    } else {
      I += 2;  // IAC IAC (a data byte) or a two-byte command
    }
  }
  return !VAfterCR && !VAnswerDue;
}

}  // namespace

TZnTelnetPeerContext::TZnTelnetPeerContext(TZnTCPConnection* AConnection, TZnYarn* AYarn, TThreadList* AList)
    : TZnContext(AConnection, AYarn, AList), FTelnetData(std::make_unique<TTelnetData>()) {}

// ---------------------------------------------------------------------------------------

TZnTelnetLineReader::TZnTelnetLineReader(TReadByte AReadByte, TWrite AWrite)
    : FReadByte(std::move(AReadByte)), FWrite(std::move(AWrite)) {}

void TZnTelnetLineReader::Command(uint8_t AVerb) {
  switch (AVerb) {
    case TNC_WILL:
    case TNC_WONT:
    case TNC_DO:
    case TNC_DONT: {
      const uint8_t LOption = FReadByte();
      // Refused once each, so that a client repeating itself gets no loop going; answers to
      // what this side asked for are not requests.
      if (AVerb == TNC_WILL && !FRefusedWill[LOption]) {
        FRefusedWill[LOption] = true;
        FWrite(TelnetCommand(TNC_DONT, LOption));
      } else if ((AVerb == TNC_DO || AVerb == TNC_DONT) && FAsked[LOption]) {
        FAgreed[LOption] = AVerb == TNC_DO;
      } else if (AVerb == TNC_DO && !FRefusedDo[LOption]) {
        FRefusedDo[LOption] = true;
        FWrite(TelnetCommand(TNC_WONT, LOption));
      }
      break;
    }
    case TNC_SB: {
      // Skipped up to IAC SE, however long.
      size_t LCount = 0;
      for (;;) {
        const uint8_t LByte = FReadByte();
        if (LByte == TNC_IAC) {
          const uint8_t LNext = FReadByte();
          if (LNext == TNC_SE) break;
        }
        if (++LCount > CMaxSubnegotiation * 64) break;
      }
      break;
    }
    default:
      break;  // the other commands (NOP, AYT, BRK, ...) carry no data for a login
  }
}

std::string TZnTelnetLineReader::ReadLine(bool AEcho, const std::string& AMask) {
  std::string LLine;
  for (;;) {
    uint8_t LByte = FReadByte();
    if (FSkipAfterCR) {
      FSkipAfterCR = false;
      if (LByte == '\n' || LByte == '\0') continue;
    }
    if (LByte == TNC_IAC) {
      const uint8_t LVerb = FReadByte();
      if (LVerb != TNC_IAC) {
        Command(LVerb);
        continue;
      }
      // IAC IAC: one 255 of data.
    }
    if (LByte == '\r') {
      FSkipAfterCR = true;
      break;
    }
    if (LByte == '\n') break;
    switch (LByte) {
      case '\0':
      case 27:  // ESC
        break;
      case 8:  // BS
      case 127:  // DEL
        if (!LLine.empty()) {
          LLine.pop_back();
          if (AEcho) FWrite("\b \b");
        }
        break;
      case '\t': {
        if (LLine.size() >= CMaxLoginLine) break;
        const size_t LSpaces = std::min(CTabWidth - LLine.size() % CTabWidth, CMaxLoginLine - LLine.size());
        LLine.append(LSpaces, ' ');
        if (AEcho) FWrite(std::string(LSpaces, ' '));
        break;
      }
      default:
        if (LLine.size() >= CMaxLoginLine) break;
        LLine += static_cast<char>(LByte);
        if (AEcho) FWrite(ZnTelnetEscapeData(AMask.empty() ? std::string(1, static_cast<char>(LByte)) : AMask));
        break;
    }
  }
  if (AEcho) FWrite("\r\n");
  return LLine;
}

// ---------------------------------------------------------------------------------------

TZnTelnetServer::TZnTelnetServer(TComponent* AOwner)
    : TZnCustomTCPServer(AOwner), FLoginMessage(RSTelnetLoginMessage) {
  SetDefaultPort(23);
  SetContextClass(TZnContextClass::Of<TZnTelnetPeerContext>("TZnTelnetPeerContext"));
}

TZnTelnetServer::~TZnTelnetServer() { ZnStopBeforeDestroy(*this); }

bool TZnTelnetServer::DoAuthenticate(TZnContext* AContext, const std::string& AUsername, const std::string& APassword) {
  if (!OnAuthentication) throw EZnException(RSTelnetNoAuthenticationHandler);
  bool LAuthenticated = false;
  OnAuthentication(AContext, AUsername, APassword, LAuthenticated);
  return LAuthenticated;
}

void TZnTelnetServer::DoNegotiate(TZnContext* AContext) {
  if (OnNegotiate) OnNegotiate(AContext);
}

bool TZnTelnetServer::DoExecute(TZnContext* AContext) {
  if (!AContext->Connection()->Connected()) return false;
  return TZnCustomTCPServer::DoExecute(AContext);
}

void TZnTelnetServer::TakeAnswersBeforeExecute(TZnIOHandler& AIOHandler, bool AAfterCR, bool AAnswerDue) {
  if (!AAfterCR && !AAnswerDue) return;
  // A CR alone may end the line for good: its LF or NUL is not waited for as long.
  const auto LStart = std::chrono::steady_clock::now();
  const auto LDeadline = LStart + std::chrono::milliseconds(AAnswerDue ? CAnswerWait : 200);
  for (;;) {
    TZnBuffer* LInput = AIOHandler.InputBuffer();
    if (LInput && LInput->Size() > 0) {
      std::string LData = LInput->Extract();
      const bool LDone = TakeLateAnswers(LData, AAfterCR, AAnswerDue, TNO_ECHO);
      LInput->Write(ToBytes(LData, enANSI));
      if (LDone) return;
    }
    const auto LLeft =
        std::chrono::duration_cast<std::chrono::milliseconds>(LDeadline - std::chrono::steady_clock::now()).count();
    if (LLeft <= 0) return;
    // The wait ends with more data, the client's close or the deadline.
    if (AIOHandler.ReadFromSource(false, static_cast<int32_t>(LLeft), false) <= 0) return;
  }
}

void TZnTelnetServer::DoConnect(TZnContext* AContext) {
  TZnTCPConnection* LConnection = AContext->Connection();
  TZnIOHandler* LIOHandler = LConnection->IOHandler();
  try {
    // Clients send the Telnet Synch as urgent data, which would otherwise leave the stream.
    if (TZnSocketHandle* LBinding = AContext->Binding()) LBinding->SetSockOpt(SOL_SOCKET, SO_OOBINLINE, 1);
    TZnCustomTCPServer::DoConnect(AContext);
    DoNegotiate(AContext);
    if (!FLoginMessage.empty()) {
      LIOHandler->WriteLn(ZnTelnetEscapeData(FLoginMessage));
      LIOHandler->WriteLn();
    }
    if (OnAuthentication) {
      auto* LPeer = dynamic_cast<TZnTelnetPeerContext*>(AContext);
      TZnTelnetLineReader LReader([LIOHandler] { return static_cast<uint8_t>(LIOHandler->ReadChar()); },
                                  [LIOHandler](const std::string& AText) { LIOHandler->Write(ToBytes(AText, enANSI)); });
      if (FLoginAttempts < 1) throw EZnException(RSTelnetLoginAttemptsExceeded);
      for (int32_t LAttempt = 1;; ++LAttempt) {
        LIOHandler->Write(std::string(RSTelnetUsernamePrompt));
        const std::string LUsername = LReader.ReadLine(true);
        LIOHandler->Write(std::string(RSTelnetPasswordPrompt));
        // The server echoes the password as "*", so the client must not echo it itself.
        LIOHandler->Write(ToBytes(TelnetCommand(TNC_WILL, TNO_ECHO), enANSI));
        LReader.Asked(TNO_ECHO);
        const std::string LPassword = LReader.ReadLine(true, "*");
        LIOHandler->Write(ToBytes(TelnetCommand(TNC_WONT, TNO_ECHO), enANSI));
        LIOHandler->WriteLn();
        if (LPeer) {
          LPeer->TelnetData().Username = LUsername;
          LPeer->TelnetData().Password = LPassword;
        }
        if (DoAuthenticate(AContext, LUsername, LPassword)) {
          // What follows belongs to OnExecute: the LF or NUL after the password's CR, and
          // the answer to WONT ECHO of a client that took WILL ECHO, are taken off first.
          TakeAnswersBeforeExecute(*LIOHandler, LReader.EndsAfterCR(), LReader.Agreed(TNO_ECHO));
          break;
        }
        LIOHandler->WriteLn(RSTelnetInvalidLogin);
        if (LAttempt >= FLoginAttempts) throw EZnException(RSTelnetLoginAttemptsExceeded);
      }
    }
  } catch (const Exception& E) {
    try {
      LIOHandler->WriteLn(E.Message());
    } catch (const Exception&) {
      // The client is gone already.
    }
    LConnection->Disconnect(false);
  }
}

}  // namespace Zarn
