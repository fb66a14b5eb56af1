// An SMTP server session on one in-memory connection fed the fuzzer's bytes (EHLO, AUTH
// LOGIN's Base64 answers, MAIL and RCPT arguments, DATA with dot-stuffing, pipelined batches),
// with stub events. The oracle: no crash; every command line gets exactly one final reply
// (AUTH's 334 prompts and DATA's 354 are intermediate: the lines they ask for are no
// commands); the recipients stay within MaxRecipients and each message within
// MaxMessageSize.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/Mail/ZnSMTPServer.h>

#include "ZnFuzzServerSession.h"

namespace {

constexpr int32_t CMaxRecipients = 5;
constexpr int64_t CMaxMessageSize = 2048;

class TFuzzServer : public Zarn::TZnSMTPServer {
public:
  TFuzzServer() {
    SetMaxRecipients(CMaxRecipients);
    SetMaxMessageSize(CMaxMessageSize);
    InitializeCommandHandlers();
    OnBeforeCommandHandler = [this](Zarn::TZnCmdTCPServer*, std::string&, Zarn::TZnContext*) { ++Commands; };
    OnAfterCommandHandler = [](Zarn::TZnCmdTCPServer*, Zarn::TZnContext* AContext) {
      auto* LContext = static_cast<Zarn::TZnSMTPServerContext*>(AContext);
      if (LContext->AcceptedRecipients().Count() > CMaxRecipients) abort();
    };
    OnRcptTo = [](Zarn::TZnSMTPServerContext*, const std::string& AAddress, Zarn::TZnRCPToReply& VAction,
                  std::string& VForward) {
      VAction = static_cast<Zarn::TZnRCPToReply>(AAddress.size() % 8);
      VForward = AAddress;
    };
    OnUserLogin = [](Zarn::TZnSMTPServerContext*, const std::string& AUser, const std::string&, bool& VOk) {
      VOk = AUser == "alice";
    };
    OnMsgReceive = [](Zarn::TZnSMTPServerContext*, Zarn::TStream* AMsg, Zarn::TZnDataReply& VAction) {
      // The Received line and the Received-Path line come on top of the limit.
      if (AMsg->Size() > CMaxMessageSize + 4096) abort();
      VAction = static_cast<Zarn::TZnDataReply>(AMsg->Size() % 6);
    };
    OnMailFrom = [](Zarn::TZnSMTPServerContext* AContext, const std::string& AAddress,
                    Zarn::TZnMailFromReply& VAction) {
      AContext->AddReceivedPath = AAddress.size() % 2 == 0;
      if (!AAddress.empty() && AAddress[0] == 'x') VAction = Zarn::mReject;
    };
  }
  void Connect(Zarn::TZnContext* AContext) { DoConnect(AContext); }
  bool Serve(Zarn::TZnContext* AContext) { return DoExecute(AContext); }

  int Commands = 0;
};

/// The final replies in AOut: lines "ddd " other than 334 and 354 prompts.
int FinalReplies(const std::string& AOut) {
  int LCount = 0;
  size_t LStart = 0;
  while (LStart < AOut.size()) {
    const size_t LEnd = AOut.find("\r\n", LStart);
    const std::string LLine = AOut.substr(LStart, LEnd == std::string::npos ? std::string::npos : LEnd - LStart);
    const bool LFinal = LLine.size() >= 4 && LLine[3] == ' ' && LLine.compare(0, 3, "334") != 0 &&
                        LLine.compare(0, 3, "354") != 0;
    const bool LCode = LLine.size() >= 3 && isdigit(static_cast<unsigned char>(LLine[0])) &&
                       isdigit(static_cast<unsigned char>(LLine[1])) && isdigit(static_cast<unsigned char>(LLine[2]));
    if (LFinal && LCode) ++LCount;
    if (LEnd == std::string::npos) break;
    LStart = LEnd + 2;
  }
  return LCount;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  static TFuzzServer* LServer = new TFuzzServer();
  LServer->Commands = 0;
  TStringStream LReceived(std::string(reinterpret_cast<const char*>(AData), ASize));
  TStringStream LSentStream;
  ZnFuzz::TStreamConnection LConnection(&LReceived, &LSentStream);
  TZnSMTPServerContext LContext(LConnection.Get(), nullptr, nullptr);
  LContext.SetOwnsConnection(false);
  // The end of the input: between commands, or inside AUTH or DATA (then that command has no
  // final reply).
  const bool LEndedInCommand = ZnFuzz::ServeSession(*LServer, LContext);
  try {
    if (LContext.PipeliningActive()) LContext.SetPipeLining(false);
  } catch (const EZnException&) {
  }
  const int LFinal = FinalReplies(LSentStream.DataString());
  // The greeting, then one final reply per command (perhaps one short when the input ended
  // inside a command).
  const int LExpected = LServer->Commands + 1;
  if (LFinal != LExpected && !(LEndedInCommand && LFinal == LExpected - 1)) abort();
  return 0;
}
