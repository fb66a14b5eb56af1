#pragma once
// The active-users server (systat, RFC 866) over TCP: OnSystat fills the answer, which is
// written a line at a time; then the connection closes.

#include <functional>

#include <Zarn/Core/ZnCustomTCPServer.h>
#include <Zarn/Rtl/Classes.h>

namespace Zarn {

using TZnSystatEvent = std::function<void(TZnContext* AThread, TStrings* AResults)>;

class TZnSystatServer : public TZnCustomTCPServer {
public:
  /// DefaultPort 11.
  explicit TZnSystatServer(TComponent* AOwner = nullptr);
  ~TZnSystatServer() override;

  /// Without it the connection closes with nothing written.
  TZnSystatEvent OnSystat;

protected:
  bool DoExecute(TZnContext* AContext) override;
};

}  // namespace Zarn
