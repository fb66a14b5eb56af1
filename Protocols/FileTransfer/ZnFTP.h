#pragma once
// The FTP client component: the control connection. Connecting and the greeting, the login
// for direct connections and through FTP proxies and firewalls, TLS on the control
// connection (AUTH, implicit TLS, CCC) and the data-connection settings (PBSZ, PROT), the
// feature list (FEAT) and what it switches on, one-time-password answers and server-type
// detection. Then, over data connections, downloads, uploads, listings and site-to-site
// copies, and the file commands of the control connection (see the "Transfers" and "File
// commands" sections; they live in ZnFTPTransfer.cpp).
//
// Every line the client writes is refused, before anything is written, when it holds CR,
// LF or NUL (EZnFTPException "Command argument contains CR, LF or NUL."): a user name or a
// file name from elsewhere can never smuggle in a second command.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Zarn/Core/ZnSocketHandle.h>
#include <Zarn/Core/ZnThreadSafe.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPCommon.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPList.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseBase.h>
#include <Zarn/Protocols/FileTransfer/ZnReplyFTP.h>
#include <Zarn/Protocols/Foundation/ZnExplicitTLSClientServerBase.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>

namespace Zarn {

class TZnZLibCompressorBase;

enum TAuthCmd { tAuto, tAuthTLS, tAuthSSL, tAuthTLSC, tAuthTLSP };

enum TZnFtpProxyType {
  fpcmNone,
  fpcmUserSite,
  fpcmSite,
  fpcmOpen,
  fpcmUserPass,
  fpcmTransparent,
  fpcmUserHostFireWallID,
  fpcmNovellBorder,
  fpcmHttpProxyWithFtp,
  fpcmCustomProxy
};

// Exception classes with a default text: the explicit-TLS base's macro for them.
#define ZN_FTP_EXCEPTION_CLASS(AName, AParent, AText) ZN_TLS_EXCEPTION_CLASS(AName, AParent, AText)

ZN_EXCEPTION_CLASS(EZnFTPException, EZnException);
ZN_FTP_EXCEPTION_CLASS(EZnFTPFileAlreadyExists, EZnFTPException, RSFTPFileAlreadyExists);
ZN_FTP_EXCEPTION_CLASS(EZnFTPMustUseExtWithIPv6, EZnFTPException, RSFTPMustUseExtWithIPv6);
ZN_FTP_EXCEPTION_CLASS(EZnFTPMustUseExtWithNATFastTrack, EZnFTPException, RSFTPMustUseExtWithNATFastTrack);
ZN_FTP_EXCEPTION_CLASS(EZnFTPPassiveMustBeTrueWithNATFT, EZnFTPException, RSFTPPassiveMustBeTrueWithNATFT);
ZN_EXCEPTION_CLASS(EZnFTPServerSentInvalidPort, EZnFTPException);
ZN_EXCEPTION_CLASS(EZnFTPSiteToSiteTransfer, EZnFTPException);
ZN_EXCEPTION_CLASS(EZnFTPSToSNATFastTrack, EZnFTPSiteToSiteTransfer);
ZN_EXCEPTION_CLASS(EZnFTPSToSNoDataProtection, EZnFTPSiteToSiteTransfer);
ZN_EXCEPTION_CLASS(EZnFTPSToSIPProtoMustBeSame, EZnFTPSiteToSiteTransfer);
ZN_EXCEPTION_CLASS(EZnFTPSToSBothMostSupportSSCN, EZnFTPSiteToSiteTransfer);
ZN_EXCEPTION_CLASS(EZnFTPSToSTransModesMustBeSame, EZnFTPSiteToSiteTransfer);
ZN_EXCEPTION_CLASS(EZnFTPUnknownOTPMethodException, EZnFTPException);
ZN_FTP_EXCEPTION_CLASS(EZnFTPOnCustomFTPProxyRequired, EZnFTPException, RSFTPOnCustomFTPProxyReq);
ZN_EXCEPTION_CLASS(EZnFTPConnAssuranceFailure, EZnFTPException);
ZN_FTP_EXCEPTION_CLASS(EZnFTPWrongIOHandler, EZnFTPException, RSFTPWrongIOHandler);
ZN_FTP_EXCEPTION_CLASS(EZnFTPUploadFileNameCanNotBeEmpty, EZnFTPException, RSFTPFileNameCanNotBeEmpty);
ZN_EXCEPTION_CLASS(EZnFTPDataPortProtection, EZnFTPException);
ZN_FTP_EXCEPTION_CLASS(EZnFTPNoDataPortProtectionAfterCCC, EZnFTPDataPortProtection, RSFTPNoDataPortProtectionAfterCCC);
ZN_FTP_EXCEPTION_CLASS(EZnFTPNoDataPortProtectionWOEncryption, EZnFTPDataPortProtection,
                       RSFTPNoDataPortProtectionWOEncryption);
ZN_FTP_EXCEPTION_CLASS(EZnFTPNoCCCWOEncryption, EZnFTPException, RSFTPNoCCCWOEncryption);
ZN_EXCEPTION_CLASS(EZnFTPAUTHException, EZnFTPException);
ZN_FTP_EXCEPTION_CLASS(EZnFTPNoAUTHWOSSL, EZnFTPAUTHException, RSFTPNoAUTHWOSSL);
ZN_FTP_EXCEPTION_CLASS(EZnFTPCanNotSetAUTHCon, EZnFTPAUTHException, RSFTPNoAUTHCon);

// Readers of server replies (the text after the code). Each raises on what cannot be used
// and never reads past its text.

/// A PASV or CPSV reply: the six numbers between "(" and ")" (else the last word). A
/// non-numeric port field raises EConvertError; a field outside 0..255, a port of 0 or a
/// field count other than six EZnFTPServerSentInvalidPort.
void FTPParsePASVReply(const std::string& AText, std::string& VIP, int32_t& VPort);
/// An EPSV reply "(|||port|)": VIP the address field ('' when empty); a port that is not
/// 1..65535 raises EZnFTPServerSentInvalidPort.
void FTPParseEPSVReply(const std::string& AText, std::string& VIP, int32_t& VPort);
/// The name between the first quote and the next single one, a doubled quote being one
/// quote of the name; '' without a closed pair.
std::string FTPParsePWDReply(const std::string& AText);
/// The last word as a non-negative 64-bit number; -1 when it is not one.
int64_t FTPParseSizeReply(const std::string& AText);
/// The value after the first word (the last word of several) as hexadecimal; -1 when
/// unreadable.
int64_t FTPParseCRCReply(const std::string& AText);

/// How to log in through an FTP proxy or firewall.
class TZnFtpProxySettings : public TPersistent {
public:
  void Assign(const TPersistent* ASource) override;

