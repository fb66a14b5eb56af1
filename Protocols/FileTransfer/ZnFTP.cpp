/*
 * Runs the control connection of an FTP client: it checks settings, exchanges commands and
 * replies, connects, logs in with or without a proxy and TLS, and aborts transfers. Connect clears
 * the session state, reads the greeting and hands over to Login, which negotiates AUTH, sends the
 * user dialogue and then fills CapabilityList from the FEAT reply. The feature queries, the
 * extended ports, the machine listings and MODE Z all depend on that list, so before login they
 * find nothing. Later steps read LastCmdResult, which the next reply replaces, so its order of use
 * matters. Abort may run on another thread; FDataLock guards the state it shares with a transfer,
 * and FWriteLock keeps command lines whole.
 */
#include <Zarn/Protocols/FileTransfer/ZnFTP.h>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/Core/ZnIOHandlerSocket.h>
#include <Zarn/Core/ZnResourceStringsCore.h>
#include <Zarn/Protocols/Foundation/ZnOTPCalculator.h>
#include <Zarn/Protocols/Foundation/ZnSSL.h>
#include <Zarn/Protocols/Foundation/ZnZLibCompressorBase.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {

// Also decides whether TargetHost names the port to a proxy.
constexpr int32_t CPlainPort = 21;
constexpr int32_t CImplicitTLSPort = 990;
// One-time-password sequences in real use start at a few hundred and count down; a server
// may not make the client hash for minutes.
constexpr int32_t CMaxOTPCount = 9999;

// Leading spaces are dropped first, as FEAT lines usually start with one: " REST STREAM" gives
// "REST", and VRest gets "STREAM".
std::string FirstWord(const std::string& ALine, std::string* VRest = nullptr) {
  std::string LRest = TrimLeft(ALine);
  const std::string LWord = Fetch(LRest, " ");
  if (VRest) *VRest = LRest;
  return LWord;
}

