#include <Zarn/Core/ZnServerIOHandlerSocket.h>

namespace Zarn {

TZnServerIOHandlerSocket::TZnServerIOHandlerSocket(TComponent* AOwner) : TZnServerIOHandler(AOwner) {}

std::unique_ptr<TZnIOHandler> TZnServerIOHandlerSocket::Accept(TZnSocketHandle* ABinding, TZnThread* AListenerThread,
                                                               TZnYarn*) {
  ZN_ASSERT(ABinding, "ZnServerIOHandlerSocket: no binding to accept on");
  ZN_ASSERT(AListenerThread, "ZnServerIOHandlerSocket: no listener thread");
  std::unique_ptr<TZnIOHandlerSocket> LIOHandler = FIOHandlerSocketClass.Create(nullptr);
  // Opened without host and port: the handler makes its binding and connects nowhere.
  LIOHandler->Open();
  while (!AListenerThread->Stopped()) {
    if (!ABinding->Select(AcceptWait)) continue;
    // The server may be closing the listening socket right now: a stopped thread does not
    // try to accept on it, and the accept holds the socket open against that close.
    if (AListenerThread->Stopped() || !ABinding->HandleAllocated()) break;
    if (LIOHandler->Binding()->Accept(*ABinding)) {
      LIOHandler->AfterAccept();
      return LIOHandler;
    }
  }
  return nullptr;
}

}  // namespace Zarn
