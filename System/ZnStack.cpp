#include <Zarn/System/ZnStack.h>

#include <atomic>
#include <mutex>

#include <Zarn/System/ZnStackLinux.h>

namespace Zarn {

TZnStack* GStack = nullptr;
// Constant-initialised, so components made during other units' start-up find them set.
constinit TZnStackClass GStackClass = TZnStackClass::Of<TZnStackLinux>("TZnStackLinux");
constinit TZnSocketListClass GSocketListClass = TZnSocketListClass::Of<TZnSocketListLinux>("TZnSocketListLinux");

namespace {

std::atomic<int32_t> GUsageCount{0};

// Made on first use and never destroyed: components may be freed during process exit,
// after this unit's static objects are gone.
TZnCriticalSection& UsageLock() {
  static TZnCriticalSection* LLock = new TZnCriticalSection();
  return *LLock;
}

}  // namespace

TZnStack::~TZnStack() = default;

void SetStackClass(const TZnStackClass& AStackClass) { GStackClass = AStackClass; }

std::unique_ptr<TZnStack> ZnStackFactory() {
  std::unique_ptr<TZnStack> LStack = GStackClass.Create();
  LStack->FHostName = LStack->ReadHostName();
  return LStack;
}

void TZnStack::Make() {
  EZnException::IfFalse(GStackClass.Assigned(), RSStackClassUndefined);
  EZnException::IfAssigned(GStack, RSStackAlreadyCreated);
  GStack = ZnStackFactory().release();
}

void TZnStack::IncUsage() {
  // While a usage is held the stack exists, so a further usage is counted without the lock
  // (every buffer holds one: a connection makes several).
  int32_t LCount = GUsageCount.load(std::memory_order_acquire);
  while (LCount > 0) {
    if (GUsageCount.compare_exchange_weak(LCount, LCount + 1, std::memory_order_acq_rel)) return;
  }
  std::lock_guard<TZnCriticalSection> LGuard(UsageLock());
  // A stack made by an explicit Make before the first usage is adopted: the count owns it
  // from now on, rather than every component failing with "Stack already created.". The
  // stack is made before the count leaves 0, so a usage counted without the lock finds it;
  // a Make that fails leaves the count as it was (the caller's constructor fails, so its
  // destructor never gives the usage back).
  if (GUsageCount.load(std::memory_order_acquire) == 0 && !GStack) Make();
  GUsageCount.fetch_add(1, std::memory_order_acq_rel);
}

void TZnStack::DecUsage() {
  // Only the last usage frees the stack, under the lock.
  int32_t LCount = GUsageCount.load(std::memory_order_acquire);
  while (LCount > 1) {
    if (GUsageCount.compare_exchange_weak(LCount, LCount - 1, std::memory_order_acq_rel)) return;
  }
  std::lock_guard<TZnCriticalSection> LGuard(UsageLock());
  if (GUsageCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete GStack;
    GStack = nullptr;
  }
}

std::string TZnStack::GetLocalAddress() {
  TStrings* LList = GetLocalAddresses();
  return LList->Count() > 0 ? LList->Get(0) : std::string();
}

TStrings* TZnStack::GetLocalAddresses() {
  if (!FLocalAddresses) FLocalAddresses = std::make_unique<TStringList>();
  PopulateLocalAddresses();
  return FLocalAddresses.get();
}

TZnIPv6Address TZnStack::HostToNetwork(const TZnIPv6Address& AValue) {
  TZnIPv6Address LResult;
  for (size_t I = 0; I < LResult.size(); ++I) LResult[I] = HostToNetwork(AValue[I]);
  return LResult;
}

TZnIPv6Address TZnStack::NetworkToHost(const TZnIPv6Address& AValue) {
  TZnIPv6Address LResult;
  for (size_t I = 0; I < LResult.size(); ++I) LResult[I] = NetworkToHost(AValue[I]);
  return LResult;
}

uint16_t TZnStack::CalcCheckSum(const TZnBytes& AData) {
  uint32_t LSum = 0;
  const size_t LWords = AData.size() / 2;
  for (size_t I = 0; I < LWords; ++I) LSum += BytesToWord(AData, static_cast<int32_t>(I * 2));
  if (AData.size() % 2 != 0) LSum += AData.back();
  LSum = (LSum >> 16) + (LSum & 0xFFFF);
  LSum += LSum >> 16;
  return static_cast<uint16_t>(~LSum);
}

std::string TZnStack::ResolveHost(const std::string& AHost, TZnIPVersion AIPVersion) {
  switch (AIPVersion) {
    case Zn_IPv4:
      if (SameText(AHost, "LOCALHOST")) return "127.0.0.1";
      if (IsIP(AHost)) return AHost;
      return HostByName(AHost, Zn_IPv4);
    case Zn_IPv6: {
      std::string LAddress = MakeCanonicalIPv6Address(AHost);
      return LAddress.empty() ? HostByName(AHost, Zn_IPv6) : LAddress;
    }
  }
  return std::string();
}

bool TZnStack::IsIP(const std::string& AIP) {
  std::string LRest = AIP;
  for (int LPart = 0; LPart < 4; ++LPart) {
    if (LPart < 3 && LRest.find('.') == std::string::npos) return false;
    const std::string LNumber = Trim(Fetch(LRest, "."));
    if (LNumber.empty() || LNumber.size() > 3) return false;
    for (char C : LNumber) {
      if (!IsNumeric(C)) return false;
    }
    if (std::stoi(LNumber) > 255) return false;
  }
  return LRest.empty() && AIP.back() != '.';
}

std::string TZnStack::MakeCanonicalIPv6Address(const std::string& AAddr) {
  return Zarn::MakeCanonicalIPv6Address(AAddr);
}

bool TZnStack::IsValidIPv4MulticastGroup(const std::string& AIP) {
  if (!IsIP(AIP)) return false;
  std::string LRest = AIP;
  const int LFirst = std::stoi(Trim(Fetch(LRest, ".")));
  return LFirst >= 224 && LFirst <= 239;
}

bool TZnStack::IsValidIPv6MulticastGroup(const std::string& AIP) {
  // ff00::/8: the first group's high byte is FF (a bare "FF" group is 00FF, not multicast).
  if (MakeCanonicalIPv6Address(AIP).empty()) return false;
  return (IPv6ToZnIPv6Address(AIP)[0] & 0xFF00) == 0xFF00;
}

std::unique_ptr<TZnSocketList> TZnSocketList::CreateSocketList() { return GSocketListClass.Create(); }

}  // namespace Zarn
