#pragma once
// The FTP server (RFC 959 and its extensions). A command server: one thread per control
// connection reads Telnet-framed command lines and runs them through a table of command
// handlers. It serves no files of its own: every file operation goes to the
// TZnFTPBaseFileSystem assigned to FTPFileSystem or, without one, to the matching event.
//
// This unit holds the component, the connection context, the security options, the whole
// command table, the command-line reader, the greeting and login (USER, PASS, anonymous
// accounts, a user manager, the attempt limit and delay), REIN and QUIT, the path
// processing, and the commands that act on files without a data connection (CWD ... SITE
// UTIME). ZnFTPServerData.cpp holds the data connections (TZnDataChannel, PORT, EPRT,
// PASV, EPSV, ...), the transfers (RETR, STOR, LIST, MLSD, ...), ABOR, the TLS commands
// (AUTH, PBSZ, PROT, CCC, SSCN) and the informational ones (HELP, FEAT, SYST, STAT, OPTS).
//
// Data connections. With the default security options a data connection only ever goes to,
// or comes from, the control connection's peer (addresses compared as binary addresses),
// and never to ports 1-1024. Clearing RequirePORTFromSameIP (for site-to-site copies into
// this server) lets a client aim the server at any third party: leave it set unless every
// user is trusted. A passive listener and an active connect give up after
// DataConnectionTimeout; a transfer polls the control connection between 102400-byte
// chunks, answering ABOR and STAT at once and queueing up to 64 other lines, which run
// after the transfer's final reply (a 65th closes the connection with 421).
//
// Paths. Every path the server hands to the file system or an event is canonical: it starts
// with "/", has no empty, "." or ".." segments (".." removes one segment and never climbs
// above "/"), and holds no NUL; a client path with NUL is answered 501. The working
// directory a hook hands back is made canonical too. This bounds what a client can name; a
// file system that maps the paths onto a real directory must still keep symbolic links from
// leading out of it.
//
// Command lines. A line longer than the connection's MaxLineLength, or holding NUL or a CR
// not followed by LF, is answered with the syntax-error reply and not run. Between commands
// the connection's thread blocks until the client sends or closes. Control sockets have
// SO_OOBINLINE set: clients send part of an abort as urgent data, which must stay in the
// stream.
//
// Events run on the connection's thread, concurrently for different connections.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Zarn/Core/ZnContext.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPBaseFileSystem.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPCommon.h>
#include <Zarn/Protocols/FileTransfer/ZnReplyFTP.h>
#include <Zarn/Protocols/Foundation/ZnExplicitTLSClientServerBase.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Protocols/Foundation/ZnUserAccounts.h>
#include <Zarn/Rtl/Classes.h>

namespace Zarn {

class TZnFTPServer;
class TZnFTPServerContext;
class TZnDataChannel;
class TZnTCPConnection;
class TZnFTPListItem;
class TZnZLibCompressorBase;

enum TZnFTPUserType { utNone, utAnonymousUser, utNormalUser };
enum TZnFTPDirFormat { ftpdfDOS, ftpdfUnix, ftpdfEPLF, ftpdfCustom, ftpdfOSDependent };
enum TZnFTPPathProcessing { ftppDOS, ftppUnix, ftpOSDependent, ftppCustom };
enum TZnMLSDAttr {
  mlsdUniqueID,
  mlsdPerms,
  mlsdUnixModes,
  mlsdUnixOwner,
  mlsdUnixGroup,
  mlsdFileCreationTime,
  mlsdFileLastAccessTime,
  mlsdWin32Attributes
};
using TZnMLSDAttrs = TSet<TZnMLSDAttr>;
/// The facts MLST and MLSD print.
enum TZnFTPFactOutput {
  ItemType,
  Modify,
  Size,
  Perm,
  CreateTime,
  UnixMODE,
  UnixOwner,
  UnixGroup,
  Unique,
  LastAccessTime,
  WinAttribs,
  WinDriveType,
  WinDriveLabel
};
using TZnFTPFactOutputs = TSet<TZnFTPFactOutput>;
/// The direction of a transfer: the server sends (ftpRetr) or receives (ftpStor).
enum TZnFTPOperation { ftpRetr, ftpStor };
/// The states of the command-line reader's Telnet framing.
enum TZnFTPTelnetState {
  tsData,
  tsCheckCR,
  tsIAC,
  tsWill,
  tsDo,
  tsWont,
  tsDont,
  tsNegotiate,
  tsNegotiateData,
  tsNegotiateIAC,
  tsInterrupt,
  tsInterruptIAC
};

ZN_EXCEPTION_CLASS(EZnFTPServerException, EZnException);
ZN_TLS_EXCEPTION_CLASS(EZnFTPImplicitTLSRequiresSSL, EZnFTPServerException, RSFTPImplicitTLSRequiresSSL);
ZN_TLS_EXCEPTION_CLASS(EZnFTPCannotBeNegative, EZnFTPServerException, RSFTPPropertyCannotBeNegative);
ZN_TLS_EXCEPTION_CLASS(EZnFTPBoundPortMinLess, EZnFTPServerException, RSFTPBoundPortMinLess);
ZN_TLS_EXCEPTION_CLASS(EZnFTPBoundPortMaxGreater, EZnFTPServerException, RSFTPBoundPortMaxGreater);
/// A listing asked for while neither a file system nor OnListDirectory can give one.
ZN_TLS_EXCEPTION_CLASS(EZnFTPServerNoOnListDirectory, EZnFTPServerException, RSFTPNoOnListDirectory);
/// A client path the server refuses to hand on (it holds NUL); answered 501.
ZN_EXCEPTION_CLASS(EZnFTPInvalidPath, EZnFTPServerException);

/// The security settings of a server, copied into each connection.
class TZnFTPSecurityOptions : public TPersistent {
public:
  TZnFTPSecurityOptions() = default;

