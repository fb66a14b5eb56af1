#include "Rtl/Threads.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>

namespace Zarn {

namespace {

// The library is loaded by the main thread, so the thread that runs the static
// initialisation of this unit is the main thread.
const std::thread::id GMainThreadID = std::this_thread::get_id();

struct TSyncCall {
  std::function<void()> FMethod;
  bool FWaited = false;
  bool FDone = false;
  std::exception_ptr FError;
};

struct TSyncQueue {
  std::mutex FLock;
  std::condition_variable FQueued;  // main thread waits for work
  std::condition_variable FDone;    // callers wait for their call
  std::deque<std::shared_ptr<TSyncCall>> FCalls;
};

TSyncQueue& SyncQueue() {
  static TSyncQueue* LQueue = new TSyncQueue();  // lives for the whole process
  return *LQueue;
}

}  // namespace

std::thread::id MainThreadID() { return GMainThreadID; }

bool IsMainThread() { return std::this_thread::get_id() == GMainThreadID; }

void SynchronizeWithMainThread(const std::function<void()>& AMethod) {
  if (IsMainThread()) {
    AMethod();
    return;
  }
  auto LCall = std::make_shared<TSyncCall>();
  LCall->FMethod = AMethod;
  LCall->FWaited = true;
  TSyncQueue& LQueue = SyncQueue();
  std::unique_lock<std::mutex> LLock(LQueue.FLock);
  LQueue.FCalls.push_back(LCall);
  LQueue.FQueued.notify_all();
  LQueue.FDone.wait(LLock, [&] { return LCall->FDone; });
  if (LCall->FError) std::rethrow_exception(LCall->FError);
}

void QueueToMainThread(std::function<void()> AMethod) {
  auto LCall = std::make_shared<TSyncCall>();
  LCall->FMethod = std::move(AMethod);
  TSyncQueue& LQueue = SyncQueue();
  std::lock_guard<std::mutex> LLock(LQueue.FLock);
  LQueue.FCalls.push_back(LCall);
  LQueue.FQueued.notify_all();
}

bool SynchronizePending() {
  TSyncQueue& LQueue = SyncQueue();
  std::lock_guard<std::mutex> LLock(LQueue.FLock);
  return !LQueue.FCalls.empty();
}

bool CheckSynchronize(uint32_t ATimeout) {
  if (!IsMainThread()) return false;
  TSyncQueue& LQueue = SyncQueue();
  std::deque<std::shared_ptr<TSyncCall>> LCalls;
  {
    std::unique_lock<std::mutex> LLock(LQueue.FLock);
    if (LQueue.FCalls.empty() && ATimeout > 0) {
      LQueue.FQueued.wait_for(LLock, std::chrono::milliseconds(ATimeout), [&] { return !LQueue.FCalls.empty(); });
    }
    LCalls.swap(LQueue.FCalls);
  }
  if (LCalls.empty()) return false;
  for (auto& LCall : LCalls) {
    try {
      LCall->FMethod();
    } catch (...) {
      // A waited call hands its failure to the caller; a queued one has nobody to tell.
      if (LCall->FWaited) LCall->FError = std::current_exception();
    }
    if (LCall->FWaited) {
      std::lock_guard<std::mutex> LLock(LQueue.FLock);
      LCall->FDone = true;
    }
  }
  LQueue.FDone.notify_all();
  return true;
}

}  // namespace Zarn
