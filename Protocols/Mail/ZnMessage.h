#pragma once
// The in-memory form of one Internet message: its header fields as typed properties, its
// raw header lines, its plain body and its parts, and the operations that turn the typed
// properties into header lines (GenerateHeader) and raw header lines back into typed
// properties (ProcessHeaders). It holds no connection.

#include <functional>
#include <memory>
#include <string>

#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/Protocols/Foundation/ZnHeaderList.h>
#include <Zarn/Protocols/Mail/ZnAttachment.h>
#include <Zarn/Protocols/Mail/ZnCoderHeader.h>
#include <Zarn/Protocols/Mail/ZnEMailAddress.h>
#include <Zarn/Protocols/Mail/ZnMessageParts.h>
#include <Zarn/Rtl/Classes.h>
#include <Zarn/System/ZnComponent.h>

namespace Zarn {

ZN_EXCEPTION_CLASS(EZnMessageCannotLoad, EZnMessageException);
ZN_EXCEPTION_CLASS(EZnTextInvalidCount, EZnMessageException);

enum TZnMessagePriority { mpHighest, mpHigh, mpNormal, mpLow, mpLowest };
enum TZnMessageEncoding { meDefault, meMIME, mePlainText };
enum TZnMessageFlags { mfAnswered, mfFlagged, mfDeleted, mfDraft, mfSeen, mfRecent };
using TZnMessageFlagsSet = TSet<TZnMessageFlags>;

/// The IMAP4 texts of the flags, indexed by TZnMessageFlags.
extern const char* const MessageFlags[6];

/// A stack of (boundary, parent part index) pairs; the top is the innermost multipart.
class TZnMIMEBoundary : public TObject {
public:
  void Push(const std::string& ABoundary, int AParentPart);
  void Pop();
  void Clear();
  /// The top boundary; "" when empty.
  std::string Boundary() const;
  /// The top parent part index; -1 when empty.
  int ParentPart() const;
  int Count() const { return FBoundaryList.Count(); }
  /// The boundary parameter of a Content-Type value: the text after the first "BOUNDARY"
  /// (case ignored), trimmed, without a leading "=", between double quotes when quoted,
  /// else the whole remaining text; "" when nothing follows.
  static std::string FindBoundary(const std::string& AContentType);

private:
  TStringList FBoundaryList;  // item 0 is the top
  TStringList FParentPartList;
};

class TZnMessage;

using TZnInitializeIsoEvent =
    std::function<void(TObject* ASender, TTransfer& VTransferHeader, char& VHeaderEncoding, std::string& VCharSet)>;
using TZnCreateAttachmentEvent =
    std::function<void(const TZnMessage* AMsg, const TStrings* AHeaders, TZnAttachment*& AAttachment)>;

class TZnMessage : public TZnBaseComponent {
public:
  explicit TZnMessage(TComponent* AOwner = nullptr);
  ~TZnMessage() override;

  // -- Operations
  /// ClearHeader then ClearBody.
  virtual void Clear();
  /// Empties MessageParts and Body.
  void ClearBody();
  /// Empties every header property and the raw lines; keeps AttachmentTempDirectory,
  /// NoEncode, NoDecode, ExceptionOnBlockedAttachments, AttachmentEncoding and the events.
  void ClearHeader();
  /// Appends one raw line to Headers.
  void AddHeader(const std::string& AValue);
  /// Builds LastGeneratedHeaders from Headers and the typed properties (and fixes Encoding,
  /// part transfer encodings and an empty ContentType on the way). Every value goes through
  /// the header list's checks; an ExtraHeaders or Headers line holding NUL, or CR or LF
  /// other than a fold, raises EZnHeaderListError before anything is written.
  /// AEightBitTransport: the way the message goes carries 8-bit text (an SMTP server
  /// without 8BITMIME does not); a plain body with 8-bit bytes then goes as 8bit, else
  /// quoted-printable, unless ContentTransferEncoding names one.
  void GenerateHeader(bool AEightBitTransport = true);
  /// The transfer encoding of the body as GenerateHeader wrote it: ContentTransferEncoding,
  /// or the one it chose for a plain body with 8-bit bytes.
  const std::string& BodyTransferEncoding() const { return FBodyTransferEncoding; }
  /// The media type of a read part whose Content-Type is AContentType and whose parent is
  /// the part AParentPart (-1: none): the value's media type; for an empty value in a MIME
  /// message "text/plain", or "message/rfc822" inside a multipart/digest; else "".
  std::string ResolveContentType(const std::string& AContentType, int AParentPart) const;
  /// Reads the typed properties from Headers.
  void ProcessHeaders();
  /// The charset parameter of a Content-Type value, upper-cased and unquoted.
  std::string ExtractCharSet(const std::string& AContentType) const;
  /// AValue between angle brackets ("" stays "").
  static std::string FixUpMsgID(const std::string& AValue);
  /// True when Body holds nothing but blanks, TABs, CR and LF.
  bool IsBodyEmpty() const;
  /// True when a Body line holds a byte of 128 or more.
  bool IsBodyEncodingRequired() const;
  /// Sets and returns IsMsgSinglePartMime: meMIME, exactly one part and an empty Body.
  bool DetermineIfMsgIsSinglePartMime();
  /// The transfer, header encoding letter and charset of encoded header words: by the
  /// locale (UTF-8 in a UTF-8 locale and in the C or POSIX locale, whose ASCII charset says
  /// nothing of the program's UTF-8 strings), then DoInitializeISO.
  void InitializeISO(TTransfer& VTransferHeader, char& VHeaderEncoding, std::string& VCharSet);
  /// The attachment object for a received attachment: OnCreateAttachment's choice, else a
  /// new TZnAttachmentFile in MessageParts.
  virtual void DoCreateAttachment(const TStrings* AHeaders, TZnAttachment*& VAttachment);

