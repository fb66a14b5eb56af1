/*
 * Runs a news session as commands with checked reply codes, followed where needed by a
 * dot-terminated block read or written on the I/O handler. Connecting fills the extension list,
 * which later decides about TLS and picks between the OVER/XOVER and HDR/XHDR command words.
 * Commands normally pass through SendCmd, which logs in and repeats a command when the server asks
 * for it. Listings go line by line to an event handler or as a whole to a list or stream. A block
 * must be consumed to its end before the next command, or its lines would be taken for that
 * command's reply.
 */
#include <Zarn/Protocols/Mail/ZnNNTP.h>

#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Protocols/Foundation/ZnSSL.h>
#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {

/// The leading decimal digits of AText as an unsigned number; 0 without any, the largest
/// value when it does not fit.
uint32_t Unsigned(const std::string& AText) {
  // The sum is 64 bits wide and checked after each digit, so it cannot wrap before the limit is
  // noticed: 42abc gives 42, 99999999999 gives 4294967295.
  uint64_t LResult = 0;
  for (char C : AText) {
    if (C < '0' || C > '9') break;
    LResult = LResult * 10 + static_cast<uint64_t>(C - '0');
    if (LResult > UINT32_MAX) return UINT32_MAX;
  }
  return static_cast<uint32_t>(LResult);
}

/// The next blank-separated word of VText, taken off its front.
std::string NextWord(std::string& VText) {
  // Leading blanks are skipped, so runs of blanks between words do not produce empty words.
  const size_t LStart = VText.find_first_not_of(' ');
  if (LStart == std::string::npos) {
    VText.clear();
    return std::string();
  }
  const size_t LEnd = VText.find(' ', LStart);
  std::string LWord = VText.substr(LStart, LEnd == std::string::npos ? std::string::npos : LEnd - LStart);
  // Only the one blank after the word is removed; further blanks stay at the front of VText for
  // the next call to skip.
  VText = LEnd == std::string::npos ? std::string() : VText.substr(LEnd + 1);
  return LWord;
}

std::string FirstLine(const TStrings& AText) { return AText.Count() > 0 ? AText.Get(0) : std::string(); }

bool HasLine(const TStrings& AList, const std::string& AName) {
  for (int I = 0; I < AList.Count(); ++I) {
    if (AList.Get(I) == AName) return true;
  }
  return false;
}

}  // namespace

// -- Line parsers -------------------------------------------------------------------------

TZnNNTPGroupLine ZnNNTPParseGroupLine(const std::string& ALine) {
  TZnNNTPGroupLine LResult;
  std::string LRest = ALine;
  // The calls depend on order, as each takes its word off LRest. The line carries the high number
  // before the low one: misc.test 4500 3000 y gives High 4500, Low 3000, Type y.
  LResult.Name = NextWord(LRest);
  LResult.High = Unsigned(NextWord(LRest));
  LResult.Low = Unsigned(NextWord(LRest));
  LResult.Type = Trim(LRest);
  return LResult;
}

TZnNNTPOverviewLine ZnNNTPParseOverviewLine(const std::string& ALine) {
  // A tab, backspace, tab run is reduced to one tab first, so it separates two fields and does not
  // add one holding a backspace.
  std::string LLine = StringReplace(ALine, "\t\b\t", "\t", rfReplaceAll);
  // Each call cuts the next field off the front of LLine, so the assignments below must keep the
  // order of the fields in the line.
  auto LField = [&LLine]() { return Fetch(LLine, "\t"); };
  TZnNNTPOverviewLine LResult;
  LResult.ArticleIndex = Unsigned(Trim(LField()));
  LResult.Subject = LField();
  LResult.From = LField();
  LResult.Date = GMTToLocalDateTime(LField());
  LResult.MsgId = LField();
  LResult.References = LField();
  LResult.ByteCount = Unsigned(Trim(LField()));
  LResult.LineCount = Unsigned(Trim(LField()));
  // Whatever follows the eighth field is kept unsplit, including its inner tabs.
  LResult.ExtraData = LLine;
  return LResult;
}

void ZnNNTPParseHeaderLine(const std::string& ALine, std::string& VArticle, std::string& VValue) {
  const size_t LBlank = ALine.find(' ');
  // Without a blank LBlank is npos and substr takes the whole line as the article.
  VArticle = ALine.substr(0, LBlank);
  VValue = LBlank == std::string::npos ? std::string() : ALine.substr(LBlank + 1);
}

