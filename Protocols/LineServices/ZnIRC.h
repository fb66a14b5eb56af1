#pragma once
// The Internet Relay Chat client (RFC 1459, RFC 2812, CTCP inside messages). It is a
// command client: after Connect the core's listening thread reads every line the server
// sends and dispatches it through the client's command handlers, which fire the events
// below; the program sends commands by calling methods, each of which writes one line.
// The client keeps no channel or user lists.
//
// Threads: every event runs on the listening thread. The command methods run on the
// caller's thread; the listening thread itself writes the PONG answer to a PING and the
// automatic CTCP answers, so each line is written under one lock.
//
// Security: Password (PASS) and BecomeOp (OPER) travel in clear unless a TLS I/O handler is
// used, and their lines pass through OnRaw like every other line.
//
// Events that no received line fires: OnOp, OnTrace, OnAdminInfoReceived, OnKillError.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Zarn/Core/ZnCmdTCPClient.h>
#include <Zarn/Rtl/Classes.h>

namespace Zarn {

/// Raised when the connect sequence (PASS, NICK, USER) fails on the socket.
ZN_EXCEPTION_CLASS(EComponentError, EZnException);

enum TZnIRCUserMode {
  amAway,
  amInvisible,
  amWallops,
  amRestricted,
  amOperator,
  amLocalOperator,
  amReceiveServerNotices
};
using TZnIRCUserModes = TSet<TZnIRCUserMode>;
/// The letters of TZnIRCUserMode, in the enumeration's order.
inline constexpr const char* ZnIRCUserModeChars = "aiwroOs";

enum TZnIRCStat { stServerConnectionsList, stCommandUsageCount, stOperatorList, stUpTime };
/// The letters of TZnIRCStat, in the enumeration's order.
inline constexpr const char* ZnIRCStatChars = "lmou";

/// The CTCP words, in this order.
inline const std::vector<std::string> ZnIRCCTCP = {"ACTION", "SOUND",      "PING", "FINGER", "USERINFO",
                                                   "VERSION", "CLIENTINFO", "TIME", "ERROR",  "DCC"};
/// The DCC request types.
inline const std::vector<std::string> ZnIRCDCC = {"SEND", "CHAT", "RESUME", "ACCEPT"};

/// The parameters of one IRC line (RFC 2812 section 2.3.1): up to 14 middle parameters
/// split at blanks (runs of blanks count as one), then a parameter beginning with ":" (or
/// the 15th) takes the rest of the line, without the colon. HasTrailing tells whether the
/// last entry of Params is such a trailing parameter.
struct TZnIRCParams {
  std::vector<std::string> Params;
  bool HasTrailing = false;
  /// The parameter at AIndex (0-based), '' beyond the end.
  std::string operator[](size_t AIndex) const { return AIndex < Params.size() ? Params[AIndex] : std::string(); }
};
TZnIRCParams ZnIRCSplitParams(const std::string& AText);

/// Texts of the automatic CTCP answers.
class TZnIRCReplies : public TPersistent {
public:
  TZnIRCReplies() = default;
  /// Copies the four texts from another TZnIRCReplies; other sources are ignored.
  void Assign(const TPersistent* ASource) override;

