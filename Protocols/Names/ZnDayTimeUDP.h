#pragma once
// The daytime client over UDP: a datagram holding one blank asks, one datagram answers.

#include <string>

#include <Zarn/Core/ZnUDPClient.h>
#include <Zarn/Protocols/Names/ZnDayTime.h>

namespace Zarn {

class TZnDayTimeUDP : public TZnUDPClient {
public:
  /// Port 13, ReceiveTimeout 5000 ms.
  explicit TZnDayTimeUDP(TComponent* AOwner = nullptr);

  /// One exchange: the text of the server's datagram as it came; '' when none came within
  /// ReceiveTimeout.
  std::string DayTimeStr() { return GetDayTimeStr(); }

protected:
  std::string GetDayTimeStr();
};

}  // namespace Zarn
