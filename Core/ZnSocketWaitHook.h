#pragma once
// A replaceable wait for one socket, per thread. When a hook is set in the running thread,
// a binding's readable wait (TZnSocketHandle::Select, and so every I/O handler read:
// Readable, CheckForDataOnSource, ReadLn) asks the hook instead of waiting itself, a send
// that finds the socket's buffer full waits through the hook for room, a connect waits
// through it for the connection, and so does every wait of the TLS socket (handshake,
// read, write, shutdown). A scheduler of co-operative fibers sets it while one of its
// fibers runs, so that such a wait parks the fiber and lets the others of its thread run,
// instead of blocking them all.
//
// Without a hook (the default) nothing changes. Still blocking the whole thread, with or
// without a hook: waits over a list of several sockets, name resolution, file I/O, and any
// wait a program makes itself.

#include <cstdint>

namespace Zarn {

class TZnSocketWaitHook {
public:
  virtual ~TZnSocketWaitHook() = default;
  /// Waits up to AMSec ms (-2 and any other negative value: no limit; 0: a check) until the
  /// socket AHandle is readable (AWrite False) or writable (AWrite True); an error or a
  /// hang-up counts as ready. True when ready, False on the time-out.
  virtual bool WaitForSocket(int32_t AHandle, bool AWrite, int32_t AMSec) = 0;
  /// The same wait for a caller whose receive (AWrite False) or send (True) on the socket
  /// has just found it not ready (it would block): a hook may wait for the socket's next
  /// change without looking at it first. The sockets' own receives and sends, and the TLS
  /// socket's, wait this way. Without an override, WaitForSocket.
  virtual bool WaitAfterWouldBlock(int32_t AHandle, bool AWrite, int32_t AMSec) {
    return WaitForSocket(AHandle, AWrite, AMSec);
  }
};

/// The hook of the running thread; nullptr when none is set.
TZnSocketWaitHook* GetSocketWaitHook();
void SetSocketWaitHook(TZnSocketWaitHook* AHook);

/// Called whenever a handle number starts to stand for a new socket (TZnSocketHandle does
/// for each handle it takes): a hook that keeps the sockets it waited for registered with
/// the system registers that number anew.
void NoteNewSocketHandle(int32_t AHandle);
/// A number that changes with each NoteNewSocketHandle of AHandle (and sometimes with one
/// of another handle). Safe from any thread.
uint32_t SocketHandleGeneration(int32_t AHandle);

}  // namespace Zarn
