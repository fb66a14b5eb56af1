#pragma once
// The IMAP4rev1 client (RFC 3501): its connection, command engine and states, and the
// helpers around it: the modified UTF-7 codec of mailbox names, the tokenizers and the
// BODYSTRUCTURE parser, the checks of message numbers, UIDs and part numbers, and the
// parsers that turn untagged data lines into mailbox state, names, flags and envelopes.
//
// Reading a response: every line is read literal-aware. A line that ends in "{n}" or "{n+}"
// is followed by exactly n bytes, after which the line goes on; the parsers get one logical
// line in which the literal's bytes stand, as a quoted string ("\" and """ escaped), where
// the brace was. Bytes inside a literal are therefore never taken for protocol lines. One
// logical line, its text and the bytes of every literal inside it, is bounded by
// MaxResponseLineLength; past it, or on a literal size that is malformed or does not fit,
// the connection is closed (a response cannot be resynchronised) and the error passes on.
// All the lines of one response that are kept in memory are bounded together by
// MaxResponseSize, and so are the lines drained before a command and the lines of the
// greeting; a literal that is read into memory (a header, a text, a message, a part that
// is decoded or goes to a buffer) may not be larger either. Past it the connection is
// closed and EZnReplyIMAP4Error raised. Literals read to a caller's stream or file are
// bounded by their own size only.
//
// Tags are "C" and a counter; Login resets the counter, so the first command after it is C1.
// NO and BAD answers are results (False, empty), never exceptions.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <Zarn/Protocols/Foundation/ZnSASLCollection.h>
#include <Zarn/Protocols/Mail/ZnMailBox.h>
#include <Zarn/Protocols/Mail/ZnMessage.h>
#include <Zarn/Protocols/Mail/ZnMessageClient.h>
#include <Zarn/Protocols/Mail/ZnReplyIMAP4.h>