void ZnNNTPParseGroupReply(const std::string& AText, uint32_t& VCount, uint32_t& VFirst, uint32_t& VLast) {
  std::string LRest = AText;
  VCount = Unsigned(NextWord(LRest));
  VFirst = Unsigned(NextWord(LRest));
  VLast = Unsigned(NextWord(LRest));
}

std::string ZnNNTPDateText(TDateTime ADate, bool AGMT, const std::string& ADistributions) {
  // In this format nn stands for minutes. ADate is not converted: AGMT only adds the label, so the
  // caller passes a time that is already GMT. A result looks like 240305 140709 GMT <local>.
  std::string LResult = FormatDateTime("yymmdd hhnnss", ADate);
  if (AGMT) LResult += " GMT";
  if (!ADistributions.empty()) LResult += " <" + ADistributions + ">";
  return LResult;
}

// -- Session ------------------------------------------------------------------------------

TZnNNTP::TZnNNTP(TComponent* AOwner) : TZnMessageClient(AOwner) {
  FPlainPort = 119;
  FImplicitTLSPort = 563;
  SetPort(119);
}

// Answers from the stored list without asking the server, so it is meaningful only after
// SetModeAndExtensions has run.
bool TZnNNTP::GetSupportsTLS() { return HasLine(*CapabilityList(), "STARTTLS"); }

int16_t TZnNNTP::SendCmd(std::string AOut, const std::vector<int16_t>& AResponse) {
  ZnCheckedCommandArgument(AOut);
  // The command goes out with no expected codes, so that 480 and 450 can be examined here before
  // CheckResponse applies the caller's list.
  const int16_t LCode = TZnMessageClient::SendCmd(AOut, std::vector<int16_t>());
  // AuthInfo sends its own commands through this method; the flag keeps a 480 answer to them from
  // starting another login inside the login.
  if ((LCode == 480 || LCode == 450) && !FInAuthInfo) {
    AuthInfo();
    // The repeat calls the base method directly, so a second 480 is judged against AResponse and
    // does not lead to another login.
    return TZnMessageClient::SendCmd(AOut, AResponse);
  }
  return CheckResponse(LCode, AResponse);
}

void TZnNNTP::AuthInfo() {
  // Both values are checked before the first command, so a bad password cannot stop the exchange
  // after the user name was sent.
  ZnCheckedCommandArgument(FUsername);
  ZnCheckedCommandArgument(FPassword);
  FInAuthInfo = true;
  try {
    // 281 means the user name alone was enough; 381 asks for the password, which must then be
    // answered with 281.
    if (SendCmd("AUTHINFO USER " + FUsername, {281, 381}) == 381) SendCmd("AUTHINFO PASS " + FPassword, 281);
  } catch (...) {
    // The flag is reset on failure too; left set, it would turn off the automatic login for the
    // rest of the object's life.
    FInAuthInfo = false;
    throw;
  }
  FInAuthInfo = false;
}

void TZnNNTP::Connect() {
  // Results of an earlier connection are dropped before the new one is opened.
  FGreetingReplyCode = 0;
  FOverSupported = false;
  FHdrSupported = false;
  CapabilityList()->Clear();
  TZnMessageClient::Connect();
  try {
    // No code is required here, because AfterGreeting decides what each greeting code means.
    GetResponse(std::vector<int16_t>());
    SetGreeting(LastCmdResult());
    FGreetingReplyCode = LastCmdResult().NumericCode();
    AfterGreeting(false);
  } catch (...) {
    try {
      // The inner try keeps a failing disconnect from replacing the exception that is being
      // handled.
      if (Connected()) Disconnect(true);
    } catch (...) {
      // The connect's failure is the one to report.
    }
    throw;
  }
}

