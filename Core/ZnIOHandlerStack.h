#pragma once
// The stack I/O handler, the library's default client I/O handler: it resolves and
// connects (with an optional connect time-out, run on a connect thread while the caller
// waits), receives into the input buffer and sends through the shared socket stack.

#include <cstdint>

#include <Zarn/Core/ZnIOHandlerSocket.h>

namespace Zarn {

class TZnIOHandlerStack : public TZnIOHandlerSocket {
public:
  explicit TZnIOHandlerStack(TComponent* AOwner = nullptr);

  /// Resolves the target (the enabled proxy, or Host), connects (within ConnectTimeout when
  /// it is not 0, within 120000 ms while an anti-freeze is in use), then lets the proxy
  /// negotiate the tunnel to Host:Port.
  void ConnectClient() override;
  /// Takes in whatever has already arrived (without waiting), then the socket handler's test.
  bool Connected() override;
  bool Readable(int32_t AMSec) override;
  int32_t ReadFromSource(bool ARaiseExceptionIfDisconnected, int32_t ATimeout,
                         bool ARaiseExceptionOnTimeout) override;
  void CheckForDisconnect(bool ARaiseExceptionIfDisconnected = true, bool AIgnoreBuffer = false) override;
  void CheckForDataOnSource(int32_t ATimeout = 0) override;
  /// Sends all of ABuffer (after the intercept), firing write work for each block sent.
  void WriteDirect(TZnBytes& ABuffer) override;

private:
  /// Connects the binding on a connect thread, giving up after ATimeout ms (-1: no limit).
  void TimedConnect(int32_t ATimeout);
};

}  // namespace Zarn
