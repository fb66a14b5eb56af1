#pragma once
// The quote-of-the-day server (RFC 865) over UDP: each datagram is answered with the quote
// OnCommandQOTD gives (nothing when it gives none).

#include <functional>
#include <string>

#include <Zarn/Core/ZnUDPServer.h>

namespace Zarn {

using TZnQotdUDPGetEvent = std::function<void(TZnSocketHandle* ABinding, std::string& AQuote)>;

class TZnQotdUDPServer : public TZnUDPServer {
public:
  /// DefaultPort 17.
  explicit TZnQotdUDPServer(TComponent* AOwner = nullptr);
  ~TZnQotdUDPServer() override;

  TZnQotdUDPGetEvent OnCommandQOTD;

protected:
  /// OnUDPRead, then the quote to the sender (see ZnUDPServiceGuard.h for who is not
  /// answered).
  void DoUDPRead(const TZnBytes& AData, TZnSocketHandle* ABinding) override;
  /// Fires OnCommandQOTD.
  virtual void DoOnCommandQUOTD(TZnSocketHandle* ABinding, std::string& AQuote);
};

}  // namespace Zarn
