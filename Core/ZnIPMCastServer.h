#pragma once
// The multicast server: joins its group on one socket and sends datagrams to the group with
// a chosen time-to-live and loopback. It has no listener.

#include <cstdint>
#include <memory>
#include <string>

#include <Zarn/Core/ZnIPMCastBase.h>
#include <Zarn/Core/ZnSocketHandle.h>

namespace Zarn {

class TZnIPMCastServer : public TZnIPMCastBase {
public:
  explicit TZnIPMCastServer(TComponent* AOwner = nullptr);
  /// Deactivates.
  ~TZnIPMCastServer() override;

  /// The socket's binding, made with its socket on first use.
  TZnSocketHandle* Binding() { return GetBinding(); }
  /// Whether this host's own receivers get the datagrams sent; applied at once when active.
  bool Loopback() const { return FLoopback; }
  virtual void SetLoopback(bool AValue);
  /// The hop limit of the datagrams sent; applied at once when active.
  uint8_t TimeToLive() const { return FTimeToLive; }
  void SetTimeToLive(uint8_t AValue) { SetTTL(AValue); }
  virtual void SetTTL(uint8_t AValue);

  /// ABuffer as one datagram to the group AHost at APort; EZnMCastNotValidAddress unless
  /// AHost is a multicast group.
  void MulticastBuffer(const std::string& AHost, int32_t APort, const TZnBytes& ABuffer);
  /// AData (one byte per character) to MulticastGroup:Port.
  void Send(const std::string& AData);
  void Send(const TZnBytes& ABuffer);

protected:
  /// Makes the socket, binds it to any local port, joins the group and applies the
  /// time-to-live and loopback.
  TZnSocketHandle* GetBinding() override;
  /// Leaves the group and frees the binding.
  void CloseBinding() override;
  bool GetActive() override;

private:
  void ApplyTimeToLive();
  void ApplyLoopback();

  std::unique_ptr<TZnSocketHandle> FBinding;
  bool FLoopback = true;
  uint8_t FTimeToLive = 1;
};

}  // namespace Zarn