  TZnFtpProxyType ProxyType = fpcmNone;
  std::string Host;
  std::string UserName;
  std::string Password;
  int32_t Port = 0;
};

/// The client's name for CLNT.
class TZnFTPClientIdentifier : public TPersistent {
public:
  void Assign(const TPersistent* ASource) override;

  const std::string& ClientName() const { return FClientName; }
  /// Stored trimmed and cut at its first blank.
  void SetClientName(const std::string& AValue);
  const std::string& ClientVersion() const { return FClientVersion; }
  /// Stored trimmed and cut at its first blank.
  void SetClientVersion(const std::string& AValue);
  const std::string& PlatformDescription() const { return FPlatformDescription; }
  void SetPlatformDescription(const std::string& AValue) { FPlatformDescription = AValue; }
  /// "" without a name; else the name, " " and the version when there is one, then " " and
  /// the platform description when there is one (only after a version).
  std::string GetClntOutput() const;

private:
  std::string FClientName;
  std::string FClientVersion;
  std::string FPlatformDescription;
};

/// The server's offset from UTC, learnt from SITE ZONE.
class TZnFTPTZInfo : public TPersistent {
public:
  void Assign(const TPersistent* ASource) override;

  TDateTime GMTOffset = 0;
  bool GMTOffsetAvailable = false;
};

using TZnFTPBannerEvent = std::function<void(TObject* ASender, const std::string& AMsg)>;
using TZnCreateFTPList = std::function<void(TObject* ASender, TZnFTPListItems*& VFTPList)>;
using TZnFtpAfterGet = std::function<void(TObject* ASender, TStream* VStream)>;
using TZnNeedAccountEvent = std::function<void(TObject* ASender, std::string& VAcct)>;
using TZnOnDataChannelCreate = std::function<void(TObject* ASender, TZnTCPConnection* ADataChannel)>;
using TZnOnBeforePut = std::function<void(TObject* ASender, TStream* AStream)>;

class TZnFTP : public TZnExplicitTLSClient {
public:
  explicit TZnFTP(TComponent* AOwner = nullptr);
  ~TZnFTP() override;

