#pragma once
// The IMAP4rev1 server (RFC 3501). It stores no mail: every command is either handled by
// the application in its OnCommand... event, or, when the event is not assigned and
// UseDefaultMechanismsForUnassignedCommands is True, by a built-in mechanism that reaches the
// application's store only through the OnDefMech... callbacks.
//
// Each line starts with a tag (its first word, whatever its form); the tag is kept in the
// connection's context and every answer to the line carries it. Every command gets exactly
// one tagged completion: a command with neither event nor built-in, and a handler that
// raises, are answered BAD.
//
// Logins: the built-in LOGIN accepts every user the store knows (OnDefMechDoesImapMailBoxExist
// with an empty mailbox name) with the one DefaultPassword, compared exactly. Per-user
// passwords belong in OnCommandLOGIN.
//
// Flags: the built-in STORE changes the flags of the messages in the context's mailbox only,
// in memory; a store that must keep them handles STORE in OnCommandSTORE.
//
// Names: a mailbox or login name holding NUL, CR or LF, a ".." path element, or starting
// with "/" or "\" is refused with BAD before any callback sees it.
//
// Expunging: EXPUNGE tells the client "* n EXPUNGE" for each message it removes, so that the
// client's sequence numbers stay right; CLOSE removes silently, as it leaves the mailbox.
//
// SEARCH answers from what the server keeps: ALL, the flag keys (SEEN, UNSEEN, ANSWERED,
// UNANSWERED, DELETED, UNDELETED, FLAGGED, UNFLAGGED, DRAFT, UNDRAFT, RECENT, NEW, OLD),
// sequence sets and UID sets, and from the stored header FROM, TO, CC, BCC and SUBJECT (a
// text found ignoring case); keys in a row must all match. Any other key is refused with
// BAD, never left out.
//
// An APPEND literal larger than MaxLiteralSize gets "NO [TOOBIG]" in place of the
// continuation, so none of its bytes are read. A connection idle for ReadTimeout ms is closed.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <Zarn/Core/ZnContext.h>
#include <Zarn/Protocols/Foundation/ZnExplicitTLSClientServerBase.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Protocols/Mail/ZnIMAP4.h>
#include <Zarn/Protocols/Mail/ZnMailBox.h>
#include <Zarn/Protocols/Mail/ZnReplyIMAP4.h>

namespace Zarn {

inline constexpr const char* RSIMAP4SvrLiteralTooBig = "[TOOBIG] Literal too large";
inline constexpr const char* RSIMAP4SvrBadCharset = "[BADCHARSET (US-ASCII UTF-8)] Unsupported charset";

ZN_EXCEPTION_CLASS(EZnIMAP4ServerException, EZnException);
/// Declared for programs: UseTLS utUseImplicitTLS without a TLS server handler is already
/// refused by SetUseTLS (EZnTLSServerSSLIOHandlerRequired).
ZN_TLS_EXCEPTION_CLASS(EZnIMAP4ImplicitTLSRequiresSSL, EZnIMAP4ServerException, RSIMAP4SvrImplicitTLSRequiresSSL);

/// The tag of the command a connection is handling.
class TZnIMAP4Tag : public TObject {
public:
  const std::string& CurrentTag() const { return FCurrentTag; }
  void SetCurrentTag(const std::string& AValue) { FCurrentTag = AValue; }

private:
  std::string FCurrentTag;
};

class TZnIMAP4PeerContext : public TZnContext {
public:
  TZnIMAP4PeerContext(TZnTCPConnection* AConnection, TZnYarn* AYarn, TThreadList* AList = nullptr);
  ~TZnIMAP4PeerContext() override;