  /// Failed PASS in a row before the user is disconnected; 0 = no limit. Default 3.
  uint32_t PasswordAttempts() const { return FPasswordAttempts; }
  void SetPasswordAttempts(uint32_t AValue) { FPasswordAttempts = AValue; }
  /// Milliseconds the connection sleeps after every failed PASS, however it was checked
  /// (anonymous, user manager or OnUserLogin); 0 = none. Default 3000.
  uint32_t InvalidPassDelay() const { return FInvalidPassDelay; }
  void SetInvalidPassDelay(uint32_t AValue) { FInvalidPassDelay = AValue; }
  /// A passive data connection must come from the control connection's peer (default true).
  bool RequirePASVFromSameIP() const { return FRequirePASVFromSameIP; }
  void SetRequirePASVFromSameIP(bool AValue) { FRequirePASVFromSameIP = AValue; }
  /// PORT/EPRT must name the control connection's peer (default true). Clearing it (for
  /// site-to-site copies into this server) lets any client aim the server's data
  /// connections at third parties (the FTP bounce): only for trusted users.
  bool RequirePORTFromSameIP() const { return FRequirePORTFromSameIP; }
  void SetRequirePORTFromSameIP(bool AValue) { FRequirePORTFromSameIP = AValue; }
  /// PORT/EPRT to ports 1-1024 are refused (default true).
  bool NoReservedRangePORT() const { return FNoReservedRangePORT; }
  void SetNoReservedRangePORT(bool AValue) { FNoReservedRangePORT = AValue; }
  bool BlockAllPORTTransfers() const { return FBlockAllPORTTransfers; }
  void SetBlockAllPORTTransfers(bool AValue) { FBlockAllPORTTransfers = AValue; }
  bool DisableSYSTCommand() const { return FDisableSYSTCommand; }
  void SetDisableSYSTCommand(bool AValue) { FDisableSYSTCommand = AValue; }
  bool DisableSTATCommand() const { return FDisableSTATCommand; }
  void SetDisableSTATCommand(bool AValue) { FDisableSTATCommand = AValue; }
  /// CCC is accepted (and offered in FEAT); default false.
  bool PermitCCC() const { return FPermitCCC; }
  void SetPermitCCC(bool AValue) { FPermitCCC = AValue; }

  /// Copies all nine from another TZnFTPSecurityOptions; other sources go to the inherited.
  void Assign(const TPersistent* ASource) override;

private:
  uint32_t FPasswordAttempts = 3;
  uint32_t FInvalidPassDelay = 3000;
  bool FRequirePASVFromSameIP = true;
  bool FRequirePORTFromSameIP = true;
  bool FNoReservedRangePORT = true;
  bool FBlockAllPORTTransfers = false;
  bool FDisableSYSTCommand = false;
  bool FDisableSTATCommand = false;
  bool FPermitCCC = false;
};

/// What a file system needs to know of a connection.
class TZnFTPServerContextBase : public TZnContext {
public:
  TZnFTPServerContextBase(TZnTCPConnection* AConnection, TZnYarn* AYarn, TThreadList* AList = nullptr)
      : TZnContext(AConnection, AYarn, AList) {}

  TZnFTPUserType UserType() const { return FUserType; }
  void SetUserType(TZnFTPUserType AValue) { FUserType = AValue; }
  bool Authenticated() const { return FAuthenticated; }
  void SetAuthenticated(bool AValue) { FAuthenticated = AValue; }
  /// What ALLO announced; advisory only (never sets a file's size), cleared after each
  /// transfer.
  int64_t ALLOSize() const { return FALLOSize; }
  void SetALLOSize(int64_t AValue) { FALLOSize = AValue; }
  /// The working directory, canonical ("/" at the start).
  const std::string& CurrentDir() const { return FCurrentDir; }
  void SetCurrentDir(const std::string& AValue) { FCurrentDir = AValue; }
  const std::string& Username() const { return FUsername; }
  void SetUsername(const std::string& AValue) { FUsername = AValue; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& AValue) { FPassword = AValue; }
  /// The source of a pending rename: set by RNFR, cleared by the next command.
  const std::string& RenameFrom() const { return FRenameFrom; }
  void SetRenameFrom(const std::string& AValue) { FRenameFrom = AValue; }
  /// For the program; the server never reads them.
  const std::string& AppText() const { return FAppText; }
  void SetAppText(const std::string& AValue) { FAppText = AValue; }
  int32_t AppValue() const { return FAppValue; }
  void SetAppValue(int32_t AValue) { FAppValue = AValue; }

  /// Back to not logged in: UserType utNone, CurrentDir "/", the texts and numbers cleared.
  virtual void ReInitialize();

private:
  TZnFTPUserType FUserType = utNone;
  bool FAuthenticated = false;
  int64_t FALLOSize = 0;
  std::string FCurrentDir = "/";
  std::string FUsername;
  std::string FPassword;
  std::string FRenameFrom;
  std::string FAppText;
  int32_t FAppValue = 0;
};

/// A connection of a TZnFTPServer: the login and transfer state.
class TZnFTPServerContext : public TZnFTPServerContextBase {
public:
  TZnFTPServerContext(TZnTCPConnection* AConnection, TZnYarn* AYarn, TThreadList* AList = nullptr);
  ~TZnFTPServerContext() override;