// The text lines of a reply in wire form joined with line breaks.
std::string WireText(TZnReply& AReply) { return ZnJoinReplyLines(AReply.FormattedReply()); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Settings objects

void TZnFtpProxySettings::Assign(const TPersistent* ASource) {
  if (auto L = dynamic_cast<const TZnFtpProxySettings*>(ASource)) {
    ProxyType = L->ProxyType;
    Host = L->Host;
    UserName = L->UserName;
    Password = L->Password;
    Port = L->Port;
    return;
  }
  TPersistent::Assign(ASource);
}

void TZnFTPClientIdentifier::Assign(const TPersistent* ASource) {
  if (auto L = dynamic_cast<const TZnFTPClientIdentifier*>(ASource)) {
    SetClientName(L->FClientName);
    SetClientVersion(L->FClientVersion);
    SetPlatformDescription(L->FPlatformDescription);
    return;
  }
  TPersistent::Assign(ASource);
}

// Keeps the first word alone, so "My Client" becomes "My". GetClntOutput joins its parts with
// spaces, and a space inside the name would shift the version out of its place.
void TZnFTPClientIdentifier::SetClientName(const std::string& AValue) {
  std::string L = Trim(AValue);
  FClientName = Fetch(L, " ");
}

void TZnFTPClientIdentifier::SetClientVersion(const std::string& AValue) {
  std::string L = Trim(AValue);
  FClientVersion = Fetch(L, " ");
}

// Each part needs the one before it, so a word's position tells what it is: a name and a platform
// without a version give the name alone. An empty result makes Login skip CLNT.
std::string TZnFTPClientIdentifier::GetClntOutput() const {
  if (FClientName.empty()) return "";
  std::string LResult = FClientName;
  if (!FClientVersion.empty()) {
    LResult += " " + FClientVersion;
    if (!FPlatformDescription.empty()) LResult += " " + FPlatformDescription;
  }
  return LResult;
}

void TZnFTPTZInfo::Assign(const TPersistent* ASource) {
  if (auto L = dynamic_cast<const TZnFTPTZInfo*>(ASource)) {
    GMTOffset = L->GMTOffset;
    GMTOffsetAvailable = L->GMTOffsetAvailable;
    return;
  }
  TPersistent::Assign(ASource);
}

// ---------------------------------------------------------------------------------------
// TZnFTP: construction and settings

TZnFTP::TZnFTP(TComponent* AOwner) : TZnExplicitTLSClient(AOwner) {
  FPlainPort = CPlainPort;
  FImplicitTLSPort = CImplicitTLSPort;
  FPort = CPlainPort;
  SetReadTimeout(60000);
}

TZnFTP::~TZnFTP() {
  // Without this the compressor would later notify an object that no longer exists.
  if (FCompressor) FCompressor->RemoveFreeNotification(this);
}

void TZnFTP::Loaded() { TZnExplicitTLSClient::Loaded(); }

void TZnFTP::SetPassive(bool AValue) {
  // The check is off while the component loads, because the properties then arrive one at a time
  // and may disagree until the last one is in.
  if (!IsLoading() && !AValue && FTryNATFastTrack) throw EZnFTPPassiveMustBeTrueWithNATFT();
  FPassive = AValue;
}

void TZnFTP::SetTransferType(TZnFTPTransferType AValue) {
  // A change during a transfer is ignored, since the data already under way were agreed with the
  // old type. Otherwise a connected session sends the new TYPE at once.
  if (FDataChannel) return;
  FTransferType = AValue;
  if (!IsLoading() && Connected()) SendTransferType();
}

void TZnFTP::SetUseExtensionDataPort(bool AValue) {
  if (!IsLoading() && !AValue) {
    // PORT and PASV can carry IPv4 addresses only, so IPv6 needs EPRT and EPSV.
    if (FIPVersion == Zn_IPv6) throw EZnFTPMustUseExtWithIPv6();
    if (FTryNATFastTrack) throw EZnFTPMustUseExtWithNATFastTrack();
  }
  FUseExtensionDataPort = AValue;
}

// Turning this on forces the two settings it relies on, and their setters then refuse to turn them
// off. Turning it off leaves both as they are.
void TZnFTP::SetTryNATFastTrack(bool AValue) {
  FTryNATFastTrack = AValue;
  if (AValue && !IsLoading()) {
    FPassive = true;
    FUseExtensionDataPort = true;
  }
}

void TZnFTP::SetUseTLS(TZnUseTLS AValue) {
  TZnExplicitTLSClient::SetUseTLS(AValue);
  // Data port protection, CCC and a chosen AUTH name have no meaning without TLS, so they go back
  // to their neutral values.
  if (!IsLoading() && AValue == utNoTLSSupport) {
    FDataPortProtection = ftpdpsClear;
    FUseCCC = false;
    FAUTHCmd = tAuto;
  }
}

void TZnFTP::SetAUTHCmd(TAuthCmd AValue) {
  // Setting the current value again returns before the checks and so raises nothing, even while
  // TLS is active.
  if (AValue == FAUTHCmd) return;
  if (!IsLoading()) {
    if (FUseTLS == utNoTLSSupport) throw EZnFTPNoAUTHWOSSL();
    if (FControlTLSActive) throw EZnFTPCanNotSetAUTHCon();
  }
  FAUTHCmd = AValue;
}

void TZnFTP::SetDataPortProtection(TZnFTPDataPortSecurity AValue) {
  if (AValue == FDataPortProtection) return;
  if (!IsLoading()) {
    if (FUseTLS == utNoTLSSupport) throw EZnFTPNoDataPortProtectionWOEncryption();
    // After CCC the control connection is in clear text and SendDataSettings sends no further
    // PROT, so a new value could not reach the server.
    if (FCCCIssued) throw EZnFTPNoDataPortProtectionAfterCCC();
  }
  FDataPortProtection = AValue;
}

void TZnFTP::SetUseCCC(bool AValue) {
  if (!IsLoading() && AValue && FUseTLS == utNoTLSSupport) throw EZnFTPNoCCCWOEncryption();
  FUseCCC = AValue;
}

void TZnFTP::SetCompressor(TZnZLibCompressorBase* AValue) {
  if (AValue == FCompressor) return;
  if (FCompressor) FCompressor->RemoveFreeNotification(this);
  FCompressor = AValue;
  // Asks to be told when the compressor is freed; Notification then clears the pointer.
  if (FCompressor) FCompressor->FreeNotification(this);
}

void TZnFTP::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation == opRemove && AComponent != nullptr && AComponent == FCompressor) {
    FCompressor = nullptr;
    // A session still in MODE Z could not go on without its compressor, so the server is asked to
    // return to stream mode. The pointer is already null here, which is harmless because MODE S
    // does not look at it.
    if (FActiveTransferMode == dmDeflate && Connected()) {
      try {
        TransferMode(dmStream);
      } catch (const std::exception&) {
        // The compressor is gone either way; a failed MODE S shows in the next transfer.
      }
    }
  }
  TZnExplicitTLSClient::Notification(AComponent, AOperation);
}

void TZnFTP::SetIOHandler(TZnIOHandler* AValue) {
  if (AValue != nullptr && !IsLoading()) {
    auto* LSocket = dynamic_cast<TZnIOHandlerSocket*>(AValue);
    // Raised before the base class takes the handler, so a refused one changes nothing. A null
    // handler skips the checks and is passed on.
    if (LSocket == nullptr) throw EZnFTPWrongIOHandler();
    if (LSocket->IPVersion() == Zn_IPv6) FUseExtensionDataPort = true;
  }
  TZnExplicitTLSClient::SetIOHandler(AValue);
}

