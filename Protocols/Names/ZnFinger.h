#pragma once
// The finger client: asks a host about a user (Query, or "user@host" through
// CompleteQuery), optionally in the verbose form, and returns everything the server writes
// until it closes.

#include <string>

#include <Zarn/Core/ZnTCPClient.h>

namespace Zarn {

inline constexpr int32_t ZN_PORT_FINGER = 79;

class TZnFinger : public TZnTCPClientCustom {
public:
  /// Port 79, ReadTimeout 30000 ms, VerboseOutput false.
  explicit TZnFinger(TComponent* AOwner = nullptr);

  const std::string& Query() const { return FQuery; }
  void SetQuery(const std::string& AValue) { FQuery = AValue; }
  /// Query + "@" + Host.
  std::string CompleteQuery() const;
  /// Splits AValue at its last "@": the text before it becomes Query, the text after it
  /// (when there is any) Host. Without an "@", AValue is the Query and Host stays.
  void SetCompleteQuery(const std::string& AValue);
  bool VerboseOutput() const { return FVerboseOutput; }
  void SetVerboseOutput(bool AValue) { FVerboseOutput = AValue; }

  /// Sends the query line ("/W " and Query when VerboseOutput) and returns the answer (at
  /// most 1 MiB; more raises EZnException); disconnects in every case. CR, LF or NUL in
  /// Query raise EZnException before anything is sent.
  std::string Finger();

private:
  std::string FQuery;
  bool FVerboseOutput = false;
};

}  // namespace Zarn