  TZnFTPServer* Server() const { return FServer; }
  void SetServer(TZnFTPServer* AValue) { FServer = AValue; }
  /// Owned; a copy of the server's at ContextCreated.
  TZnFTPSecurityOptions& SecurityOptions() { return FSecurityOptions; }
  /// Copies AValue into SecurityOptions.
  void SetUserSecurity(const TZnFTPSecurityOptions& AValue) { FSecurityOptions.Assign(&AValue); }
  /// Set by REST (64-bit, not negative); taken by the next RETR or STOR.
  int64_t RestartPosition() const { return FRestartPosition; }
  void SetRestartPosition(int64_t AValue) { FRestartPosition = AValue; }
  const std::string& AuthMechanism() const { return FAuthMechanism; }
  void SetAuthMechanism(const std::string& AValue) { FAuthMechanism = AValue; }
  bool CCCIssued() const { return FCCCIssued; }
  void SetCCCIssued(bool AValue) { FCCCIssued = AValue; }
  TZnFTPTransferType DataType() const { return FDataType; }
  void SetDataType(TZnFTPTransferType AValue) { FDataType = AValue; }
  TZnFTPTransferMode DataMode() const { return FDataMode; }
  void SetDataMode(TZnFTPTransferMode AValue) { FDataMode = AValue; }
  int32_t DataPort() const { return FDataPort; }
  void SetDataPort(int32_t AValue) { FDataPort = AValue; }
  int32_t ProtectionBufferSize() const { return FProtectionBufferSize; }
  void SetProtectionBufferSize(int32_t AValue) { FProtectionBufferSize = AValue; }
  TZnFTPDataStructure DataStruct() const { return FDataStruct; }
  void SetDataStruct(TZnFTPDataStructure AValue) { FDataStruct = AValue; }
  int32_t LoginAttempts() const { return FLoginAttempts; }
  void SetLoginAttempts(int32_t AValue) { FLoginAttempts = AValue; }
  bool PASV() const { return FPASV; }
  void SetPASV(bool AValue) { FPASV = AValue; }
  bool EPSVAll() const { return FEPSVAll; }
  void SetEPSVAll(bool AValue) { FEPSVAll = AValue; }
  bool DataPortDenied() const { return FDataPortDenied; }
  void SetDataPortDenied(bool AValue) { FDataPortDenied = AValue; }
  TZnFTPDataPortSecurity DataProtection() const { return FDataProtection; }
  void SetDataProtection(TZnFTPDataPortSecurity AValue) { FDataProtection = AValue; }
  bool PBSZReceived() const { return FPBSZReceived; }
  void SetPBSZReceived(bool AValue) { FPBSZReceived = AValue; }
  TZnFTPFactOutputs MLSOpts() const { return FMLSOpts; }
  void SetMLSOpts(TZnFTPFactOutputs AValue) { FMLSOpts = AValue; }
  bool SSCNActive() const { return FSSCNActive; }
  void SetSSCNActive(bool AValue) { FSSCNActive = AValue; }
  int32_t UMASK() const { return FUMASK; }
  void SetUMASK(int32_t AValue) { FUMASK = AValue; }
  bool MSDOSDirStyle() const { return FMSDOSDirStyle; }
  void SetMSDOSDirStyle(bool AValue) { FMSDOSDirStyle = AValue; }
  int32_t ModeZLevel() const { return FModeZLevel; }
  void SetModeZLevel(int32_t AValue) { FModeZLevel = AValue; }
  int32_t ModeZWindowBits() const { return FModeZWindowBits; }
  void SetModeZWindowBits(int32_t AValue) { FModeZWindowBits = AValue; }
  int32_t ModeZMemLevel() const { return FModeZMemLevel; }
  void SetModeZMemLevel(int32_t AValue) { FModeZMemLevel = AValue; }
  int32_t ModeZStrategy() const { return FModeZStrategy; }
  void SetModeZStrategy(int32_t AValue) { FModeZStrategy = AValue; }
  /// The four MODE Z parameters back to 7, 15, 8, 0.
  void ResetZLibSettings();

  /// Authenticated; when false, ACommand's reply becomes 530 "Not logged in.".
  bool IsAuthenticated(TZnCommand* ACommand);
  /// Fire the server's DoOnDataPortBeforeBind / DoOnDataPortAfterBind for this context.
  void PortOnBeforeBind(TObject* ASender);
  void PortOnAfterBind(TObject* ASender);

  /// The inherited, then the transfer settings: TYPE, PORT, PBSZ, STRU, PASV, EPSV ALL,
  /// PROT.
  void ReInitialize() override;

  /// The data channel a set-up command made; nullptr when there is none.
  TZnDataChannel* DataChannel() const { return FDataChannel.get(); }
  /// Frees any previous channel and makes a new one (passive or active).
  void CreateDataChannel(bool APASV = false);
  /// Frees the data channel (its connection closed).
  void KillDataChannel();

private:
  friend class TZnFTPServer;
  friend class TZnDataChannel;

  std::unique_ptr<TZnDataChannel> FDataChannel;

  TZnFTPServer* FServer = nullptr;
  TZnFTPSecurityOptions FSecurityOptions;
  int64_t FRestartPosition = 0;
  std::string FAuthMechanism;
  bool FCCCIssued = false;
  TZnFTPTransferType FDataType = ftASCII;
  TZnFTPTransferMode FDataMode = dmStream;
  int32_t FDataPort = 0;
  int32_t FProtectionBufferSize = 0;
  TZnFTPDataStructure FDataStruct = dsFile;
  int32_t FLoginAttempts = 0;
  bool FPASV = false;
  bool FEPSVAll = false;
  bool FDataPortDenied = false;
  TZnFTPDataPortSecurity FDataProtection = ftpdpsClear;
  bool FPBSZReceived = false;
  TZnFTPFactOutputs FMLSOpts{ItemType, Modify, Size};
  bool FSSCNActive = false;
  int32_t FUMASK = 22;
  bool FMSDOSDirStyle = false;
  int32_t FModeZLevel = 7;
  int32_t FModeZWindowBits = 15;
  int32_t FModeZMemLevel = 8;
  int32_t FModeZStrategy = 0;
  // The previous command was a successful RNFR (RNTO may run); set by RNFR, taken by the
  // next command.
  bool FRenameArmed = false;
  bool FRenameReady = false;
};

// -- Event types; ASender is the connection's context.

using TZnOnBanner = std::function<void(TZnFTPServerContext* ASender, TZnReply* AGreeting)>;
using TOnFTPUserLoginEvent = std::function<void(TZnFTPServerContext* ASender, const std::string& AUsername,
                                                const std::string& APassword, bool& AAuthenticated)>;
using TOnAfterUserLoginEvent = std::function<void(TZnFTPServerContext* ASender)>;
using TOnDataPortBind = std::function<void(TZnFTPServerContext* ASender)>;
using TOnDirectoryEvent = std::function<void(TZnFTPServerContext* ASender, std::string& VDirectory)>;
using TOnGetFileSizeEvent =
    std::function<void(TZnFTPServerContext* ASender, const std::string& AFilename, int64_t& VFileSize)>;
using TOnGetFileDateEvent =
    std::function<void(TZnFTPServerContext* ASender, const std::string& AFilename, TDateTime& VFileDate)>;
using TOnListDirectoryEvent =
    std::function<void(TZnFTPServerContext* ASender, const std::string& APath, TZnFTPListOutput* ADirectoryListing,
                       const std::string& ACmd, const std::string& ASwitches)>;
using TOnCustomListDirectoryEvent =
    std::function<void(TZnFTPServerContext* ASender, const std::string& APath, TStrings* ADirectoryListing,
                       const std::string& ACmd, const std::string& ASwitches)>;
using TOnRenameFileEvent = std::function<void(TZnFTPServerContext* ASender, const std::string& ARenameFromFile,
                                              const std::string& ARenameToFile)>;
using TOnFileEvent = std::function<void(TZnFTPServerContext* ASender, const std::string& APathName)>;
using TOnRetrieveFileEvent = std::function<void(TZnFTPServerContext* ASender, const std::string& AFileName,
                                                std::unique_ptr<TStream>& VStream)>;
using TOnStoreFileEvent = std::function<void(TZnFTPServerContext* ASender, const std::string& AFileName,
                                             bool AAppend, std::unique_ptr<TStream>& VStream)>;
using TZnOnFTPStatEvent = std::function<void(TZnFTPServerContext* ASender, TStrings* AStatusInfo)>;
using TOnCombineFiles =
    std::function<void(TZnFTPServerContext* ASender, const std::string& ATargetFileName, TStrings* AParts)>;
using TOnCheckSumFile = std::function<void(TZnFTPServerContext* ASender, const std::string& AFileName,
                                           std::unique_ptr<TStream>& VStream)>;
using TOnCacheChecksum =
    std::function<void(TZnFTPServerContext* ASender, const std::string& AFileName, std::string& VCheckSum)>;
using TOnVerifyChecksum =
    std::function<void(TZnFTPServerContext* ASender, const std::string& AFileName, const std::string& ACheckSum)>;
using TOnSetFileDateEvent =
    std::function<void(TZnFTPServerContext* ASender, const std::string& AFileName, TDateTime& AFileTime)>;
using TOnCheckFileEvent = std::function<void(TZnFTPServerContext* ASender, const std::string& APathName, bool& VExist)>;
using TOnSetATTRIB = std::function<void(TZnFTPServerContext* ASender, uint32_t& VAttr, const std::string& AFileName,
                                        bool& VAUth)>;
using TOnSiteUMASK = std::function<void(TZnFTPServerContext* ASender, int32_t& VUMASK, bool& VAUth)>;
using TOnSiteCHMOD = std::function<void(TZnFTPServerContext* ASender, int32_t& APermissions,
                                        const std::string& AFileName, bool& VAUth)>;
using TOnSiteCHOWN = std::function<void(TZnFTPServerContext* ASender, std::string& AOwner, std::string& AGroup,
                                        const std::string& AFileName, bool& VAUth)>;
using TOnSiteCHGRP = std::function<void(TZnFTPServerContext* ASender, std::string& AGroup,
                                        const std::string& AFileName, bool& VAUth)>;
using TOnSiteUTIME = std::function<void(TZnFTPServerContext* ASender, const std::string& AFileName,
                                        TDateTime& VLastAccessTime, TDateTime& VLastModTime, TDateTime& VCreateDate,
                                        bool& VAUth)>;
using TOnCustomPathProcess = std::function<void(TZnFTPServerContext* ASender, std::string& VPath)>;
using TZnOnPASV =
    std::function<void(TZnFTPServerContext* ASender, std::string& VIP, uint16_t& VPort, TZnIPVersion AIPVer)>;
using TZnOnMLST =
    std::function<void(TZnFTPServerContext* ASender, const std::string& APath, TZnFTPListOutput* ADirectoryListing)>;
using TZnOnClientID = std::function<void(TZnFTPServerContext* ASender, const std::string& AID)>;
using TZnOnGetCustomListFormat = std::function<void(TZnFTPServer* ASender, TZnFTPListItem* AItem, std::string& VText)>;

/// The Telnet framing of the command reader, byte by byte (state machine of
/// TZnFTPTelnetState). Bytes the reader must send back (option refusals, the abort-output
/// answer) are appended to the answer passed to Feed.
class TZnFTPTelnetReader {
public:
  enum TResult { trMore, trLine };
  /// AMaxLineLength <= 0: no limit.
  explicit TZnFTPTelnetReader(int32_t AMaxLineLength) : FMaxLineLength(AMaxLineLength) {}

