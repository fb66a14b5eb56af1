#include <Zarn/Core/ZnSync.h>

#include <deque>
#include <mutex>

#include <Zarn/Core/ZnResourceStringsCore.h>

namespace Zarn {

/// The one thread that hands queued notifications to the main thread. Each cycle waits for
/// the event, then runs the queue empty; the event is auto-reset, so a signal given while
/// the queue drains wakes one more cycle, which finds it empty.
class TZnNotifyThread final : public TZnThread {
public:
  TZnNotifyThread() : TZnThread(false, false, RSNotifyThreadName) { Start(); }

  ~TZnNotifyThread() override {
    Shutdown();
    std::lock_guard<std::mutex> LLock(FLock);
    while (!FNotifications.empty()) FNotifications.pop_front();
  }

  void Add(std::unique_ptr<TZnNotify> ANotification) {
    {
      std::lock_guard<std::mutex> LLock(FLock);
      FNotifications.push_back(std::move(ANotification));
    }
    FEvent.SetEvent();
  }

  bool Contains(const TZnNotify* ANotification) {
    std::lock_guard<std::mutex> LLock(FLock);
    for (const auto& LQueued : FNotifications) {
      if (LQueued.get() == ANotification) return true;
    }
    return false;
  }

  void Wake() { FEvent.SetEvent(); }

protected:
  void Run() override {
    FEvent.WaitForEver();
    while (!Stopped()) {
      TZnNotify* LNext;
      {
        std::lock_guard<std::mutex> LLock(FLock);
        if (FNotifications.empty()) return;
        LNext = FNotifications.front().get();
      }
      // The queue's lock is not held while the main thread works. A notification that
      // fails is dropped like one that succeeds: it is never run again.
      try {
        Synchronize([LNext] { LNext->DoNotify(); });
      } catch (...) {
      }
      std::unique_ptr<TZnNotify> LDone;
      {
        std::lock_guard<std::mutex> LLock(FLock);
        LDone = std::move(FNotifications.front());
        FNotifications.pop_front();
      }
    }
  }

private:
  TZnLocalEvent FEvent{false, false};
  std::mutex FLock;  // guards FNotifications, oldest first
  std::deque<std::unique_ptr<TZnNotify>> FNotifications;
};

namespace {

std::mutex GNotifyLock;  // guards GNotifyThread: made once on first need, whoever needs it
TZnNotifyThread* GNotifyThread = nullptr;

// With GNotifyLock held.
TZnNotifyThread* NotifyThread() {
  if (!GNotifyThread) GNotifyThread = new TZnNotifyThread();
  return GNotifyThread;
}

// Unloading the library stops the notification thread.
struct TZnSyncFinalization {
  ~TZnSyncFinalization() { TZnNotify::FreeThread(); }
} GSyncFinalization;

}  // namespace

TZnSync::TZnSync() {
  std::lock_guard<std::mutex> LLock(GNotifyLock);
  FThread = NotifyThread();
}

// Every thread hands work to the main thread through the same queue, so this works for a
// TZnSync made without a thread too.
void TZnSync::Synchronize() {
  SynchronizeWithMainThread([this] { DoSynchronize(); });
}

void TZnSync::SynchronizeMethod(const std::function<void()>& AMethod) { SynchronizeWithMainThread(AMethod); }

void TZnNotify::Notify(std::unique_ptr<TZnNotify> ANotification) {
  if (IsMainThread() && !ANotification->AlwaysQueue()) {
    ANotification->DoNotify();
    return;
  }
  std::lock_guard<std::mutex> LLock(GNotifyLock);
  NotifyThread()->Add(std::move(ANotification));
}

void TZnNotify::NotifyMethod(std::function<void()> AMethod) {
  Notify(std::make_unique<TZnNotifyMethod>(std::move(AMethod)));
}

void TZnNotify::WaitFor(const TZnNotify* ANotification) {
  for (;;) {
    {
      std::lock_guard<std::mutex> LLock(GNotifyLock);
      if (!GNotifyThread || !GNotifyThread->Contains(ANotification)) return;
    }
    SleepSynchronizing(10);
  }
}

void TZnNotify::FreeThread() {
  TZnNotifyThread* LThread;
  {
    std::lock_guard<std::mutex> LLock(GNotifyLock);
    LThread = std::exchange(GNotifyThread, nullptr);
  }
  if (!LThread) return;
  LThread->Stop();  // smTerminate: the stop ends it
  LThread->Wake();
  LThread->WaitFor();
  delete LThread;
}

}  // namespace Zarn
