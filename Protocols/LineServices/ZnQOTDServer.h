#pragma once
// The quote-of-the-day server (RFC 865) over TCP: OnCommandQOTD gives the quote, which is
// written as it is; then the connection closes.

#include <functional>
#include <string>

#include <Zarn/Core/ZnCustomTCPServer.h>

namespace Zarn {

using TZnQOTDGetEvent = std::function<void(TZnContext* AContext, std::string& AQuote)>;

class TZnQOTDServer : public TZnCustomTCPServer {
public:
  /// DefaultPort 17.
  explicit TZnQOTDServer(TComponent* AOwner = nullptr);
  ~TZnQOTDServer() override;

  /// Without it the connection closes with nothing written.
  TZnQOTDGetEvent OnCommandQOTD;

protected:
  bool DoExecute(TZnContext* AContext) override;
};

}  // namespace Zarn
