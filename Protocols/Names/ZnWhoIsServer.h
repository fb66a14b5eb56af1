#pragma once
// The whois server: reads one query line, hands it to OnCommandLookup and writes back the
// handler's text as it is, then closes the connection.

#include <functional>
#include <string>

#include <Zarn/Core/ZnContext.h>
#include <Zarn/Core/ZnCustomTCPServer.h>

namespace Zarn {

/// The whois lookup: ALookup is the query line without its line end.
using TGetEvent = std::function<void(TZnContext* AContext, const std::string& ALookup, std::string& VResponse)>;

class TZnWhoIsServer : public TZnCustomTCPServer {
public:
  /// DefaultPort 43.
  explicit TZnWhoIsServer(TComponent* AOwner = nullptr);
  /// Stops the server while its handler can still run.
  ~TZnWhoIsServer() override;

  TGetEvent OnCommandLookup;

protected:
  /// One query per connection; without OnCommandLookup nothing is written. True.
  bool DoExecute(TZnContext* AContext) override;
};

}  // namespace Zarn