namespace Zarn {

class TZnEMailAddressItem;
class TZnEMailAddressList;
class TZnMessagePart;
class TZnMessageParts;
class TZnMessageCollection;

// -- Texts

inline constexpr const char* RSIMAP4ConnectionStateError =
    "Unable to execute command, wrong connection state;Current connection state: %s.";
inline constexpr const char* RSIMAP4DisconnectedProbablyIdledOut =
    "Server has gracefully disconnected you, possibly because the connection was idle for too long.";
inline constexpr const char* RSIMAP4InvalidNumber =
    "Number parameter (relative message number or UID) is invalid; Must be 1 or greater.";
inline constexpr const char* RSIMAP4UTF7IllegalChar = "Illegal char #%d in UTF7 sequence.";
inline constexpr const char* RSIMAP4UTF7IllegalBitShifting = "Illegal bit shifting in MUTF7 string";
inline constexpr const char* RSIMAP4UTF7USASCIIChar = "US-ASCII char #%d in UTF7 sequence.";
inline constexpr const char* RSIMAP4UTF7MissingUnescape = "Missing unescape in UTF7 sequence.";
inline constexpr const char* RSIMAP4UTF7IllegalBitBoundaries = "Illegal bit boundaries in UTF7 sequence.";
inline constexpr const char* RSIMAP4ConnStateNameAny = "Any";
inline constexpr const char* RSIMAP4ConnStateNameNonAuthenticated = "Non Authenticated";
inline constexpr const char* RSIMAP4ConnStateNameAuthenticated = "Authenticated";
inline constexpr const char* RSIMAP4ConnStateNameSelected = "Selected";
inline constexpr const char* RSIMAP4LiteralSizeInvalid = "Unexpected: literal size is not valid: %s";
inline constexpr const char* RSIMAP4ResponseTooLarge = "Unexpected: response larger than %d bytes";
inline constexpr const char* RSIMAP4SearchNeedsFieldName = "The search key HEADER needs a header field name";
inline constexpr const char* RSIMAP4SearchNeedsKeyword = "The search key %s needs a flag keyword (an atom), not \"%s\"";

// -- Enumerations and tables

enum TZnIMAP4ConnectionState { csAny, csNonAuthenticated, csAuthenticated, csSelected, csUnexpectedlyDisconnected };
/// atUserPass (LOGIN) or atSASL (AUTHENTICATE); the other values are not used by IMAP4.
using TZnIMAP4AuthenticationType = TAuthenticationType;
enum TZnRetrieveOnSelect { rsDisabled, rsHeaders, rsMessages };

enum TZnIMAP4Commands {
  cmdCAPABILITY, cmdNOOP, cmdLOGOUT, cmdAUTHENTICATE, cmdLOGIN, cmdSELECT, cmdEXAMINE, cmdCREATE, cmdDELETE,
  cmdRENAME, cmdSUBSCRIBE, cmdUNSUBSCRIBE, cmdLIST, cmdLSUB, cmdSTATUS, cmdAPPEND, cmdCHECK, cmdCLOSE, cmdEXPUNGE,
  cmdSEARCH, cmdFETCH, cmdSTORE, cmdCOPY, cmdUID, cmdXCmd
};
/// The command words, indexed by TZnIMAP4Commands.
extern const char* const IMAP4CommandNames[25];

// Mailbox and message commands
enum TZnIMAP4StoreDataItem { sdReplace, sdReplaceSilent, sdAdd, sdAddSilent, sdRemove, sdRemoveSilent };
/// The STORE words, indexed by TZnIMAP4StoreDataItem. The client always sends the silent
/// word of a method (sdAdd sends "+FLAGS.SILENT").
extern const char* const IMAP4StoreItemNames[6];
enum TZnIMAP4StatusDataItem { mdMessages, mdRecent, mdUIDNext, mdUIDValidity, mdUnseen };
extern const char* const IMAP4StatusItemNames[5];
enum TZnIMAP4SearchKey {
  skAll, skAnswered, skBcc, skBefore, skBody, skCc, skDeleted, skDraft, skFlagged, skFrom, skHeader, skKeyword,
  skLarger, skNew, skNot, skOld, skOn, skOr, skRecent, skSeen, skSentBefore, skSentOn, skSentSince, skSince,
  skSmaller, skSubject, skText, skTo, skUID, skUnanswered, skUndeleted, skUndraft, skUnflagged, skUnKeyWord, skUnseen
};
extern const char* const IMAP4SearchKeyNames[35];
/// One search criterion: the key and, by key, its text (BCC ... TO, UID; the value sought
/// for HEADER; the flag for KEYWORD and UNKEYWORD), date (BEFORE ... SINCE) or size
/// (LARGER, SMALLER), and for HEADER the header field's name in FieldName. A criterion
/// that lacks its argument (HEADER without FieldName, KEYWORD or UNKEYWORD without a flag
/// that is an atom) raises EZnIMAP4SearchCriterion and nothing is sent.
struct TZnIMAP4SearchRec {
  TDateTime Date = 0;
  int32_t Size = 0;
  std::string Text;
  TZnIMAP4SearchKey SearchKey = skAll;
  std::string FieldName;
};
using TZnIMAP4SearchRecArray = std::vector<TZnIMAP4SearchRec>;
using TZnIMAP4SearchKeyArray = std::vector<TZnIMAP4SearchKey>;
/// What FindHowServerCreatesFolders found out.
enum TZnIMAP4FolderTreatment {
  ftAllowsTopLevelCreation, ftFoldersMustBeUnderInbox, ftDoesNotAllowFolderCreation, ftCannotTestBecauseHasNoInbox,
  ftCannotRetrieveAnyFolders
};

// Message retrieval
enum TZnIMAP4FetchDataItem {
  fdAll, fdBody, fdBodyExtensible, fdBodyPeek, fdBodyStructure, fdEnvelope, fdFast, fdFlags, fdFull,
  fdInternalDate, fdRFC822, fdRFC822Header, fdRFC822Size, fdRFC822Text, fdHeader, fdUID
};
/// The FETCH item words, indexed by TZnIMAP4FetchDataItem.
extern const char* const IMAP4FetchItemNames[16];

/// Fired for an "[ALERT]" text of a mailbox selection.
using TZnAlertEvent = std::function<void(TObject* ASender, const std::string& AAlertString)>;

// -- Exceptions

ZN_EXCEPTION_CLASS(EZnDisconnectedProbablyIdledOut, EZnException);
/// A bad message number, UID or part number.
ZN_EXCEPTION_CLASS(EZnNumberInvalid, EZnException);
/// A search criterion without the argument its key needs.
ZN_EXCEPTION_CLASS(EZnIMAP4SearchCriterion, EZnException);
ZN_EXCEPTION_CLASS(EmUTF7Error, EZnSilentException);
ZN_EXCEPTION_CLASS(EmUTF7Encode, EmUTF7Error);
ZN_EXCEPTION_CLASS(EmUTF7Decode, EmUTF7Error);

// -- Modified UTF-7 (mailbox names)

/// The codec of mailbox names: printable US-ASCII stands for itself ("&" as "&-"); anything
/// else goes as UTF-16 in a Base64 variant between "&" and "-". The plain side is UTF-8: a
/// valid UTF-8 sequence is one character (a surrogate pair beyond the BMP); a byte that
/// begins no valid sequence is one unit of its own value (byte 252 gives "&APw-"). Decoding
/// writes every unit from 0x80 up in UTF-8.
class TZnMUTF7 : public TObject {
public:
  std::string Encode(const std::string& AText) const;
  /// Raises EmUTF7Decode on a malformed name (texts RSIMAP4UTF7...).
  std::string Decode(const std::string& AText) const;
  /// Decoding and encoding again gives AText; False on an EmUTF7Error.
  bool Valid(const std::string& AText) const;
  /// Encode(Decode(AEncoded) + APlainSuffix).
  std::string Append(const std::string& AEncoded, const std::string& APlainSuffix) const;
};

/// The 64 digits of the codec: Base64 with "," in place of "/".
extern const char b64Chars[65];
/// For each code below 128, the digit's value in b64Chars, or -1.
extern const int32_t b64Index[128];
/// For each code below 128: 255 when it cannot stand for itself in a name (0-31, "&", 127),
/// else the code itself.
extern const int32_t b64Table[128];

// -- Number checks: each returns True or raises EZnNumberInvalid

bool IsNumberValid(int32_t ANumber);
/// Digits only, and a value of 1 or more (EConvertError past 32 bits).
bool IsUIDValid(const std::string& AUID);
/// Digits and periods ("2.1").
bool IsImapPartNumberValid(const std::string& APart);
bool IsItDigitsAndOptionallyPeriod(const std::string& AText, bool AAllowPeriod);

// -- Body structure

class TZnImapMessagePart : public TCollectionItem {
public:
  explicit TZnImapMessagePart(TCollection* ACollection);