  /// Takes one byte; trLine when it ended a line (Line, Overlong and Unclean then tell it).
  TResult Feed(uint8_t AByte, TZnBytes& VAnswer);
  /// The line read so far, without its terminator; after an overlong line its first bytes.
  const std::string& Line() const { return FLine; }
  /// The line went past the limit: its rest was dropped up to its end.
  bool Overlong() const { return FOverlong; }
  /// The line holds NUL or a CR not followed by LF.
  bool Unclean() const { return FUnclean; }
  TZnFTPTelnetState State() const { return FState; }

private:
  void Append(char AChar);

  int32_t FMaxLineLength;
  TZnFTPTelnetState FState = tsData;
  std::string FLine;
  bool FOverlong = false;
  bool FUnclean = false;
};

/// The data connection of one transfer: made by a set-up command (PORT, EPRT: active; PASV,
/// EPSV, ...: passive, listening already), used by one transfer command and freed when it
/// ends. Lives on the control connection's thread.
class TZnDataChannel : public TObject {
public:
  TZnDataChannel(bool APASV, TZnFTPServerContext* AControlContext, bool ARequirePASVFromSameIP,
                 TZnFTPServer* AServer);
  ~TZnDataChannel() override;

  TZnFTPServerContext* Context() const { return FContext; }
  TZnFTPServer* Server() const { return FServer; }
  /// A TZnSimpleServer (passive) or a TZnTCPClient (active), with its I/O handler.
  TZnTCPConnection* Connection() const { return FConnection.get(); }
  bool IsPASV() const { return FPASV; }
  /// The final reply after a transfer that succeeded, or failed; the setters copy.
  TZnReply& OKReply() { return *FOKReply; }
  void SetOKReply(const TZnReply& AValue) { FOKReply->Assign(&AValue); }
  TZnReply& ErrorReply() { return *FErrorReply; }
  void SetErrorReply(const TZnReply& AValue) { FErrorReply->Assign(&AValue); }
  /// The final reply being built; empty at creation.
  TZnReply& ReplyToSend() { return *FReplyToSend; }
  TZnFTPOperation FtpOperation() const { return FFtpOperation; }
  void SetFtpOperation(TZnFTPOperation AValue) { FFtpOperation = AValue; }
  /// What is transferred: a TStream, or a TStrings of listing lines; owned.
  TObject* Data() const { return FData.get(); }
  void SetData(std::unique_ptr<TObject> AValue) { FData = std::move(AValue); }
  /// Start TLS when the data connection opens (PROT P).
  bool NegotiateTLS() const { return FNegotiateTLS; }
  void SetNegotiateTLS(bool AValue) { FNegotiateTLS = AValue; }
  /// Take the client side of the data connection's TLS handshake (CPSV).
  bool TLSClientRole() const { return FTLSClientRole; }
  void SetTLSClientRole(bool AValue) { FTLSClientRole = AValue; }
  bool RequirePASVFromSameIP() const { return FRequirePASVFromSameIP; }
  /// Set when ABOR disconnected the data connection.
  bool Stopped() const { return FStopped; }
  /// The data connection's peer; "" and 0 before it is connected.
  std::string PeerIP() const;
  int32_t PeerPort() const;