void TZnNNTP::AfterGreeting(bool ALoginDone) {
  switch (FGreetingReplyCode) {
    case 200:
      FServerPermission = crCanPost;
      break;
    case 201:
      FServerPermission = crNoPost;
      break;
    case 400:
      FServerPermission = crTempUnavailable;
      break;
    case 502:
      throw EZnNNTPConnectionRefused();
    default:
      break;
  }
  // This must run before the TLS decision, since GetSupportsTLS reads the list it fills.
  SetModeAndExtensions();
  bool LLoginDone = ALoginDone;
  auto* LTLS = dynamic_cast<TZnSSLIOHandlerSocketBase*>(IOHandler());
  // PassThrough is still on while the handler sends plain text, so a connection that is already
  // encrypted skips STARTTLS.
  if (LTLS != nullptr && LTLS->PassThrough() && FUseTLS != utNoTLSSupport) {
    if (!GetSupportsTLS()) {
      ProcessTLSNotAvail();
    } else if (SendCmd("STARTTLS") == 382) {
      TLSHandshake();
      // What was read in plain text may have been altered on the way: ask again.
      SetModeAndExtensions();
      // The forced login waits until the handshake is done, and LLoginDone keeps the last line of
      // the method from logging in twice.
      if (FForceAuth) {
        AuthInfo();
        LLoginDone = true;
      }
    } else {
      ProcessTLSNegCmdFailed();
    }
  }
  if (FForceAuth && !LLoginDone) AuthInfo();
}

void TZnNNTP::SetModeAndExtensions() {
  // Any reply other than the one compared selects the negative outcome. In mtIHAVE mode nothing is
  // sent and FModeOutcome keeps its value.
  switch (FMode) {
    case mtStream:
      FModeOutcome = SendCmd("MODE STREAM") == 203 ? mrCanStream : mrNoStream;
      break;
    case mtReader:
      FModeOutcome = SendCmd("MODE READER") == 200 ? mrCanPost : mrNoPost;
      break;
    case mtIHAVE:
      break;
  }
  TStrings* LCapa = CapabilityList();
  // Cleared before asking, so a server that rejects the command ends up with an empty list and
  // both flags below false.
  LCapa->Clear();
  const int16_t LCode = SendCmd("LIST EXTENSIONS");
  // Only these two replies are followed by a listing; reading after another one would wait for
  // lines that do not come.
  if (LCode == 202 || LCode == 215) {
    // An extension list is short: one without end is held to MaxReplyLines, as a reply is.
    std::string LLine;
    for (int32_t LCount = 0; ListLine(LLine); ++LCount) {
      // A limit of 0 or less means no limit. With a limit of 3, three lines and the closing dot
      // pass, and a fourth line raises.
      if (MaxReplyLines() > 0 && LCount >= MaxReplyLines()) {
        LCapa->Clear();
        // The rest of the listing is still unread, so the connection cannot be used for another
        // command and is closed.
        Disconnect(false);
        throw EZnMaxCaptureLineExceeded("The extension list has more than MaxReplyLines lines");
      }
      // HasLine compares exactly, so lines are stored trimmed and in upper case to match the names
      // looked for.
      LCapa->Add(UpperCase(Trim(LLine)));
    }
  }
  // The whole stored line has to equal the name; a name within a longer line does not count.
  FOverSupported = HasLine(*LCapa, "OVER");
  FHdrSupported = HasLine(*LCapa, "HDR");
}

void TZnNNTP::DisconnectNotifyPeer() {
  try {
    // The base step runs whether or not the server answers 205; a failure is passed on only after
    // it.
    SendCmd("Quit", 205);
  } catch (...) {
    TZnMessageClient::DisconnectNotifyPeer();
    throw;
  }
  TZnMessageClient::DisconnectNotifyPeer();
}

// -- Listings -----------------------------------------------------------------------------

bool TZnNNTP::ListLine(std::string& VLine) {
  TZnIOHandler* LIO = IOHandler();
  EZnException::IfNotAssigned(LIO, "No I/O handler");
  VLine = LIO->ReadLn();
  // Tested before the line is looked at, since after a timeout VLine is not a line the server
  // completed.
  if (LIO->ReadLnTimedOut()) throw EZnReadTimeout("Read timed out");
  // The end test comes before the dot is removed: a data line sent as two dots becomes one dot
  // below and must not end the listing.
  if (VLine == ".") return false;
  if (VLine.size() > 1 && VLine[0] == '.' && VLine[1] == '.') VLine.erase(0, 1);
  return true;
}

void TZnNNTP::SkipListing() {
  std::string LLine;
  while (ListLine(LLine)) {
  }
}

