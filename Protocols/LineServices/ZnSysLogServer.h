#pragma once
// A UDP server (default port 514) that parses every datagram into a BSD syslog message and
// hands it to OnSyslog. Each datagram gets its own message, which lives only for the event.

#include <functional>

#include <Zarn/Core/ZnUDPServer.h>
#include <Zarn/Protocols/LineServices/ZnSysLogMessage.h>

namespace Zarn {

using TOnSyslogEvent =
    std::function<void(TObject* ASender, TZnSysLogMessage* ASysLogMessage, TZnSocketHandle* ABinding)>;

class TZnSyslogServer : public TZnUDPServer {
public:
  explicit TZnSyslogServer(TComponent* AOwner = nullptr);
  /// Stops the listener while the server's own events can still run.
  ~TZnSyslogServer() override;

  TOnSyslogEvent OnSyslog;

protected:
  /// The inherited read event, then the message: parsed from AData and the peer's address,
  /// passed to DoSyslogEvent, and freed also when the event raises.
  void DoUDPRead(const TZnBytes& AData, TZnSocketHandle* ABinding) override;
  virtual void DoSyslogEvent(TZnSysLogMessage* AMessage, TZnSocketHandle* ABinding);
};

}  // namespace Zarn