  /// Active: the address and port to connect to; passive: the listener's own.
  void SetPortParameters(const std::string& AIP, int32_t APort, TZnIPVersion AIPVersion);
  /// Opens the data connection: accepts the one peer (polling the control connection, so
  /// ABOR ends the wait; a peer other than the control connection's gets the 504 refusal)
  /// or connects out, within the server's DataConnectionTimeout; then TLS when
  /// NegotiateTLS (AConnectMode: SSCN's client role). On failure ErrorReply is written on
  /// the control connection and the exception raised again.
  void InitOperation(bool AConnectMode);
  /// Stopped, and the data connection disconnected.
  void Stop();

private:
  friend class TZnFTPServer;
  friend class TUrgentAbortWatch;

  TZnFTPServerContext* FContext;
  TZnFTPServer* FServer;
  bool FPASV;
  std::unique_ptr<TZnTCPConnection> FConnection;
  std::unique_ptr<TZnReply> FOKReply;
  std::unique_ptr<TZnReply> FErrorReply;
  std::unique_ptr<TZnReply> FReplyToSend;
  TZnFTPOperation FFtpOperation = ftpRetr;
  std::unique_ptr<TObject> FData;
  bool FNegotiateTLS = false;
  bool FTLSClientRole = false;
  bool FRequirePASVFromSameIP;
  bool FStopped = false;
  // A transfer runs on this channel: ABOR's own reply waits for the transfer's.
  bool FInTransfer = false;
  bool FAbortPending = false;
  // Control lines that arrived during the transfer, run after its final reply.
  std::vector<std::string> FQueue;
  // Held around closing the data connection and the urgent-abort shutdown of its socket,
  // which another thread may do (see DoDataChannelOperation).
  std::mutex FSocketLock;
};

class TZnFTPServer : public TZnExplicitTLSServer {
public:
  /// Every default of the component: DefaultPort 21 (990 under implicit TLS), DefaultDataPort
  /// 20 (989), the greeting 220 "Zarn FTP Server ready.", the anonymous account names, the
  /// security options with their defaults.
  explicit TZnFTPServer(TComponent* AOwner = nullptr);
  /// Stops the server: its connections call this class's operations.
  ~TZnFTPServer() override;

  // -- Properties

  TZnZLibCompressorBase* Compressor() const { return FCompressor; }
  void SetCompressor(TZnZLibCompressorBase* AValue);
  const std::string& CustomSystID() const { return FCustomSystID; }
  void SetCustomSystID(const std::string& AValue) { FCustomSystID = AValue; }
  TZnFTPDirFormat DirFormat() const { return FDirFormat; }
  void SetDirFormat(TZnFTPDirFormat AValue) { FDirFormat = AValue; }
  TZnFTPPathProcessing PathProcessing() const { return FPathProcessing; }
  void SetPathProcessing(TZnFTPPathProcessing AValue) { FPathProcessing = AValue; }
  /// The inherited (DefaultPort between 21 and 990), then DefaultDataPort between 20 and 989.
  void SetUseTLS(TZnUseTLS AValue) override;
  bool AllowAnonymousLogin() const { return FAllowAnonymousLogin; }
  void SetAllowAnonymousLogin(bool AValue) { FAllowAnonymousLogin = AValue; }
  /// User names that mean an anonymous login (case ignored); the setter copies.
  TStrings& AnonymousAccounts() { return FAnonymousAccounts; }
  void SetAnonymousAccounts(const TStrings* AValue);
  /// An anonymous password must contain "@" or "." (default true).
  bool AnonymousPassStrictCheck() const { return FAnonymousPassStrictCheck; }
  void SetAnonymousPassStrictCheck(bool AValue) { FAnonymousPassStrictCheck = AValue; }
  int32_t DefaultDataPort() const { return FDefaultDataPort; }
  void SetDefaultDataPort(int32_t AValue) { FDefaultDataPort = AValue; }
  /// Not owned: cleared when the component goes.
  TZnFTPBaseFileSystem* FTPFileSystem() const { return FFTPFileSystem; }
  void SetFTPFileSystem(TZnFTPBaseFileSystem* AValue);
  TZnFTPSecurityOptions& FTPSecurityOptions() { return FFTPSecurityOptions; }
  void SetFTPSecurityOptions(const TZnFTPSecurityOptions& AValue) { FFTPSecurityOptions.Assign(&AValue); }
  const std::string& EndOfHelpLine() const { return FEndOfHelpLine; }
  void SetEndOfHelpLine(const std::string& AValue) { FEndOfHelpLine = AValue; }
  int32_t PASVBoundPortMin() const { return FPASVBoundPortMin; }
  /// EZnFTPCannotBeNegative below 0; EZnFTPBoundPortMinLess when not below a set maximum.
  void SetPASVBoundPortMin(int32_t AValue);
  int32_t PASVBoundPortMax() const { return FPASVBoundPortMax; }
  /// EZnFTPCannotBeNegative below 0; EZnFTPBoundPortMaxGreater when not above a set minimum.
  void SetPASVBoundPortMax(int32_t AValue);
  /// Not owned: cleared when the component goes.
  TZnCustomUserManager* UserAccounts() const { return FUserAccounts; }
  void SetUserAccounts(TZnCustomUserManager* AValue);
  /// Stored, not read by the server.
  const std::string& SystemType() const { return FSystemType; }
  void SetSystemType(const std::string& AValue) { FSystemType = AValue; }
  TZnCommandHandlers& SITECommands();
  void SetSITECommands(const TZnCommandHandlers& AValue) { SITECommands().Assign(&AValue); }
  /// ABOR and STAT: what runs while a transfer is in progress.
  TZnCommandHandlers& TransferCommands();
  /// The OPTS sub-commands.
  TZnCommandHandlers& OPTSCommands();
  TZnMLSDAttrs MLSDFacts() const { return FMLSDFacts; }
  void SetMLSDFacts(TZnMLSDAttrs AValue) { FMLSDFacts = AValue; }
  /// 500 "Invalid SITE command."; the setter copies.
  TZnReply& ReplyUnknownSITCommand();
  void SetReplyUnknownSITCommand(const TZnReply& AValue) { ReplyUnknownSITCommand().Assign(&AValue); }
  /// Milliseconds a passive listener waits for its client, an active connect may take and a
  /// data connection may stay silent (default 60000); the failure answers 425 (426 once
  /// the transfer runs).
  int32_t DataConnectionTimeout() const { return FDataConnectionTimeout; }
  void SetDataConnectionTimeout(int32_t AValue) { FDataConnectionTimeout = AValue; }
  /// The LIST and NLST handlers of the main table (nullptr before the first start).
  TZnCommandHandler* CmdLIST() const { return FCmdLIST; }
  TZnCommandHandler* CmdNLST() const { return FCmdNLST; }