  const std::string& Finger() const { return FFinger; }
  void SetFinger(const std::string& AValue) { FFinger = AValue; }
  const std::string& Version() const { return FVersion; }
  void SetVersion(const std::string& AValue) { FVersion = AValue; }
  const std::string& UserInfo() const { return FUserInfo; }
  void SetUserInfo(const std::string& AValue) { FUserInfo = AValue; }
  const std::string& ClientInfo() const { return FClientInfo; }
  void SetClientInfo(const std::string& AValue) { FClientInfo = AValue; }

private:
  std::string FFinger;
  std::string FVersion;
  std::string FUserInfo;
  std::string FClientInfo;
};

// Event types; ASender is the listening thread's context (nullptr for the CTCP and DCC events).
using TZnIRCListEvent = std::function<void(TZnContext* ASender, TStrings* AList)>;
using TZnIRCServerWelcomeEvent = TZnIRCListEvent;
using TZnIRCMOTDEvent = TZnIRCListEvent;
using TZnIRCServerTraceEvent = TZnIRCListEvent;
using TZnIRCServerListEvent = TZnIRCListEvent;
using TZnIRCServerUsersEvent = TZnIRCListEvent;
using TZnIRCServerStatsEvent = TZnIRCListEvent;
using TZnIRCKnownServerNamesEvent = TZnIRCListEvent;
using TZnIRCAdminInfoRecvEvent = TZnIRCListEvent;
using TZnIRCUserInfoRecvEvent = TZnIRCListEvent;
using TZnIRCWhoEvent = TZnIRCListEvent;
using TZnIRCWhoIsEvent = TZnIRCListEvent;
using TZnIRCWhoWasEvent = TZnIRCListEvent;
using TZnIRCChanListEvent = std::function<void(TZnContext* ASender, const std::string& AChannel, TStrings* AList)>;
using TZnIRCChanBANListEvent = TZnIRCChanListEvent;
using TZnIRCChanEXCListEvent = TZnIRCChanListEvent;
using TZnIRCChanINVListEvent = TZnIRCChanListEvent;
using TZnIRCNickListEvent = TZnIRCChanListEvent;
using TZnIRCSenderEvent = std::function<void(TZnContext* ASender)>;
using TZnIRCPingPongEvent = TZnIRCSenderEvent;
using TZnIRCChanModeEvent = TZnIRCSenderEvent;
using TZnIRCServiceEvent = TZnIRCSenderEvent;
using TZnIRCKillErrorEvent = TZnIRCSenderEvent;
using TZnIRCPrivMessageEvent =
    std::function<void(TZnContext* ASender, const std::string& ANicknameFrom, const std::string& AHost,
                       const std::string& ANicknameTo, const std::string& AMessage)>;
using TZnIRCNoticeEvent = TZnIRCPrivMessageEvent;
using TZnIRCWallopsEvent = std::function<void(TZnContext* ASender, const std::string& ANickname,
                                              const std::string& AHost, const std::string& AMessage)>;
using TZnIRCNickHostEvent =
    std::function<void(TZnContext* ASender, const std::string& ANickname, const std::string& AHost)>;
using TZnIRCRehashEvent = TZnIRCNickHostEvent;
using TZnIRCSummonEvent = TZnIRCNickHostEvent;
using TZnIRCIsOnIRCEvent = TZnIRCNickHostEvent;
using TZnIRCInvitingEvent = TZnIRCNickHostEvent;
using TZnIRCAwayEvent = std::function<void(TZnContext* ASender, const std::string& ANickname, const std::string& AHost,
                                           const std::string& AAwayMessage, bool UserAway)>;
using TZnIRCJoinEvent = std::function<void(TZnContext* ASender, const std::string& ANickname,
                                           const std::string& AHost, const std::string& AChannel)>;
using TZnIRCPartEvent = TZnIRCJoinEvent;
using TZnIRCTopicEvent = std::function<void(TZnContext* ASender, const std::string& ANickname, const std::string& AHost,
                                            const std::string& AChannel, const std::string& ATopic)>;
using TZnIRCKickEvent = std::function<void(TZnContext* ASender, const std::string& ANickname, const std::string& AHost,
                                           const std::string& AChannel, const std::string& ATarget,
                                           const std::string& AReason)>;
using TZnIRCOpEvent = std::function<void(TZnContext* ASender, const std::string& ANickname,
                                         const std::string& AChannel, const std::string& AHost)>;
using TZnIRCInviteEvent =
    std::function<void(TZnContext* ASender, const std::string& ANicknameFrom, const std::string& AHost,
                       const std::string& ANicknameTo, const std::string& AChannel)>;
using TZnIRCUserModeEvent = std::function<void(TZnContext* ASender, const std::string& ANickname,
                                               const std::string& AHost, const std::string& AUserMode)>;
using TZnIRCCTCPQueryEvent =
    std::function<void(TZnContext* ASender, const std::string& ANicknameFrom, const std::string& AHost,
                       const std::string& ANicknameTo, const std::string& AChannel, const std::string& ACommand,
                       const std::string& AParams)>;
using TZnIRCCTCPReplyEvent = TZnIRCCTCPQueryEvent;
using TZnIRCDCCChatEvent = std::function<void(TZnContext* ASender, const std::string& ANickname,
                                              const std::string& AHost, int32_t APort)>;
/// AFileSize is -1 when the request gives none (or not a number).
using TZnIRCDCCSendEvent =
    std::function<void(TZnContext* ASender, const std::string& ANickname, const std::string& AHost,
                       const std::string& AFilename, int32_t APort, int64_t AFileSize)>;
using TZnIRCDCCResumeEvent =
    std::function<void(TZnContext* ASender, const std::string& ANickname, const std::string& AHost,
                       const std::string& AFilename, int32_t APort, int64_t AFilePos)>;
using TZnIRCDCCAcceptEvent = TZnIRCDCCResumeEvent;
using TZnIRCServerErrorEvent =
    std::function<void(TZnContext* ASender, int32_t AErrorCode, const std::string& AErrorMessage)>;
using TZnIRCNickErrorEvent = std::function<void(TZnContext* ASender, int32_t AError)>;
using TZnIRCNicknameChangedEvent = std::function<void(TZnContext* ASender, const std::string& AOldNickname,
                                                      const std::string& AHost, const std::string& ANewNickname)>;
using TZnIRCKillEvent =
    std::function<void(TZnContext* ASender, const std::string& ANicknameFrom, const std::string& AHost,
                       const std::string& ANicknameTo, const std::string& AReason)>;
using TZnIRCQuitEvent = std::function<void(TZnContext* ASender, const std::string& ANickname,
                                           const std::string& AHost, const std::string& AReason)>;
using TZnIRCSvrTimeEvent =
    std::function<void(TZnContext* ASender, const std::string& Host, const std::string& Time)>;
using TZnIRCSvrVersionEvent = std::function<void(TZnContext* ASender, const std::string& Version,
                                                 const std::string& Host, const std::string& Comments)>;
using TZnIRCRawEvent = std::function<void(TZnContext* ASender, bool AIn, const std::string& AMessage)>;

class TZnIRC : public TZnCmdTCPClient {
public:
  /// Port 6667; installs the command handlers unless designing.
  explicit TZnIRC(TComponent* AOwner = nullptr);
  ~TZnIRC() override;

