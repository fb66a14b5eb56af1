#pragma once
// Direct delivery: the relay groups a message's envelope recipients by domain, asks a DNS
// server for each domain's mail exchangers (MX records), and tries them in order of
// preference until one accepts the message, optionally over implicit TLS or STARTTLS. Send
// never raises: each domain's outcome is a status item in StatusList and an
// OnDirectSMTPStatus event.
//
// A domain's outcome: a delivered message gives an item with Sent True; a domain whose
// addresses, DNS answer or exchangers all fail gives an item with the failure's message (for
// a refused command also its reply code and enhanced code). When the last exchanger accepted
// the connection but refused the transaction, that refusal is the domain's item.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include <Zarn/Protocols/Mail/ZnSMTPBase.h>
#include <Zarn/System/ZnComponent.h>

namespace Zarn {

ZN_EXCEPTION_CLASS(EZnDirectSMTPCannotAssignHost, EZnException);
ZN_EXCEPTION_CLASS(EZnDirectSMTPCannotResolveMX, EZnException);

/// STARTTLS never, when offered, or required.
enum TZnSSLSupport { NoSSL, SupportSSL, RequireSSL };

enum TZnSMTPRelayStatusAction {
  dmResolveMS,
  dmConnecting,
  dmConnected,
  dmSending,
  dmWorkBegin,
  dmWorkEndOK,
  dmWorkEndWithException
};

using TZnSMTPRelayStatus =
    std::function<void(TObject* ASender, TZnEMailAddressItem* AEMailAddress, TZnSMTPRelayStatusAction AAction)>;

class TZnSMTPRelay;

/// The TLS settings of a relay.
class TZnSSLSupportOptions : public TZnBaseComponent {
public:
  explicit TZnSSLSupportOptions(TZnSMTPRelay* ARelay) : FRelay(ARelay) {}

  TZnSSLSupport SSLSupport() const { return FSSLSupport; }
  /// A TLS value first checks that the relay has a TLS I/O handler
  /// (EZnTLSClientSSLIOHandlerRequred); NoSSL also clears TryImplicitTLS.
  void SetSSLSupport(TZnSSLSupport AValue);
  bool TryImplicitTLS() const { return FTryImplicitTLS; }
  /// True makes the same check and, under NoSSL, sets SupportSSL.
  void SetTryImplicitTLS(bool AValue);
  /// From other options: both values through their writers.
  void Assign(const TPersistent* ASource) override;

private:
  friend class TZnSMTPRelay;
  TZnSMTPRelay* FRelay;  // not owned: the relay owns these options
  TZnSSLSupport FSSLSupport = NoSSL;
  bool FTryImplicitTLS = false;
};

/// One reported outcome.
class TZnSMTPRelayStatusItem : public TCollectionItem {
public:
  explicit TZnSMTPRelayStatusItem(TCollection* ACollection) : TCollectionItem(ACollection) {}

  const std::string& EmailAddress() const { return FEmailAddress; }
  void SetEmailAddress(const std::string& AValue) { FEmailAddress = AValue; }
  const std::string& ExceptionMessage() const { return FExceptionMessage; }
  void SetExceptionMessage(const std::string& AValue) { FExceptionMessage = AValue; }
  bool Sent() const { return FSent; }
  void SetSent(bool AValue) { FSent = AValue; }
  int32_t ReplyCode() const { return FReplyCode; }
  void SetReplyCode(int32_t AValue) { FReplyCode = AValue; }
  const TZnSMTPEnhancedCode& EnhancedCode() const { return FEnhancedCode; }
  /// Copies AValue through its text form.
  void SetEnhancedCode(const TZnSMTPEnhancedCode& AValue) { FEnhancedCode.SetReplyAsStr(AValue.ReplyAsStr()); }

  void Assign(const TPersistent* ASource) override;

private:
  std::string FEmailAddress;
  std::string FExceptionMessage;
  bool FSent = false;
  int32_t FReplyCode = 0;
  TZnSMTPEnhancedCode FEnhancedCode;
};

class TZnSMTPRelayStatusList : public TCollection {
public:
  explicit TZnSMTPRelayStatusList(TPersistent* AOwner)
      : TCollection([](TCollection* C) { return new TZnSMTPRelayStatusItem(C); }), FOwner(AOwner) {}

