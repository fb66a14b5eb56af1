#pragma once
// The news server (NNTP, RFC 977 with the common extensions of RFC 2980 and STARTTLS). It
// stores no news: it parses the commands, keeps each connection's state in a TZnNNTPContext
// (selected group, current article, login) and lets the program supply groups, article ids,
// articles, overview and header data through events. Events that write listings or articles
// write straight to the context's connection; the server adds the final "." of a listing,
// the article events write their own.
//
// Login: with OnAuth assigned every news command needs a successful AUTHINFO USER/PASS
// first (450 otherwise). A new AUTHINFO USER starts the login afresh, and AUTHINFO after a
// successful login is refused (502): a session never changes its user.
//
// A connection idle for ReadTimeout ms is closed without a reply. Events run on the
// connection's thread, concurrently for different connections: shared news data is the
// program's to lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <Zarn/Core/ZnContext.h>
#include <Zarn/Core/ZnCustomTCPServer.h>
#include <Zarn/Protocols/Foundation/ZnExplicitTLSClientServerBase.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>

namespace Zarn {

ZN_EXCEPTION_CLASS(EZnNNTPServerException, EZnException);
ZN_TLS_EXCEPTION_CLASS(EZnNNTPImplicitTLSRequiresSSL, EZnNNTPServerException, RSNNTPSvrImplicitTLSRequiresSSL);

class TZnNNTPContext : public TZnContext {
public:
  TZnNNTPContext(TZnTCPConnection* AConnection, TZnYarn* AYarn, TThreadList* AList = nullptr)
      : TZnContext(AConnection, AYarn, AList) {}

  int32_t CurrentArticle() const { return FCurrentArticle; }
  void SetCurrentArticle(int32_t AValue) { FCurrentArticle = AValue; }
  const std::string& CurrentGroup() const { return FCurrentGroup; }
  void SetCurrentGroup(const std::string& AValue) { FCurrentGroup = AValue; }
  /// The last AUTHINFO USER and PASS arguments.
  const std::string& AuthUser() const { return FAuthUser; }
  void SetAuthUser(const std::string& AValue) { FAuthUser = AValue; }
  const std::string& AuthPassword() const { return FAuthPassword; }
  void SetAuthPassword(const std::string& AValue) { FAuthPassword = AValue; }
  /// The login state, written by OnAuth.
  bool Authenticated() const { return FAuthenticated; }
  void SetAuthenticated(bool AValue) { FAuthenticated = AValue; }
  /// Set by MODE READER, cleared by SLAVE and STARTTLS.
  bool ModeReader() const { return FModeReader; }
  void SetModeReader(bool AValue) { FModeReader = AValue; }
  /// The connection's TLS handler is out of pass-through.
  bool UsingTLS() const { return GetUsingTLS(); }

protected:
  virtual bool GetUsingTLS() const;

private:
  int32_t FCurrentArticle = 0;
  std::string FCurrentGroup;
  std::string FAuthUser;
  std::string FAuthPassword;
  bool FAuthenticated = false;
  bool FModeReader = false;
};

/// AThread's AuthUser and AuthPassword checked: VAccept (preset False) true logs in.
using TZnNNTPOnAuth = std::function<void(TZnNNTPContext* AThread, bool& VAccept)>;
/// Writes the article, head or body of AMsgNo including its final "." line.
using TZnNNTPOnArticleByNo = std::function<void(TZnNNTPContext* AThread, int32_t AMsgNo)>;
/// The id of AMsgNo in VMsgID (preset empty); left empty: no such article.
using TZnNNTPOnCheckMsgNo = std::function<void(TZnNNTPContext* AThread, int32_t AMsgNo, std::string& VMsgID)>;
/// The number of the article whose id is AMsgID in VMsgNo (preset 0); left 0: none.
using TZnNNTPOnCheckMsgID = std::function<void(TZnNNTPContext* AThread, const std::string& AMsgID, int32_t& VMsgNo)>;
using TZnNNTPOnMovePointer = std::function<void(TZnNNTPContext* AThread, int32_t& AMsgNo, std::string& VMsgID)>;
using TZnNNTPOnCheckListGroup =
    std::function<void(TZnNNTPContext* AThread, const std::string& AGroup, bool& VCanJoin, int32_t& VFirstArticle)>;
using TZnNNTPOnNewGroupsList =
    std::function<void(TZnNNTPContext* AThread, TDateTime ADateStamp, const std::string& ADistributions)>;
using TZnNNTPOnNewNews = std::function<void(TZnNNTPContext* AThread, const std::string& Newsgroups,
                                            TDateTime ADateStamp, const std::string& ADistributions)>;
using TZnNNTPOnSelectGroup = std::function<void(TZnNNTPContext* AThread, const std::string& AGroup, int32_t& VMsgCount,
                                                int32_t& VMsgFirst, int32_t& VMsgLast, bool& VGroupExists)>;
/// Reads the article from AThread's connection up to its "." line and decides.
using TZnNNTPOnPost = std::function<void(TZnNNTPContext* AThread, bool& VPostOk, std::string& VErrorText)>;
using TZnNNTPOnIHaveCheck = std::function<void(TZnNNTPContext* AThread, const std::string& AMsgID, bool& VAccept)>;
/// Writes the overview lines of AMsgFirst..AMsgLast (AMsgLast -1: to the end).
using TZnNNTPOnXOver = std::function<void(TZnNNTPContext* AThread, int32_t AMsgFirst, int32_t AMsgLast)>;
using TZnNNTPOnXHdr = std::function<void(TZnNNTPContext* AThread, const std::string& AHeaderName, int32_t AMsgFirst,
                                         int32_t AMsgLast, const std::string& AMsgID)>;

class TZnNNTPServer : public TZnExplicitTLSServer {
public:
  /// DefaultPort 119 (563 with ImplicitTLS), greeting 200, context TZnNNTPContext.
  explicit TZnNNTPServer(TComponent* AOwner = nullptr);
  /// Stops the server: its connections call this class's operations.
  ~TZnNNTPServer() override;

