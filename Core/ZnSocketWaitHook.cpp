#include <Zarn/Core/ZnSocketWaitHook.h>

#include <atomic>
#include <cstddef>

namespace Zarn {

namespace {
// Asked before every socket wait: the initial-exec model reads it at a fixed offset from
// the thread pointer instead of through a call that looks the module's block up.
thread_local TZnSocketWaitHook* GSocketWaitHook __attribute__((tls_model("initial-exec"))) = nullptr;

// One counter per handle number, shared by the numbers equal modulo the table's size; a
// shared counter only makes a hook register a socket once more than it needs to.
constexpr size_t CGenerations = 4096;
std::atomic<uint32_t> GGenerations[CGenerations];

std::atomic<uint32_t>& GenerationOf(int32_t AHandle) {
  return GGenerations[static_cast<uint32_t>(AHandle) % CGenerations];
}
}  // namespace

TZnSocketWaitHook* GetSocketWaitHook() { return GSocketWaitHook; }

void SetSocketWaitHook(TZnSocketWaitHook* AHook) { GSocketWaitHook = AHook; }

void NoteNewSocketHandle(int32_t AHandle) { GenerationOf(AHandle).fetch_add(1, std::memory_order_release); }

uint32_t SocketHandleGeneration(int32_t AHandle) { return GenerationOf(AHandle).load(std::memory_order_acquire); }

}  // namespace Zarn