void TZnNNTP::ReadListing(const std::function<bool(const std::string&)>& AEach) {
  std::string LLine;
  while (ListLine(LLine)) {
    if (!AEach(LLine)) {
      // Draining here keeps the connection in step when a handler stops early.
      SkipListing();
      return;
    }
  }
}

std::string TZnNNTP::ListingCommand(const std::string& AWord, const std::string& AArgs) const {
  // Leaves out the separating blank when there is no argument, so an empty range sends just XOVER.
  return AArgs.empty() ? AWord : AWord + " " + AArgs;
}

void TZnNNTP::SelectGroup(const std::string& AGroup) {
  // A reply other than 211 raises here, so the three numbers of the previous group stay untouched.
  SendCmd("Group " + AGroup, 211);
  // A reply text of 1234 3000 4500 misc.test sets count 1234, first 3000 and last 4500; the group
  // name is ignored.
  ZnNNTPParseGroupReply(FirstLine(LastCmdResult().Text()), FArticleCount, FFirstArticle, FLastArticle);
}

// The second code in each of these three lists is an expected no and gives False; other codes
// raise.
bool TZnNNTP::SelectArticle(int32_t AMsgNo) { return SendCmd("STAT " + IntToStr(AMsgNo), {223, 423}) == 223; }
bool TZnNNTP::Next() { return SendCmd("NEXT", {223, 421}) == 223; }
bool TZnNNTP::Previous() { return SendCmd("LAST", {223, 422}) == 223; }

void TZnNNTP::ReadGroupLines(const TZnEvenTZnNewsgroupList& AEvent) {
  ReadListing([&AEvent](const std::string& ALine) {
    const TZnNNTPGroupLine L = ZnNNTPParseGroupLine(ALine);
    bool LCanContinue = true;
    // The event takes low before high, the reverse of the order in the line.
    AEvent(L.Name, static_cast<int32_t>(L.Low), static_cast<int32_t>(L.High), L.Type, LCanContinue);
    return LCanContinue;
  });
}

void TZnNNTP::GetNewsgroupList() {
  // Checked before sending; once LIST is answered, its lines would have to be read with nobody to
  // receive them. The other event forms check first for the same reason.
  if (!OnNewsgroupList) throw EZnNNTPNoOnNewsgroupList();
  SendCmd("LIST", 215);
  ReadGroupLines(OnNewsgroupList);
}

void TZnNNTP::GetNewsgroupList(TStrings* AList) {
  SendCmd("LIST", 215);
  // This form passes the lines on unparsed and needs no event handler.
  IOHandler()->Capture(AList);
}

void TZnNNTP::GetNewsgroupList(TStream* AStream) {
  SendCmd("LIST", 215);
  IOHandler()->Capture(AStream);
}

void TZnNNTP::GetNewGroupsList(TDateTime ADate, bool AGMT, const std::string& ADistributions) {
  if (!OnNewGroupsList) throw EZnNNTPNoOnNewGroupsList();
  // The date text is built the same way for the event and the list form, so both ask for the same
  // groups.
  SendCmd("NEWGROUPS " + ZnNNTPDateText(ADate, AGMT, ADistributions), 231);
  ReadGroupLines(OnNewGroupsList);
}

void TZnNNTP::GetNewGroupsList(TDateTime ADate, bool AGMT, const std::string& ADistributions, TStrings* AList) {
  SendCmd("NEWGROUPS " + ZnNNTPDateText(ADate, AGMT, ADistributions), 231);
  IOHandler()->Capture(AList);
}

void TZnNNTP::GetNewNewsList(const std::string& ANewsgroups, TDateTime ADate, bool AGMT,
                             const std::string& ADistributions) {
  if (!OnNewNewsList) throw EZnNNTPNoOnNewNewsList();
  SendCmd("NEWNEWS " + ANewsgroups + " " + ZnNNTPDateText(ADate, AGMT, ADistributions), 230);
  // Each line is handed over as it stands, as a message id, without parsing.
  ReadListing([this](const std::string& ALine) {
    bool LCanContinue = true;
    OnNewNewsList(ALine, LCanContinue);
    return LCanContinue;
  });
}

void TZnNNTP::GetNewNewsList(const std::string& ANewsgroups, TDateTime ADate, bool AGMT,
                             const std::string& ADistributions, TStrings* AList) {
  SendCmd("NEWNEWS " + ANewsgroups + " " + ZnNNTPDateText(ADate, AGMT, ADistributions), 230);
  IOHandler()->Capture(AList);
}

