#pragma once
// The switch layer under the fibers (private to the library): user-mode contexts on stacks
// of our own, switched by a routine of our own on x86-64 (the callee-saved registers and the
// floating-point control words; no system call, the signal mask stays the thread's) and by
// ucontext elsewhere. A stack is an mmap'd region whose lowest page is a
// PROT_NONE guard page, so an overflow faults instead of overwriting memory; the rest is
// reserved and committed by the kernel page by page as it is touched. Every switch saves the
// C++ run-time's exception state of the context left (the exceptions being handled and the
// count of uncaught ones) and restores the one of the context entered, so an exception being
// handled in one fiber is never seen by another. AddressSanitizer and ThreadSanitizer are told
// of every switch when the library is built with them.

#include <cstddef>

namespace Zarn::ZnSysFiber {

/// One saved execution context: a fiber's own stack, or the thread it was made from.
struct TContext;

/// The routine a new context starts in. It must never return: its last act is a final
/// Switch away.
using TEntry = void (*)(void* AData);

/// True where the switch code is known to work (x86-64 and aarch64).
bool Supported();
/// The stack a size of 0 stands for: 1 MiB (four times that in a sanitizer build, as for
/// threads, since instrumented frames are larger).
size_t DefaultStackSize();
/// A context for the calling thread, to switch away from and back to.
TContext* FromThread();
/// A context that starts AEntry(AData) on a new stack of AStackSize bytes (0 = default,
/// rounded up to whole pages). Raises EOSError when the stack cannot be mapped.
TContext* Create(size_t AStackSize, TEntry AEntry, void* AData);
/// Saves the running context into AFrom and enters ATo. Returns when some context switches
/// back to AFrom. With AFinal the context left never runs again (its sanitizer state goes).
void Switch(TContext* AFrom, TContext* ATo, bool AFinal = false);
/// Frees a context that is not running. With AKeepStack the stack stays mapped (a context
/// whose code may still be suspended on it is leaked rather than freed).
void Destroy(TContext* AContext, bool AKeepStack = false);
/// Gives the context a name for the sanitizers' reports; nothing otherwise.
void SetName(TContext* AContext, const char* AName);

}  // namespace Zarn::ZnSysFiber