  std::string BodyType;      // media type of a leaf; a multipart's subtype, lower-cased
  std::string BodySubType;   // media subtype of a leaf
  std::string FileName;      // NAME or FILENAME parameter, unquoted and header-decoded
  std::string Disposition;   // disposition type, quotes kept
  uint8_t StructureKind = 0; // 1: part of a multipart structure; 2: the part of a single-part message
  std::string Encoding;      // BASE64, 7BIT, ...; "binhex40" for application/mac-binhex40
  int64_t Size = 0;          // bytes, 0 for NIL
  std::string SourceText;    // the part's text within the structure
  int ParentPart = -1;       // index of the parent in the collection; -1 for the top
  std::string ImapPartNumber;  // "1", "2.1"; '' for the top of a multipart message
};

class TZnImapMessageParts : public TCollection {
public:
  TZnImapMessageParts();
  TZnImapMessagePart* Add();
  TZnImapMessagePart* Items(int AIndex) const { return ItemAs<TZnImapMessagePart>(AIndex); }
  void SetItems(int AIndex, const TZnImapMessagePart* AValue);
  TZnImapMessagePart* operator[](int AIndex) const { return Items(AIndex); }
};

/// Nesting deeper than this in a server's structure becomes one opaque part.
inline constexpr int CImapMaxStructureDepth = 64;

/// AValue is the BODYSTRUCTURE value without its outer parentheses. With AParts a tree of
/// attachments (containers without content) is added to them; with AImapParts the parts,
/// depth first, a container before its children. Either may be nullptr.
void ParseBodyStructureResult(const std::string& AValue, TZnMessageParts* AParts, TZnImapMessageParts* AImapParts);
/// The recursive steps; APosition is the part's place among its siblings (1, 2, ...; -1 for
/// the top), AParentPart the parent's part or nullptr.
void ParseImapPart(const std::string& AText, TZnImapMessageParts* AParts, int APosition,
                   TZnImapMessagePart* AParentPart, TZnImapMessagePart* APart, int ADepth = 0);
void ParseMessagePart(const std::string& AText, TZnMessageParts* AParts, int APosition, TZnMessagePart* AParentPart,
                      TZnMessagePart* APart, int ADepth = 0);
/// One leaf: type, subtype, parameters, id, description, encoding, size, ...
void ParseBodyStructurePart(const std::string& AText, TZnMessagePart* AMsgPart, TZnImapMessagePart* AImapPart);

// -- Tokenizers and helpers. Quoted strings honour "\" escapes.

/// Quoted strings (unquoted), bracketed groups (without the outer brackets), NIL and numbers.
void ParseIntoParts(const std::string& AText, TStrings* AList);
/// Quoted strings (unquoted), bracketed groups (with or without the outer brackets) and
/// runs of other characters up to a blank.
void ParseIntoBrackettedQuotedAndUnquotedParts(const std::string& AText, TStrings* AList, bool AKeepBrackets);
/// The ParseIntoParts tokens that start with "(" or whose first word is "text", "image" or
/// "application" quoted.
void ParseTheLine(const std::string& AText, TStrings* AList);
/// Every quoted string of AText, quotes kept.
void BreakApartParamsInQuotes(const std::string& AText, TStrings* AList);
/// The text before the first blank; '' without a blank.
std::string GetNextWord(const std::string& AText);
/// After leading blanks: a quoted value (quotes kept unless AStripQuotes) or the text to
/// the first blank.
std::string GetNextQuotedParam(const std::string& AText, bool AStripQuotes);
/// A parameter list as "; name=value" pairs (values quoted); '' for NIL or an odd count.
std::string ParseBodyStructureSectionAsEquates(const std::string& AText);
/// A disposition field: its type unquoted, then its parameters as above.
std::string ParseBodyStructureSectionAsEquates2(const std::string& AText);
std::string ArrayToNumberStr(const std::vector<int32_t>& ANumbers);
/// The flag words, each followed by a blank, in table order; mfRecent is never written.
std::string MessageFlagSetToStr(TZnMessageFlagsSet AFlags);
/// "05-JAN-2006".
std::string DateToIMAPDateStr(TDateTime ADate);
/// ADest emptied, then ASource from its start without any CR or LF.
void StripCRLFs(TStream& ASource, TStream& ADest);
/// AText as an IMAP astring: an atom when it is safe, else a quoted string; '' when it
/// needs a literal (8-bit bytes). CR, LF or NUL raise EZnException (ZnCheckedCommandArgument).
std::string IMAP4AString(const std::string& AText, bool& VNeedsLiteral);
/// A string argument of a command (a mailbox name, a search text): a quoted string with "\"
/// and """ escaped. With 8-bit bytes it cannot be quoted: VNeedsLiteral is then true, the
/// result is empty and the bytes go as a literal. CR, LF or NUL raise EZnException.
std::string ZnIMAP4QuoteArgument(const std::string& AText, bool& VNeedsLiteral);
/// Adds AText to a command being built as pieces that alternate text and literal bytes
/// (even indexes text, see TZnIMAP4::SendCmdWithLiterals): quoted onto the last text piece,
/// or as a literal piece followed by a new, empty text piece.
void ZnIMAP4AddArgument(std::vector<std::string>& VPieces, const std::string& AText);

// -- The FETCH-line parse result

class TZnIMAPLineStruct : public TObject {
public:
  /// Every member back to its value before a parse.
  void Clear();
  bool HasStar = false;
  std::string MessageNumber;
  std::string Command;
  std::string UID;
  TZnMessageFlagsSet Flags;
  bool Complete = true;
  /// The literal size announced at the end of the line; -1 when none; 0 for {NIL}.
  int64_t ByteCount = -1;
  std::string ItemName;
  std::string ItemValue;
};

// -- The client

class TZnIMAP4 : public TZnMessageClient {
public:
  /// Port 143 (993 with implicit TLS), atUserPass, separator "/".
  explicit TZnIMAP4(TComponent* AOwner = nullptr);
  /// Disconnect(false, false) when connected.
  ~TZnIMAP4() override;