  /// csAny until a built-in LOGIN succeeds (csAuthenticated); csSelected after SELECT or EXAMINE.
  TZnIMAP4ConnectionState ConnectionState() const { return FConnectionState; }
  void SetConnectionState(TZnIMAP4ConnectionState AValue) { FConnectionState = AValue; }
  const std::string& LoginName() const { return FLoginName; }
  void SetLoginName(const std::string& AValue) { FLoginName = AValue; }
  /// Made by the built-in LOGIN (nullptr before); the selected mailbox. Owned.
  TZnMailBox* MailBox() const { return FMailBox.get(); }
  /// Takes ownership of AValue (nullptr frees the mailbox).
  void SetMailBox(TZnMailBox* AValue) { FMailBox.reset(AValue); }
  TZnIMAP4Tag& IMAP4Tag() { return FIMAP4Tag; }
  /// The connection's I/O handler is a TLS handler out of pass-through.
  bool UsingTLS() const;

private:
  TZnIMAP4ConnectionState FConnectionState = csAny;
  std::string FLoginName;
  std::unique_ptr<TZnMailBox> FMailBox;
  TZnIMAP4Tag FIMAP4Tag;
};

class TZnCommandHandlers;

/// One command: the connection's context, its tag and its parameter text.
using TIMAP4CommandEvent = std::function<void(TZnContext* AContext, const std::string& ATag, const std::string& ACmd)>;
/// Sees (and may change) each command line after its tag is removed.
using TZnIMAP4CommandBeforeEvent =
    std::function<void(TZnCommandHandlers* ASender, std::string& AData, TZnContext* AContext)>;
/// Sees each line the server writes, before it is written.
using TZnIMAP4CommandBeforeSendEvent = std::function<void(TZnContext* AContext, const std::string& AData)>;

// The store callbacks.
using TZnIMAP4DefMech1 = std::function<bool(const std::string& ALoginName, const std::string& AMailbox)>;
using TZnIMAP4DefMech2 =
    std::function<bool(const std::string& ALoginName, const std::string& AMailBoxName, TZnMailBox* AMailBox)>;
using TZnIMAP4DefMech3 = std::function<std::string(const std::string& ALoginName, const std::string& AMailbox)>;
using TZnIMAP4DefMech4 = std::function<bool(const std::string& ALoginName, const std::string& AOldMailboxName,
                                            const std::string& ANewMailboxName)>;
using TZnIMAP4DefMech5 = std::function<bool(const std::string& ALoginName, const std::string& AMailBoxName,
                                            TStrings& AMailBoxNames, TStrings& AMailBoxFlags)>;
using TZnIMAP4DefMech6 =
    std::function<bool(const std::string& ALoginName, const std::string& AMailbox, TZnMessage* AMessage)>;
using TZnIMAP4DefMech7 = std::function<bool(const std::string& ALoginName, const std::string& ASourceMailBox,
                                            const std::string& AMessageUID, const std::string& ADestinationMailbox)>;
/// The message's size in bytes, -1 on failure.
using TZnIMAP4DefMech8 =
    std::function<int32_t(const std::string& ALoginName, const std::string& AMailbox, TZnMessage* AMessage)>;
/// Fills ATargetMessage's Headers (and the typed properties) from the stored message.
using TZnIMAP4DefMech9 = std::function<bool(const std::string& ALoginName, const std::string& AMailbox,
                                            TZnMessage* AMessage, TZnMessage* ATargetMessage)>;
/// Fills ALines with the stored message's lines (without line ends).
using TZnIMAP4DefMech10 = std::function<bool(const std::string& ALoginName, const std::string& AMailbox,
                                             TZnMessage* AMessage, TStrings& ALines)>;
/// Opens the mailbox named in ASender's parameters into the context (MailBox and its
/// MessageList) and answers any failure itself.
using TZnIMAP4DefMech11 = std::function<bool(TZnCommand* ASender, bool AReadOnly)>;
using TZnIMAP4DefMech12 = std::function<bool(TStrings& AParams, int32_t AMailBoxParam)>;
using TZnIMAP4DefMech13 = std::function<bool(const std::string& ALoginName, const std::string& AMailBoxName,
                                             const std::string& ANewUIDNext)>;
using TZnIMAP4DefMech14 =
    std::function<std::string(const std::string& ALoginName, const std::string& AMailBoxName, const std::string& AUID)>;

class TZnIMAP4Server : public TZnExplicitTLSServer {
public:
  /// DefaultPort 143 (993 with implicit TLS), context TZnIMAP4PeerContext, RootPath "\imapmail".
  explicit TZnIMAP4Server(TComponent* AOwner = nullptr);
  /// Stops the server: its connections call this class's operations.
  ~TZnIMAP4Server() override;

