#include <Zarn/Core/ZnRawBase.h>

#include <exception>

namespace Zarn {

namespace {
// The stack's number for EACCES and EPERM: a raw socket refused for want of CAP_NET_RAW.
constexpr int32_t CAccessDenied = 10013;
}  // namespace

TZnRawBase::TZnRawBase(TComponent* AOwner) : TZnComponent(AOwner) {}

TZnRawBase::~TZnRawBase() {
  if (FBinding) FBinding->CloseSocket();
}

TZnSocketHandle* TZnRawBase::GetBinding() {
  if (!FBinding) FBinding = std::make_unique<TZnSocketHandle>();
  if (!FBinding->HandleAllocated()) {
    FBinding->SetIPVersion(FIPVersion);
    const int32_t LProtocol = FIPVersion == Zn_IPv4 ? FProtocol : FProtocolIPv6;
    FDatagram = false;
    try {
      FBinding->AllocateSocket(SOCK_RAW, LProtocol);
    } catch (const EZnSocketError& E) {
      if (!FDatagramFallback || E.LastError() != CAccessDenied) throw;
      // Without CAP_NET_RAW: the ICMP datagram socket, where net.ipv4.ping_group_range
      // admits the process; when that is refused too, the raw socket's error stands.
      const std::exception_ptr LRawError = std::current_exception();
      try {
        FBinding->AllocateSocket(SOCK_DGRAM, LProtocol);
      } catch (const EZnSocketError&) {
        std::rethrow_exception(LRawError);
      }
      FDatagram = true;
    }
    try {
      InitSocket(*FBinding);
    } catch (...) {
      FBinding->CloseSocket();
      throw;
    }
  }
  return FBinding.get();
}

void TZnRawBase::InitSocket(TZnSocketHandle& ABinding) {
  if (FIPVersion == Zn_IPv4) {
    ABinding.SetSockOpt(IPPROTO_IP, IP_TTL, FTTL);
    if (FDatagram) {
      // A datagram socket gives no IP header: the hop count and destination come as
      // control data.
      ABinding.SetSockOpt(IPPROTO_IP, IP_RECVTTL, Zn_SO_True);
      ABinding.SetSockOpt(IPPROTO_IP, IP_PKTINFO, Zn_SO_True);
    }
  } else {
    ABinding.SetSockOpt(IPPROTO_IPV6, IPV6_RECVPKTINFO, Zn_SO_True);
    ABinding.SetSockOpt(IPPROTO_IPV6, IPV6_UNICAST_HOPS, FTTL);
    ABinding.SetSockOpt(IPPROTO_IPV6, IPV6_RECVHOPLIMIT, Zn_SO_True);
  }
}

void TZnRawBase::SetTTL(int32_t AValue) {
  FTTL = AValue;
  // A socket allocated later takes FTTL itself; making one here would only be closed again
  // (and, without CAP_NET_RAW, be refused before a ping could fall back).
  if (!FBinding || !FBinding->HandleAllocated()) return;
  if (FBinding->IPVersion() == Zn_IPv4) {
    FBinding->SetSockOpt(IPPROTO_IP, IP_TTL, FTTL);
  } else {
    FBinding->SetSockOpt(IPPROTO_IPV6, IPV6_UNICAST_HOPS, FTTL);
  }
}

int32_t TZnRawBase::ReceiveBuffer(TZnBytes& VBuffer, int32_t ATimeOut) {
  if (VBuffer.empty()) return 0;
  if (ATimeOut < 0) ATimeOut = FReceiveTimeout;
  TZnSocketHandle* LBinding = GetBinding();
  if (!LBinding->Readable(std::max<int32_t>(ATimeOut, 0))) return 0;
  int32_t LCount;
  FPkt.SourceIP.clear();
  FPkt.SourcePort = 0;
  FPkt.DestIP.clear();
  FPkt.DestIF = 0;
  FPkt.TTL = 0;
  if (LBinding->IPVersion() == Zn_IPv4 && !FDatagram) {
    LCount = LBinding->RecvFrom(VBuffer, FPkt.SourceIP, FPkt.SourcePort, Zn_IPv4);
  } else {
    LCount = static_cast<int32_t>(LBinding->Use([&](int32_t AHandle) {
      return GStack->ReceiveMsg(AHandle, VBuffer, FPkt, LBinding->IPVersion());
    }));
  }
  // A datagram longer than the buffer is cut to it: what follows reads only what is there.
  return std::clamp<int32_t>(LCount, 0, static_cast<int32_t>(VBuffer.size()));
}

void TZnRawBase::Send(const std::string& AData) { Send(FHost, static_cast<uint16_t>(FPort), AData); }

void TZnRawBase::Send(const TZnBytes& AData) { Send(FHost, static_cast<uint16_t>(FPort), AData); }

void TZnRawBase::Send(const std::string& AHost, uint16_t APort, const std::string& AData) {
  Send(AHost, APort, TZnBytes(AData.begin(), AData.end()));
}

void TZnRawBase::Send(const std::string& AHost, uint16_t APort, const TZnBytes& AData) {
  const std::string LIP = GStack->ResolveHost(AHost, FIPVersion);
  GetBinding()->SendTo(LIP, APort, AData, FIPVersion);
}

}  // namespace Zarn
