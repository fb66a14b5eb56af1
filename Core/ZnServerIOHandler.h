#pragma once
// The server side of an I/O handler class: a server asks it to accept each connection on a
// listening binding and to make the I/O handler the accepted connection runs on. The socket
// and stack versions below do this for plain sockets; a TLS server handler derives from them.

#include <memory>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnScheduler.h>
#include <Zarn/Core/ZnSocketHandle.h>
#include <Zarn/Core/ZnThread.h>
#include <Zarn/Core/ZnYarn.h>
#include <Zarn/System/ZnComponent.h>

namespace Zarn {

class TZnServerIOHandler : public TZnComponent {
public:
  explicit TZnServerIOHandler(TComponent* AOwner = nullptr) : TZnComponent(AOwner) {}

  /// Waits on the listening ABinding for a connection and returns the I/O handler it now
  /// runs on; nullptr when AListenerThread was stopped first. The base accepts nothing.
  virtual std::unique_ptr<TZnIOHandler> Accept(TZnSocketHandle* ABinding, TZnThread* AListenerThread,
                                               TZnYarn* AYarn);
  /// A new, unopened I/O handler for a connection that will run on AYarn; nullptr here.
  virtual std::unique_ptr<TZnIOHandler> MakeClientIOHandler(TZnYarn* AYarn);
  /// Prepares the handler when its server starts.
  virtual void Init() {}

  /// The scheduler of the server this handler serves; not owned, cleared when it is destroyed.
  TZnScheduler* Scheduler() const { return FScheduler; }
  virtual void SetScheduler(TZnScheduler* AScheduler);

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  TZnScheduler* FScheduler = nullptr;
};

}  // namespace Zarn
