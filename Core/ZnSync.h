#pragma once
// Work handed to the main thread. A TZnSync runs its work there while the caller waits; a
// TZnNotify is queued to the one notification thread, "ZnNotify", which runs each
// notification in the main thread, oldest first, and frees it.

#include <functional>
#include <memory>

#include <Zarn/Core/ZnThread.h>
#include <Zarn/Rtl/Classes.h>

namespace Zarn {

/// Work that runs in the main thread while the caller waits.
class TZnSync : public TObject {
public:
  /// Hands the work over through the notification thread (made when it does not exist).
  TZnSync();
  /// Hands the work over through AThread.
  explicit TZnSync(TZnThread* AThread) : FThread(AThread) {}

  /// Runs DoSynchronize in the main thread and waits; what it raises is raised here.
  void Synchronize();
  /// Runs AMethod in the main thread and waits; what it raises is raised here.
  static void SynchronizeMethod(const std::function<void()>& AMethod);

  TZnThread* Thread() const { return FThread; }

protected:
  virtual void DoSynchronize() = 0;

private:
  TZnThread* FThread;
};

class TZnNotifyThread;

/// Work that runs later in the main thread, without the caller waiting.
class TZnNotify : public TObject {
public:
  /// With AlwaysQueue a notification made in the main thread is queued as well, instead of
  /// running at once.
  bool AlwaysQueue() const { return FAlwaysQueue; }
  void SetAlwaysQueue(bool AValue) { FAlwaysQueue = AValue; }

  /// In the main thread without AlwaysQueue: runs the notification at once and frees it.
  /// Otherwise queues it to the notification thread, which then owns it.
  static void Notify(std::unique_ptr<TZnNotify> ANotification);
  /// Notifies a TZnNotifyMethod of AMethod.
  static void NotifyMethod(std::function<void()> AMethod);
  /// Waits until ANotification, handed over by Notify, has left the queue: it has run (or
  /// failed, and was dropped) and is freed. The pointer is only compared, never used.
  /// In the main thread it runs synchronized calls meanwhile, so a queued notification
  /// can reach it.
  static void WaitFor(const TZnNotify* ANotification);
  /// Stops and frees the notification thread; notifications still queued are freed
  /// without running. Runs when the library is unloaded.
  static void FreeThread();

protected:
  /// The work; runs in the main thread. What it raises is dropped with the notification.
  virtual void DoNotify() = 0;

private:
  friend class TZnNotifyThread;
  bool FAlwaysQueue = false;
};

/// A notification that calls a method.
class TZnNotifyMethod : public TZnNotify {
public:
  explicit TZnNotifyMethod(std::function<void()> AMethod) : FMethod(std::move(AMethod)) {}
  const std::function<void()>& Method() const { return FMethod; }

protected:
  void DoNotify() override { FMethod(); }

private:
  std::function<void()> FMethod;
};

}  // namespace Zarn
