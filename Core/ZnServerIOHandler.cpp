/*
 * Base of the accepting handlers: it makes no connections itself and keeps a non-owning scheduler
 * pointer, which SetScheduler registers for free notification so that Notification can clear it.
 */
#include <Zarn/Core/ZnServerIOHandler.h>

namespace Zarn {

std::unique_ptr<TZnIOHandler> TZnServerIOHandler::Accept(TZnSocketHandle*, TZnThread*, TZnYarn*) { return nullptr; }

std::unique_ptr<TZnIOHandler> TZnServerIOHandler::MakeClientIOHandler(TZnYarn*) { return nullptr; }

void TZnServerIOHandler::SetScheduler(TZnScheduler* AScheduler) {
  if (AScheduler == FScheduler) return;
  if (FScheduler) FScheduler->RemoveFreeNotification(this);
  FScheduler = AScheduler;
  if (FScheduler) FScheduler->FreeNotification(this);
}

void TZnServerIOHandler::Notification(TComponent* AComponent, TOperation AOperation) {
  TZnComponent::Notification(AComponent, AOperation);
  // Only the pointer is dropped, since SetScheduler would call into the departing scheduler.
  if (AOperation == opRemove && AComponent == FScheduler) FScheduler = nullptr;
}

}  // namespace Zarn
