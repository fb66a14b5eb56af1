// The mailbox and message commands of the IMAP4 client: selection, folder management,
// status, search, flags, copy and append. Every string argument goes through one quoting
// helper (a quoted string with escapes, or a literal for 8-bit bytes; line breaks raise), and
// numbers, UIDs and sets are checked before a byte is written, so that no argument can end
// a command line early or start another.

#include <Zarn/Protocols/Mail/ZnIMAP4.h>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Rtl/SysUtils.h>

#include <cstring>
#include <memory>

namespace Zarn {

const char* const IMAP4StoreItemNames[6] = {"FLAGS",  "FLAGS.SILENT",  "+FLAGS",
                                            "+FLAGS.SILENT", "-FLAGS", "-FLAGS.SILENT"};

const char* const IMAP4StatusItemNames[5] = {"MESSAGES", "RECENT", "UIDNEXT", "UIDVALIDITY", "UNSEEN"};

const char* const IMAP4SearchKeyNames[35] = {
    "ALL",        "ANSWERED", "BCC",       "BEFORE",    "BODY",    "CC",      "DELETED",    "DRAFT",     "FLAGGED",
    "FROM",       "HEADER",   "KEYWORD",   "LARGER",    "NEW",     "NOT",     "OLD",        "ON",        "OR",
    "RECENT",     "SEEN",     "SENTBEFORE", "SENTON",   "SENTSINCE", "SINCE", "SMALLER",    "SUBJECT",   "TEXT",
    "TO",         "UID",      "UNANSWERED", "UNDELETED", "UNDRAFT", "UNFLAGGED", "UNKEYWORD", "UNSEEN"};

std::string ZnIMAP4QuoteArgument(const std::string& AText, bool& VNeedsLiteral) {
  ZnCheckedCommandArgument(AText);
  VNeedsLiteral = false;
  for (const char C : AText) {
    if (static_cast<uint8_t>(C) >= 0x80) {
      VNeedsLiteral = true;
      return std::string();
    }
  }
  std::string LResult = "\"";
  for (const char C : AText) {
    if (C == '"' || C == '\\') LResult += '\\';
    LResult += C;
  }
  return LResult + '"';
}

void ZnIMAP4AddArgument(std::vector<std::string>& VPieces, const std::string& AText) {
  if (VPieces.empty()) VPieces.emplace_back();
  bool LLiteral = false;
  const std::string LQuoted = ZnIMAP4QuoteArgument(AText, LLiteral);
  if (LLiteral) {
    VPieces.push_back(AText);
    VPieces.emplace_back();
  } else {
    VPieces.back() += LQuoted;
  }
}

TZnIMAP4WorkRouting::TZnIMAP4WorkRouting(TZnIMAP4& AClient)
    : FClient(AClient), FWork(AClient.OnWork), FWorkBegin(AClient.OnWorkBegin), FWorkEnd(AClient.OnWorkEnd) {
  FClient.OnWork = FClient.OnWorkForPart;
  FClient.OnWorkBegin = FClient.OnWorkBeginForPart;
  FClient.OnWorkEnd = FClient.OnWorkEndForPart;
}

TZnIMAP4WorkRouting::~TZnIMAP4WorkRouting() {
  FClient.OnWork = FWork;
  FClient.OnWorkBegin = FWorkBegin;
  FClient.OnWorkEnd = FWorkEnd;
}

namespace {

const std::vector<TZnIMAP4ConnectionState> CAuthOrSelected = {csAuthenticated, csSelected};

/// A mailbox name onto the command: checked in its plain form (a line break is refused even
/// though the codec would encode it), then encoded and quoted.
void AddMailBoxName(TZnIMAP4& AClient, std::vector<std::string>& VPieces, const std::string& AName) {
  ZnCheckedCommandArgument(AName);
  ZnIMAP4AddArgument(VPieces, AClient.DoMUTFEncode(AName));
}

/// The data lines of a SELECT or EXAMINE and, last, the text of its completion, where the
/// server says "[READ-WRITE]" or "[READ-ONLY]".
void SelectLines(TZnReplyIMAP4& AReply, TStrings& VLines) {
  VLines.AddStrings(AReply.Text());
  if (AReply.Extra().Count() > 0) VLines.Add(AReply.Extra().Get(0));
}

/// The flag words in parentheses: "(\Deleted \Seen)", "()" for none.
std::string FlagList(TZnMessageFlagsSet AFlags) { return "(" + Trim(MessageFlagSetToStr(AFlags)) + ")"; }

/// An atom that may name a keyword flag: printable US-ASCII without the atom-specials and
/// without "\" (which starts a system flag).
bool IsFlagKeyword(const std::string& AText) {
  if (AText.empty()) return false;
  for (const char C : AText) {
    const uint8_t B = static_cast<uint8_t>(C);
    if (B <= 0x20 || B >= 0x7F || std::strchr("(){%*\"\\]", C) != nullptr) return false;
  }
  return true;
}

/// A set of UIDs or message numbers as a search criterion: "5", "1:7", "3:*", "1,4:6".
/// Raises EZnNumberInvalid for anything else.
void CheckSequenceSet(const std::string& ASet) {
  if (ASet.empty()) throw EZnNumberInvalid(RSIMAP4InvalidNumber);
  size_t LStart = 0;
  for (;;) {
    const size_t LComma = ASet.find(',', LStart);
    const std::string LRange = ASet.substr(LStart, LComma == std::string::npos ? std::string::npos : LComma - LStart);
    const size_t LColon = LRange.find(':');
    for (const std::string& LEnd : {LRange.substr(0, LColon),
                                    LColon == std::string::npos ? std::string("*") : LRange.substr(LColon + 1)}) {
      if (LEnd != "*") IsUIDValid(LEnd);
    }
    if (LComma == std::string::npos) break;
    LStart = LComma + 1;
  }
}

}  // namespace

// -- Commands of one mailbox name

bool TZnIMAP4::SendMailBoxCmd(const std::string& AVerb, const std::string& AMBName) {
  CheckConnectionState(CAuthOrSelected);
  std::vector<std::string> LPieces{AVerb + " "};
  AddMailBoxName(*this, LPieces, AMBName);
  return SendCmdWithLiterals(LPieces) == "OK";
}

bool TZnIMAP4::CreateMailBox(const std::string& AMBName) { return SendMailBoxCmd(IMAP4CommandNames[cmdCREATE], AMBName); }
bool TZnIMAP4::DeleteMailBox(const std::string& AMBName) { return SendMailBoxCmd(IMAP4CommandNames[cmdDELETE], AMBName); }
bool TZnIMAP4::SubscribeMailBox(const std::string& AMBName) {
  return SendMailBoxCmd(IMAP4CommandNames[cmdSUBSCRIBE], AMBName);
}
bool TZnIMAP4::UnsubscribeMailBox(const std::string& AMBName) {
  return SendMailBoxCmd(IMAP4CommandNames[cmdUNSUBSCRIBE], AMBName);
}

bool TZnIMAP4::RenameMailBox(const std::string& AOldMBName, const std::string& ANewMBName) {
  CheckConnectionState(CAuthOrSelected);
  std::vector<std::string> LPieces{std::string(IMAP4CommandNames[cmdRENAME]) + " "};
  AddMailBoxName(*this, LPieces, AOldMBName);
  LPieces.back() += " ";
  AddMailBoxName(*this, LPieces, ANewMBName);
  return SendCmdWithLiterals(LPieces) == "OK";
}

// -- Selection

bool TZnIMAP4::SelectMailBox(const std::string& AMBName) {
  CheckConnectionState(CAuthOrSelected);
  std::vector<std::string> LPieces{std::string(IMAP4CommandNames[cmdSELECT]) + " "};
  AddMailBoxName(*this, LPieces, AMBName);
  if (SendCmdWithLiterals(LPieces, {"FLAGS", "OK", "EXISTS", "RECENT", "[READ-WRITE]", "[ALERT]"}) != "OK") {
    // A failed SELECT leaves no mailbox selected, whatever was selected before.
    FConnectionState = csAuthenticated;
    return false;
  }
  TStringList LLines;
  SelectLines(LastCmdResult(), LLines);
  ParseSelectResult(FMailBox.get(), LLines);
  FMailBox->SetName(AMBName);
  FConnectionState = csSelected;
  // The selection stands whatever the retrieval that follows it gives.
  if (FRetrieveOnSelect == rsHeaders) {
    RetrieveAllHeaders(&FMailBox->MessageList());
  } else if (FRetrieveOnSelect == rsMessages) {
    RetrieveAllMsgs(&FMailBox->MessageList());
  }
  return true;
}

bool TZnIMAP4::ExamineMailBox(const std::string& AMBName, TZnMailBox* AMB) {
  CheckConnectionState(CAuthOrSelected);
  std::vector<std::string> LPieces{std::string(IMAP4CommandNames[cmdEXAMINE]) + " "};
  AddMailBoxName(*this, LPieces, AMBName);
  if (SendCmdWithLiterals(LPieces, {"STATUS", "FLAGS", "OK", "EXISTS", "RECENT", "[READ-WRITE]", "[ALERT]"}) != "OK") {
    return false;
  }
  if (AMB != nullptr) {
    TStringList LLines;
    SelectLines(LastCmdResult(), LLines);
    ParseSelectResult(AMB, LLines);
    AMB->SetName(AMBName);
  }
  return true;
}

bool TZnIMAP4::CloseMailBox() {
  CheckConnectionState(csSelected);
  if (SendCmd(NewCmdCounter(), IMAP4CommandNames[cmdCLOSE], {}) != "OK") return false;
  FMailBox->Clear();
  FConnectionState = csAuthenticated;
  return true;
}

bool TZnIMAP4::CheckMailBox() {
  CheckConnectionState(csSelected);
  return SendCmd(NewCmdCounter(), IMAP4CommandNames[cmdCHECK], {}) == "OK";
}

bool TZnIMAP4::ExpungeMailBox() {
  CheckConnectionState(csSelected);
  if (SendCmd(NewCmdCounter(), IMAP4CommandNames[cmdEXPUNGE], {"EXPUNGE"}) != "OK") return false;
  ParseExpungeResult(FMailBox.get(), LastCmdResult().Text());
  return true;
}

bool TZnIMAP4::StatusMailBox(const std::string& AMBName, TZnMailBox* AMB,
                             const std::vector<TZnIMAP4StatusDataItem>& AStatusDataItems) {
  CheckConnectionState(CAuthOrSelected);
  std::vector<std::string> LPieces{std::string(IMAP4CommandNames[cmdSTATUS]) + " "};
  AddMailBoxName(*this, LPieces, AMBName);
  std::string LItems;
  for (const TZnIMAP4StatusDataItem LItem : AStatusDataItems) {
    if (!LItems.empty()) LItems += ' ';
    LItems += IMAP4StatusItemNames[LItem];
  }
  LPieces.back() += " (" + LItems + ")";
  if (SendCmdWithLiterals(LPieces, {"STATUS"}) != "OK") return false;
  if (AMB != nullptr) ParseStatusResult(AMB, LastCmdResult().Text());
  return true;
}

bool TZnIMAP4::StatusMailBox(const std::string& AMBName, TZnMailBox* AMB) {
  return StatusMailBox(AMBName, AMB, {mdMessages, mdRecent, mdUIDNext, mdUIDValidity, mdUnseen});
}

// -- Search

bool TZnIMAP4::SendSearch(const std::string& ACommand, const TZnIMAP4SearchRecArray& ASearchInfo,
                          const std::vector<std::string>& AExpected) {
  std::vector<std::string> LPieces{std::string()};
  bool LEightBit = false;
  for (const TZnIMAP4SearchRec& LRec : ASearchInfo) {
    const std::string LWord = IMAP4SearchKeyNames[LRec.SearchKey];
    switch (LRec.SearchKey) {
      case skHeader: {
        // The field name and the value, each an IMAP string; an empty value matches every
        // message that has the field.
        if (LRec.FieldName.empty()) throw EZnIMAP4SearchCriterion(RSIMAP4SearchNeedsFieldName);
        LPieces.back() += LWord + " ";
        const size_t LBefore = LPieces.size();
        ZnIMAP4AddArgument(LPieces, LRec.FieldName);
        LPieces.back() += " ";
        ZnIMAP4AddArgument(LPieces, LRec.Text);
        LEightBit |= LPieces.size() != LBefore;
        break;
      }
      case skKeyword:
      case skUnKeyWord:
        // A flag keyword is an atom: it cannot be quoted.
        if (!IsFlagKeyword(LRec.Text)) {
          throw EZnIMAP4SearchCriterion(Format(RSIMAP4SearchNeedsKeyword, LWord.c_str(), LRec.Text.c_str()));
        }
        LPieces.back() += LWord + " " + LRec.Text;
        break;
      case skBcc:
      case skBody:
      case skCc:
      case skFrom:
      case skSubject:
      case skText:
      case skTo: {
        LPieces.back() += LWord + " ";
        const size_t LBefore = LPieces.size();
        ZnIMAP4AddArgument(LPieces, LRec.Text);
        LEightBit |= LPieces.size() != LBefore;
        break;
      }
      case skBefore:
      case skOn:
      case skSentBefore:
      case skSentOn:
      case skSentSince:
      case skSince:
        LPieces.back() += LWord + " " + DateToIMAPDateStr(LRec.Date);
        break;
      case skLarger:
      case skSmaller:
        LPieces.back() += LWord + " " + std::to_string(LRec.Size);
        break;
      case skUID:
        CheckSequenceSet(LRec.Text);
        LPieces.back() += LWord + " " + LRec.Text;
        break;
      default:
        LPieces.back() += LWord;
        break;
    }
    LPieces.back() += " ";
  }
  LPieces.back() = TrimRight(LPieces.back());
  // 8-bit texts go as literals in UTF-8; the server must be told so.
  LPieces.front() = ACommand + (LEightBit ? " CHARSET UTF-8 " : " ") + LPieces.front();
  if (LPieces.size() == 1) LPieces.front() = TrimRight(LPieces.front());
  CheckConnectionState(csSelected);
  if (SendCmdWithLiterals(LPieces, AExpected) != "OK") return false;
  ParseSearchResult(FMailBox.get(), LastCmdResult().Text());
  return true;
}

bool TZnIMAP4::SearchMailBox(const TZnIMAP4SearchRecArray& ASearchInfo) {
  return SendSearch(IMAP4CommandNames[cmdSEARCH], ASearchInfo, {"SEARCH"});
}

bool TZnIMAP4::UIDSearchMailBox(const TZnIMAP4SearchRecArray& ASearchInfo) {
  return SendSearch(std::string(IMAP4CommandNames[cmdUID]) + " " + IMAP4CommandNames[cmdSEARCH], ASearchInfo,
                    {"SEARCH", "UID"});
}

// -- Lists

bool TZnIMAP4::ListMailBoxes(TStrings* AMailBoxList) {
  CheckConnectionState(CAuthOrSelected);
  if (SendCmd(NewCmdCounter(), std::string(IMAP4CommandNames[cmdLIST]) + " \"\" *", {"LIST"}) != "OK") return false;
  if (AMailBoxList != nullptr) ParseListResult(AMailBoxList, LastCmdResult().Text());
  return true;
}

bool TZnIMAP4::ListSubscribedMailBoxes(TStrings* AMailBoxList) {
  CheckConnectionState(CAuthOrSelected);
  if (SendCmd(NewCmdCounter(), std::string(IMAP4CommandNames[cmdLSUB]) + " \"\" *", {"LIST", "LSUB"}) != "OK") {
    return false;
  }
  if (AMailBoxList != nullptr) ParseLSubResult(AMailBoxList, LastCmdResult().Text());
  return true;
}

bool TZnIMAP4::ListInferiorMailBoxes(TStrings* AMailBoxList, TStrings* AInferiorMailBoxList) {
  CheckConnectionState(CAuthOrSelected);
  const std::string LList = std::string(IMAP4CommandNames[cmdLIST]) + " \"\" ";
  if (AMailBoxList == nullptr) {
    if (SendCmd(NewCmdCounter(), LList + "%", {"LIST"}) != "OK") return false;
    if (AInferiorMailBoxList != nullptr) ParseListResult(AInferiorMailBoxList, LastCmdResult().Text());
    return true;
  }
  if (AInferiorMailBoxList != nullptr) AInferiorMailBoxList->Clear();
  // Every name is checked before the first LIST goes out.
  for (int I = 0; I < AMailBoxList->Count(); ++I) ZnCheckedCommandArgument(AMailBoxList->Get(I));
  bool LListed = false;
  for (int I = 0; I < AMailBoxList->Count(); ++I) {
    // A server without a hierarchy (separator NIL) has no children to list under a name.
    const std::string LSeparator = FMailBoxSeparator == '\0' ? std::string() : std::string(1, FMailBoxSeparator);
    std::vector<std::string> LPieces{LList};
    ZnIMAP4AddArgument(LPieces, DoMUTFEncode(AMailBoxList->Get(I)) + LSeparator + "%");
    if (SendCmdWithLiterals(LPieces, {"LIST"}) != "OK") break;
    TStringList LChildren;
    ParseListResult(&LChildren, LastCmdResult().Text());
    if (AInferiorMailBoxList != nullptr) AInferiorMailBoxList->AddStrings(LChildren);
    LListed = true;
  }
  return LListed;
}

// -- Flags and copies

bool TZnIMAP4::SendStoreFlags(const std::string& ACommand, const std::string& ASet,
                              TZnIMAP4StoreDataItem AStoreMethod, TZnMessageFlagsSet AFlags) {
  // Always the silent word of the method: the new flags are not wanted back.
  const int LSilent = (static_cast<int>(AStoreMethod) / 2) * 2 + 1;
  const std::string LLine = ACommand + " " + ASet + " " + IMAP4StoreItemNames[LSilent] + " " + FlagList(AFlags);
  CheckConnectionState(csSelected);
  return SendCmd(NewCmdCounter(), LLine, {}) == "OK";
}

bool TZnIMAP4::StoreFlags(const std::vector<int32_t>& AMsgNumList, TZnIMAP4StoreDataItem AStoreMethod,
                          TZnMessageFlagsSet AFlags) {
  for (const int32_t N : AMsgNumList) IsNumberValid(N);
  if (AMsgNumList.empty()) return false;
  return SendStoreFlags(IMAP4CommandNames[cmdSTORE], ArrayToNumberStr(AMsgNumList), AStoreMethod, AFlags);
}

bool TZnIMAP4::UIDStoreFlags(const std::string& AMsgUID, TZnIMAP4StoreDataItem AStoreMethod,
                             TZnMessageFlagsSet AFlags) {
  IsUIDValid(AMsgUID);
  return SendStoreFlags(std::string(IMAP4CommandNames[cmdUID]) + " " + IMAP4CommandNames[cmdSTORE], AMsgUID,
                        AStoreMethod, AFlags);
}

bool TZnIMAP4::UIDStoreFlags(const std::vector<std::string>& AMsgUIDList, TZnIMAP4StoreDataItem AStoreMethod,
                             TZnMessageFlagsSet AFlags) {
  std::string LSet;
  for (const std::string& LUID : AMsgUIDList) {
    IsUIDValid(LUID);
    LSet += (LSet.empty() ? "" : ",") + LUID;
  }
  // An empty set would only make a malformed command: nothing is sent.
  if (LSet.empty()) return false;
  return SendStoreFlags(std::string(IMAP4CommandNames[cmdUID]) + " " + IMAP4CommandNames[cmdSTORE], LSet,
                        AStoreMethod, AFlags);
}

bool TZnIMAP4::SendCopy(const std::string& ACommand, const std::string& ASet, const std::string& AMBName) {
  std::vector<std::string> LPieces{ACommand + " " + ASet + " "};
  AddMailBoxName(*this, LPieces, AMBName);
  CheckConnectionState(csSelected);
  return SendCmdWithLiterals(LPieces) == "OK";
}

bool TZnIMAP4::CopyMsgs(const std::vector<int32_t>& AMsgNumList, const std::string& AMBName) {
  for (const int32_t N : AMsgNumList) IsNumberValid(N);
  if (AMsgNumList.empty()) return false;
  return SendCopy(IMAP4CommandNames[cmdCOPY], ArrayToNumberStr(AMsgNumList), AMBName);
}

bool TZnIMAP4::UIDCopyMsgs(const TStrings& AMsgUIDList, const std::string& AMBName) {
  std::string LSet;
  for (int I = 0; I < AMsgUIDList.Count(); ++I) {
    IsUIDValid(AMsgUIDList.Get(I));
    LSet += (I == 0 ? "" : ",") + AMsgUIDList.Get(I);
  }
  if (LSet.empty()) return false;
  return SendCopy(std::string(IMAP4CommandNames[cmdUID]) + " " + IMAP4CommandNames[cmdCOPY], LSet, AMBName);
}

bool TZnIMAP4::CopyMsg(int32_t AMsgNum, const std::string& AMBName) {
  IsNumberValid(AMsgNum);
  return SendCopy(IMAP4CommandNames[cmdCOPY], std::to_string(AMsgNum), AMBName);
}

bool TZnIMAP4::UIDCopyMsg(const std::string& AMsgUID, const std::string& AMBName) {
  IsUIDValid(AMsgUID);
  return SendCopy(std::string(IMAP4CommandNames[cmdUID]) + " " + IMAP4CommandNames[cmdCOPY], AMsgUID, AMBName);
}

bool TZnIMAP4::DeleteMsgs(const std::vector<int32_t>& AMsgNumList) {
  return StoreFlags(AMsgNumList, sdAdd, TZnMessageFlagsSet{mfDeleted});
}

bool TZnIMAP4::UIDDeleteMsg(const std::string& AMsgUID) {
  return UIDStoreFlags(AMsgUID, sdAdd, TZnMessageFlagsSet{mfDeleted});
}

bool TZnIMAP4::UIDDeleteMsgs(const std::vector<std::string>& AMsgUIDList) {
  return UIDStoreFlags(AMsgUIDList, sdAdd, TZnMessageFlagsSet{mfDeleted});
}

// -- Append

bool TZnIMAP4::SendAppend(const std::string& AMBName, const std::string& APrefix, TStream& ALiteral, int64_t ASize,
                          TZnMessageFlagsSet AFlags) {
  std::vector<std::string> LPieces{std::string(IMAP4CommandNames[cmdAPPEND]) + " "};
  AddMailBoxName(*this, LPieces, AMBName);
  if (!Trim(MessageFlagSetToStr(AFlags)).empty()) LPieces.back() += " " + FlagList(AFlags);
  LPieces.back() += " {" + std::to_string(static_cast<int64_t>(APrefix.size()) + ASize) + "}";
  // The line with the count is answered "+" when the server takes the message.
  if (SendCmdWithLiterals(LPieces) != "+") return false;
  try {
    TZnIMAP4WorkRouting LRouting(*this);
    if (!APrefix.empty()) IOHandler()->Write(APrefix);
    if (ASize > 0) IOHandler()->Write(&ALiteral, ASize);
  } catch (const EZnSocketError& E) {
    if (E.LastError() == 10054) FConnectionState = csUnexpectedlyDisconnected;
    throw;
  }
  // Exactly the counted bytes went; one line end closes the command.
  WriteCommandLine(std::string());
  return GetInternalResponse(CmdCounter(), {IMAP4CommandNames[cmdAPPEND]}, false, false) == "OK";
}

namespace {

/// A message written to a temporary file of its own (created exclusively, mode 0600, in the
/// message's attachment folder or the system's), so that a large message is not held in
/// memory; the file is removed however the append ends.
class TStagedMessage {
public:
  explicit TStagedMessage(TZnMessage& AMsg) : FName(MakeTempFilename(AMsg.AttachmentTempDirectory())) {
    try {
      FStream = std::make_unique<TFileStream>(FName, fmOpenReadWrite | fmShareExclusive);
      // The stored message is its plain RFC 5322 form: no dot-stuffing, no "." line.
      AMsg.SaveToRawStream(*FStream);
    } catch (...) {
      Remove();
      throw;
    }
  }
  ~TStagedMessage() { Remove(); }
  TStagedMessage(const TStagedMessage&) = delete;
  TStagedMessage& operator=(const TStagedMessage&) = delete;