  TZnSMTPRelayStatusItem* Add() { return static_cast<TZnSMTPRelayStatusItem*>(TCollection::Add()); }
  TZnSMTPRelayStatusItem* Items(int AIndex) const { return ItemAs<TZnSMTPRelayStatusItem>(AIndex); }
  TZnSMTPRelayStatusItem* operator[](int AIndex) const { return Items(AIndex); }
  /// Copies AValue into the item at AIndex.
  void SetItems(int AIndex, const TZnSMTPRelayStatusItem* AValue) { Items(AIndex)->Assign(AValue); }
  TPersistent* GetOwner() const override { return FOwner; }

private:
  TPersistent* FOwner;
};

class TZnSMTPRelay : public TZnSMTPBase {
public:
  explicit TZnSMTPRelay(TComponent* AOwner = nullptr);
  ~TZnSMTPRelay() override;

  // -- Properties

  /// The DNS server asked for MX records.
  const std::string& DNSServer() const { return FDNSServer; }
  void SetDNSServer(const std::string& AValue) { FDNSServer = AValue; }
  TZnSSLSupportOptions& SSLOptions() { return *FSSLOptions; }
  /// Copies AValue.
  void SetSSLOptions(const TZnSSLSupportOptions& AValue) { FSSLOptions->Assign(&AValue); }
  /// Items accumulate over all sends until the program clears the list.
  TZnSMTPRelayStatusList& StatusList() { return *FStatusList; }
  /// The exchangers of the domain being delivered, by ascending preference.
  const TStrings& MXServerList() const { return FMXServerList; }

  TZnSMTPRelayStatus OnDirectSMTPStatus;
  void SetOnStatus(TZnSMTPRelayStatus AValue) { OnDirectSMTPStatus = std::move(AValue); }

  /// Always raises EZnDirectSMTPCannotAssignHost: the relay sets its host itself.
  void SetHost(const std::string& AValue) override;
  /// The base writer; False also sets SSLSupport NoSSL (TryImplicitTLS untouched).
  void SetUseEhlo(bool AValue) override;

  /// Delivers to every recipient, copy and blind-copy recipient, domain by domain; never
  /// raises.
  void Send(TZnMessage* AMsg) override;
  /// Connects to Host (implicit TLS first when asked, falling back to plain text on the
  /// plain port when that connection is refused or times out), reads the greeting, sends
  /// EHLO/HELO and STARTTLS. A failure after the TCP connection is reported for
  /// AEMailAddress, then the relay disconnects and raises it again.
  void Connect(TZnEMailAddressItem* AEMailAddress);
  using TZnSMTPBase::Connect;
  /// Fills MXServerList for the domain of AAddress; EZnDirectSMTPCannotResolveMX for an
  /// address without "@" or a domain without MX records.
  void ResolveMXServers(const std::string& AAddress);
  /// Adds a failed status item for AEMailAddress and fires dmWorkEndWithException.
  void ProcessException(const std::exception& E, TZnEMailAddressItem* AEMailAddress);

  /// From another relay: MailAgent, Port and DNSServer.
  void Assign(const TPersistent* ASource) override;

protected:
  /// "QUIT"; the answer is not checked, so a peer's odd goodbye never stops the delivery.
  void DisconnectNotifyPeer() override;
  // The component's status reports stay callable beside the delivery report.
  using TZnComponent::DoStatus;
  virtual void DoStatus(TZnEMailAddressItem* AEMailAddress, TZnSMTPRelayStatusAction AAction);

private:
  void DeliverDomain(TZnMessage* AMsg, TZnEMailAddressList& AList);
  /// The addresses to connect to for the exchanger AExchanger: its A and AAAA records from
  /// DNSServer (none when it has none); the name itself without a DNSServer or when it is
  /// an address already.
  void ExchangerAddresses(const std::string& AExchanger, TStrings& VAddresses);

  std::string FDNSServer;
  std::unique_ptr<TZnSSLSupportOptions> FSSLOptions;
  TStringList FMXServerList;
  std::unique_ptr<TZnSMTPRelayStatusList> FStatusList;
};

}  // namespace Zarn