void TZnFTP::SetIPVersion(TZnIPVersion AValue) {
  TZnExplicitTLSClient::SetIPVersion(AValue);
  if (AValue == Zn_IPv6) FUseExtensionDataPort = true;
}

// ---------------------------------------------------------------------------------------
// Commands and replies

void TZnFTP::CheckCmdArgument(const std::string& AText) {
  // A line break would end the command early and make the rest a command of its own: a file name
  // "a", a line break and "DELE b" would send two commands.
  if (ZnHasLineBreakOrNul(AText)) EZnFTPException::Toss(RSFTPCmdArgumentUnsafe);
}

int16_t TZnFTP::SendCmd(std::string AOut, const std::vector<int16_t>& AResponse) {
  WriteCmd(AOut);
  return GetResponse(AResponse);
}

void TZnFTP::WriteCmd(std::string AOut) {
  CheckCmdArgument(AOut);
  CheckConnected();
  PrepareCmd(AOut);
  // Abort writes ABOR from another thread: one line at a time on the control connection.
  std::lock_guard LLock(FWriteLock);
  IOHandler()->WriteLn(AOut);
}

void TZnFTP::GetInternalResponse() {
  CheckConnected();
  TZnIOHandler* LIO = IOHandler();
  TStringList LLines;
  std::string LLine = LIO->ReadLnWait();
  EZnReadTimeout::IfTrue(LIO->ReadLnTimedOut(), RSReadTimeout);
  LLines.Add(LLine);
  // "NNN-" opens a multi-line reply that only "NNN " (or "NNN") of the same code closes;
  // any other first line is closed by the first end marker.
  const std::string LFirst = LLine;
  const std::string LCode = LFirst.substr(0, 3);
  while (!TZnReplyFTP::IsReplyEnd(LFirst, LLine, LLines.Count() == 1)) {
    // Tested before a further line is read, so a reply of exactly MaxReplyLines lines still passes
    // when its last line closes it. A limit of 0 or less means none.
    if (MaxReplyLines() > 0 && LLines.Count() >= MaxReplyLines()) {
      // The rest of this reply is still coming: nothing more can be read on this connection.
      const int32_t LNumber = TZnSys::StrToInt(LCode, 0);
      Disconnect(false);
      throw EZnReplyRFCTooLong(LNumber, Format(RSReplyTooManyLines, MaxReplyLines()));
    }
    LLine = LIO->ReadLn();
    EZnReadTimeout::IfTrue(LIO->ReadLnTimedOut(), RSReadTimeout);
    LLines.Add(LLine);
  }
  LastCmdResult().SetFormattedReply(LLines);
}

void TZnFTP::DisconnectNotifyPeer() {
  TZnIOHandler* LIO = IOHandler();
  if (LIO == nullptr || !LIO->Connected()) return;
  LIO->WriteLn("QUIT");
  // The reply to QUIT is read only when it arrives within 10 ms, so a silent server does not hold
  // up the disconnect.
  if (LIO->Readable(10)) GetInternalResponse();
}

// With -1 any reply code is accepted, so the caller has to judge the returned code.
int16_t TZnFTP::Quote(const std::string& ACommand) { return SendCmd(ACommand, -1); }

void TZnFTP::SetCMDOpt(const std::string& ACommand, const std::string& AOptions) {
  SendCmd("OPTS " + ACommand + " " + AOptions, 200);
}

void TZnFTP::SetLang(const std::string& ALang) {
  // Does nothing when FEAT did not offer LANG, which includes the time before login, when the list
  // is empty.
  if (IsExtSupported("LANG")) SendCmd("LANG " + ALang, 200);
}

void TZnFTP::SendTransferType() { SendCmd(FTransferType == ftASCII ? "TYPE A" : "TYPE I", 200); }

void TZnFTP::TransferMode(TZnFTPTransferMode AMode) {
  int16_t LCode = 0;
  if (AMode == dmStream) {
    LCode = SendCmd("MODE S", -1);
  } else {
    bool LOffered = false;
    for (int I = 0; I < CapabilityList()->Count(); ++I) LOffered = LOffered || Trim((*CapabilityList())[I]) == "MODE Z";
    // Without a compressor or the server's offer the call returns quietly and the active mode
    // stays as it was.
    if (FCompressor == nullptr || !LOffered) return;
    LCode = SendCmd("MODE Z", -1);
  }
  // The active mode follows the server's consent: after a refusal both sides still use the old
  // one.
  if (LCode == 200) FActiveTransferMode = AMode;
}

