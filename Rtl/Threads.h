#pragma once
// The main thread and its queue of synchronized calls. The main thread is the thread that
// loaded the library; other threads hand it work that it runs in CheckSynchronize.

#include <cstdint>
#include <functional>
#include <thread>

namespace Zarn {

/// The id of the main thread.
std::thread::id MainThreadID();
bool IsMainThread();

/// Runs AMethod in the main thread and waits until it has run; an exception it raises is
/// raised again in the caller. Called from the main thread it runs at once.
void SynchronizeWithMainThread(const std::function<void()>& AMethod);
/// Queues AMethod for the main thread and returns at once.
void QueueToMainThread(std::function<void()> AMethod);
/// Runs the calls queued for the main thread, waiting up to ATimeout ms for the first when
/// none is queued. Returns whether any call ran. Only the main thread runs them; elsewhere
/// it returns false.
bool CheckSynchronize(uint32_t ATimeout = 0);
/// Whether calls are waiting for the main thread.
bool SynchronizePending();

}  // namespace Zarn