void TZnNNTP::GetOverviewFMT(TStrings* AList) {
  SendCmd("LIST OVERVIEW.FMT", 215);
  IOHandler()->Capture(AList);
}

void TZnNNTP::XOVER(const std::string& ARange) {
  if (!OnXOVER) throw EZnNNTPNoOnXOVER();
  // The same choice of command word is made in all three forms; the reply code is 224 for either
  // word.
  SendCmd(ListingCommand(FOverSupported ? "OVER" : "XOVER", ARange), 224);
  ReadListing([this](const std::string& ALine) {
    const TZnNNTPOverviewLine L = ZnNNTPParseOverviewLine(ALine);
    bool LCanContinue = true;
    OnXOVER(static_cast<int32_t>(L.ArticleIndex), L.Subject, L.From, L.Date, L.MsgId, L.References,
            static_cast<int32_t>(L.ByteCount), static_cast<int32_t>(L.LineCount), L.ExtraData, LCanContinue);
    return LCanContinue;
  });
}

void TZnNNTP::XOVER(const std::string& ARange, TStrings* AList) {
  SendCmd(ListingCommand(FOverSupported ? "OVER" : "XOVER", ARange), 224);
  IOHandler()->Capture(AList);
}

void TZnNNTP::XOVER(const std::string& ARange, TStream* AStream) {
  SendCmd(ListingCommand(FOverSupported ? "OVER" : "XOVER", ARange), 224);
  IOHandler()->Capture(AStream);
}

void TZnNNTP::SendXHDR(const std::string& AHeader, const std::string& ARange) {
  const std::string LArgs = ARange.empty() ? AHeader : AHeader + " " + ARange;
  if (FHdrSupported) {
    // HDR is accepted with 225 or 221, while the older XHDR has only 221.
    SendCmd("HDR " + LArgs, {225, 221});
  } else {
    SendCmd("XHDR " + LArgs, 221);
  }
}

void TZnNNTP::XHDR(const std::string& AHeader, const std::string& ARange) {
  if (!OnXHDREntry) throw EZnNNTPNoOnXHDREntry();
  SendXHDR(AHeader, ARange);
  // Declared outside the callback and overwritten for each line, so no value carries over from one
  // line to the next.
  std::string LArticle, LValue;
  ReadListing([&](const std::string& ALine) {
    ZnNNTPParseHeaderLine(ALine, LArticle, LValue);
    bool LCanContinue = true;
    OnXHDREntry(AHeader, LArticle, LValue, LCanContinue);
    return LCanContinue;
  });
}

void TZnNNTP::XHDR(const std::string& AHeader, const std::string& ARange, TStrings* AList) {
  // Checked before the command, so a missing list leaves no unread reply on the connection.
  if (AList == nullptr) throw EZnNNTPStringListNotInitialized();
  SendXHDR(AHeader, ARange);
  IOHandler()->Capture(AList);
}

// -- Articles -----------------------------------------------------------------------------

bool TZnNNTP::Retrieve(const std::string& ACommand, int16_t ASuccess, const std::string& AArgument, bool AByNumber,
                       TObject* ATarget, TTarget AKind) {
  // Without an argument only the success code is accepted and others raise. With one, 423 (by
  // number) or 430 (by id) is accepted as well and returns False before the target is cleared or
  // written.
  if (AArgument.empty()) {
    SendCmd(ACommand, ASuccess);
  } else if (SendCmd(ACommand + " " + AArgument, {ASuccess, static_cast<int16_t>(AByNumber ? 423 : 430)}) !=
             ASuccess) {
    return false;
  }
  // The casts are unchecked: AKind has to name the real type behind ATarget, which the macro below
  // pairs up for each overload.
  switch (AKind) {
    case TTarget::Message: {
      auto* LMsg = static_cast<TZnMessage*>(ATarget);
      LMsg->Clear();
      // The success code also tells what follows: 220 a whole article, 222 a body, and otherwise a
      // header.
      if (ASuccess == 220) {
        ProcessMessage(LMsg);
      } else if (ASuccess == 222) {
        ReceiveBody(LMsg);
      } else {
        // A HEAD reply ends with a dot line and not with the empty line that separates header and
        // body, hence the explicit terminator.
        ReceiveHeader(LMsg, ".");
      }
      break;
    }
    case TTarget::Strings:
      static_cast<TStrings*>(ATarget)->Clear();
      IOHandler()->Capture(static_cast<TStrings*>(ATarget));
      break;
    case TTarget::Stream:
      // Unlike the other two targets the stream is not emptied or repositioned here, so the caller
      // sets its position.
      IOHandler()->Capture(static_cast<TStream*>(ATarget));
      break;
  }
  return true;
}