  // -- Settings

  const std::string& Username() const { return FUsername; }
  void SetUsername(const std::string& AValue) { FUsername = AValue; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& AValue) { FPassword = AValue; }
  const std::string& Account() const { return FAccount; }
  void SetAccount(const std::string& AValue) { FAccount = AValue; }
  bool AutoLogin() const { return FAutoLogin; }
  void SetAutoLogin(bool AValue) { FAutoLogin = AValue; }
  bool Passive() const { return FPassive; }
  /// False while TryNATFastTrack raises EZnFTPPassiveMustBeTrueWithNATFT.
  void SetPassive(bool AValue);
  TZnFTPTransferType TransferType() const { return FTransferType; }
  /// Ignored while a data connection exists; sent at once ("TYPE A"/"TYPE I", 200) when
  /// connected.
  void SetTransferType(TZnFTPTransferType AValue);
  int32_t TransferTimeout() const { return FTransferTimeout; }
  void SetTransferTimeout(int32_t AValue) { FTransferTimeout = AValue; }
  int32_t DataPort() const { return FDataPort; }
  void SetDataPort(int32_t AValue) { FDataPort = AValue; }
  int32_t DataPortMin() const { return FDataPortMin; }
  void SetDataPortMin(int32_t AValue) { FDataPortMin = AValue; }
  int32_t DataPortMax() const { return FDataPortMax; }
  void SetDataPortMax(int32_t AValue) { FDataPortMax = AValue; }
  const std::string& ExternalIP() const { return FExternalIP; }
  void SetExternalIP(const std::string& AValue) { FExternalIP = AValue; }
  bool UseExtensionDataPort() const { return FUseExtensionDataPort; }
  /// False raises EZnFTPMustUseExtWithIPv6 under IPv6 and EZnFTPMustUseExtWithNATFastTrack
  /// with TryNATFastTrack.
  void SetUseExtensionDataPort(bool AValue);
  bool TryNATFastTrack() const { return FTryNATFastTrack; }
  /// True also sets Passive and UseExtensionDataPort.
  void SetTryNATFastTrack(bool AValue);
  bool UseMLIS() const { return FUseMLIS; }
  void SetUseMLIS(bool AValue) { FUseMLIS = AValue; }
  /// utNoTLSSupport also resets DataPortProtection, UseCCC and AUTHCmd.
  void SetUseTLS(TZnUseTLS AValue) override;
  TAuthCmd AUTHCmd() const { return FAUTHCmd; }
  void SetAUTHCmd(TAuthCmd AValue);
  TZnFTPDataPortSecurity DataPortProtection() const { return FDataPortProtection; }
  void SetDataPortProtection(TZnFTPDataPortSecurity AValue);
  bool UseCCC() const { return FUseCCC; }
  void SetUseCCC(bool AValue);
  TZnFtpProxySettings& ProxySettings() { return FProxySettings; }
  void SetProxySettings(const TZnFtpProxySettings& AValue) { FProxySettings.Assign(&AValue); }
  TZnFTPClientIdentifier& ClientInfo() { return FClientInfo; }
  void SetClientInfo(const TZnFTPClientIdentifier& AValue) { FClientInfo.Assign(&AValue); }
  TZnZLibCompressorBase* Compressor() const { return FCompressor; }
  /// Not owned; freeing it unlinks it and, when connected, switches back to MODE S.
  void SetCompressor(TZnZLibCompressorBase* AValue);
  /// A socket I/O handler only (else EZnFTPWrongIOHandler); an IPv6 one sets
  /// UseExtensionDataPort.
  void SetIOHandler(TZnIOHandler* AValue) override;
  /// IPv6 sets UseExtensionDataPort.
  void SetIPVersion(TZnIPVersion AValue) override;

