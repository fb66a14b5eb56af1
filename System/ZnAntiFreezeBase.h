#pragma once
// The hook through which blocking socket waits keep a user interface alive: while an
// anti-freeze is registered and active, waits made in the main thread are cut into slices
// of IdleTimeOut ms and the user interface is pumped (Process) between them.

#include <atomic>
#include <cstdint>

#include <Zarn/System/ZnComponent.h>

namespace Zarn {

class TZnAntiFreezeBase;

/// The one registered anti-freeze (not owned), or nullptr.
extern TZnAntiFreezeBase* GAntiFreeze;
/// Whether one is registered. Every thread may read this, on every socket wait and send;
/// GAntiFreeze itself is read only in the main thread, which registers it.
extern std::atomic<bool> GAntiFreezeRegistered;

class TZnAntiFreezeBase : public TZnBaseComponent {
public:
  /// Registers as GAntiFreeze; a second one at run time raises EZnException "Only one
  /// TZnAntiFreeze can exist per application.". One made on a form being designed does not
  /// register.
  explicit TZnAntiFreezeBase(TComponent* AOwner = nullptr);
  ~TZnAntiFreezeBase() override;

  /// Pumps the user interface once.
  virtual void Process() = 0;

  /// True when GAntiFreeze is set and active and the caller runs in the main thread. Without
  /// an anti-freeze (the common case) it answers without a call.
  static bool ShouldUse() { return GAntiFreezeRegistered.load(std::memory_order_relaxed) && ShouldUseRegistered(); }
  /// Pumps once through GAntiFreeze when ShouldUse, and the wait is idle, or the anti-freeze
  /// pumps from every wait (OnlyWhenIdle False), or AOverride.
  static void DoProcess(bool AIdle = true, bool AOverride = false) {
    if (GAntiFreezeRegistered.load(std::memory_order_relaxed)) DoProcessRegistered(AIdle, AOverride);
  }
  /// Sleeps ATimeout ms; with ShouldUse, in slices of IdleTimeOut ms with a pump after each.
  /// An IdleTimeOut of 0 or less gives one slice.
  static void Sleep(int32_t ATimeout);

  /// Pumping allowed at all (default True).
  bool Active() const { return FActive; }
  void SetActive(bool AValue) { FActive = AValue; }
  /// Process handles every pending message rather than one (default True).
  bool ApplicationHasPriority() const { return FApplicationHasPriority; }
  void SetApplicationHasPriority(bool AValue) { FApplicationHasPriority = AValue; }
  /// Slice length in ms of the waits that pump (default 250).
  int32_t IdleTimeOut() const { return FIdleTimeOut; }
  void SetIdleTimeOut(int32_t AValue) { FIdleTimeOut = AValue; }
  /// Pump only from idle waits unless forced (default True).
  bool OnlyWhenIdle() const { return FOnlyWhenIdle; }
  void SetOnlyWhenIdle(bool AValue) { FOnlyWhenIdle = AValue; }

private:
  /// ShouldUse and DoProcess once an anti-freeze is registered.
  static bool ShouldUseRegistered();
  static void DoProcessRegistered(bool AIdle, bool AOverride);

  bool FActive = true;
  bool FApplicationHasPriority = true;
  int32_t FIdleTimeOut = 250;
  bool FOnlyWhenIdle = true;
};

}  // namespace Zarn