  bool SaferMode() const { return FSaferMode; }
  void SetSaferMode(bool AValue) { FSaferMode = AValue; }
  bool UseDefaultMechanismsForUnassignedCommands() const { return FUseDefaultMechanismsForUnassignedCommands; }
  void SetUseDefaultMechanismsForUnassignedCommands(bool AValue) { FUseDefaultMechanismsForUnassignedCommands = AValue; }
  /// For the application's store callbacks; the server does not read it.
  const std::string& RootPath() const { return FRootPath; }
  void SetRootPath(const std::string& AValue) { FRootPath = AValue; }
  /// The password the built-in LOGIN accepts for every existing user; empty refuses all.
  const std::string& DefaultPassword() const { return FDefaultPassword; }
  void SetDefaultPassword(const std::string& AValue) { FDefaultPassword = AValue; }
  char MailBoxSeparator() const { return '.'; }
  /// Idle limit of a connection in ms (1800000, thirty minutes; -1 for none).
  int32_t ReadTimeout() const { return FReadTimeout; }
  void SetReadTimeout(int32_t AValue) { FReadTimeout = AValue; }
  /// The most bytes of one literal a client may send (APPEND); 64 MiB. 0 for no bound.
  int64_t MaxLiteralSize() const { return FMaxLiteralSize; }
  void SetMaxLiteralSize(int64_t AValue) { FMaxLiteralSize = AValue; }
  static constexpr int64_t DefaultMaxLiteralSize = 64 * 1024 * 1024;

  TIMAP4CommandEvent OnCommandCAPABILITY;
  TIMAP4CommandEvent OnCommandNOOP;
  TIMAP4CommandEvent OnCommandLOGOUT;
  /// Assigned: AUTH=PLAIN is announced.
  TIMAP4CommandEvent OnCommandAUTHENTICATE;
  TIMAP4CommandEvent OnCommandLOGIN;
  TIMAP4CommandEvent OnCommandSELECT;
  TIMAP4CommandEvent OnCommandEXAMINE;
  TIMAP4CommandEvent OnCommandCREATE;
  TIMAP4CommandEvent OnCommandDELETE;
  TIMAP4CommandEvent OnCommandRENAME;
  TIMAP4CommandEvent OnCommandSUBSCRIBE;
  TIMAP4CommandEvent OnCommandUNSUBSCRIBE;
  TIMAP4CommandEvent OnCommandLIST;
  TIMAP4CommandEvent OnCommandLSUB;
  TIMAP4CommandEvent OnCommandSTATUS;
  TIMAP4CommandEvent OnCommandAPPEND;
  TIMAP4CommandEvent OnCommandCHECK;
  TIMAP4CommandEvent OnCommandCLOSE;
  TIMAP4CommandEvent OnCommandEXPUNGE;
  TIMAP4CommandEvent OnCommandSEARCH;
  TIMAP4CommandEvent OnCommandFETCH;
  TIMAP4CommandEvent OnCommandSTORE;
  TIMAP4CommandEvent OnCommandCOPY;
  TIMAP4CommandEvent OnCommandUID;
  TIMAP4CommandEvent OnCommandX;
  /// A line no command took (its first and second words), and STARTTLS without TLS support.
  TIMAP4CommandEvent OnCommandError;
  TZnIMAP4CommandBeforeEvent OnBeforeCmd;
  TZnIMAP4CommandBeforeSendEvent OnBeforeSend;

  TZnIMAP4DefMech1 OnDefMechDoesImapMailBoxExist;
  TZnIMAP4DefMech1 OnDefMechCreateMailBox;
  TZnIMAP4DefMech1 OnDefMechDeleteMailBox;
  TZnIMAP4DefMech1 OnDefMechIsMailBoxOpen;
  TZnIMAP4DefMech2 OnDefMechSetupMailbox;
  /// For the application's own use; no built-in mechanism calls it.
  TZnIMAP4DefMech3 OnDefMechNameAndMailBoxToPath;
  TZnIMAP4DefMech3 OnDefMechGetNextFreeUID;
  TZnIMAP4DefMech4 OnDefMechRenameMailBox;
  TZnIMAP4DefMech5 OnDefMechListMailBox;
  TZnIMAP4DefMech6 OnDefMechDeleteMessage;
  TZnIMAP4DefMech7 OnDefMechCopyMessage;
  TZnIMAP4DefMech8 OnDefMechGetMessageSize;
  TZnIMAP4DefMech9 OnDefMechGetMessageHeader;
  TZnIMAP4DefMech10 OnDefMechGetMessageRaw;
  TZnIMAP4DefMech11 OnDefMechOpenMailBox;
  TZnIMAP4DefMech12 OnDefMechReinterpretParamAsMailBox;
  TZnIMAP4DefMech13 OnDefMechUpdateNextFreeUID;
  TZnIMAP4DefMech14 OnDefMechGetFileNameToWriteAppendMessage;