  // -- Events

  TZnFTPBannerEvent OnBannerBeforeLogin;
  TZnFTPBannerEvent OnBannerAfterLogin;
  TNotifyEvent OnAfterClientLogin;
  TZnCreateFTPList OnCreateFTPList;
  TZnFtpAfterGet OnAfterGet;
  TZnNeedAccountEvent OnNeedAccount;
  TNotifyEvent OnCustomFTPProxy;
  TZnOnDataChannelCreate OnDataChannelCreate;
  TZnOnDataChannelCreate OnDataChannelDestroy;
  TNotifyEvent OnRetrievedDir;
  TNotifyEvent OnDirParseStart;
  TNotifyEvent OnDirParseEnd;
  TNotifyEvent OnBeforeGet;
  TZnOnBeforePut OnBeforePut;
  TNotifyEvent OnAfterPut;

  // -- Session state

  TZnReplyFTP& LoginReply() { return FLoginReply; }
  const std::string& ServerSystemText() const { return FServerSystemText; }
  TZnFTPTZInfo& TZInfo() { return FTZInfo; }
  void SetTZInfo(const TZnFTPTZInfo& AValue) { FTZInfo.Assign(&AValue); }
  TStrings& ServerLanguages() { return FServerLanguages; }
  TZnFTPTransferMode ActiveTransferMode() const { return FActiveTransferMode; }
  bool ControlTLSActive() const { return FControlTLSActive; }
  bool CCCIssued() const { return FCCCIssued; }
  bool SSCNActive() const { return FSSCNActive; }
  bool ExtendedPortsActive() const { return FExtendedPortsActive; }
  bool NATFastTrackActive() const { return FNATFastTrackActive; }
  bool MachineListsActive() const { return FMachineListsActive; }
  bool ResumeProbed() const { return FResumeProbed; }
  bool ResumeProbeResult() const { return FResumeProbeResult; }
  /// The AUTH feature names one of TLS_AUTH_NAMES.
  bool SupportsTLS();
  bool GetSupportsTLS() override { return SupportsTLS(); }
  /// The data connection of the transfer in progress, or nullptr.
  TZnTCPConnection* DataChannel() const { return FDataChannel.get(); }
  TZnThreadSafeBoolean& AbortRequested() { return FAbortRequested; }
  /// The raw lines of the last listing (filled by the listing commands).
  TStrings& ListResult() { return FListResult; }

  int32_t ModeZLevel() const { return FZLevel; }
  void SetModeZLevel(int32_t AValue) { FZLevel = AValue; }
  int32_t ModeZWindowBits() const { return FZWindowBits; }
  void SetModeZWindowBits(int32_t AValue) { FZWindowBits = AValue; }
  int32_t ModeZMemLevel() const { return FZMemLevel; }
  void SetModeZMemLevel(int32_t AValue) { FZMemLevel = AValue; }
  int32_t ModeZStrategy() const { return FZStrategy; }
  void SetModeZStrategy(int32_t AValue) { FZStrategy = AValue; }