  TStream& Stream() { return *FStream; }
  /// Where the body begins: just past the line end of the last header line, so that the
  /// empty line belongs to the body; the size when there is no empty line.
  int64_t BodyStart() {
    FStream->SetPosition(0);
    std::string LBlock(65536, '\0');
    std::string LTail;  // the last bytes of the previous block, for a match across blocks
    int64_t LOffset = 0;
    for (;;) {
      const int64_t LGot = FStream->Read(LBlock.data(), static_cast<int64_t>(LBlock.size()));
      if (LGot <= 0) return FStream->Size();
      const std::string LText = LTail + LBlock.substr(0, static_cast<size_t>(LGot));
      const size_t LFound = LText.find("\r\n\r\n");
      if (LFound != std::string::npos) return LOffset - static_cast<int64_t>(LTail.size()) + static_cast<int64_t>(LFound) + 2;
      LOffset += LGot;
      LTail = LText.substr(LText.size() >= 3 ? LText.size() - 3 : 0);
    }
  }

private:
  void Remove() {
    FStream.reset();
    DeleteFile(FName);
  }

  std::string FName;
  std::unique_ptr<TFileStream> FStream;
};

}  // namespace

bool TZnIMAP4::AppendMsg(const std::string& AMBName, TZnMessage* AMsg, TZnMessageFlagsSet AFlags) {
  return AppendMsg(AMBName, AMsg, nullptr, AFlags);
}

bool TZnIMAP4::AppendMsg(const std::string& AMBName, TZnMessage* AMsg, const TStrings* AAlternativeHeaders,
                         TZnMessageFlagsSet AFlags) {
  CheckConnectionState(CAuthOrSelected);
  if (AMBName.empty() || AMsg == nullptr) return false;
  TStagedMessage LStaged(*AMsg);
  TStream& LRaw = LStaged.Stream();
  if (AAlternativeHeaders == nullptr) {
    LRaw.SetPosition(0);
    return SendAppend(AMBName, std::string(), LRaw, LRaw.Size(), AFlags);
  }
  // The given header lines stand in place of the generated header block; the body follows
  // from its empty line on.
  std::string LHeader;
  for (int I = 0; I < AAlternativeHeaders->Count(); ++I) LHeader += AAlternativeHeaders->Get(I) + "\r\n";
  const int64_t LBodyStart = LStaged.BodyStart();
  if (LBodyStart >= LRaw.Size()) return SendAppend(AMBName, LHeader + "\r\n", LRaw, 0, AFlags);
  LRaw.SetPosition(LBodyStart);
  return SendAppend(AMBName, LHeader, LRaw, LRaw.Size() - LBodyStart, AFlags);
}

bool TZnIMAP4::AppendMsgNoEncodeFromFile(const std::string& AMBName, const std::string& ASourceFile,
                                         TZnMessageFlagsSet AFlags) {
  TFileStream LStream(ASourceFile, fmOpenRead | fmShareDenyWrite);
  return AppendMsgNoEncodeFromStream(AMBName, &LStream, AFlags);
}

bool TZnIMAP4::AppendMsgNoEncodeFromStream(const std::string& AMBName, TStream* AStream, TZnMessageFlagsSet AFlags) {
  CheckConnectionState(CAuthOrSelected);
  if (AMBName.empty() || AStream == nullptr) return false;
  AStream->SetPosition(0);
  return SendAppend(AMBName, std::string(), *AStream, AStream->Size(), AFlags);
}

// -- Probing the folder layout

TZnIMAP4FolderTreatment TZnIMAP4::FindHowServerCreatesFolders() {
  TStringList LNames;
  if (!ListMailBoxes(&LNames) || LNames.Count() == 0) return ftCannotRetrieveAnyFolders;
  std::string LInbox;
  for (int I = 0; I < LNames.Count() && LInbox.empty(); ++I) {
    if (SameText(LNames.Get(I), "INBOX")) LInbox = LNames.Get(I);
  }
  if (LInbox.empty()) return ftCannotTestBecauseHasNoInbox;
  const auto LUnique = [&LNames](std::string AName) {
    for (;;) {
      bool LTaken = false;
      for (int I = 0; I < LNames.Count() && !LTaken; ++I) LTaken = SameText(LNames.Get(I), AName);
      if (!LTaken) return AName;
      AName += '9';
    }
  };
  const std::string LTopLevel = LUnique("QuillexTestFolder");
  if (CreateMailBox(LTopLevel)) {
    DeleteMailBox(LTopLevel);
    return ftAllowsTopLevelCreation;
  }
  const std::string LSeparator = FMailBoxSeparator == '\0' ? std::string() : std::string(1, FMailBoxSeparator);
  const std::string LUnder = LUnique(LInbox + LSeparator + "QuillexTestFolder");
  if (!CreateMailBox(LUnder)) return ftDoesNotAllowFolderCreation;
  DeleteMailBox(LUnder);
  return ftFoldersMustBeUnderInbox;
}

}  // namespace Zarn
