#pragma once
// The ordered list of SASL mechanisms a protocol client holds, and the authentication
// exchange it runs with them (LoginSASL).
//
// The exchange: the client sends ACmd, a blank and the mechanism's name ("AUTH PLAIN");
// while the server answers with a continue code (334 for SMTP), its reply text is a
// Base64 challenge, which the mechanism answers with a response line sent in Base64. A
// success code ends it well; any other code is a refusal. Reply codes are compared as exact
// strings.
//
// Candidates: LoginSASL tries the mechanisms from the LAST entry of the list to the first,
// so the last entry is tried first. A mechanism is a candidate when its entry is assigned
// and, when a capability reply is given, the server offers it there (ParseCapaReply); a
// mechanism listed twice is tried once. A refused mechanism makes way for the next
// candidate.
//
// A mechanism that raises in the middle of the exchange (no user-pass provider, an OTP
// count it refuses, a malformed challenge) first makes LoginSASL send the cancel line "*"
// and read the server's answer to it, so the connection is ready for the next command;
// then the exception passes on to the caller. A server that goes on answering with
// continue codes is sent "*" after 100 further rounds, and the mechanism counts as refused.

#include <memory>
#include <string>
#include <vector>

#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Protocols/Foundation/ZnSASL.h>
#include <Zarn/Rtl/Classes.h>
#include <Zarn/System/ZnException.h>

namespace Zarn {

/// How a protocol client logs in; declared for the protocols.
enum TAuthenticationType { atNone, atUserPass, atAPOP, atSASL };
using TAuthenticationTypes = TSet<TAuthenticationType>;

ZN_EXCEPTION_CLASS(EZnSASLException, EZnException);
ZN_EXCEPTION_CLASS(EZnEmptySASLList, EZnSASLException);
ZN_EXCEPTION_CLASS(EZnSASLNotSupported, EZnSASLException);
/// Raised by the protocols with RSASLRequired when SASL is asked for without mechanisms.
class EZnSASLMechNeeded : public EZnSASLException {
public:
  explicit EZnSASLMechNeeded(const std::string& AMsg = RSASLRequired) : EZnSASLException(AMsg) {}
  ZN_EXCEPTION_RAISERS(EZnSASLMechNeeded)
};
ZN_EXCEPTION_CLASS(EZnSASLMsg, EZnException);
ZN_EXCEPTION_CLASS(EZnSASLNotValidForProtocol, EZnSASLMsg);

/// One entry of the list: a mechanism owned elsewhere (usually by the same owner as the
/// client). A destroyed mechanism must be removed from the lists that refer to it
/// (TZnSASLEntries::RemoveByComp), which the protocol clients do from their free
/// notification.
class TZnSASLListEntry : public TCollectionItem {
public:
  explicit TZnSASLListEntry(TCollection* ACollection) : TCollectionItem(ACollection) {}

  TZnSASL* SASL() const { return FSASL; }
  void SetSASL(TZnSASL* AValue) { FSASL = AValue; }

  /// The mechanism's ServiceName; the inherited name when no mechanism is set.
  std::string DisplayName() const override;
  /// From another entry: its mechanism reference; otherwise inherited.
  void Assign(const TPersistent* ASource) override;

private:
  TZnSASL* FSASL = nullptr;  // not owned
};

class TZnSASLEntries : public TCollection {
public:
  /// AOwner: the client component whose list this is.
  explicit TZnSASLEntries(TPersistent* AOwner);

  TZnSASLListEntry* Add();
  TZnSASLListEntry* Insert(int AIndex);
  TZnSASLListEntry* Items(int AIndex) const { return ItemAs<TZnSASLListEntry>(AIndex); }
  TZnSASLListEntry* operator[](int AIndex) const { return Items(AIndex); }
  /// Copies AValue into the entry at AIndex.
  void SetItems(int AIndex, const TZnSASLListEntry* AValue) { Items(AIndex)->Assign(AValue); }
  TPersistent* GetOwner() const override { return FOwner; }

  /// The index of the first entry whose mechanism is AItem; -1 when none.
  int IndexOfComp(const TZnSASL* AItem) const;
  /// Deletes every entry whose mechanism is AComponent.
  void RemoveByComp(const TComponent* AComponent);
  /// The mechanism of the first entry whose ServiceName is AServiceName, case ignored;
  /// nullptr when none.
  TZnSASL* FindSASL(const std::string& AServiceName) const;

  /// The mechanisms a capability reply offers: every line that starts with AAuthType
  /// followed by a blank or "=" (case ignored) gives its words after that, upper-cased and
  /// split at blanks and "=", each once, in order of appearance ("AUTH LOGIN PLAIN" and
  /// "AUTH=CRAM-MD5" give LOGIN, PLAIN, CRAM-MD5). nullptr for a nullptr ACapaReply.
  static std::unique_ptr<TStrings> ParseCapaReply(const TStrings* ACapaReply, const std::string& AAuthType);

  /// Runs the exchange with each candidate in turn (the last entry first, see above) over
  /// AClient: true at the first success, false when every candidate was refused or there
  /// is none (then nothing is sent). ACapaReply may be nullptr (no filter); AAuthString is
  /// the capability's keyword ("AUTH").
  bool LoginSASL(const std::string& ACmd, const std::vector<std::string>& AOkReplies,
                 const std::vector<std::string>& AContinueReplies, TZnTCPConnection* AClient,
                 const TStrings* ACapaReply, const std::string& AAuthString);
  /// Runs the exchange with the one mechanism named AServiceName: false when the capability
  /// reply (when given) does not offer it or no entry has it; a refusal raises the server's
  /// error reply (AClient's RaiseExceptionForLastCmdResult); true on success.
  bool LoginSASL(const std::string& ACmd, const std::string& AServiceName, const std::vector<std::string>& AOkReplies,
                 const std::vector<std::string>& AContinueReplies, TZnTCPConnection* AClient,
                 const TStrings* ACapaReply, const std::string& AAuthString);

private:
  TPersistent* FOwner;
};

}  // namespace Zarn
