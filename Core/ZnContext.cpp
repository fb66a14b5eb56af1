/*
 * Keeps a connection's context in its server's list for the context's lifetime and passes the
 * task's run steps to assignable callbacks.
 */
#include <Zarn/Core/ZnContext.h>

#include <Zarn/Core/ZnCommandHandlers.h>
#include <Zarn/Core/ZnIOHandlerSocket.h>

namespace Zarn {

TZnContext::TZnContext(TZnTCPConnection* AConnection, TZnYarn* AYarn, TThreadList* AList)
    : TZnTask(AYarn), FContextList(AList), FConnection(AConnection) {
  // The listener already holds this list's lock here, so that its count check and this entry are
  // one step.
  if (FContextList) FContextList->Add(this);
}

TZnContext::~TZnContext() {
  if (FContextList) {
    FContextList->Remove(this);
    NotifyWaiters();  // a server stopping may be waiting for its list to empty
  }
  // Freed only after leaving the list, because a stopping server reaches connections through the
  // listed contexts.
  if (FOwnsConnection) delete FConnection;
}

TZnSocketHandle* TZnContext::Binding() const {
  TZnIOHandlerSocket* LSocket = FConnection ? FConnection->Socket() : nullptr;
  return LSocket ? LSocket->Binding() : nullptr;
}

void TZnContext::BeforeRun() {
  if (OnBeforeRun) OnBeforeRun(this);
}

bool TZnContext::Run() { return OnRun ? OnRun(this) : true; }

void TZnContext::AfterRun() {
  if (OnAfterRun) OnAfterRun(this);
}

}  // namespace Zarn