  // -- Properties

  TZnIMAP4AuthenticationType AuthType() const { return FAuthType; }
  void SetAuthType(TZnIMAP4AuthenticationType AValue) { FAuthType = AValue; }
  const std::string& Username() const { return FUsername; }
  void SetUsername(const std::string& AValue) { FUsername = AValue; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& AValue) { FPassword = AValue; }
  /// The mechanisms of atSASL, tried from the last entry to the first (owned list).
  TZnSASLEntries& SASLMechanisms() { return *FSASLMechanisms; }
  void SetSASLMechanisms(const TZnSASLEntries& AValue) { FSASLMechanisms->Assign(&AValue); }
  /// The hierarchy separator; the LIST parser sets the server's (#0 for NIL).
  char MailBoxSeparator() const { return FMailBoxSeparator; }
  void SetMailBoxSeparator(char AValue) { FMailBoxSeparator = AValue; }
  const std::string& GreetingBanner() const { return FGreetingBanner; }
  TZnRetrieveOnSelect RetrieveOnSelect() const { return FRetrieveOnSelect; }
  void SetRetrieveOnSelect(TZnRetrieveOnSelect AValue) { FRetrieveOnSelect = AValue; }
  /// How long each wait for stray input lasts before a command is written (ms).
  int32_t MilliSecsToWaitToClearBuffer() const { return FMilliSecsToWaitToClearBuffer; }
  void SetMilliSecsToWaitToClearBuffer(int32_t AValue) { FMilliSecsToWaitToClearBuffer = AValue; }
  /// The most bytes one logical response line may hold, its literals included (16 MiB).
  int64_t MaxResponseLineLength() const { return FMaxResponseLineLength; }
  void SetMaxResponseLineLength(int64_t AValue) { FMaxResponseLineLength = AValue; }
  static constexpr int64_t DefaultMaxResponseLineLength = 16 * 1024 * 1024;
  /// The most bytes of one response kept in memory: its lines together, or one literal
  /// read into memory (64 MiB; 0 for no bound).
  int64_t MaxResponseSize() const { return FMaxResponseSize; }
  void SetMaxResponseSize(int64_t AValue) { FMaxResponseSize = AValue; }
  static constexpr int64_t DefaultMaxResponseSize = 64 * 1024 * 1024;
  /// Closes the connection and raises when AUsed bytes pass MaxResponseSize.
  void CheckResponseSize(int64_t AUsed);

  TZnAlertEvent OnAlert;
  TWorkEvent OnWorkForPart;
  TWorkBeginEvent OnWorkBeginForPart;
  TWorkEndEvent OnWorkEndForPart;

  TZnIMAP4ConnectionState ConnectionState() const { return FConnectionState; }
  /// The words of the last successful CAPABILITY, without CAPABILITY itself.
  TStrings& Capabilities() { return *FCapabilities; }
  bool HasCapa() const { return FHasCapa; }
  TZnMailBox& MailBox() { return *FMailBox; }
  /// Copies AValue into the owned mailbox.
  void SetMailBox(const TZnMailBox& AValue);
  /// The tag of the last command: "C" and the counter.
  std::string CmdCounter() const;
  /// Increments the counter, then CmdCounter.
  std::string NewCmdCounter();
  TZnIMAPLineStruct& LineStruct() { return *FLineStruct; }
  TZnMUTF7& MUTF7() { return FMUTF7; }
  TZnReplyIMAP4& LastCmdResult() { return static_cast<TZnReplyIMAP4&>(TZnMessageClient::LastCmdResult()); }

  // -- Session

  using TZnMessageClient::Connect;
  /// Connects, reads the greeting and with AAutoLogin logs in. With AAutoLogin the result
  /// is whether the connection is then authenticated; without it, True.
  virtual bool Connect(bool AAutoLogin);
  /// STARTTLS when UseTLS asks for it, then LOGIN or SASL (a PREAUTH greeting needs
  /// neither). Any failure disconnects quietly and is raised again.
  virtual void Login();
  /// Disconnect(false, true).
  void Disconnect() { Disconnect(false, true); }
  using TZnMessageClient::Disconnect;
  /// LOGOUT when connected, then the connection is closed; not connected and
  /// ARaiseIfNotConnected: EZnClosedSocket "Disconnected.".
  void Disconnect(bool ANotifyPeer, bool ARaiseIfNotConnected);
  /// NOOP.
  void KeepAlive();
  /// CAPABILITY: the words into AList (emptied first); True on OK. HasCapa := the result.
  bool Capability(TStrings* AList);
  bool IsCapabilityListed(const std::string& AName);
  bool GetSupportsTLS() override;

  // -- Mailbox and message commands. Each checks the state first (EZnConnectionStateError,
  // nothing sent) and its numbers and UIDs (EZnNumberInvalid, nothing sent); NO and BAD give
  // False with the reply in LastCmdResult. Mailbox names are plain text, sent in modified
  // UTF-7 as quoted strings.