  /// At most this many lines wait in the numeric buffer; older ones are dropped.
  static constexpr int MaxBufferLines = 10000;

  // -- Properties
  /// The nick the server knows us by: the one it welcomed (001) or last confirmed with a
  /// NICK message of our own; before that the one set.
  std::string Nickname() const;
  /// Connected: sends "NICK <value>" and keeps the old value until the server confirms
  /// it; otherwise stores it.
  void SetNickname(const std::string& AValue);
  const std::string& AltNickname() const { return FAltNickname; }
  void SetAltNickname(const std::string& AValue) { FAltNickname = AValue; }
  const std::string& Username() const { return FUsername; }
  /// Connected: sends the USER line with the new value and keeps the old one; otherwise stores it.
  void SetUsername(const std::string& AValue);
  const std::string& RealName() const { return FRealName; }
  void SetRealName(const std::string& AValue) { FRealName = AValue; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& AValue) { FPassword = AValue; }
  TZnIRCReplies& Replies() { return *FReplies; }
  void SetReplies(const TZnIRCReplies& AValue) { FReplies->Assign(&AValue); }
  TZnIRCUserModes UserMode() const { return FUserMode; }
  void SetUserMode(TZnIRCUserModes AValue) { FUserMode = AValue; }
  /// "0" for an empty UserMode, else "+" and the letters of the modes in ZnIRCUserModeChars order.
  std::string UserModeText() const;

  /// A TLS handler with Port 6667 makes Port 994; a plain one with Port 994 makes it 6667.
  void SetIOHandler(TZnIOHandler* AValue) override;

