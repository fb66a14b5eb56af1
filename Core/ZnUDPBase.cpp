/*
 * Sends and receives single datagrams over one socket that is opened on demand: the class's sends
 * and receives go through GetBinding, so no activation is needed beforehand. The free functions
 * serve listeners with several bindings: a read list is built once, each pass waits on it and
 * hands over the readable bindings, and ZnReceiveDatagram reads one datagram from such a binding.
 * ZnReleaseBindingReceivers ends the waiting from outside.
 */
#include <Zarn/Core/ZnUDPBase.h>

#include <algorithm>

#include <Zarn/Core/ZnResourceStringsCore.h>

#include <Zarn/System/ZnStackBSDBase.h>

namespace Zarn {

TZnUDPBase::TZnUDPBase(TComponent* AOwner) : TZnComponent(AOwner) {}

TZnUDPBase::~TZnUDPBase() {
  SetActive(false);
  // SetActive(False) may only clear a recorded flag, so the binding is freed here in any case; a
  // second call does nothing. In a destructor these virtual calls do not reach a descendant's
  // overrides.
  CloseBinding();
}

// FActive matters only as a value recorded at design time or while loading; otherwise the socket
// decides.
bool TZnUDPBase::GetActive() { return FActive || (FBinding && FBinding->HandleAllocated()); }

void TZnUDPBase::SetActive(bool AValue) {
  if (AValue == Active()) return;
  if (IsDesigning() || IsLoading()) {
    FActive = AValue;
  } else if (AValue) {
    GetBinding();
  } else {
    CloseBinding();
  }
}

void TZnUDPBase::Loaded() {
  TZnComponent::Loaded();
  const bool LActive = FActive;
  // Without this reset Active() would already report True, and SetActive would return without
  // opening the socket.
  FActive = false;
  SetActive(LActive);
}

TZnSocketHandle* TZnUDPBase::GetBinding() {
  if (!FBinding) FBinding = std::make_unique<TZnSocketHandle>();
  if (!FBinding->HandleAllocated()) {
    // The socket takes the family names are resolved in, so IPv6 datagrams work end to end.
    FBinding->SetIPVersion(FIPVersion);
    // The family is fixed when the socket is created, so it is set before this call.
    FBinding->AllocateSocket(SOCK_DGRAM);
    // This leads back into GetBinding, which returns at once because the handle now exists; moved
    // above AllocateSocket it would recurse without end.
    BroadcastEnabledChanged();
  }
  return FBinding.get();
}

// Pointers obtained from Binding become invalid here. The next use builds a new binding with the
// current IPVersion.
void TZnUDPBase::CloseBinding() { FBinding.reset(); }

void TZnUDPBase::BroadcastEnabledChanged() { SetBroadcastFlag(FBroadcastEnabled); }

void TZnUDPBase::SetBroadcastFlag(bool AEnabled, TZnSocketHandle* ABinding) {
  if (!ABinding) ABinding = GetBinding();
  ABinding->SetSockOpt(SOL_SOCKET, SO_BROADCAST, AEnabled ? Zn_SO_True : Zn_SO_False);
}

void TZnUDPBase::SetBroadcastEnabled(bool AValue) {
  if (AValue == FBroadcastEnabled) return;
  FBroadcastEnabled = AValue;
  // Without a socket the value is only stored, as applying it would open one; GetBinding applies
  // it later.
  if (Active()) BroadcastEnabledChanged();
}

void TZnUDPBase::Broadcast(const std::string& AData, int32_t APort) {
  SetBroadcastFlag(true);
  try {
    Send("255.255.255.255", APort, AData);
  } catch (...) {
    // Restores the BroadcastEnabled setting rather than simply switching the option off, on
    // failure as on success.
    BroadcastEnabledChanged();
    throw;
  }
  BroadcastEnabledChanged();
}

void TZnUDPBase::Send(const std::string& AHost, int32_t APort, const std::string& AData) {
  SendBuffer(AHost, APort, ToBytes(AData, enANSI));
}

void TZnUDPBase::SendBuffer(const std::string& AHost, int32_t APort, const TZnBytes& ABuffer) {
  SendBuffer(AHost, APort, FIPVersion, ABuffer);
}

void TZnUDPBase::SendBuffer(const std::string& AHost, int32_t APort, TZnIPVersion AIPVersion,
                            const TZnBytes& ABuffer) {
  // Resolving first means that a failed lookup opens no socket.
  const std::string LIP = GStack->ResolveHost(AHost, AIPVersion);
  GetBinding()->SendTo(LIP, APort, ABuffer, AIPVersion);
}

int32_t TZnUDPBase::ReceiveWait(int32_t AMSec) const {
  if (AMSec == -1) AMSec = FReceiveTimeout;
  // With ReceiveTimeout 0, an AMSec of -1 becomes 0 and then -2, no limit; 500 stays 500.
  return AMSec == 0 ? -2 : AMSec;
}

int32_t TZnUDPBase::ReceiveBuffer(TZnBytes& ABuffer, std::string& VPeerIP, int32_t& VPeerPort,
                                  TZnIPVersion /*AIPVersion*/, int32_t AMSec) {
  TZnSocketHandle* LBinding = GetBinding();
  // An empty datagram also returns 0; it differs from a time-out in that VPeerIP is filled.
  if (LBinding->Readable(ReceiveWait(AMSec))) {
    // The sender's address comes in the socket's own family.
    const int32_t LCount = LBinding->RecvFrom(ABuffer, VPeerIP, VPeerPort, LBinding->IPVersion());
    // The datagram has been taken off the socket by now, so the exception loses it.
    ZnCheckDatagramNotCut(LCount, ABuffer.size());
    return LCount;
  }
  VPeerIP.clear();
  VPeerPort = 0;
  return 0;
}

int32_t TZnUDPBase::ReceiveBuffer(TZnBytes& ABuffer, std::string& VPeerIP, int32_t& VPeerPort, int32_t AMSec) {
  return ReceiveBuffer(ABuffer, VPeerIP, VPeerPort, FIPVersion, AMSec);
}

int32_t TZnUDPBase::ReceiveBuffer(TZnBytes& ABuffer, int32_t AMSec) {
  std::string LPeerIP;
  int32_t LPeerPort = 0;
  return ReceiveBuffer(ABuffer, LPeerIP, LPeerPort, AMSec);
}

std::string TZnUDPBase::ReceiveString(std::string& VPeerIP, int32_t& VPeerPort, int32_t AMSec) {
  // A datagram longer than BufferSize raises an exception instead of giving shortened text.
  TZnBytes LBuffer(static_cast<size_t>(FBufferSize));
  const int32_t LCount = ReceiveBuffer(LBuffer, VPeerIP, VPeerPort, AMSec);
  return BytesToString(LBuffer, 0, LCount);
}

std::string TZnUDPBase::ReceiveString(int32_t AMSec) {
  std::string LPeerIP;
  int32_t LPeerPort = 0;
  return ReceiveString(LPeerIP, LPeerPort, AMSec);
}

// ---------------------------------------------------------------------------------------

std::unique_ptr<TZnSocketList> ZnMakeBindingsReadList(const TZnSocketHandles& ABindings) {
  auto LList = TZnSocketList::CreateSocketList();
  // Takes the handles as they are now; a socket opened later needs a new list.
  for (int32_t I = 0; I < ABindings.Count(); ++I) LList->Add(ABindings[I]->Handle());
  return LList;
}

void ZnForEachReadableBinding(TZnSocketList& AReadList, const TZnSocketHandles& ABindings, int32_t AMSec,
                              const TZnThread& AThread,
                              const std::function<void(TZnSocketHandle& ABinding)>& AOnReadable) {
  std::unique_ptr<TZnSocketList> LReadable;
  if (!AReadList.SelectReadList(LReadable, AMSec)) return;
  // The stop is tested before each binding, so one that comes during a callback skips the rest.
  for (int32_t I = 0; I < LReadable->Count() && !AThread.Stopped(); ++I) {
    if (TZnSocketHandle* LBinding = ABindings.BindingByHandle(LReadable->Items(I))) AOnReadable(*LBinding);
  }
}

void ZnCheckDatagramNotCut(int32_t AReceived, size_t ABufferSize) {
  // The sign test comes first because a negative count cast to size_t would look huge. With a
  // buffer of 8192, a count of 8192 passes and 9000 raises.
  if (AReceived >= 0 && static_cast<size_t>(AReceived) > ABufferSize) {
    EZnPackageSizeTooBig::Toss(Format(RSUDPDatagramTooBig, static_cast<int64_t>(ABufferSize)));
  }
}

void ZnReceiveDatagram(TZnSocketHandle& ABinding, TZnBytes& VData, int32_t ABufferSize, bool ARaiseWhenCut) {
  // Back to full size each time, since the previous receive may have shortened the buffer.
  VData.resize(static_cast<size_t>(ABufferSize));
  std::string LPeerIP;
  int32_t LPeerPort = 0;
  const int32_t LCount = ABinding.RecvFrom(VData, LPeerIP, LPeerPort, ABinding.IPVersion());
  // Set before the length check, so the sender is known even when that raises.
  ABinding.SetPeer(LPeerIP, LPeerPort, ABinding.IPVersion());
  if (ARaiseWhenCut) ZnCheckDatagramNotCut(LCount, VData.size());
  // For a cut datagram the count exceeds the buffer: 9000 into 8192 keeps 8192 bytes.
  VData.resize(std::min(static_cast<size_t>(LCount), VData.size()));
}

void ZnReleaseBindingReceivers(const TZnSocketHandles& ABindings) {
  for (int32_t I = 0; I < ABindings.Count(); ++I) {
    // An unconnected datagram socket reports "not connected" but is shut all the same.
    if (ABindings[I]->HandleAllocated()) GBSDStack->WSShutdown(ABindings[I]->Handle(), SHUT_RD);
  }
}

}  // namespace Zarn