  /// SELECT: on OK MailBox holds the selection (Name the plain name) and the state is
  /// csSelected; otherwise the state is csAuthenticated.
  bool SelectMailBox(const std::string& AMBName);
  /// EXAMINE into AMB (its Name := AMBName); the state does not change.
  bool ExamineMailBox(const std::string& AMBName, TZnMailBox* AMB);
  /// CLOSE: on OK MailBox is cleared and the state is csAuthenticated.
  bool CloseMailBox();
  bool CreateMailBox(const std::string& AMBName);
  bool DeleteMailBox(const std::string& AMBName);
  bool RenameMailBox(const std::string& AOldMBName, const std::string& ANewMBName);
  bool SubscribeMailBox(const std::string& AMBName);
  bool UnsubscribeMailBox(const std::string& AMBName);
  /// STATUS with the given items into AMB.
  bool StatusMailBox(const std::string& AMBName, TZnMailBox* AMB,
                     const std::vector<TZnIMAP4StatusDataItem>& AStatusDataItems);
  /// STATUS with all five items.
  bool StatusMailBox(const std::string& AMBName, TZnMailBox* AMB);
  bool CheckMailBox();
  /// EXPUNGE: the expunged numbers into MailBox.
  bool ExpungeMailBox();
  /// SEARCH, the criteria in order (NOT and OR act on those after them): the numbers into
  /// MailBox's SearchResult.
  bool SearchMailBox(const TZnIMAP4SearchRecArray& ASearchInfo);
  bool UIDSearchMailBox(const TZnIMAP4SearchRecArray& ASearchInfo);
  /// LIST "" *: the decoded names into AMailBoxList.
  bool ListMailBoxes(TStrings* AMailBoxList);
  /// With AMailBoxList: the children ("parent/%") of each of its names, in order, into
  /// AInferiorMailBoxList, stopping at the first failure (True when one parent was listed).
  /// Without it (nullptr): LIST "" % into AInferiorMailBoxList.
  bool ListInferiorMailBoxes(TStrings* AMailBoxList, TStrings* AInferiorMailBoxList);
  bool ListSubscribedMailBoxes(TStrings* AMailBoxList);
  /// STORE: an empty number list gives False and sends nothing.
  bool StoreFlags(const std::vector<int32_t>& AMsgNumList, TZnIMAP4StoreDataItem AStoreMethod,
                  TZnMessageFlagsSet AFlags);
  bool UIDStoreFlags(const std::string& AMsgUID, TZnIMAP4StoreDataItem AStoreMethod, TZnMessageFlagsSet AFlags);
  bool UIDStoreFlags(const std::vector<std::string>& AMsgUIDList, TZnIMAP4StoreDataItem AStoreMethod,
                     TZnMessageFlagsSet AFlags);
  /// COPY: an empty number list gives False and sends nothing.
  bool CopyMsgs(const std::vector<int32_t>& AMsgNumList, const std::string& AMBName);
  /// UID COPY: an empty list gives False and sends nothing.
  bool UIDCopyMsgs(const TStrings& AMsgUIDList, const std::string& AMBName);
  bool CopyMsg(int32_t AMsgNum, const std::string& AMBName);
  bool UIDCopyMsg(const std::string& AMsgUID, const std::string& AMBName);
  /// Adds \Deleted.
  bool DeleteMsgs(const std::vector<int32_t>& AMsgNumList);
  bool UIDDeleteMsg(const std::string& AMsgUID);
  bool UIDDeleteMsgs(const std::vector<std::string>& AMsgUIDList);
  /// APPEND of the message's plain RFC 5322 bytes (no dot-stuffing, no "." line) as one
  /// literal of exactly their size, then CR LF. An empty name gives False.
  bool AppendMsg(const std::string& AMBName, TZnMessage* AMsg, TZnMessageFlagsSet AFlags = TZnMessageFlagsSet());
  /// The same with AAlternativeHeaders (unless nullptr) in place of the generated header.
  bool AppendMsg(const std::string& AMBName, TZnMessage* AMsg, const TStrings* AAlternativeHeaders,
                 TZnMessageFlagsSet AFlags);
  bool AppendMsgNoEncodeFromFile(const std::string& AMBName, const std::string& ASourceFile,
                                 TZnMessageFlagsSet AFlags = TZnMessageFlagsSet());
  /// APPEND of the stream's bytes from its start, as they are.
  bool AppendMsgNoEncodeFromStream(const std::string& AMBName, TStream* AStream,
                                   TZnMessageFlagsSet AFlags = TZnMessageFlagsSet());
  /// Creates and deletes a probe folder, at the top level and then under INBOX.
  TZnIMAP4FolderTreatment FindHowServerCreatesFolders();

  // -- Message retrieval (FETCH). Each needs csSelected (EZnConnectionStateError) and checks
  // its number, UID and part number (EZnNumberInvalid) before anything is written; a UID
  // form sends UID FETCH. NO and BAD give False (-1 for the sizes) with the reply in
  // LastCmdResult. A message or part arrives as a literal, read by its byte count: its bytes
  // are never taken for protocol lines, and a message is read as plain RFC 5322 bytes (no
  // dot-unstuffing; the literal's end is the message's end). While the bytes of a message
  // or part are read, the work events fire OnWorkForPart, OnWorkBeginForPart and
  // OnWorkEndForPart; OnWork, OnWorkBegin and OnWorkEnd are put back afterwards.

