// A POP3 server session on one in-memory connection fed the fuzzer's bytes as command lines,
// with stub events (one user, alice/secret, also for APOP). The oracle: no crash, exactly one
// status line per command (the multi-line answers here carry no line that starts with "+" or
// "-"), and the session never authenticated without a PASS that OnCheckUser accepted or an
// APOP with the right digest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/Mail/ZnPOP3Server.h>

#include "ZnFuzzServerSession.h"

namespace {

class TFuzzServer : public Zarn::TZnPOP3Server {
public:
  TFuzzServer() {
    InitializeCommandHandlers();
    OnBeforeCommandHandler = [this](Zarn::TZnCmdTCPServer*, std::string& ALine, Zarn::TZnContext*) {
      ++Commands;
      LastLine = ALine;
    };
    OnAfterCommandHandler = [this](Zarn::TZnCmdTCPServer*, Zarn::TZnContext* AContext) { Check(AContext); };
    OnCheckUser = [this](Zarn::TZnContext*, Zarn::TZnPOP3ServerContext* AContext) {
      if (AContext->AuthUser() != "alice" || AContext->AuthPassword() != "secret") Zarn::EZnException::Toss("Bad login");
      LoginAccepted = true;
    };
    OnAPOP = [](Zarn::TZnCommand*, const std::string& AMailbox, std::string& VPassword) {
      if (AMailbox == "alice") VPassword = "secret";
    };
    OnStat = [](Zarn::TZnCommand*, int32_t& VCount, int64_t& VSize) {
      VCount = 1;
      VSize = int64_t{1} << 40;
    };
    OnList = [](Zarn::TZnCommand* ACmd, int32_t AMsgNo) {
      if (AMsgNo != 1) Zarn::EZnException::Toss("No such message");
      ACmd->Reply().SetReply("+OK", "1 10");
    };
    OnDelete = OnList;
  }
  void Connect(Zarn::TZnContext* AContext) { DoConnect(AContext); }
  bool Serve(Zarn::TZnContext* AContext) { return DoExecute(AContext); }

  void Check(Zarn::TZnContext* AContext) {
    auto* LContext = static_cast<Zarn::TZnPOP3ServerContext*>(AContext);
    if (!LContext->Authenticated() || LoginAccepted) return;
    const std::string LGood = "APOP alice " + Zarn::ZnAPOPDigest(LContext->APOPTimestamp(), "secret");
    if (LastLine.compare(0, LGood.size(), LGood) == 0) {
      LoginAccepted = true;
      return;
    }
    abort();
  }

  int Commands = 0;
  bool LoginAccepted = false;
  std::string LastLine;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  static TFuzzServer* LServer = new TFuzzServer();
  LServer->Commands = 0;
  LServer->LoginAccepted = false;
  TStringStream LReceived(std::string(reinterpret_cast<const char*>(AData), ASize));
  TStringStream LSentStream;
  TStringStream* LSent = &LSentStream;
  ZnFuzz::TStreamConnection LConnection(&LReceived, LSent);
  TZnPOP3ServerContext LContext(LConnection.Get(), nullptr, nullptr);
  LContext.SetOwnsConnection(false);
  ZnFuzz::ServeSession(*LServer, LContext);
  {
    const int LCommandsDone = LServer->Commands;
    const std::string LOut = LSent->DataString();
    int LStatusLines = 0;
    size_t LStart = 0;
    while (LStart < LOut.size()) {
      const size_t LEnd = LOut.find("\r\n", LStart);
      const std::string LLine = LOut.substr(LStart, LEnd == std::string::npos ? std::string::npos : LEnd - LStart);
      if (LLine.compare(0, 3, "+OK") == 0 || LLine.compare(0, 4, "-ERR") == 0) ++LStatusLines;
      if (LEnd == std::string::npos) break;
      LStart = LEnd + 2;
    }
    // The greeting, then one line per command.
    if (LStatusLines != LCommandsDone + 1) abort();
  }
  return 0;
}
