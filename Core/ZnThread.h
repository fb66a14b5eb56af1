#pragma once
// The library's thread: a restartable loop of cycles with hooks around the whole life and
// around each cycle, a stop that ends or suspends the thread, capture of the exception that
// ended it, and a process-wide count of live threads. TZnThreadWithTask is the schedulers'
// worker, which runs one task after another.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include <Zarn/Core/ZnTask.h>
#include <Zarn/Core/ZnThreadSafe.h>
#include <Zarn/Core/ZnYarn.h>
#include <Zarn/Rtl/Classes.h>
#include <Zarn/Rtl/Threads.h>
#include <Zarn/System/ZnException.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

ZN_EXCEPTION_CLASS(EZnThreadException, EZnException);
ZN_EXCEPTION_CLASS(EZnThreadTerminateAndWaitFor, EZnThreadException);

/// What Stop does: end the thread, or suspend it until Start.
enum TZnThreadStopMode { smTerminate, smSuspend };

/// itoStopped: stopped (by Stop, Terminate, or created suspended); itoReqCleanup: a cycle has
/// begun and its Cleanup has not run yet; itoDataOwner: Cleanup frees Data; itoTag: the
/// user's, never read by the library.
enum TZnThreadOption { itoStopped, itoReqCleanup, itoDataOwner, itoTag };
using TZnThreadOptions = TSet<TZnThreadOption>;

class TZnThread;
using TZnNotifyThreadEvent = std::function<void(TZnThread* AThread)>;
using TZnExceptionThreadEvent = std::function<void(TZnThread* AThread, const Exception& AException)>;
using TZnSynchronizeThreadEvent = std::function<void(TZnThread* AThread, void* AData)>;

/// Live library threads: each TZnThread adds one while it exists. The main thread is not
/// counted. Never freed, so that threads ending at process exit may still count down.
extern TZnThreadSafeInteger& GThreadCount;

/// The thread runs cycles until it is terminated: BeforeRun, then Run (again and again while
/// not stopped with Loop, once without), AfterRun, Cleanup; AfterRun and Cleanup run also
/// when an exception ends the cycle. Stopped between cycles, it fires
/// OnStopped and suspends until Start; with StopMode smTerminate a stop ends it instead. An
/// exception that Run raises and HandleRunException does not swallow ends the thread; it is
/// kept in TerminatingException and reported through OnException, in the thread.
///
/// A thread created with ACreateSuspended false is meant to run at once; C++ builds the
/// derived class after this one, so the most derived class starts it, calling Start at the
/// end of its constructor.
class TZnThread : public TThread {
public:
  TZnThread(bool ACreateSuspended = true, bool ALoop = true, const std::string& AName = std::string());
  /// Ends the thread (waking it when suspended) and waits for it, then frees what it owns.
  ~TZnThread() override;

  /// Lets a stopped thread go on with a new cycle (resuming it when suspended); a
  /// terminated thread is resumed only so that it can end. A running thread is left alone.
  virtual void Start();
  /// Ends the current cycle's Run loop: the thread then terminates (smTerminate) or
  /// suspends (smSuspend).
  virtual void Stop();
  /// Stops the thread for good.
  virtual void Terminate();
  /// Terminate, wake, and wait for the end. Raises EZnThreadTerminateAndWaitFor for a
  /// FreeOnTerminate thread, which may be gone by then.
  virtual void TerminateAndWaitFor();
  /// Terminated, or marked stopped, or suspended.
  bool Stopped() const;

  /// Waits, in steps of 250 ms, up to AMSec ms for GThreadCount to reach 0.
  static void WaitAllThreadsTerminated(int32_t AMSec = 5000);

  /// An object attached by the thread's user; Cleanup frees it when itoDataOwner is set
  /// (the default), and so does the destructor.
  TObject* Data() const { return FData; }
  void SetData(TObject* AValue);
  bool Loop() const { return FLoop; }
  void SetLoop(bool AValue) { FLoop = AValue; }
  /// The name the thread takes when Execute begins; "ZnThread (unknown)" when empty.
  const std::string& Name() const { return FName; }
  void SetName(const std::string& AValue) { FName = AValue; }
  TZnThreadStopMode StopMode() const;
  void SetStopMode(TZnThreadStopMode AValue);
  TZnThreadOptions Options() const;
  void SetOptions(TZnThreadOptions AValue);
  /// Message and class of the exception that ended the thread; empty and nullptr when none.
  const std::string& TerminatingException() const { return FTerminatingException; }
  const std::type_info* TerminatingExceptionClass() const { return FTerminatingExceptionClass; }
  /// The yarn that runs on this thread; owned, released by Cleanup.
  TZnYarn* Yarn() const;
  void SetYarn(std::unique_ptr<TZnYarn> AValue);

  /// Fired in the thread with the exception that ended it.
  TZnExceptionThreadEvent OnException;
  /// Fired in the thread when it finds itself stopped, before it suspends.
  TZnNotifyThreadEvent OnStopped;

protected:
  void Execute() final;

  /// Once per life of the thread, in the thread.
  virtual void BeforeExecute() {}
  virtual void AfterExecute() {}
  /// Once per cycle.
  virtual void BeforeRun() {}
  virtual void AfterRun() {}
  /// The work.
  virtual void Run() = 0;
  /// Ends a cycle: releases the yarn, and Data when the thread owns it.
  virtual void Cleanup();
  virtual void DoException(const Exception& AException);
  virtual void DoStopped();
  /// True swallows the exception that Run raised and keeps the thread going.
  virtual bool HandleRunException(const Exception& AException);

private:
  void RunCycles();
  void RunCycle();
  void RunOnce();
  /// Suspends while the thread stays stopped; false when it is terminated.
  bool SuspendWhileStopped();

  mutable TZnCriticalSection FLock;  // guards Options, StopMode, Yarn and the stopped test
  TObject* FData = nullptr;
  bool FLoop;
  std::string FName;
  TZnThreadStopMode FStopMode = smTerminate;
  TZnThreadOptions FOptions;
  // itoStopped of FOptions, kept with it under FLock, so that Stopped reads it without the lock.
  std::atomic<bool> FStopOption{false};
  std::string FTerminatingException;
  const std::type_info* FTerminatingExceptionClass = nullptr;
  std::unique_ptr<TZnYarn> FYarn;
};

using TZnThreadClass = TClassRef<TZnThread, bool, bool, const std::string&>;

/// A scheduler's worker: a looping thread, created suspended, that runs its task's
/// BeforeRun, Run (until it returns false, which stops the thread) and AfterRun.
class TZnThreadWithTask : public TZnThread {
public:
  explicit TZnThreadWithTask(std::unique_ptr<TZnTask> ATask = nullptr, const std::string& AName = std::string());
  ~TZnThreadWithTask() override;

  /// The task; owned. Set it while the thread is not running one.
  TZnTask* Task() const { return FTask.get(); }
  void SetTask(std::unique_ptr<TZnTask> AValue) { FTask = std::move(AValue); }

protected:
  void BeforeRun() override;
  void Run() override;
  void AfterRun() override;

private:
  std::unique_ptr<TZnTask> FTask;
};

using TZnThreadWithTaskClass = TClassRef<TZnThreadWithTask, std::unique_ptr<TZnTask>, const std::string&>;

}  // namespace Zarn