  /// RFC822 decoded into AMsg (cleared first); on OK its UID and Flags are set as well.
  bool Retrieve(int32_t AMsgNum, TZnMessage* AMsg);
  bool UIDRetrieve(const std::string& AMsgUID, TZnMessage* AMsg);
  /// BODY.PEEK[]: the same without setting \Seen.
  bool RetrievePeek(int32_t AMsgNum, TZnMessage* AMsg);
  bool UIDRetrievePeek(const std::string& AMsgUID, TZnMessage* AMsg);
  /// The message's bytes as they arrive, into a new file (removed again on failure) or
  /// written to AStream.
  bool RetrieveNoDecodeToFile(int32_t AMsgNum, const std::string& ADestFile);
  bool UIDRetrieveNoDecodeToFile(const std::string& AMsgUID, const std::string& ADestFile);
  bool RetrieveNoDecodeToStream(int32_t AMsgNum, TStream* AStream);
  bool UIDRetrieveNoDecodeToStream(const std::string& AMsgUID, TStream* AStream);
  /// RFC822.HEADER: AMsg's Headers replaced and processed.
  bool RetrieveHeader(int32_t AMsgNum, TZnMessage* AMsg);
  bool UIDRetrieveHeader(const std::string& AMsgUID, TZnMessage* AMsg);
  /// BODY[part.HEADER]: the part's header lines into AHeaders.
  bool RetrievePartHeader(int32_t AMsgNum, const std::string& APartNum, TStrings* AHeaders);
  bool UIDRetrievePartHeader(const std::string& AMsgUID, const std::string& APartNum, TStrings* AHeaders);
  /// ENVELOPE parsed into AMsg.
  bool RetrieveEnvelope(int32_t AMsgNum, TZnMessage* AMsg);
  bool UIDRetrieveEnvelope(const std::string& AMsgUID, TZnMessage* AMsg);
  /// ENVELOPE as its raw text, the one line of AEnvelope (emptied first).
  bool RetrieveEnvelopeRaw(int32_t AMsgNum, TStrings* AEnvelope);
  bool UIDRetrieveEnvelopeRaw(const std::string& AMsgUID, TStrings* AEnvelope);
  /// ENVELOPE of 1:*: response line i fills message i of AMsgList (reused, or added). The
  /// UID form also sets each message's UID.
  bool RetrieveAllEnvelopes(TZnMessageCollection* AMsgList);
  bool UIDRetrieveAllEnvelopes(TZnMessageCollection* AMsgList);
  /// BODYSTRUCTURE into AMsg's MessageParts, or into the part list AParts.
  bool RetrieveStructure(int32_t AMsgNum, TZnMessage* AMsg);
  bool RetrieveStructure(int32_t AMsgNum, TZnImapMessageParts* AParts);
  bool UIDRetrieveStructure(const std::string& AMsgUID, TZnMessage* AMsg);
  bool UIDRetrieveStructure(const std::string& AMsgUID, TZnImapMessageParts* AParts);
  /// BODY[TEXT] (Peek: BODY.PEEK[TEXT]) as it arrives.
  bool RetrieveText(int32_t AMsgNum, std::string& VText);
  bool RetrieveTextPeek(int32_t AMsgNum, std::string& VText);
  bool UIDRetrieveText(const std::string& AMsgUID, std::string& VText);
  bool UIDRetrieveTextPeek(const std::string& AMsgUID, std::string& VText);
  /// The message's first text part, decoded by its transfer encoding: the structure is
  /// fetched, and the first TEXT leaf depth first is taken (inside a multipart/alternative
  /// its text/plain part when it has one) and fetched by its part number.
  bool RetrieveText2(int32_t AMsgNum, std::string& VText);
  bool RetrieveTextPeek2(int32_t AMsgNum, std::string& VText);
  bool UIDRetrieveText2(const std::string& AMsgUID, std::string& VText);
  bool UIDRetrieveTextPeek2(const std::string& AMsgUID, std::string& VText);
  /// BODY[part] decoded by AContentTransferEncoding ("base64", "quoted-printable" or
  /// "binhex40", any case; anything else: the bytes as they are) into AStream, or into
  /// VBuffer with its length in VBufferLength. The Peek forms send BODY.PEEK[part].
  bool RetrievePart(int32_t AMsgNum, const std::string& APartNum, TStream* ADestStream,
                    const std::string& AContentTransferEncoding);
  bool RetrievePart(int32_t AMsgNum, const std::string& APartNum, TZnBytes& VBuffer, int64_t& VBufferLength,
                    const std::string& AContentTransferEncoding);
  bool RetrievePart(int32_t AMsgNum, int32_t APartNum, TZnBytes& VBuffer, int64_t& VBufferLength,
                    const std::string& AContentTransferEncoding);
  bool RetrievePartPeek(int32_t AMsgNum, const std::string& APartNum, TStream* ADestStream,
                        const std::string& AContentTransferEncoding);
  bool RetrievePartPeek(int32_t AMsgNum, const std::string& APartNum, TZnBytes& VBuffer, int64_t& VBufferLength,
                        const std::string& AContentTransferEncoding);
  bool RetrievePartPeek(int32_t AMsgNum, int32_t APartNum, TZnBytes& VBuffer, int64_t& VBufferLength,
                        const std::string& AContentTransferEncoding);
  bool UIDRetrievePart(const std::string& AMsgUID, const std::string& APartNum, TStream* ADestStream,
                       const std::string& AContentTransferEncoding);
  bool UIDRetrievePart(const std::string& AMsgUID, const std::string& APartNum, TZnBytes& VBuffer,
                       int64_t& VBufferLength, const std::string& AContentTransferEncoding);
  bool UIDRetrievePart(const std::string& AMsgUID, int32_t APartNum, TZnBytes& VBuffer, int64_t& VBufferLength,
                       const std::string& AContentTransferEncoding);
  bool UIDRetrievePartPeek(const std::string& AMsgUID, const std::string& APartNum, TStream* ADestStream,
                           const std::string& AContentTransferEncoding);
  bool UIDRetrievePartPeek(const std::string& AMsgUID, const std::string& APartNum, TZnBytes& VBuffer,
                           int64_t& VBufferLength, const std::string& AContentTransferEncoding);
  bool UIDRetrievePartPeek(const std::string& AMsgUID, int32_t APartNum, TZnBytes& VBuffer, int64_t& VBufferLength,
                           const std::string& AContentTransferEncoding);
  /// The same decoded into a new file (removed again on failure); ALength is not used; an
  /// empty file name gives False and sends nothing.
  bool RetrievePartToFile(int32_t AMsgNum, const std::string& APartNum, int64_t ALength,
                          const std::string& ADestFileNameAndPath, const std::string& AContentTransferEncoding);
  bool RetrievePartToFile(int32_t AMsgNum, int32_t APartNum, int64_t ALength, const std::string& ADestFileNameAndPath,
                          const std::string& AContentTransferEncoding);
  bool RetrievePartToFilePeek(int32_t AMsgNum, const std::string& APartNum, int64_t ALength,
                              const std::string& ADestFileNameAndPath, const std::string& AContentTransferEncoding);
  bool RetrievePartToFilePeek(int32_t AMsgNum, int32_t APartNum, int64_t ALength,
                              const std::string& ADestFileNameAndPath, const std::string& AContentTransferEncoding);
  bool UIDRetrievePartToFile(const std::string& AMsgUID, const std::string& APartNum, int64_t ALength,
                             const std::string& ADestFileNameAndPath, const std::string& AContentTransferEncoding);
  bool UIDRetrievePartToFile(const std::string& AMsgUID, int32_t APartNum, int64_t ALength,
                             const std::string& ADestFileNameAndPath, const std::string& AContentTransferEncoding);
  bool UIDRetrievePartToFilePeek(const std::string& AMsgUID, const std::string& APartNum, int64_t ALength,
                                 const std::string& ADestFileNameAndPath, const std::string& AContentTransferEncoding);
  bool UIDRetrievePartToFilePeek(const std::string& AMsgUID, int32_t APartNum, int64_t ALength,
                                 const std::string& ADestFileNameAndPath, const std::string& AContentTransferEncoding);
  /// RFC822.SIZE; -1 on failure.
  int64_t RetrieveMsgSize(int32_t AMsgNum);
  int64_t UIDRetrieveMsgSize(const std::string& AMsgUID);
  /// The sum of RFC822.SIZE over 1:*, one value for each of MailBox.TotalMsgs (0 for an
  /// empty mailbox, nothing sent); -1 on failure or when values are missing.
  int64_t RetrieveMailBoxSize();
  int64_t UIDRetrieveMailBoxSize();
  /// Whether \Seen is among the FLAGS.
  bool CheckMsgSeen(int32_t AMsgNum);
  bool UIDCheckMsgSeen(const std::string& AMsgUID);
  /// FLAGS into VFlags (emptied first).
  bool RetrieveFlags(int32_t AMsgNum, TZnMessageFlagsSet& VFlags);
  bool UIDRetrieveFlags(const std::string& AMsgUID, TZnMessageFlagsSet& VFlags);
  /// UID into VUID (emptied first).
  bool GetUID(int32_t AMsgNum, std::string& VUID);
  /// RetrieveHeader (RetrieveAllMsgs: Retrieve) of messages 1 to MailBox.TotalMsgs, each
  /// into a message added to AMsgList; stops at the first failure (False), keeping those
  /// added. No list gives False.
  bool RetrieveAllHeaders(TZnMessageCollection* AMsgList);
  bool RetrieveAllMsgs(TZnMessageCollection* AMsgList);