bool TZnFTP::ResumeSupported() {
  if (!FResumeProbed) {
    // 350 means the server took the restart position. "REST 0" then withdraws it, or the next
    // transfer could start at byte 1. The answer is kept until ResetSessionState or ReInitialize
    // clears it.
    FResumeProbeResult = SendCmd("REST 1", -1) == 350;
    SendCmd("REST 0", -1);
    FResumeProbed = true;
  }
  return FResumeProbeResult;
}

// ---------------------------------------------------------------------------------------
// Features

bool TZnFTP::IsExtSupported(const std::string& AName) {
  // Only the list's side is put in upper case, so AName must be given in upper case: "MLST" finds
  // " mlst size*;modify*;", while "mlst" finds nothing.
  for (int I = 0; I < CapabilityList()->Count(); ++I)
    if (ZarnUpperCase(FirstWord((*CapabilityList())[I])) == AName) return true;
  return false;
}

int32_t TZnFTP::IndexOfFeatLine(const std::string& ALine) {
  const std::string LWanted = ZarnUpperCase(ALine);
  // A wanted text with a space is compared with the whole line, one without a space with the first
  // word alone. So "MODE Z" needs exactly that line, while "MODE" matches any line starting with
  // that word.
  const bool LWhole = ALine.find(' ') != std::string::npos;
  for (int I = 0; I < CapabilityList()->Count(); ++I) {
    const std::string LLine = (*CapabilityList())[I];
    const std::string LHave = ZarnUpperCase(LWhole ? TrimLeft(LLine) : FirstWord(LLine));
    if (LHave == LWanted) return I;
  }
  return -1;
}

// The first line with the name wins. When there is none, VRest keeps its value.
bool TZnFTP::FeatRest(const std::string& AName, std::string& VRest) {
  for (int I = 0; I < CapabilityList()->Count(); ++I) {
    std::string LRest;
    if (ZarnUpperCase(FirstWord((*CapabilityList())[I], &LRest)) == AName) {
      VRest = Trim(LRest);
      return true;
    }
  }
  return false;
}

void TZnFTP::ExtractFeatFacts(const std::string& AName, TStrings& AList) {
  AList.Clear();
  std::string LRest;
  if (!FeatRest(AName, LRest)) return;
  // Splits at semicolons and drops empty items: "AUTH TLS;SSL;" gives "TLS" and "SSL". A feature
  // that is absent leaves the list empty.
  while (!LRest.empty()) {
    const std::string LItem = Trim(Fetch(LRest, ";"));
    if (!LItem.empty()) AList.Add(LItem);
  }
}

bool TZnFTP::SupportsTLS() {
  TStringList LNames;
  ExtractFeatFacts("AUTH", LNames);
  for (int I = 0; I < LNames.Count(); ++I)
    for (const char* LName : TLS_AUTH_NAMES)
      if (LNames[I] == LName) return true;
  return false;
}

namespace {
std::string FirstGreetingLine(TZnReply& AGreeting) {
  return AGreeting.Text().Count() > 0 ? AGreeting.Text()[0] : std::string();
}
}  // namespace

// The count must equal the prefix length including its final space, here 7. An empty or shorter
// greeting compares as unequal and does not throw, since compare clips the count to the text.
bool TZnFTP::IsOldServU() { return FirstGreetingLine(Greeting()).compare(0, 7, "Serv-U ") == 0; }

bool TZnFTP::IsBPFTP() { return FirstGreetingLine(Greeting()).compare(0, 13, "BPFTP Server ") == 0; }

bool TZnFTP::IsTitan() {
  const std::string L = FirstGreetingLine(Greeting());
  return L.compare(0, 16, "TitanFTP server ") == 0 || L.compare(0, 17, "Titan FTP Server ") == 0;
}

bool TZnFTP::IsServerMDTZAndListTForm() { return IsOldServU() || IsBPFTP() || IsTitan(); }

bool TZnFTP::IsSiteZONESupported() {
  // These servers count as supporting SITE ZONE whether or not their FEAT reply lists it.
  if (IsServerMDTZAndListTForm()) return true;
  TStringList LItems;
  ExtractFeatFacts("SITE", LItems);
  for (int I = 0; I < LItems.Count(); ++I)
    if (TextIsSame(LItems[I], "ZONE")) return true;
  return false;
}

// ---------------------------------------------------------------------------------------
// Connect and login

void TZnFTP::ResetSessionState() {
  // These fields describe what the session has agreed with the server, apart from the user's
  // settings, so a reconnect must not inherit them.
  FActiveTransferMode = dmStream;
  FTZInfo.GMTOffsetAvailable = false;
  FSSCNActive = false;
  FControlTLSActive = false;
  FCCCIssued = false;
  FNATFastTrackActive = false;
  // Starts as the user's wish; Login narrows it to what the server offers.
  FExtendedPortsActive = FUseExtensionDataPort;
  FMachineListsActive = false;
  FResumeProbed = false;
  FResumeProbeResult = false;
  CapabilityList()->Clear();
}

