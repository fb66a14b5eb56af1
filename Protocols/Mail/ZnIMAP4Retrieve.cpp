// The FETCH side of the IMAP4 client: whole messages, headers, envelopes, structures, texts,
// single parts, flags, sizes and UIDs, each by message number and by UID.
//
// Two ways of reading the answer. Values that fit a line (sizes, flags, envelopes) come from
// the data lines of the whole response, literals already joined into them. Messages and
// parts come as a literal at the end of the FETCH line: the engine stops in front of it, the
// byte count is read off the connection into the destination, then the rest of the line and
// the completion are read. Whatever happens in between, the response is read to its tagged
// completion, so that the next command starts in step with the server; decoding runs only
// after that, on bytes already staged.

#include <Zarn/Protocols/Mail/ZnIMAP4.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <Zarn/Core/ZnIOHandlerStream.h>
#include <Zarn/Protocols/Foundation/ZnCoderBinHex4.h>
#include <Zarn/Protocols/Foundation/ZnCoderMIME.h>
#include <Zarn/Protocols/Foundation/ZnCoderQuotedPrintable.h>
#include <Zarn/Protocols/Mail/ZnMessageCollection.h>
#include <Zarn/Protocols/Mail/ZnMessageParts.h>

namespace Zarn {

// The size is fixed at 16, so a seventeenth name does not compile and a removed one leaves a null
// pointer at the end. The third entry is a pattern with two %s slots, one for the section and one
// for the range behind it. The others are plain words.
const char* const IMAP4FetchItemNames[16] = {
    "ALL",          "BODY",   "BODY[%s]<%s>",  "BODY.PEEK[]", "BODYSTRUCTURE", "ENVELOPE", "FAST", "FLAGS", "FULL",
    "INTERNALDATE", "RFC822", "RFC822.HEADER", "RFC822.SIZE", "RFC822.TEXT",   "HEADER",   "UID"};

namespace {

/// Which message a FETCH names: a checked sequence number or UID.
struct TFetchTarget {
  // Chooses between "FETCH" and "UID FETCH"; everything after the command is built and read the
  // same way for both.
  bool UseUID = false;
  // Goes into the command text as it stands, so it must already be checked. It can also be a
  // range: the mailbox-wide fetches put "1:*" here without passing through ByNumber or ByUID.
  std::string Set;
};

// The selected state is checked first, then the number, and both before any command is written.
// The result of IsNumberValid is not used, so it can stop the fetch only by raising.
TFetchTarget ByNumber(TZnIMAP4& AClient, int32_t AMsgNum) {
  AClient.CheckConnectionState(csSelected);
  IsNumberValid(AMsgNum);
  return {false, std::to_string(AMsgNum)};
}

// The UID twin of ByNumber, with the same order of checks. The UID stays a string from the caller
// to the command and is never converted to a number here.
TFetchTarget ByUID(TZnIMAP4& AClient, const std::string& AMsgUID) {
  AClient.CheckConnectionState(csSelected);
  IsUIDValid(AMsgUID);
  return {true, AMsgUID};
}

// The response names the engine should take as belonging to this command. RunLiteralFetch passes
// the same list to both of its reads, so the data line and the completion are judged alike.
std::vector<std::string> ExpectedFor(const TFetchTarget& ATarget) {
  return ATarget.UseUID ? std::vector<std::string>{"FETCH", "UID"} : std::vector<std::string>{"FETCH"};
}

// Builds the command without its tag. UID target "42" with items "(FLAGS)" gives "UID FETCH 42
// (FLAGS)"; the same target by number gives "FETCH 42 (FLAGS)".
std::string FetchCommand(const TFetchTarget& ATarget, const std::string& AItems) {
  return std::string(ATarget.UseUID ? "UID " : "") + "FETCH " + ATarget.Set + " " + AItems;
}

/// The size of a literal announced at the end of ALine ("{n}" or "{n+}"), -1 when none. The
/// engine has already refused a malformed or oversized announcement.
int64_t TrailingLiteral(const std::string& ALine) {
  // The shortest announcement is "{0}", three characters, and it must close the line. A brace pair
  // in the middle of a line is therefore not taken for a literal.
  if (ALine.size() < 3 || ALine.back() != '}') return -1;
  const size_t LOpen = ALine.rfind('{');
  if (LOpen == std::string::npos) return -1;
  // The two subtracted characters are the braces. In "BODY[1] {12}" the opening brace is at 8 and
  // the size is 12, so two characters are taken from position 9: "12".
  std::string LDigits = ALine.substr(LOpen + 1, ALine.size() - LOpen - 2);
  if (!LDigits.empty() && LDigits.back() == '+') LDigits.pop_back();
  // Eighteen digits always fit in an int64_t, so the multiplication below cannot overflow.
  if (LDigits.empty() || LDigits.size() > 18) return -1;
  int64_t LValue = 0;
  for (const char C : LDigits) {
    if (C < '0' || C > '9') return -1;
    LValue = LValue * 10 + (C - '0');
  }
  return LValue;
}

/// Reads and drops ACount bytes: a literal nobody asked for must still leave the connection.
void DiscardBytes(TZnIOHandler* AIO, int64_t ACount) {
  while (ACount > 0) {
    // Taken in pieces of at most 65536 bytes, so that a large literal is never held in memory
    // whole. 150000 bytes go as 65536, 65536 and 18928.
    const int32_t LChunk = static_cast<int32_t>(std::min<int64_t>(ACount, 1 << 16));
    AIO->ReadString(LChunk);
    ACount -= LChunk;
  }
}

/// One literal-carrying FETCH. AReadLiteral reads exactly the given count from the I/O
/// handler; AInline (when set) takes a data line that carries its value in the line itself.
struct TLiteralFetch {
  // The message to fetch. It is used twice, for the command text and for the list of expected
  // responses.
  TFetchTarget Target;
  // The data items as sent, parentheses included where the caller wants them.
  std::string Items;
  // The items the data line must parse against before its literal is accepted. Whole messages and
  // single parts leave the list empty.
  std::vector<std::string> ParseItems;
  // Puts a TZnIMAP4WorkRouting around the reading of the literal. Set for messages, texts and
  // parts, not for headers and structures.
  bool RouteWork = false;
  // Has the engine read literals into the line itself. No literal is then left on the connection,
  // so ReadLiteral is not called and Rest stays empty.
  bool Join = false;
  /// The literal is read into memory: it may not pass the client's MaxResponseSize.
  bool ToMemory = false;
  // Called at most once, and only for a literal longer than zero bytes. Reading fewer or more
  // bytes than the count would make the following line read start in the wrong place.
  std::function<void(TZnIOHandler* AIO, int64_t ACount)> ReadLiteral;
  // Called after the line has parsed, so the values are found in the client's LineStruct. Its
  // result decides whether the fetch counts as having delivered data.
  std::function<bool()> Inline;
  /// The line after the literal (the closing parenthesis and any items behind it).
  std::string Rest;
  /// Whether a literal was read into the destination.
  bool LiteralRead = false;
};

/// Writes the command, reads the data line, its literal, the rest of the line and the
/// completion. True when the data arrived and the completion is OK.
bool RunLiteralFetch(TZnIMAP4& AClient, TLiteralFetch& VFetch) {
  // Kept because the response is read in two stages, up to the data line and then to the
  // completion, and both need the same list.
  const std::vector<std::string> LExpected = ExpectedFor(VFetch.Target);
  // The tag must also outlive the first stage: the second one looks for the completion that
  // carries it.
  const std::string LTag = AClient.NewCmdCounter();
  AClient.WriteLn(LTag + " " + FetchCommand(VFetch.Target, VFetch.Items));
  TZnReplyIMAP4& LReply = AClient.LastCmdResult();
  // The engine answers OK without a tag only when it stopped at the data line; a tagged
  // answer means the response ended without one.
  if (AClient.GetInternalResponse(LTag, LExpected, true, VFetch.Join) != "OK" || !LReply.SequenceNumber().empty()) {
    return false;
  }
  // A response without a text line gives an empty string here, which announces no literal.
  const std::string LLine = LReply.Text().Count() > 0 ? LReply.Text().Get(0) : std::string();
  // With Join the literals are already part of the line, so a closing brace at its end must not be
  // taken for bytes still waiting. The -1 also keeps the extra line read below from running.
  const int64_t LAnnounced = VFetch.Join ? -1 : TrailingLiteral(LLine);
  // Parsed before the literal is read, since the outcome decides whether the bytes go to the
  // destination or are dropped.
  const bool LParsed = AClient.ParseLastCmdResult(LLine, "FETCH", VFetch.ParseItems);
  bool LHandled = false;
  if (LParsed && LAnnounced > 0 && VFetch.ReadLiteral) {
    // Compared with the announced count before a byte is staged. Fetches that write straight to a
    // stream or file leave ToMemory off and are not held to this limit.
    if (VFetch.ToMemory) AClient.CheckResponseSize(LAnnounced);
    std::unique_ptr<TZnIMAP4WorkRouting> LRouting;
    // Lives only to the end of this block, so the routing covers the literal and not the rest of
    // the line or the completion.
    if (VFetch.RouteWork) LRouting = std::make_unique<TZnIMAP4WorkRouting>(AClient);
    VFetch.ReadLiteral(AClient.IOHandler(), LAnnounced);
    VFetch.LiteralRead = true;
    LHandled = true;
  } else {
    // Reached when the line did not parse or nobody takes the literal. Its bytes still stand
    // before the rest of the line and have to go first.
    if (LAnnounced > 0) DiscardBytes(AClient.IOHandler(), LAnnounced);
    if (LParsed && VFetch.Inline) LHandled = VFetch.Inline();
  }
  // The test is >= 0 and not > 0 because "{0}" also breaks the line: there are no bytes to read,
  // but the closing parenthesis still comes on a line of its own.
  if (LAnnounced >= 0) VFetch.Rest = AClient.ReadLnWait();
  // Runs even when the data was not handled, so the tagged completion does not stay behind for the
  // next command.
  const bool LCompleted = AClient.GetInternalResponse(LTag, LExpected, false, false) == "OK";
  // Both are needed. Data followed by a refusal gives False with LiteralRead already set, which is
  // why callers look at LiteralRead separately.
  return LHandled && LCompleted;
}

/// A FETCH whose values come in the data lines: each line that parses against AItems goes
/// to AOnLine (which returns False to stop). False unless the answer is OK.
bool RunLineFetch(TZnIMAP4& AClient, const TFetchTarget& ATarget, const std::string& AItems,
                  const std::vector<std::string>& AParseItems, const std::function<bool()>& AOnLine) {
  // SendCmd takes in the whole response before returning, so by the time AOnLine runs the command
  // is finished and stopping early leaves nothing unread.
  if (AClient.SendCmd(AClient.NewCmdCounter(), FetchCommand(ATarget, AItems), ExpectedFor(ATarget)) != "OK") {
    return false;
  }
  // A copy: the handler may run commands of its own.
  TStringList LLines;
  // ParseLastCmdResult works on the client's shared line structure, while the loop needs a list
  // that stays the same throughout.
  LLines.Assign(&AClient.LastCmdResult().Text());
  for (int I = 0; I < LLines.Count(); ++I) {
    // Lines that do not parse against the items are passed over without ending the loop. When one
    // does, LineStruct holds its values only until the next line is parsed, so AOnLine must use or
    // copy them at once.
    if (AClient.ParseLastCmdResult(LLines.Get(I), "FETCH", AParseItems) && !AOnLine()) break;
  }
  // True says only that the command succeeded, even if no line matched. Callers that need a value
  // keep their own LFound or start from -1.
  return true;
}

/// Reads the literal into a string.
std::function<void(TZnIOHandler*, int64_t)> IntoString(std::string& VText) {
  // VText is captured by reference and must outlive the fetch. It is assigned after the full read,
  // so a read that raises leaves it as it was.
  return [&VText](TZnIOHandler* AIO, int64_t ACount) {
    TStringStream LStream;
    AIO->ReadStream(&LStream, ACount);
    VText = LStream.DataString();
  };
}

// The transfer encodings this unit can undo. None also covers encodings whose bytes are passed on
// unchanged.
enum class TPartCoding { None, Base64, QuotedPrintable, BinHex };

// The comparison ignores case. Any other name, such as "7bit", "8bit" or an unknown one, gives
// None, so an unrecognised encoding yields the raw bytes and not an error.
TPartCoding CodingOf(const std::string& AEncoding) {
  if (SameText(AEncoding, "base64")) return TPartCoding::Base64;
  if (SameText(AEncoding, "quoted-printable")) return TPartCoding::QuotedPrintable;
  if (SameText(AEncoding, "binhex40")) return TPartCoding::BinHex;
  return TPartCoding::None;
}

// Works on a complete literal in memory, never on a piece of one, so no state has to be carried
// between calls.
std::string Decoded(TPartCoding ACoding, const std::string& AData) {
  switch (ACoding) {
    case TPartCoding::Base64: {
      std::string LClean;
      LClean.reserve(AData.size());
      for (const char C : AData) {
        // Encoded bodies are wrapped into lines, and the breaks are taken out so that the decoder
        // sees one unbroken run. "SGVs\r\nbG8=" becomes "SGVsbG8=" and decodes to "Hello".
        if (C != '\r' && C != '\n') LClean += C;
      }
      return TZnDecoderMIME().DecodeString(LClean);
    }
    case TPartCoding::QuotedPrintable:
      return TZnDecoderQuotedPrintable().DecodeString(AData);
    case TPartCoding::BinHex:
      return TZnDecoderBinHex4().DecodeString(AData);
    case TPartCoding::None:
      break;
  }
  return AData;
}

/// AText's lines into AList, the empty lines at its end (the header's blank line) left out.
void SetLinesTrimmed(TStrings& AList, const std::string& AText) {
  // Only the end is trimmed. "A: 1", "B: 2" and a blank line leave two entries, while an empty
  // line between others stays.
  AList.SetText(AText);
  while (AList.Count() > 0 && AList.Get(AList.Count() - 1).empty()) AList.Delete(AList.Count() - 1);
}

// Lets the overloads with an integer part number share the string path. Such a number can name
// only a top-level part, "2" but not "2.1".
std::string PartText(int32_t APartNum) { return std::to_string(APartNum); }

// -- The shared implementations behind each operation and its UID twin

bool DoRetrieve(TZnIMAP4& AClient, const TFetchTarget& ATarget, TZnMessage* AMsg, bool APeek) {
  // Raised before the command is written, so a missing message leaves the connection untouched.
  EZnException::IfNotAssigned(AMsg, "No message");
  TMemoryStream LStaged;
  TLiteralFetch LFetch;
  LFetch.Target = ATarget;
  // RFC822 makes the server mark the message as seen; BODY.PEEK[] returns the same bytes without
  // touching that flag.
  LFetch.Items = APeek ? "(BODY.PEEK[])" : "(RFC822)";
  LFetch.RouteWork = true;
  LFetch.ToMemory = true;
  // The bytes are staged and not parsed on the fly, so an error in the message's content cannot
  // interrupt the reading of the response.
  LFetch.ReadLiteral = [&LStaged](TZnIOHandler* AIO, int64_t ACount) { AIO->ReadStream(&LStaged, ACount); };
  const bool LResult = RunLiteralFetch(AClient, LFetch);
  // Without a literal the caller's message keeps its old content, because Clear comes only after
  // this point.
  if (!LFetch.LiteralRead) return false;
  // The literal holds the message's own bytes: nothing is unstuffed and its end is the
  // message's end.
  const bool LNoDecode = AMsg->NoDecode();
  // Carried across Clear, since the caller's choice has to be in force when the message is loaded
  // below.
  AMsg->Clear();
  AMsg->SetNoDecode(LNoDecode);
  // Reading left the position at the end of the stream, so it has to go back to the start before
  // loading.
  LStaged.SetPosition(0);
  AMsg->LoadFromRawStream(LStaged);
  // A server may put the UID and flags behind the message, as in " FLAGS (\Seen))". They have to
  // be parsed into LineStruct before they are copied from it.
  AClient.ParseLastCmdResultButAppendInfo(LFetch.Rest);
  // If the completion was not OK the message is still loaded, but its UID and flags are not set
  // and the result is False.
  if (LResult) {
    AMsg->SetUID(AClient.LineStruct().UID);
    AMsg->SetFlags(AClient.LineStruct().Flags);
  }
  return LResult;
}

// The bytes go from the connection to the caller's stream without staging, so there is no size
// limit. A fetch that fails part way can leave some of them in the stream.
bool DoRetrieveNoDecode(TZnIMAP4& AClient, const TFetchTarget& ATarget, TStream* AStream) {
  EZnException::IfNotAssigned(AStream, "No stream");
  TLiteralFetch LFetch;
  LFetch.Target = ATarget;
  LFetch.Items = "(RFC822)";
  LFetch.RouteWork = true;
  LFetch.ReadLiteral = [AStream](TZnIOHandler* AIO, int64_t ACount) { AIO->ReadStream(AStream, ACount); };
  return RunLiteralFetch(AClient, LFetch);
}

bool DoRetrieveNoDecodeToFile(TZnIMAP4& AClient, const TFetchTarget& ATarget, const std::string& AFileName) {
  // Made before the command goes: a file that cannot be created must not leave a literal
  // unread on the connection.
  std::unique_ptr<TFileStream> LFile = std::make_unique<TFileStream>(AFileName, fmCreate);
  // fmCreate empties an existing file of that name. From here on each failure deletes the file, so
  // the earlier content is lost even when the fetch fails.
  bool LResult = false;
  try {
    TLiteralFetch LFetch;
    LFetch.Target = ATarget;
    LFetch.Items = "(RFC822)";
    LFetch.RouteWork = true;
    LFetch.ReadLiteral = [&LFile](TZnIOHandler* AIO, int64_t ACount) { AIO->ReadStream(LFile.get(), ACount); };
    LResult = RunLiteralFetch(AClient, LFetch);
  } catch (...) {
    if (LFile) {
      // The stream is closed before the file is removed, because some platforms refuse to delete
      // an open file.
      LFile.reset();
      std::remove(AFileName.c_str());
    }
    throw;
  }
  // Covers the failures that do not raise, such as a refused command or a line without its
  // literal. The caller never finds an empty or partial file together with a False result.
  if (!LResult) {
    LFile.reset();
    std::remove(AFileName.c_str());
  }
  return LResult;
}

bool DoRetrieveHeader(TZnIMAP4& AClient, const TFetchTarget& ATarget, TZnMessage* AMsg) {
  EZnException::IfNotAssigned(AMsg, "No message");
  std::string LText;
  TLiteralFetch LFetch;
  LFetch.Target = ATarget;
  LFetch.Items = "(RFC822.HEADER)";
  // The data line has to name this item, otherwise its literal is dropped and the message stays
  // unchanged.
  LFetch.ParseItems = {"RFC822.HEADER"};
  LFetch.ToMemory = true;
  LFetch.ReadLiteral = IntoString(LText);
  const bool LResult = RunLiteralFetch(AClient, LFetch);
  if (!LFetch.LiteralRead) return false;
  // Replaces the header lines only after the literal has arrived. The body is not touched here.
  AMsg->Headers().Clear();
  SetLinesTrimmed(AMsg->Headers(), LText);
  // Has to follow the filling of the list, since it works from the header lines just stored.
  AMsg->ProcessHeaders();
  AClient.ParseLastCmdResultButAppendInfo(LFetch.Rest);
  return LResult;
}

bool DoRetrievePartHeader(TZnIMAP4& AClient, const TFetchTarget& ATarget, const std::string& APartNum,
                          TStrings* AHeaders) {
  // Checked before the number is built into the command text.
  IsImapPartNumberValid(APartNum);
  EZnException::IfNotAssigned(AHeaders, "No header list");
  std::string LText;
  TLiteralFetch LFetch;
  LFetch.Target = ATarget;
  // For part "2" this asks for "(BODY[2.HEADER])". It is not the PEEK form, so the server may mark
  // the message as seen.
  LFetch.Items = "(BODY[" + APartNum + ".HEADER])";
  LFetch.ToMemory = true;
  LFetch.ReadLiteral = IntoString(LText);
  const bool LResult = RunLiteralFetch(AClient, LFetch);
  // A list is replaced only when a literal was read; otherwise the caller keeps the old lines
  // along with the False result.
  if (LFetch.LiteralRead) {
    AHeaders->Clear();
    SetLinesTrimmed(*AHeaders, LText);
  }
  return LResult;
}

// Either list may be null, and only those given are filled. Fetching a structure does not mark the
// message as seen, so the peeking text calls can use it as their first step.
bool DoRetrieveStructure(TZnIMAP4& AClient, const TFetchTarget& ATarget, TZnMessageParts* AParts,
                         TZnImapMessageParts* AImapParts) {
  TLiteralFetch LFetch;
  LFetch.Target = ATarget;
  LFetch.Items = "(BODYSTRUCTURE)";
  LFetch.ParseItems = {"BODYSTRUCTURE"};
  // Literals inside a structure (a file name with 8-bit bytes) are read into the line.
  LFetch.Join = true;
  LFetch.Inline = [&AClient, AParts, AImapParts] {
    // Cleared only once a structure has arrived, so a refused command leaves the caller's lists as
    // they were.
    if (AParts) AParts->Clear();
    if (AImapParts) AImapParts->Clear();
    ParseBodyStructureResult(AClient.LineStruct().ItemValue, AParts, AImapParts);
    return true;
  };
  return RunLiteralFetch(AClient, LFetch);
}

bool IsTextLeaf(const TZnImapMessagePart* APart) {
  // A container's source text begins with the parenthesis of its first child, and a leaf's does
  // not. This keeps a container from being taken for a text whatever its type says.
  return !(APart->SourceText.size() > 0 && APart->SourceText[0] == '(') && SameText(APart->BodyType, "TEXT");
}

/// The part to fetch as the message's text: the first TEXT leaf depth first; when it lies in
/// a multipart/alternative, that container's first text/plain leaf if it has one. -1: none.
int ChooseTextPart(const TZnImapMessageParts& AParts) {
  // Climbs the parent indexes until it meets the container or a negative index, which marks the
  // top. A part does not count as lying inside itself.
  const auto LInside = [&AParts](int AIndex, int AContainer) {
    for (int P = AParts.Items(AIndex)->ParentPart; P >= 0; P = AParts.Items(P)->ParentPart) {
      if (P == AContainer) return true;
    }
    return false;
  };
  // Takes mixed (0) holding alternative (1) with html (2) and plain (3). Part 2 is the first text
  // leaf, its alternative is 1, and the inner loop finds 3 inside it, so 3 is returned.
  for (int I = 0; I < AParts.Count(); ++I) {
    if (!IsTextLeaf(AParts.Items(I))) continue;
    int LAlternative = -1;
    for (int P = AParts.Items(I)->ParentPart; P >= 0; P = AParts.Items(P)->ParentPart) {
      if (SameText(AParts.Items(P)->BodyType, "alternative")) {
        // The climb stops at the innermost alternative, so with nested ones the search for plain
        // text stays within the nearest.
        LAlternative = P;
        break;
      }
    }
    if (LAlternative < 0 || SameText(AParts.Items(I)->BodySubType, "plain")) return I;
    for (int J = I + 1; J < AParts.Count(); ++J) {
      if (IsTextLeaf(AParts.Items(J)) && SameText(AParts.Items(J)->BodySubType, "plain") && LInside(J, LAlternative)) {
        return J;
      }
    }
    // The alternative offers no plain text, so its first text, often html, is used as it is.
    return I;
  }
  return -1;
}

bool DoRetrieveText(TZnIMAP4& AClient, const TFetchTarget& ATarget, std::string& VText, bool AFirstPart,
                    bool APeek) {
  // Emptied first, so a False result without a literal never leaves an earlier text behind.
  VText.clear();
  // Without AFirstPart the whole body is fetched as "TEXT" and no coding is undone. A multipart
  // message then comes with its boundaries and encoded parts.
  std::string LSection = "TEXT";
  TPartCoding LCoding = TPartCoding::None;
  if (AFirstPart) {
    TZnImapMessageParts LParts;
    // A complete command of its own, finished before the next one is written. Choosing the first
    // part therefore costs two round trips.
    if (!DoRetrieveStructure(AClient, ATarget, nullptr, &LParts)) return false;
    const int LChosen = ChooseTextPart(LParts);
    if (LChosen < 0) return false;
    LSection = LParts.Items(LChosen)->ImapPartNumber;
    LCoding = CodingOf(LParts.Items(LChosen)->Encoding);
    // Only base64 and quoted-printable are undone for a text.
    if (LCoding == TPartCoding::BinHex) LCoding = TPartCoding::None;
    if (LSection.empty()) return false;
  }
  std::string LData;
  TLiteralFetch LFetch;
  LFetch.Target = ATarget;
  LFetch.Items = std::string(APeek ? "(BODY.PEEK[" : "(BODY[") + LSection + "])";
  // Accepts the line under the section asked for. With section "1.2" the second entry is
  // "BODY[1.2]"; without a chosen part both entries are "BODY[TEXT]".
  LFetch.ParseItems = {"BODY[TEXT]", "BODY[" + LSection + "]"};
  LFetch.RouteWork = true;
  LFetch.ToMemory = true;
  LFetch.ReadLiteral = IntoString(LData);
  const bool LResult = RunLiteralFetch(AClient, LFetch);
  // Also done when the completion was not OK, so VText can hold a text while the result is False.
  if (LFetch.LiteralRead) VText = Decoded(LCoding, LData);
  return LResult;
}

/// Where a part goes: a stream, a new file, or (neither) a buffer.
struct TPartDestination {
  // Borrowed from the caller and never closed or freed here. A file, when one is named, takes
  // precedence over it.
  TStream* Stream = nullptr;
  // Empty means no file. A named file is created anew and deleted again if the fetch fails.
  std::string FileName;
  // Used only when there is neither a file nor a stream. It receives the decoded bytes.
  TZnBytes* Buffer = nullptr;
  // First set to the size of the literal, then for a buffer to the decoded size, which is smaller
  // for base64.
  int64_t* Length = nullptr;
};

bool DoRetrievePart(TZnIMAP4& AClient, const TFetchTarget& ATarget, const std::string& APartNum, bool APeek,
                    const std::string& AEncoding, const TPartDestination& ADest) {
  IsImapPartNumberValid(APartNum);
  const TPartCoding LCoding = CodingOf(AEncoding);
  // A new file is made before the command goes (see the undecoded form).
  std::unique_ptr<TFileStream> LFile;
  // Comes after the check of the part number, so that a rejected number does not create or empty a
  // file.
  if (!ADest.FileName.empty()) LFile = std::make_unique<TFileStream>(ADest.FileName, fmCreate);
  // Does nothing for streams and buffers, so both failure paths can call it without asking about
  // the destination.
  const auto LRemoveFile = [&] {
    if (!LFile) return;
    LFile.reset();
    std::remove(ADest.FileName.c_str());
  };
  std::string LData;
  bool LResult = false;
  try {
    TLiteralFetch LFetch;
    LFetch.Target = ATarget;
    LFetch.Items = std::string(APeek ? "BODY.PEEK[" : "BODY[") + APartNum + "]";
    // Unlike the other fetches the item is sent without parentheses, which IMAP allows for a
    // single item.
    LFetch.RouteWork = true;
    // Only bytes that go undecoded to a stream or file bypass memory.
    LFetch.ToMemory = !(LCoding == TPartCoding::None && (LFile || ADest.Stream));
    LFetch.ReadLiteral = [&](TZnIOHandler* AIO, int64_t ACount) {
      if (ADest.Length) *ADest.Length = ACount;
      TStream* LTarget = LFile ? static_cast<TStream*>(LFile.get()) : ADest.Stream;
      if (LCoding == TPartCoding::None && LTarget) {
        // Bytes that stay as they are go straight to their destination.
        AIO->ReadStream(LTarget, ACount);
        return;
      }
      // Reached when the bytes must be decoded or are meant for a buffer. They are only staged
      // here; decoding waits until the response has been read to its end.
      TStringStream LStream;
      AIO->ReadStream(&LStream, ACount);
      LData = LStream.DataString();
    };
    LResult = RunLiteralFetch(AClient, LFetch);
    // The same condition that sent the bytes straight to their target: in that case LData is empty
    // and there is nothing left to write.
    if (LFetch.LiteralRead && !(LCoding == TPartCoding::None && (LFile || ADest.Stream))) {
      const std::string LOut = Decoded(LCoding, LData);
      if (LFile || ADest.Stream) {
        TStream* LTarget = LFile ? static_cast<TStream*>(LFile.get()) : ADest.Stream;
        // An empty result is not written, so the stream's position does not change.
        if (!LOut.empty()) LTarget->WriteBuffer(LOut.data(), static_cast<int64_t>(LOut.size()));
      } else if (ADest.Buffer) {
        ADest.Buffer->assign(LOut.begin(), LOut.end());
        // Replaces the literal's size noted earlier. Four base64 characters "TWFu" were counted as
        // 4, and the buffer ends up with 3 bytes.
        if (ADest.Length) *ADest.Length = static_cast<int64_t>(LOut.size());
      }
    }
  } catch (...) {
    LRemoveFile();
    throw;
  }
  if (!LResult) LRemoveFile();
  return LResult;
}

bool DoPartToBuffer(TZnIMAP4& AClient, const TFetchTarget& ATarget, const std::string& APartNum, bool APeek,
                    TZnBytes& VBuffer, int64_t& VBufferLength, const std::string& AEncoding) {
  // Cleared before the part number is checked, so a buffer used before holds no old bytes when
  // that check raises.
  VBuffer.clear();
  VBufferLength = 0;
  TPartDestination LDest;
  LDest.Buffer = &VBuffer;
  LDest.Length = &VBufferLength;
  return DoRetrievePart(AClient, ATarget, APartNum, APeek, AEncoding, LDest);
}

bool DoPartToStream(TZnIMAP4& AClient, const TFetchTarget& ATarget, const std::string& APartNum, bool APeek,
                    TStream* AStream, const std::string& AEncoding) {
  IsImapPartNumberValid(APartNum);
  // DoRetrievePart would take a null stream for "no stream given" and drop the bytes, so it has to
  // be refused here.
  EZnException::IfNotAssigned(AStream, "No stream");
  TPartDestination LDest;
  LDest.Stream = AStream;
  return DoRetrievePart(AClient, ATarget, APartNum, APeek, AEncoding, LDest);
}

bool DoPartToFile(TZnIMAP4& AClient, const TFetchTarget& ATarget, const std::string& APartNum, bool APeek,
                  const std::string& AFileName, const std::string& AEncoding) {
  IsImapPartNumberValid(APartNum);
  // An empty name means "no file" further down and would turn this into a fetch without a
  // destination. The part number is checked first, so a bad one raises even when the name is
  // empty.
  if (AFileName.empty()) return false;
  TPartDestination LDest;
  LDest.FileName = AFileName;
  return DoRetrievePart(AClient, ATarget, APartNum, APeek, AEncoding, LDest);
}

// Fills a parsed message, a raw list or both; null means that form is not wanted. The public
// methods therefore make their own null checks.
bool DoRetrieveEnvelope(TZnIMAP4& AClient, const TFetchTarget& ATarget, TZnMessage* AMsg, TStrings* ARaw) {
  if (ARaw) ARaw->Clear();
  bool LFound = false;
  const bool LOk = RunLineFetch(AClient, ATarget, "(ENVELOPE)", {"ENVELOPE"}, [&] {
    const std::string& LValue = AClient.LineStruct().ItemValue;
    if (AMsg) AClient.ParseEnvelopeResult(AMsg, LValue);
    if (ARaw) ARaw->Add(LValue);
    LFound = true;
    // Stops after the first matching line, since only one message was asked for.
    return false;
  });
  return LOk && LFound;
}

bool DoRetrieveAllEnvelopes(TZnIMAP4& AClient, bool AUseUID, TZnMessageCollection* AMsgList) {
  AClient.CheckConnectionState(csSelected);
  EZnException::IfNotAssigned(AMsgList, "No message list");
  int LIndex = 0;
  return RunLineFetch(AClient, {AUseUID, "1:*"}, "(ENVELOPE)", {"ENVELOPE"}, [&] {
    // Messages already in the list are reused from the front, and new ones are added when they run
    // out. The index follows the order of the lines and not the message numbers, and surplus
    // entries at the end stay as they were.
    TZnMessage* LMsg = LIndex < AMsgList->Count() ? AMsgList->GetZnMessage(LIndex) : AMsgList->Add()->Msg();
    ++LIndex;
    AClient.ParseEnvelopeResult(LMsg, AClient.LineStruct().ItemValue);
    // Set only for the UID form, where the server adds the UID to each answer. By number an
    // existing UID is left alone.
    if (AUseUID) LMsg->SetUID(AClient.LineStruct().UID);
    return true;
  });
}

int64_t DoRetrieveMsgSize(TZnIMAP4& AClient, const TFetchTarget& ATarget) {
  int64_t LSize = -1;
  const bool LOk = RunLineFetch(AClient, ATarget, "(RFC822.SIZE)", {"RFC822.SIZE"}, [&] {
    // Text that is not a number or is negative gives -1, the same value as a failed command, so a
    // caller can test for less than zero.
    if (!TryStrToInt64(AClient.LineStruct().ItemValue, LSize) || LSize < 0) LSize = -1;
    return false;
  });
  return LOk ? LSize : -1;
}

int64_t DoRetrieveMailBoxSize(TZnIMAP4& AClient, bool AUseUID) {
  AClient.CheckConnectionState(csSelected);
  const int32_t LTotal = AClient.MailBox().TotalMsgs();
  // FETCH 1:* of an empty mailbox is an error to the server; its size is known.
  if (LTotal <= 0) return 0;
  // With sizes 100, 200 and 300 in a mailbox of 3 the result is 600. If only two of those lines
  // arrive, the count of 2 is below 3 and the result is -1 instead of a sum that is too small.
  int64_t LSum = 0;
  int32_t LLines = 0;
  bool LBad = false;
  const bool LOk = RunLineFetch(AClient, {AUseUID, "1:*"}, "(RFC822.SIZE)", {"RFC822.SIZE"}, [&] {
    int64_t LValue = 0;
    if (!TryStrToInt64(AClient.LineStruct().ItemValue, LValue) || LValue < 0) {
      LBad = true;
      return false;
    }
    LSum += LValue;
    ++LLines;
    return true;
  });
  // More lines than LTotal are accepted, since messages can arrive after the total was noted.
  // Their sizes are then part of the sum.
  return LOk && !LBad && LLines >= LTotal ? LSum : -1;
}

bool DoRetrieveFlags(TZnIMAP4& AClient, const TFetchTarget& ATarget, TZnMessageFlagsSet& VFlags) {
  // Reset first, so that after a failure the caller sees an empty set and not the flags of another
  // message.
  VFlags = TZnMessageFlagsSet();
  bool LFound = false;
  const bool LOk = RunLineFetch(AClient, ATarget, "(FLAGS)", {"FLAGS"}, [&] {
    VFlags = AClient.LineStruct().Flags;
    LFound = true;
    return false;
  });
  return LOk && LFound;
}

// Runs one command per message and appends to the list without clearing it. With AHeadersOnly off
// it uses the plain Retrieve, so the messages fetched are marked as seen.
bool DoRetrieveAll(TZnIMAP4& AClient, TZnMessageCollection* AMsgList, bool AHeadersOnly) {
  if (!AMsgList) return false;
  AClient.CheckConnectionState(csSelected);
  const int32_t LTotal = AClient.MailBox().TotalMsgs();
  for (int32_t I = 1; I <= LTotal; ++I) {
    // Added before the fetch, so when one fails the list ends with an entry that may be unfilled,
    // behind those that succeeded.
    TZnMessage* LMsg = AMsgList->Add()->Msg();
    const bool LOk = AHeadersOnly ? AClient.RetrieveHeader(I, LMsg) : AClient.Retrieve(I, LMsg);
    if (!LOk) return false;
  }
  return true;
}

}  // namespace

// -- Whole messages

bool TZnIMAP4::Retrieve(int32_t AMsgNum, TZnMessage* AMsg) {
  // ByNumber runs while the arguments are evaluated, so a wrong state or number is reported before
  // a missing message. The other methods built this way behave alike.
  return DoRetrieve(*this, ByNumber(*this, AMsgNum), AMsg, false);
}
bool TZnIMAP4::UIDRetrieve(const std::string& AMsgUID, TZnMessage* AMsg) {
  return DoRetrieve(*this, ByUID(*this, AMsgUID), AMsg, false);
}
bool TZnIMAP4::RetrievePeek(int32_t AMsgNum, TZnMessage* AMsg) {
  return DoRetrieve(*this, ByNumber(*this, AMsgNum), AMsg, true);
}
bool TZnIMAP4::UIDRetrievePeek(const std::string& AMsgUID, TZnMessage* AMsg) {
  return DoRetrieve(*this, ByUID(*this, AMsgUID), AMsg, true);
}
bool TZnIMAP4::RetrieveNoDecodeToFile(int32_t AMsgNum, const std::string& ADestFile) {
  return DoRetrieveNoDecodeToFile(*this, ByNumber(*this, AMsgNum), ADestFile);
}
bool TZnIMAP4::UIDRetrieveNoDecodeToFile(const std::string& AMsgUID, const std::string& ADestFile) {
  return DoRetrieveNoDecodeToFile(*this, ByUID(*this, AMsgUID), ADestFile);
}
bool TZnIMAP4::RetrieveNoDecodeToStream(int32_t AMsgNum, TStream* AStream) {
  return DoRetrieveNoDecode(*this, ByNumber(*this, AMsgNum), AStream);
}
bool TZnIMAP4::UIDRetrieveNoDecodeToStream(const std::string& AMsgUID, TStream* AStream) {
  return DoRetrieveNoDecode(*this, ByUID(*this, AMsgUID), AStream);
}

// -- Headers, envelopes, structures

bool TZnIMAP4::RetrieveHeader(int32_t AMsgNum, TZnMessage* AMsg) {
  return DoRetrieveHeader(*this, ByNumber(*this, AMsgNum), AMsg);
}
bool TZnIMAP4::UIDRetrieveHeader(const std::string& AMsgUID, TZnMessage* AMsg) {
  return DoRetrieveHeader(*this, ByUID(*this, AMsgUID), AMsg);
}
bool TZnIMAP4::RetrievePartHeader(int32_t AMsgNum, const std::string& APartNum, TStrings* AHeaders) {
  return DoRetrievePartHeader(*this, ByNumber(*this, AMsgNum), APartNum, AHeaders);
}
bool TZnIMAP4::UIDRetrievePartHeader(const std::string& AMsgUID, const std::string& APartNum, TStrings* AHeaders) {
  return DoRetrievePartHeader(*this, ByUID(*this, AMsgUID), APartNum, AHeaders);
}
bool TZnIMAP4::RetrieveEnvelope(int32_t AMsgNum, TZnMessage* AMsg) {
  // Has to be checked here because DoRetrieveEnvelope takes a null message to mean that only the
  // raw form is wanted.
  EZnException::IfNotAssigned(AMsg, "No message");
  return DoRetrieveEnvelope(*this, ByNumber(*this, AMsgNum), AMsg, nullptr);
}
bool TZnIMAP4::UIDRetrieveEnvelope(const std::string& AMsgUID, TZnMessage* AMsg) {
  EZnException::IfNotAssigned(AMsg, "No message");
  return DoRetrieveEnvelope(*this, ByUID(*this, AMsgUID), AMsg, nullptr);
}
bool TZnIMAP4::RetrieveEnvelopeRaw(int32_t AMsgNum, TStrings* AEnvelope) {
  EZnException::IfNotAssigned(AEnvelope, "No list");
  return DoRetrieveEnvelope(*this, ByNumber(*this, AMsgNum), nullptr, AEnvelope);
}
bool TZnIMAP4::UIDRetrieveEnvelopeRaw(const std::string& AMsgUID, TStrings* AEnvelope) {
  EZnException::IfNotAssigned(AEnvelope, "No list");
  return DoRetrieveEnvelope(*this, ByUID(*this, AMsgUID), nullptr, AEnvelope);
}
bool TZnIMAP4::RetrieveAllEnvelopes(TZnMessageCollection* AMsgList) {
  return DoRetrieveAllEnvelopes(*this, false, AMsgList);
}
bool TZnIMAP4::UIDRetrieveAllEnvelopes(TZnMessageCollection* AMsgList) {
  return DoRetrieveAllEnvelopes(*this, true, AMsgList);
}
bool TZnIMAP4::RetrieveStructure(int32_t AMsgNum, TZnMessage* AMsg) {
  // Checked before the message is dereferenced for its part list. This form fills the message's
  // own parts and the overload below fills an IMAP part list.
  EZnException::IfNotAssigned(AMsg, "No message");
  return DoRetrieveStructure(*this, ByNumber(*this, AMsgNum), &AMsg->MessageParts(), nullptr);
}
bool TZnIMAP4::RetrieveStructure(int32_t AMsgNum, TZnImapMessageParts* AParts) {
  EZnException::IfNotAssigned(AParts, "No part list");
  return DoRetrieveStructure(*this, ByNumber(*this, AMsgNum), nullptr, AParts);
}
bool TZnIMAP4::UIDRetrieveStructure(const std::string& AMsgUID, TZnMessage* AMsg) {
  EZnException::IfNotAssigned(AMsg, "No message");
  return DoRetrieveStructure(*this, ByUID(*this, AMsgUID), &AMsg->MessageParts(), nullptr);
}
bool TZnIMAP4::UIDRetrieveStructure(const std::string& AMsgUID, TZnImapMessageParts* AParts) {
  EZnException::IfNotAssigned(AParts, "No part list");
  return DoRetrieveStructure(*this, ByUID(*this, AMsgUID), nullptr, AParts);
}

// -- Texts

bool TZnIMAP4::RetrieveText(int32_t AMsgNum, std::string& VText) {
  return DoRetrieveText(*this, ByNumber(*this, AMsgNum), VText, false, false);
}
bool TZnIMAP4::RetrieveTextPeek(int32_t AMsgNum, std::string& VText) {
  return DoRetrieveText(*this, ByNumber(*this, AMsgNum), VText, false, true);
}
bool TZnIMAP4::UIDRetrieveText(const std::string& AMsgUID, std::string& VText) {
  return DoRetrieveText(*this, ByUID(*this, AMsgUID), VText, false, false);
}
bool TZnIMAP4::UIDRetrieveTextPeek(const std::string& AMsgUID, std::string& VText) {
  return DoRetrieveText(*this, ByUID(*this, AMsgUID), VText, false, true);
}
bool TZnIMAP4::RetrieveText2(int32_t AMsgNum, std::string& VText) {
  // The methods ending in 2 fetch the chosen text part and undo its encoding, while those without
  // it return the whole body as sent.
  return DoRetrieveText(*this, ByNumber(*this, AMsgNum), VText, true, false);
}
bool TZnIMAP4::RetrieveTextPeek2(int32_t AMsgNum, std::string& VText) {
  return DoRetrieveText(*this, ByNumber(*this, AMsgNum), VText, true, true);
}
bool TZnIMAP4::UIDRetrieveText2(const std::string& AMsgUID, std::string& VText) {
  return DoRetrieveText(*this, ByUID(*this, AMsgUID), VText, true, false);
}
bool TZnIMAP4::UIDRetrieveTextPeek2(const std::string& AMsgUID, std::string& VText) {
  return DoRetrieveText(*this, ByUID(*this, AMsgUID), VText, true, true);
}

// -- Parts

bool TZnIMAP4::RetrievePart(int32_t AMsgNum, const std::string& APartNum, TStream* ADestStream,
                            const std::string& AContentTransferEncoding) {
  return DoPartToStream(*this, ByNumber(*this, AMsgNum), APartNum, false, ADestStream, AContentTransferEncoding);
}
bool TZnIMAP4::RetrievePart(int32_t AMsgNum, const std::string& APartNum, TZnBytes& VBuffer, int64_t& VBufferLength,
                            const std::string& AContentTransferEncoding) {
  return DoPartToBuffer(*this, ByNumber(*this, AMsgNum), APartNum, false, VBuffer, VBufferLength,
                        AContentTransferEncoding);
}
bool TZnIMAP4::RetrievePart(int32_t AMsgNum, int32_t APartNum, TZnBytes& VBuffer, int64_t& VBufferLength,
                            const std::string& AContentTransferEncoding) {
  // Zero or a negative number is turned into text like any other and meets the part number check
  // on the string path.
  return RetrievePart(AMsgNum, PartText(APartNum), VBuffer, VBufferLength, AContentTransferEncoding);
}
bool TZnIMAP4::RetrievePartPeek(int32_t AMsgNum, const std::string& APartNum, TStream* ADestStream,
                                const std::string& AContentTransferEncoding) {
  return DoPartToStream(*this, ByNumber(*this, AMsgNum), APartNum, true, ADestStream, AContentTransferEncoding);
}
bool TZnIMAP4::RetrievePartPeek(int32_t AMsgNum, const std::string& APartNum, TZnBytes& VBuffer,
                                int64_t& VBufferLength, const std::string& AContentTransferEncoding) {
  return DoPartToBuffer(*this, ByNumber(*this, AMsgNum), APartNum, true, VBuffer, VBufferLength,
                        AContentTransferEncoding);
}
bool TZnIMAP4::RetrievePartPeek(int32_t AMsgNum, int32_t APartNum, TZnBytes& VBuffer, int64_t& VBufferLength,
                                const std::string& AContentTransferEncoding) {
  return RetrievePartPeek(AMsgNum, PartText(APartNum), VBuffer, VBufferLength, AContentTransferEncoding);
}
bool TZnIMAP4::UIDRetrievePart(const std::string& AMsgUID, const std::string& APartNum, TStream* ADestStream,
                               const std::string& AContentTransferEncoding) {
  return DoPartToStream(*this, ByUID(*this, AMsgUID), APartNum, false, ADestStream, AContentTransferEncoding);
}
bool TZnIMAP4::UIDRetrievePart(const std::string& AMsgUID, const std::string& APartNum, TZnBytes& VBuffer,
                               int64_t& VBufferLength, const std::string& AContentTransferEncoding) {
  return DoPartToBuffer(*this, ByUID(*this, AMsgUID), APartNum, false, VBuffer, VBufferLength,
                        AContentTransferEncoding);
}
bool TZnIMAP4::UIDRetrievePart(const std::string& AMsgUID, int32_t APartNum, TZnBytes& VBuffer,
                               int64_t& VBufferLength, const std::string& AContentTransferEncoding) {
  return UIDRetrievePart(AMsgUID, PartText(APartNum), VBuffer, VBufferLength, AContentTransferEncoding);
}
bool TZnIMAP4::UIDRetrievePartPeek(const std::string& AMsgUID, const std::string& APartNum, TStream* ADestStream,
                                   const std::string& AContentTransferEncoding) {
  return DoPartToStream(*this, ByUID(*this, AMsgUID), APartNum, true, ADestStream, AContentTransferEncoding);
}
bool TZnIMAP4::UIDRetrievePartPeek(const std::string& AMsgUID, const std::string& APartNum, TZnBytes& VBuffer,
                                   int64_t& VBufferLength, const std::string& AContentTransferEncoding) {
  return DoPartToBuffer(*this, ByUID(*this, AMsgUID), APartNum, true, VBuffer, VBufferLength,
                        AContentTransferEncoding);
}
bool TZnIMAP4::UIDRetrievePartPeek(const std::string& AMsgUID, int32_t APartNum, TZnBytes& VBuffer,
                                   int64_t& VBufferLength, const std::string& AContentTransferEncoding) {
  return UIDRetrievePartPeek(AMsgUID, PartText(APartNum), VBuffer, VBufferLength, AContentTransferEncoding);
}
bool TZnIMAP4::RetrievePartToFile(int32_t AMsgNum, const std::string& APartNum, int64_t ALength,
                                  const std::string& ADestFileNameAndPath,
                                  const std::string& AContentTransferEncoding) {
  (void)ALength;
  // ALength has no effect here: the number of bytes comes from the literal the server announces.
  return DoPartToFile(*this, ByNumber(*this, AMsgNum), APartNum, false, ADestFileNameAndPath,
                      AContentTransferEncoding);
}
bool TZnIMAP4::RetrievePartToFile(int32_t AMsgNum, int32_t APartNum, int64_t ALength,
                                  const std::string& ADestFileNameAndPath,
                                  const std::string& AContentTransferEncoding) {
  return RetrievePartToFile(AMsgNum, PartText(APartNum), ALength, ADestFileNameAndPath, AContentTransferEncoding);
}
bool TZnIMAP4::RetrievePartToFilePeek(int32_t AMsgNum, const std::string& APartNum, int64_t ALength,
                                      const std::string& ADestFileNameAndPath,
                                      const std::string& AContentTransferEncoding) {
  (void)ALength;
  return DoPartToFile(*this, ByNumber(*this, AMsgNum), APartNum, true, ADestFileNameAndPath,
                      AContentTransferEncoding);
}
bool TZnIMAP4::RetrievePartToFilePeek(int32_t AMsgNum, int32_t APartNum, int64_t ALength,
                                      const std::string& ADestFileNameAndPath,
                                      const std::string& AContentTransferEncoding) {
  return RetrievePartToFilePeek(AMsgNum, PartText(APartNum), ALength, ADestFileNameAndPath,
                                AContentTransferEncoding);
}
bool TZnIMAP4::UIDRetrievePartToFile(const std::string& AMsgUID, const std::string& APartNum, int64_t ALength,
                                     const std::string& ADestFileNameAndPath,
                                     const std::string& AContentTransferEncoding) {
  (void)ALength;
  return DoPartToFile(*this, ByUID(*this, AMsgUID), APartNum, false, ADestFileNameAndPath,
                      AContentTransferEncoding);
}
bool TZnIMAP4::UIDRetrievePartToFile(const std::string& AMsgUID, int32_t APartNum, int64_t ALength,
                                     const std::string& ADestFileNameAndPath,
                                     const std::string& AContentTransferEncoding) {
  return UIDRetrievePartToFile(AMsgUID, PartText(APartNum), ALength, ADestFileNameAndPath,
                               AContentTransferEncoding);
}
bool TZnIMAP4::UIDRetrievePartToFilePeek(const std::string& AMsgUID, const std::string& APartNum, int64_t ALength,
                                         const std::string& ADestFileNameAndPath,
                                         const std::string& AContentTransferEncoding) {
  (void)ALength;
  return DoPartToFile(*this, ByUID(*this, AMsgUID), APartNum, true, ADestFileNameAndPath,
                      AContentTransferEncoding);
}
bool TZnIMAP4::UIDRetrievePartToFilePeek(const std::string& AMsgUID, int32_t APartNum, int64_t ALength,
                                         const std::string& ADestFileNameAndPath,
                                         const std::string& AContentTransferEncoding) {
  return UIDRetrievePartToFilePeek(AMsgUID, PartText(APartNum), ALength, ADestFileNameAndPath,
                                   AContentTransferEncoding);
}

// -- Sizes, flags, UIDs

int64_t TZnIMAP4::RetrieveMsgSize(int32_t AMsgNum) { return DoRetrieveMsgSize(*this, ByNumber(*this, AMsgNum)); }
int64_t TZnIMAP4::UIDRetrieveMsgSize(const std::string& AMsgUID) {
  return DoRetrieveMsgSize(*this, ByUID(*this, AMsgUID));
}
int64_t TZnIMAP4::RetrieveMailBoxSize() { return DoRetrieveMailBoxSize(*this, false); }
int64_t TZnIMAP4::UIDRetrieveMailBoxSize() { return DoRetrieveMailBoxSize(*this, true); }

bool TZnIMAP4::CheckMsgSeen(int32_t AMsgNum) {
  TZnMessageFlagsSet LFlags;
  // False can mean that the message is unread or that the flags could not be fetched.
  // RetrieveFlags keeps the two apart.
  return DoRetrieveFlags(*this, ByNumber(*this, AMsgNum), LFlags) && LFlags.Contains(mfSeen);
}
bool TZnIMAP4::UIDCheckMsgSeen(const std::string& AMsgUID) {
  TZnMessageFlagsSet LFlags;
  return DoRetrieveFlags(*this, ByUID(*this, AMsgUID), LFlags) && LFlags.Contains(mfSeen);
}
bool TZnIMAP4::RetrieveFlags(int32_t AMsgNum, TZnMessageFlagsSet& VFlags) {
  return DoRetrieveFlags(*this, ByNumber(*this, AMsgNum), VFlags);
}
bool TZnIMAP4::UIDRetrieveFlags(const std::string& AMsgUID, TZnMessageFlagsSet& VFlags) {
  return DoRetrieveFlags(*this, ByUID(*this, AMsgUID), VFlags);
}

bool TZnIMAP4::GetUID(int32_t AMsgNum, std::string& VUID) {
  // Cleared before ByNumber, so the caller holds an empty UID even when the state or number check
  // raises.
  VUID.clear();
  const TFetchTarget LTarget = ByNumber(*this, AMsgNum);
  bool LFound = false;
  // No items are given to parse against, because the UID is read from its own field of LineStruct
  // and not from ItemValue.
  const bool LOk = RunLineFetch(*this, LTarget, "(UID)", {}, [&] {
    VUID = LineStruct().UID;
    LFound = !VUID.empty();
    // Goes on to the next line while no UID has been seen, so a FETCH line without one does not
    // end the search.
    return !LFound;
  });
  return LOk && LFound;
}

bool TZnIMAP4::RetrieveAllHeaders(TZnMessageCollection* AMsgList) { return DoRetrieveAll(*this, AMsgList, true); }
bool TZnIMAP4::RetrieveAllMsgs(TZnMessageCollection* AMsgList) { return DoRetrieveAll(*this, AMsgList, false); }

// -- Reading a message straight from the connection

void TZnIMAP4::ReceiveBody(TZnMessage* AMsg, const std::string& ADelim) {
  // A delimiter starting with "IMAP", in any case, selects the reading below, and what follows
  // those four letters is the line that ends the message. "IMAP)" ends it at ")". Other delimiters
  // go to the base class.
  if (!(ADelim.size() >= 4 && SameText(ADelim.substr(0, 4), "IMAP"))) {
    TZnMessageClient::ReceiveBody(AMsg, ADelim);
    return;
  }
  EZnException::IfNotAssigned(IOHandler(), "No I/O handler");
  const std::string LTerm = ADelim.substr(4);
  const auto LEndsMessage = [&LTerm](const std::string& ALine) {
    if (ALine == LTerm) return true;
    // The second form of the end has the flags behind the message: " FLAGS (\Seen))" starts with
    // the nine characters compared and ends with ")".
    return ALine.size() >= 9 && SameText(ALine.substr(0, 9), " FLAGS (\\") && ALine.size() >= LTerm.size() &&
           ALine.compare(ALine.size() - LTerm.size(), LTerm.size(), LTerm) == 0;
  };
  // The lines are the message's own bytes. They are collected in the transfer form (a
  // leading "." doubled) and handed to the message reader, which decodes the parts.
  TMemoryStream LStuffed;
  // Paired with EndWork on both the normal and the raising path, so the work notification is never
  // left open.
  BeginWork(wmRead);
  try {
    for (;;) {
      const std::string LLine = IOHandler()->ReadLn();
      if (LEndsMessage(LLine)) break;
      if (AMsg->NoDecode()) {
        // Undecoded lines go into the body as they came, without a doubled dot, since no message
        // reader will see them.
        AMsg->Body().Add(LLine);
        continue;
      }
      // A line ".x" is stored as "..x". Without the extra dot, a message line of a single "."
      // would look like the reader's own delimiter and cut the message short.
      const std::string LOut = (!LLine.empty() && LLine[0] == '.' ? "." : "") + LLine + "\r\n";
      LStuffed.WriteBuffer(LOut.data(), static_cast<int64_t>(LOut.size()));
    }
  } catch (...) {
    EndWork(wmRead);
    throw;
  }
  EndWork(wmRead);
  if (AMsg->NoDecode()) return;
  LStuffed.SetPosition(0);
  TZnMessageClient LReader;
  auto* LHandler = new TZnIOHandlerStreamMsg(nullptr, &LStuffed);
  // The stream is a local variable, so the handler must not free it.
  LHandler->SetFreeStreams(false);
  LReader.SetIOHandler(LHandler);
  try {
    LHandler->Open();
    LReader.ReceiveBody(AMsg, ".");
  } catch (...) {
    // Detached before the delete, so the reader does not keep a pointer to a destroyed handler
    // when its own destructor runs. The normal path below keeps the same order.
    LReader.SetIOHandler(nullptr);
    delete LHandler;
    throw;
  }
  LReader.SetIOHandler(nullptr);
  delete LHandler;
}

}  // namespace Zarn
