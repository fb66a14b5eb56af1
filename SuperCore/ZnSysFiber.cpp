#include <Zarn/SuperCore/ZnSysFiber.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <cxxabi.h>
#include <pthread.h>
#include <sys/mman.h>
#if !defined(__x86_64__)
#include <ucontext.h>
#endif
#include <unistd.h>

#include <Zarn/Rtl/SysUtils.h>

#if defined(__SANITIZE_ADDRESS__)
#define ZN_FIBER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define ZN_FIBER_TSAN 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZN_FIBER_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define ZN_FIBER_TSAN 1
#endif
#endif

#if defined(ZN_FIBER_ASAN)
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(ZN_FIBER_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace Zarn::ZnSysFiber {

namespace {

// The per-thread exception state of the C++ run-time (the Itanium C++ ABI's eh-globals):
// the chain of exceptions being handled and the count of exceptions thrown and not yet
// caught. Its layout is fixed by the ABI on the platforms Supported() admits.
struct TExceptionState {
  void* FCaught = nullptr;
  unsigned int FUncaught = 0;
};

// __cxa_get_globals is declared const (one address per thread); it is called from a
// function of its own, never inlined, so that no result is reused across a switch.
[[gnu::noinline]] TExceptionState* ExceptionState() {
  return reinterpret_cast<TExceptionState*>(abi::__cxa_get_globals());
}

size_t PageSize() {
  static const size_t LSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return LSize;
}

#if defined(ZN_FIBER_ASAN) || defined(ZN_FIBER_TSAN)
constexpr size_t CStackSizeFactor = 4;
#else
constexpr size_t CStackSizeFactor = 1;
#endif

}  // namespace

#if defined(__x86_64__)
#define ZN_FIBER_OWN_SWITCH 1
#endif

#if defined(ZN_FIBER_OWN_SWITCH)
// The switch of x86-64: the callee-saved registers, the SSE control and status word and the
// x87 control word are pushed on the stack being left, its stack pointer stored through the
// first argument; then the second argument becomes the stack pointer and the same is popped
// from it. Unlike swapcontext it makes no system call (the signal mask is the thread's, not
// the fiber's). A new stack starts in ZnFiberStart, which calls R13(R12) and never returns.
extern "C" void ZnFiberSwap(void** VFromStack, void* AToStack);
extern "C" void ZnFiberStart();
asm(R"(
  .text
  .globl ZnFiberSwap
  .hidden ZnFiberSwap
  .type ZnFiberSwap,@function
ZnFiberSwap:
  .cfi_startproc
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $8, %rsp
  stmxcsr (%rsp)
  fnstcw 4(%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  ldmxcsr (%rsp)
  fldcw 4(%rsp)
  addq $8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .cfi_endproc
  .size ZnFiberSwap,.-ZnFiberSwap

  .globl ZnFiberStart
  .hidden ZnFiberStart
  .type ZnFiberStart,@function
ZnFiberStart:
  .cfi_startproc
  .cfi_undefined rip
  movq %r12, %rdi
  callq *%r13
  ud2
  .cfi_endproc
  .size ZnFiberStart,.-ZnFiberStart
)");
#endif

struct TContext {
#if defined(ZN_FIBER_OWN_SWITCH)
  void* FStack = nullptr;  // the stack pointer where the context was left
#else
  ucontext_t FContext{};
#endif
  void* FMap = nullptr;  // the whole mapping, guard page first; nullptr for a thread
  size_t FMapSize = 0;
  const void* FStackBottom = nullptr;  // the usable stack, for AddressSanitizer
  size_t FStackSize = 0;
  TEntry FEntry = nullptr;
  void* FData = nullptr;
  TExceptionState FExceptions;
  void* FFakeStack = nullptr;  // AddressSanitizer's stack of this context while it is left
  void* FTsanFiber = nullptr;
  bool FTsanOwned = false;
};

namespace {

// The first code of every fiber.
void Run(TContext* AContext) {
#if defined(ZN_FIBER_ASAN)
  __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
  AContext->FEntry(AContext->FData);
  // The entry routine ends with a final switch; coming back here is a fault of the caller.
  std::fputs("ZnSysFiber: a fiber's entry routine returned\n", stderr);
  std::abort();
}

#if !defined(ZN_FIBER_OWN_SWITCH)
// makecontext passes int arguments only: the context's address travels in two halves.
void Trampoline(unsigned int ALow, unsigned int AHigh) {
  Run(reinterpret_cast<TContext*>((static_cast<uintptr_t>(AHigh) << 32) | ALow));
}
#endif

}  // namespace

bool Supported() {
#if defined(__x86_64__) || defined(__aarch64__)
  return true;
#else
  return false;
#endif
}

size_t DefaultStackSize() { return CStackSizeFactor * 1024 * 1024; }

TContext* FromThread() {
  auto* LContext = new TContext();
  pthread_attr_t LAttr;
  if (pthread_getattr_np(pthread_self(), &LAttr) == 0) {
    void* LBottom = nullptr;
    size_t LSize = 0;
    if (pthread_attr_getstack(&LAttr, &LBottom, &LSize) == 0) {
      LContext->FStackBottom = LBottom;
      LContext->FStackSize = LSize;
    }
    pthread_attr_destroy(&LAttr);
  }
#if defined(ZN_FIBER_TSAN)
  LContext->FTsanFiber = __tsan_get_current_fiber();
#endif
  return LContext;
}

TContext* Create(size_t AStackSize, TEntry AEntry, void* AData) {
  const size_t LPage = PageSize();
  size_t LSize = AStackSize == 0 ? DefaultStackSize() : AStackSize;
  LSize = (LSize + LPage - 1) / LPage * LPage;
  const size_t LMapSize = LSize + LPage;
  // Reserved without swap accounting; the kernel commits each page when it is first touched.
  void* LMap = mmap(nullptr, LMapSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                    -1, 0);
  if (LMap == MAP_FAILED) RaiseLastOSError(errno);
  if (mprotect(LMap, LPage, PROT_NONE) != 0) {
    const int LError = errno;
    munmap(LMap, LMapSize);
    RaiseLastOSError(LError);
  }
  auto* LContext = new TContext();
  LContext->FMap = LMap;
  LContext->FMapSize = LMapSize;
  LContext->FStackBottom = static_cast<char*>(LMap) + LPage;
  LContext->FStackSize = LSize;
  LContext->FEntry = AEntry;
  LContext->FData = AData;
#if defined(ZN_FIBER_OWN_SWITCH)
  // The frame ZnFiberSwap pops on the first switch to the fiber: the control words, R15 to
  // RBP, and ZnFiberStart as the return address, with the stack 16-byte aligned after it.
  auto* LTop = reinterpret_cast<uint64_t*>(
      (reinterpret_cast<uintptr_t>(LContext->FStackBottom) + LSize) & ~static_cast<uintptr_t>(15));
  uint64_t* LFrame = LTop - 8;
  LFrame[0] = 0x037Full << 32 | 0x1F80u;  // MXCSR and the x87 control word, their defaults
  LFrame[1] = 0;                          // R15
  LFrame[2] = 0;                          // R14
  LFrame[3] = reinterpret_cast<uintptr_t>(&Run);  // R13: called by ZnFiberStart
  LFrame[4] = reinterpret_cast<uintptr_t>(LContext);  // R12: its argument
  LFrame[5] = 0;  // RBX
  LFrame[6] = 0;  // RBP
  LFrame[7] = reinterpret_cast<uintptr_t>(&ZnFiberStart);
  LContext->FStack = LFrame;
#else
  getcontext(&LContext->FContext);
  LContext->FContext.uc_stack.ss_sp = static_cast<char*>(LMap) + LPage;
  LContext->FContext.uc_stack.ss_size = LSize;
  LContext->FContext.uc_link = nullptr;
  const auto LAddress = reinterpret_cast<uintptr_t>(LContext);
  makecontext(&LContext->FContext, reinterpret_cast<void (*)()>(&Trampoline), 2,
              static_cast<unsigned int>(LAddress & 0xFFFFFFFFu), static_cast<unsigned int>(LAddress >> 32));
#endif
#if defined(ZN_FIBER_TSAN)
  LContext->FTsanFiber = __tsan_create_fiber(0);
  LContext->FTsanOwned = true;
#endif
  return LContext;
}

void Switch(TContext* AFrom, TContext* ATo, bool AFinal) {
  TExceptionState* LState = ExceptionState();
  AFrom->FExceptions = *LState;
  *LState = ATo->FExceptions;
#if defined(ZN_FIBER_ASAN)
  __sanitizer_start_switch_fiber(AFinal ? nullptr : &AFrom->FFakeStack, ATo->FStackBottom, ATo->FStackSize);
#else
  (void)AFinal;
#endif
#if defined(ZN_FIBER_TSAN)
  __tsan_switch_to_fiber(ATo->FTsanFiber, 0);
#endif
#if defined(ZN_FIBER_OWN_SWITCH)
  ZnFiberSwap(&AFrom->FStack, ATo->FStack);
#else
  swapcontext(&AFrom->FContext, &ATo->FContext);
#endif
#if defined(ZN_FIBER_ASAN)
  __sanitizer_finish_switch_fiber(AFrom->FFakeStack, nullptr, nullptr);
#endif
}

void Destroy(TContext* AContext, bool AKeepStack) {
  if (!AContext) return;
#if defined(ZN_FIBER_TSAN)
  if (AContext->FTsanOwned && !AKeepStack) __tsan_destroy_fiber(AContext->FTsanFiber);
#endif
  if (AContext->FMap && !AKeepStack) munmap(AContext->FMap, AContext->FMapSize);
  if (!AKeepStack) delete AContext;
}

void SetName(TContext* AContext, const char* AName) {
#if defined(ZN_FIBER_TSAN)
  if (AContext->FTsanOwned) __tsan_set_fiber_name(AContext->FTsanFiber, AName);
#else
  (void)AContext;
  (void)AName;
#endif
}

}  // namespace Zarn::ZnSysFiber