  // -- Helpers for the callbacks

  /// False when AIndex is past the end or the parameter is empty; a parameter starting with
  /// a double quote is rejoined up to the one ending with it (ReassembleParams).
  static bool ReinterpretParamAsMailBox(TStrings& AParams, int32_t AIndex);
  static bool ReinterpretParamAsFlags(TStrings& AParams, int32_t AIndex);
  static bool ReinterpretParamAsDataItems(TStrings& AParams, int32_t AIndex);
  /// The parameter at AIndex must start with AOpening; it and the following parameters up to
  /// the one ending with the closing character (")" for "(", "]" for "[", else AOpening) are
  /// replaced by their inner text joined with blanks. False when it does not start so or the
  /// list runs out first.
  static bool ReassembleParams(char AOpening, TStrings& AParams, int32_t AIndex);
  /// AText without surrounding double quotes when it has both.
  static std::string StripQuotesIfNecessary(const std::string& AText);
  /// False unless AText is in parentheses; otherwise AList holds its words.
  static bool FlagStringToFlagList(TStrings& AList, const std::string& AText);
  /// The message numbers (or UIDs) of ASet in AList as text, clamped to the messages of the
  /// context's mailbox; False on a malformed set (a part that is not a number, a range
  /// joined with a list, a lone "*").
  bool MessageSetToMessageNumbers(bool AUseUID, TZnCommand* ACmd, const std::string& ASet, TStrings& AList);
  static bool MessageSetToMessageNumbers(bool AUseUID, TZnMailBox* AMailBox, const std::string& ASet, TStrings& AList);
  /// The index in AMailBox's MessageList of the message whose UID is AUID, -1 when none.
  static int32_t GetRecordForUID(int64_t AUID, TZnMailBox* AMailBox);
  /// The flag words, blank-separated.
  static std::string MessageFlagSetToStr(TZnMessageFlagsSet AFlags);
  /// Passes each message flagged \Deleted to OnDefMechDeleteMessage and removes it, from
  /// the highest number down; True when every callback succeeded. With ASendExpunge each
  /// removal is written as "* n EXPUNGE", n the number as it stands when the line goes (a
  /// client that applies the lines in order keeps its numbers right).
  bool ExpungeRecords(TZnCommand* ACmd, bool ASendExpunge = false);

  /// The indexes (0-based) in AMailBox's MessageList of the messages ASet (an RFC 3501
  /// sequence set: numbers, "*" and ranges either way round, joined by ",") names, in set
  /// order and each once; sequence numbers past the end are kept (the caller reports them)
  /// unless they come from a range. False on a malformed set.
  static bool MessageSetToIndexes(bool AUseUID, TZnMailBox* AMailBox, const std::string& ASet,
                                  std::vector<int64_t>& VIndexes);

protected:
  void InitializeCommandHandlers() override;
  /// The read time-out, the implicit-TLS handshake, then the greeting.
  void DoConnect(TZnContext* AContext) override;
  void SendGreeting(TZnContext* AContext, TZnReply* AGreeting) override;
  /// Tag (or "*") + " NO Unknown command".
  void DoReplyUnknownCommand(TZnContext* AContext, const std::string& ALine) override;
  /// "* BYE Too many connections. Try again later." (in plain text only), then the close.
  void DoMaxConnectionsExceeded(TZnIOHandler* AIOHandler) override;
  std::unique_ptr<TZnReply> CreateExceptionReply() override;
  std::unique_ptr<TZnReply> CreateGreeting() override;
  std::unique_ptr<TZnReply> CreateHelpReply() override;
  std::unique_ptr<TZnReply> CreateMaxConnectionReply() override;
  std::unique_ptr<TZnReply> CreateReplyUnknownCommand() override;
  TZnReplyClass GetReplyClass() const override { return TZnReplyIMAP4::Class(); }
  TZnRepliesClass GetRepliesClass() const override;

  /// The first word of the line becomes the context's tag; the line the rest, trimmed.
  virtual void DoBeforeCmd(TZnCommandHandlers* ASender, std::string& AData, TZnContext* AContext);
  /// Fires OnCommandError with the line's first and second words.
  virtual void DoCmdHandlersException(const std::string& ACommand, TZnContext* AContext);
  /// Fires OnBeforeSend, then writes ALine.
  virtual void DoSendReply(TZnContext* AContext, const std::string& ALine);