  // -- Properties
  const std::string& AttachmentEncoding() const { return FMessageParts->AttachmentEncoding(); }
  void SetAttachmentEncoding(const std::string& AValue) { FMessageParts->SetAttachmentEncoding(AValue); }
  TStrings& Body() { return FBody; }
  const TStrings& Body() const { return FBody; }
  void SetBody(const TStrings& AValue) { FBody.Assign(&AValue); }
  TZnEMailAddressList& BccList() { return FBccList; }
  void SetBccList(const TZnEMailAddressList& AValue) { FBccList.Assign(&AValue); }
  TZnEMailAddressList& CCList() { return FCCList; }
  void SetCCList(const TZnEMailAddressList& AValue) { FCCList.Assign(&AValue); }
  TZnEMailAddressList& Recipients() { return FRecipients; }
  void SetRecipients(const TZnEMailAddressList& AValue) { FRecipients.Assign(&AValue); }
  TZnEMailAddressList& FromList() { return FFromList; }
  void SetFromList(const TZnEMailAddressList& AValue) { FFromList.Assign(&AValue); }
  TZnEMailAddressList& ReplyTo() { return FReplyTo; }
  void SetReplyTo(const TZnEMailAddressList& AValue) { FReplyTo.Assign(&AValue); }
  /// Item 0 of FromList, added (empty) when the list is empty.
  TZnEMailAddressItem* From();
  void SetFrom(const TZnEMailAddressItem& AValue) { From()->Assign(&AValue); }
  TZnEMailAddressItem& Sender() { return FSender; }
  void SetSender(const TZnEMailAddressItem& AValue) { FSender.Assign(&AValue); }
  TZnEMailAddressItem& ReceiptRecipient() { return FReceiptRecipient; }
  void SetReceiptRecipient(const TZnEMailAddressItem& AValue) { FReceiptRecipient.Assign(&AValue); }
  const std::string& CharSet() const { return FCharSet; }
  void SetCharSet(const std::string& AValue) { FCharSet = AValue; }
  const std::string& ContentType() const { return FContentType; }
  void SetContentType(const std::string& AValue) { FContentType = AValue; }
  const std::string& ContentTransferEncoding() const { return FContentTransferEncoding; }
  void SetContentTransferEncoding(const std::string& AValue) { FContentTransferEncoding = AValue; }
  const std::string& ContentDisposition() const { return FContentDisposition; }
  void SetContentDisposition(const std::string& AValue) { FContentDisposition = AValue; }
  /// Local time; 0 means the current time is used when the header is generated.
  TDateTime Date() const { return FDate; }
  void SetDate(TDateTime AValue) { FDate = AValue; }
  bool UseNowForDate() const { return FDate == 0; }
  void SetUseNowForDate(bool AValue);
  TZnMessageEncoding Encoding() const { return FEncoding; }
  /// Also sets AttachmentEncoding: "MIME" for meMIME, "UUE" otherwise.
  void SetEncoding(TZnMessageEncoding AValue);
  TZnHeaderList& ExtraHeaders() { return FExtraHeaders; }
  void SetExtraHeaders(const TStrings& AValue) { FExtraHeaders.Assign(&AValue); }
  TStrings& NewsGroups() { return FNewsGroups; }
  void SetNewsGroups(const TStrings& AValue) { FNewsGroups.Assign(&AValue); }
  bool NoEncode() const { return FNoEncode; }
  void SetNoEncode(bool AValue) { FNoEncode = AValue; }
  bool NoDecode() const { return FNoDecode; }
  void SetNoDecode(bool AValue) { FNoDecode = AValue; }
  const std::string& Organization() const { return FOrganization; }
  void SetOrganization(const std::string& AValue) { FOrganization = AValue; }
  const std::string& References() const { return FReferences; }
  void SetReferences(const std::string& AValue) { FReferences = AValue; }
  const std::string& Subject() const { return FSubject; }
  void SetSubject(const std::string& AValue) { FSubject = AValue; }
  /// Stored bracketed by FixUpMsgID.
  const std::string& InReplyTo() const { return FInReplyTo; }
  void SetInReplyTo(const std::string& AValue) { FInReplyTo = FixUpMsgID(AValue); }
  TZnMessagePriority Priority() const { return FPriority; }
  void SetPriority(TZnMessagePriority AValue) { FPriority = AValue; }
  /// The header lines built by the last GenerateHeader.
  const TZnHeaderList& LastGeneratedHeaders() const { return FLastGeneratedHeaders; }
  bool ConvertPreamble() const { return FConvertPreamble; }
  void SetConvertPreamble(bool AValue) { FConvertPreamble = AValue; }
  bool ExceptionOnBlockedAttachments() const { return FExceptionOnBlockedAttachments; }
  void SetExceptionOnBlockedAttachments(bool AValue) { FExceptionOnBlockedAttachments = AValue; }
  /// The folder of temporary attachment files ("": the system's temporary folder); stored
  /// without a trailing path delimiter.
  const std::string& AttachmentTempDirectory() const { return FAttachmentTempDirectory; }
  void SetAttachmentTempDirectory(const std::string& AValue);