  // -- Operations

  /// Connects (to the proxy when one is set), reads the greeting (220) and, with
  /// AutoLogin, logs in, asks SYST and SITE ZONE. Any failure disconnects and is raised.
  void Connect() override;
  using TZnExplicitTLSClient::Connect;
  /// AUTH (by UseTLS), the login dialogue of ProxySettings.ProxyType, FEAT and what it
  /// switches on, CLNT, and the transfer type.
  virtual void Login();
  void Quit() { Disconnect(); }
  /// REIN after ADelay ms (120, 220 or 500); back to the logged-out state on the same
  /// connection, and to clear text when AUTH had encrypted it.
  void ReInitialize(int32_t ADelay = 10);
  /// Any reply accepted; its code.
  int16_t Quote(const std::string& ACommand);
  void SetCMDOpt(const std::string& ACommand, const std::string& AOptions);
  /// Only when the server lists LANG.
  void SetLang(const std::string& ALang);
  void TransferMode(TZnFTPTransferMode AMode);
  /// Probes REST once ("REST 1" answered 350) and remembers the answer.
  bool ResumeSupported();
  /// Whether some feature line's first word, upper-cased, is AName (given in upper case).
  bool IsExtSupported(const std::string& AName);
  /// 0-based index of the first matching feature line; -1 when none.
  int32_t IndexOfFeatLine(const std::string& ALine);
  void ExtractFeatFacts(const std::string& AName, TStrings& AList);
  bool IsOldServU();
  bool IsBPFTP();
  bool IsTitan();
  bool IsServerMDTZAndListTForm();
  bool IsSiteZONESupported();
  /// The line is written only when it holds no CR, LF or NUL (EZnFTPException otherwise).
  int16_t SendCmd(std::string AOut, const std::vector<int16_t>& AResponse) override;
  using TZnExplicitTLSClient::SendCmd;
  /// Writes one command line (checked as SendCmd does) without reading a reply.
  void WriteCmd(std::string AOut);

  // -- Transfers
  //
  // Every transfer opens its own data connection right before its command: passively (EPSV
  // when ExtendedPortsActive, else PASV; PRET first when the server lists it) or actively
  // (EPRT or PORT for a listener on the control connection's local address). A server that
  // refuses EPSV or EPRT is served with PASV or PORT for the rest of the connection.
  //
  // The passive reply's address is not trusted: the data connection goes to the address
  // the control connection reached (its peer address, or Host through the same transparent
  // proxy), with only the port taken from the reply, unless UsePassiveReplyAddress. In
  // active mode only a connection from the control peer's address is taken (others are
  // closed and the wait goes on) within ReadTimeout (EZnReadTimeout).
  //
  // TYPE A changes no byte: the data pass as the server sends them, in both directions.
  // With DataPortProtection ftpdpsPrivate the data connection runs TLS as a client over a
  // clone of the control handler, offering its session and checking the certificate
  // against the control connection's host name.

  /// Use the address of a PASV, CPSV or EPSV reply (for a server whose data address really
  /// differs from its control address). False by default.
  bool UsePassiveReplyAddress() const { return FUsePassiveReplyAddress; }
  void SetUsePassiveReplyAddress(bool AValue) { FUsePassiveReplyAddress = AValue; }
  /// The most bytes a listing may have; past it the data connection is dropped, ABOR sent and
  /// EZnFTPException raised. 128 MiB by default.
  int64_t MaxListingSize() const { return FMaxListingSize; }
  void SetMaxListingSize(int64_t AValue) { FMaxListingSize = AValue; }
  bool ListIsMLSD() const { return FListIsMLSD; }
  /// The ident of the parser that read the last listing ('' before DirectoryListing is read).
  const std::string& DirFormat() const { return FDirFormat; }
  const TZnFTPListBase* DetectedParserClass() const { return FDetectedParserClass; }
  /// The entries of the last listing, parsed when first read (OnDirParseStart twice,
  /// OnDirParseEnd once).
  TZnFTPListItems* DirectoryListing();

