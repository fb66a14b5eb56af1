// Serves a folder over HTTP on 127.0.0.1, with a small form and a visit counter kept in a
// session:
//   HttpServer [folder] [port]      (defaults: the current folder, 8080)
// Files are mapped under the folder only (".." and symbolic links leading out are refused),
// and sent with Last-Modified, so browsers revalidate with If-Modified-Since. Stop with
// Enter.
#include <iostream>
#include <string>

#include <Zarn/Protocols/Foundation/ZnStrings.h>
#include <Zarn/Protocols/HTTP/ZnHTTPServer.h>
#include <Zarn/Rtl/SysUtils.h>

#include "ExampleMain.h"

using namespace Zarn;

namespace {

int Main(const ZnExample::TArgs& AArgs) {
  const std::string LRoot = AArgs.Or(0, ".");
  const int LPort = ZnExample::Port(AArgs.Or(1, "8080"), true);
  if (!DirectoryExists(LRoot)) throw ZnExample::EUsage("no such folder: " + LRoot);

  TZnHTTPServer LServer;
  TZnSocketHandle* LBinding = LServer.Bindings()->Add();
  LBinding->SetIP("127.0.0.1");
  LBinding->SetPort(LPort);
  LServer.SetKeepAlive(true);
  LServer.SetMaxConnections(200);  // each connection holds a thread
  LServer.SetSessionState(true);
  LServer.SetSessionTimeOut(10 * 60 * 1000);
  LServer.SetAutoStartSession(true);

  LServer.OnCommandGet = [&](TZnContext* AContext, TZnHTTPRequestInfo* ARequest, TZnHTTPResponseInfo* AResponse) {
    if (ARequest->Document() == "/hello") {
      int LVisits = 0;
      if (TZnHTTPSession* LSession = ARequest->Session()) {
        LSession->Lock();
        LVisits = StrToIntDef(LSession->Content().Values("visits"), 0) + 1;
        LSession->Content().SetValues("visits", IntToStr(LVisits));
        LSession->Unlock();
      }
      // Request text goes back HTML-escaped.
      const std::string LName = StrXHtmlEncode(ARequest->Params().Values("name"));
      AResponse->SetContentText("<p>Hello " + (LName.empty() ? std::string("there") : LName) + ", visit " +
                                IntToStr(LVisits) + "</p><form><input name=name><button>Go</button></form>");
      return;
    }
    std::string LFile;
    if (!TZnCustomHTTPServer::MapDocumentToFile(LRoot, ARequest->Document(), LFile) || DirectoryExists(LFile)) {
      AResponse->SetResponseNo(404);
      return;
    }
    AResponse->SetContentType("");  // from the MIME table
    AResponse->SmartServeFile(AContext, ARequest, LFile);
  };

  LServer.SetActive(true);
  std::cout << "serving " << LRoot << " on http://127.0.0.1:" << LBinding->Port() << "/ (Enter stops)\n";
  std::string LLine;
  std::getline(std::cin, LLine);
  LServer.SetActive(false);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return ZnExample::Run(argc, argv, {"[folder] [port]", 0, 2}, Main); }
