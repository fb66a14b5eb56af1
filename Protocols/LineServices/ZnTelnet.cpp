/*
 * Runs the client end of a Telnet session. A reader thread takes whatever has arrived and passes
 * it to Negotiate, a byte-driven state machine that sends option replies as it goes and hands over
 * the remaining text in one piece at the end. Parsing state and request tables belong to one
 * session, so Connect resets them before the thread starts. Writes from the reader and from the
 * program meet at FWriteLock, which also covers closing the connection.
 */
#include <Zarn/Protocols/LineServices/ZnTelnet.h>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>

namespace Zarn {

namespace {

// The client whose Negotiate (and so whose events) runs on this thread now.
thread_local TZnTelnet* GNegotiating = nullptr;

// Subnegotiation data kept at most; the rest of a longer one is dropped.
constexpr size_t CMaxSubnegotiation = 1024;

std::string Command(uint8_t AVerb, uint8_t AOption) {
  return std::string{static_cast<char>(TNC_IAC), static_cast<char>(AVerb), static_cast<char>(AOption)};
}

}  // namespace

std::string ZnTelnetEscapeData(const std::string& AData) {
  std::string LResult;
  LResult.reserve(AData.size());
  for (const char LChar : AData) {
    LResult += LChar;
    if (static_cast<uint8_t>(LChar) == TNC_IAC) LResult += LChar;
  }
  return LResult;
}

TZnTelnetReadThread::TZnTelnetReadThread(TZnTelnet* AClient) : TZnThread(true, true, "ZnTelnetRead"), FClient(AClient) {}

void TZnTelnetReadThread::Run() {
  TZnIOHandler* LIOHandler = FClient->IOHandler();
  LIOHandler->CheckForDataOnSource(50);
  if (!LIOHandler->InputBufferIsEmpty()) {
    const std::string LData = LIOHandler->InputBuffer()->Extract();
    if (FClient->ThreadedEvent()) {
      FClient->Negotiate(LData);
    } else {
      // Capturing LData by reference relies on Synchronize returning only after the call has run.
      Synchronize([this, &LData] { FClient->Negotiate(LData); });
    }
  }
  // An event may have disconnected the client during Negotiate; Disconnect then set Terminated,
  // and the connection is left alone here.
  if (!Terminated()) LIOHandler->CheckForDisconnect(true, false);
}

// ---------------------------------------------------------------------------------------

TZnTelnet::TZnTelnet(TComponent* AOwner) : TZnTCPClientCustom(AOwner) { SetPort(23); }

TZnTelnet::~TZnTelnet() {
  try {
    Disconnect(true);
  } catch (...) {
    // A destructor cannot report a goodbye that failed.
  }
  ReapThread();
}

void TZnTelnet::Connect() {
  // A Disconnect from within an event leaves its thread object behind; it is reaped here before a
  // new one takes its place.
  ReapThread();
  TZnTCPClientCustom::Connect();
  try {
    FState = tnsDATA;
    FSBData.clear();
    FHisRequest.fill(0);
    FOurRequest.fill(0);
    // Fired before the reader exists, so no data or command event can come ahead of OnConnect.
    if (OnConnect) OnConnect(this);
    FThread = std::make_unique<TZnTelnetReadThread>(this);
    FThread->Start();
  } catch (const Exception&) {
    // Also stops the reader if it was created, and fires OnDisconnect.
    Disconnect(false);
    throw EZnTelnetClientConnectError(RSTelnetServerNotResponding);
  }
}

void TZnTelnet::ReapThread() {
  if (!FThread) return;
  FThread->Terminate();
  FThread->WaitFor();
  FThread.reset();
}

void TZnTelnet::Disconnect(bool ANotifyPeer) {
  // From within an event the reader is not inside a read (it runs the event, or waits
  // for the main thread to): the connection can close under it, and it ends by itself.
  if (FThread) {
    // Waiting here would be the reader waiting for itself, or for an event that cannot return
    // until this call does.
    if (GNegotiating == this) {
      FThread->Terminate();
    } else {
      ReapThread();
    }
  }
  // The next session starts again with CR sent as CR LF.
  FSentIAC.store(false);
  {
    // Keeps the connection from closing between another thread's Opened check and its write. The
    // lock is released before OnDisconnect runs.
    std::lock_guard<std::recursive_mutex> LLock(FWriteLock);
    TZnTCPClientCustom::Disconnect(ANotifyPeer);
  }
  if (OnDisconnect) OnDisconnect(this);
}

void TZnTelnet::SendCh(char ACh) {
  std::lock_guard<std::recursive_mutex> LLock(FWriteLock);
  if (!IOHandler() || !IOHandler()->Opened()) return;
  if (ACh == '\r' && !FSentIAC.load()) {
    IOHandler()->Write(std::string("\r\n"));
  } else {
    IOHandler()->Write(ZnTelnetEscapeData(std::string(1, ACh)));
  }
}

void TZnTelnet::SendNegotiationResp(std::string& AText) {
  std::lock_guard<std::recursive_mutex> LLock(FWriteLock);
  if (IOHandler() && IOHandler()->Opened()) IOHandler()->Write(ToBytes(AText, enANSI));
  AText.clear();
}

void TZnTelnet::DoOnDataAvailable(const std::string& ABuffer) {
  if (!OnDataAvailable) throw EZnTelnetServerOnDataAvailableIsNil(RSTelnetOnDataAvailableIsNil);
  OnDataAvailable(this, ABuffer);
}

void TZnTelnet::DoTelnetCommand(TZnTelnetCommand AStatus) {
  if (OnTelnetCommand) OnTelnetCommand(this, AStatus);
}

void TZnTelnet::Answer(uint8_t AVerb, uint8_t AOption) {
  std::string LAnswer = Command(AVerb, AOption);
  SendNegotiationResp(LAnswer);
}

void TZnTelnet::AnswerOption(uint8_t AReceived, uint8_t AOption) {
  // A request for the state already in force is not answered (RFC 854): otherwise two
  // peers that both answer everything would go on for ever.
  std::array<uint8_t, 256>& LLast = (AReceived == TNC_WILL || AReceived == TNC_WONT) ? FHisRequest : FOurRequest;
  if (LLast[AOption] == AReceived) return;
  // Recorded before the event and the answer, so the request already counts as seen while they
  // run.
  LLast[AOption] = AReceived;
  switch (AReceived) {
    case TNC_WILL:
      if (AOption == TNO_ECHO) {
        DoTelnetCommand(tncNoLocalEcho);
        Answer(TNC_DO, AOption);
      } else {
        // End of record is the one option besides echo that the server may switch on; others are
        // refused.
        Answer(AOption == TNO_EOR ? TNC_DO : TNC_DONT, AOption);
      }
      break;
    case TNC_DO:
      if (AOption == TNO_ECHO) {
        DoTelnetCommand(tncLocalEcho);
        Answer(TNC_WILL, AOption);
      } else {
        // Terminal type is agreed to here; its name is sent later, when a subnegotiation asks for
        // it.
        Answer(AOption == TNO_TERMTYPE ? TNC_WILL : TNC_WONT, AOption);
      }
      break;
    case TNC_WONT:
      if (AOption == TNO_ECHO) DoTelnetCommand(tncLocalEcho);
      Answer(TNC_DONT, AOption);
      break;
    case TNC_DONT:
      if (AOption == TNO_ECHO) DoTelnetCommand(tncEcho);
      Answer(TNC_WONT, AOption);
      break;
    default:
      break;
  }
}

void TZnTelnet::HandleSubnegotiation() {
  // TERMINAL-TYPE SEND: answer IS with the terminal's name.
  if (FSBData.size() == 1 && FSBData[0] == '\x01') {
    if (FTerminal.empty()) FTerminal = "dumb";
    std::string LAnswer = std::string{static_cast<char>(TNC_IAC), static_cast<char>(TNC_SB),
                                      static_cast<char>(TNO_TERMTYPE), '\0'} +
                          FTerminal + std::string{static_cast<char>(TNC_IAC), static_cast<char>(TNC_SE)};
    SendNegotiationResp(LAnswer);
  }
  FSBData.clear();
  FSBOption = 0;
}

void TZnTelnet::Negotiate(const std::string& AData) {
  // Saved and put back because an event can lead to another Negotiate on the same thread, for
  // instance when several clients are served by the main thread. The destructor restores it even
  // if a handler throws.
  TZnTelnet* const LOuter = GNegotiating;
  GNegotiating = this;
  struct TRestore {
    TZnTelnet* Outer;
    ~TRestore() { GNegotiating = Outer; }
  } LRestore{LOuter};

  std::string LPlain;
  // FState outlives the loop, so a command split between two reads is completed by the next call.
  // The bytes a, 255, 253, 24, b send WILL 24 and deliver "ab" in one event.
  for (const char LChar : AData) {
    const uint8_t B = static_cast<uint8_t>(LChar);
    switch (FState) {
      case tnsDATA:
        if (B == TNC_IAC) {
          FSentIAC.store(true);
          FState = tnsIAC;
        } else {
          LPlain += LChar;
        }
        break;
      case tnsIAC:
        switch (B) {
          case TNC_IAC:
            LPlain += LChar;
            FState = tnsDATA;
            break;
          case TNC_SB:
            FSBData.clear();
            FState = tnsIAC_SB;
            break;
          case TNC_WILL:
            FState = tnsIAC_WILL;
            break;
          case TNC_WONT:
            FState = tnsIAC_WONT;
            break;
          case TNC_DO:
            FState = tnsIAC_DO;
            break;
          case TNC_DONT:
            FState = tnsIAC_DONT;
            break;
          default:
            // Other commands are two bytes long and are dropped here without an event.
            FState = tnsDATA;
            break;
        }
        break;
      case tnsIAC_WILL:
        AnswerOption(TNC_WILL, B);
        FState = tnsDATA;
        break;
      case tnsIAC_DO:
        AnswerOption(TNC_DO, B);
        FState = tnsDATA;
        break;
      case tnsIAC_WONT:
        AnswerOption(TNC_WONT, B);
        FState = tnsDATA;
        break;
      case tnsIAC_DONT:
        AnswerOption(TNC_DONT, B);
        FState = tnsDATA;
        break;
      case tnsIAC_SB:
        if (B == TNC_IAC) {
          // An IAC in place of the option byte abandons the subnegotiation; the byte after it is
          // swallowed too.
          FState = tnsIAC_SBIAC;
        } else {
          FSBOption = B;
          FSBData.clear();
          FState = tnsIAC_SBDATA;
        }
        break;
      case tnsIAC_SBIAC:
        FState = tnsDATA;
        break;
      case tnsIAC_SBDATA:
        if (B == TNC_IAC) {
          FState = tnsSBDATA_IAC;
        } else {
          if (FSBData.size() < CMaxSubnegotiation) FSBData += LChar;
        }
        break;
      case tnsSBDATA_IAC:
        if (B == TNC_SE) {
          HandleSubnegotiation();
          FState = tnsDATA;
        } else if (B == TNC_SB) {
          // A new SB before any SE closes the current subnegotiation as if SE had come, then
          // starts the next.
          HandleSubnegotiation();
          FState = tnsIAC_SB;
        } else if (B == TNC_IAC) {
          // A doubled IAC is one data byte 255 and does not end the subnegotiation.
          if (FSBData.size() < CMaxSubnegotiation) FSBData += LChar;
          FState = tnsIAC_SBDATA;
        } else {
          // Any other command cuts the subnegotiation off unanswered; the bytes kept so far are
          // cleared when the next one starts.
          FState = tnsDATA;
        }
        break;
    }
  }
  // Comes last, so answers and command events for the whole block precede its text, even text that
  // arrived before them. A block holding only commands fires no data event.
  if (!LPlain.empty()) DoOnDataAvailable(LPlain);
}

}  // namespace Zarn
