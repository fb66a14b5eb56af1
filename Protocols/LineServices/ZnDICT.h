#pragma once
// The dictionary server protocol client (RFC 2229): Connect reads the banner with the
// server's capabilities and message id, identifies the client (CLIENT), authenticates when
// asked and offers MIME; then definitions, matches, databases, strategies and server
// information are looked up.
//
// Connect reports its failures by leaving the client disconnected without raising (a
// greeting other than 220, AUTH not answered 230, a SASL login that does not succeed, a
// socket error): check Connected() after it.
//
// Words, database and strategy names are sent as atoms, or as quoted strings when they hold
// a blank or a quote; CR, LF or NUL in any of them raises EZnException "Line break or NUL in
// a command argument" before anything is sent.
//
// Security: Password never travels (AUTH sends the MD5 digest of the banner's message id and
// the password), but the user name and every query travel in clear.

#include <memory>
#include <string>

#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/Protocols/LineServices/ZnDICTCommon.h>

namespace Zarn {

class TZnSASLEntries;

/// Scoped: atSASL is also a value of the protocols' TAuthenticationType.
enum class TZnDICTAuthenticationType { atDefault, atSASL };

class TZnDICT : public TZnTCPClient {
public:
  /// Port 2628, Host "dict.org", AuthType atDefault, Client "Zarn Library " and the version.
  explicit TZnDICT(TComponent* AOwner = nullptr);
  ~TZnDICT() override;

  // -- Properties

  bool TryMIME() const { return FTryMIME; }
  void SetTryMIME(bool AValue) { FTryMIME = AValue; }
  const std::string& Client() const { return FClient; }
  /// An empty text is ignored.
  void SetClient(const std::string& AValue);
  TZnDICTAuthenticationType AuthType() const { return FAuthType; }
  void SetAuthType(TZnDICTAuthenticationType AValue) { FAuthType = AValue; }
  /// Tried with atSASL, every entry, the last first.
  TZnSASLEntries& SASLMechanisms() { return *FSASLMechanisms; }
  const std::string& Username() const { return FUsername; }
  void SetUsername(const std::string& AValue) { FUsername = AValue; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& AValue) { FPassword = AValue; }

  /// The capability words of the last banner.
  const TStrings& ServerCapabilities() const { return FCapabilities; }
  /// The banner text before its first "<", trimmed on the right.
  const std::string& ServerBannerText() const { return FServerBannerText; }
  /// The banner's message id with its angle brackets.
  const std::string& ServerMsgId() const { return FServerMsgId; }

  // -- Operations

  using TZnTCPClient::Connect;
  void Connect() override;
  /// ACapa equals a capability word, case ignored.
  bool IsCapaSupported(const std::string& ACapa) const;
  /// "DEFINE db word"; the collection is cleared first. A 552 (no match) leaves it empty.
  void Define(const std::string& AWord, const std::string& ADBName, TZnDefinitions* AResults);
  /// The database "*" with AGetAll, else "!".
  void Define(const std::string& AWord, bool AGetAll, TZnDefinitions* AResults);
  /// A literal database name, which would otherwise pick the Boolean form.
  void Define(const std::string& AWord, const char* ADBName, TZnDefinitions* AResults) {
    Define(AWord, std::string(ADBName), AResults);
  }
  /// "MATCH db strategy word".
  void Match(const std::string& AWord, const std::string& ADBName, const std::string& AStrategy,
             TZnMatchList* AResults);
  void Match(const std::string& AWord, const std::string& AStrategy, TZnMatchList* AResults, bool AGetAll);
  /// The strategy ".".
  void Match(const std::string& AWord, TZnMatchList* AResults, bool AGetAll);
  /// "SHOW DB".
  void GetDBList(TZnDBList* AList);
  /// "SHOW STRAT".
  void GetStrategyList(TZnStrategyList* AList);
  /// "SHOW INFO db".
  void GetDictInfo(const std::string& ADBName, TStrings* ALines);
  /// "SHOW SERVER".
  void GetSvrInfo(TStrings* ALines);

  /// Reads the banner text AText (the greeting without its code) into the three values.
  static void ParseBanner(const std::string& AText, std::string& VBannerText, std::string& VMsgId, TStrings& VCapabilities);

protected:
  /// QUIT expecting 221 when connected; the inherited step in any case.
  void DisconnectNotifyPeer() override;
  /// The command, any reply; for a reply in the 100s the text up to "." and the final reply.
  void InternalGetStrs(const std::string& ACmd, TStrings* ALines);
  void InternalGetList(const std::string& ACmd, TCollection* AList);

private:
  bool FTryMIME = false;
  std::string FClient;
  TZnDICTAuthenticationType FAuthType = TZnDICTAuthenticationType::atDefault;
  std::unique_ptr<TZnSASLEntries> FSASLMechanisms;
  std::string FUsername;
  std::string FPassword;
  TStringList FCapabilities;
  std::string FServerBannerText;
  std::string FServerMsgId;
};

}  // namespace Zarn
