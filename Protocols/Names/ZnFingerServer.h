#pragma once
// The finger server: reads one query line and hands it to OnCommandFinger, or, for a
// verbose query ("/W user", or "user/W" as older clients send it), to
// OnCommandVerboseFinger; writes back the handler's text as it is and closes.

#include <functional>
#include <string>

#include <Zarn/Core/ZnContext.h>
#include <Zarn/Core/ZnCustomTCPServer.h>

namespace Zarn {

using TZnFingerGetEvent =
    std::function<void(TZnContext* AContext, const std::string& AUserName, std::string& VResponse)>;

class TZnFingerServer : public TZnCustomTCPServer {
public:
  /// DefaultPort 79.
  explicit TZnFingerServer(TComponent* AOwner = nullptr);
  /// Stops the server while its handlers can still run.
  ~TZnFingerServer() override;

  TZnFingerGetEvent OnCommandFinger;
  /// Given the query without its "/W" switch.
  TZnFingerGetEvent OnCommandVerboseFinger;

  /// True when ALine (its trailing blanks removed) is a verbose query: it starts with "/W"
  /// followed by a blank or nothing, or ends with "/W" (either case). VUserName is then the
  /// query without the switch, trimmed.
  static bool IsVerboseQuery(const std::string& ALine, std::string& VUserName);

protected:
  /// One query per connection. True.
  bool DoExecute(TZnContext* AContext) override;
};

}  // namespace Zarn
