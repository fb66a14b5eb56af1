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
  // and only an empty queue waits (in rounds, so that a stop is seen). A listener whose
  // last accept without a wait found the queue empty waits first for the next one, sparing
  // an accept that finds nothing per connection; every CProbe-th connection it tries
  // without a wait again, and keeps doing so while connections are found pending.
  constexpr uint32_t CProbe = 16;
  thread_local uint32_t TWaitFirst = 0;  // connections to wait for first before a probe
  bool LWaited = false;
  while (!AListenerThread->Stopped()) {
    // The server may be closing the listening socket right now: the accept holds the
    // socket open against that close, and finds no handle once it is closed.
    if (!ABinding->HandleAllocated()) break;
    if (TWaitFirst > 0 && !LWaited) {
      if (!ABinding->Select(AcceptWait)) continue;
      LWaited = true;
    }
    const bool LWithoutWait = !LWaited;
    if (LIOHandler->Binding()->Accept(*ABinding)) {
      if (TWaitFirst > 0) --TWaitFirst;
      LIOHandler->AfterAccept();
      return LIOHandler;
    }
    if (LWithoutWait) TWaitFirst = CProbe;
    // Nothing pending, or a connection that ended before it was taken: the next one is
    // taken as soon as it is there.
    if (!AListenerThread->Stopped()) LWaited = ABinding->Select(AcceptWait);
  }
  return nullptr;
}

}  // namespace Zarn