  /// Downloads ASourceFile into ADest (from position 0, or resumed at ADest's position with
  /// AResume when the server supports REST).
  void Get(const std::string& ASourceFile, TStream* ADest, bool AResume = false);
  /// Downloads into a file: created when missing; an existing one is replaced with
  /// ACanOverwrite (no resume), appended to with AResume (not ACanOverwrite), otherwise
  /// EZnFTPFileAlreadyExists before anything is sent.
  void Get(const std::string& ASourceFile, const std::string& ADestFile, bool ACanOverwrite = false,
           bool AResume = false);
  /// STOR (the whole stream) or, with AAppend, APPE (from the current position).
  void Put(TStream* ASource, const std::string& ADestFile, bool AAppend = false);
  /// An empty ADestFile takes the source's file name.
  void Put(const std::string& ASourceFile, const std::string& ADestFile = "", bool AAppend = false);
  /// STOU with the whole stream.
  void StoreUnique(TStream* ASource);
  void StoreUnique(const std::string& ASourceFile);
  /// LIST (ADetails) or NLST with ASpecifier, under TYPE A; under machine listings MLSD
  /// with ASpecifier unless it starts with "-" or holds "*" or "?". ADest may be nullptr.
  void List(TStrings* ADest, const std::string& ASpecifier = "", bool ADetails = true);
  void List(const std::string& ASpecifier = "", bool ADetails = true) { List(nullptr, ASpecifier, ADetails); }
  /// MLSD.
  void ExtListDir(TStrings* ADest, const std::string& ADirectory = "");
  /// MLST over the control connection: the fact lines into ADest (cleared) and, when given,
  /// parsed into AFList.
  void ExtListItem(TStrings* ADest, TZnFTPListItems* AFList, const std::string& AItem = "");
  void ExtListItem(TStrings& ADest, const std::string& AItem = "") { ExtListItem(&ADest, nullptr, AItem); }
  void ExtListItem(TZnFTPListItems& AFList, const std::string& AItem = "");
  /// Server to server: this site sends ASourceFile to AToSite.
  bool SiteToSiteUpload(TZnFTP* AToSite, const std::string& ASourceFile, const std::string& ADestFile = "");
  /// Server to server: AFromSite sends ASourceFile to this site.
  bool SiteToSiteDownload(TZnFTP* AFromSite, const std::string& ASourceFile, const std::string& ADestFile = "");

  // -- File commands

  void Noop();
  void MakeDir(const std::string& ADir);
  void RemoveDir(const std::string& ADir);
  void Delete(const std::string& AFile);
  void ChangeDir(const std::string& ADir);
  void ChangeDirUp();
  /// The name in the PWD reply's first pair of quotes, a doubled quote read as one; ''
  /// without quotes.
  std::string RetrieveCurrentDir();
  void Site(const std::string& ACommand);
  void Rename(const std::string& AOld, const std::string& ANew);
  void Allocate(int64_t ABytes);
  void StructureMount(const std::string& APath);
  void FileStructure(TZnFTPDataStructure AStructure);
  /// The size the server reports; -1 when unknown.
  int64_t Size(const std::string& AFile);
  void Status(TStrings& AList);
  void Help(TStrings& AHelp, const std::string& ACommand = "");
  /// MDTM as local time (or UTC with AAsGMT); 0 when the server does not say.
  TDateTime FileDate(const std::string& AFile, bool AAsGMT = false);
  /// COMB, only when the server lists it and AParts is not empty.
  void CombineFiles(const std::string& ATarget, const TStrings& AParts);
  /// XCRC when listed; -1 when unknown.
  int64_t CRC(const std::string& AFile, int64_t AStart = 0, int64_t AEnd = 0);
  bool SupportsVerification();
  void SetModTime(const std::string& AFile, TDateTime ALocalTime);
  void SetModTimeGMT(const std::string& AFile, TDateTime AGMTTime);
  /// Compares the server's XSHA1, XMD5 or XCRC of ARemoteFile with the stream's bytes from
  /// AStartPoint (AByteCount of them when positive). CRC-32 values compare as numbers,
  /// digests without regard to case.
  bool VerifyFile(TStream* ALocalStream, const std::string& ARemoteFile, int64_t AStartPoint = 0,
                  int64_t AByteCount = 0);
  bool VerifyFile(const std::string& ALocalFile, const std::string& ARemoteFile = "", int64_t AStartPoint = 0,
                  int64_t AByteCount = 0);

