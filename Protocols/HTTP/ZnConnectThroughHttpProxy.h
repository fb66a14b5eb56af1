#pragma once
// A transparent proxy that asks an HTTP proxy, with a CONNECT request, for a tunnel to the
// real host and port; any TCP client can put it under its I/O handler, and it chains with
// the other transparent proxies. A 407 answer is retried once with Basic credentials.

#include <cstdint>
#include <string>

#include <Zarn/Core/ZnCustomTransparentProxy.h>

namespace Zarn {

class TZnConnectThroughHttpProxy : public TZnCustomTransparentProxy {
public:
  explicit TZnConnectThroughHttpProxy(TComponent* AOwner = nullptr);

  TZnCustomTransparentProxyClass ClassType() const override;

  /// A plain flag, false at creation.
  bool GetEnabled() const override { return FEnabled; }
  void SetEnabled(bool AValue) override { FEnabled = AValue; }

  /// The most header lines read from one proxy answer.
  static constexpr int32_t kMaxHeaderLines = 100;

protected:
  /// The exchange without credentials first.
  void MakeConnection(TZnIOHandler* AIOHandler, const std::string& AHost, int32_t APort,
                      TZnIPVersion AIPVersion) override;
  /// Sends CONNECT (with Basic proxy credentials when ALogin) and reads the answer: a
  /// status line "HTTP/1.x NNN" (one empty line before it is skipped), at most
  /// kMaxHeaderLines header lines, then the tunnel. 407 without ALogin and with a user name
  /// drains the body by its Content-Length (or reconnects when the proxy closes) and asks
  /// again once with credentials; any code but 200 raises EZnHttpProxyError with the
  /// status text.
  virtual void DoMakeConnection(TZnIOHandler* AIOHandler, const std::string& AHost, int32_t APort,
                                TZnIPVersion AIPVersion, bool ALogin);

private:
  bool FEnabled = false;
};

}  // namespace Zarn
