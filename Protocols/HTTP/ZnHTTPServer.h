#pragma once
// The HTTP server most programs use: the request loop of TZnCustomHTTPServer with the two
// events a program needs, OnCommandGet for HEAD, GET and POST requests and
// OnCreatePostStream for where a request body goes.

#include <Zarn/Protocols/HTTP/ZnCustomHTTPServer.h>

namespace Zarn {

class TZnHTTPServer : public TZnCustomHTTPServer {
public:
  explicit TZnHTTPServer(TComponent* AOwner = nullptr) : TZnCustomHTTPServer(AOwner) {}
  /// Stops the server while the events are still there.
  ~TZnHTTPServer() override { SetActive(false); }

  /// HEAD, GET and POST requests; on the connection's thread.
  TZnHTTPCommandEvent OnCommandGet;
  /// May supply the stream the body is read into (a memory stream otherwise); the request
  /// owns it.
  TOnCreatePostStream OnCreatePostStream;

protected:
  void DoCommandGet(TZnContext* AContext, TZnHTTPRequestInfo* ARequestInfo,
                    TZnHTTPResponseInfo* AResponseInfo) override {
    if (OnCommandGet) OnCommandGet(AContext, ARequestInfo, AResponseInfo);
  }
  void CreatePostStream(TZnContext* AContext, std::unique_ptr<TStream>& VPostStream) override {
    if (OnCreatePostStream) OnCreatePostStream(AContext, VPostStream);
  }
};

}  // namespace Zarn