  // Reply lines of the command's connection, with its tag.
  void SendOkCompleted(TZnCommand* ACmd);
  void SendBadReply(TZnCommand* ACmd, const std::string& AText);
  void SendNoReply(TZnCommand* ACmd, const std::string& AText = std::string());
  void SendWrongConnectionState(TZnCommand* ACmd);
  void SendErrorOpenedReadOnly(TZnCommand* ACmd);
  void SendUnsupportedCommand(TZnCommand* ACmd);
  void SendIncorrectNumberOfParameters(TZnCommand* ACmd);
  void SendUnassignedDefaultMechanism(TZnCommand* ACmd);
  /// The NO line and the close, under utUseRequireTLS on a plain connection; True when it answered.
  bool MustUseTLS(TZnCommand* ACmd);

private:
  enum class TGate { None, AuthOrSelected, Authenticated, Selected, Select };
  using TBuiltIn = void (TZnIMAP4Server::*)(TZnCommand*);
  void AddCommand(const char* ACommand, TGate AGate, bool AReadOnly, TIMAP4CommandEvent TZnIMAP4Server::*AEvent,
                  TBuiltIn ABuiltIn);
  void RunCommand(TZnCommand* ACmd, TGate AGate, bool AReadOnly, TIMAP4CommandEvent TZnIMAP4Server::*AEvent,
                  TBuiltIn ABuiltIn);
  bool CanSTARTTLS() const;
  std::string CapabilityLine(TZnIMAP4PeerContext& AContext) const;

  // The built-in mechanisms.
  void DoCapability(TZnCommand* ACmd);
  void DoNoop(TZnCommand* ACmd);
  void DoLogout(TZnCommand* ACmd);
  void DoLogin(TZnCommand* ACmd);
  void DoSelect(TZnCommand* ACmd);
  void DoExamine(TZnCommand* ACmd);
  void DoCreate(TZnCommand* ACmd);
  void DoDelete(TZnCommand* ACmd);
  void DoRename(TZnCommand* ACmd);
  void DoUnsupported(TZnCommand* ACmd);
  void DoList(TZnCommand* ACmd);
  void DoLsub(TZnCommand* ACmd);
  void DoStatusCmd(TZnCommand* ACmd);
  void DoAppend(TZnCommand* ACmd);
  void DoClose(TZnCommand* ACmd);
  void DoExpunge(TZnCommand* ACmd);
  void DoSearch(TZnCommand* ACmd);
  void DoFetch(TZnCommand* ACmd);
  void DoStore(TZnCommand* ACmd);
  void DoCopy(TZnCommand* ACmd);
  void DoUID(TZnCommand* ACmd);
  void DoSTARTTLS(TZnCommand* ACmd);

  void SelectOrExamine(TZnCommand* ACmd, bool AReadOnly);
  void ListOrLsub(TZnCommand* ACmd, const char* AWord);
  /// AKeys: the search keys as the client wrote them.
  void Search(TZnCommand* ACmd, bool AUseUID, const std::string& AKeys);
  void Fetch(TZnCommand* ACmd, bool AUseUID, TStrings& AParams);
  /// Writes its own completion line; returns whether the store succeeded (APPEND's flag step).
  bool Store(TZnCommand* ACmd, bool AUseUID, TStrings& AParams);
  void Copy(TZnCommand* ACmd, bool AUseUID, TStrings& AParams);
  /// Rejoins parameter AIndex as a mailbox name (the callback) and checks it; False when it
  /// answered AErrorText.
  bool MailBoxParam(TZnCommand* ACmd, TStrings& AParams, int32_t AIndex, const char* AErrorText);
  /// Reads one IMAP astring (atom, quoted string or literal) from AText at VPos; a literal
  /// at the end of the line is asked for and read from the connection, and the line goes on
  /// with the next line read.
  bool ReadAString(TZnCommand* ACmd, std::string& AText, size_t& VPos, std::string& VValue);

  bool FSaferMode = false;
  bool FUseDefaultMechanismsForUnassignedCommands = true;
  std::string FRootPath;
  std::string FDefaultPassword;
  int32_t FReadTimeout = 1800000;
  int64_t FMaxLiteralSize = DefaultMaxLiteralSize;
};

/// A mailbox or login name the server refuses: NUL, CR or LF, a ".." path element, or a
/// leading "/" or "\".
bool IMAP4ServerNameIsUnsafe(const std::string& AName);

}  // namespace Zarn