  /// Reading a message straight from the connection: the header is read as the message
  /// client reads it (up to an empty line, or AAltTerm); the body up to the line ADelim. A
  /// delimiter "IMAP<term>" reads a message that ends where a FETCH line goes on: it stops
  /// at <term> or at a line that starts with " FLAGS (\" and ends with <term>. Its lines
  /// are plain message bytes (no dot-unstuffing).
  void ReceiveBody(TZnMessage* AMsg, const std::string& ADelim = ".") override;

  // -- The engine. The IMAP4 forms below take the place of the generic SendCmd of the
  // connection, which the SASL exchange still reaches (it calls through the base class).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"

  /// Drains stray input, writes "tag command" and reads the response; the status word.
  /// Write errors pass on (10054 sets csUnexpectedlyDisconnected).
  std::string SendCmd(const std::string& ACommand, const std::vector<std::string>& AExpected);
  std::string SendCmd(const std::string& ATag, const std::string& ACommand,
                      const std::vector<std::string>& AExpected);
  /// Reads one response to ATag into LastCmdResult; the status word. In single-line mode it
  /// stops at the first data line with an expected response (before its literal, unless
  /// AJoinLiteralLines, which reads the literal into the line).
  std::string GetInternalResponse(const std::string& ATag, const std::vector<std::string>& AExpected,
                                  bool ASingleLineMode, bool AJoinLiteralLines);
#pragma GCC diagnostic pop
  using TZnMessageClient::GetInternalResponse;
  /// Reads an untagged response such as the greeting; the status word.
  std::string GetResponse();
  using TZnMessageClient::GetResponse;
  void WriteLn(const std::string& ALine);
  /// One logical response line (literals read into it, see the top of this file); empty
  /// lines are skipped.
  std::string ReadLnWait();

  TZnIMAP4ConnectionState CheckConnectionState(TZnIMAP4ConnectionState AState);
  TZnIMAP4ConnectionState CheckConnectionState(const std::vector<TZnIMAP4ConnectionState>& AStates);
  std::string GetConnectionStateName() const;
  virtual void DoAlert(const std::string& AText);

  // -- Response parsers (lines are LastCmdResult's Text: each without its "*")