  // -- Events

  TZnOnBanner OnGreeting;
  TZnOnBanner OnLoginSuccessBanner;
  TZnOnBanner OnLoginFailureBanner;
  TZnOnBanner OnQuitBanner;
  TOnFTPUserLoginEvent OnUserLogin;
  TOnAfterUserLoginEvent OnAfterUserLogin;
  TOnDirectoryEvent OnChangeDirectory;
  TOnDirectoryEvent OnMakeDirectory;
  TOnDirectoryEvent OnRemoveDirectory;
  TOnGetFileSizeEvent OnGetFileSize;
  TOnGetFileDateEvent OnGetFileDate;
  TOnListDirectoryEvent OnListDirectory;
  TOnCustomListDirectoryEvent OnCustomListDirectory;
  TOnRenameFileEvent OnRenameFile;
  TOnFileEvent OnDeleteFile;
  TOnRetrieveFileEvent OnRetrieveFile;
  TOnStoreFileEvent OnStoreFile;
  TZnOnFTPStatEvent OnStat;
  TOnCombineFiles OnCombineFiles;
  TOnCheckSumFile OnCRCFile;
  TOnCacheChecksum OnMD5Cache;
  TOnVerifyChecksum OnMD5Verify;
  TOnSetFileDateEvent OnSetModifiedTime;
  TOnSetFileDateEvent OnSetCreationTime;
  TOnCheckFileEvent OnFileExistCheck;
  TOnSetATTRIB OnSetATTRIB;
  TOnSiteUMASK OnSiteUMASK;
  TOnSiteCHMOD OnSiteCHMOD;
  TOnSiteCHOWN OnSiteCHOWN;
  TOnSiteCHGRP OnSiteCHGRP;
  TOnSiteUTIME OnSiteUTIME;
  TOnCustomPathProcess OnCustomPathProcess;
  TOnDataPortBind OnDataPortBeforeBind;
  TOnDataPortBind OnDataPortAfterBind;
  TZnOnPASV OnPASVBeforeBind;
  TZnOnPASV OnPASVReply;
  TZnOnMLST OnMLST;
  TZnOnClientID OnClientID;

  // -- Path routines

  /// Under ftppDOS and ftpOSDependent every "\" becomes "/"; otherwise unchanged.
  std::string FTPNormalizePath(const std::string& APath) const;
  /// APath as the path the file system receives: canonical (see the unit's comment),
  /// joined to CurrentDir when relative. Under ftppCustom OnCustomPathProcess may rewrite
  /// it first. Raises EZnFTPInvalidPath for a path with NUL.
  std::string DoProcessPath(TZnFTPServerContext* AContext, const std::string& APath);
  /// One trailing delimiter dropped ("/" under ftppUnix, "/" or "\" under ftppDOS and
  /// ftpOSDependent; "" then becomes "/"); unchanged under ftppCustom.
  std::string IngoreLastPathDelin(const std::string& APath) const;
  /// The parent-directory path: "..\", "../", or DoProcessPath("..") under ftppCustom.
  std::string CDUPDir(TZnFTPServerContext* AContext);
  /// Every character one of "01234567" (true for "").
  static bool IsValidPermNumbers(const std::string& AValue);
  /// APath split at "/", empty and "." segments dropped, ".." removing one segment but never
  /// above "/", joined behind "/". Raises EZnFTPInvalidPath when APath holds NUL.
  static std::string CanonicalPath(const std::string& APath);

  // -- Checksums; AEnd is the position after the range, 0 = to the end.

  static std::string CalculateCRCHash(TStream* AStream, int64_t AStart, int64_t AEnd);
  static std::string CalculateMD5Checksum(TStream* AStream, int64_t AStart, int64_t AEnd);
  std::string GetMD5Checksum(TZnFTPServerContext* AContext, const std::string& AFileName);

  // -- Dispatch: the file system when assigned, else the event; with neither, nothing.

  void DoOnChangeDirectory(TZnFTPServerContext* AContext, std::string& VDirectory);
  void DoOnMakeDirectory(TZnFTPServerContext* AContext, std::string& VDirectory);
  void DoOnRemoveDirectory(TZnFTPServerContext* AContext, std::string& VDirectory);
  void DoOnDeleteFile(TZnFTPServerContext* AContext, const std::string& APathName);
  void DoOnRenameFile(TZnFTPServerContext* AContext, const std::string& ARenameFromFile,
                      const std::string& ARenameToFile);
  void DoOnGetFileSize(TZnFTPServerContext* AContext, const std::string& AFilename, int64_t& VFileSize);
  /// The file system's local time made UTC with the offset in force at that instant.
  void DoOnGetFileDate(TZnFTPServerContext* AContext, const std::string& AFilename, TDateTime& VFileDate);
  void DoOnSetModifiedTime(TZnFTPServerContext* AContext, const std::string& AFileName, TDateTime& VDateTime);
  /// The time as an MLS stamp (UTC), written back after the call.
  void DoOnSetModifiedTime(TZnFTPServerContext* AContext, const std::string& AFileName, std::string& VTime);
  void DoOnSetCreationTime(TZnFTPServerContext* AContext, const std::string& AFileName, TDateTime& VDateTime);
  void DoOnSetCreationTime(TZnFTPServerContext* AContext, const std::string& AFileName, std::string& VTime);
  void DoOnCRCFile(TZnFTPServerContext* AContext, const std::string& AFileName, std::unique_ptr<TStream>& VStream);
  void DoOnCombineFiles(TZnFTPServerContext* AContext, const std::string& ATargetFileName, TStrings* AParts);
  void DoOnFileExistCheck(TZnFTPServerContext* AContext, const std::string& APathName, bool& VExist);
  void DoOnMD5Cache(TZnFTPServerContext* AContext, const std::string& AFileName, std::string& VCheckSum);
  void DoOnMD5Verify(TZnFTPServerContext* AContext, const std::string& AFileName, const std::string& ACheckSum);
  void DoOnSetATTRIB(TZnFTPServerContext* AContext, uint32_t& VAttr, const std::string& AFileName, bool& VAUth);
  void DoOnSiteUMASK(TZnFTPServerContext* AContext, int32_t& VUMASK, bool& VAUth);
  void DoOnSiteCHMOD(TZnFTPServerContext* AContext, int32_t& APermissions, const std::string& AFileName,
                     bool& VAUth);
  void DoOnSiteCHOWN(TZnFTPServerContext* AContext, std::string& AOwner, std::string& AGroup,
                     const std::string& AFileName, bool& VAUth);
  void DoOnSiteCHGRP(TZnFTPServerContext* AContext, std::string& AGroup, const std::string& AFileName,
                     bool& VAUth);
  void DoOnCustomListDirectory(TZnFTPServerContext* AContext, const std::string& APath, TStrings* ADirectoryListing,
                               const std::string& ACmd, const std::string& ASwitches);
  void DoOnClientID(TZnFTPServerContext* AContext, const std::string& AID);

