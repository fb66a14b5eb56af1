#pragma once
// A component that gives a program a library thread without a thread class of its own:
// every hook of the thread is forwarded to an event of the component, and the thread's
// settings are properties. The thread is made at the first Start and replaced by a new one
// once it has terminated.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include <Zarn/Core/ZnThread.h>
#include <Zarn/Rtl/Threads.h>
#include <Zarn/System/ZnComponent.h>

namespace Zarn {

class TZnThreadComponent;

using TZnNotifyThreadComponentEvent = std::function<void(TZnThreadComponent* ASender)>;
using TZnExceptionThreadComponentEvent =
    std::function<void(TZnThreadComponent* ASender, const Exception& AException)>;
using TZnExceptionThreadComponentEventEx =
    std::function<void(TZnThreadComponent* ASender, const Exception& AException, bool& VHandled)>;

/// The component's thread: each hook calls the component's operation of the same name.
/// It never frees Data.
class TZnThreadEx : public TZnThread {
public:
  explicit TZnThreadEx(TZnThreadComponent* AComponent);
  ~TZnThreadEx() override;

protected:
  void AfterExecute() override;
  void AfterRun() override;
  void BeforeExecute() override;
  void BeforeRun() override;
  void Cleanup() override;
  bool HandleRunException(const Exception& AException) override;
  void Run() override;
  /// Fires the component's OnTerminate in the main thread, when it is assigned as the
  /// thread ends.
  void DoTerminate() override;

private:
  TZnThreadComponent* const FComponent;  // not owned
};

class TZnThreadComponent : public TZnBaseComponent {
public:
  explicit TZnThreadComponent(TComponent* AOwner = nullptr);
  /// Terminates the thread, resumes it when suspended so that it can end, and waits for it.
  ~TZnThreadComponent() override;

  // -- Properties

  /// At design time the value last given; otherwise whether the thread is running.
  bool Active() const { return GetActive(); }
  /// Outside design time and loading, True starts the thread and False stops it; the value
  /// is recorded in every case, and Loaded applies a recorded True.
  virtual void SetActive(bool AValue);
  /// Whether Run is called again and again in a cycle; reaches the thread at the next Start.
  bool Loop() const { return FLoop; }
  /// EZnException while the thread runs.
  void SetLoop(bool AValue);
  TThreadPriority Priority() const;
  void SetPriority(TThreadPriority AValue);
  TZnThreadStopMode StopMode() const;
  void SetStopMode(TZnThreadStopMode AValue);
  /// The thread's name; the component's Name when empty.
  const std::string& ThreadName() const { return FThreadName; }
  /// EZnException while the thread runs.
  void SetThreadName(const std::string& AValue);

  // -- The current thread's state (safe defaults while there is none)

  /// Kept by the component and handed to every thread it makes; never freed by them.
  TObject* Data() const;
  void SetData(TObject* AValue);
  /// The system handle; 0 without a thread.
  pthread_t Handle() const;
  int32_t ReturnValue() const;
  void SetReturnValue(int32_t AValue);
  bool Suspended() const;
  const std::string& TerminatingException() const;
  const std::type_info* TerminatingExceptionClass() const;
  /// True without a thread.
  bool Stopped() const;
  bool Terminated() const;
  /// A thread exists and is not stopped.
  bool IsRunning() const;
  TZnThreadEx* Thread() const { return FThread.get(); }

  // -- Control

  /// Nothing at design time. Replaces a terminated thread by a new one, makes one when
  /// there is none, hands it the settings and starts it (resuming a suspended one).
  virtual void Start();
  /// Ends the thread (smTerminate) or suspends it (smSuspend).
  virtual void Stop();
  virtual void Terminate();
  virtual void TerminateAndWaitFor();
  /// The thread's return value once it has ended; 0 without a thread.
  int32_t WaitFor();
  /// Runs AMethod in the main thread, the caller waiting.
  void Synchronize(const std::function<void()>& AMethod);

  // -- Events: all fired in the thread, except OnTerminate (main thread, after the end)

  TZnNotifyThreadComponentEvent OnAfterExecute;
  TZnNotifyThreadComponentEvent OnAfterRun;
  TZnNotifyThreadComponentEvent OnBeforeExecute;
  TZnNotifyThreadComponentEvent OnBeforeRun;
  TZnNotifyThreadComponentEvent OnCleanup;
  TZnExceptionThreadComponentEvent OnException;
  TZnExceptionThreadComponentEventEx OnHandleRunException;
  TZnNotifyThreadComponentEvent OnRun;
  TZnNotifyThreadComponentEvent OnStopped;
  TZnNotifyThreadComponentEvent OnTerminate;

protected:
  friend class TZnThreadEx;

  virtual void DoAfterExecute();
  virtual void DoAfterRun();
  virtual void DoBeforeExecute();
  virtual void DoBeforeRun();
  virtual void DoCleanup();
  virtual void DoException(TZnThread* AThread, const Exception& AException);
  /// The handler's verdict; False (the exception ends the thread) without a handler.
  virtual bool DoHandleRunException(const Exception& AException);
  virtual void DoRun();
  virtual void DoStopped(TZnThread* AThread);
  virtual void DoTerminate(TObject* ASender);

  bool GetActive() const;
  /// Starts a thread stored active.
  void Loaded() override;

private:
  /// ThreadName, or the component's Name when it is empty.
  std::string EffectiveThreadName() const;

  std::atomic<bool> FActive{false};  // cleared by the thread as it ends
  bool FLoop = false;
  TThreadPriority FPriority = tpNormal;
  TZnThreadStopMode FStopMode = smTerminate;
  std::unique_ptr<TZnThreadEx> FThread;
  std::string FThreadName;
  TObject* FData = nullptr;  // not owned
};

}  // namespace Zarn
