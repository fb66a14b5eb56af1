/*
 * Converts a message between typed properties and header lines, and moves whole messages between
 * memory and streams. GenerateHeader settles the encoding and content type in the message itself,
 * builds the lines in a separate list and publishes them in FLastGeneratedHeaders; ProcessHeaders
 * goes the other way and fills the properties from FHeaders. Loading clears the message and hands
 * the stream to a temporary TZnMessageClient, and saving goes through WriteThroughClient. Both
 * work on the dot-stuffed form, so the raw variants only add or remove the stuffing around that
 * same path.
 */
#include <Zarn/Protocols/Mail/ZnMessage.h>

#include <langinfo.h>

#include <cstring>

#include <Zarn/Protocols/Foundation/ZnCharsets.h>
#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Protocols/Mail/ZnAttachmentFile.h>
#include <Zarn/Protocols/Mail/ZnMessageCoder.h>
#include <Zarn/Protocols/Mail/ZnMessageClient.h>
#include <Zarn/Protocols/Mail/ZnMessageCoderMIME.h>
#include <Zarn/System/ZnSysVCL.h>

namespace Zarn {

const char* const MessageFlags[6] = {"\\Answered", "\\Flagged", "\\Deleted", "\\Draft", "\\Seen", "\\Recent"};

// ---------------------------------------------------------------------------------------
// TZnMIMEBoundary

void TZnMIMEBoundary::Push(const std::string& ABoundary, int AParentPart) {
  // Both lists grow and shrink at index 0 together, so equal indexes belong to one pair. After
  // Push("a", -1) and Push("b", 0) the top is "b" with parent 0; one Pop brings back "a" with -1.
  FBoundaryList.Insert(0, ABoundary);
  FParentPartList.Insert(0, IntToStr(AParentPart));
}

// Popping an empty stack does nothing, so unbalanced closing boundaries in a message do no harm
// here.
void TZnMIMEBoundary::Pop() {
  if (FBoundaryList.Count() > 0) FBoundaryList.Delete(0);
  if (FParentPartList.Count() > 0) FParentPartList.Delete(0);
}

void TZnMIMEBoundary::Clear() {
  FBoundaryList.Clear();
  FParentPartList.Clear();
}

std::string TZnMIMEBoundary::Boundary() const { return FBoundaryList.Count() > 0 ? FBoundaryList.Get(0) : std::string(); }

int TZnMIMEBoundary::ParentPart() const {
  return FParentPartList.Count() > 0 ? StrToIntDef(FParentPartList.Get(0), -1) : -1;
}

// The search runs on an upper-cased copy but the text is cut from the original, because boundaries
// are case-sensitive. For multipart/mixed; boundary="aB1"; x=y the result is aB1.
std::string TZnMIMEBoundary::FindBoundary(const std::string& AContentType) {
  const size_t LPos = UpperCase(AContentType).find("BOUNDARY");
  if (LPos == std::string::npos) return std::string();
  std::string LRest = Trim(AContentType.substr(LPos + 8));
  if (LRest.empty()) return std::string();
  if (LRest[0] == '=') LRest = Trim(LRest.substr(1));
  if (!LRest.empty() && LRest[0] == '"') {
    // The search starts at 1 to pass the opening quote, and LEnd - 1 is the length between the
    // quotes. Without a closing quote the rest of the text is taken.
    const size_t LEnd = LRest.find('"', 1);
    return LRest.substr(1, LEnd == std::string::npos ? std::string::npos : LEnd - 1);
  }
  return LRest;
}

// ---------------------------------------------------------------------------------------
// TZnMessage

namespace {

/// Whether a raw header line may be written: NUL, and CR or LF other than a fold (CR LF
/// followed by a blank or TAB), would let it end the header or start a new line.
bool IsSafeHeaderLine(const std::string& ALine) {
  for (size_t I = 0; I < ALine.size(); ++I) {
    const char C = ALine[I];
    if (C == '\0') return false;
    if (C == '\n') return false;  // a fold's LF is passed over with its CR
    if (C == '\r') {
      if (I + 2 >= ALine.size() || ALine[I + 1] != '\n' || (ALine[I + 2] != ' ' && ALine[I + 2] != '\t')) return false;
      ++I;
    }
  }
  return true;
}

// Raises at the first line that fails; the error text shows CR and LF as visible \r and \n, so the
// message itself stays on one line.
void CheckHeaderLines(const TStrings& ALines) {
  for (int I = 0; I < ALines.Count(); ++I)
    if (!IsSafeHeaderLine(ALines.Get(I)))
      EZnHeaderListError::Toss(Format(RSTZnMessageExtraHeaderInvalid, StringReplace(StringReplace(ALines.Get(I), "\r", "\\r"), "\n", "\\n")));
}

/// The priority a Priority or X-Priority value stands for.
TZnMessagePriority PriorityOfValue(const std::string& AValue) {
  const std::string LValue = Trim(AValue);
  if (LValue.empty()) return mpNormal;
  const std::string LLower = LowerCase(LValue);
  // "non-urgent" (RFC 2156) is a low priority, not an urgent one.
  if (LLower.find("non-urgent") != std::string::npos) return mpLow;
  if (LLower.find("urgent") != std::string::npos) return mpHighest;
  if (LLower.find("non-priority") != std::string::npos) return mpLow;
  // X-Priority values often carry a remark, as in "1 (Highest)", so only the first word is read as
  // a number.
  const std::string LWord = LValue.substr(0, LValue.find_first_of(" \t"));
  // Header values count from 1 and the enum from 0: "1" gives mpHighest and "5" gives mpLowest. A
  // word that is no number falls back to 3 and so to mpNormal. The clamps below turn "0" into
  // mpHighest and "9" into mpLowest, which keeps the cast within the enum.
  int LOrdinal = StrToIntDef(LWord, 3) - 1;
  if (LOrdinal < mpHighest) LOrdinal = mpHighest;
  if (LOrdinal > mpLowest) LOrdinal = mpLowest;
  return static_cast<TZnMessagePriority>(LOrdinal);
}

/// Whether the program's text is taken as UTF-8: strings on Linux are UTF-8, so a UTF-8
/// locale and the C or POSIX locale (whose charset is plain ASCII, as in every program that
/// never calls setlocale) both mean UTF-8. Only a locale of another charset says otherwise.
bool IsUTF8Text() {
  const char* LCodeSet = ::nl_langinfo(CODESET);
  if (!LCodeSet || !*LCodeSet) return true;
  // The comparison is exact. ANSI_X3.4-1968 is the name glibc reports for the charset of the C
  // locale.
  for (const char* LName : {"UTF-8", "ANSI_X3.4-1968", "ASCII", "US-ASCII"})
    if (std::strcmp(LCodeSet, LName) == 0) return true;
  return false;
}

}  // namespace

TZnMessage::TZnMessage(TComponent* AOwner)
    : TZnBaseComponent(AOwner),
      FBccList(this),
      FCCList(this),
      FRecipients(this),
      FFromList(this),
      FReplyTo(this),
      FMessageParts(std::make_unique<TZnMessageParts>(this)) {
  // Needs FMessageParts to exist already, since ClearBody dereferences it.
  Clear();
  // The field only: the setter would make AttachmentEncoding "UUE", and "MIME" is the
  // value at creation.
  FEncoding = meDefault;
}

TZnMessage::~TZnMessage() = default;

void TZnMessage::Clear() {
  ClearHeader();
  ClearBody();
}

void TZnMessage::ClearBody() {
  FMessageParts->Clear();
  FBody.Clear();
}

void TZnMessage::ClearHeader() {
  FCCList.Clear();
  FBccList.Clear();
  FFromList.Clear();
  FRecipients.Clear();
  FReplyTo.Clear();
  FNewsGroups.Clear();
  FOrganization.clear();
  FReferences.clear();
  FInReplyTo.clear();
  FSubject.clear();
  FContentType.clear();
  FCharSet.clear();
  FContentTransferEncoding.clear();
  FBodyTransferEncoding.clear();
  FContentDisposition.clear();
  FReceiptRecipient.SetText("");
  FSender.SetText("");
  FHeaders.Clear();
  FExtraHeaders.Clear();
  // ProcessHeaders pushes onto this stack, so boundaries of an earlier message would otherwise lie
  // below those of the next one.
  FMIMEBoundary.Clear();
  // Flags and UID are reset too, although they are not header lines. A caller that loads a message
  // must therefore set them after the load, as loading starts with Clear.
  FFlags = TZnMessageFlagsSet();
  FMsgId.clear();
  FUID.clear();
  FLastGeneratedHeaders.Clear();
  FDate = 0;
  FPriority = mpNormal;
  // Written directly, because SetEncoding would also change AttachmentEncoding, which has to
  // survive a clear.
  FEncoding = meDefault;
  FConvertPreamble = true;
  FWriteBccHeader = false;
  FIsMsgSinglePartMime = false;
}

void TZnMessage::AddHeader(const std::string& AValue) { FHeaders.Add(AValue); }

TZnEMailAddressItem* TZnMessage::From() {
  if (FFromList.Count() == 0) FFromList.Add();
  return FFromList.Items(0);
}

// A date of 0 is itself the switch, so there is no separate flag. Turning it off fixes the current
// time as the date, but a date already set is kept.
void TZnMessage::SetUseNowForDate(bool AValue) {
  if (AValue)
    FDate = 0;
  else if (FDate == 0)
    FDate = Now();
}

void TZnMessage::SetEncoding(TZnMessageEncoding AValue) {
  SetAttachmentEncoding(AValue == meMIME ? "MIME" : "UUE");
  FEncoding = AValue;
}

void TZnMessage::SetAttachmentTempDirectory(const std::string& AValue) {
  if (AValue != FAttachmentTempDirectory) FAttachmentTempDirectory = ExcludeTrailingPathDelimiter(AValue);
}

// For text/plain; charset=utf-8; format=flowed the result is UTF-8. The whole value is upper-cased
// first, so the result is meant for comparing without regard to case, not for showing the original
// spelling.
std::string TZnMessage::ExtractCharSet(const std::string& AContentType) const {
  const std::string LUpper = UpperCase(AContentType);
  const size_t LPos = LUpper.find("CHARSET=");
  if (LPos == std::string::npos) return std::string();
  const std::string LRest = LUpper.substr(LPos + 8);
  if (!LRest.empty() && LRest[0] == '"') {
    const size_t LEnd = LRest.find('"', 1);
    return LRest.substr(1, LEnd == std::string::npos ? std::string::npos : LEnd - 1);
  }
  // With no semicolon find returns npos, and substr then takes the whole rest.
  return LRest.substr(0, LRest.find(';'));
}

// An index outside the part list, -1 included, counts as no parent, so the digest rule is skipped
// and an empty type becomes text/plain. That default needs meMIME; other messages get "" for a
// missing type.
std::string TZnMessage::ResolveContentType(const std::string& AContentType, int AParentPart) const {
  if (!AContentType.empty()) return ExtractHeaderMediaType(AContentType);
  if (FEncoding != meMIME) return std::string();
  // RFC 2046: a part without a type is text/plain, and message/rfc822 in a digest.
  if (AParentPart >= 0 && AParentPart < FMessageParts->Count() &&
      LowerCase(FMessageParts->Items(AParentPart)->Headers().GetValue("Content-Type")).find("multipart/digest") !=
          std::string::npos)
    return "message/rfc822";
  return "text/plain";
}

// Each side is completed on its own: id1 becomes <id1>, <id1 only gains the closing bracket, and
// <id1> is unchanged. The empty test must come first, because front and back need at least one
// character.
std::string TZnMessage::FixUpMsgID(const std::string& AValue) {
  if (AValue.empty()) return AValue;
  std::string LResult = AValue;
  if (LResult.front() != '<') LResult.insert(0, "<");
  if (LResult.back() != '>') LResult += '>';
  return LResult;
}

bool TZnMessage::IsBodyEmpty() const {
  for (int I = 0; I < FBody.Count(); ++I)
    if (FBody.Get(I).find_first_not_of(" \t\r\n") != std::string::npos) return false;
  return true;
}

// The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative and never
// reach 128.
bool TZnMessage::IsBodyEncodingRequired() const {
  for (int I = 0; I < FBody.Count(); ++I)
    for (char C : FBody.Get(I))
      if (static_cast<uint8_t>(C) >= 128) return true;
  return false;
}

bool TZnMessage::DetermineIfMsgIsSinglePartMime() {
  // Blank lines in the body do not count, so one part with only whitespace around it is still
  // written as a single-part message. The result is stored as well as returned, and GenerateHeader
  // refreshes it for each multipart-or-not decision under meMIME.
  FIsMsgSinglePartMime = FEncoding == meMIME && FMessageParts->Count() == 1 && IsBodyEmpty();
  return FIsMsgSinglePartMime;
}

void TZnMessage::InitializeISO(TTransfer& VTransferHeader, char& VHeaderEncoding, std::string& VCharSet) {
  // Defaults that the branches below may replace: B stands for base64 and Q for quoted-printable
  // in encoded header words.
  VTransferHeader = bit8;
  VHeaderEncoding = 'B';
  if (IsUTF8Text()) {
    // The program's strings are UTF-8: label them so, whatever the language.
    VCharSet = ZnCharsetNames[zncsUTF_8];
  } else {
    const TZnCharSet LCharSet = ZnGetDefaultCharSet();
    VCharSet = ZnCharsetNames[LCharSet];
    // GenerateHeader looks at this value again and then labels an 8-bit text body 7bit instead of
    // 8bit or quoted-printable.
    if (LCharSet == zncsISO_2022_JP) VTransferHeader = iso2022jp;
    if (LCharSet == zncsISO_8859_1) VHeaderEncoding = 'Q';
    if (LCharSet == zncsUNICODE_1_1) VCharSet = ZnCharsetNames[zncsUTF_8];
  }
  // Runs last, so an override or event handler sees the finished defaults and can replace any of
  // the three.
  DoInitializeISO(VTransferHeader, VHeaderEncoding, VCharSet);
}

void TZnMessage::DoInitializeISO(TTransfer& VTransferHeader, char& VHeaderEncoding, std::string& VCharSet) {
  if (OnInitializeISO) OnInitializeISO(this, VTransferHeader, VHeaderEncoding, VCharSet);
}

void TZnMessage::DoCreateAttachment(const TStrings* AHeaders, TZnAttachment*& VAttachment) {
  // The pointer passed in is overwritten, not freed. Starting from null also lets a handler
  // decline by leaving it alone, in which case the file attachment below is made.
  VAttachment = nullptr;
  if (OnCreateAttachment) OnCreateAttachment(this, AHeaders, VAttachment);
  if (!VAttachment) VAttachment = new TZnAttachmentFile(FMessageParts.get());
}

void TZnMessage::GenerateHeader(bool AEightBitTransport) {
  FMessageParts->CountParts();
  const int LPartCount = FMessageParts->Count();
  // The choice sticks: once settled here, the encoding is not chosen again when parts are added or
  // removed later, until it is set or the message is cleared.
  if (FEncoding == meDefault) SetEncoding(LPartCount > 0 ? meMIME : mePlainText);

  for (int I = 0; I < LPartCount; ++I) {
    TZnMessagePart* LPart = FMessageParts->Items(I);
    // Part encodings must fit the message's encoding. After a change to meMIME a part still marked
    // UUE becomes base64, and after a change to plain text a base64 part becomes UUE. An empty
    // value is left as it is.
    const std::string LTransfer = LPart->ContentTransfer();
    if (LTransfer.empty()) continue;
    if (FEncoding == meMIME) {
      static const char* const cMIME[] = {"7bit", "8bit", "binary", "base64", "quoted-printable", "binhex40"};
      bool LKnown = false;
      for (const char* LName : cMIME) LKnown = LKnown || SameText(LTransfer, LName);
      if (!LKnown) LPart->SetContentTransfer("base64");
    } else if (!SameText(LTransfer, "UUE") && !SameText(LTransfer, "XXE")) {
      LPart->SetContentTransfer("UUE");
    }
  }
  // MIME allows only 7bit, 8bit or binary on a multipart as a whole; real encodings such as base64
  // belong to the single parts, so one set on the message is dropped once there are parts.
  if (LPartCount > 0 && !FContentTransferEncoding.empty() && !SameText(FContentTransferEncoding, "7bit") &&
      !SameText(FContentTransferEncoding, "binary") && !SameText(FContentTransferEncoding, "8bit"))
    FContentTransferEncoding.clear();

  std::string LBoundary;
  if (FEncoding == meMIME) {
    LBoundary = ZnMIMEBoundaryStrings().ZarnMIMEBoundary();
    // A type set by the caller is kept. Otherwise several text parts without attachments are
    // alternatives of one text, any attachment makes it multipart/mixed, and what remains is
    // text/plain.
    if (FContentType.empty()) {
      if (FMessageParts->TextPartCount() > 1)
        FContentType = FMessageParts->AttachmentCount() > 0 ? "multipart/mixed" : "multipart/alternative";
      else
        FContentType = FMessageParts->AttachmentCount() > 0 ? "multipart/mixed" : "text/plain";
    }
    FMessageParts->MessageEncoderInfo()->InitializeHeaders(this);
  }

  TTransfer LTransfer;
  char LHeaderEncoding;
  std::string LCharSet;
  InitializeISO(LTransfer, LHeaderEncoding, LCharSet);

  // Raw lines pass only when they cannot break the header apart; the typed values go
  // through the header list's own checks. Built aside, so a refusal writes nothing.
  CheckHeaderLines(FHeaders);
  CheckHeaderLines(FExtraHeaders);
  TZnHeaderList L;
  // Starting from the raw lines keeps fields that have no typed property. SetValue then replaces
  // the lines of the same name, and an empty value removes them.
  L.Assign(&FHeaders);

  L.SetValue("From", EncodeAddress(&FFromList, LHeaderEncoding, LTransfer, LCharSet, true));
  L.SetValue("Subject", EncodeHeader(FSubject, "", LHeaderEncoding, LTransfer, LCharSet));
  L.SetValue("To", EncodeAddress(&FRecipients, LHeaderEncoding, LTransfer, LCharSet));
  L.SetValue("Cc", EncodeAddress(&FCCList, LHeaderEncoding, LTransfer, LCharSet));
  // Passing an empty value also takes out a Bcc line copied from Headers, so hidden recipients of
  // a loaded message are not written unless asked for.
  L.SetValue("Bcc", FWriteBccHeader ? EncodeAddress(&FBccList, LHeaderEncoding, LTransfer, LCharSet) : std::string());
  L.SetValue("Newsgroups", FNewsGroups.CommaText());

  // A text body of 8-bit bytes with no parts is labelled: a reader takes unlabelled text
  // as US-ASCII. Without a transfer encoding of the caller's, it goes as 8bit where the
  // way carries 8-bit text, else quoted-printable (ISO-2022-JP text is 7-bit once written).
  FBodyTransferEncoding = FContentTransferEncoding;
  // With parts present, labelling is left to the parts. A type other than text/ is not given a
  // charset or transfer encoding here.
  const bool LEightBitText = LPartCount == 0 && IsBodyEncodingRequired() &&
                             (FContentType.empty() || TextStartsWith(FContentType, "text/"));
  std::string LBodyCharSet = FCharSet;
  if (LEightBitText) {
    if (FBodyTransferEncoding.empty())
      FBodyTransferEncoding = LTransfer == iso2022jp ? "7bit" : AEightBitTransport ? "8bit" : "quoted-printable";
    // The charset is looked for in order: the CharSet property, the charset inside ContentType,
    // then the one InitializeISO chose.
    if (LBodyCharSet.empty()) LBodyCharSet = ExtractHeaderSubItem(FContentType, "CHARSET=");
    if (LBodyCharSet.empty()) LBodyCharSet = LCharSet;
  }
  if (FEncoding != meMIME) {
    std::string LType = FContentType;
    if (LEightBitText) {
      // The old charset entry is removed before the new one is added, so the parameter does not
      // appear twice. With an empty type and UTF-8 this gives text/plain; charset="UTF-8".
      LType = (LType.empty() ? std::string("text/plain") : RemoveHeaderEntry(LType, "charset")) + "; charset=\"" +
              LBodyCharSet + "\"";
      // The content fields have a defined meaning only together with MIME-Version. ProcessHeaders
      // goes by that line, so such a message comes back as meMIME when read.
      L.SetValue("MIME-Version", "1.0");
    }
    L.SetValue("Content-Transfer-Encoding", FBodyTransferEncoding);
    L.SetValue("Content-Type", LType);
  } else if (DetermineIfMsgIsSinglePartMime()) {
    // The part writer writes the part's own header lines: those a loaded single-part
    // message kept are not written twice.
    for (const char* LName : {"Content-Type", "Content-Transfer-Encoding", "Content-Disposition", "Content-ID",
                              "Content-Location", "Content-Description"})
      L.SetValue(LName, std::string());
    L.SetValue("MIME-Version", "1.0");
  } else {
    std::string LValue = LEightBitText ? RemoveHeaderEntry(FContentType, "charset") : FContentType;
    // The parameter goes on a folded line: text/plain with UTF-8 becomes text/plain; then CR LF, a
    // TAB and charset="UTF-8". The boundary follows only when there are parts to separate.
    if (!LBodyCharSet.empty()) LValue += ";\r\n\tcharset=\"" + LBodyCharSet + "\"";
    if (LPartCount > 0) LValue += "; boundary=\"" + LBoundary + "\"";
    L.SetValue("Content-Type", LValue);
    L.SetValue("MIME-Version", "1.0");
    L.SetValue("Content-Transfer-Encoding", FBodyTransferEncoding);
  }

  L.SetValue("Sender", FSender.Text());
  L.SetValue("Reply-To", EncodeAddress(&FReplyTo, LHeaderEncoding, LTransfer, LCharSet));
  L.SetValue("Organization", EncodeHeader(FOrganization, "", LHeaderEncoding, LTransfer, LCharSet));
  L.SetValue("Disposition-Notification-To",
             EncodeAddressItem(&FReceiptRecipient, LHeaderEncoding, LTransfer, LCharSet));
  L.SetValue("References", FReferences);
  L.SetValue("Date", TZnSys::DateTimeToInternetStr(UseNowForDate() ? Now() : FDate));
  // The reverse of PriorityOfValue: mpHighest is written as 1 and mpLowest as 5. Normal priority
  // removes the line, as its absence means the same.
  L.SetValue("X-Priority", FPriority == mpNormal ? std::string() : IntToStr(static_cast<int>(FPriority) + 1));
  // Unlike most fields, an empty id leaves a Message-ID line from Headers in place.
  if (!FMsgId.empty()) L.SetValue("Message-ID", FMsgId);
  // Extra lines are appended, not set, so one with the name of a field above stands beside it and
  // a name may occur several times.
  for (int I = 0; I < FExtraHeaders.Count(); ++I) L.Add(FExtraHeaders.Get(I));
  // Only the property writes In-Reply-To: the message's own id is no message it answers.
  if (!FInReplyTo.empty()) L.SetValue("In-Reply-To", FInReplyTo);

  // Reached only when nothing was raised, so after a failure the previous lines are still there.
  // The encoding, content type and part encodings settled above stay changed even then.
  FLastGeneratedHeaders.Assign(&L);
}

void TZnMessage::ProcessHeaders() {
  // The full value is kept in a local because FContentType holds just the media type, while the
  // charset and the boundary are still to be read from the parameters.
  const std::string LContentType = FHeaders.GetValue("Content-Type");
  FContentType = LContentType.empty() ? std::string("text/plain") : ExtractHeaderMediaType(LContentType);
  FCharSet = ExtractCharSet(LContentType);
  FContentTransferEncoding = FHeaders.GetValue("Content-Transfer-Encoding");
  FContentDisposition = FHeaders.GetValue("Content-Disposition");
  FSubject = DecodeHeader(FHeaders.GetValue("Subject"));
  // Names are decoded after the list is parsed, so that a decoded comma or quote stays in
  // its name.
  DecodeAddresses(FHeaders.GetValue("From"), &FFromList);
  // Going through the setters puts the ids in angle brackets, even when the header lacks them.
  SetMsgId(FHeaders.GetValue("Message-Id"));
  SetInReplyTo(FHeaders.GetValue("In-Reply-To"));
  CommaSeparatedToStringList(&FNewsGroups, FHeaders.GetValue("Newsgroups"));
  DecodeAddresses(FHeaders.GetValue("To"), &FRecipients);
  DecodeAddresses(FHeaders.GetValue("Cc"), &FCCList);
  DecodeAddresses(FHeaders.GetValue("Bcc"), &FBccList);
  FOrganization = FHeaders.GetValue("Organization");
  FReceiptRecipient.SetText(FHeaders.GetValue("Disposition-Notification-To"));
  // Return-Receipt-To is an older way to ask for a receipt and counts only when the first header
  // gave neither an address nor a name.
  if (FReceiptRecipient.Address().empty() && FReceiptRecipient.Name().empty())
    FReceiptRecipient.SetText(FHeaders.GetValue("Return-Receipt-To"));
  FReferences = FHeaders.GetValue("References");
  FReplyTo.SetEMailAddresses(FHeaders.GetValue("Reply-To"));
  const std::string LDate = FHeaders.GetValue("Date");
  // A missing date gives 0, which also means UseNowForDate, so such a message gets the current
  // time when its header is generated again.
  FDate = LDate.empty() ? 0 : GMTToLocalDateTime(LDate);
  FSender.SetText(FHeaders.GetValue("Sender"));
  const std::string LPriority = FHeaders.GetValue("Priority");
  // Priority wins whenever it is present: with "normal" there, an X-Priority of 1 is not looked
  // at.
  FPriority = PriorityOfValue(!LPriority.empty() ? LPriority : FHeaders.GetValue("X-Priority"));
  const std::string LBoundary = TZnMIMEBoundary::FindBoundary(LContentType);
  // The outermost multipart has no parent part, hence -1. Each call pushes again, so Clear should
  // come before the headers of a new message are processed.
  if (!LBoundary.empty()) FMIMEBoundary.Push(LBoundary, -1);
  // Uses the setter so that AttachmentEncoding follows the message's encoding.
  SetEncoding(!FHeaders.GetValue("MIME-Version").empty() ? meMIME : mePlainText);
}

// ---------------------------------------------------------------------------------------
// Files and streams

namespace {

// Writes AMsg through a temporary message client over a stream I/O handler writing to
// ADest (not freed); with AFinalDot the "." line that ends the transfer form follows.
void WriteThroughClient(TZnMessage* AMsg, TStream& ADest, bool AHeadersOnly, bool AFinalDot) {
  TZnMessageClient LClient;
  auto LHandler = std::make_unique<TZnIOHandlerStream>(nullptr, nullptr, &ADest);
  // ADest belongs to the caller and must outlive the handler.
  LHandler->SetFreeStreams(false);
  LClient.SetIOHandler(LHandler.get());
  try {
    LHandler->Open();
    LClient.SendMsg(AMsg, AHeadersOnly);
    if (AFinalDot) LHandler->WriteLn(".");
  } catch (...) {
    // LHandler is declared after LClient and so is destroyed first; the client has to let go of it
    // on both ways out, or it would hold a dangling pointer in its own destructor.
    LClient.SetIOHandler(nullptr);
    throw;
  }
  LClient.SetIOHandler(nullptr);
}

}  // namespace

void TZnMessage::LoadFromFile(const std::string& AFileName, bool AHeadersOnly) {
  if (!FileExists(AFileName)) EZnMessageCannotLoad::Toss(Format(RSZnMessageCannotLoad, AFileName));
  TFileStream LStream(AFileName, fmOpenRead);
  LoadFromStream(LStream, AHeadersOnly);
}

void TZnMessage::LoadFromStream(TStream& AStream, bool AHeadersOnly) {
  // The old content goes before reading starts, so a read that fails does not bring it back.
  Clear();
  TZnMessageClient LClient;
  LClient.ProcessMessage(this, AStream, AHeadersOnly);
}

void TZnMessage::SaveToFile(const std::string& AFileName, bool AHeadersOnly) {
  TFileStream LStream(AFileName, fmCreate);
  // The file is the sender's own copy, so it keeps the Bcc recipients. The flag is dropped on both
  // ways out, so that a later send of the same message does not reveal them.
  FWriteBccHeader = true;
  try {
    SaveToStream(LStream, AHeadersOnly);
  } catch (...) {
    FWriteBccHeader = false;
    throw;
  }
  FWriteBccHeader = false;
}

void TZnMessage::SaveToStream(TStream& AStream, bool AHeadersOnly) {
  WriteThroughClient(this, AStream, AHeadersOnly, !AHeadersOnly);
}

void TZnMessage::LoadFromRawStream(TStream& AStream, bool AHeadersOnly) {
  // The raw bytes are stuffed into the transfer form, which the one reader then reads.
  TMemoryStream LStuffed;
  std::string LBlock(65536, '\0');
  // Lives outside the block loop, so a dot that opens a block is still doubled when the LF before
  // it ended the previous one. It starts true because the first byte of the data also begins a
  // line.
  bool LAtLineStart = true;
  std::string LOut;
  for (;;) {
    const int64_t LGot = AStream.Read(LBlock.data(), static_cast<int64_t>(LBlock.size()));
    if (LGot <= 0) break;
    LOut.clear();
    for (int64_t I = 0; I < LGot; ++I) {
      const char C = LBlock[static_cast<size_t>(I)];
      // A line holding just "." becomes "..", which the reader turns back into "." instead of
      // taking it as the end of the message.
      if (LAtLineStart && C == '.') LOut += '.';
      LOut += C;
      LAtLineStart = C == '\n';
    }
    LStuffed.WriteBuffer(LOut.data(), static_cast<int64_t>(LOut.size()));
  }
  // Writing left the position at the end; without the rewind the reader would find no data.
  LStuffed.SetPosition(0);
  LoadFromStream(LStuffed, AHeadersOnly);
}

void TZnMessage::SaveToRawStream(TStream& AStream, bool AHeadersOnly) {
  // The one writer's transfer form, unstuffed on its way out.
  TZnDotStuffingStream LFilter(AStream, false);
  // The end of the data ends the raw form, so no "." line is asked for, with or without a body.
  WriteThroughClient(this, LFilter, AHeadersOnly, false);
}

}  // namespace Zarn