  /// TLS from the first byte. Needs a TLS server I/O handler (EZnNNTPImplicitTLSRequiresSSL);
  /// moves DefaultPort between 119 and 563 and switches STARTTLS off.
  bool ImplicitTLS() const { return FImplicitTLS; }
  void SetImplicitTLS(bool AValue);
  /// The text of HELP (owned; writing copies). Read when the server first starts.
  TStrings& Help() { return *FHelp; }
  void SetHelp(const TStrings& AValue) { FHelp->Assign(&AValue); }
  /// The text of LIST OVERVIEW.FMT, the seven standard fields by default. Read when the server
  /// first starts.
  TStrings& OverviewFormat() { return *FOverviewFormat; }
  void SetOverviewFormat(const TStrings& AValue) { FOverviewFormat->Assign(&AValue); }
  /// Idle limit of a connection in ms (600000; -1 for none).
  int32_t ReadTimeout() const { return FReadTimeout; }
  void SetReadTimeout(int32_t AValue) { FReadTimeout = AValue; }

  /// A TLS server handler with ImplicitTLS off leaves it; any other handler clears it.
  void SetIOHandler(TZnServerIOHandler* AValue) override;

  TZnNNTPOnAuth OnAuth;
  TZnNNTPOnArticleByNo OnArticleByNo;
  TZnNNTPOnArticleByNo OnBodyByNo;
  TZnNNTPOnArticleByNo OnHeadByNo;
  /// Gives the id of an article number for ARTICLE, HEAD and BODY (none: 423); an article
  /// found by its number becomes the current one, as STAT's does.
  TZnNNTPOnCheckMsgNo OnCheckMsgNo;
  /// Finds the article of ARTICLE, HEAD, BODY and STAT given a message id; they then answer
  /// through their by-number events without moving the current article, and 430 when it
  /// gives no number or is not assigned.
  TZnNNTPOnCheckMsgID OnCheckMsgID;
  TZnNNTPOnMovePointer OnStatMsgNo;
  /// NEXT and LAST: the article after or before AMsgNo, its number and id (no id: 421 or 422).
  TZnNNTPOnMovePointer OnNextArticle;
  TZnNNTPOnMovePointer OnPrevArticle;
  TZnNNTPOnCheckListGroup OnCheckListGroup;
  TZnServerThreadEvent OnListGroups;
  TZnServerThreadEvent OnListGroup;
  TZnNNTPOnNewGroupsList OnListNewGroups;
  TZnNNTPOnNewNews OnNewNews;
  TZnNNTPOnSelectGroup OnSelectGroup;
  TZnNNTPOnPost OnPost;
  TZnNNTPOnPost OnIHavePost;
  TZnNNTPOnIHaveCheck OnIHaveCheck;
  TZnNNTPOnXOver OnXOver;
  TZnNNTPOnXHdr OnXHdr;

