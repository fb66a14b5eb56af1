#pragma once
// A datagram port mapper: each datagram that arrives goes, as one datagram, to the fixed
// target (MappedHost:MappedPort) from a socket connected to it, and the target's answer
// goes back to the sender. Only datagrams from the target are read as its answer, and the
// wait for one is bounded by ReceiveTimeout: a lost datagram costs that wait, nothing more.
// No answer, or one of zero bytes, sends nothing back. Datagrams are relayed one at a time,
// in the UDP server's reading code.

#include <cstdint>
#include <string>

#include <Zarn/Core/ZnUDPServer.h>

namespace Zarn {

class TZnMappedPortUDP : public TZnUDPServer {
public:
  /// ms the relay waits for the target's answer unless set.
  static constexpr int32_t DefaultReceiveTimeout = 5000;

  /// DefaultPort 53; ReceiveTimeout (the wait for the target's answer, ms; -2: no limit)
  /// DefaultReceiveTimeout; ThreadedEvent True (datagrams are relayed in the listener's
  /// thread).
  explicit TZnMappedPortUDP(TComponent* AOwner = nullptr);
  ~TZnMappedPortUDP() override;

  const std::string& MappedHost() const { return FMappedHost; }
  void SetMappedHost(const std::string& AValue) { FMappedHost = AValue; }
  int32_t MappedPort() const { return FMappedPort; }
  void SetMappedPort(int32_t AValue) { FMappedPort = AValue; }
  /// Each datagram, before it is relayed (sender: this component).
  TNotifyEvent OnRequest;

protected:
  virtual void DoRequestNotify();
  /// OnUDPRead, OnRequest, then the relay.
  void DoUDPRead(const TZnBytes& AData, TZnSocketHandle* ABinding) override;

private:
  std::string FMappedHost;
  int32_t FMappedPort = 0;
};

}  // namespace Zarn