void TZnFTP::CheckLoginArguments() {
  // WriteCmd checks each command too, but only when its turn comes; testing all fields together
  // fails before the first one is sent. The host is included because TargetHost puts it into proxy
  // commands.
  for (const std::string* L : {&FUsername, &FPassword, &FAccount, &FHost, &FProxySettings.Host,
                               &FProxySettings.UserName, &FProxySettings.Password})
    CheckCmdArgument(*L);
  CheckCmdArgument(FClientInfo.GetClntOutput());
}

void TZnFTP::Connect() {
  ResetSessionState();
  // Nothing is sent when a login field could smuggle in a command.
  if (FAutoLogin) CheckLoginArguments();
  // A transparent proxy is not connected to by name: the connection goes to FHost, and the proxy
  // only adds its own login in LoginDialogue.
  const bool LViaProxy = FProxySettings.ProxyType != fpcmNone && FProxySettings.ProxyType != fpcmTransparent &&
                         !FProxySettings.Host.empty();
  const std::string LHost = FHost;
  const int32_t LPort = FPort;
  if (LViaProxy) {
    FHost = FProxySettings.Host;
    FPort = FProxySettings.Port;
  }
  try {
    TZnExplicitTLSClient::Connect();
  } catch (...) {
    FHost = LHost;
    FPort = LPort;
    throw;
  }
  // The proxy's address stands in for the connection alone. It must be gone before Login, because
  // TargetHost builds the proxy commands from FHost and FPort.
  FHost = LHost;
  FPort = LPort;
  try {
    if (FUseTLS == utUseImplicitTLS) FControlTLSActive = true;
    GetResponse(220);
    SetGreeting(LastCmdResult());
    DoOnBannerBeforeLogin(WireText(Greeting()));
    if (FAutoLogin) {
      Login();
      DoAfterLogin();
      if (FTryNATFastTrack) DoTryNATFastTrack();
      // Login clears this flag and runs AUTH only for the other TLS modes, so for implicit TLS it
      // is set again.
      if (FUseTLS == utUseImplicitTLS) FControlTLSActive = true;
      AskSystemAndZone();
      DoStatus(ftpReady, {RSFTPStatusReady});
    }
  } catch (...) {
    // An error while disconnecting is swallowed so that the caller gets the one that made the
    // connect fail.
    try {
      Disconnect();
    } catch (...) {
    }
    throw;
  }
}

void TZnFTP::AskSystemAndZone() {
  if (SendCmd("SYST", -1) == 500) {
    FServerSystemText = "Unknown";
  } else {
    FServerSystemText = LastCmdResult().Text().Count() > 0 ? LastCmdResult().Text()[0] : std::string();
  }
  // Machine listings carry their times in UTC, so the server's zone is needed only without them.
  if (IsSiteZONESupported() && !FMachineListsActive) {
    if (SendCmd("SITE ZONE", -1) == 210 && LastCmdResult().Text().Count() > 0) {
      // An answer that does not read leaves the offset unknown: the server stays usable.
      try {
        // Skips the first three characters: "UTC-300" leaves "-300" for MDTMOffset.
        FTZInfo.GMTOffset = MDTMOffset(Copy(LastCmdResult().Text()[0], 4));
        FTZInfo.GMTOffsetAvailable = true;
      } catch (const EConvertError&) {
        FTZInfo.GMTOffsetAvailable = false;
      }
    }
  }
}

void TZnFTP::NegotiateAUTH() {
  const auto LStart = [this]() {
    TLSHandshake();
    auto* LHandler = dynamic_cast<TZnSSLIOHandlerSocketBase*>(IOHandler());
    // The flag follows the handler's real state, so a handler that still passes plain text does
    // not count as TLS.
    FControlTLSActive = LHandler != nullptr && !LHandler->PassThrough();
  };
  if (FAUTHCmd != tAuto) {
    // Value 1 of the setting picks name 0, so the enumeration and TLS_AUTH_NAMES must keep the
    // same order.
    const int16_t LCode = SendCmd(std::string("AUTH ") + TLS_AUTH_NAMES[FAUTHCmd - 1], -1);
    if (LCode == 234 || LCode == 334) {
      LStart();
    } else {
      ProcessTLSNegCmdFailed();
    }
  } else {
    for (const char* LName : TLS_AUTH_NAMES) {
      const int16_t LCode = SendCmd(std::string("AUTH ") + LName, -1);
      if (LCode == 234 || LCode == 334) {
        LStart();
        break;
      }
      // A code from 500 up refuses this name only, so the next one is tried. Any other unexpected
      // code ends the search.
      if (LCode >= 500 && LCode <= 999) continue;
      ProcessTLSNegCmdFailed();
      break;
    }
  }
  // Reached without TLS when every name was refused, or when ProcessTLSNegCmdFailed returned
  // normally.
  if (!FControlTLSActive) ProcessTLSNotAvail();
}

