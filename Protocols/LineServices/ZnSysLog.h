#pragma once
// A UDP client that sends BSD syslog messages to a collector (Host, Port 514 by default).

#include <cstdint>
#include <string>

#include <Zarn/Core/ZnUDPClient.h>
#include <Zarn/Protocols/LineServices/ZnSysLogMessage.h>

namespace Zarn {

class TZnSysLog : public TZnUDPClient {
public:
  explicit TZnSysLog(TComponent* AOwner = nullptr);

  /// AMessage's wire form as one datagram to Host:Port; with AAutoTimeStamp its time stamp
  /// becomes now first.
  void SendLogMessage(TZnSysLogMessage* AMessage, bool AAutoTimeStamp = true);
  /// A message of AText with that facility and severity, time-stamped now.
  void SendLogMessage(const std::string& AText, TZnSyslogFacility AFacility, TZnSyslogSeverity ASeverity);
  /// A message whose text is the tag AProcess (cut as the message part cuts it), "[APID]"
  /// when AUsePID, a colon and AText (no space after the colon).
  void SendLogMessage(const std::string& AProcess, const std::string& AText, TZnSyslogFacility AFacility,
                      TZnSyslogSeverity ASeverity, bool AUsePID = false, int32_t APID = -1);
};

}  // namespace Zarn