  bool ParseLastCmdResult(const std::string& ALine, const std::string& AExpectedCommand,
                          const std::vector<std::string>& AExpectedItems);
  void ParseLastCmdResultButAppendInfo(const std::string& AText);
  void ParseSelectResult(TZnMailBox* AMB, const TStrings& ACmdResultDetails);
  void ParseStatusResult(TZnMailBox* AMB, const TStrings& ACmdResultDetails);
  void ParseSearchResult(TZnMailBox* AMB, const TStrings& ACmdResultDetails);
  void ParseExpungeResult(TZnMailBox* AMB, const TStrings& ACmdResultDetails);
  void ParseListResult(TStrings* AMBList, const TStrings& ACmdResultDetails);
  void ParseLSubResult(TStrings* AMBList, const TStrings& ACmdResultDetails);
  void ParseMessageFlagString(const std::string& AFlagsList, TZnMessageFlagsSet& VFlags);
  void ParseMailBoxAttributeString(const std::string& AAttributesList, TZnMailBoxAttributesSet& VAttributes);
  void ParseEnvelopeResult(TZnMessage* AMsg, const std::string& ACmdResultStr);

  /// The codec's Encode/Decode; the name unchanged when the codec raises.
  std::string DoMUTFEncode(const std::string& AName);
  std::string DoMUTFDecode(const std::string& AName);
  /// Removes every CR directly followed by LF, with that LF.
  virtual void StripCRLFs(std::string& VText);

protected:
  TZnReplyClass GetReplyClass() const override { return TZnReplyIMAP4::Class(); }
  /// Tags the AUTHENTICATE line of a SASL exchange.
  void PrepareCmd(std::string& ACmd) override;
  /// A response to the current tag (the SASL exchange reads through it).
  void GetInternalResponse() override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  void DoLogin();
  void InternalParseListResult(const std::string& ACmd, TStrings* AMBList, const TStrings& ACmdResultDetails);
  /// A command whose arguments may need literals: APieces alternate text and literal bytes
  /// (even indexes text). Each literal waits for the server's "+" first.
  std::string SendCmdWithLiterals(const std::vector<std::string>& APieces,
                                  const std::vector<std::string>& AExpected = {});
  /// The STORE and COPY lines: numbers or UIDs already checked.
  bool SendStoreFlags(const std::string& ACommand, const std::string& ASet, TZnIMAP4StoreDataItem AStoreMethod,
                      TZnMessageFlagsSet AFlags);
  bool SendCopy(const std::string& ACommand, const std::string& ASet, const std::string& AMBName);
  bool SendSearch(const std::string& ACommand, const TZnIMAP4SearchRecArray& ASearchInfo,
                  const std::vector<std::string>& AExpected);
  /// A command with one mailbox name and no kept responses, in the given states.
  bool SendMailBoxCmd(const std::string& AVerb, const std::string& AMBName);
  /// APPEND of one literal: APrefix, then ASize bytes of ALiteral from its position.
  bool SendAppend(const std::string& AMBName, const std::string& APrefix, TStream& ALiteral, int64_t ASize,
                  TZnMessageFlagsSet AFlags);
  friend class TZnIMAP4WorkRouting;
  void DrainStrayInput();
  void WriteCommandLine(const std::string& ALine);
  /// Reads one logical line into VLine; with AStopBeforeLiteral only its first physical
  /// line, VOpenLiteral then being the size of a literal that ends it (-1 when none).
  void ReadLogicalLine(std::string& VLine, bool AStopBeforeLiteral, int64_t& VOpenLiteral);
  /// While VLine ends with a literal's brace: its bytes (quoted) and the line's next part.
  void ContinueLogicalLine(std::string& VLine);
  std::string ReadPhysicalLine(size_t AUsed);
  [[noreturn]] void FailConnection(const std::string& AMessage);
  void QuietDisconnect();

  TZnIMAP4AuthenticationType FAuthType = atUserPass;
  std::string FUsername;
  std::string FPassword;
  std::unique_ptr<TZnSASLEntries> FSASLMechanisms;
  char FMailBoxSeparator = '/';
  std::string FGreetingBanner;
  std::string FGreetingCapabilities;  // the greeting's "[CAPABILITY ...]" words
  TZnRetrieveOnSelect FRetrieveOnSelect = rsDisabled;
  int32_t FMilliSecsToWaitToClearBuffer = 10;
  int64_t FMaxResponseLineLength = DefaultMaxResponseLineLength;
  int64_t FMaxResponseSize = DefaultMaxResponseSize;
  TZnIMAP4ConnectionState FConnectionState = csNonAuthenticated;
  std::unique_ptr<TStringList> FCapabilities;
  bool FHasCapa = false;
  std::unique_ptr<TZnMailBox> FMailBox;
  int32_t FCmdCounter = 0;
  std::unique_ptr<TZnIMAPLineStruct> FLineStruct;
  TZnMUTF7 FMUTF7;
  bool FInSASL = false;
};

/// While it lives, the client's work events fire its OnWorkForPart, OnWorkBeginForPart and
/// OnWorkEndForPart in place of OnWork, OnWorkBegin and OnWorkEnd; the program's own three
/// are put back as they were when it ends, on every path.
class TZnIMAP4WorkRouting {
public:
  explicit TZnIMAP4WorkRouting(TZnIMAP4& AClient);
  ~TZnIMAP4WorkRouting();
  TZnIMAP4WorkRouting(const TZnIMAP4WorkRouting&) = delete;
  TZnIMAP4WorkRouting& operator=(const TZnIMAP4WorkRouting&) = delete;

private:
  TZnIMAP4& FClient;
  TWorkEvent FWork;
  TWorkBeginEvent FWorkBegin;
  TWorkEndEvent FWorkEnd;
};

}  // namespace Zarn
