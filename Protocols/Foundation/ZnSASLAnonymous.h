#pragma once
// The ANONYMOUS mechanism (RFC 4505): the only response is the trace information.

#include <string>

#include <Zarn/Protocols/Foundation/ZnSASL.h>

namespace Zarn {

class TZnSASLAnonymous : public TZnSASL {
public:
  explicit TZnSASLAnonymous(TComponent* AOwner = nullptr) : TZnSASL(AOwner) {}

  /// Sent as the first response (an e-mail address or a free text by custom).
  const std::string& TraceInfo() const { return FTraceInfo; }
  void SetTraceInfo(const std::string& AValue) { FTraceInfo = AValue; }

  /// TraceInfo.
  std::string StartAuthenticate(const std::string& AChallenge) override;
  /// "ANONYMOUS".
  TZnSASLServiceName ServiceName() const override;

private:
  std::string FTraceInfo;
};

}  // namespace Zarn
