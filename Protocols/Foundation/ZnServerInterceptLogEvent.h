#pragma once
// A server traffic log that hands every line to an event (see ZnServerInterceptLogBase for
// the line form and what the lines hold). The handler runs on the connection's thread,
// one line at a time under the component's lock.

#include <functional>
#include <string>

#include <Zarn/Protocols/Foundation/ZnServerInterceptLogBase.h>

namespace Zarn {

class TZnServerInterceptLogEvent;

/// AText is one whole line, CR LF included.
using TZnOnLogString = std::function<void(TZnServerInterceptLogEvent* ASender, const std::string& AText)>;

class TZnServerInterceptLogEvent : public TZnServerInterceptLogBase {
public:
  explicit TZnServerInterceptLogEvent(TComponent* AOwner = nullptr) : TZnServerInterceptLogBase(AOwner) {}

  TZnOnLogString OnLogString;

protected:
  /// Fires OnLogString when it is assigned.
  void DoLogWriteString(const std::string& AText) override;
};

}  // namespace Zarn
