#pragma once
// The time protocol server over TCP: writes the seconds since its base date (UTC) as one
// 32-bit network-order value and closes the connection.

#include <cstdint>

#include <Zarn/Core/ZnContext.h>
#include <Zarn/Core/ZnCustomTCPServer.h>
#include <Zarn/Rtl/SysUtils.h>

namespace Zarn {

/// Where the time and daytime servers read "now" (a local time); Now by default. A program
/// or test may put its own function here (before a server runs).
using TZnServerNowFunction = TDateTime (*)();
extern TZnServerNowFunction GTimeServerNow;

/// The whole seconds from the whole day of ABaseDate to GTimeServerNow (in UTC), low 32 bits.
uint32_t ZnTimeServerValue(TDateTime ABaseDate);

class TZnCustomTimeServer : public TZnCustomTCPServer {
public:
  /// DefaultPort 37, base date 1900-01-01.
  explicit TZnCustomTimeServer(TComponent* AOwner = nullptr);
  ~TZnCustomTimeServer() override;

  TDateTime BaseDate() const { return FBaseDate; }
  void SetBaseDate(TDateTime AValue) { FBaseDate = AValue; }

protected:
  /// Writes the value and disconnects. True.
  bool DoExecute(TZnContext* AContext) override;

  TDateTime FBaseDate;
};

class TZnTimeServer : public TZnCustomTimeServer {
public:
  explicit TZnTimeServer(TComponent* AOwner = nullptr) : TZnCustomTimeServer(AOwner) {}
  /// Stops the server before its class's part of the object goes.
  ~TZnTimeServer() override;
};

}  // namespace Zarn