  // -- Events, in the published order
  TZnIRCServerWelcomeEvent OnServerWelcome;
  TZnIRCPingPongEvent OnPingPong;
  TZnIRCPrivMessageEvent OnPrivateMessage;
  TZnIRCNoticeEvent OnNotice;
  TZnIRCRehashEvent OnRehash;
  TZnIRCSummonEvent OnSummon;
  TZnIRCWallopsEvent OnWallops;
  TZnIRCIsOnIRCEvent OnIsOnIRC;
  TZnIRCAwayEvent OnAway;
  TZnIRCJoinEvent OnJoin;
  TZnIRCPartEvent OnPart;
  TZnIRCTopicEvent OnTopic;
  TZnIRCKickEvent OnKick;
  TZnIRCMOTDEvent OnMOTD;
  TZnIRCServerTraceEvent OnTrace;  // not fired
  TZnIRCOpEvent OnOp;              // not fired
  TZnIRCInvitingEvent OnInviting;
  TZnIRCInviteEvent OnInvite;
  TZnIRCChanBANListEvent OnBanListReceived;
  TZnIRCChanEXCListEvent OnExceptionListReceived;
  TZnIRCChanINVListEvent OnInvitationListReceived;
  TZnIRCServerListEvent OnServerListReceived;
  TZnIRCNickListEvent OnNicknamesListReceived;
  TZnIRCServerUsersEvent OnServerUsersListReceived;
  TZnIRCServerStatsEvent OnServerStatsReceived;
  TZnIRCKnownServerNamesEvent OnKnownServersListReceived;
  TZnIRCAdminInfoRecvEvent OnAdminInfoReceived;  // not fired
  TZnIRCUserInfoRecvEvent OnUserInfoReceived;
  TZnIRCWhoEvent OnWho;
  TZnIRCWhoIsEvent OnWhoIs;
  TZnIRCWhoWasEvent OnWhoWas;
  TZnIRCChanModeEvent OnChannelMode;
  TZnIRCUserModeEvent OnUserMode;
  TZnIRCCTCPQueryEvent OnCTCPQuery;
  TZnIRCCTCPReplyEvent OnCTCPReply;
  TZnIRCDCCChatEvent OnDCCChat;
  TZnIRCDCCSendEvent OnDCCSend;
  TZnIRCDCCResumeEvent OnDCCResume;
  TZnIRCDCCAcceptEvent OnDCCAccept;
  /// Numerics 401 to 424 and 437 to 502, with the rest of the line.
  TZnIRCServerErrorEvent OnServerError;
  TZnIRCNickErrorEvent OnNicknameError;
  TZnIRCKillErrorEvent OnKillError;  // not fired
  TZnIRCNicknameChangedEvent OnNicknameChange;
  TZnIRCKillEvent OnKill;
  TZnIRCQuitEvent OnQuit;
  TZnIRCSvrTimeEvent OnServerTime;
  TZnIRCServiceEvent OnService;
  TZnIRCSvrVersionEvent OnServerVersion;
  TZnIRCRawEvent OnRaw;

  // -- Connection
  /// Starts TLS at once on a TLS handler, connects, then sends PASS (when Password is set),
  /// NICK and USER; a socket error while sending them raises EComponentError.
  void Connect() override;
  using TZnCmdTCPClient::Connect;
  /// Sends "QUIT :<reason>", then disconnects.
  void Disconnect(const std::string& AReason);
  /// So that a literal reason is not taken for Disconnect(bool).
  void Disconnect(const char* AReason) { Disconnect(std::string(AReason)); }
  using TZnCmdTCPClient::Disconnect;
  /// Writes ALine and CR LF; nothing when not connected. Raises EZnException when the line
  /// holds CR, LF or NUL, before anything is written.
  void Raw(const std::string& ALine);

  static bool IsChannel(const std::string& AChannel);
  static bool IsOp(const std::string& ANickname);
  static bool IsVoice(const std::string& ANickname);

