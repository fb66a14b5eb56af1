#pragma once
// The active-users server (systat, RFC 866) over UDP: the lines OnSystat gives go back in
// datagrams of at most 548 characters, lines cut to 546 and separated by CR LF.

#include <functional>
#include <string>
#include <vector>

#include <Zarn/Core/ZnUDPServer.h>
#include <Zarn/Rtl/Classes.h>

namespace Zarn {

using TZnUDPSystatEvent = std::function<void(TZnSocketHandle* ABinding, TStrings* AResults)>;

/// The datagrams the UDP systat server sends for ALines.
std::vector<std::string> ZnSystatUDPPackets(const TStrings& ALines);

class TZnSystatUDPServer : public TZnUDPServer {
public:
  /// DefaultPort 11.
  explicit TZnSystatUDPServer(TComponent* AOwner = nullptr);
  ~TZnSystatUDPServer() override;

  /// Without it nothing is sent.
  TZnUDPSystatEvent OnSystat;

protected:
  /// OnUDPRead, then the answer to the sender (see ZnUDPServiceGuard.h for who is not
  /// answered).
  void DoUDPRead(const TZnBytes& AData, TZnSocketHandle* ABinding) override;
};

}  // namespace Zarn
