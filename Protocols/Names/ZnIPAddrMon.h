#pragma once
// Watches the local IPv4 addresses of the machine's interfaces and reports every adapter
// whose address changed.
//
// The timer thread only waits: each check runs on the main thread through Synchronize, so
// a program that uses the monitor pumps the main thread's queue (CheckSynchronize, or the
// message pump) for checks to happen. ForceCheck runs one check on the calling thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <Zarn/Protocols/Names/ZnIPMonitorBase.h>
#include <Zarn/Rtl/Classes.h>
#include <Zarn/System/ZnComponent.h>

namespace Zarn {

/// Where TZnIPAddrMon takes the local addresses from; ZnLocalIPv4Addresses unless replaced
/// (set it before a monitor is activated).
extern TZnLocalAddressesFunction GZnIPAddrMonLocalAddresses;

class TZnIPAddrMon;

/// AOldIP or ANewIP is "<unknown>" for an address that came or went.
using TZnIPAddrMonEvent = std::function<void(TObject* ASender, int32_t AAdapter, const std::string& AOldIP,
                                             const std::string& ANewIP)>;

class TZnIPAddrMonThread : public TZnIPMonitorThread {
public:
  TZnIPAddrMonThread() : TZnIPMonitorThread("ZnIPAddrMon") {}
  TZnIPAddrMon* Owner = nullptr;
};

class TZnIPAddrMon : public TZnComponent {
public:
  explicit TZnIPAddrMon(TComponent* AOwner = nullptr);
  /// Stops the thread and waits for it.
  ~TZnIPAddrMon() override;

  bool Active() const { return FActive; }
  /// On: reads the addresses, then (not at design time) starts the timer thread. Off: stops
  /// the thread and waits for it.
  void SetActive(bool AValue);
  /// A check is running.
  bool Busy() const { return FBusy.load(); }
  void SetBusy(bool AValue) { FBusy.store(AValue); }
  /// Milliseconds between checks (500).
  uint32_t Interval() const { return FInterval; }
  void SetInterval(uint32_t AValue);
  int32_t AdapterCount() const { return FAdapterCount; }
  void SetAdapterCount(int32_t AValue) { FAdapterCount = AValue; }
  TZnIPAddrMonThread* Thread() const { return FThread.get(); }
  /// The current local addresses, one per line, and those of the check before.
  TStrings& IPAddresses() { return *FIPAddresses; }
  TStringList& PreviousIPAddresses() { return *FPreviousIPAddresses; }

  /// One check now, on the calling thread.
  void ForceCheck();

  TZnIPAddrMonEvent OnStatusChanged;

protected:
  /// Nothing while Busy; otherwise reads the addresses and reports the changes. Never raises.
  void CheckAdapters(TObject* ASender);
  void DoStatusChanged();
  void GetAdapterAddresses();

private:
  bool FActive = false;
  std::atomic<bool> FBusy{false};
  uint32_t FInterval = 500;
  int32_t FAdapterCount = 0;
  std::unique_ptr<TZnIPAddrMonThread> FThread;
  std::unique_ptr<TStringList> FIPAddresses;
  std::unique_ptr<TStringList> FPreviousIPAddresses;
};

}  // namespace Zarn