// Defines nine overloads per name: current article, number or message id, each into a message,
// list or stream. GetBody(5, list) sends BODY 5 and returns False on 423; the id forms pass false
// for AByNumber and so expect 430 instead.
#define ZN_NNTP_RETRIEVE_FORMS(AName, ACommand, ASuccess)                                                 \
  bool TZnNNTP::AName(TZnMessage* AMsg) { return Retrieve(ACommand, ASuccess, "", false, AMsg, TTarget::Message); } \
  bool TZnNNTP::AName(int32_t AMsgNo, TZnMessage* AMsg) {                                                 \
    return Retrieve(ACommand, ASuccess, IntToStr(AMsgNo), true, AMsg, TTarget::Message);                  \
  }                                                                                                       \
  bool TZnNNTP::AName(const std::string& AMsgID, TZnMessage* AMsg) {                                      \
    return Retrieve(ACommand, ASuccess, EnsureMsgIDBrackets(AMsgID), false, AMsg, TTarget::Message);      \
  }                                                                                                       \
  bool TZnNNTP::AName(TStrings* AMsg) { return Retrieve(ACommand, ASuccess, "", false, AMsg, TTarget::Strings); } \
  bool TZnNNTP::AName(int32_t AMsgNo, TStrings* AMsg) {                                                   \
    return Retrieve(ACommand, ASuccess, IntToStr(AMsgNo), true, AMsg, TTarget::Strings);                  \
  }                                                                                                       \
  bool TZnNNTP::AName(const std::string& AMsgID, TStrings* AMsg) {                                        \
    return Retrieve(ACommand, ASuccess, EnsureMsgIDBrackets(AMsgID), false, AMsg, TTarget::Strings);      \
  }                                                                                                       \
  bool TZnNNTP::AName(TStream* AMsg) { return Retrieve(ACommand, ASuccess, "", false, AMsg, TTarget::Stream); } \
  bool TZnNNTP::AName(int32_t AMsgNo, TStream* AMsg) {                                                    \
    return Retrieve(ACommand, ASuccess, IntToStr(AMsgNo), true, AMsg, TTarget::Stream);                   \
  }                                                                                                       \
  bool TZnNNTP::AName(const std::string& AMsgID, TStream* AMsg) {                                         \
    return Retrieve(ACommand, ASuccess, EnsureMsgIDBrackets(AMsgID), false, AMsg, TTarget::Stream);       \
  }

// These codes are more than reply checks: Retrieve uses them to choose how a message is read, so
// command and code must stay paired.
ZN_NNTP_RETRIEVE_FORMS(GetArticle, "ARTICLE", 220)
ZN_NNTP_RETRIEVE_FORMS(GetBody, "BODY", 222)
ZN_NNTP_RETRIEVE_FORMS(GetHeader, "HEAD", 221)

#undef ZN_NNTP_RETRIEVE_FORMS

// -- Posting and transfer -----------------------------------------------------------------

namespace {

/// Writes AStream from its start; a last line without its line end gets one, so that the
/// "." that follows is a line of its own and not the end of the article's last line.
void WriteWholeStream(TZnIOHandler* AIO, TStream* AStream) {
  const int64_t LSize = AStream->Size();
  // The stream's current position is ignored, and the stream must be able to seek.
  AStream->SetPosition(0);
  if (LSize > 0) AIO->Write(AStream);
  if (LSize > 0) {
    // Starting with a line feed means that a read that delivers nothing adds no line end.
    char LLast = '\n';
    AStream->SetPosition(LSize - 1);
    AStream->Read(&LLast, 1);
    if (LLast != '\n') AIO->Write(std::string("\r\n"));
  }
}

}  // namespace

