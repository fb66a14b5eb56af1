/*
 * Delivers a message straight to the mail exchangers of its recipients' domains. Send merges the
 * three recipient lists and splits them by domain; DeliverDomain then takes one domain through MX
 * lookup, address lookup, connection and the transaction inherited from TZnSMTPBase. FMXServerList
 * is refilled per domain, while FStatusList keeps growing. Failures travel as exceptions up to
 * DeliverDomain, where ProcessException turns them into status items. The TLS options decide how
 * Connect opens a connection: implicit TLS first if asked, then plain text with STARTTLS as the
 * mode demands.
 */
#include <Zarn/Protocols/Mail/ZnSMTPRelay.h>

#include <arpa/inet.h>

#include <algorithm>
#include <utility>
#include <vector>

#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Protocols/Names/ZnDNSResolver.h>
#include <Zarn/System/ZnGlobal.h>
#include <Zarn/System/ZnStack.h>

namespace Zarn {

// ---------------------------------------------------------------------------------------
// TZnSSLSupportOptions

void TZnSSLSupportOptions::SetSSLSupport(TZnSSLSupport AValue) {
  // The check runs before any field is written, so when it raises the former mode stays in force.
  if (AValue != NoSSL && !IsLoading() && FRelay != nullptr) FRelay->CheckIfCanUseTLS();
  if (AValue == NoSSL) FTryImplicitTLS = false;
  FSSLSupport = AValue;
}

void TZnSSLSupportOptions::SetTryImplicitTLS(bool AValue) {
  if (AValue && !IsLoading() && FRelay != nullptr) FRelay->CheckIfCanUseTLS();
  // Implicit TLS under NoSSL would have no TLS mode for the fallback, so the mode rises to
  // SupportSSL; RequireSSL is left as it is.
  if (AValue && FSSLSupport == NoSSL) SetSSLSupport(SupportSSL);
  FTryImplicitTLS = AValue;
}

void TZnSSLSupportOptions::Assign(const TPersistent* ASource) {
  if (auto* LSource = dynamic_cast<const TZnSSLSupportOptions*>(ASource)) {
    // The mode goes first, since writing NoSSL clears the implicit flag. A source with NoSSL and
    // the flag True, which SetUseEhlo(false) can leave behind, therefore arrives as SupportSSL
    // with the flag True.
    SetSSLSupport(LSource->FSSLSupport);
    SetTryImplicitTLS(LSource->FTryImplicitTLS);
    return;
  }
  TZnBaseComponent::Assign(ASource);
}

// ---------------------------------------------------------------------------------------
// TZnSMTPRelayStatusItem

void TZnSMTPRelayStatusItem::Assign(const TPersistent* ASource) {
  if (auto* LSource = dynamic_cast<const TZnSMTPRelayStatusItem*>(ASource)) {
    FEmailAddress = LSource->FEmailAddress;
    FExceptionMessage = LSource->FExceptionMessage;
    FSent = LSource->FSent;
    FReplyCode = LSource->FReplyCode;
    SetEnhancedCode(LSource->FEnhancedCode);
    return;
  }
  TCollectionItem::Assign(ASource);
}

// ---------------------------------------------------------------------------------------
// TZnSMTPRelay

TZnSMTPRelay::TZnSMTPRelay(TComponent* AOwner)
    : TZnSMTPBase(AOwner),
      FSSLOptions(std::make_unique<TZnSSLSupportOptions>(this)),
      FStatusList(std::make_unique<TZnSMTPRelayStatusList>(this)) {}

TZnSMTPRelay::~TZnSMTPRelay() = default;

void TZnSMTPRelay::SetHost(const std::string& AValue) {
  (void)AValue;
  EZnDirectSMTPCannotAssignHost::Toss(RSDirectSMTPCannotAssignHost);
}

void TZnSMTPRelay::SetUseEhlo(bool AValue) {
  TZnSMTPBase::SetUseEhlo(AValue);
  // Written to the field, because SetSSLSupport(NoSSL) would clear TryImplicitTLS too. STARTTLS is
  // found in the EHLO reply, so it has no use without EHLO.
  if (!AValue) FSSLOptions->FSSLSupport = NoSSL;
}

void TZnSMTPRelay::Assign(const TPersistent* ASource) {
  if (auto* LSource = dynamic_cast<const TZnSMTPRelay*>(ASource)) {
    // The TLS options, the status list and the event handler of this relay are left alone.
    SetMailAgent(LSource->FMailAgent);
    SetPort(LSource->Port());
    SetDNSServer(LSource->FDNSServer);
    return;
  }
  TZnSMTPBase::Assign(ASource);
}

void TZnSMTPRelay::DisconnectNotifyPeer() { SendCmd("QUIT"); }

void TZnSMTPRelay::DoStatus(TZnEMailAddressItem* AEMailAddress, TZnSMTPRelayStatusAction AAction) {
  if (OnDirectSMTPStatus) OnDirectSMTPStatus(this, AEMailAddress, AAction);
}

void TZnSMTPRelay::ProcessException(const std::exception& E, TZnEMailAddressItem* AEMailAddress) {
  TZnSMTPRelayStatusItem* LItem = FStatusList->Add();
  LItem->SetEmailAddress(AEMailAddress->Address());
  LItem->SetSent(false);
  LItem->SetExceptionMessage(E.what());
  // Codes exist just for a command the server refused; after a failed lookup or connection
  // ReplyCode stays 0.
  if (auto* LReplyError = dynamic_cast<const EZnSMTPReplyError*>(&E)) {
    LItem->SetReplyCode(LReplyError->ErrorCode());
    LItem->SetEnhancedCode(LReplyError->EnhancedCode());
  }
  DoStatus(AEMailAddress, dmWorkEndWithException);
}

namespace {

/// A resolver asking AServer for ATypes, bounded by AHandler's read time-out.
void SetUpResolver(TZnDNSResolver& AResolver, TQueryType ATypes, const std::string& AServer, TZnIOHandler* AHandler) {
  AResolver.SetAllowRecursiveQueries(true);
  // A read time-out of 0 or less means "no limit" to the I/O handler; a DNS question
  // always gets a bound.
  const int32_t LTimeout = AHandler != nullptr ? AHandler->ReadTimeout() : 0;
  // A handler time-out of 5000 is used as it is; 0, a negative value or no handler gives 30000.
  AResolver.SetWaitingTime(LTimeout > 0 ? LTimeout : 30000);
  AResolver.SetQueryType(ATypes);
  AResolver.SetHost(AServer);
}

}  // namespace

void TZnSMTPRelay::ExchangerAddresses(const std::string& AExchanger, TStrings& VAddresses) {
  VAddresses.Clear();
  // Scratch space for inet_pton: large enough for either address family, and never read, since
  // only the return value counts.
  in6_addr LBytes{};
  // Without a DNS server of its own, and for an address written as one, the connection
  // resolves the name itself.
  if (FDNSServer.empty() || ::inet_pton(AF_INET, AExchanger.c_str(), &LBytes) == 1 ||
      ::inet_pton(AF_INET6, AExchanger.c_str(), &LBytes) == 1) {
    VAddresses.Add(AExchanger);
    return;
  }
  // IPv4 first, then IPv6; one question each, so a failed one leaves the other's answer.
  for (const TQueryRecordTypes LType : {qtA, qtAAAA}) {
    TZnDNSResolver LResolver;
    SetUpResolver(LResolver, TQueryType{LType}, FDNSServer, IOHandler());
    try {
      LResolver.Resolve(AExchanger);
    } catch (const EZnDnsResolverError&) {
      // Other kinds of exception leave this method and end the whole domain in DeliverDomain.
      continue;  // no such records: an exchanger without addresses is passed over
    }
    TQueryResult* LResult = LResolver.QueryResult();
    for (int32_t I = 0; I < LResult->Count(); ++I) {
      TResultRecord* LRecord = LResult->Items(I);
      // Records from the other sections may belong to other names, so they are not taken as
      // addresses of this exchanger.
      if (LRecord->Section() != rsAnswer) continue;
      // Records of another type in the answer, such as a CNAME, match neither cast and are passed
      // over.
      if (auto* LA = dynamic_cast<TARecord*>(LRecord)) VAddresses.Add(LA->IPAddress());
      if (auto* LAAAA = dynamic_cast<TAAAARecord*>(LRecord)) VAddresses.Add(LAAAA->IPAddress());
    }
  }
}

void TZnSMTPRelay::ResolveMXServers(const std::string& AAddress) {
  const size_t LAt = AAddress.find('@');
  if (LAt == std::string::npos) EZnDirectSMTPCannotResolveMX::Toss(Format(RSDirectSMTPInvalidEMail, AAddress));
  const std::string LDomain = AAddress.substr(LAt + 1);
  TZnDNSResolver LResolver;
  // Cleared before the question is asked, so a failed lookup cannot leave the exchangers of the
  // previous domain in the list.
  FMXServerList.Clear();
  SetUpResolver(LResolver, TQueryType{qtMX}, FDNSServer, IOHandler());
  LResolver.Resolve(LDomain);
  std::vector<std::pair<uint16_t, std::string>> LHosts;
  TQueryResult* LResult = LResolver.QueryResult();
  for (int32_t I = 0; I < LResult->Count(); ++I) {
    if (auto* LMX = dynamic_cast<TMXRecord*>(LResult->Items(I))) {
      if (LMX->Section() == rsAnswer) LHosts.emplace_back(LMX->Preference(), LMX->ExchangeServer());
    }
  }
  // The lowest preference value comes first, and equal values keep the order of the DNS answer: 20
  // a, 10 b, 10 c becomes b, c, a.
  std::stable_sort(LHosts.begin(), LHosts.end(),
                   [](const auto& A, const auto& B) { return A.first < B.first; });
  for (const auto& LHost : LHosts) FMXServerList.Add(LHost.second);
  if (FMXServerList.Count() == 0) EZnDirectSMTPCannotResolveMX::Toss(Format(RSDirectSMTPNoMXRecords, LDomain));
}

void TZnSMTPRelay::Connect(TZnEMailAddressItem* AEMailAddress) {
  bool LConnected = false;
  if (FSSLOptions->TryImplicitTLS()) {
    // Goes through the writer, unlike the direct field writes below, because the implicit attempt
    // also needs the port to move.
    SetUseTLS(utUseImplicitTLS);
    try {
      TZnSMTPBase::Connect();
      LConnected = true;
    } catch (const EZnSocketError& E) {
      // Just a refused or timed-out connection leads to the fallback. Any other socket error
      // leaves Connect without a status item of its own, and DeliverDomain goes on to the next
      // target.
      if (E.LastError() != 10061 && E.LastError() != 10060) throw;
      DropConnection();
    }
  }
  if (!LConnected) {
    // The fallback speaks plain text first: back to the plain port the implicit attempt
    // moved away from.
    if (Port() == FImplicitTLSPort) SetPort(FPlainPort);
    switch (FSSLOptions->SSLSupport()) {
      case SupportSSL:
        FUseTLS = utUseExplicitTLS;
        break;
      case RequireSSL:
        FUseTLS = utUseRequireTLS;
        break;
      case NoSSL:
        FUseTLS = utNoTLSSupport;
        break;
    }
    TZnSMTPBase::Connect();
  }
  try {
    // The server speaks first: its 220 has to be read before EHLO, or each later reply would be
    // matched to the wrong command.
    GetResponse(int16_t(220));
    SetGreeting(LastCmdResult());
    // SendGreeting fills the capability list in which StartTLS looks for STARTTLS, so the two
    // cannot change places.
    SendGreeting();
    StartTLS();
  } catch (const std::exception& E) {
    // Recorded per target. A domain whose first target fails here and whose second accepts the
    // message ends with a failed item and a sent one.
    ProcessException(E, AEMailAddress);
    DropConnection();
    throw;
  }
}

void TZnSMTPRelay::DeliverDomain(TZnMessage* AMsg, TZnEMailAddressList& AList) {
  if (AList.Count() == 0) return;
  // The list holds one domain, so its first address stands for all its recipients in the lookup,
  // the events and the status items.
  TZnEMailAddressItem* LFirst = AList.Items(0);
  DoStatus(LFirst, dmWorkBegin);
  try {
    DoStatus(LFirst, dmResolveMS);
    ResolveMXServers(LFirst->Address());
    bool LSent = false;
    std::exception_ptr LLastTransactionError;  // the last host's refusal after connecting
    // Each exchanger's addresses in turn, as the relay's DNS server gives them.
    TStringList LTargets;
    TStringList LAddresses;
    for (int I = 0; I < FMXServerList.Count(); ++I) {
      // All addresses are looked up before the first connection. Two exchangers with one A and one
      // AAAA record each give four targets, both of the preferred exchanger first.
      ExchangerAddresses(FMXServerList.Get(I), LAddresses);
      LTargets.AddStrings(LAddresses);
    }
    for (int I = 0; I < LTargets.Count() && !LSent; ++I) {
      // Reset per target, so after the loop it describes the last target alone: a refusal by an
      // earlier one is forgotten when the last cannot be reached.
      LLastTransactionError = nullptr;
      // The base writer is named because the relay's own SetHost always raises.
      TZnSMTPBase::SetHost(LTargets.Get(I));
      bool LConnected = false;
      try {
        // A target that refused the transaction may still be connected; that session must end
        // before the next one opens.
        if (Connected()) Disconnect();
        DoStatus(LFirst, dmConnecting);
        Connect(LFirst);
        LConnected = true;
        DoStatus(LFirst, dmConnected);
        DoStatus(LFirst, dmSending);
        if (!Trim(FMailAgent).empty()) AMsg->ExtraHeaders().SetValues("X-Mailer", FMailAgent);
        InternalSend(AMsg, AList);
        TZnSMTPRelayStatusItem* LItem = FStatusList->Add();
        LItem->SetEmailAddress(LFirst->Address());
        LItem->SetSent(true);
        DoStatus(LFirst, dmWorkEndOK);
        LSent = true;
      } catch (const std::exception&) {
        // The next exchanger gets the whole message.
        if (LConnected) LLastTransactionError = std::current_exception();
      }
    }
    if (!LSent) {
      if (LLastTransactionError) std::rethrow_exception(LLastTransactionError);
      // Reached also when no exchanger had an address, as the loop then never ran.
      if (!Connected()) throw EZnTCPConnectionError(Format(RSDirectSMTPCannotConnect, LFirst->Address()));
    }
  } catch (const std::exception& E) {
    ProcessException(E, LFirst);
  }
  // The goodbye's answer is not checked; a connection that fails to close is dropped.
  try {
    Disconnect();
  } catch (...) {
    DropConnection();
  }
}

void TZnSMTPRelay::Send(TZnMessage* AMsg) {
  TZnEMailAddressList LAll;
  TZnEMailAddressList LDomainList;
  TStringList LDomains;
  try {
    std::string LText = AMsg->Recipients().EMailAddresses();
    for (TZnEMailAddressList* LList : {&AMsg->CCList(), &AMsg->BccList()}) {
      if (LList->Count() == 0) continue;
      // The separator is added only between non-empty parts, so a message with just blind-copy
      // recipients does not start with a comma.
      LText += LText.empty() ? LList->EMailAddresses() : ", " + LList->EMailAddresses();
    }
    LAll.SetEMailAddresses(LText);
    LAll.GetDomains(&LDomains);
  } catch (const std::exception&) {
    // An envelope that cannot be read delivers nothing; there is no address to report.
    return;
  }
  for (int I = 0; I < LDomains.Count(); ++I) {
    try {
      // One connection and one transaction serve all recipients of a domain, in whichever of the
      // three lists they stood.
      LAll.AddressesByDomain(&LDomainList, LDomains.Get(I));
      DeliverDomain(AMsg, LDomainList);
    } catch (const std::exception&) {
      // DeliverDomain reports its failures itself; a failing status handler must not stop
      // the other domains.
    }
  }
}

}  // namespace Zarn