  // -- Commands (an argument counts as given when it is not empty)
  void Say(const std::string& ATarget, const std::string& AMsg);
  void Notice(const std::string& ATarget, const std::string& AMsg);
  void Action(const std::string& ATarget, const std::string& AMsg);
  void CTCPQuery(const std::string& ATarget, const std::string& ACommand, const std::string& AParameters);
  void CTCPReply(const std::string& ATarget, const std::string& ACTCP, const std::string& AReply);
  void Join(const std::string& AChannel, const std::string& AKey = std::string());
  void Part(const std::string& AChannel, const std::string& AReason = std::string());
  void Kick(const std::string& AChannel, const std::string& ANickname, const std::string& AReason);
  void SetChannelMode(const std::string& AChannel, const std::string& AMode,
                      const std::string& AParams = std::string());
  void SetUserMode(const std::string& ANickname, const std::string& AMode);
  void Op(const std::string& AChannel, const std::string& ANickname);
  void Deop(const std::string& AChannel, const std::string& ANickname);
  void Voice(const std::string& AChannel, const std::string& ANickname);
  void Devoice(const std::string& AChannel, const std::string& ANickname);
  void Ban(const std::string& AChannel, const std::string& AHostmask);
  void Unban(const std::string& AChannel, const std::string& AHostmask);
  void SetChannelLimit(const std::string& AChannel, int32_t ALimit);
  void SetChannelKey(const std::string& AChannel, const std::string& AKey);
  void GetChannelTopic(const std::string& AChannel);
  void SetChannelTopic(const std::string& AChannel, const std::string& ATopic);
  void SetAway(const std::string& AMsg);
  void RegisterService(const std::string& ANickname, const std::string& ADistribution, const std::string& AInfo,
                       int32_t AType);
  void ListChannelNicknames(const std::string& AChannel, const std::string& ATarget = std::string());
  void ListChannel(const std::string& AChannel, const std::string& ATarget = std::string());
  void Invite(const std::string& ANickname, const std::string& AChannel);
  void GetMessageOfTheDay(const std::string& ATarget = std::string());
  void GetNetworkStatus(const std::string& AHostMask = std::string(), const std::string& ATarget = std::string());
  void GetServerVersion(const std::string& ATarget = std::string());
  void GetServerStatus(TZnIRCStat AQuery, const std::string& ATarget = std::string());
  void ListKnownServerNames(const std::string& ARemoteHost = std::string(),
                            const std::string& AHostMask = std::string());
  void QueryServerTime(const std::string& ATarget = std::string());
  void RequestServerConnect(const std::string& ATargetHost, const std::string& AHost, int32_t APort,
                            const std::string& ARemoteHost = std::string());
  void TraceServer(const std::string& ATarget = std::string());
  void GetAdminInfo(const std::string& ATarget = std::string());
  void GetServerInfo(const std::string& ATarget = std::string());
  void ListNetworkServices(const std::string& AHostMask, const std::string& AType = std::string());
  void QueryService(const std::string& AServiceName, const std::string& AMessage);
  void Who(const std::string& AMask, bool AOnlyAdmins = false);
  void WhoIs(const std::string& AMask, const std::string& ATarget = std::string());
  /// With both a count and a target: "WHOWAS nick count target".
  void WhoWas(const std::string& ANickname, int32_t ACount = -1, const std::string& ATarget = std::string());
  void Kill(const std::string& ANickname, const std::string& AComment);
  void Ping(const std::string& AServer1, const std::string& AServer2 = std::string());
  void Pong(const std::string& AServer1, const std::string& AServer2 = std::string());
  void Error(const std::string& AMessage);
  void ReHash();
  void Die();
  void Restart();
  /// "SUMMON user [target [channel]]".
  void Summon(const std::string& AUser, const std::string& ATarget = std::string(),
              const std::string& AChannel = std::string());
  void ListServerUsers(const std::string& ATarget = std::string());
  void SayWALLOPS(const std::string& AMessage);
  void GetUserInfo(const std::string& ANickname);
  void IsOnIRC(const std::string& ANickname);
  void BecomeOp(const std::string& ANickname, const std::string& APassword);
  void SQuit(const std::string& AHost, const std::string& AComment);

  /// The lines collected for the next list-ending numeric (listening thread only).
  TStrings& Buffer() { return FBuffer; }

protected:
  /// Takes the prefix off a received line, keeps the sender, fires OnRaw.
  void DoBeforeIRCLine(std::string& AData, TZnContext* AContext);
  /// A line that no handler took: errors, away states, nickname errors, the buffer.
  void DoUnhandledLine(const std::string& AData, TZnContext* AContext);

private:
  using TIRCHandler = std::function<void(TZnContext*, const TZnIRCParams&)>;
  void AddHandler(const std::string& ACommand, TIRCHandler AHandler);
  void InstallCommandHandlers();
  void AddToBuffer(const std::string& ALine);
  void StoreNickname(const std::string& AValue);
  /// Adds AOwnLine, fires the event when assigned; clears the buffer either way.
  void DeliverBuffer(const TZnIRCListEvent& AEvent, TZnContext* AContext, const std::string& AOwnLine);
  void DeliverChannelBuffer(const TZnIRCChanListEvent& AEvent, TZnContext* AContext, const std::string& AChannel,
                            const std::string& AOwnLine);
  void DoCTCP(bool AQuery, const TZnIRCParams& AParams);
  void DoDCC(const std::string& AParams);
  bool IsConnectedForRaw();


  std::string FNickname;
  std::string FAltNickname;
  std::string FUsername;
  std::string FRealName;
  std::string FPassword;
  std::unique_ptr<TZnIRCReplies> FReplies;
  TZnIRCUserModes FUserMode;
  // Listening thread only:
  std::string FSenderNick;
  std::string FSenderHost;
  bool FUserAway = false;
  std::string FCurrentLine;  // the line being handled, after its command word
  TStringList FBuffer;
  std::mutex FWriteLock;  // one line written at a time
  mutable std::mutex FNicknameLock;  // the listening thread sets FNickname, callers read it
};

}  // namespace Zarn