void TZnFTP::Login() {
  CheckLoginArguments();
  FControlTLSActive = false;
  if (FUseTLS == utUseRequireTLS || FUseTLS == utUseExplicitTLS) NegotiateAUTH();
  LoginDialogue();
  // Copied now because the FEAT reply below replaces LastCmdResult.
  FLoginReply.Assign(&LastCmdResult());
  DoOnBannerAfterLogin(WireText(FLoginReply));

  SendCmd("FEAT", -1);
  CapabilityList()->Clear();
  const TStrings& LText = LastCmdResult().Text();
  // The first and last text lines are the frame around the features: of five lines, 1 to 3 are
  // taken. A refusal of a single line adds nothing.
  for (int I = 1; I < LText.Count() - 1; ++I) CapabilityList()->Add(LText[I]);

  // Both commands must be offered, since active transfers need EPRT and passive ones EPSV. This
  // and the tests below must follow the filling of the list.
  if (FExtendedPortsActive) FExtendedPortsActive = IsExtSupported("EPRT") && IsExtSupported("EPSV");
  const std::string LClnt = FClientInfo.GetClntOutput();
  if (!LClnt.empty() && IsExtSupported("CLNT")) SendCmd("CLNT " + LClnt, -1);
  FMachineListsActive = FUseMLIS && (IsExtSupported("MLSD") || IsExtSupported("MLST"));
  ExtractFeatFacts("LANG", FServerLanguages);
  SendTransferType();
}

// For a proxy command: port 21 gives "host", port 2121 gives "host:2121".
std::string TZnFTP::TargetHost() const { return FPort == CPlainPort ? FHost : FHost + ":" + IntToStr(FPort); }

int16_t TZnFTP::SendUserPass(const std::string& AUser, const std::string& APass, bool AAcct,
                             const std::vector<int16_t>& AUserCodes, const std::vector<int16_t>& APassCodes) {
  int16_t LCode = SendCmd("USER " + AUser, AUserCodes);
  // Only 331 asks for a password; after 230 the user is already in, and both PASS and the account
  // step are left out.
  if (LCode == 331) {
    LCode = SendCmd("PASS " + APass, APassCodes);
    if (AAcct) CheckAccount();
  }
  return LCode;
}

void TZnFTP::ProxyPreLogin(const std::vector<int16_t>& APassCodes, bool AAcct) {
  // A proxy without a user name needs no login of its own.
  if (FProxySettings.UserName.empty()) return;
  SendUserPass(FProxySettings.UserName, FProxySettings.Password, AAcct, {230, 331}, APassCodes);
}

void TZnFTP::LoginDialogue() {
  const TZnFtpProxySettings& P = FProxySettings;
  // The user's own password (or the answer to a one-time challenge) is worked out from
  // the reply to USER, so it is asked for only once that reply is in.
  const auto LUserLogin = [this](const std::string& AUser) {
    if (SendCmd("USER " + AUser, {230, 232, 331}) == 331) {
      SendCmd("PASS " + GetLoginPassword(), {230, 332});
      CheckAccount();
    }
  };
  switch (P.ProxyType) {
    case fpcmNone:
      LUserLogin(FUsername);
      break;
    case fpcmUserSite:
      ProxyPreLogin({230}, true);
      LUserLogin(FUsername + "@" + TargetHost());
      break;
    case fpcmSite:
      ProxyPreLogin({230}, false);
      SendCmd("SITE " + TargetHost(), -1);
      LUserLogin(FUsername);
      break;
    case fpcmOpen:
      ProxyPreLogin({230, 332}, true);
      SendCmd("OPEN " + TargetHost(), -1);
      LUserLogin(FUsername);
      break;
    case fpcmUserPass:
      if (SendCmd(Format("USER %s@%s@%s", FUsername, P.UserName, TargetHost()), {230, 232, 331}) == 331) {
        const std::string LPass = GetLoginPassword();
        // The proxy's password follows the user's after an "@", in the order of the names in USER;
        // without one the user's password goes alone.
        SendCmd("PASS " + (P.Password.empty() ? LPass : LPass + "@" + P.Password), {230, 332});
        CheckAccount();
      }
      break;
    case fpcmTransparent:
      ProxyPreLogin({230, 332}, false);
      LUserLogin(FUsername);
      break;
    case fpcmUserHostFireWallID:
      // Trim removes the space left at the end when the proxy has no user name.
      if (SendCmd(Trim("USER " + FUsername + "@" + TargetHost() + " " + P.UserName), {230, 331}) == 331) {
        if (SendCmd("PASS " + GetLoginPassword(), {230, 232, 202, 332}) == 332) {
          // The first ACCT answers the proxy with its password. If the reply is again 332,
          // CheckAccount sends the user's own account.
          SendCmd("ACCT " + P.Password, {230, 232, 332});
          CheckAccount();
        }
      }
      break;
    case fpcmNovellBorder:
      if (SendCmd(Trim("USER " + P.UserName + "$" + FUsername + "$" + TargetHost()), {230, 331}) == 331) {
        if (SendCmd("PASS " + P.Password + "$" + GetLoginPassword(), {230, 232, 202, 332}) == 332) CheckAccount();
      }
      break;
    case fpcmHttpProxyWithFtp:
      throw EZnSocksServerCommandError(RSSocksServerCommandError);
    case fpcmCustomProxy:
      DoCustomFTPProxy();
      break;
  }
}

