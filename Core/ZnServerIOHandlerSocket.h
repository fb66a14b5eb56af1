#pragma once
// The socket server I/O handler: accepts on a listening binding into a new socket I/O
// handler of IOHandlerSocketClass.

#include <cstdint>
#include <memory>

#include <Zarn/Core/ZnIOHandlerSocket.h>
#include <Zarn/Core/ZnServerIOHandler.h>

namespace Zarn {

using TZnIOHandlerSocketClass = TClassRef<TZnIOHandlerSocket, TComponent*>;

class TZnServerIOHandlerSocket : public TZnServerIOHandler {
public:
  explicit TZnServerIOHandlerSocket(TComponent* AOwner = nullptr);

  /// Opens a new handler of IOHandlerSocketClass (without owner) and accepts the next
  /// connection of the listening socket into its binding, waiting in rounds of 250 ms while
  /// none is pending, until AListenerThread is stopped (nullptr). A connection that was reset
  /// or aborted before it could be taken is dropped and the next one taken at once; a failure
  /// of the listening socket itself raises. What raises frees the new handler and passes on.
  std::unique_ptr<TZnIOHandler> Accept(TZnSocketHandle* ABinding, TZnThread* AListenerThread,
                                       TZnYarn* AYarn) override;

  /// The class of the per-connection handlers. TZnIOHandlerSocket itself is abstract, so
  /// this class leaves it unassigned and each descendant sets its concrete class.
  const TZnIOHandlerSocketClass& IOHandlerSocketClass() const { return FIOHandlerSocketClass; }
  void SetIOHandlerSocketClass(const TZnIOHandlerSocketClass& AValue) { FIOHandlerSocketClass = AValue; }

  /// How long one wait for a pending connection lasts; a stop is noticed between waits.
  static constexpr int32_t AcceptWait = 250;

protected:
  TZnIOHandlerSocketClass FIOHandlerSocketClass;
};

}  // namespace Zarn
