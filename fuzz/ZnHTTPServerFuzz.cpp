// The HTTP server's request loop on one connection fed the fuzzer's bytes: request lines,
// headers, body framing, parameters, cookies, Basic credentials, the session cookie and
// pipelined requests, with small limits. The first byte picks the options.
#include <cstddef>
#include <cstdint>
#include <string>

#include <Zarn/Core/ZnContext.h>
#include <Zarn/Core/ZnIOHandlerStream.h>
#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Protocols/HTTP/ZnHTTPServer.h>

namespace {

class TFuzzServer : public Zarn::TZnHTTPServer {
public:
  void Serve(Zarn::TZnContext* AContext) { DoExecute(AContext); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  if (ASize == 0) return 0;
  static TFuzzServer* LServer = [] {
    auto* S = new TFuzzServer();
    S->SetMaximumHeaderLineCount(20);
    S->SetMaximumHeaderSize(2048);
    S->SetMaximumContentLength(4096);
    S->SetRequestTimeout(100);
    S->SetKeepAliveTimeout(10);
    S->OnCommandGet = [](TZnContext*, TZnHTTPRequestInfo* R, TZnHTTPResponseInfo* A) {
      std::string LText = R->Document() + R->UnparsedParams() + R->AuthUsername();
      for (int I = 0; I < R->Cookies().Count(); ++I) LText += R->Cookies().Items(I)->Value();
      if (R->Session()) LText += R->Session()->SessionID();
      A->SetContentText(LText);
    };
    S->OnCommandOther = S->OnCommandGet;
    return S;
  }();
  LServer->SetKeepAlive((AData[0] & 1) != 0);
  LServer->SetParseParams((AData[0] & 2) != 0);
  auto* LReceive = new TStringStream(std::string(reinterpret_cast<const char*>(AData) + 1, ASize - 1));
  auto* LHandler = new TZnIOHandlerStream(nullptr, LReceive, new TStringStream());
  LHandler->SetMaxLineLength(512);
  TZnTCPConnection LConnection;
  LConnection.SetIOHandler(LHandler);
  LConnection.SetManagedIOHandler(true);
  LHandler->Open();
  TZnContext LContext(&LConnection, nullptr, nullptr);
  LContext.SetOwnsConnection(false);
  try {
    LServer->Serve(&LContext);
  } catch (const EZnException&) {
  }
  return 0;
}
