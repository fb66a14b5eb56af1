#pragma once
// The time protocol server over UDP: answers every datagram with the seconds since its base
// date (UTC) as 4 bytes in network order, to the sender.

#include <Zarn/Core/ZnUDPServer.h>
#include <Zarn/Protocols/Names/ZnTimeServer.h>

namespace Zarn {

class TZnCustomTimeUDPServer : public TZnUDPServer {
public:
  /// DefaultPort 37, base date 1900-01-01.
  explicit TZnCustomTimeUDPServer(TComponent* AOwner = nullptr);
  ~TZnCustomTimeUDPServer() override;

  TDateTime BaseDate() const { return FBaseDate; }
  void SetBaseDate(TDateTime AValue) { FBaseDate = AValue; }

protected:
  void DoUDPRead(const TZnBytes& AData, TZnSocketHandle* ABinding) override;

  TDateTime FBaseDate;
};

class TZnTimeUDPServer : public TZnCustomTimeUDPServer {
public:
  explicit TZnTimeUDPServer(TComponent* AOwner = nullptr) : TZnCustomTimeUDPServer(AOwner) {}
  /// Stops the server before its class's part of the object goes.
  ~TZnTimeUDPServer() override;
};

}  // namespace Zarn