  virtual void DoBeforeGet();
  virtual void DoBeforePut(TStream* AStream);
  virtual void DoAfterGet(TStream* AStream);
  virtual void DoAfterPut();
  /// Writes ABOR and disconnects the data connection; during a transfer AbortRequested
  /// tells the transferring thread to read the abort replies, otherwise the reply is read.
  virtual void Abort();
  /// Disconnects DataChannel when there is one.
  virtual void KillDataChannel();
  /// Before every data-port request: PBSZ 0, PROT C/P and, with UseCCC, CCC, while the
  /// control connection is encrypted and CCC has not been issued. A refused CCC raises its
  /// reply (EZnReplyRFCError); the connection stays encrypted.
  void SendDataSettings();
  /// Raises EZnFTPException when AText holds CR, LF or NUL.
  static void CheckCmdArgument(const std::string& AText);

protected:
  TZnReplyClass GetReplyClass() const override { return TZnReplyFTP::Class(); }
  /// The multi-line reply of RFC 959 4.2: after "NNN-" lines are read until one starts with
  /// "NNN " (or is "NNN" alone), within MaxReplyLines.
  void GetInternalResponse() override;
  /// Writes QUIT and reads the answer when it comes within 10 ms.
  void DisconnectNotifyPeer() override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  void Loaded() override;

  virtual void DoOnBannerBeforeLogin(const std::string& AText);
  virtual void DoOnBannerAfterLogin(const std::string& AText);
  virtual void DoAfterLogin();
  virtual void DoCustomFTPProxy();
  /// The password to send after the last reply: the RFC 2289 answer to a challenge in it,
  /// else Password.
  std::string GetLoginPassword();
  bool IsAccountNeeded();
  void CheckAccount();
  void SendTransferType();

  std::unique_ptr<TZnTCPConnection> FDataChannel;
  TStringList FListResult;
  std::unique_ptr<TZnFTPListItems> FDirectoryListing;