bool TZnFTP::IsAccountNeeded() {
  // Code 332 is a firm demand. The word "ACCOUNT" in the text is only a hint and counts just when
  // an account is set, so it cannot lead to a prompt or an error in CheckAccount.
  return LastCmdResult().NumericCode() == 332 ||
         (ZarnPos("ACCOUNT", LastCmdResult().Text().Text()) > 0 && !FAccount.empty());
}

void TZnFTP::CheckAccount() {
  if (!IsAccountNeeded()) return;
  // The handler may fill in FAccount, which is kept for later logins. If it stays empty, the
  // server's demand is raised as the error.
  if (FAccount.empty() && OnNeedAccount) OnNeedAccount(this, FAccount);
  if (FAccount.empty()) RaiseExceptionForLastCmdResult();
  // 500 is accepted, so a server that does not know ACCT does not end the login.
  SendCmd("ACCT " + FAccount, {202, 230, 500});
}

std::string TZnFTP::GetLoginPassword() {
  const std::string LText = ZnJoinReplyLines(LastCmdResult().Text());
  const int32_t LPos = ZarnPos("otp-", LText);
  if (LPos == 0) return FPassword;
  // LPos counts from 1 and substr from 0, so adding 3 lands just after "otp-". In "Response to
  // otp-md5 499 ke1234", LPos is 13 and the rest starts at 16 with "md5"; the count is then 499
  // and the seed "ke1234".
  std::string LRest = LText.substr(static_cast<size_t>(LPos) + 3);
  // The challenge ends at the line's end: "otp-md5 499 ke1234 ext".
  LRest = Fetch(LRest, "\r");
  const std::string LMethod = Fetch(LRest, " ");
  // An unknown method is taken as ordinary text, and the plain password is used.
  if (LMethod != "md4" && LMethod != "md5" && LMethod != "sha1") return FPassword;
  LRest = TrimLeft(LRest);
  const int32_t LCount = StrToInt(Fetch(LRest, " "));
  if (LCount < 0 || LCount > CMaxOTPCount) EZnFTPException::Toss(Format(RSFTPOTPCountOutOfRange, LCount));
  LRest = TrimLeft(LRest);
  const std::string LSeed = Fetch(LRest, " ");
  uint64_t LKey;
  if (LMethod == "md4") {
    LKey = TZnOTPCalculator::GenerateKeyMD4(LSeed, FPassword, LCount);
  } else if (LMethod == "md5") {
    LKey = TZnOTPCalculator::GenerateKeyMD5(LSeed, FPassword, LCount);
  } else {
    LKey = TZnOTPCalculator::GenerateKeySHA1(LSeed, FPassword, LCount);
  }
  // The server gets the 64-bit key as six words; the password itself is not sent.
  return TZnOTPCalculator::ToSixWordFormat(LKey);
}

void TZnFTP::DoTryNATFastTrack() {
  bool LHasEPSV = false;
  for (int I = 0; I < CapabilityList()->Count(); ++I) LHasEPSV = LHasEPSV || TextIsSame((*CapabilityList())[I], "EPSV");
  if (!LHasEPSV) return;
  // 229 is the reply to a plain EPSV, so the server has opened a data port that nobody will use;
  // ABOR lets it drop that port.
  if (SendCmd("EPSV ALL", -1) == 229) SendCmd("ABOR", -1);
  FNATFastTrackActive = true;
}

void TZnFTP::DoOnBannerBeforeLogin(const std::string& AText) {
  if (OnBannerBeforeLogin) OnBannerBeforeLogin(this, AText);
}

void TZnFTP::DoOnBannerAfterLogin(const std::string& AText) {
  if (OnBannerAfterLogin) OnBannerAfterLogin(this, AText);
}

void TZnFTP::DoAfterLogin() {
  if (OnAfterClientLogin) OnAfterClientLogin(this);
}