  // -- Data connections, listings, descriptions

  /// The passive set-up of PASV, P@SW, SPSV and CPSV: a listener on the control connection's
  /// local address (OnPASVBeforeBind may change it); VIP and VPort become the bound ones.
  /// False (the reply set) when refused.
  bool InternalPASV(TZnCommand* ACommand, std::string& VIP, uint16_t& VPort, TZnIPVersion& VIPVersion);
  /// Fills ADest with the lines of a listing of APath (LIST, NLST, STAT, MLSD, MLST).
  void ListDirectory(TZnFTPServerContext* AContext, std::string APath, TStrings* ADest, bool ADetails,
                     const std::string& ACmd, const std::string& ASwitches);
  /// Whether the a and T switches reach the listing writer.
  bool SupportTaDirSwitches(TZnFTPServerContext* AContext) const;
  /// Names in columns of ten characters after four blanks, each row ended by CR: one row
  /// below six names, else count div 6 rows with a seventh column on the first count mod 6.
  static std::string HelpText(const std::vector<std::string>& ANames);
  /// The MLST line of FEAT: each fact followed by "*;" when enabled, else ";".
  static std::string MLSFEATLine(TZnMLSDAttrs AFacts, TZnFTPFactOutputs AEnabled);
  /// The SYST text of the DirFormat.
  std::string DoSysType(TZnFTPServerContext* AContext) const;

  // -- Reply routines of the handlers

  /// 550 '"CMD" Command not implemented.'.
  void CmdNotImplemented(TZnCommand* ACommand);
  /// 550 "Requested action aborted: local error in processing.".
  void CmdFileActionAborted(TZnCommand* ACommand);
  /// 504 with the same text.
  void CmdTwineFileActionAborted(TZnCommand* ACommand);
  /// ACode "CMD Command successful.".
  void CmdCommandSuccessful(TZnCommand* ACommand, int32_t ACode = 250);
  /// Writes the syntax-error reply for the command's line now; the handler sends nothing more.
  void CmdSyntaxError(TZnCommand* ACommand);
  /// Writes Format("'%s': command not understood.", ALine with its first word upper-cased)
  /// with AReply's code (ReplyUnknownCommand's without one).
  void CmdSyntaxError(TZnContext* AContext, const std::string& ALine, TZnReply* AReply = nullptr);
  /// 421 "Service not available, closing control connection." and the close, through
  /// OnLoginFailureBanner.
  void DisconUser(TZnCommand* ACommand);
  /// The indented multi-line form for an FTP reply.
  static void SetRFCReplyFormat(TZnReply* AReply);

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  void ContextCreated(TZnContext* AContext) override;
  void DoConnect(TZnContext* AContext) override;
  void DoDisconnect(TZnContext* AContext) override;
  void DoReplyUnknownCommand(TZnContext* AContext, const std::string& ALine) override;
  TZnRepliesClass GetRepliesClass() const override;
  TZnReplyClass GetReplyClass() const override { return TZnReplyFTP::Class(); }
  void InitializeCommandHandlers() override;
  /// One command line through the Telnet reader. Blocks until the client sends or closes
  /// (EZnConnClosedGracefully then, or EZnReadTimeout after the connection's ReadTimeout
  /// when one is set); a refused line is answered here and read as "".
  std::string ReadCommandLine(TZnContext* AContext) override;
  std::unique_ptr<TZnReply> CreateGreeting() override;
  std::unique_ptr<TZnReply> CreateReplyUnknownCommand() override;
  std::unique_ptr<TZnReply> CreateHelpReply() override;

  virtual void DoOnDataPortBeforeBind(TZnFTPServerContext* AContext);
  virtual void DoOnDataPortAfterBind(TZnFTPServerContext* AContext);
  virtual void DoOnPASVBeforeBind(TZnFTPServerContext* AContext, std::string& VIP, uint16_t& VPort,
                                  TZnIPVersion AIPVersion);
  virtual void DoOnPASVReply(TZnFTPServerContext* AContext, std::string& VIP, uint16_t& VPort,
                             TZnIPVersion AIPVersion);
  /// Runs the transfer prepared in the context's data channel: opens the data connection,
  /// moves the data in 102400-byte chunks polling the control connection between them,
  /// sends the final reply, then runs the queued control lines and frees the channel.
  virtual void DoDataChannelOperation(TZnCommand* ACommand, bool ASSCNOn);
  /// Empty.
  virtual void ThreadException(TZnContext* AContext, const Exception& AException);

private:
  friend class TZnFTPServerContext;
  friend class TZnDataChannel;
  using THandler = void (TZnFTPServer::*)(TZnCommand*);
  TZnCommandHandler* AddCmd(TZnCommandHandlers& AList, const char* ACommand, THandler AHandler, int32_t AExcCode,
                            std::initializer_list<const char*> AHelp);
  /// A handler that answers ACode AText and does nothing else.
  TZnCommandHandler* AddStub(TZnCommandHandlers& AList, const char* ACommand, int32_t ACode, const std::string& AText,
                             std::initializer_list<const char*> AHelp);
  static TZnFTPServerContext& ContextOf(TZnCommand* ACmd);
  bool RequireLogin(TZnCommand* ACmd);
  bool MustUseTLS(TZnCommand* ACmd);
  bool HasFileSystem() const { return FFTPFileSystem != nullptr; }
  void LoginFailed(TZnCommand* ACmd, TZnFTPServerContext& AContext);
  std::string PathOf(TZnCommand* ACmd, const std::string& APath);