void TZnNNTP::Post(TZnMessage* AMsg) {
  // This changes the caller's message: the header stays in its extra headers after posting.
  if (!FNewsAgent.empty()) AMsg->ExtraHeaders().SetValues("X-Newsreader", FNewsAgent);
  // The article's header is checked before POST: once the server waits for the article,
  // only the article or a closed connection ends the command.
  if (AMsg->NoEncode()) {
    // With NoEncode the header is not generated, so the lines stored in the message are checked
    // one by one.
    for (int I = 0; I < AMsg->Headers().Count(); ++I) ZnCheckedCommandArgument(AMsg->Headers().Get(I));
  } else {
    AMsg->GenerateHeader();
  }
  // A refusal raises before the try block, so the connection stays open when no article was begun.
  SendCmd("POST", 340);
  try {
    SendMsg(AMsg);
    IOHandler()->WriteLn(".");
  } catch (...) {
    // A failure inside the article (a part that cannot be written): a "." would post what
    // went so far, so the connection is closed instead.
    try {
      Disconnect(false);
    } catch (...) {
    }
    throw;
  }
  // Outside the try block on purpose: the article is complete by now, so a rejection raises but
  // leaves the connection usable.
  GetResponse(int16_t(240));
}

void TZnNNTP::Post(TStream* AStream) {
  SendCmd("POST", 340);
  // Nothing is escaped on the way, so the caller must have doubled leading dots already; a lone
  // dot line inside would end the article early.
  WriteWholeStream(IOHandler(), AStream);
  IOHandler()->WriteLn(".");
  GetResponse(int16_t(240));
}

void TZnNNTP::IHAVE(TStrings* AMsg) {
  // The id is the value of the Message-ID header, found without case and trimmed; only the
  // header (up to the first empty line) is searched.
  std::string LMsgID;
  for (int I = 0; I < AMsg->Count(); ++I) {
    const std::string& LLine = AMsg->Get(I);
    if (LLine.empty()) break;
    // The name is compared up to the first colon, so message-id : <a@b> is found and gives <a@b>.
    const size_t LColon = LLine.find(':');
    if (LColon != std::string::npos && SameText(Trim(LLine.substr(0, LColon)), "Message-ID")) {
      LMsgID = Trim(LLine.substr(LColon + 1));
      break;
    }
  }
  // Anything but 335 raises, so the article is sent only when the server has asked for it.
  SendCmd("IHAVE " + LMsgID, 335);
  WriteRFCStrings(AMsg);
  GetResponse(std::vector<int16_t>());
}

void TZnNNTP::Check(TStrings* AMsgIDs, TStrings* AResponses) {
  if (AResponses == nullptr) throw EZnNNTPStringListNotInitialized();
  // No ids means nothing to ask, whereas a missing response list is an error even then.
  if (AMsgIDs == nullptr) return;
  // These lines bypass SendCmd and its check, so all ids are checked here, before the first one is
  // written.
  for (int I = 0; I < AMsgIDs->Count(); ++I) ZnCheckedCommandArgument(AMsgIDs->Get(I));
  TZnIOHandler* LIO = IOHandler();
  LIO->WriteBufferOpen(-1);
  try {
    for (int I = 0; I < AMsgIDs->Count(); ++I) LIO->WriteLn("CHECK " + AMsgIDs->Get(I));
    LIO->WriteBufferClose();
  } catch (...) {
    // Ends the buffering begun above, so that it does not stay active for later writes after a
    // failure.
    LIO->WriteBufferCancel();
    throw;
  }
  // Exactly one line is read per line sent. Answers are added in the order of the ids and their
  // codes are not examined, so a refused id does not raise.
  for (int I = 0; I < AMsgIDs->Count(); ++I) {
    const std::string LLine = LIO->ReadLn();
    if (LIO->ReadLnTimedOut()) throw EZnReadTimeout("Read timed out");
    AResponses->Add(LLine);
  }
}

void TZnNNTP::TakeThis(const std::string& AMsgID, TStream* AMsg) {
  // The command is written without SendCmd because the article follows at once, with no reply in
  // between. That is why the id is checked here, and why no login and repeat happens.
  ZnCheckedCommandArgument(AMsgID);
  IOHandler()->WriteLn("TAKETHIS " + AMsgID);
  WriteWholeStream(IOHandler(), AMsg);
  IOHandler()->WriteLn(".");
  // The only reply comes after the whole article; a code other than 239 raises.
  GetResponse(int16_t(239));
}

}  // namespace Zarn
