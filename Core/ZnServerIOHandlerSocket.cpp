#include "Core/ZnServerIOHandlerSocket.h"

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
    // The server may be closing the listening socket right now; a stopped thread does not
    // try to accept on it.
    const int32_t LListening = ABinding->Handle();
    if (AListenerThread->Stopped() || LListening == Zn_INVALID_SOCKET) break;
    if (LIOHandler->Binding()->Accept(LListening)) {
      LIOHandler->AfterAccept();
      return LIOHandler;
    }
  }
  return nullptr;
}

}  // namespace Zarn
