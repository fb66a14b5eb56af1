#pragma once
// What the two local-address monitors share: the list of the machine's IPv4 addresses and
// the timer thread that paces their checks.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <Zarn/Core/ZnThread.h>
#include <Zarn/Rtl/SyncObjs.h>

namespace Zarn {

/// The IPv4 addresses of the interfaces that are up, those other than loopback first, each
/// group in the kernel's order.
std::vector<std::string> ZnLocalIPv4Addresses();

/// Where a monitor takes the local addresses from.
using TZnLocalAddressesFunction = std::function<std::vector<std::string>()>;

/// A looping thread that waits Interval ms, then runs OnTimerEvent on the main thread
/// (through Synchronize), again and again until it is stopped. A stop ends the wait at once.
/// An Interval of 0 checks on every turn without waiting.
class TZnIPMonitorThread : public TZnThread {
public:
  explicit TZnIPMonitorThread(const std::string& AName);

  uint32_t Interval() const { return FInterval.load(); }
  /// Applies from the next wait.
  void SetInterval(uint32_t AValue) { FInterval.store(AValue); }

  void Stop() override;
  void Terminate() override;

  TNotifyEvent OnTimerEvent;

protected:
  void Run() override;

private:
  std::atomic<uint32_t> FInterval{500};
  TSimpleEvent FWake;
};

}  // namespace Zarn