  TZnHeaderList& Headers() { return FHeaders; }
  const TZnHeaderList& Headers() const { return FHeaders; }
  void SetHeaders(const TStrings& AValue) { FHeaders.Assign(&AValue); }
  TZnMessageParts& MessageParts() { return *FMessageParts; }
  TZnMIMEBoundary& MIMEBoundary() { return FMIMEBoundary; }
  /// Stored bracketed by FixUpMsgID.
  const std::string& MsgId() const { return FMsgId; }
  void SetMsgId(const std::string& AValue) { FMsgId = FixUpMsgID(AValue); }
  bool IsMsgSinglePartMime() const { return FIsMsgSinglePartMime; }
  /// Set by the message reader when the whole body is one part.
  void SetIsMsgSinglePartMime(bool AValue) { FIsMsgSinglePartMime = AValue; }

  /// Clears the message and reads it from the file (dot-stuffed, optionally ended by a "."
  /// line); EZnMessageCannotLoad when the file does not exist.
  void LoadFromFile(const std::string& AFileName, bool AHeadersOnly = false);
  /// Clears the message and reads it from AStream in the dot-stuffed form.
  void LoadFromStream(TStream& AStream, bool AHeadersOnly = false);
  /// Writes the message to the file (created or truncated) in the dot-stuffed form with the
  /// final "." line; only this form carries the Bcc header.
  void SaveToFile(const std::string& AFileName, bool AHeadersOnly = false);
  /// Writes the message to AStream dot-stuffed, followed by a "." line unless AHeadersOnly.
  void SaveToStream(TStream& AStream, bool AHeadersOnly = false);
  /// Clears the message and reads it from AStream holding plain message bytes (no
  /// stuffing; the end of the data ends the message).
  void LoadFromRawStream(TStream& AStream, bool AHeadersOnly = false);
  /// Writes the message as plain message bytes: no stuffing and no "." line.
  void SaveToRawStream(TStream& AStream, bool AHeadersOnly = false);
  TZnMessageFlagsSet Flags() const { return FFlags; }
  void SetFlags(TZnMessageFlagsSet AValue) { FFlags = AValue; }
  const std::string& UID() const { return FUID; }
  void SetUID(const std::string& AValue) { FUID = AValue; }
  /// Writes the Bcc header when set (the message's file form sets it while it writes).
  bool WriteBccHeader() const { return FWriteBccHeader; }
  void SetWriteBccHeader(bool AValue) { FWriteBccHeader = AValue; }

  TZnInitializeIsoEvent OnInitializeISO;
  TZnCreateAttachmentEvent OnCreateAttachment;

protected:
  /// Fires OnInitializeISO.
  virtual void DoInitializeISO(TTransfer& VTransferHeader, char& VHeaderEncoding, std::string& VCharSet);

private:
  TStringList FBody;
  TZnEMailAddressList FBccList;
  TZnEMailAddressList FCCList;
  TZnEMailAddressList FRecipients;
  TZnEMailAddressList FFromList;
  TZnEMailAddressList FReplyTo;
  TZnEMailAddressItem FSender;
  TZnEMailAddressItem FReceiptRecipient;
  std::string FCharSet;
  std::string FContentType;
  std::string FContentTransferEncoding;
  std::string FBodyTransferEncoding;
  std::string FContentDisposition;
  TDateTime FDate = 0;
  TZnMessageEncoding FEncoding = meDefault;
  TZnHeaderList FExtraHeaders;
  TStringList FNewsGroups;
  bool FNoEncode = false;
  bool FNoDecode = false;
  std::string FOrganization;
  std::string FReferences;
  std::string FSubject;
  std::string FInReplyTo;
  TZnMessagePriority FPriority = mpNormal;
  TZnHeaderList FLastGeneratedHeaders;
  bool FConvertPreamble = true;
  bool FExceptionOnBlockedAttachments = false;
  std::string FAttachmentTempDirectory;
  TZnHeaderList FHeaders;
  std::unique_ptr<TZnMessageParts> FMessageParts;
  TZnMIMEBoundary FMIMEBoundary;
  std::string FMsgId;
  bool FIsMsgSinglePartMime = false;
  TZnMessageFlagsSet FFlags;
  std::string FUID;
  bool FWriteBccHeader = false;
};

}  // namespace Zarn
