/*
 * Turns method calls into IRC command lines and turns the lines a server sends back into events.
 * Outgoing commands end in Raw, which drops the line when there is no open connection and
 * otherwise writes it under a lock. An incoming line first passes DoBeforeIRCLine, which cuts off
 * the sender prefix and remembers it; then the handler registered for its command word runs, or
 * DoUnhandledLine takes it. Rows of a multi-line reply gather in one shared buffer until the
 * numeric that ends the list delivers and empties it. Handlers run on the listening thread, so the
 * nickname and the writing of lines, which callers' threads also touch, each have a mutex.
 */
#include <Zarn/Protocols/LineServices/ZnIRC.h>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Core/ZnIOHandlerSocket.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Protocols/Foundation/ZnSSL.h>
#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnStack.h>

namespace Zarn {

namespace {

constexpr char CTCPMarker = '\001';
// Once this many parameters are split off, whatever is left becomes one last parameter even
// without a colon, so a line yields at most 15.
constexpr size_t MaxMiddleParams = 14;

// The words of a DCC request: blank-separated, a word starting with a double quote runs to
// the next double quote (the quotes dropped).
std::vector<std::string> DCCWords(const std::string& AText) {
  // Example: SEND "my file.txt" 3232235777 5000 gives four words, the second being my file.txt
  // with its blank. A quote that is not the first character of a word stays part of it, and an
  // empty pair of quotes yields an empty word, so later words keep their positions.
  std::vector<std::string> LResult;
  size_t I = 0;
  const size_t N = AText.size();
  while (I < N) {
    while (I < N && AText[I] == ' ') ++I;
    if (I >= N) break;
    if (AText[I] == '"') {
      const size_t LEnd = AText.find('"', I + 1);
      // Without a closing quote the rest of the text becomes the last word.
      if (LEnd == std::string::npos) {
        LResult.push_back(AText.substr(I + 1));
        break;
      }
      LResult.push_back(AText.substr(I + 1, LEnd - I - 1));
      I = LEnd + 1;
    } else {
      size_t LEnd = AText.find(' ', I);
      if (LEnd == std::string::npos) LEnd = N;
      LResult.push_back(AText.substr(I, LEnd - I));
      I = LEnd;
    }
  }
  return LResult;
}

// Lets DoDCC read fixed positions from a request of any length: a word that was not sent comes
// back empty, and the number conversions then fall back to their defaults.
std::string WordAt(const std::vector<std::string>& AWords, size_t AIndex) {
  return AIndex < AWords.size() ? AWords[AIndex] : std::string();
}

// A decimal number is an IPv4 address in network order; any other text is kept.
std::string DCCAddress(const std::string& AText) {
  // Ten digits are enough for the largest 32-bit value, and the limit also keeps std::stoull from
  // overflowing and throwing. Text with a dot, a colon or a letter leaves here unchanged.
  if (AText.empty() || AText.size() > 10 || AText.find_first_not_of("0123456789") != std::string::npos) return AText;
  const uint64_t LValue = std::stoull(AText);
  // Ten digits can still exceed 4294967295; such a number is no IPv4 address and is handed on as
  // it came.
  if (LValue > 0xFFFFFFFFull) return AText;
  // The highest byte comes first: 3232235777 is 192, 168, 1, 1 from top to bottom and gives
  // 192.168.1.1.
  return std::to_string((LValue >> 24) & 0xFF) + "." + std::to_string((LValue >> 16) & 0xFF) + "." +
         std::to_string((LValue >> 8) & 0xFF) + "." + std::to_string(LValue & 0xFF);
}

// A missing or non-numeric port becomes 0 instead of raising an error on the listening thread.
int32_t DCCPort(const std::string& AText) { return StrToIntDef(AText, 0); }

// The text of the parameters from AFirst on, joined by blanks.
std::string JoinFrom(const TZnIRCParams& AParams, size_t AFirst) {
  std::string LResult;
  for (size_t I = AFirst; I < AParams.Params.size(); ++I) {
    if (!LResult.empty()) LResult += ' ';
    LResult += AParams.Params[I];
  }
  return LResult;
}

}  // namespace

// Splits the text after the command word. "#a bob :hello there" gives #a, bob and "hello there",
// with HasTrailing set. Runs of blanks count as one separator before the trailing part, but inside
// it they are kept as sent.
TZnIRCParams ZnIRCSplitParams(const std::string& AText) {
  TZnIRCParams LResult;
  size_t I = 0;
  const size_t N = AText.size();
  for (;;) {
    while (I < N && AText[I] == ' ') ++I;
    if (I >= N) break;
    // The colon marks the trailing parameter and is dropped; a colon at the very end therefore
    // adds an empty parameter, which differs from adding none. When the count limit is reached
    // instead, the text is taken from its first character, since there is no colon to skip.
    if (AText[I] == ':' || LResult.Params.size() == MaxMiddleParams) {
      LResult.Params.push_back(AText.substr(AText[I] == ':' ? I + 1 : I));
      LResult.HasTrailing = true;
      break;
    }
    size_t LEnd = AText.find(' ', I);
    if (LEnd == std::string::npos) LEnd = N;
    LResult.Params.push_back(AText.substr(I, LEnd - I));
    I = LEnd;
  }
  return LResult;
}

// ---------------------------------------------------------------------------------------

void TZnIRCReplies::Assign(const TPersistent* ASource) {
  if (auto* LSource = dynamic_cast<const TZnIRCReplies*>(ASource)) {
    FFinger = LSource->FFinger;
    FVersion = LSource->FVersion;
    FUserInfo = LSource->FUserInfo;
    FClientInfo = LSource->FClientInfo;
  }
}

// ---------------------------------------------------------------------------------------

TZnIRC::TZnIRC(TComponent* AOwner) : TZnCmdTCPClient(AOwner), FReplies(std::make_unique<TZnIRCReplies>()) {
  SetPort(6667);
  // The handlers capture this and are registered once, here; at design time none exist, so a
  // received line would raise no event.
  if (!IsDesigning()) InstallCommandHandlers();
}

TZnIRC::~TZnIRC() {
  // The listening thread runs our handlers: it must end while the members still exist.
  try {
    // The base version is called by name so that no QUIT line is sent during destruction.
    // Exceptions are swallowed because one leaving a destructor would end the program.
    if (ListeningThread()) TZnCmdTCPClient::Disconnect(false);
  } catch (...) {
  }
}

// Builds the mode field of the USER line: "0" for an empty set, otherwise a plus and one letter
// per mode. The enumerator's value is the index into ZnIRCUserModeChars, so the two must keep the
// same order.
std::string TZnIRC::UserModeText() const {
  if (FUserMode.Empty()) return "0";
  std::string LResult = "+";
  for (int I = 0; ZnIRCUserModeChars[I] != '\0'; ++I) {
    if (FUserMode.Contains(static_cast<TZnIRCUserMode>(I))) LResult += ZnIRCUserModeChars[I];
  }
  return LResult;
}

std::string TZnIRC::Nickname() const {
  // The copy for the caller is made while the lock is held, so a NICK or 001 line handled at the
  // same moment cannot change the string halfway through.
  std::lock_guard<std::mutex> LLock(FNicknameLock);
  return FNickname;
}

void TZnIRC::StoreNickname(const std::string& AValue) {
  std::lock_guard<std::mutex> LLock(FNicknameLock);
  FNickname = AValue;
}

// While connected this is only a request: the stored nickname stays the old one until the server
// confirms with a NICK or 001 line, and a refusal leaves it alone. Offline the value is stored at
// once and used by the next Connect.
void TZnIRC::SetNickname(const std::string& AValue) {
  if (IsConnectedForRaw()) {
    Raw("NICK " + AValue);
  } else {
    StoreNickname(AValue);
  }
}

// While connected the name is sent and the stored field is left unchanged; offline it is stored
// for Connect. The line also carries the user modes and the real name, so those must be set first:
// with no modes and the real name Joe, joe gives "USER joe 0 * :Joe".
void TZnIRC::SetUsername(const std::string& AValue) {
  if (IsConnectedForRaw()) {
    Raw("USER " + AValue + " " + UserModeText() + " * :" + FRealName);
  } else {
    FUsername = AValue;
  }
}

void TZnIRC::SetIOHandler(TZnIOHandler* AValue) {
  TZnCmdTCPClient::SetIOHandler(AValue);
  // Moves between the plain and the TLS default port to match the new handler. Any port other than
  // these two is taken as chosen by the caller and kept: with a TLS handler 6667 becomes 994,
  // while 7000 stays 7000. The handler is read back after the base call, so the test sees the one
  // now in effect.
  if (dynamic_cast<TZnSSLIOHandlerSocketBase*>(IOHandler()) != nullptr) {
    if (Port() == 6667) SetPort(994);
  } else if (Port() == 994) {
    SetPort(6667);
  }
}

bool TZnIRC::IsConnectedForRaw() {
  // Asked from the caller's thread and the listening thread alike: the handler's own
  // Connected would read from the connection under the listening thread's feet.
  TZnIOHandler* LHandler = IOHandler();
  if (!LHandler || !LHandler->Opened()) return false;
  // An opened handler that is socket-based must also have its binding allocated; one without a
  // socket counts as connected as soon as it is opened.
  if (TZnIOHandlerSocket* LSocket = Socket()) return LSocket->BindingAllocated();
  return true;
}

void TZnIRC::Connect() {
  // Pass-through has to be off before the base class connects, so that a TLS handler does not
  // begin by exchanging plain text.
  if (auto* LTLS = dynamic_cast<TZnSSLIOHandlerSocketBase*>(IOHandler())) LTLS->SetPassThrough(false);
  TZnCmdTCPClient::Connect();
  try {
    // The protocol wants the password before NICK and USER, since those two complete the
    // registration. The setters below are called with the stored values because, now that the
    // connection is open, they send instead of store.
    if (!FPassword.empty()) Raw("PASS " + FPassword);
    SetNickname(Nickname());
    SetUsername(FUsername);
  } catch (const EZnSocketError&) {
    throw EComponentError(RSIRCConnectFailed);
  }
}

void TZnIRC::Disconnect(const std::string& AReason) {
  // QUIT has to go out while the connection still exists. If it is already gone, Raw drops the
  // line and the base class still gets its call.
  Raw("QUIT :" + AReason);
  TZnCmdTCPClient::Disconnect(true);
}

// The single way out for commands. The argument check comes before the connection test, so it
// applies to offline calls too. Without a connection the line is dropped silently and OnRaw is not
// raised, so callers get no sign that nothing was sent.
void TZnIRC::Raw(const std::string& ALine) {
  ZnCheckedCommandArgument(ALine);
  if (!IsConnectedForRaw()) return;
  // Raised before the lock is taken: std::mutex is not recursive, so an event handler that itself
  // sends a line would otherwise block forever.
  if (OnRaw) OnRaw(nullptr, false, ALine);
  // Callers' threads send commands while the listening thread answers PING and CTCP queries; the
  // lock keeps one line from landing inside another.
  std::lock_guard<std::mutex> LLock(FWriteLock);
  IOHandler()->WriteLn(ALine);
}

// Looks at the first character alone. The plus is both a channel prefix and the voice mark, so
// +bob passes this test and IsVoice alike, and the caller must know which kind of name it holds.
bool TZnIRC::IsChannel(const std::string& AChannel) {
  return !AChannel.empty() && std::string("&#+!").find(AChannel[0]) != std::string::npos;
}

// Meant for names as a nickname list gives them, with their mark in front. Only the first mark
// counts: @+bob is an operator here and not voiced for IsVoice.
bool TZnIRC::IsOp(const std::string& ANickname) { return !ANickname.empty() && ANickname[0] == '@'; }

bool TZnIRC::IsVoice(const std::string& ANickname) { return !ANickname.empty() && ANickname[0] == '+'; }

// -- Commands ---------------------------------------------------------------------------

void TZnIRC::Say(const std::string& ATarget, const std::string& AMsg) { Raw("PRIVMSG " + ATarget + " :" + AMsg); }

void TZnIRC::Notice(const std::string& ATarget, const std::string& AMsg) { Raw("NOTICE " + ATarget + " :" + AMsg); }

void TZnIRC::Action(const std::string& ATarget, const std::string& AMsg) { CTCPQuery(ATarget, "ACTION", AMsg); }

// Wraps the command in marker characters inside an ordinary PRIVMSG, so Action on #c with "waves"
// sends the text ACTION waves between two markers. The word is put in upper case because
// receivers, DoCTCP among them, compare it exactly. With no parameters the blank before the
// closing marker remains.
void TZnIRC::CTCPQuery(const std::string& ATarget, const std::string& ACommand, const std::string& AParameters) {
  Say(ATarget, std::string(1, CTCPMarker) + UpperCase(ACommand) + " " + AParameters + CTCPMarker);
}

// Replies travel as NOTICE, not PRIVMSG. DoCTCP does not answer what arrives by NOTICE, which
// keeps two clients from answering each other without end.
void TZnIRC::CTCPReply(const std::string& ATarget, const std::string& ACTCP, const std::string& AReply) {
  Notice(ATarget, std::string(1, CTCPMarker) + ACTCP + " " + AReply + CTCPMarker);
}

// As in the other channel commands, a name without a channel prefix makes the call do nothing; no
// error is raised.
void TZnIRC::Join(const std::string& AChannel, const std::string& AKey) {
  if (!IsChannel(AChannel)) return;
  Raw(AKey.empty() ? "JOIN " + AChannel : "JOIN " + AChannel + " " + AKey);
}

void TZnIRC::Part(const std::string& AChannel, const std::string& AReason) {
  if (!IsChannel(AChannel)) return;
  Raw(AReason.empty() ? "PART " + AChannel : "PART " + AChannel + " :" + AReason);
}

void TZnIRC::Kick(const std::string& AChannel, const std::string& ANickname, const std::string& AReason) {
  if (IsChannel(AChannel)) Raw("KICK " + AChannel + " " + ANickname + " :" + AReason);
}

// Op, Deop, Voice, Devoice, Ban, Unban, SetChannelLimit and SetChannelKey are built on this and
// inherit its channel test. The parameters are appended as one text, so several modes can share a
// call: "+oo" with "ann bob".
void TZnIRC::SetChannelMode(const std::string& AChannel, const std::string& AMode, const std::string& AParams) {
  if (!IsChannel(AChannel)) return;
  Raw(AParams.empty() ? "MODE " + AChannel + " " + AMode : "MODE " + AChannel + " " + AMode + " " + AParams);
}

void TZnIRC::SetUserMode(const std::string& ANickname, const std::string& AMode) {
  Raw("MODE " + ANickname + " " + AMode);
}

void TZnIRC::Op(const std::string& AChannel, const std::string& ANickname) { SetChannelMode(AChannel, "+o", ANickname); }
void TZnIRC::Deop(const std::string& AChannel, const std::string& ANickname) {
  SetChannelMode(AChannel, "-o", ANickname);
}
void TZnIRC::Voice(const std::string& AChannel, const std::string& ANickname) {
  SetChannelMode(AChannel, "+v", ANickname);
}
void TZnIRC::Devoice(const std::string& AChannel, const std::string& ANickname) {
  SetChannelMode(AChannel, "-v", ANickname);
}
void TZnIRC::Ban(const std::string& AChannel, const std::string& AHostmask) { SetChannelMode(AChannel, "+b", AHostmask); }
void TZnIRC::Unban(const std::string& AChannel, const std::string& AHostmask) {
  SetChannelMode(AChannel, "-b", AHostmask);
}
void TZnIRC::SetChannelLimit(const std::string& AChannel, int32_t ALimit) {
  SetChannelMode(AChannel, "+l", std::to_string(ALimit));
}
void TZnIRC::SetChannelKey(const std::string& AChannel, const std::string& AKey) {
  SetChannelMode(AChannel, "+k", AKey);
}

void TZnIRC::GetChannelTopic(const std::string& AChannel) {
  if (IsChannel(AChannel)) Raw("TOPIC " + AChannel);
}

// The colon is sent even for an empty topic, and that is what clears it; without the colon the
// line would be the query that GetChannelTopic sends.
void TZnIRC::SetChannelTopic(const std::string& AChannel, const std::string& ATopic) {
  if (IsChannel(AChannel)) Raw("TOPIC " + AChannel + " :" + ATopic);
}

void TZnIRC::SetAway(const std::string& AMsg) { Raw(AMsg.empty() ? std::string("AWAY") : "AWAY " + AMsg); }

void TZnIRC::RegisterService(const std::string& ANickname, const std::string& ADistribution, const std::string& AInfo,
                             int32_t AType) {
  Raw("SERVICE " + ANickname + " * " + ADistribution + " " + std::to_string(AType) + " 0 :" + AInfo);
}

void TZnIRC::ListChannelNicknames(const std::string& AChannel, const std::string& ATarget) {
  if (!IsChannel(AChannel)) return;
  Raw(ATarget.empty() ? "NAMES " + AChannel : "NAMES " + AChannel + " " + ATarget);
}

void TZnIRC::ListChannel(const std::string& AChannel, const std::string& ATarget) {
  if (!IsChannel(AChannel)) return;
  Raw(ATarget.empty() ? "LIST " + AChannel : "LIST " + AChannel + " " + ATarget);
}

void TZnIRC::Invite(const std::string& ANickname, const std::string& AChannel) {
  if (IsChannel(AChannel)) Raw("INVITE " + ANickname + " " + AChannel);
}

namespace {
std::string WordAndTarget(const char* AWord, const std::string& ATarget) {
  return ATarget.empty() ? std::string(AWord) : std::string(AWord) + " " + ATarget;
}
}  // namespace

void TZnIRC::GetMessageOfTheDay(const std::string& ATarget) { Raw(WordAndTarget("MOTD", ATarget)); }

void TZnIRC::GetNetworkStatus(const std::string& AHostMask, const std::string& ATarget) {
  if (AHostMask.empty() && ATarget.empty()) {
    Raw("LUSERS");
  } else if (AHostMask.empty()) {
    Raw("LUSERS " + ATarget);
  } else if (!ATarget.empty()) {
    Raw("LUSERS " + AHostMask + " " + ATarget);
  } else {
    Raw("LUSERS " + AHostMask);
  }
}

void TZnIRC::GetServerVersion(const std::string& ATarget) { Raw(WordAndTarget("VERSION", ATarget)); }

void TZnIRC::GetServerStatus(TZnIRCStat AQuery, const std::string& ATarget) {
  // The enumerator's value is used as the index, so ZnIRCStatChars must list its letters in the
  // order of TZnIRCStat.
  const std::string LLetter(1, ZnIRCStatChars[static_cast<int>(AQuery)]);
  Raw(ATarget.empty() ? "STATS " + LLetter : "STATS " + LLetter + " " + ATarget);
}

void TZnIRC::ListKnownServerNames(const std::string& ARemoteHost, const std::string& AHostMask) {
  if (ARemoteHost.empty() && AHostMask.empty()) {
    Raw("LINKS");
  } else if (!ARemoteHost.empty()) {
    Raw("LINKS " + ARemoteHost);
  } else {
    Raw("LINKS " + AHostMask);
  }
}

void TZnIRC::QueryServerTime(const std::string& ATarget) { Raw(WordAndTarget("TIME", ATarget)); }

void TZnIRC::RequestServerConnect(const std::string& ATargetHost, const std::string& AHost, int32_t APort,
                                  const std::string& ARemoteHost) {
  std::string LLine = "CONNECT " + ATargetHost + " " + AHost + " " + std::to_string(APort);
  if (!ARemoteHost.empty()) LLine += " " + ARemoteHost;
  Raw(LLine);
}

void TZnIRC::TraceServer(const std::string& ATarget) { Raw(WordAndTarget("TRACE", ATarget)); }
void TZnIRC::GetAdminInfo(const std::string& ATarget) { Raw(WordAndTarget("ADMIN", ATarget)); }
void TZnIRC::GetServerInfo(const std::string& ATarget) { Raw(WordAndTarget("INFO", ATarget)); }
void TZnIRC::ListServerUsers(const std::string& ATarget) { Raw(WordAndTarget("USERS", ATarget)); }

void TZnIRC::ListNetworkServices(const std::string& AHostMask, const std::string& AType) {
  Raw(AType.empty() ? "SERVLIST " + AHostMask : "SERVLIST " + AHostMask + " " + AType);
}

void TZnIRC::QueryService(const std::string& AServiceName, const std::string& AMessage) {
  Raw("SQUERY " + AServiceName + " " + AMessage);
}

void TZnIRC::Who(const std::string& AMask, bool AOnlyAdmins) { Raw(AOnlyAdmins ? "WHO " + AMask + " o" : "WHO " + AMask); }

void TZnIRC::WhoIs(const std::string& AMask, const std::string& ATarget) {
  Raw(ATarget.empty() ? "WHOIS " + AMask : "WHOIS " + AMask + " " + ATarget);
}

void TZnIRC::WhoWas(const std::string& ANickname, int32_t ACount, const std::string& ATarget) {
  std::string LLine = "WHOWAS " + ANickname;
  // Only -1 leaves the count out; 0 and other negative numbers are sent as given.
  if (ACount != -1) LLine += " " + std::to_string(ACount);
  if (!ATarget.empty()) LLine += " " + ATarget;
  Raw(LLine);
}

void TZnIRC::Kill(const std::string& ANickname, const std::string& AComment) {
  Raw("KILL " + ANickname + " " + AComment);
}

void TZnIRC::Ping(const std::string& AServer1, const std::string& AServer2) {
  Raw(AServer2.empty() ? "PING " + AServer1 : "PING " + AServer1 + " " + AServer2);
}

void TZnIRC::Pong(const std::string& AServer1, const std::string& AServer2) {
  Raw(AServer2.empty() ? "PONG " + AServer1 : "PONG " + AServer1 + " " + AServer2);
}

void TZnIRC::Error(const std::string& AMessage) { Raw("ERROR " + AMessage); }
void TZnIRC::ReHash() { Raw("REHASH"); }
void TZnIRC::Die() { Raw("DIE"); }
void TZnIRC::Restart() { Raw("RESTART"); }

void TZnIRC::Summon(const std::string& AUser, const std::string& ATarget, const std::string& AChannel) {
  std::string LLine = "SUMMON " + AUser;
  // Parameters are recognised by position, so a channel without a target would be read as the
  // target; it is therefore sent only together with one.
  if (!ATarget.empty()) {
    LLine += " " + ATarget;
    if (!AChannel.empty()) LLine += " " + AChannel;
  }
  Raw(LLine);
}

void TZnIRC::SayWALLOPS(const std::string& AMessage) { Raw("WALLOPS " + AMessage); }
void TZnIRC::GetUserInfo(const std::string& ANickname) { Raw("USERHOST " + ANickname); }
void TZnIRC::IsOnIRC(const std::string& ANickname) { Raw("ISON " + ANickname); }
void TZnIRC::BecomeOp(const std::string& ANickname, const std::string& APassword) {
  Raw("OPER " + ANickname + " " + APassword);
}
void TZnIRC::SQuit(const std::string& AHost, const std::string& AComment) { Raw("SQUIT " + AHost + " " + AComment); }

// -- Receiving --------------------------------------------------------------------------

void TZnIRC::AddHandler(const std::string& ACommand, TIRCHandler AHandler) {
  TZnCommandHandler* LHandler = CommandHandlers().Add();
  LHandler->SetCommand(ACommand);
  LHandler->SetParseParams(false);
  LHandler->OnCommand = [this, AHandler](TZnCommand* ACommand) {
    // The handlers answer nothing to the server on their own.
    ACommand->SetPerformReply(false);
    // Kept before the handler runs, because the welcome and list-end handlers put the unsplit text
    // into the buffer. It is valid only until the next handled line.
    FCurrentLine = ACommand->UnparsedParams();
    AHandler(ACommand->Context(), ZnIRCSplitParams(FCurrentLine));
  };
}

// Bounds the memory a server can take with a list that never ends: past MaxBufferLines the oldest
// lines go first, so the newest ones survive.
void TZnIRC::AddToBuffer(const std::string& ALine) {
  FBuffer.Add(ALine);
  while (FBuffer.Count() > MaxBufferLines) FBuffer.Delete(0);
}

// Ends a list: the closing line is added as its last entry and the event gets a pointer to the
// shared buffer. That buffer is emptied right after, so an event handler must copy whatever it
// wants to keep.
void TZnIRC::DeliverBuffer(const TZnIRCListEvent& AEvent, TZnContext* AContext, const std::string& AOwnLine) {
  if (AEvent) {
    AddToBuffer(AOwnLine);
    AEvent(AContext, &FBuffer);
  }
  // A list ends here whether it was delivered or not: the next list starts afresh.
  FBuffer.Clear();
}

// As DeliverBuffer, for lists that belong to a channel; the name comes from the closing line, not
// from the rows.
void TZnIRC::DeliverChannelBuffer(const TZnIRCChanListEvent& AEvent, TZnContext* AContext,
                                  const std::string& AChannel, const std::string& AOwnLine) {
  if (AEvent) {
    AddToBuffer(AOwnLine);
    AEvent(AContext, AChannel, &FBuffer);
  }
  FBuffer.Clear();
}

void TZnIRC::InstallCommandHandlers() {
  TZnCommandHandlers& LHandlers = CommandHandlers();
  LHandlers.OnBeforeCommandHandler = [this](TZnCommandHandlers* ASender, std::string& AData, TZnContext* AContext) {
    // The prefix has to be removed first: the command word is then at the start of the data, and
    // the sender fields are filled before any handler reads them. The general hook after it sees
    // the shortened line.
    DoBeforeIRCLine(AData, AContext);
    DoBeforeCommandHandler(ASender, AData, AContext);
  };
  LHandlers.OnCommandHandlersException = [this](const std::string& AData, TZnContext* AContext) {
    DoUnhandledLine(AData, AContext);
  };

  AddHandler("PRIVMSG", [this](TZnContext* AContext, const TZnIRCParams& P) {
    // A leading marker makes the message a CTCP request; it goes to DoCTCP and does not raise
    // OnPrivateMessage.
    if (!P[1].empty() && P[1][0] == CTCPMarker) {
      DoCTCP(true, P);
    } else if (OnPrivateMessage) {
      OnPrivateMessage(AContext, FSenderNick, FSenderHost, P[0], P[1]);
    }
  });
  AddHandler("NOTICE", [this](TZnContext* AContext, const TZnIRCParams& P) {
    if (!P[1].empty() && P[1][0] == CTCPMarker) {
      DoCTCP(false, P);
    } else if (OnNotice) {
      OnNotice(AContext, FSenderNick, FSenderHost, P[0], P[1]);
    }
  });
  AddHandler("JOIN", [this](TZnContext* AContext, const TZnIRCParams& P) {
    if (OnJoin) OnJoin(AContext, FSenderNick, FSenderHost, P[0]);
  });
  AddHandler("PART", [this](TZnContext* AContext, const TZnIRCParams& P) {
    if (OnPart) OnPart(AContext, FSenderNick, FSenderHost, P[0]);
  });
  AddHandler("KICK", [this](TZnContext* AContext, const TZnIRCParams& P) {
    if (OnKick) OnKick(AContext, FSenderNick, FSenderHost, P[0], P[1], P[2]);
  });
  AddHandler("MODE", [this](TZnContext* AContext, const TZnIRCParams& P) {
    // The target decides the event: a channel name raises OnChannelMode, which carries no details,
    // while a nickname raises OnUserMode with the mode text rejoined from the second parameter on.
    if (IsChannel(P[0])) {
      if (OnChannelMode) OnChannelMode(AContext);
    } else if (OnUserMode) {
      OnUserMode(AContext, FSenderNick, FSenderHost, JoinFrom(P, 1));
    }
  });
  AddHandler("NICK", [this](TZnContext* AContext, const TZnIRCParams& P) {
    // Our own change, confirmed: nicks compare without regard to case.
    if (!P[0].empty() && SameText(FSenderNick, Nickname())) StoreNickname(P[0]);
    if (OnNicknameChange) OnNicknameChange(AContext, FSenderNick, FSenderHost, P[0]);
  });
  AddHandler("QUIT", [this](TZnContext* AContext, const TZnIRCParams& P) {
    if (OnQuit) OnQuit(AContext, FSenderNick, FSenderHost, P[0]);
  });
  AddHandler("INVITE", [this](TZnContext* AContext, const TZnIRCParams& P) {
    if (OnInvite) OnInvite(AContext, FSenderNick, FSenderHost, P[0], P[1]);
  });
  AddHandler("KILL", [this](TZnContext* AContext, const TZnIRCParams& P) {
    if (OnKill) OnKill(AContext, FSenderNick, FSenderHost, P[0], P[1]);
  });
  AddHandler("PING", [this](TZnContext* AContext, const TZnIRCParams& P) {
    // Answered whether or not a handler is assigned; a server name that could not travel
    // in one line is not answered.
    if (!ZnHasLineBreakOrNul(P[0])) Pong(P[0]);
    if (OnPingPong) OnPingPong(AContext);
  });
  AddHandler("WALLOPS", [this](TZnContext* AContext, const TZnIRCParams& P) {
    if (OnWallops) OnWallops(AContext, FSenderNick, FSenderHost, P[0]);
  });
  AddHandler("TOPIC", [this](TZnContext* AContext, const TZnIRCParams& P) {
    if (OnTopic) OnTopic(AContext, FSenderNick, FSenderHost, P[0], P[1]);
  });
  // 331 says there is no topic; 332 carries the topic of a channel just joined.
  for (const char* LNumeric : {"331", "332"}) {
    // Numerics name the receiving client first, so everything sits one place later than in a TOPIC
    // line: from "bob #c :Hello" the channel is P[1] and the topic P[2].
    AddHandler(LNumeric, [this](TZnContext* AContext, const TZnIRCParams& P) {
      if (OnTopic) OnTopic(AContext, FSenderNick, FSenderHost, P[1], P[2]);
    });
  }
  AddHandler("001", [this](TZnContext*, const TZnIRCParams& P) {
    // The welcome names the nick the server took (an alternative after a refused one).
    if (!P[0].empty()) StoreNickname(P[0]);
    AddToBuffer(FCurrentLine);
  });
  // Closes the welcome that 001 opened. 002 and 003 have no handler here and reach the buffer
  // through DoUnhandledLine, so the event normally gets four lines. The buffer is cleared even
  // with no event assigned, or the greeting would turn up in the first list.
  AddHandler("004", [this](TZnContext* AContext, const TZnIRCParams&) {
    AddToBuffer(FCurrentLine);
    if (OnServerWelcome) OnServerWelcome(AContext, &FBuffer);
    FBuffer.Clear();
  });
  // Pairs the numeric that ends a reply with the event that receives it. A pointer to member is
  // stored, not the event itself, and is resolved when the line arrives, so events assigned after
  // construction still work.
  struct TListEnd {
    const char* Numeric;
    TZnIRCListEvent TZnIRC::*Event;
  };
  // The rows before these numerics need no entry, since DoUnhandledLine buffers them. For a WHOIS,
  // 311 and 312 are collected and 318 delivers three lines to OnWhoIs. A one-line reply such as
  // 302 arrives as a list of one.
  static const TListEnd LListEnds[] = {
      {"302", &TZnIRC::OnUserInfoReceived},         {"374", &TZnIRC::OnUserInfoReceived},
      {"318", &TZnIRC::OnWhoIs},                    {"369", &TZnIRC::OnWhoWas},
      {"323", &TZnIRC::OnServerListReceived},       {"315", &TZnIRC::OnWho},
      {"365", &TZnIRC::OnKnownServersListReceived}, {"376", &TZnIRC::OnMOTD},
      {"394", &TZnIRC::OnServerUsersListReceived},  {"219", &TZnIRC::OnServerStatsReceived}};
  for (const TListEnd& LEnd : LListEnds) {
    auto LEvent = LEnd.Event;
    AddHandler(LEnd.Numeric,
               [this, LEvent](TZnContext* AContext, const TZnIRCParams&) { DeliverBuffer(this->*LEvent, AContext, FCurrentLine); });
  }
  struct TChannelListEnd {
    const char* Numeric;
    TZnIRCChanListEvent TZnIRC::*Event;
  };
  static const TChannelListEnd LChannelListEnds[] = {{"347", &TZnIRC::OnInvitationListReceived},
                                                     {"349", &TZnIRC::OnExceptionListReceived},
                                                     {"366", &TZnIRC::OnNicknamesListReceived},
                                                     {"368", &TZnIRC::OnBanListReceived}};
  for (const TChannelListEnd& LEnd : LChannelListEnds) {
    auto LEvent = LEnd.Event;
    // P[0] is our own nickname, so the channel is the second parameter.
    AddHandler(LEnd.Numeric, [this, LEvent](TZnContext* AContext, const TZnIRCParams& P) {
      DeliverChannelBuffer(this->*LEvent, AContext, P[1], FCurrentLine);
    });
  }
  AddHandler("303", [this](TZnContext* AContext, const TZnIRCParams&) {
    if (OnIsOnIRC) OnIsOnIRC(AContext, FSenderNick, FSenderHost);
  });
  AddHandler("341", [this](TZnContext* AContext, const TZnIRCParams&) {
    if (OnInviting) OnInviting(AContext, FSenderNick, FSenderHost);
  });
  AddHandler("342", [this](TZnContext* AContext, const TZnIRCParams&) {
    if (OnSummon) OnSummon(AContext, FSenderNick, FSenderHost);
  });
  AddHandler("382", [this](TZnContext* AContext, const TZnIRCParams&) {
    if (OnRehash) OnRehash(AContext, FSenderNick, FSenderHost);
  });
  AddHandler("324", [this](TZnContext* AContext, const TZnIRCParams&) {
    if (OnChannelMode) OnChannelMode(AContext);
  });
  AddHandler("383", [this](TZnContext* AContext, const TZnIRCParams&) {
    if (OnService) OnService(AContext);
  });
  AddHandler("391", [this](TZnContext* AContext, const TZnIRCParams& P) {
    if (OnServerTime) OnServerTime(AContext, P[1], P[2]);
  });
  AddHandler("351", [this](TZnContext* AContext, const TZnIRCParams& P) {
    if (OnServerVersion) OnServerVersion(AContext, P[1], P[2], P[3]);
  });
  // An empty handler is still needed: without one, DoUnhandledLine would buffer the text and it
  // would appear in the next list delivered.
  AddHandler("235", [](TZnContext*, const TZnIRCParams&) {});
  AddHandler("381", [](TZnContext*, const TZnIRCParams&) {});
}

// Example: ":bob!b@host PRIVMSG #c :hi" sets the nick to bob and the host to b@host, and leaves
// "PRIVMSG #c :hi" in AData. A server prefix has no exclamation mark, so its whole name becomes
// the nick and the host is empty.
void TZnIRC::DoBeforeIRCLine(std::string& AData, TZnContext* AContext) {
  if (!AData.empty() && AData[0] == ':') {
    size_t LEnd = AData.find(' ');
    const std::string LPrefix = AData.substr(1, LEnd == std::string::npos ? std::string::npos : LEnd - 1);
    const size_t LBang = LPrefix.find('!');
    FSenderNick = LPrefix.substr(0, LBang);
    FSenderHost = LBang == std::string::npos ? std::string() : LPrefix.substr(LBang + 1);
    if (LEnd == std::string::npos) {
      // A line that is nothing but a prefix holds no command, so nothing is left to dispatch.
      AData.clear();
    } else {
      while (LEnd < AData.size() && AData[LEnd] == ' ') ++LEnd;
      AData.erase(0, LEnd);
    }
  }
  // Raised after the cut: the raw event shows incoming lines without their prefix, and the sender
  // is in the fields by then.
  if (OnRaw) OnRaw(AContext, true, AData);
}

void TZnIRC::DoUnhandledLine(const std::string& AData, TZnContext* AContext) {
  const size_t LEnd = AData.find(' ');
  const std::string LWord = AData.substr(0, LEnd);
  std::string LRest = LEnd == std::string::npos ? std::string() : AData.substr(LEnd + 1);
  int32_t LNumber = -1;
  // Nine digits always fit an int32_t. Words that are not plain digits keep -1 and are dropped
  // below instead of being buffered as list rows.
  if (!LWord.empty() && LWord.size() <= 9 && LWord.find_first_not_of("0123456789") == std::string::npos)
    LNumber = StrToIntDef(LWord, -1);
  // The gap from 425 to 436 is deliberate in effect: the nickname refusals 431, 432, 433 and 436
  // lie in it and reach their own event further down. A number in the gap without a branch, such
  // as 434, is buffered like a row.
  if ((LNumber >= 401 && LNumber <= 424) || (LNumber >= 437 && LNumber <= 502)) {
    if (OnServerError) OnServerError(AContext, LNumber, LRest);
  } else if (LNumber >= 5 && LNumber <= 7) {
    // 005 announces the server's features at every login (RPL_ISUPPORT; once the bounce
    // reply): not an error, and not part of a list. 006/007 are server map lines.
  } else if (LNumber == -1) {
    // not a numeric no handler knows
  } else if (LNumber == 301 || LNumber == 305 || LNumber == 306) {
    if (OnAway) {
      // 305 reports the return and makes the flag false; 301 and 306 make it true.
      FUserAway = LNumber != 305;
      const TZnIRCParams P = ZnIRCSplitParams(LRest);
      // Only a real trailing parameter counts as the message. Without one the last parameter would
      // be a nickname, so an empty text is passed instead.
      OnAway(AContext, FSenderNick, FSenderHost, P.HasTrailing ? P.Params.back() : std::string(), FUserAway);
    }
  } else if (LNumber == 431 || LNumber == 432 || LNumber == 433 || LNumber == 436) {
    if (OnNicknameError) OnNicknameError(AContext, LNumber);
  } else if (!LRest.empty()) {
    // Any other numeric is taken as a row of a running reply and waits for the numeric that ends
    // it. There is one buffer for all lists, so replies must arrive one after another to stay
    // apart.
    AddToBuffer(LRest);
  }
}

// Both callers have checked that the second parameter starts with the marker, so cutting one
// character is valid. The closing marker may be missing; if present, it and all text after it are
// dropped. A query PING 12345 splits into the command PING and the parameters 12345, and the same
// number goes back to the sender.
void TZnIRC::DoCTCP(bool AQuery, const TZnIRCParams& AParams) {
  std::string LText = AParams[1].substr(1);
  const size_t LMarker = LText.find(CTCPMarker);
  if (LMarker != std::string::npos) LText.erase(LMarker);
  const size_t LBlank = LText.find(' ');
  const std::string LCommand = LText.substr(0, LBlank);
  const std::string LParams = LBlank == std::string::npos ? std::string() : LText.substr(LBlank + 1);
  const std::string LTo = AParams[0];
  // Empty when the message was addressed to a nickname, so an event handler can tell a
  // channel-wide query from a private one.
  const std::string LChannel = IsChannel(LTo) ? LTo : std::string();
  if (!AQuery) {
    // What comes by NOTICE is reported at most, never answered.
    if (LCommand != "DCC" && OnCTCPReply) OnCTCPReply(nullptr, FSenderNick, FSenderHost, LTo, LChannel, LCommand, LParams);
    return;
  }
  if (LCommand == "ACTION") return;
  if (LCommand == "DCC") {
    DoDCC(LParams);
    return;
  }
  // Raised before an answer is chosen, and also for words that get none. The comparisons are
  // exact, so a lower-case "version" is reported but not answered.
  if (OnCTCPQuery) OnCTCPQuery(nullptr, FSenderNick, FSenderHost, LTo, LChannel, LCommand, LParams);
  std::string LAnswer;
  if (LCommand == "PING") {
    LAnswer = LParams;
  } else if (LCommand == "FINGER") {
    LAnswer = FReplies->Finger();
  } else if (LCommand == "USERINFO") {
    LAnswer = FReplies->UserInfo();
  } else if (LCommand == "VERSION") {
    LAnswer = FReplies->Version();
  } else if (LCommand == "CLIENTINFO") {
    LAnswer = FReplies->ClientInfo();
  } else if (LCommand == "TIME") {
    LAnswer = Format(RSIRCTimeReply, DateTimeToStr(Now()));
  } else {
    return;  // SOUND, ERROR and unknown words get no answer
  }
  // A sender name or text that cannot travel in one line is not answered.
  if (!ZnHasLineBreakOrNul(FSenderNick) && !ZnHasLineBreakOrNul(LAnswer)) CTCPReply(FSenderNick, LCommand, LAnswer);
}

// The word positions depend on the type. SEND has name, address, port and size; CHAT has address
// and port in the same places as SEND; RESUME and ACCEPT carry no address, so their port is word 2
// and the file position word 3. Other types are ignored.
void TZnIRC::DoDCC(const std::string& AParams) {
  const std::vector<std::string> LWords = DCCWords(AParams);
  const std::string LType = WordAt(LWords, 0);
  if (LType == "SEND") {
    if (OnDCCSend) {
      // The size is optional in a request; -1 tells the event it is unknown, which keeps it apart
      // from an empty file of size 0.
      const std::string LSize = WordAt(LWords, 4);
      OnDCCSend(nullptr, FSenderNick, DCCAddress(WordAt(LWords, 2)), WordAt(LWords, 1), DCCPort(WordAt(LWords, 3)),
                StrToInt64Def(LSize, -1));
    }
  } else if (LType == "CHAT") {
    if (OnDCCChat) OnDCCChat(nullptr, FSenderNick, DCCAddress(WordAt(LWords, 2)), DCCPort(WordAt(LWords, 3)));
  } else if (LType == "RESUME") {
    if (OnDCCResume)
      OnDCCResume(nullptr, FSenderNick, FSenderHost, WordAt(LWords, 1), DCCPort(WordAt(LWords, 2)),
                  StrToInt64Def(WordAt(LWords, 3), 0));
  } else if (LType == "ACCEPT") {
    if (OnDCCAccept)
      OnDCCAccept(nullptr, FSenderNick, FSenderHost, WordAt(LWords, 1), DCCPort(WordAt(LWords, 2)),
                  StrToInt64Def(WordAt(LWords, 3), 0));
  }
}

}  // namespace Zarn