void TZnFTP::DoCustomFTPProxy() {
  // Without a handler no login command would be sent at all, so this raises at once.
  if (!OnCustomFTPProxy) throw EZnFTPOnCustomFTPProxyRequired();
  OnCustomFTPProxy(this);
}

// ---------------------------------------------------------------------------------------
// TLS, REIN, data settings

void TZnFTP::ReturnToClearText() {
  if (auto* LHandler = dynamic_cast<TZnSSLIOHandlerSocketBase*>(IOHandler())) LHandler->EndTLS();
}

void TZnFTP::SendDataSettings() {
  // Without TLS there is nothing to protect, and after CCC these commands would travel in clear
  // text.
  if (!FControlTLSActive || FCCCIssued) return;
  // PBSZ has to come before PROT, even though TLS uses no buffer size and sends 0.
  SendCmd("PBSZ 0", -1);
  SendCmd(FDataPortProtection == ftpdpsClear ? "PROT C" : "PROT P", 200);
  if (FUseCCC) {
    // A refused CCC raises its reply, as any refused command does; the control connection
    // stays encrypted and usable.
    const int16_t LCode = SendCmd("CCC", -1);
    if (LCode < 200 || LCode > 299) RaiseExceptionForLastCmdResult();
    // Only after the reply has been read, as the server still sends it encrypted.
    ReturnToClearText();
    FCCCIssued = true;
  }
}

void TZnFTP::ReInitialize(int32_t ADelay) {
  if (ADelay > 0) Sleep(static_cast<uint32_t>(ADelay));
  // 500 means the server does not know REIN: the session goes on and nothing is cleared. After
  // other accepted replies the user is logged out, so the name, password, listing and transfer
  // settings are dropped and must be set again before a new login.
  if (SendCmd("REIN", {120, 220, 500}) == 500) return;
  FLoginReply.Clear();
  FResumeProbed = false;
  FResumeProbeResult = false;
  FServerSystemText.clear();
  FListResult.Clear();
  if (FDirectoryListing) FDirectoryListing->Clear();
  FUsername.clear();
  FPassword.clear();
  FPassive = false;
  FTransferType = ftBinary;
  if (FControlTLSActive && FUseTLS != utUseImplicitTLS) {
    // After CCC the TLS layer has already been ended and must not be ended twice. An implicit TLS
    // connection skips this block and stays encrypted.
    if (!FCCCIssued) ReturnToClearText();
    FControlTLSActive = false;
    FUseCCC = false;
  }
}

// ---------------------------------------------------------------------------------------
// Transfer hooks

void TZnFTP::DoBeforeGet() {
  if (OnBeforeGet) OnBeforeGet(this);
}

void TZnFTP::DoBeforePut(TStream* AStream) {
  if (OnBeforePut) OnBeforePut(this, AStream);
}

void TZnFTP::DoAfterGet(TStream* AStream) {
  if (OnAfterGet) OnAfterGet(this, AStream);
}

void TZnFTP::DoAfterPut() {
  if (OnAfterPut) OnAfterPut(this);
}

void TZnFTP::KillDataChannel() {
  // Only shut down here: the transferring thread, which owns the channel, frees it. Its
  // close is a reset: a server whose data fill the receive window of a socket that merely
  // shut down would wait (for minutes) for a window that never opens, and answer neither
  // the transfer nor the ABOR meanwhile.
  std::lock_guard LLock(FDataLock);
  // Each link is tested, as an abort may come before the channel has its socket.
  if (FDataChannel && FDataChannel->Socket() && FDataChannel->Socket()->Binding())
    FDataChannel->Socket()->Binding()->AbortSocket();
  if (FDataListener) FDataListener->ShutdownSocket();
}

void TZnFTP::Abort() {
  bool LTransfer;
  {
    // Decided and sent under the data lock, so that a transfer ending meanwhile either sees
    // the abort (and reads its replies) or has ended before it (and nothing is sent).
    std::lock_guard LLock(FDataLock);
    // A transfer that is finishing needs no abort, and an ABOR now would bring a reply that it
    // does not expect.
    if (FFinalizing) return;
    LTransfer = FTransferInProgress;
    if (LTransfer) FAbortRequested.SetValue(true);
    // Not Connected(): that would read the control connection the transfer is reading.
    if (IOHandler() != nullptr && IOHandler()->Opened()) {
      // Taken inside FDataLock, so code that holds FWriteLock must not then wait for FDataLock, or
      // two threads could block each other.
      std::lock_guard LWrite(FWriteLock);
      IOHandler()->WriteLn("ABOR");
    }
  }
  // Called after the block above has released FDataLock, which KillDataChannel takes itself.
  KillDataChannel();
  // With a transfer running, its thread reads the replies to ABOR; a second reader here would take
  // lines away from it.
  if (!LTransfer && Connected()) GetResponse({});
}

}  // namespace Zarn
