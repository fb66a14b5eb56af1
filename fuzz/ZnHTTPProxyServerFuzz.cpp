// The HTTP proxy server's request path on one browser connection fed the fuzzer's bytes:
// request lines, target split, header capture and filtering, bodies by length, and the
// origin's answer (status line, head, body), with small limits. The origin connection is a
// stream handler: what the proxy writes to it is dropped, and it answers with the bytes after
// the first "\xFF\xFE" of the input. The first byte picks the options.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <Zarn/Core/ZnContext.h>
#include <Zarn/Core/ZnIOHandlerStream.h>
#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Protocols/HTTP/ZnHTTPProxyServer.h>

namespace {

class TFuzzProxy : public Zarn::TZnHTTPProxyServer {
public:
  TFuzzProxy() {
    InitializeCommandHandlers();
    SetMaxCapturedLines(20);
    SetMaxHeadSize(2048);
    SetMaxDocumentSize(4096);
  }
  bool Serve(Zarn::TZnContext* AContext) { return DoExecute(AContext); }
  std::string OriginAnswer;

protected:
  std::unique_ptr<Zarn::TZnTCPClient> ConnectOrigin(const std::string& AHost, int32_t APort) override {
    if (AHost.empty() || APort <= 0) Zarn::EZnException::Toss("no origin");
    auto LClient = std::make_unique<Zarn::TZnTCPClient>();
    auto* LHandler = new Zarn::TZnIOHandlerStream(nullptr, new Zarn::TStringStream(OriginAnswer),
                                                  new Zarn::TStringStream());
    LHandler->SetMaxLineLength(512);
    LClient->SetIOHandler(LHandler);
    LClient->SetManagedIOHandler(true);
    LHandler->Open();
    return LClient;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  if (ASize == 0) return 0;
  static TFuzzProxy* LProxy = new TFuzzProxy();
  const std::string LInput(reinterpret_cast<const char*>(AData) + 1, ASize - 1);
  const size_t LSplit = LInput.find("\xFF\xFE");
  const std::string LBrowser = LInput.substr(0, LSplit);
  LProxy->OriginAnswer = LSplit == std::string::npos ? std::string() : LInput.substr(LSplit + 2);
  if (AData[0] & 1) {
    LProxy->OnHTTPDocument = [](TZnHTTPProxyServer*, const std::string& ADocument, TStream*& VStream,
                                const TZnHeaderList& AHeaders) {
      if (ADocument.size() & 1) VStream = new TStringStream(ADocument + AHeaders.Text());
    };
  } else {
    LProxy->OnHTTPDocument = nullptr;
  }
  auto* LHandler = new TZnIOHandlerStream(nullptr, new TStringStream(LBrowser), new TStringStream());
  LHandler->SetMaxLineLength(512);
  TZnTCPConnection LConnection;
  LConnection.SetIOHandler(LHandler);
  LConnection.SetManagedIOHandler(true);
  LHandler->Open();
  TZnContext LContext(&LConnection, nullptr, nullptr);
  LContext.SetOwnsConnection(false);
  try {
    for (int I = 0; I < 32 && LProxy->Serve(&LContext); ++I) {
    }
  } catch (const EZnException&) {
  }
  return 0;
}
