#pragma once
// The daytime server over TCP: writes the local date and time as one line, followed by a
// time-zone label, and closes the connection.

#include <string>

#include <Zarn/Core/ZnContext.h>
#include <Zarn/Core/ZnCustomTCPServer.h>
#include <Zarn/Rtl/SysUtils.h>

namespace Zarn {

/// The date-time pattern of the daytime text (English day and month names).
inline constexpr const char* ZnDayTimePattern = "dddd, mmmm dd, yyyy hh:nn:ss";

/// Where the daytime servers read "now" (a local time); Now by default. A program or test
/// may put its own function here (before a server runs).
extern TDateTime (*GDayTimeServerNow)();

/// The daytime text of GDayTimeServerNow: the pattern, then ASeparator ("-" over TCP, " -"
/// over UDP) and ATimeZone.
std::string ZnDayTimeText(const std::string& ASeparator, const std::string& ATimeZone);

class TZnDayTimeServer : public TZnCustomTCPServer {
public:
  /// DefaultPort 13, TimeZone "EST".
  explicit TZnDayTimeServer(TComponent* AOwner = nullptr);
  ~TZnDayTimeServer() override;

  /// A label appended to the text; the time written is always the local time.
  const std::string& TimeZone() const { return FTimeZone; }
  void SetTimeZone(const std::string& AValue) { FTimeZone = AValue; }

protected:
  /// Writes the text as one line and disconnects. True.
  bool DoExecute(TZnContext* AContext) override;

private:
  std::string FTimeZone = "EST";
};

}  // namespace Zarn
