#pragma once
// The daytime server over UDP: answers every datagram with the local date and time and a
// time-zone label, as one datagram without a line end, to the sender.

#include <string>

#include <Zarn/Core/ZnUDPServer.h>
#include <Zarn/Protocols/Names/ZnDayTimeServer.h>

namespace Zarn {

class TZnDayTimeUDPServer : public TZnUDPServer {
public:
  /// DefaultPort 13, TimeZone "EST".
  explicit TZnDayTimeUDPServer(TComponent* AOwner = nullptr);
  ~TZnDayTimeUDPServer() override;

  const std::string& TimeZone() const { return FTimeZone; }
  void SetTimeZone(const std::string& AValue) { FTimeZone = AValue; }

protected:
  void DoUDPRead(const TZnBytes& AData, TZnSocketHandle* ABinding) override;

private:
  std::string FTimeZone = "EST";
};

}  // namespace Zarn
