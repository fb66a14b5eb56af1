/*
 * Answers IMAP4 commands on a command-driven TCP server, with per-connection state (tag, login
 * name, selected mailbox) kept in a peer context. Each incoming line first loses its tag, which
 * goes into the context. The rest is matched to a registered command, which passes a
 * connection-state gate, a read-only rule and a TLS rule. Then either the application's event or a
 * built-in mechanism answers it. The built-in mechanisms parse names, message sets and flags here
 * and leave storage to callbacks that the application assigns, so they check those callbacks
 * before calling them. Handlers write their own tagged completion, because the reply objects given
 * to the command machinery produce no lines.
 */
#include <Zarn/Protocols/Mail/ZnIMAP4Server.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <Zarn/Core/ZnCommandHandlers.h>
#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnResourceStringsCore.h>
#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Protocols/Foundation/ZnSSL.h>
#include <Zarn/Core/ZnServerStop.h>
#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnGlobal.h>
#include <Zarn/System/ZnStack.h>

namespace Zarn {

namespace {

// The cast succeeds because the server's constructor sets the context class. A context of another
// class raises here instead of returning null, so callers use the reference without a check.
TZnIMAP4PeerContext& ContextOf(TZnCommand* ACmd) {
  auto* LContext = dynamic_cast<TZnIMAP4PeerContext*>(ACmd->Context());
  if (LContext == nullptr) EZnIMAP4ServerException::Toss("The connection has no IMAP4 server context");
  return *LContext;
}

/// The context's mailbox, made empty when an application's own LOGIN or SELECT left none.
TZnMailBox& MailBoxOf(TZnIMAP4PeerContext& AContext) {
  // Ownership of the new object passes to the context. Callers can therefore rely on a mailbox
  // being there, though it may have no name and no messages.
  if (AContext.MailBox() == nullptr) AContext.SetMailBox(new TZnMailBox());
  return *AContext.MailBox();
}

// Returns a reference into the context, so it names the tag of the command now running and changes
// when the next line is read.
const std::string& TagOf(TZnCommand* ACmd) { return ContextOf(ACmd).IMAP4Tag().CurrentTag(); }

/// A run of decimal digits that fits in 64 bits (unsigned), as a number.
bool ParseDigits(const std::string& AText, uint64_t& VValue) {
  // The largest 64-bit value has 20 digits, so anything longer is refused, even when it is only
  // leading zeros.
  if (AText.empty() || AText.size() > 20) return false;
  uint64_t LValue = 0;
  for (char C : AText) {
    if (C < '0' || C > '9') return false;
    const uint64_t LDigit = static_cast<uint64_t>(C - '0');
    // Tests for overflow before multiplying. With 1844674407370955161 read so far, a next digit of
    // 5 gives exactly the largest value and passes. For a 6 the bound drops to
    // 1844674407370955160, so the text is refused.
    if (LValue > (UINT64_MAX - LDigit) / 10) return false;
    LValue = LValue * 10 + LDigit;
  }
  VValue = LValue;
  return true;
}

/// A message number or UID: digits that fit in 32 bits.
bool ParseSetNumber(const std::string& AText, int64_t& VValue) {
  uint64_t LValue;
  // Accepts 0 to 4294967295. Zero passes here although it names no message, so MessageSetToIndexes
  // has to leave it out itself.
  if (!ParseDigits(AText, LValue) || LValue > 0xFFFFFFFFull) return false;
  VValue = static_cast<int64_t>(LValue);
  return true;
}

/// The message's UID as a number, -1 when it is not one.
int64_t UIDOf(TZnMessage* AMessage) {
  int64_t LValue;
  // -1 cannot collide with a parsed UID, because ParseSetNumber yields only values from 0 up.
  return AMessage != nullptr && ParseSetNumber(AMessage->UID(), LValue) ? LValue : -1;
}

std::string FlagWords(TZnMessageFlagsSet AFlags) { return Trim(MessageFlagSetToStr(AFlags)); }

/// The parameters from AFrom on, joined with blanks.
std::string JoinFrom(const TStrings& AParams, int AFrom) {
  // Puts back together text that was split at blanks: with AFrom 2, the parameters 1, FLAGS,
  // (\Seen and \Deleted) give "(\Seen \Deleted)". AFrom at or past the end gives an empty string.
  std::string LResult;
  for (int I = AFrom; I < AParams.Count(); ++I) {
    if (I > AFrom) LResult += ' ';
    LResult += AParams.Get(I);
  }
  return LResult;
}

bool IsDigitChar(char C) { return C >= '0' && C <= '9'; }

// Compares without stopping at the first difference, so the time taken does not show how many
// leading characters of a password were right. The loop runs over the longer of the two texts and
// gathers the differing bits in LDiff.
bool ConstantTimeEquals(const std::string& A, const std::string& B) {
  const size_t LLength = std::max(A.size(), B.size());
  // The length difference must be counted on its own. The shorter text is padded with zero bytes
  // below, so "a" and "a" followed by a NUL would otherwise compare equal.
  unsigned LDiff = A.size() == B.size() ? 0u : 1u;
  for (size_t I = 0; I < LLength; ++I) {
    const unsigned char LA = I < A.size() ? static_cast<unsigned char>(A[I]) : 0;
    const unsigned char LB = I < B.size() ? static_cast<unsigned char>(B[I]) : 0;
    LDiff |= static_cast<unsigned>(LA ^ LB);
  }
  return LDiff == 0;
}

/// A name as an IMAP astring: as it is when it is an atom, else quoted.
std::string QuotedName(const std::string& AName) {
  // An empty name is not an atom and comes out as a pair of quotes, so the client still finds a
  // word in that place.
  bool LAtom = !AName.empty();
  for (char C : AName) {
    // The cast keeps bytes of 128 and above from turning negative where char is signed. Without it
    // they would count as control characters and force quotes.
    if (static_cast<unsigned char>(C) <= ' ' || C == '"' || C == '\\' || C == '(' || C == ')' || C == '{' ||
        C == '%' || C == '*') {
      LAtom = false;
    }
  }
  if (LAtom) return AName;
  std::string LResult = "\"";
  for (char C : AName) {
    // Inside quotes only the quote and the backslash need escaping: the name a"b is sent as
    // "a\"b".
    if (C == '"' || C == '\\') LResult += '\\';
    LResult += C;
  }
  return LResult + "\"";
}

/// I/O failures end the connection; everything else a handler raises is answered.
bool IsConnectionFailure(const Exception& E) {
  return dynamic_cast<const EZnSilentException*>(&E) != nullptr || dynamic_cast<const EZnSocketError*>(&E) != nullptr ||
         dynamic_cast<const EZnReadTimeout*>(&E) != nullptr || dynamic_cast<const EZnClosedSocket*>(&E) != nullptr ||
         dynamic_cast<const EZnNotConnected*>(&E) != nullptr ||
         dynamic_cast<const EZnReadLnMaxLineLengthExceeded*>(&E) != nullptr;
}

/// Lines of one answer, written in blocks rather than one write per line; each line is
/// shown to OnBeforeSend first.
class TLineBatch {
public:
  // The event is held by reference, so the one passed in must outlive the batch. The callers here
  // pass the server's own OnBeforeSend.
  TLineBatch(TZnContext* AContext, const TZnIMAP4CommandBeforeSendEvent& AOnBeforeSend)
      : FContext(AContext), FOnBeforeSend(AOnBeforeSend) {}
  // Destruction does not send what is still buffered. Every path that has added lines must call
  // Flush before it returns, or the client never sees them.
  ~TLineBatch() = default;
  void Add(const std::string& ALine) {
    if (FOnBeforeSend) FOnBeforeSend(FContext, ALine);
    FBuffer += ALine;
    FBuffer += "\r\n";
    // Caps the buffer at about 64 KB plus one line, so a FETCH of many messages is not held in
    // memory until its end. An answer may thus be partly sent before a later item fails.
    if (FBuffer.size() >= 65536) Flush();
  }
  void Flush() {
    if (FBuffer.empty()) return;
    FContext->Connection()->IOHandler()->Write(FBuffer);
    FBuffer.clear();
  }

private:
  TZnContext* FContext;
  const TZnIMAP4CommandBeforeSendEvent& FOnBeforeSend;
  std::string FBuffer;
};

/// One search key the server answers from what it keeps.
struct TSearchTerm {
  // The kinds for flags, sets and headers use the fields below; kAll and kNew need none. kNew is a
  // kind of its own because it tests two flags at once, recent and not seen.
  enum TKind { kAll, kHasFlag, kLacksFlag, kNew, kSet, kHeader } Kind = kAll;
  // Read only for kHasFlag and kLacksFlag. UNSEEN, for example, is kLacksFlag with mfSeen.
  TZnMessageFlags Flag = mfSeen;
  std::vector<int64_t> Indexes;  // kSet: the messages' indexes, ascending
  std::string Field;             // kHeader: FROM, TO, CC, BCC or SUBJECT
  std::string Value;             // kHeader: the text sought, upper-cased
};

// Search turns each outcome other than Ok into its own reply: Empty means that a key or its
// argument is missing, BadSet a malformed message set, and BadCharset is answered with NO where
// the others get BAD.
enum class TSearchParse { Ok, Empty, Unsupported, BadSet, BadCharset };

// End is separate from an empty word: a pair of quotes with nothing between them is a Word whose
// text is empty.
enum class TSearchWord { Word, End, Unsupported };

/// The next word of a search from VPos on: an atom, or a quoted string with its escapes
/// resolved. Unsupported for what this server does not take: a literal, a list in
/// parentheses, an open quoted string.
TSearchWord NextSearchWord(const std::string& AText, size_t& VPos, std::string& VWord) {
  while (VPos < AText.size() && AText[VPos] == ' ') ++VPos;
  VWord.clear();
  if (VPos >= AText.size()) return TSearchWord::End;
  if (AText[VPos] == '"') {
    for (size_t I = VPos + 1; I < AText.size(); ++I) {
      // A backslash takes the next character as it is, so \" does not close the string. A
      // backslash that is the last character of the text is kept as an ordinary one.
      if (AText[I] == '\\' && I + 1 < AText.size()) {
        VWord += AText[++I];
      } else if (AText[I] == '"') {
        VPos = I + 1;
        return TSearchWord::Word;
      } else {
        VWord += AText[I];
      }
    }
    // The text ran out before a closing quote was found.
    return TSearchWord::Unsupported;
  }
  // Without a further blank, find returns npos and the minimum makes the word run to the end of
  // the text.
  const size_t LEnd = std::min(AText.find(' ', VPos), AText.size());
  VWord = AText.substr(VPos, LEnd - VPos);
  VPos = LEnd;
  return VWord.find_first_of("(){") == std::string::npos ? TSearchWord::Word : TSearchWord::Unsupported;
}

// Turns the search text into terms which Search then requires to hold together. For a mailbox of
// five messages, UNSEEN FROM "bob" 1:3 gives three terms: lacks mfSeen, header FROM containing
// BOB, and the indexes 0, 1 and 2. The first key that cannot be taken ends the parse, and VTerms
// may then hold the terms read before it, so callers must look at the result first.
TSearchParse ParseSearchKeys(const std::string& AKeys, TZnMailBox* AMailBox, std::vector<TSearchTerm>& VTerms) {
  struct TFlagKey {
    const char* Word;
    TSearchTerm::TKind Kind;
    TZnMessageFlags Flag;
  };
  static const TFlagKey CFlagKeys[] = {
      {"ALL", TSearchTerm::kAll, mfSeen},
      {"SEEN", TSearchTerm::kHasFlag, mfSeen},           {"UNSEEN", TSearchTerm::kLacksFlag, mfSeen},
      {"ANSWERED", TSearchTerm::kHasFlag, mfAnswered},   {"UNANSWERED", TSearchTerm::kLacksFlag, mfAnswered},
      {"DELETED", TSearchTerm::kHasFlag, mfDeleted},     {"UNDELETED", TSearchTerm::kLacksFlag, mfDeleted},
      {"FLAGGED", TSearchTerm::kHasFlag, mfFlagged},     {"UNFLAGGED", TSearchTerm::kLacksFlag, mfFlagged},
      {"DRAFT", TSearchTerm::kHasFlag, mfDraft},         {"UNDRAFT", TSearchTerm::kLacksFlag, mfDraft},
      {"RECENT", TSearchTerm::kHasFlag, mfRecent},       {"OLD", TSearchTerm::kLacksFlag, mfRecent},
      {"NEW", TSearchTerm::kNew, mfRecent},
  };
  VTerms.clear();
  size_t LPos = 0;
  std::string LWord;
  bool LFirst = true;
  // A key's argument: Empty when it is missing.
  const auto LArgument = [&]() {
    // Overwrites LWord. The key itself has to be copied to LKey before an argument is read.
    const TSearchWord LKind = NextSearchWord(AKeys, LPos, LWord);
    return LKind == TSearchWord::Word ? TSearchParse::Ok
           : LKind == TSearchWord::End ? TSearchParse::Empty
                                       : TSearchParse::Unsupported;
  };
  for (;;) {
    const TSearchWord LNext = NextSearchWord(AKeys, LPos, LWord);
    if (LNext == TSearchWord::End) break;
    if (LNext == TSearchWord::Unsupported) return TSearchParse::Unsupported;
    const std::string LKey = UpperCase(LWord);
    // CHARSET is accepted only ahead of all keys. Once LFirst is false the word falls through to
    // the key tests and ends as Unsupported.
    if (LFirst && LKey == "CHARSET") {
      // The texts are compared byte for byte, which holds for both.
      if (const TSearchParse LArg = LArgument(); LArg != TSearchParse::Ok) return LArg;
      if (!SameText(LWord, "US-ASCII") && !SameText(LWord, "UTF-8")) return TSearchParse::BadCharset;
      LFirst = false;
      continue;
    }
    LFirst = false;
    TSearchTerm LTerm;
    const auto LFlag = std::find_if(std::begin(CFlagKeys), std::end(CFlagKeys),
                                    [&LKey](const TFlagKey& F) { return LKey == F.Word; });
    if (LFlag != std::end(CFlagKeys)) {
      LTerm.Kind = LFlag->Kind;
      LTerm.Flag = LFlag->Flag;
    } else if (LKey == "FROM" || LKey == "TO" || LKey == "CC" || LKey == "BCC" || LKey == "SUBJECT") {
      LTerm.Kind = TSearchTerm::kHeader;
      LTerm.Field = LKey;
      if (const TSearchParse LArg = LArgument(); LArg != TSearchParse::Ok) return LArg;
      // Upper-cased once here, so that each comparison only has to raise the message's text to
      // upper case to ignore the case of letters.
      LTerm.Value = UpperCase(LWord);
    } else if (LKey == "UID" || (!LKey.empty() && (IsDigitChar(LKey[0]) || LKey[0] == '*'))) {
      const bool LUID = LKey == "UID";
      if (LUID) {
        // After UID the set is the next word. Without UID the key word itself is the set, and
        // LWord still holds it, so the call below reads the right text in both cases.
        if (const TSearchParse LArg = LArgument(); LArg != TSearchParse::Ok) return LArg;
      }
      LTerm.Kind = TSearchTerm::kSet;
      if (!TZnIMAP4Server::MessageSetToIndexes(LUID, AMailBox, LWord, LTerm.Indexes)) return TSearchParse::BadSet;
      // MessageSetToIndexes lists indexes in the order the client named them, while
      // SearchTermMatches looks them up by binary search and needs them ascending.
      std::sort(LTerm.Indexes.begin(), LTerm.Indexes.end());
    } else {
      return TSearchParse::Unsupported;
    }
    VTerms.push_back(std::move(LTerm));
  }
  // A search that holds only a CHARSET clause produces no term and counts as Empty.
  return VTerms.empty() ? TSearchParse::Empty : TSearchParse::Ok;
}

// Tests one term against one message. AIndex is the zero-based place in the mailbox, the same
// counting as in the term's Indexes. AHeader may be null when no term of the search is a header
// term.
bool SearchTermMatches(const TSearchTerm& ATerm, int AIndex, TZnMessage* AMessage, TZnMessage* AHeader) {
  // A null message counts as one without flags, so it matches the "lacks" kinds and fails the
  // "has" kinds.
  const TZnMessageFlagsSet LFlags = AMessage != nullptr ? AMessage->Flags() : TZnMessageFlagsSet();
  switch (ATerm.Kind) {
    case TSearchTerm::kAll:
      return true;
    case TSearchTerm::kHasFlag:
      return LFlags.Contains(ATerm.Flag);
    case TSearchTerm::kLacksFlag:
      return !LFlags.Contains(ATerm.Flag);
    case TSearchTerm::kNew:
      return LFlags.Contains(mfRecent) && !LFlags.Contains(mfSeen);
    case TSearchTerm::kSet:
      return std::binary_search(ATerm.Indexes.begin(), ATerm.Indexes.end(), static_cast<int64_t>(AIndex));
    case TSearchTerm::kHeader:
      break;
  }
  if (AHeader == nullptr) return false;
  // A substring test without regard to case. An empty sought text is found in every text it is
  // compared with, but an address list without entries still does not match.
  const auto LIn = [&ATerm](const std::string& AText) {
    return UpperCase(AText).find(ATerm.Value) != std::string::npos;
  };
  const auto LInList = [&LIn](TZnEMailAddressList& AList) {
    for (int J = 0; J < AList.Count(); ++J) {
      if (LIn(AList.Items(J)->Text())) return true;
    }
    return false;
  };
  if (ATerm.Field == "FROM") return LInList(AHeader->FromList());
  if (ATerm.Field == "TO") return LInList(AHeader->Recipients());
  if (ATerm.Field == "CC") return LInList(AHeader->CCList());
  if (ATerm.Field == "BCC") return LInList(AHeader->BccList());
  // What is left is SUBJECT, since ParseSearchKeys stores only five field names and the other four
  // are handled above.
  return LIn(AHeader->Subject());
}

}  // namespace

// Decides whether a user or mailbox name from the client is refused before it reaches the store's
// callbacks, where it may become part of a path. Both slashes count as separators on each
// platform. "a/../b" and "/a" are refused; "a..b" passes because the dots are neither a whole
// element nor at an end.
bool IMAP4ServerNameIsUnsafe(const std::string& AName) {
  // The length is given explicitly because the list starts with a NUL, which would otherwise end
  // the string and leave it empty.
  if (AName.find_first_of(std::string("\0\r\n", 3)) != std::string::npos) return true;
  if (!AName.empty() && (AName[0] == '/' || AName[0] == '\\')) return true;
  size_t LStart = 0;
  // The test includes LStart equal to the size, so the empty element after a trailing slash is
  // visited too. Stepping past that end finishes the loop.
  while (LStart <= AName.size()) {
    size_t LEnd = AName.find_first_of("/\\", LStart);
    if (LEnd == std::string::npos) LEnd = AName.size();
    if (AName.compare(LStart, LEnd - LStart, "..") == 0) return true;
    LStart = LEnd + 1;
  }
  // ".." at either end of the name, also where it is not a whole element ("a.." names the
  // parent of "a" for a store that maps the separator "." to a folder).
  if (AName.size() >= 2 && (AName.compare(0, 2, "..") == 0 || AName.compare(AName.size() - 2, 2, "..") == 0))
    return true;
  return false;
}

// -- The context --------------------------------------------------------------------------

TZnIMAP4PeerContext::TZnIMAP4PeerContext(TZnTCPConnection* AConnection, TZnYarn* AYarn, TThreadList* AList)
    : TZnContext(AConnection, AYarn, AList) {}

TZnIMAP4PeerContext::~TZnIMAP4PeerContext() = default;

bool TZnIMAP4PeerContext::UsingTLS() const {
  // Under TLS the connection's handler is an SSL one that is not passing bytes through. An SSL
  // handler in pass-through mode is still plain text, which is the state before STARTTLS. No
  // connection counts as no TLS.
  auto* LHandler = Connection() ? dynamic_cast<TZnSSLIOHandlerSocketBase*>(Connection()->IOHandler()) : nullptr;
  return LHandler != nullptr && !LHandler->PassThrough();
}

// -- The server ---------------------------------------------------------------------------

TZnIMAP4Server::TZnIMAP4Server(TComponent* AOwner) : TZnExplicitTLSServer(AOwner) {
  // ContextOf and everything built on it depend on this class. An application that sets another
  // context class must derive it from TZnIMAP4PeerContext.
  SetContextClass(TZnContextClass::Of<TZnIMAP4PeerContext>("TZnIMAP4PeerContext"));
  // 143 and 993 are the standard ports for IMAP in plain text and for IMAP over implicit TLS.
  FPlainPort = 143;
  FImplicitTLSPort = 993;
  SetDefaultPort(143);
  if (FRootPath.empty()) FRootPath = "\\imapmail";
}

TZnIMAP4Server::~TZnIMAP4Server() { ZnStopBeforeDestroy(*this); }

namespace {

/// The server's reply texts: IMAP4 replies whatever reply class the command server names.
class TZnServerRepliesIMAP4 : public TZnRepliesIMAP4 {
public:
  // Takes the reply class because the factory passes one, then ignores it, so the texts are IMAP4
  // replies in each case.
  TZnServerRepliesIMAP4(TPersistent* AOwner, TZnReplyClass) : TZnRepliesIMAP4(AOwner) {}
};

}  // namespace

TZnRepliesClass TZnIMAP4Server::GetRepliesClass() const {
  return TZnRepliesClass::Of<TZnServerRepliesIMAP4>("TZnRepliesIMAP4");
}

namespace {

// Takes ownership of the reply, fills in code and text, and hands the same object back, so each
// Create method can stay a single expression.
std::unique_ptr<TZnReply> IMAP4Reply(std::unique_ptr<TZnReply> AReply, const char* ACode, const char* AText) {
  AReply->SetReply(ACode, AText);
  return AReply;
}

}  // namespace

std::unique_ptr<TZnReply> TZnIMAP4Server::CreateExceptionReply() {
  return IMAP4Reply(NewReply(), "BAD", RSCmdTCPServerUnknownInternalError);
}
// This object does not reach the client through SendGreeting, which ignores the reply it is given
// and writes its own line.
std::unique_ptr<TZnReply> TZnIMAP4Server::CreateGreeting() { return IMAP4Reply(NewReply(), "OK", RSIMAP4SvrWelcome); }
std::unique_ptr<TZnReply> TZnIMAP4Server::CreateHelpReply() {
  // Text without a status word: the reply exists for its text only, so the command server
  // adds no HELP command, whose listing would end without a tagged completion.
  std::unique_ptr<TZnReply> LReply = NewReply();
  LReply->Text().SetText(RSCmdTCPServerHelpFollows);
  return LReply;
}
std::unique_ptr<TZnReply> TZnIMAP4Server::CreateMaxConnectionReply() {
  return IMAP4Reply(NewReply(), "BAD", RSCmdTCPServerMaxConnections);
}
std::unique_ptr<TZnReply> TZnIMAP4Server::CreateReplyUnknownCommand() {
  return IMAP4Reply(NewReply(), "BAD", RSIMAP4SvrUnknownCommand);
}

// Registers one command with the rules RunCommand applies to it. AReadOnly marks a command that is
// refused on a mailbox opened read-only. AEvent may be null for a command without an application
// event, and ABuiltIn may be null for one without a built-in mechanism.
void TZnIMAP4Server::AddCommand(const char* ACommand, TGate AGate, bool AReadOnly,
                                TIMAP4CommandEvent TZnIMAP4Server::*AEvent, TBuiltIn ABuiltIn) {
  TZnCommandHandler* LHandler = CommandHandlers().Add();
  LHandler->SetCommand(ACommand);
  LHandler->SetParseParams(true);
  // The reply objects format to no lines: they only let the command machinery run; every
  // answer is written by the handler.
  std::unique_ptr<TZnReply> LReply = NewReply();
  LReply->SetCode("OK");
  LHandler->SetNormalReply(*LReply);
  // The event is captured as a pointer to a member and looked up on each call, so one assigned or
  // cleared after registration still takes effect. The handler also keeps the server's own pointer
  // and must not outlive it.
  LHandler->OnCommand = [this, AGate, AReadOnly, AEvent, ABuiltIn](TZnCommand* ACmd) {
    try {
      RunCommand(ACmd, AGate, AReadOnly, AEvent, ABuiltIn);
    } catch (const Exception& E) {
      // After an I/O failure, or once the client is gone, no answer can be delivered, so the
      // exception travels on and the connection ends. Any other exception is answered with BAD and
      // the session continues.
      if (IsConnectionFailure(E) || !ACmd->Context()->Connection()->Connected()) {
        ACmd->SetDisconnect(true);
        throw;
      }
      SendBadReply(ACmd, RSCmdTCPServerUnknownInternalError);
    } catch (const std::exception&) {
      // Catches what lies outside the library's Exception class, such as std::bad_alloc, so that
      // the client still gets a tagged answer.
      SendBadReply(ACmd, RSCmdTCPServerUnknownInternalError);
    }
  };
}

void TZnIMAP4Server::InitializeCommandHandlers() {
  TZnExplicitTLSServer::InitializeCommandHandlers();
  TZnCommandHandlers& LHandlers = CommandHandlers();
  // This hook has to run before the command word is matched. It removes the tag; without it "a1
  // NOOP" would be looked up under "a1".
  LHandlers.OnBeforeCommandHandler = [this](TZnCommandHandlers* ASender, std::string& AData, TZnContext* AContext) {
    DoBeforeCmd(ASender, AData, AContext);
  };
  LHandlers.OnCommandHandlersException = [this](const std::string& ACommand, TZnContext* AContext) {
    DoCmdHandlersException(ACommand, AContext);
  };
  using S = TZnIMAP4Server;
  AddCommand("CAPABILITY", TGate::None, false, &S::OnCommandCAPABILITY, &S::DoCapability);
  AddCommand("NOOP", TGate::None, false, &S::OnCommandNOOP, &S::DoNoop);
  AddCommand("LOGOUT", TGate::None, false, &S::OnCommandLOGOUT, &S::DoLogout);
  // There is no built-in mechanism, so AUTHENTICATE is answered as unsupported until the
  // application assigns its event. CapabilityLine offers AUTH=PLAIN on the same condition.
  AddCommand("AUTHENTICATE", TGate::None, false, &S::OnCommandAUTHENTICATE, nullptr);
  AddCommand("LOGIN", TGate::None, false, &S::OnCommandLOGIN, &S::DoLogin);
  AddCommand("SELECT", TGate::Select, false, &S::OnCommandSELECT, &S::DoSelect);
  AddCommand("EXAMINE", TGate::AuthOrSelected, false, &S::OnCommandEXAMINE, &S::DoExamine);
  AddCommand("CREATE", TGate::AuthOrSelected, false, &S::OnCommandCREATE, &S::DoCreate);
  AddCommand("DELETE", TGate::AuthOrSelected, false, &S::OnCommandDELETE, &S::DoDelete);
  AddCommand("RENAME", TGate::AuthOrSelected, false, &S::OnCommandRENAME, &S::DoRename);
  AddCommand("SUBSCRIBE", TGate::AuthOrSelected, true, &S::OnCommandSUBSCRIBE, &S::DoUnsupported);
  AddCommand("UNSUBSCRIBE", TGate::AuthOrSelected, true, &S::OnCommandUNSUBSCRIBE, &S::DoUnsupported);
  AddCommand("LIST", TGate::AuthOrSelected, false, &S::OnCommandLIST, &S::DoList);
  AddCommand("LSUB", TGate::AuthOrSelected, false, &S::OnCommandLSUB, &S::DoLsub);
  AddCommand("STATUS", TGate::AuthOrSelected, false, &S::OnCommandSTATUS, &S::DoStatusCmd);
  // The only read-only command whose gate is Authenticated. RunCommand uses that combination to
  // recognise APPEND and to compare mailbox names before refusing.
  AddCommand("APPEND", TGate::Authenticated, true, &S::OnCommandAPPEND, &S::DoAppend);
  // Shares DoNoop: the built-in CHECK only confirms completion.
  AddCommand("CHECK", TGate::Selected, false, &S::OnCommandCHECK, &S::DoNoop);
  AddCommand("CLOSE", TGate::Selected, false, &S::OnCommandCLOSE, &S::DoClose);
  AddCommand("EXPUNGE", TGate::Selected, true, &S::OnCommandEXPUNGE, &S::DoExpunge);
  AddCommand("SEARCH", TGate::Selected, false, &S::OnCommandSEARCH, &S::DoSearch);
  AddCommand("FETCH", TGate::Selected, false, &S::OnCommandFETCH, &S::DoFetch);
  AddCommand("STORE", TGate::Selected, true, &S::OnCommandSTORE, &S::DoStore);
  AddCommand("COPY", TGate::Selected, true, &S::OnCommandCOPY, &S::DoCopy);
  // Not marked read-only because the rule depends on the word after UID. DoUID applies it to STORE
  // and COPY and lets FETCH and SEARCH through.
  AddCommand("UID", TGate::Selected, false, &S::OnCommandUID, &S::DoUID);
  AddCommand("X", TGate::None, false, &S::OnCommandX, &S::DoUnsupported);
  // The null event makes RunCommand go to the built-in mechanism even when default mechanisms are
  // switched off.
  AddCommand("STARTTLS", TGate::None, false, nullptr, &S::DoSTARTTLS);
}

// Checks in a fixed order: connection state, read-only mailbox, TLS, and only then the event or
// the built-in mechanism. Each refusal writes its own tagged reply and returns, so a command gets
// no second answer from here.
void TZnIMAP4Server::RunCommand(TZnCommand* ACmd, TGate AGate, bool AReadOnly,
                                TIMAP4CommandEvent TZnIMAP4Server::*AEvent, TBuiltIn ABuiltIn) {
  TZnIMAP4PeerContext& LContext = ContextOf(ACmd);
  const TZnIMAP4ConnectionState LState = LContext.ConnectionState();
  bool LGateOk = true;
  switch (AGate) {
    case TGate::None:
      break;
    case TGate::AuthOrSelected:
    case TGate::Select:
    case TGate::Authenticated:  // APPEND: the selected state includes the authenticated one
      // The three gates share one test: a client that has selected a mailbox is still logged in
      // and may use these commands.
      LGateOk = LState == csAuthenticated || LState == csSelected;
      break;
    case TGate::Selected:
      LGateOk = LState == csSelected;
      break;
  }
  if (!LGateOk) {
    SendWrongConnectionState(ACmd);
    return;
  }
  // Read-only is a property of a selected mailbox: the empty one LOGIN makes counts as none.
  if (AReadOnly && LState == csSelected && LContext.MailBox() != nullptr &&
      LContext.MailBox()->State() == msReadOnly) {
    // Commands other than APPEND act on the selected mailbox itself, so they are refused without
    // looking at their parameters.
    bool LRefuse = true;
    if (AGate == TGate::Authenticated) {
      // APPEND: only into the selected mailbox opened read-only.
      TStringList LParams;
      LParams.Assign(&ACmd->Params());
      // With INBOX opened by EXAMINE, APPEND INBOX is refused while APPEND Sent goes on. A name
      // that cannot be read is let through here, and the APPEND handler deals with it. The work is
      // done on a copy because joining a quoted name changes the list.
      LRefuse = ReinterpretParamAsMailBox(LParams, 0) &&
                StripQuotesIfNecessary(LParams.Get(0)) == LContext.MailBox()->Name();
    }
    if (LRefuse) {
      SendErrorOpenedReadOnly(ACmd);
      return;
    }
  }
  // Resolves the member pointer to this server's event object. It stays null only for commands
  // registered without an event.
  TIMAP4CommandEvent* LEvent = AEvent != nullptr ? &(this->*AEvent) : nullptr;
  const bool LAssigned = LEvent != nullptr && static_cast<bool>(*LEvent);
  // The TLS rule: no login of any kind in plain text under utUseRequireTLS.
  if (AEvent == &TZnIMAP4Server::OnCommandLOGIN || (AEvent == &TZnIMAP4Server::OnCommandAUTHENTICATE && LAssigned)) {
    // MustUseTLS has then already sent the refusal and marked the connection for closing. The
    // check stands before the event call, so an application's own login handler does not run in
    // plain text either.
    if (MustUseTLS(ACmd)) return;
  }
  // An application's event takes over the whole command. Nothing is sent after it returns, so it
  // must write its own tagged completion.
  if (LAssigned) {
    (*LEvent)(ACmd->Context(), TagOf(ACmd), ACmd->UnparsedParams());
  } else if ((FUseDefaultMechanismsForUnassignedCommands || AEvent == nullptr) && ABuiltIn != nullptr) {
    (this->*ABuiltIn)(ACmd);
  } else {
    SendUnsupportedCommand(ACmd);
  }
}

void TZnIMAP4Server::DoConnect(TZnContext* AContext) {
  // Set before the base class continues, so that reads started from there on already run under the
  // timeout.
  if (TZnIOHandler* LHandler = AContext->Connection()->IOHandler()) LHandler->SetReadTimeout(FReadTimeout);
  TZnExplicitTLSServer::DoConnect(AContext);
}

void TZnIMAP4Server::SendGreeting(TZnContext* AContext, TZnReply*) {
  // Safer mode uses a greeting without the library's version number.
  DoSendReply(AContext, FSaferMode ? std::string(RSIMAP4SvrGreetingSafer)
                                   : std::string(RSIMAP4SvrGreeting) + TZnBaseComponent::GetVersion());
}

void TZnIMAP4Server::DoReplyUnknownCommand(TZnContext* AContext, const std::string&) {
  std::string LTag;
  // Uses its own cast instead of TagOf, which would raise for a context of another class. The line
  // can then still be sent, with "*" in place of the tag.
  if (auto* LContext = dynamic_cast<TZnIMAP4PeerContext*>(AContext)) LTag = LContext->IMAP4Tag().CurrentTag();
  DoSendReply(AContext, (LTag.empty() ? std::string("*") : LTag) + " NO " + RSIMAP4SvrUnknownCommand);
}

void TZnIMAP4Server::DoMaxConnectionsExceeded(TZnIOHandler* AIOHandler) {
  TZnExplicitTLSServer::DoMaxConnectionsExceeded(AIOHandler);
  // A refused connection never gets its handshake: under implicit TLS a plain line would
  // only be noise to the client, which sees the close.
  if (FUseTLS != utUseImplicitTLS) AIOHandler->WriteLn(RSIMAP4SvrTooManyConnections);
}

void TZnIMAP4Server::DoBeforeCmd(TZnCommandHandlers* ASender, std::string& AData, TZnContext* AContext) {
  // The line "a1 LOGIN bob pw" gives the tag a1 and leaves "LOGIN bob pw" as the command. A line
  // without a blank is taken wholly as a tag, and the command becomes empty.
  const size_t LBlank = AData.find(' ');
  const std::string LTag = AData.substr(0, LBlank);
  AData = LBlank == std::string::npos ? std::string() : Trim(AData.substr(LBlank + 1));
  // From here on TagOf returns this tag, so it must be stored before any code that might reply.
  if (auto* LContext = dynamic_cast<TZnIMAP4PeerContext*>(AContext)) LContext->IMAP4Tag().SetCurrentTag(LTag);
  // The application's event sees the line without its tag and, as AData is passed by reference,
  // may rewrite the command before it is matched.
  if (OnBeforeCmd) OnBeforeCmd(ASender, AData, AContext);
  DoBeforeCommandHandler(ASender, AData, AContext);
}

void TZnIMAP4Server::DoCmdHandlersException(const std::string& ACommand, TZnContext* AContext) {
  if (!OnCommandError) return;
  std::string LRest = ACommand;
  // The namespace is needed: the class has a Fetch method of its own, which would hide the string
  // function that cuts off the first word.
  const std::string LFirst = Zarn::Fetch(LRest, " ");
  const std::string LSecond = Zarn::Fetch(LRest, " ");
  OnCommandError(AContext, LFirst, LSecond);
}

// The way out for single lines, which shows each one to OnBeforeSend before it is written. Answers
// of several lines go through TLineBatch, which makes the same call, so new code should use one of
// the two and not write to the handler directly.
void TZnIMAP4Server::DoSendReply(TZnContext* AContext, const std::string& ALine) {
  if (OnBeforeSend) OnBeforeSend(AContext, ALine);
  AContext->Connection()->IOHandler()->WriteLn(ALine);
}

void TZnIMAP4Server::SendOkCompleted(TZnCommand* ACmd) {
  // No status word is added here, unlike in the BAD and NO helpers: the resource text has to begin
  // with OK itself.
  DoSendReply(ACmd->Context(), TagOf(ACmd) + " " + RSIMAP4SvrOkCompleted);
}
void TZnIMAP4Server::SendBadReply(TZnCommand* ACmd, const std::string& AText) {
  DoSendReply(ACmd->Context(), TagOf(ACmd) + " BAD " + AText);
}
void TZnIMAP4Server::SendNoReply(TZnCommand* ACmd, const std::string& AText) {
  // An empty text gives a bare "NO" without a trailing blank. DoLogin uses this in safer mode to
  // say nothing about the reason.
  DoSendReply(ACmd->Context(), AText.empty() ? TagOf(ACmd) + " NO" : TagOf(ACmd) + " NO " + AText);
}
void TZnIMAP4Server::SendWrongConnectionState(TZnCommand* ACmd) { SendNoReply(ACmd, RSIMAP4SvrWrongConnectionState); }
void TZnIMAP4Server::SendErrorOpenedReadOnly(TZnCommand* ACmd) { SendNoReply(ACmd, RSIMAP4SvrOpenedReadOnly); }
void TZnIMAP4Server::SendUnsupportedCommand(TZnCommand* ACmd) { SendBadReply(ACmd, RSIMAP4SvrUnsupportedCommand); }
void TZnIMAP4Server::SendIncorrectNumberOfParameters(TZnCommand* ACmd) {
  SendBadReply(ACmd, RSIMAP4SvrIncorrectNumberOfParameters);
}
// The answer of a built-in mechanism that lacks a callback it needs from the application.
void TZnIMAP4Server::SendUnassignedDefaultMechanism(TZnCommand* ACmd) {
  SendBadReply(ACmd, RSIMAP4SvrUnassignedProcedure);
}

// True means that the command is finished: the refusal is sent and the connection will be dropped,
// so the caller must return at once. It is false whenever TLS is not required or is already
// running.
bool TZnIMAP4Server::MustUseTLS(TZnCommand* ACmd) {
  if (FUseTLS != utUseRequireTLS || ContextOf(ACmd).UsingTLS()) return false;
  SendNoReply(ACmd, RSIMAP4SvrMustUseTLS);
  ACmd->SetDisconnect(true);
  return true;
}

// STARTTLS needs both a server handler that can do TLS and a mode that begins in plain text.
// CapabilityLine and DoSTARTTLS share this test, so what is offered and what is accepted agree.
bool TZnIMAP4Server::CanSTARTTLS() const {
  return dynamic_cast<TZnServerIOHandlerSSLBase*>(IOHandler()) != nullptr &&
         (FUseTLS == utUseRequireTLS || FUseTLS == utUseExplicitTLS);
}

// The answer depends on the connection as well as the server. Under utUseRequireTLS with a TLS
// handler, a plain connection is told STARTTLS and LOGINDISABLED; once TLS runs, both words
// disappear. Clients therefore have to ask again after the handshake.
std::string TZnIMAP4Server::CapabilityLine(TZnIMAP4PeerContext& AContext) const {
  std::string LLine = "* CAPABILITY IMAP4rev1";
  const bool LTLS = AContext.UsingTLS();
  if (CanSTARTTLS() && !LTLS) LLine += " STARTTLS";
  if (FUseTLS == utUseRequireTLS && !LTLS) LLine += " LOGINDISABLED";
  if (OnCommandAUTHENTICATE) LLine += " AUTH=PLAIN";
  return LLine;
}

// -- Helpers ------------------------------------------------------------------------------

bool TZnIMAP4Server::ReinterpretParamAsMailBox(TStrings& AParams, int32_t AIndex) {
  // A quoted name with blanks arrives split: "My and Box" become the single parameter My Box. An
  // unquoted name stays as it is, and a missing or empty one gives false.
  if (AIndex < 0 || AIndex >= AParams.Count() || AParams.Get(AIndex).empty()) return false;
  if (AParams.Get(AIndex)[0] == '"') return ReassembleParams('"', AParams, AIndex);
  return true;
}

bool TZnIMAP4Server::ReinterpretParamAsFlags(TStrings& AParams, int32_t AIndex) {
  return ReassembleParams('(', AParams, AIndex);
}

bool TZnIMAP4Server::ReinterpretParamAsDataItems(TStrings& AParams, int32_t AIndex) {
  return ReassembleParams('(', AParams, AIndex);
}

// Joins the parameters from AIndex up to the one that ends with the closing character and stores
// the result without the delimiters. With '(' at index 1, the list 5, (FLAGS, UID) becomes 5,
// FLAGS UID. Later parameters move down, so callers check the count only after joining.
bool TZnIMAP4Server::ReassembleParams(char AOpening, TStrings& AParams, int32_t AIndex) {
  const char LClosing = AOpening == '(' ? ')' : AOpening == '[' ? ']' : AOpening;
  if (AIndex < 0 || AIndex >= AParams.Count()) return false;
  std::string LParam = AParams.Get(AIndex);
  if (LParam.empty() || LParam[0] != AOpening) return false;
  // The size test keeps a lone quote from serving as both the opening and the closing one.
  if (LParam.size() >= 2 && LParam.back() == LClosing) {
    AParams.Put(AIndex, LParam.substr(1, LParam.size() - 2));
    return true;
  }
  std::string LJoined = LParam.substr(1);
  while (AIndex + 1 < AParams.Count()) {
    const std::string LNext = AParams.Get(AIndex + 1);
    AParams.Delete(AIndex + 1);
    if (!LNext.empty() && LNext.back() == LClosing) {
      LJoined += ' ' + LNext.substr(0, LNext.size() - 1);
      AParams.Put(AIndex, LJoined);
      return true;
    }
    LJoined += ' ' + LNext;
  }
  // No closing character was found. The parameters after AIndex have been deleted by now, so a
  // caller has to give up on this list after false.
  return false;
}

std::string TZnIMAP4Server::StripQuotesIfNecessary(const std::string& AText) {
  // Quotes are removed only as a pair; a single quote character, or one at just one end, stays
  // part of the name.
  if (AText.size() >= 2 && AText.front() == '"' && AText.back() == '"') return AText.substr(1, AText.size() - 2);
  return AText;
}

bool TZnIMAP4Server::FlagStringToFlagList(TStrings& AList, const std::string& AText) {
  // The parentheses are required, even around a single flag. "(\Seen \Deleted)" gives two words,
  // which are split here but not checked.
  if (AText.size() < 2 || AText.front() != '(' || AText.back() != ')') return false;
  AList.Clear();
  SplitColumnsNoTrim(AText.substr(1, AText.size() - 2), &AList, " ");
  return true;
}

// Turns a client's message set into zero-based indexes, in the order named and without repeats. In
// a mailbox of five, 4,2:3,3 first collects 3, 1, 2, 2 and ends as 3, 1, 2. False means bad syntax
// and leaves VIndexes empty. In number mode a single number above the count still yields an index,
// so callers must check each index against the list.
bool TZnIMAP4Server::MessageSetToIndexes(bool AUseUID, TZnMailBox* AMailBox, const std::string& ASet,
                                         std::vector<int64_t>& VIndexes) {
  VIndexes.clear();
  const int64_t LCount = AMailBox != nullptr ? AMailBox->MessageList().Count() : 0;
  // UID mode: the messages ordered by UID, found by binary search, so that a range walks
  // only the messages it holds.
  std::vector<std::pair<int64_t, int64_t>> LByUID;
  if (AUseUID) {
    LByUID.reserve(static_cast<size_t>(LCount));
    for (int64_t I = 0; I < LCount; ++I) {
      const int64_t LUID = UIDOf(AMailBox->MessageList().GetZnMessage(static_cast<int>(I)));
      // Messages without a numeric UID are left out, so no UID set can reach them.
      if (LUID >= 0) LByUID.emplace_back(LUID, I);
    }
    std::sort(LByUID.begin(), LByUID.end());
  }
  if (ASet.empty()) return false;
  // "*" is the highest number in use: the last message's, or the highest UID (0 in an empty
  // mailbox, where it names nothing).
  const int64_t LHighest = AUseUID ? (LByUID.empty() ? 0 : LByUID.back().first) : LCount;
  // Reads one end of a range or a single number, with "*" standing for the highest. Empty text
  // fails, which makes sets such as "1,,2" or "3:" syntax errors.
  const auto LSetNumber = [&](const std::string& AText, int64_t& VValue) {
    if (AText != "*") return ParseSetNumber(AText, VValue);
    VValue = LHighest;
    return true;
  };
  // RFC 3501's sequence set: numbers and ranges (either way round) joined by ",". A message
  // named twice is listed once, where it is first named.
  std::vector<int64_t> LFound;
  size_t LStart = 0;
  for (;;) {
    const size_t LEnd = ASet.find(',', LStart);
    const std::string LPart = ASet.substr(LStart, LEnd == std::string::npos ? LEnd : LEnd - LStart);
    const size_t LColon = LPart.find(':');
    int64_t LLow = 0, LHigh = 0;
    if (LColon == std::string::npos) {
      if (!LSetNumber(LPart, LLow)) return false;
      if (AUseUID) {
        // Indexes start at 0, so the pair (UID, -1) sorts before each real entry with that UID,
        // and the search lands on the first of them.
        auto LIt = std::lower_bound(LByUID.begin(), LByUID.end(), std::make_pair(LLow, int64_t{-1}));
        // A UID that no message has is passed over without an error, so the command goes on with
        // the others.
        if (LIt != LByUID.end() && LIt->first == LLow) LFound.push_back(LIt->second);
      } else if (LLow >= 1) {
        // Not limited to the message count: in a mailbox of five, 9 gives index 8, which lets
        // Fetch and Store answer that the message does not exist.
        LFound.push_back(LLow - 1);
      }
    } else {
      if (!LSetNumber(LPart.substr(0, LColon), LLow) || !LSetNumber(LPart.substr(LColon + 1), LHigh)) return false;
      // 5:2 means the same as 2:5. The swap also covers "*:3" when "*" stands for a higher number.
      if (LLow > LHigh) std::swap(LLow, LHigh);
      if (AUseUID) {
        auto LIt = std::lower_bound(LByUID.begin(), LByUID.end(), std::make_pair(LLow, int64_t{-1}));
        for (; LIt != LByUID.end() && LIt->first <= LHigh; ++LIt) LFound.push_back(LIt->second);
      } else {
        // Unlike a single number, a range is cut to the messages that exist: 3:10 in a mailbox of
        // five gives the indexes 2, 3 and 4. The cut also bounds the loop when a client sends
        // 1:4294967295.
        for (int64_t N = std::max<int64_t>(LLow, 1); N <= std::min(LHigh, LCount); ++N) LFound.push_back(N - 1);
      }
    }
    if (LEnd == std::string::npos) break;
    LStart = LEnd + 1;
  }
  // A set without a comma is one number or one range and cannot name a message twice, so the pass
  // that drops repeats is skipped.
  if (ASet.find(',') == std::string::npos) {
    VIndexes = std::move(LFound);
    return true;
  }
  std::set<int64_t> LSeen;
  for (int64_t LIndex : LFound)
    if (LSeen.insert(LIndex).second) VIndexes.push_back(LIndex);
  return true;
}

bool TZnIMAP4Server::MessageSetToMessageNumbers(bool AUseUID, TZnMailBox* AMailBox, const std::string& ASet,
                                                TStrings& AList) {
  AList.Clear();
  std::vector<int64_t> LIndexes;
  if (!MessageSetToIndexes(AUseUID, AMailBox, ASet, LIndexes)) return false;
  for (int64_t LIndex : LIndexes) {
    // In UID mode each index came from a message in the list, so the lookup is in range. In number
    // mode the index is turned back into the client's one-based number without touching the list.
    AList.Add(AUseUID ? AMailBox->MessageList().GetZnMessage(static_cast<int>(LIndex))->UID()
                      : std::to_string(LIndex + 1));
  }
  return true;
}

bool TZnIMAP4Server::MessageSetToMessageNumbers(bool AUseUID, TZnCommand* ACmd, const std::string& ASet,
                                                TStrings& AList) {
  return MessageSetToMessageNumbers(AUseUID, ContextOf(ACmd).MailBox(), ASet, AList);
}

int32_t TZnIMAP4Server::GetRecordForUID(int64_t AUID, TZnMailBox* AMailBox) {
  // -1 stands both for no mailbox and for a UID that was not found.
  if (AMailBox == nullptr) return -1;
  TZnMessageCollection& LList = AMailBox->MessageList();
  for (int I = 0; I < LList.Count(); ++I) {
    if (UIDOf(LList.GetZnMessage(I)) == AUID) return I;
  }
  return -1;
}

std::string TZnIMAP4Server::MessageFlagSetToStr(TZnMessageFlagsSet AFlags) { return FlagWords(AFlags); }

// Removes the messages marked deleted, telling the store of each one. With messages 2 and 4
// marked, the lines are "* 4 EXPUNGE" and then "* 2 EXPUNGE". OnDefMechDeleteMessage must be
// assigned; both callers check it first.
bool TZnIMAP4Server::ExpungeRecords(TZnCommand* ACmd, bool ASendExpunge) {
  TZnIMAP4PeerContext& LContext = ContextOf(ACmd);
  TZnMailBox& LMailBox = MailBoxOf(LContext);
  TZnMessageCollection& LList = LMailBox.MessageList();
  TLineBatch LOut(ACmd->Context(), OnBeforeSend);
  bool LResult = true;
  // From the end: removing message n leaves the numbers below it as they were, so each line
  // names the message by the number the client knows it by.
  for (int I = LList.Count() - 1; I >= 0; --I) {
    TZnMessage* LMessage = LList.GetZnMessage(I);
    if (LMessage == nullptr || !LMessage->Flags().Contains(mfDeleted)) continue;
    // A failed callback does not stop the loop. It is remembered and turns the final result to
    // false, from which the caller picks its reply.
    if (!OnDefMechDeleteMessage(LContext.LoginName(), LMailBox.Name(), LMessage)) LResult = false;
    LList.Delete(I);
    // The total is a counter apart from the list, so it has to be lowered with each removal to
    // stay in step.
    LMailBox.SetTotalMsgs(LMailBox.TotalMsgs() - 1);
    if (ASendExpunge) LOut.Add("* " + std::to_string(I + 1) + " EXPUNGE");
  }
  LOut.Flush();
  return LResult;
}

// Prepares one mailbox name for the store: joined, unquoted and checked. On false the BAD reply
// has already been sent and the caller only returns. The reinterpreting callback must be assigned
// beforehand, which each caller tests.
bool TZnIMAP4Server::MailBoxParam(TZnCommand* ACmd, TStrings& AParams, int32_t AIndex, const char* AErrorText) {
  // The index is tested after the callback, since the callback may shorten the list.
  bool LOk = OnDefMechReinterpretParamAsMailBox(AParams, AIndex) && AIndex < AParams.Count();
  if (LOk) {
    // The callback may leave the quotes: the name the store sees is without them.
    AParams.Put(AIndex, StripQuotesIfNecessary(AParams.Get(AIndex)));
    LOk = !IMAP4ServerNameIsUnsafe(AParams.Get(AIndex));
    if (!LOk) AErrorText = RSIMAP4SvrMailboxInvalid;
  }
  if (!LOk) SendBadReply(ACmd, AErrorText);
  return LOk;
}

// -- Built-in mechanisms: session ---------------------------------------------------------

void TZnIMAP4Server::DoCapability(TZnCommand* ACmd) {
  DoSendReply(ACmd->Context(), CapabilityLine(ContextOf(ACmd)));
  SendOkCompleted(ACmd);
}

void TZnIMAP4Server::DoNoop(TZnCommand* ACmd) { SendOkCompleted(ACmd); }

void TZnIMAP4Server::DoUnsupported(TZnCommand* ACmd) { SendUnsupportedCommand(ACmd); }

void TZnIMAP4Server::DoLogout(TZnCommand* ACmd) {
  // The untagged goodbye has to come before the tagged completion, as IMAP expects of LOGOUT.
  DoSendReply(ACmd->Context(), RSIMAP4SvrBye);
  SendOkCompleted(ACmd);
  // The context and its mailbox go with the connection's own teardown.
  ACmd->SetDisconnect(true);
}

void TZnIMAP4Server::DoSTARTTLS(TZnCommand* ACmd) {
  TZnIMAP4PeerContext& LContext = ContextOf(ACmd);
  auto* LHandler = dynamic_cast<TZnSSLIOHandlerSocketBase*>(ACmd->Context()->Connection()->IOHandler());
  // Both the server's setup and this connection's own handler must support TLS. Otherwise the
  // application hears of it through OnCommandError and the client gets the unsupported reply.
  if (!CanSTARTTLS() || LHandler == nullptr) {
    if (OnCommandError) OnCommandError(ACmd->Context(), TagOf(ACmd), ACmd->UnparsedParams());
    SendUnsupportedCommand(ACmd);
    return;
  }
  if (LContext.UsingTLS()) {
    SendBadReply(ACmd, RSIMAP4SvrNotPermittedWithTLS);
    return;
  }
  // The OK must leave in plain text before TLS is switched on, because the client begins its
  // handshake only after reading it.
  DoSendReply(ACmd->Context(), TagOf(ACmd) + " OK " + RSIMAP4SvrBeginTLS);
  // Bytes the client sent after STARTTLS in plain text are dropped by the handler.
  LHandler->SetPassThrough(false);
}

// Reads one login argument as a quoted string, a literal or an atom and moves VPos behind it. A
// literal replaces AText with the line that follows it. For LOGIN {3} the text is "{3}"; after the
// three bytes the client sends " {6}", which becomes the new AText with VPos 0. The caller then
// finds the separating blank exactly where it would on a single line.
bool TZnIMAP4Server::ReadAString(TZnCommand* ACmd, std::string& AText, size_t& VPos, std::string& VValue) {
  VValue.clear();
  if (VPos >= AText.size()) return false;
  if (AText[VPos] == '"') {
    for (size_t I = VPos + 1; I < AText.size(); ++I) {
      char C = AText[I];
      if (C == '\\' && I + 1 < AText.size() && (AText[I + 1] == '"' || AText[I + 1] == '\\')) {
        VValue += AText[++I];
      } else if (C == '"') {
        VPos = I + 1;
        return true;
      } else {
        VValue += C;
      }
    }
    return false;
  }
  // A literal's announcement has to be the last thing on the line, because its bytes follow on the
  // next one.
  if (AText[VPos] == '{' && AText.back() == '}') {
    uint64_t LSize;
    // A login string of a few KB at most; a larger one is no login.
    if (!ParseDigits(AText.substr(VPos + 1, AText.size() - VPos - 2), LSize) || LSize > 8192) return false;
    TZnIOHandler* LIO = ACmd->Context()->Connection()->IOHandler();
    // The client holds back the literal until it sees this line, so the size is checked before it
    // and the bytes are read after it.
    DoSendReply(ACmd->Context(), RSIMAP4SvrContinuation);
    TZnBytes LBytes;
    // An empty literal, {0}, has no bytes to wait for; only the rest of the line is read.
    if (LSize > 0) LIO->ReadBytes(LBytes, static_cast<int32_t>(LSize), false);
    VValue.assign(LBytes.begin(), LBytes.end());
    AText = LIO->ReadLn();
    // ReadLn reports a timeout through this property, so it has to be turned into an exception.
    // IsConnectionFailure counts that exception as a failed connection, which ends the session.
    EZnReadTimeout::IfTrue(LIO->ReadLnTimedOut(), RSReadTimeout);
    VPos = 0;
    return true;
  }
  const size_t LEnd = AText.find(' ', VPos);
  VValue = AText.substr(VPos, LEnd == std::string::npos ? std::string::npos : LEnd - VPos);
  // A quote or brace inside an atom means a malformed string or literal, so it is refused instead
  // of becoming part of a name or password.
  if (VValue.find_first_of("\"{") != std::string::npos) return false;
  VPos = LEnd == std::string::npos ? AText.size() : LEnd;
  return true;
}

// Checks run in this order: syntax, assigned callback, form of the name, existence of the user,
// password. The context changes only after all of them have passed, so a refused login leaves the
// connection's state as it was.
void TZnIMAP4Server::DoLogin(TZnCommand* ACmd) {
  TZnIMAP4PeerContext& LContext = ContextOf(ACmd);
  std::string LText = ACmd->UnparsedParams();
  size_t LPos = 0;
  std::string LUser, LPassword;
  bool LOk = ReadAString(ACmd, LText, LPos, LUser);
  if (LOk) {
    // A blank must stand between the two arguments. Stepping over it puts LPos at the start of the
    // password.
    LOk = LPos < LText.size() && LText[LPos] == ' ';
    ++LPos;
  }
  if (LOk) LOk = ReadAString(ACmd, LText, LPos, LPassword);
  if (LOk) LOk = Trim(LText.substr(std::min(LPos, LText.size()))).empty();
  if (!LOk) {
    if (FSaferMode) {
      SendNoReply(ACmd);
    } else {
      SendIncorrectNumberOfParameters(ACmd);
    }
    return;
  }
  if (!OnDefMechDoesImapMailBoxExist) {
    SendUnassignedDefaultMechanism(ACmd);
    return;
  }
  if (IMAP4ServerNameIsUnsafe(LUser)) {
    SendBadReply(ACmd, RSIMAP4SvrMailboxInvalid);
    return;
  }
  // The empty mailbox name asks the store about the user alone.
  if (!OnDefMechDoesImapMailBoxExist(LUser, std::string())) {
    // In safer mode an unknown user and a wrong password both get the same bare NO, so the answer
    // does not reveal which user names exist.
    SendNoReply(ACmd, FSaferMode ? std::string() : std::string(RSIMAP4SvrUnknownUsername));
    return;
  }
  // With no default password set, no login succeeds, not even one with an empty password.
  if (FDefaultPassword.empty() || !ConstantTimeEquals(LPassword, FDefaultPassword)) {
    SendNoReply(ACmd, FSaferMode ? std::string() : std::string(RSIMAP4SvrIncorrectPassword));
    return;
  }
  // Starts with an empty mailbox, so nothing from an earlier selection carries over. The login
  // name stored below is what the mailbox and message callbacks receive from now on.
  LContext.SetMailBox(new TZnMailBox());
  LContext.SetConnectionState(csAuthenticated);
  LContext.SetLoginName(LUser);
  SendOkCompleted(ACmd);
}

// -- Built-in mechanisms: mailboxes -------------------------------------------------------

void TZnIMAP4Server::SelectOrExamine(TZnCommand* ACmd, bool AReadOnly) {
  TZnIMAP4PeerContext& LContext = ContextOf(ACmd);
  // A client that selects again gives up its current mailbox first. If the new selection then
  // fails for any reason, no mailbox stays selected.
  if (LContext.ConnectionState() == csSelected) {
    MailBoxOf(LContext).Clear();
    LContext.SetConnectionState(csAuthenticated);
  }
  if (LContext.ConnectionState() != csAuthenticated) {
    SendWrongConnectionState(ACmd);
    return;
  }
  if (!OnDefMechOpenMailBox) {
    SendUnassignedDefaultMechanism(ACmd);
    return;
  }
  const std::string LName = StripQuotesIfNecessary(Trim(ACmd->UnparsedParams()));
  if (LName.empty() || IMAP4ServerNameIsUnsafe(LName)) {
    SendBadReply(ACmd, RSIMAP4SvrMailboxInvalid);
    return;
  }
  // Called only for its effect: the open callback gets the command and may expect a mailbox in the
  // context.
  MailBoxOf(LContext);
  // On false nothing is sent here, so the callback must have answered the client itself.
  if (!OnDefMechOpenMailBox(ACmd, AReadOnly)) return;
  // Looked up again because the callback may have put another mailbox object into the context.
  TZnMailBox& LMailBox = MailBoxOf(LContext);
  // RunCommand and DoUID read this state to refuse changes after EXAMINE.
  LMailBox.SetState(AReadOnly ? msReadOnly : msReadWrite);
  LContext.SetConnectionState(csSelected);
  // What a client needs to know of the mailbox it selected.
  TLineBatch LOut(ACmd->Context(), OnBeforeSend);
  LOut.Add("* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)");
  LOut.Add("* " + std::to_string(LMailBox.MessageList().Count()) + " EXISTS");
  LOut.Add("* " + std::to_string(LMailBox.RecentMsgs()) + " RECENT");
  // The UID lines are sent only when the store has supplied the values; an empty one would make a
  // malformed response.
  if (!LMailBox.UIDValidity().empty()) LOut.Add("* OK [UIDVALIDITY " + LMailBox.UIDValidity() + "]");
  if (!LMailBox.UIDNext().empty()) LOut.Add("* OK [UIDNEXT " + LMailBox.UIDNext() + "]");
  LOut.Add(TagOf(ACmd) + (AReadOnly ? " OK [READ-ONLY] Completed" : " OK [READ-WRITE] Completed"));
  LOut.Flush();
}

void TZnIMAP4Server::DoSelect(TZnCommand* ACmd) { SelectOrExamine(ACmd, false); }
void TZnIMAP4Server::DoExamine(TZnCommand* ACmd) { SelectOrExamine(ACmd, true); }

void TZnIMAP4Server::DoCreate(TZnCommand* ACmd) {
  if (!OnDefMechReinterpretParamAsMailBox || !OnDefMechDoesImapMailBoxExist || !OnDefMechCreateMailBox) {
    SendUnassignedDefaultMechanism(ACmd);
    return;
  }
  TZnIMAP4PeerContext& LContext = ContextOf(ACmd);
  TStringList LParams;
  LParams.Assign(&ACmd->Params());
  if (!MailBoxParam(ACmd, LParams, 0, RSIMAP4SvrMailboxInvalid)) return;
  // Counted after MailBoxParam, because a quoted name with blanks is several parameters until it
  // has been joined.
  if (LParams.Count() != 1) {
    SendIncorrectNumberOfParameters(ACmd);
  } else if (OnDefMechDoesImapMailBoxExist(LContext.LoginName(), LParams.Get(0))) {
    SendBadReply(ACmd, RSIMAP4SvrMailboxExists);
  } else if (OnDefMechCreateMailBox(LContext.LoginName(), LParams.Get(0))) {
    SendOkCompleted(ACmd);
  } else {
    SendNoReply(ACmd, RSIMAP4SvrCreateFailed);
  }
}

void TZnIMAP4Server::DoDelete(TZnCommand* ACmd) {
  if (!OnDefMechDoesImapMailBoxExist || !OnDefMechReinterpretParamAsMailBox || !OnDefMechDeleteMailBox ||
      !OnDefMechIsMailBoxOpen) {
    SendUnassignedDefaultMechanism(ACmd);
    return;
  }
  TZnIMAP4PeerContext& LContext = ContextOf(ACmd);
  TStringList LParams;
  LParams.Assign(&ACmd->Params());
  if (!MailBoxParam(ACmd, LParams, 0, RSIMAP4SvrMailboxInvalid)) return;
  const std::string LName = LParams.Get(0);
  // An open mailbox is refused before anything else about the command is judged, including extra
  // parameters.
  if (OnDefMechIsMailBoxOpen(LContext.LoginName(), LName)) {
    SendNoReply(ACmd, RSIMAP4SvrMailboxInUse);
  } else if (LParams.Count() != 1) {
    SendIncorrectNumberOfParameters(ACmd);
  } else if (!OnDefMechDoesImapMailBoxExist(LContext.LoginName(), LName)) {
    SendNoReply(ACmd, RSIMAP4SvrMailboxNotExist);
  } else if (OnDefMechDeleteMailBox(LContext.LoginName(), LName)) {
    SendOkCompleted(ACmd);
  } else {
    SendNoReply(ACmd, RSIMAP4SvrDeleteFailed);
  }
}

void TZnIMAP4Server::DoRename(TZnCommand* ACmd) {
  if (!OnDefMechDoesImapMailBoxExist || !OnDefMechReinterpretParamAsMailBox || !OnDefMechRenameMailBox ||
      !OnDefMechIsMailBoxOpen) {
    SendUnassignedDefaultMechanism(ACmd);
    return;
  }
  TZnIMAP4PeerContext& LContext = ContextOf(ACmd);
  TStringList LParams;
  LParams.Assign(&ACmd->Params());
  if (!MailBoxParam(ACmd, LParams, 0, RSIMAP4SvrFirstMailboxInvalid)) return;
  if (OnDefMechIsMailBoxOpen(LContext.LoginName(), LParams.Get(0))) {
    SendNoReply(ACmd, RSIMAP4SvrMailboxInUse);
    return;
  }
  // Works only after the first name has been joined, which brings the second to index 1. For
  // RENAME "My Box" "Old Box" the four pieces become three and then two.
  if (!MailBoxParam(ACmd, LParams, 1, RSIMAP4SvrSecondMailboxInvalid)) return;
  if (LParams.Count() != 2) {
    SendIncorrectNumberOfParameters(ACmd);
  } else if (!OnDefMechDoesImapMailBoxExist(LContext.LoginName(), LParams.Get(0))) {
    SendNoReply(ACmd, RSIMAP4SvrRenameSourceNotExist);
  } else if (OnDefMechDoesImapMailBoxExist(LContext.LoginName(), LParams.Get(1))) {
    SendNoReply(ACmd, RSIMAP4SvrRenameDestExists);
  } else if (OnDefMechRenameMailBox(LContext.LoginName(), LParams.Get(0), LParams.Get(1))) {
    SendOkCompleted(ACmd);
  } else {
    SendNoReply(ACmd, RSIMAP4SvrRenameFailed);
  }
}

// LIST and LSUB differ only in the word at the start of each line; both take their names from the
// same callback.
void TZnIMAP4Server::ListOrLsub(TZnCommand* ACmd, const char* AWord) {
  if (!OnDefMechListMailBox) {
    SendUnassignedDefaultMechanism(ACmd);
    return;
  }
  TZnIMAP4PeerContext& LContext = ContextOf(ACmd);
  const TStrings& LParams = ACmd->Params();
  if (LParams.Count() != 2) {
    SendIncorrectNumberOfParameters(ACmd);
    return;
  }
  // The only pattern taken is "*", so the store can return its whole list and nothing has to be
  // matched here.
  if (StripQuotesIfNecessary(LParams.Get(1)) != "*") {
    SendBadReply(ACmd, RSIMAP4SvrListWildcard);
    return;
  }
  const std::string LReference = StripQuotesIfNecessary(LParams.Get(0));
  if (IMAP4ServerNameIsUnsafe(LReference)) {
    SendBadReply(ACmd, RSIMAP4SvrMailboxInvalid);
    return;
  }
  TStringList LNames, LFlags;
  if (!OnDefMechListMailBox(LContext.LoginName(), LReference, LNames, LFlags)) {
    SendNoReply(ACmd, RSIMAP4SvrListFailed);
    return;
  }
  TLineBatch LOut(ACmd->Context(), OnBeforeSend);
  for (int I = 0; I < LNames.Count(); ++I) {
    // Names and flags are parallel lists. A name without a flags entry gets empty parentheses, so
    // the response keeps its shape.
    LOut.Add(std::string("* ") + AWord + " (" + (I < LFlags.Count() ? LFlags.Get(I) : std::string()) + ") \"" +
             MailBoxSeparator() + "\" " + QuotedName(LNames.Get(I)));
  }
  LOut.Add(TagOf(ACmd) + " " + RSIMAP4SvrOkCompleted);
  LOut.Flush();
}

void TZnIMAP4Server::DoList(TZnCommand* ACmd) { ListOrLsub(ACmd, "LIST"); }
void TZnIMAP4Server::DoLsub(TZnCommand* ACmd) { ListOrLsub(ACmd, "LSUB"); }

void TZnIMAP4Server::DoStatusCmd(TZnCommand* ACmd) {
  if (!OnDefMechDoesImapMailBoxExist || !OnDefMechReinterpretParamAsMailBox || !OnDefMechSetupMailbox) {
    SendUnassignedDefaultMechanism(ACmd);
    return;
  }
  TZnIMAP4PeerContext& LContext = ContextOf(ACmd);
  TStringList LParams;
  LParams.Assign(&ACmd->Params());
  if (!MailBoxParam(ACmd, LParams, 0, RSIMAP4SvrMailboxInvalid)) return;
  const std::string LName = LParams.Get(0);
  if (!OnDefMechDoesImapMailBoxExist(LContext.LoginName(), LName)) {
    SendNoReply(ACmd, RSIMAP4SvrMailboxNotExist);
    return;
  }
  // A temporary mailbox takes the figures, so asking for the status of one mailbox leaves the
  // selected one untouched.
  TZnMailBox LMailBox;
  OnDefMechSetupMailbox(LContext.LoginName(), LName, &LMailBox);
  std::string LLine = "* STATUS " + QuotedName(LName) + " (";
  for (int I = 1; I < LParams.Count(); ++I) {
    std::string LWord = LParams.Get(I);
    // The item list arrives split at blanks: (MESSAGES UNSEEN) comes as "(MESSAGES" and "UNSEEN)".
    // Removing one parenthesis at either end of a word is enough to read the names.
    if (!LWord.empty() && LWord.front() == '(') LWord.erase(0, 1);
    if (!LWord.empty() && LWord.back() == ')') LWord.pop_back();
    const std::string LUpper = UpperCase(LWord);
    std::string LValue;
    if (LUpper == "MESSAGES") {
      LValue = std::to_string(LMailBox.TotalMsgs());
    } else if (LUpper == "RECENT") {
      LValue = std::to_string(LMailBox.RecentMsgs());
    } else if (LUpper == "UIDNEXT") {
      LValue = LMailBox.UIDNext();
    } else if (LUpper == "UIDVALIDITY") {
      LValue = LMailBox.UIDValidity();
    } else if (LUpper == "UNSEEN") {
      LValue = std::to_string(LMailBox.UnseenMsgs());
    } else {
      // The response line has only been built so far, not sent, so an unknown item leaves the
      // client with the BAD reply alone.
      SendBadReply(ACmd, RSIMAP4SvrParamNotSupported + LWord);
      return;
    }
    LLine += LUpper + " " + LValue + " ";
  }
  // Each item adds a blank behind its value. The last one goes, giving for example "* STATUS INBOX
  // (MESSAGES 3 UNSEEN 1)".
  if (LLine.back() == ' ') LLine.pop_back();
  LLine += ")";
  DoSendReply(ACmd->Context(), LLine);
  SendOkCompleted(ACmd);
}

// Takes a message from the client into a file that the store names. The parameters and the size
// are checked and the file is opened before the client is told to send; then the literal is copied
// and the next free UID is moved on. An exception while reading removes the file again and leaves
// the next UID unchanged.
void TZnIMAP4Server::DoAppend(TZnCommand* ACmd) {
  if (!OnDefMechGetNextFreeUID || !OnDefMechReinterpretParamAsMailBox || !OnDefMechUpdateNextFreeUID ||
      !OnDefMechDeleteMessage || !OnDefMechGetFileNameToWriteAppendMessage) {
    SendUnassignedDefaultMechanism(ACmd);
    return;
  }
  TZnIMAP4PeerContext& LContext = ContextOf(ACmd);
  TStringList LParams;
  LParams.Assign(&ACmd->Params());
  if (!MailBoxParam(ACmd, LParams, 0, RSIMAP4SvrMailboxInvalid)) return;
  const std::string LName = LParams.Get(0);
  std::string LFlags;
  bool LHasFlags = false;
  // Flags are optional and recognised by their opening parenthesis. The parentheses are dropped
  // here and put back when the flags are passed to Store.
  if (LParams.Count() > 1 && !LParams.Get(1).empty() && LParams.Get(1)[0] == '(') {
    if (!ReinterpretParamAsFlags(LParams, 1)) {
      SendBadReply(ACmd, RSIMAP4SvrFlagsInvalid);
      return;
    }
    LFlags = Trim(LParams.Get(1));
    LHasFlags = !LFlags.empty();
  }
  if (LParams.Count() < 2) {
    SendIncorrectNumberOfParameters(ACmd);
    return;
  }
  // The size is checked before anything is made or asked for: digits only, 64 bits at most
  // ("{n+}" is a non-synchronising literal, which this server does not offer).
  const std::string LLiteral = LParams.Get(LParams.Count() - 1);
  uint64_t LSize = 0;
  if (LLiteral.size() < 3 || LLiteral.front() != '{' || LLiteral.back() != '}' ||
      !ParseDigits(LLiteral.substr(1, LLiteral.size() - 2), LSize)) {
    SendUnsupportedCommand(ACmd);
    return;
  }
  // Refused before the continuation: the client then sends none of the literal's bytes.
  if (FMaxLiteralSize > 0 && LSize > static_cast<uint64_t>(FMaxLiteralSize)) {
    SendNoReply(ACmd, RSIMAP4SvrLiteralTooBig);
    return;
  }
  // This only asks for the UID. It is used up later, when OnDefMechUpdateNextFreeUID is given the
  // number after it.
  const std::string LUID = OnDefMechGetNextFreeUID(LContext.LoginName(), LName);
  const std::string LFileName = OnDefMechGetFileNameToWriteAppendMessage(LContext.LoginName(), LName, LUID);
  std::ofstream LFile;
  if (!LFileName.empty()) LFile.open(LFileName, std::ios::binary | std::ios::trunc);
  // Found out before the continuation is sent, so the client gets its NO without having sent the
  // message.
  if (!LFile.is_open()) {
    SendNoReply(ACmd, RSIMAP4SvrAppendFailed);
    return;
  }
  TZnIOHandler* LIO = ACmd->Context()->Connection()->IOHandler();
  DoSendReply(ACmd->Context(), RSIMAP4SvrContinuation);
  try {
    // Written as it arrives, never from a buffer of the client's size.
    TZnBytes LChunk;
    uint64_t LLeft = LSize;
    while (LLeft > 0) {
      // Bounds the memory used at 64 KB whatever the message size: 150000 bytes are read as 65536,
      // 65536 and 18928.
      const int32_t LStep = static_cast<int32_t>(std::min<uint64_t>(LLeft, 65536));
      LIO->ReadBytes(LChunk, LStep, false);
      LFile.write(reinterpret_cast<const char*>(LChunk.data()), LStep);
      if (!LFile) EZnIMAP4ServerException::Toss(RSIMAP4SvrAppendFailed);
      LLeft -= static_cast<uint64_t>(LStep);
    }
    // The rest of the command line after the literal.
    LIO->ReadLn();
    EZnReadTimeout::IfTrue(LIO->ReadLnTimedOut(), RSReadTimeout);
    LFile.close();
  } catch (...) {
    // Closed before removal because some platforms do not remove a file that is open. The
    // exception then goes on to the command handler, which answers it or ends the connection.
    LFile.close();
    std::remove(LFileName.c_str());
    throw;
  }
  int64_t LUIDNumber = 0;
  TryStrToInt64(LUID, LUIDNumber);
  // The UID after the one just used: "41" leads to "42".
  const std::string LNextUID = std::to_string(LUIDNumber + 1);
  if (!LHasFlags) {
    // The store takes the message before the client hears that it is there.
    OnDefMechUpdateNextFreeUID(LContext.LoginName(), LName, LNextUID);
    SendOkCompleted(ACmd);
    return;
  }
  TStringList LStoreParams;
  LStoreParams.Add(LUID);
  LStoreParams.Add("FLAGS.SILENT");
  LStoreParams.Add("(" + LFlags + ")");
  // Store writes the tagged completion or the error itself, so neither branch sends a reply.
  // FLAGS.SILENT keeps it from adding FETCH lines that an APPEND client did not ask for.
  if (Store(ACmd, true, LStoreParams)) {
    OnDefMechUpdateNextFreeUID(LContext.LoginName(), LName, LNextUID);
  } else {
    // Only the UID is filled in, so the delete callback has to find the message by that alone.
    TZnMessage LMessage;
    LMessage.SetUID(LUID);
    OnDefMechDeleteMessage(LContext.LoginName(), LName, &LMessage);
  }
}

void TZnIMAP4Server::DoClose(TZnCommand* ACmd) {
  if (!OnDefMechDeleteMessage) {
    SendUnassignedDefaultMechanism(ACmd);
    return;
  }
  TZnIMAP4PeerContext& LContext = ContextOf(ACmd);
  // Expunges without reporting the single messages, unlike EXPUNGE: the client is leaving the
  // mailbox and needs no new numbering.
  const bool LOk = ExpungeRecords(ACmd);
  // The mailbox is left even when a deletion failed; the result only chooses between OK and NO.
  MailBoxOf(LContext).Clear();
  LContext.SetConnectionState(csAuthenticated);
  if (LOk) {
    SendOkCompleted(ACmd);
  } else {
    SendNoReply(ACmd, RSIMAP4SvrImplicitExpungeFailed);
  }
}

void TZnIMAP4Server::DoExpunge(TZnCommand* ACmd) {
  if (!OnDefMechDeleteMessage) {
    SendUnassignedDefaultMechanism(ACmd);
    return;
  }
  // The EXPUNGE lines are flushed inside the call, so they reach the client ahead of the tagged
  // completion.
  if (ExpungeRecords(ACmd, true)) {
    SendOkCompleted(ACmd);
  } else {
    SendNoReply(ACmd, RSIMAP4SvrExpungeFailed);
  }
}

// -- Built-in mechanisms: messages --------------------------------------------------------

void TZnIMAP4Server::DoSearch(TZnCommand* ACmd) { Search(ACmd, false, ACmd->UnparsedParams()); }

void TZnIMAP4Server::DoFetch(TZnCommand* ACmd) {
  TStringList LParams;
  // A copy is needed because Fetch joins the item list in place, which would change the command's
  // own parameters.
  LParams.Assign(&ACmd->Params());
  Fetch(ACmd, false, LParams);
}

void TZnIMAP4Server::DoStore(TZnCommand* ACmd) {
  TStringList LParams;
  LParams.Assign(&ACmd->Params());
  Store(ACmd, false, LParams);
}

void TZnIMAP4Server::DoCopy(TZnCommand* ACmd) {
  TStringList LParams;
  LParams.Assign(&ACmd->Params());
  Copy(ACmd, false, LParams);
}

void TZnIMAP4Server::DoUID(TZnCommand* ACmd) {
  TStringList LParams;
  LParams.Assign(&ACmd->Params());
  const std::string LWord = LParams.Count() > 0 ? UpperCase(LParams.Get(0)) : std::string();
  // Dropping the word after UID gives the rest the same positions as in the plain command: UID
  // FETCH 5 (FLAGS) leaves 5 and (FLAGS).
  if (LParams.Count() > 0) LParams.Delete(0);
  TZnMailBox* LMailBox = ContextOf(ACmd).MailBox();
  const bool LReadOnly = LMailBox != nullptr && LMailBox->State() == msReadOnly;
  if (LWord == "FETCH") {
    Fetch(ACmd, true, LParams);
  } else if (LWord == "SEARCH") {
    // SEARCH works from the raw text instead of the split parameters, so that blanks and escapes
    // inside quoted strings reach its own parser unchanged.
    const std::string& LLine = ACmd->UnparsedParams();
    const size_t LBlank = LLine.find(' ');
    Search(ACmd, true, LBlank == std::string::npos ? std::string() : LLine.substr(LBlank + 1));
  } else if (LWord == "STORE" || LWord == "COPY") {
    // The same read-only rule as the commands without UID.
    if (LReadOnly) {
      SendErrorOpenedReadOnly(ACmd);
    } else if (LWord == "STORE") {
      Store(ACmd, true, LParams);
    } else {
      Copy(ACmd, true, LParams);
    }
  } else {
    SendUnsupportedCommand(ACmd);
  }
}

// Parses the keys once and then tests each message against all terms; a message is listed only if
// every term holds. AUseUID changes only what is listed, the UID or the message number. The keys
// mean the same in both forms.
void TZnIMAP4Server::Search(TZnCommand* ACmd, bool AUseUID, const std::string& AKeys) {
  TZnIMAP4PeerContext& LContext = ContextOf(ACmd);
  TZnMailBox& LMailBox = MailBoxOf(LContext);
  std::vector<TSearchTerm> LTerms;
  switch (ParseSearchKeys(AKeys, &LMailBox, LTerms)) {
    case TSearchParse::Ok:
      break;
    case TSearchParse::Empty:
      SendIncorrectNumberOfParameters(ACmd);
      return;
    case TSearchParse::Unsupported:
      SendBadReply(ACmd, RSIMAP4SvrUnsupportedSearch);
      return;
    case TSearchParse::BadSet:
      SendBadReply(ACmd, RSIMAP4SvrMessageSetSyntax);
      return;
    case TSearchParse::BadCharset:
      SendNoReply(ACmd, RSIMAP4SvrBadCharset);
      return;
  }
  // Headers come from a callback for each message, so they are fetched only when a FROM, TO, CC,
  // BCC or SUBJECT term needs them.
  const bool LNeedsHeader = std::any_of(LTerms.begin(), LTerms.end(),
                                        [](const TSearchTerm& T) { return T.Kind == TSearchTerm::kHeader; });
  if (LNeedsHeader && !OnDefMechGetMessageHeader) {
    SendUnassignedDefaultMechanism(ACmd);
    return;
  }
  TZnMessageCollection& LList = LMailBox.MessageList();
  std::string LResult;
  for (int I = 0; I < LList.Count(); ++I) {
    TZnMessage* LMessage = LList.GetZnMessage(I);
    // The header goes into a message object of its own, so the one in the mailbox's list is not
    // altered by a search.
    std::unique_ptr<TZnMessage> LHeader;
    if (LNeedsHeader) {
      LHeader = std::make_unique<TZnMessage>();
      if (!OnDefMechGetMessageHeader(LContext.LoginName(), LMailBox.Name(), LMessage, LHeader.get())) {
        // Nothing has been written yet at this point, so the client gets the NO without a partial
        // result.
        SendNoReply(ACmd, RSIMAP4SvrHeaderFailed);
        return;
      }
    }
    const bool LMatch = std::all_of(LTerms.begin(), LTerms.end(), [&](const TSearchTerm& T) {
      return SearchTermMatches(T, I, LMessage, LHeader.get());
    });
    if (LMatch) LResult += " " + (AUseUID ? (LMessage ? LMessage->UID() : std::string()) : std::to_string(I + 1));
  }
  TLineBatch LOut(ACmd->Context(), OnBeforeSend);
  // Sent even without a match, as a bare "* SEARCH", so the client can tell an empty result from a
  // missing one.
  LOut.Add("* SEARCH" + LResult);
  LOut.Add(TagOf(ACmd) + " " + RSIMAP4SvrOkCompleted);
  LOut.Flush();
}

// Answers with one FETCH response for each item of each message, not one per message. Asking
// message 2 for (FLAGS RFC822.SIZE) gives two lines that both begin with "* 2 FETCH (". An error
// part-way ends the command, but lines made before it are still sent.
void TZnIMAP4Server::Fetch(TZnCommand* ACmd, bool AUseUID, TStrings& AParams) {
  if (!OnDefMechGetMessageHeader || !OnDefMechGetMessageSize || !OnDefMechGetMessageRaw) {
    SendUnassignedDefaultMechanism(ACmd);
    return;
  }
  if (AParams.Count() < 2) {
    SendIncorrectNumberOfParameters(ACmd);
    return;
  }
  TZnIMAP4PeerContext& LContext = ContextOf(ACmd);
  TZnMailBox& LMailBox = MailBoxOf(LContext);
  std::vector<int64_t> LIndexes;
  if (!MessageSetToIndexes(AUseUID, &LMailBox, AParams.Get(0), LIndexes)) {
    SendBadReply(ACmd, RSIMAP4SvrMessageSetSyntax);
    return;
  }
  // The items must be in parentheses, even a single one; otherwise the command is refused as
  // invalid.
  if (!ReinterpretParamAsDataItems(AParams, 1)) {
    SendBadReply(ACmd, RSIMAP4SvrDataItemsInvalid);
    return;
  }
  TStringList LItems;
  {
    TStringList LWords;
    SplitColumnsNoTrim(AParams.Get(1), &LWords, " ");
    for (int I = 0; I < LWords.Count(); ++I) {
      // Repeated blanks leave empty words after the split, which would otherwise be refused as
      // unknown items.
      if (!LWords.Get(I).empty()) LItems.Add(LWords.Get(I));
    }
  }
  TZnMessageCollection& LList = LMailBox.MessageList();
  TLineBatch LOut(ACmd->Context(), OnBeforeSend);
  // The error goes through the same batch as the data, so it follows the responses already
  // collected and the order on the wire stays right. The caller must return after it.
  auto LFail = [&](bool ABad, const std::string& AText) {
    LOut.Add(TagOf(ACmd) + (ABad ? " BAD " : " NO ") + AText);
    LOut.Flush();
  };
  for (int64_t LIndex : LIndexes) {
    // Reached for a single number above the message count, which MessageSetToIndexes passes on
    // unchecked.
    if (LIndex < 0 || LIndex >= LList.Count()) {
      LFail(true, Format(RSIMAP4SvrMessageNotExist, std::to_string(LIndex + 1)));
      return;
    }
    TZnMessage* LMessage = LList.GetZnMessage(static_cast<int>(LIndex));
    const std::string LN = "* " + std::to_string(LIndex + 1) + " FETCH (";
    // In UID mode the responses carry the UID, also when the client did not list it. The UID item
    // itself leaves this part out, so the number does not appear twice.
    const std::string LUIDPart = AUseUID ? "UID " + LMessage->UID() + " " : std::string();
    for (int J = 0; J < LItems.Count(); ++J) {
      const std::string LItem = LItems.Get(J);
      const std::string LUpper = UpperCase(LItem);
      if (LUpper == "UID") {
        LOut.Add(LN + "UID " + LMessage->UID() + ")");
      } else if (LUpper == "FLAGS") {
        LOut.Add(LN + "FLAGS (" + FlagWords(LMessage->Flags()) + ")" +
                 (AUseUID ? " UID " + LMessage->UID() : std::string()) + ")");
      } else if (LUpper == "RFC822.HEADER") {
        TZnMessage LHeader;
        if (!OnDefMechGetMessageHeader(LContext.LoginName(), LMailBox.Name(), LMessage, &LHeader)) {
          LFail(false, RSIMAP4SvrHeaderFailed);
          return;
        }
        // The header and the blank line that ends it, each line with CR LF.
        size_t LSize = 2;
        // Header lines "A: 1" and "B: 2" have 4 characters each, so the size is 2 + 6 + 6 = 14. It
        // must equal the bytes written below, since the client counts them to find the end of the
        // literal.
        for (int K = 0; K < LHeader.Headers().Count(); ++K) LSize += LHeader.Headers().GetRef(K).size() + 2;
        LOut.Add(LN + LUIDPart + "RFC822.HEADER {" + std::to_string(LSize) + "}");
        for (int K = 0; K < LHeader.Headers().Count(); ++K) LOut.Add(LHeader.Headers().GetRef(K));
        // The empty line ends the header and accounts for the 2 that the size starts with. The
        // closing parenthesis after it is already outside the literal.
        LOut.Add("");
        LOut.Add(")");
      } else if (LUpper == "RFC822.SIZE") {
        const int32_t LSize = OnDefMechGetMessageSize(LContext.LoginName(), LMailBox.Name(), LMessage);
        // A negative size is the callback's way of reporting failure; zero is a valid size.
        if (LSize < 0) {
          LFail(false, RSIMAP4SvrSizeFailed);
          return;
        }
        LOut.Add(LN + LUIDPart + "RFC822.SIZE " + std::to_string(LSize) + ")");
      } else if (LUpper == "BODY.PEEK[]" || LUpper == "BODY[]" || LUpper == "RFC822" || LUpper == "RFC822.PEEK") {
        TStringList LLines;
        if (!OnDefMechGetMessageRaw(LContext.LoginName(), LMailBox.Name(), LMessage, LLines)) {
          LFail(false, RSIMAP4SvrRawFailed);
          return;
        }
        // The literal is exactly the stored lines, each with CR LF.
        size_t LSize = 0;
        // Lines "Hi" and "" count as 4 + 2 = 6. As with the header, this must match what the batch
        // writes, which adds CR LF to each line.
        for (int K = 0; K < LLines.Count(); ++K) LSize += LLines.GetRef(K).size() + 2;
        // The response names the section without PEEK (RFC 3501 7.4.2).
        const std::string LName = LUpper == "BODY.PEEK[]" ? std::string("BODY[]")
                                  : LUpper == "RFC822.PEEK" ? std::string("RFC822")
                                                            : LUpper;
        LOut.Add(LN + "FLAGS (" + FlagWords(LMessage->Flags()) + ") " + LUIDPart + LName + " {" +
                 std::to_string(LSize) + "}");
        for (int K = 0; K < LLines.Count(); ++K) LOut.Add(LLines.GetRef(K));
        LOut.Add(")");
      } else {
        // BODYSTRUCTURE, other sections and unknown items: the command ends here, with one
        // completion.
        LFail(true, RSIMAP4SvrParamNotSupported + LItem);
        return;
      }
    }
  }
  LOut.Add(TagOf(ACmd) + " " + RSIMAP4SvrOkCompleted);
  LOut.Flush();
}

// Changes the flags of the messages in a set. Each path sends its own tagged reply, so the result
// only tells DoAppend whether the change went through.
bool TZnIMAP4Server::Store(TZnCommand* ACmd, bool AUseUID, TStrings& AParams) {
  if (AParams.Count() <= 2) {
    SendIncorrectNumberOfParameters(ACmd);
    return false;
  }
  TZnIMAP4PeerContext& LContext = ContextOf(ACmd);
  TZnMailBox& LMailBox = MailBoxOf(LContext);
  std::vector<int64_t> LIndexes;
  if (!MessageSetToIndexes(AUseUID, &LMailBox, AParams.Get(0), LIndexes)) {
    SendBadReply(ACmd, RSIMAP4SvrMessageSetSyntax);
    return false;
  }
  std::string LItem = AParams.Get(1);
  char LMode = ' ';
  // A leading plus adds the given flags and a minus removes them. Without a sign the new set
  // replaces the old one, so an empty list clears the flags.
  if (!LItem.empty() && (LItem[0] == '+' || LItem[0] == '-')) {
    LMode = LItem[0];
    LItem.erase(0, 1);
  }
  const std::string LUpper = UpperCase(LItem);
  if (LUpper != "FLAGS" && LUpper != "FLAGS.SILENT") {
    SendBadReply(ACmd, RSIMAP4SvrFlagsSyntax);
    return false;
  }
  const bool LSilent = LUpper == "FLAGS.SILENT";
  TStringList LWords;
  // The flag list was split at blanks when the command was parsed, so it is joined again from the
  // third parameter on before its parentheses are checked.
  if (!FlagStringToFlagList(LWords, JoinFrom(AParams, 2))) {
    SendBadReply(ACmd, RSIMAP4SvrFlagSetSyntax);
    return false;
  }
  TZnMessageFlagsSet LFlags;
  for (int I = 0; I < LWords.Count(); ++I) {
    const std::string& W = LWords.GetRef(I);
    // Words that match none of the five names are passed over. \Recent is among them, as a client
    // may not set it.
    if (W == "\\Answered") LFlags.Include(mfAnswered);
    if (W == "\\Flagged") LFlags.Include(mfFlagged);
    if (W == "\\Draft") LFlags.Include(mfDraft);
    if (W == "\\Deleted") LFlags.Include(mfDeleted);
    if (W == "\\Seen") LFlags.Include(mfSeen);
  }
  TZnMessageCollection& LList = LMailBox.MessageList();
  TLineBatch LOut(ACmd->Context(), OnBeforeSend);
  for (int64_t LIndex : LIndexes) {
    // Messages handled before this one keep their new flags, and their responses are flushed
    // together with the BAD line.
    if (LIndex < 0 || LIndex >= LList.Count()) {
      LOut.Add(TagOf(ACmd) + " BAD " + Format(RSIMAP4SvrMessageNotExist, std::to_string(LIndex + 1)));
      LOut.Flush();
      return false;
    }
    TZnMessage* LMessage = LList.GetZnMessage(static_cast<int>(LIndex));
    if (LMode == '+') {
      LMessage->SetFlags(LMessage->Flags() + LFlags);
    } else if (LMode == '-') {
      LMessage->SetFlags(LMessage->Flags() - LFlags);
    } else {
      LMessage->SetFlags(LFlags);
    }
    // The silent form leaves out these lines. Otherwise the flags are reported as they stand after
    // the change, not as the client sent them.
    if (!LSilent) {
      LOut.Add("* " + std::to_string(LIndex + 1) + " FETCH (FLAGS (" + FlagWords(LMessage->Flags()) + ")" +
               (AUseUID ? " UID " + LMessage->UID() : std::string()) + ")");
    }
  }
  LOut.Add(TagOf(ACmd) + " " + RSIMAP4SvrStoreCompleted);
  LOut.Flush();
  return true;
}

// Copies the messages of a set through the store's callback. The destination is read first, since
// joining a quoted name settles the parameter count that is checked next.
void TZnIMAP4Server::Copy(TZnCommand* ACmd, bool AUseUID, TStrings& AParams) {
  if (!OnDefMechReinterpretParamAsMailBox || !OnDefMechCopyMessage || !OnDefMechDoesImapMailBoxExist) {
    SendUnassignedDefaultMechanism(ACmd);
    return;
  }
  if (!MailBoxParam(ACmd, AParams, 1, RSIMAP4SvrMailboxInvalid)) return;
  if (AParams.Count() != 2) {
    SendIncorrectNumberOfParameters(ACmd);
    return;
  }
  TZnIMAP4PeerContext& LContext = ContextOf(ACmd);
  TZnMailBox& LMailBox = MailBoxOf(LContext);
  std::vector<int64_t> LIndexes;
  if (!MessageSetToIndexes(AUseUID, &LMailBox, AParams.Get(0), LIndexes)) {
    SendBadReply(ACmd, RSIMAP4SvrMessageSetSyntax);
    return;
  }
  const std::string LDestination = AParams.Get(1);
  // Asked once before the loop, so a missing destination is reported before any message has been
  // copied.
  if (!OnDefMechDoesImapMailBoxExist(LContext.LoginName(), LDestination)) {
    SendNoReply(ACmd, RSIMAP4SvrMailboxNotExist);
    return;
  }
  bool LOk = true;
  TZnMessageCollection& LList = LMailBox.MessageList();
  for (int64_t LIndex : LIndexes) {
    if (LIndex < 0 || LIndex >= LList.Count()) {
      // A message that does not exist, or a copy that fails, does not stop the others. The command
      // then ends with NO although some messages may have been copied.
      LOk = false;
      continue;
    }
    // The callback is given the UID in both modes, so message numbers are resolved here and the
    // store does not need to know them.
    const std::string LUID = LList.GetZnMessage(static_cast<int>(LIndex))->UID();
    if (!OnDefMechCopyMessage(LContext.LoginName(), LMailBox.Name(), LUID, LDestination)) LOk = false;
  }
  if (LOk) {
    SendOkCompleted(ACmd);
  } else {
    SendNoReply(ACmd, RSIMAP4SvrCopyFailed);
  }
}

}  // namespace Zarn
