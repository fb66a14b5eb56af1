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
  // The server's listening sockets do not block: a pending connection is taken at once,
  // without a wait first, and only an empty queue waits (in rounds, so that a stop is seen).
  while (!AListenerThread->Stopped()) {
    // The server may be closing the listening socket right now: the accept holds the
    // socket open against that close, and finds no handle once it is closed.
    if (!ABinding->HandleAllocated()) break;
    if (LIOHandler->Binding()->Accept(*ABinding)) {
      LIOHandler->AfterAccept();
      return LIOHandler;
    }
    // Nothing pending, or a connection that ended before it was taken: the next one is
    // taken as soon as it is there.
    if (!AListenerThread->Stopped()) ABinding->Select(AcceptWait);
  }
  return nullptr;
}

}  // namespace Zarn
