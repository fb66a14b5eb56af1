/*
 * Lists the IPv4 addresses of active interfaces, and paces a monitor's checks with a looping
 * thread. Each Run is one turn: a wait that a stop can cut short, then the callback handed to the
 * main thread.
 */
#include <Zarn/Protocols/Names/ZnIPMonitorBase.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace Zarn {

std::vector<std::string> ZnLocalIPv4Addresses() {
  std::vector<std::string> LOthers;
  std::vector<std::string> LLoopback;
  ifaddrs* LList = nullptr;
  if (getifaddrs(&LList) != 0) return {};
  for (const ifaddrs* LItem = LList; LItem; LItem = LItem->ifa_next) {
    // An interface entry may have no address at all, so the pointer is tested before its family is
    // read.
    if (!LItem->ifa_addr || LItem->ifa_addr->sa_family != AF_INET || !(LItem->ifa_flags & IFF_UP)) continue;
    char LText[INET_ADDRSTRLEN] = {};
    const auto* LAddress = reinterpret_cast<const sockaddr_in*>(LItem->ifa_addr);
    if (!inet_ntop(AF_INET, &LAddress->sin_addr, LText, sizeof(LText))) continue;
    ((LItem->ifa_flags & IFF_LOOPBACK) ? LLoopback : LOthers).emplace_back(LText);
  }
  freeifaddrs(LList);
  LOthers.insert(LOthers.end(), LLoopback.begin(), LLoopback.end());
  return LOthers;
}

TZnIPMonitorThread::TZnIPMonitorThread(const std::string& AName) : TZnThread(true, true, AName) {}

void TZnIPMonitorThread::Stop() {
  TZnThread::Stop();
  FWake.SetEvent();
}

void TZnIPMonitorThread::Terminate() {
  TZnThread::Terminate();
  FWake.SetEvent();
}

void TZnIPMonitorThread::Run() {
  const uint32_t LInterval = FInterval.load();
  // A timeout means the interval has passed and a check is due; a signal comes from Stop or
  // Terminate and ends the turn without one.
  if (LInterval > 0 && FWake.WaitFor(LInterval) == wrSignaled) return;
  if (Stopped()) return;
  if (OnTimerEvent) Synchronize([this] { OnTimerEvent(this); });
}

}  // namespace Zarn