  /// The date of NEWGROUPS and NEWNEWS: ADate "yymmdd" or "yyyymmdd" (a two-digit year in
  /// the current century unless that is in the future, RFC 3977 7.3.2), ATime "hhmmss"
  /// optionally followed by "GMT", which moves the moment to local time. An impossible date
  /// raises EConvertError. ANow (local time) fixes the century; 0 means now.
  static TDateTime NNTPDateTime(const std::string& ADate, const std::string& ATime, TDateTime ANow = 0);

protected:
  void InitializeCommandHandlers() override;
  /// The read time-out, the implicit-TLS handshake, then the greeting.
  void DoConnect(TZnContext* AContext) override;
  /// One line "500 command not recognized" (the line is not echoed).
  void DoReplyUnknownCommand(TZnContext* AContext, const std::string& ALine) override;
  std::unique_ptr<TZnReply> CreateExceptionReply() override;
  std::unique_ptr<TZnReply> CreateGreeting() override;
  std::unique_ptr<TZnReply> CreateReplyUnknownCommand() override;
  /// Without a code: HELP is this server's own command (the Help lines).
  std::unique_ptr<TZnReply> CreateHelpReply() override { return NewReply(); }

  void CommandArticle(TZnCommand* ACmd);
  void CommandAuthInfoUser(TZnCommand* ACmd);
  void CommandAuthInfoPassword(TZnCommand* ACmd);
  void CommandBody(TZnCommand* ACmd);
  void CommandDate(TZnCommand* ACmd);
  void CommandHead(TZnCommand* ACmd);
  void CommandGroup(TZnCommand* ACmd);
  void CommandIHave(TZnCommand* ACmd);
  void CommandLast(TZnCommand* ACmd);
  void CommandListExtensions(TZnCommand* ACmd);
  void CommandList(TZnCommand* ACmd);
  void CommandListGroup(TZnCommand* ACmd);
  void CommandModeReader(TZnCommand* ACmd);
  void CommandNewGroups(TZnCommand* ACmd);
  void CommandNewNews(TZnCommand* ACmd);
  void CommandNext(TZnCommand* ACmd);
  void CommandPost(TZnCommand* ACmd);
  void CommandSlave(TZnCommand* ACmd);
  void CommandStat(TZnCommand* ACmd);
  void CommandXHdr(TZnCommand* ACmd);
  void CommandXOver(TZnCommand* ACmd);
  void CommandSTARTTLS(TZnCommand* ACmd);

private:
  using TNNTPHandler = void (TZnNNTPServer::*)(TZnCommand*);
  TZnCommandHandler* AddCommand(const char* ACommand, int32_t ANormal, TNNTPHandler AHandler, bool AParseParams);
  /// The server's I/O handler is a TLS server handler and ImplicitTLS is off.
  bool CanStartTLS() const;
  /// The common checks: each answers and returns False when the command must stop.
  bool TLSOk(TZnCommand* ACmd);
  bool LoginOk(TZnCommand* ACmd);
  bool GroupOk(TZnCommand* ACmd);
  /// The article number of the parameters (0: the current one); answers 420 without a
  /// number and returns False. A message id (VMsgID, RFC 3977 6.2.1) is looked up through
  /// OnCheckMsgID instead: 430 when no article has it, 501 for one that is no id.
  bool ArticleNumber(TZnCommand* ACmd, int32_t& VMsgNo, std::string& VMsgID);
  /// Whether the parameter is a message id: the message-id form needs no selected group.
  static bool ByMessageID(TZnCommand* ACmd);
  void ArticleCommand(TZnCommand* ACmd, const TZnNNTPOnArticleByNo& AEvent, int32_t ACode, const char* AText,
                      bool ALoginFirst);
  void MovePointer(TZnCommand* ACmd, const TZnNNTPOnMovePointer& AEvent, int32_t ANoneCode);
  /// AUTHINFO USER (APassword False) and PASS.
  void AuthInfo(TZnCommand* ACmd, bool APassword);
  /// Sends the reply now, runs AWrite, then writes the "." line.
  void Listing(TZnCommand* ACmd, const std::function<void()>& AWrite);
  /// ADate, ATime and what follows (GMT, distributions) from AParams[AFirst..].
  TDateTime NewsDate(const TStrings& AParams, int AFirst, std::string& VDistributions) const;

  bool FImplicitTLS = false;
  std::unique_ptr<TStrings> FHelp;
  std::unique_ptr<TStrings> FOverviewFormat;
  int32_t FReadTimeout = 600000;
};

}  // namespace Zarn