  /// Opens the data connection for ACommand (passive or active) and sends it (with REST at
  /// ARestart when not negative), reading its reply with AReplies.
  void OpenDataChannel(const std::string& ACommand, int64_t ARestart, const std::vector<int16_t>& AReplies,
                       bool AWriteCommandFirst);
  void InternalGet(const std::string& ACommand, TStream* ADest, bool AResume);
  void InternalPut(const std::string& ACommand, TStream* ASource, bool AFromBeginning);
  void FinalizeDataOperation();
  /// The data connection's handler: a clone of the control handler (pass-through) for
  /// ftpdpsPrivate, else a plain socket handler, with the control handler's settings.
  void InitDataChannel(TZnTCPConnection* AChannel);
  /// PASV/CPSV (227) or EPSV (229): the host and port to connect to.
  void SendPassive(std::string& VIP, int32_t& VPort);
  void SendCPassive(std::string& VIP, int32_t& VPort);
  void SendEPassive(std::string& VIP, int32_t& VPort);
  void SendPort(const std::string& AIP, int32_t APort);
  void SendEPort(const std::string& AIP, int32_t APort, TZnIPVersion AIPVersion);
  /// The address data connections go to when the passive reply's address is not used.
  std::string ControlPeerAddress() const;
  void SendSSCNOff();
  void SendPret(const std::string& ACommand);
  static bool SiteToSite(TZnFTP* ASource, TZnFTP* ADest, const std::string& ASourceFile, const std::string& ADestFile,
                         bool AUpload);

private:
  void ResetSessionState();
  void CheckLoginArguments();
  void NegotiateAUTH();
  void LoginDialogue();
  /// USER AUser; on 331 PASS APass (AAcct: then the account step); the login's reply codes.
  int16_t SendUserPass(const std::string& AUser, const std::string& APass, bool AAcct,
                       const std::vector<int16_t>& AUserCodes, const std::vector<int16_t>& APassCodes);
  /// The pre-login to the proxy, skipped without a proxy user name.
  void ProxyPreLogin(const std::vector<int16_t>& APassCodes, bool AAcct);
  std::string TargetHost() const;
  void DoTryNATFastTrack();
  void AskSystemAndZone();
  void ReturnToClearText();
  /// The feature line whose first word is AName, after it (trimmed); false when none.
  bool FeatRest(const std::string& AName, std::string& VRest);

  std::string FUsername;
  std::string FPassword;
  std::string FAccount;
  bool FAutoLogin = true;
  bool FPassive = false;
  TZnFTPTransferType FTransferType = ftBinary;
  int32_t FTransferTimeout = 0;
  int32_t FDataPort = 0;
  int32_t FDataPortMin = 0;
  int32_t FDataPortMax = 0;
  std::string FExternalIP;
  bool FUseExtensionDataPort = false;
  bool FTryNATFastTrack = false;
  bool FUseMLIS = false;
  TAuthCmd FAUTHCmd = tAuto;
  TZnFTPDataPortSecurity FDataPortProtection = ftpdpsClear;
  bool FUseCCC = false;
  TZnFtpProxySettings FProxySettings;
  TZnFTPClientIdentifier FClientInfo;
  TZnZLibCompressorBase* FCompressor = nullptr;  // not owned; cleared on free notification

  TZnReplyFTP FLoginReply;
  std::string FServerSystemText;
  TZnFTPTZInfo FTZInfo;
  TStringList FServerLanguages;
  TZnFTPTransferMode FActiveTransferMode = dmStream;
  bool FControlTLSActive = false;
  bool FCCCIssued = false;
  bool FSSCNActive = false;
  bool FExtendedPortsActive = false;
  bool FNATFastTrackActive = false;
  bool FMachineListsActive = false;
  bool FResumeProbed = false;
  bool FResumeProbeResult = false;
  TZnThreadSafeBoolean FAbortRequested;
  int32_t FZLevel = 7;
  int32_t FZWindowBits = 15;
  int32_t FZMemLevel = 8;
  int32_t FZStrategy = 0;

  bool FUsePassiveReplyAddress = false;
  int64_t FMaxListingSize = int64_t(128) * 1024 * 1024;
  bool FListIsMLSD = false;
  bool FListingParsed = false;
  std::string FDirFormat;
  const TZnFTPListBase* FDetectedParserClass = nullptr;
  // Guards FDataChannel's existence and the abort flag between the transfer and Abort.
  mutable std::mutex FDataLock;
  // Serialises writes on the control connection (Abort writes from a second thread).
  std::mutex FWriteLock;
  bool FTransferInProgress = false;
  // The transfer's end has been decided (aborted or not) and its replies are being read: an
  // Abort from another thread then has nothing left to stop.
  bool FFinalizing = false;
  bool FTransferCommandAccepted = false;  // the transfer command's reply was a preliminary one
  // The listener of an active transfer (its socket only).
  std::unique_ptr<TZnSocketHandle> FDataListener;
};

}  // namespace Zarn
