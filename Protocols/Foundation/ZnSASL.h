#pragma once
// SASL mechanisms (RFC 4422) for the protocol clients. A mechanism is a component that turns
// each server challenge into a response; TZnSASLEntries (ZnSASLCollection) runs the exchange
// over a connection. Every live mechanism is listed in GlobalSASLList.

#include <cstdint>
#include <string>

#include <Zarn/Rtl/Classes.h>
#include <Zarn/Rtl/Threads.h>
#include <Zarn/System/ZnComponent.h>

namespace Zarn {

/// A mechanism's registered name ("PLAIN", "CRAM-MD5"): at most 20 characters.
using TZnSASLServiceName = std::string;

/// Declared for the protocols; the library itself does not use it.
enum TZnSASLResult { srSuccess, srFailure, srAborted };

/// The base of the mechanisms. A mechanism keeps only its settings between exchanges, so one
/// component may serve several clients, one exchange at a time; the exchange runs on the
/// client's thread and takes no lock.
class TZnSASL : public TZnBaseComponent {
public:
  /// Adds the mechanism to GlobalSASLList.
  explicit TZnSASL(TComponent* AOwner = nullptr);
  /// Removes it from GlobalSASLList.
  ~TZnSASL() override;

  /// Informational (higher is stronger); LoginSASL does not read it.
  int32_t SecurityLevel() const { return FSecurityLevel; }

  /// The response to the first challenge (AChallenge already Base64-decoded).
  virtual std::string StartAuthenticate(const std::string& AChallenge) = 0;
  /// The response to each further challenge; '' in the base.
  virtual std::string ContinueAuthenticate(const std::string& ALastResponse);
  /// Called when the exchange has ended; does nothing in the base.
  virtual void FinishAuthenticate();
  /// False for nullptr; otherwise whether ServiceName is one of AFeatStrings (compared the
  /// list's way: ignoring case for a default string list).
  virtual bool IsAuthProtocolAvailable(const TStrings* AFeatStrings) const;
  /// The mechanism's name; '' in the base.
  virtual TZnSASLServiceName ServiceName() const;

protected:
  int32_t FSecurityLevel = 0;  // set by each mechanism's constructor
};

/// Every live TZnSASL (as TZnSASL* items), guarded by the list's lock. Made on first use and
/// kept until the program ends; the library itself does not read it.
TThreadList& GlobalSASLList();

}  // namespace Zarn
