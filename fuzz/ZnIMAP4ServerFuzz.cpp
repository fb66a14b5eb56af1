// An IMAP4 server session on one in-memory connection fed the fuzzer's bytes as command
// lines, on the sample in-memory store (login alice, password "pw"). The oracle: no crash,
// and at most one tagged completion for each command line (the literals the server writes are
// skipped by their sizes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <Zarn/Protocols/Mail/ZnIMAP4Server.h>

#include "../tests/Protocols/Mail/ZnIMAP4SampleStore.h"

#include "ZnFuzzServerSession.h"

namespace {

class TFuzzServer : public Zarn::TZnIMAP4Server {
public:
  TFuzzServer() {
    InitializeCommandHandlers();
    SetDefaultPassword("pw");
    OnBeforeCmd = [this](Zarn::TZnCommandHandlers*, std::string&, Zarn::TZnContext* AContext) {
      FTag = static_cast<Zarn::TZnIMAP4PeerContext*>(AContext)->IMAP4Tag().CurrentTag();
      FCompletions = 0;
      FLiteralLeft = 0;
    };
    OnBeforeSend = [this](Zarn::TZnContext*, const std::string& ALine) { See(ALine); };
  }
  void Connect(Zarn::TZnContext* AContext) {
    FTag.clear();
    FCompletions = 0;
    FLiteralLeft = 0;
    DoConnect(AContext);
  }
  bool Serve(Zarn::TZnContext* AContext) { return DoExecute(AContext); }

private:
  void See(const std::string& ALine) {
    if (FLiteralLeft > 0) {
      FLiteralLeft -= static_cast<int64_t>(ALine.size()) + 2;
      return;
    }
    if (ALine.size() > 2 && ALine.back() == '}') {
      const size_t LOpen = ALine.rfind('{');
      if (LOpen != std::string::npos) FLiteralLeft = std::atoll(ALine.c_str() + LOpen + 1);
    }
    // The tag "*" cannot be told from the untagged lines.
    if (FTag.empty() || FTag == "*" || ALine.compare(0, FTag.size() + 1, FTag + " ") != 0) return;
    const std::string LWord = ALine.substr(FTag.size() + 1, ALine.find(' ', FTag.size() + 1) - FTag.size() - 1);
    if ((LWord == "OK" || LWord == "NO" || LWord == "BAD") && ++FCompletions > 1) abort();
  }

  std::string FTag;
  int FCompletions = 0;
  int64_t FLiteralLeft = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  static TFuzzServer* LServer = new TFuzzServer();
  static const std::string LDir = [] {
    const std::filesystem::path LPath = std::filesystem::temp_directory_path() / "znimap4serverfuzz";
    std::filesystem::create_directories(LPath);
    return LPath.string();
  }();
  ZnTest::TIMAP4SampleStore LStore(LDir);
  LStore.Serve(*LServer);
  TStringStream LReceived(std::string(reinterpret_cast<const char*>(AData), ASize));
  TStringStream LSent;
  ZnFuzz::TStreamConnection LConnection(&LReceived, &LSent);
  TZnIMAP4PeerContext LContext(LConnection.Get(), nullptr, nullptr);
  LContext.SetOwnsConnection(false);
  ZnFuzz::ServeSession(*LServer, LContext);
  return 0;
}