  void CommandUSER(TZnCommand* ACmd);
  void CommandPASS(TZnCommand* ACmd);
  void CommandCWD(TZnCommand* ACmd);
  void CommandCDUP(TZnCommand* ACmd);
  void CommandQUIT(TZnCommand* ACmd);
  void CommandREIN(TZnCommand* ACmd);
  void CommandRNFR(TZnCommand* ACmd);
  void CommandRNTO(TZnCommand* ACmd);
  void CommandDELE(TZnCommand* ACmd);
  void CommandRMD(TZnCommand* ACmd);
  void CommandMKD(TZnCommand* ACmd);
  void CommandPWD(TZnCommand* ACmd);
  void CommandSITE(TZnCommand* ACmd);
  void CommandSIZE(TZnCommand* ACmd);
  void CommandMDTM(TZnCommand* ACmd);
  void CommandSecurityStub(TZnCommand* ACmd);
  void CommandMFMT(TZnCommand* ACmd);
  void CommandMFCT(TZnCommand* ACmd);
  void CommandMFF(TZnCommand* ACmd);
  void CommandMD5(TZnCommand* ACmd);
  void CommandMMD5(TZnCommand* ACmd);
  void CommandXCRC(TZnCommand* ACmd);
  void CommandXMD5(TZnCommand* ACmd);
  void CommandCOMB(TZnCommand* ACmd);
  void CommandCLNT(TZnCommand* ACmd);
  void CommandTYPE(TZnCommand* ACmd);
  void CommandSTRU(TZnCommand* ACmd);
  void CommandMODE(TZnCommand* ACmd);
  void CommandSiteHELP(TZnCommand* ACmd);
  void CommandSiteATTRIB(TZnCommand* ACmd);
  void CommandSiteUMASK(TZnCommand* ACmd);
  void CommandSiteCHMOD(TZnCommand* ACmd);
  void CommandSiteCHOWN(TZnCommand* ACmd);
  void CommandSiteCHGRP(TZnCommand* ACmd);
  void CommandSiteDIRSTYLE(TZnCommand* ACmd);
  void CommandSiteZONE(TZnCommand* ACmd);
  void CommandSiteUTIME(TZnCommand* ACmd);
  void Checksum(TZnCommand* ACmd, bool AMD5);

  // Data connections and transfers (ZnFTPServerData.cpp)
  /// One look at the control connection without waiting: ABOR and STAT run at once, other
  /// lines join the channel's queue. False when the transfer must end (the control
  /// connection is gone, or the queue overflowed and the connection was closed).
  bool PollControl(TZnFTPServerContext& AContext);
  void TransferStream(TZnFTPServerContext& AContext, TZnDataChannel& AChannel);
  /// The data port refused: DataPort 0, DataPortDenied, no channel, and the reply.
  void DenyDataPort(TZnCommand* ACmd, int32_t ACode, const std::string& AText);
  /// The passive listener on the control connection's local address (OnPASVBeforeBind may
  /// change it); VIP and VPort become the bound ones. False (425 set) when it cannot listen.
  bool OpenPassive(TZnCommand* ACommand, std::string& VIP, uint16_t& VPort, TZnIPVersion& VIPVersion);
  bool HasListing() const;
  /// The stream AOpen hands back; nullptr when there is none (answered: 550 with the
  /// exception's message and the channel dropped, or the aborted reply).
  std::unique_ptr<TStream> OpenTransferStream(TZnCommand* ACmd,
                                              const std::function<void(std::unique_ptr<TStream>&)>& AOpen);
  /// Prepares the context's data channel (226 / 426 as final replies), sends the
  /// preliminary reply and runs the transfer.
  void StartTransfer(TZnCommand* ACmd, TZnFTPOperation AOperation, std::unique_ptr<TObject> AData, int32_t ACode,
                     const std::string& AText, bool ASSCNOn);
  bool HelpListed(const std::string& ACommand) const;
  bool HelpUnimplemented(const std::string& ACommand, std::string& VText) const;
  void CommandPORT(TZnCommand* ACmd);
  void CommandEPRT(TZnCommand* ACmd);
  void CommandPASV(TZnCommand* ACmd);
  void CommandSPSV(TZnCommand* ACmd);
  void CommandCPSV(TZnCommand* ACmd);
  void CommandEPSV(TZnCommand* ACmd);
  void CommandAUTH(TZnCommand* ACmd);
  void CommandPBSZ(TZnCommand* ACmd);
  void CommandPROT(TZnCommand* ACmd);
  void CommandCCC(TZnCommand* ACmd);
  void CommandSSCN(TZnCommand* ACmd);
  void CommandREST(TZnCommand* ACmd);
  void CommandALLO(TZnCommand* ACmd);
  void CommandRETR(TZnCommand* ACmd);
  void CommandSTOR(TZnCommand* ACmd);
  void CommandLIST(TZnCommand* ACmd);
  void CommandMLSD(TZnCommand* ACmd);
  void CommandMLST(TZnCommand* ACmd);
  void CommandABOR(TZnCommand* ACmd);
  void CommandSTAT(TZnCommand* ACmd);
  void CommandHELP(TZnCommand* ACmd);
  void CommandFEAT(TZnCommand* ACmd);
  void CommandSYST(TZnCommand* ACmd);
  void CommandOPTS(TZnCommand* ACmd);
  void CommandOptsMLST(TZnCommand* ACmd);
  void CommandOptsMODEZ(TZnCommand* ACmd);

  TZnZLibCompressorBase* FCompressor = nullptr;
  std::string FCustomSystID;
  TZnFTPDirFormat FDirFormat = ftpdfUnix;
  TZnFTPPathProcessing FPathProcessing = ftpOSDependent;
  bool FAllowAnonymousLogin = false;
  TStringList FAnonymousAccounts;
  bool FAnonymousPassStrictCheck = true;
  int32_t FDefaultDataPort = 20;
  TZnFTPBaseFileSystem* FFTPFileSystem = nullptr;
  TZnFTPSecurityOptions FFTPSecurityOptions;
  std::string FEndOfHelpLine;
  int32_t FPASVBoundPortMin = 0;
  int32_t FPASVBoundPortMax = 0;
  TZnCustomUserManager* FUserAccounts = nullptr;
  std::string FSystemType;
  std::unique_ptr<TZnCommandHandlers> FSITECommands;
  std::unique_ptr<TZnCommandHandlers> FTransferCommands;
  std::unique_ptr<TZnCommandHandlers> FOPTSCommands;
  TZnMLSDAttrs FMLSDFacts;
  std::unique_ptr<TZnReply> FReplyUnknownSITCommand;
  TZnCommandHandler* FCmdLIST = nullptr;
  TZnCommandHandler* FCmdNLST = nullptr;
  int32_t FDataConnectionTimeout = 60000;
};

}  // namespace Zarn
