#pragma once
// The daytime client over TCP: the server writes the date and time as text and closes.

#include <string>

#include <Zarn/Core/ZnTCPClient.h>

namespace Zarn {

inline constexpr int32_t ZN_PORT_DAYTIME = 13;

class TZnDayTime : public TZnTCPClientCustom {
public:
  /// Port 13, ReadTimeout 30000 ms.
  explicit TZnDayTime(TComponent* AOwner = nullptr);

  /// One exchange: the server's text, blanks and control characters trimmed from both ends
  /// (at most 1 MiB; more raises EZnException).
  std::string DayTimeStr() { return GetDayTimeStr(); }

protected:
  std::string GetDayTimeStr();
};

}  // namespace Zarn
