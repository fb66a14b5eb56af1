#pragma once
// The parts of a message (text parts and attachments) and the owned collection that holds
// them.

#include <memory>
#include <string>

#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/Protocols/Foundation/ZnHeaderList.h>
#include <Zarn/Rtl/Classes.h>

namespace Zarn {

class TZnMessage;
class TZnMessageParts;
class TZnMessageEncoderInfo;

/// Raised when the abstract part class itself would be made.
ZN_EXCEPTION_CLASS(EZnCanNotCreateMessagePart, EZnMessageException);

enum TZnMessagePartType { mptText, mptAttachment };

/// The text of AHeaderLine after the first ASubItem ("NAME=", "CHARSET="), searched without
/// regard to case: up to the next double quote when it starts with one, else up to ";" or
/// the end. "" when ASubItem does not occur.
std::string ExtractHeaderSubItem(const std::string& AHeaderLine, const std::string& ASubItem);
/// AValue up to its first ";", trimmed.
std::string ExtractHeaderMediaType(const std::string& AValue);

/// One part of a message. The class is abstract: its descendants are TZnText and the
/// attachment classes, made with the message's part collection as their collection.
class TZnMessagePart : public TCollectionItem {
public:
  ~TZnMessagePart() override;
  void Assign(const TPersistent* ASource) override;

  /// The media type the writer uses; the reader fills it from the part's header.
  std::string ContentType() const { return GetContentType(); }
  /// The transfer encoding.
  std::string ContentTransfer() const { return GetContentTransfer(); }
  std::string ContentID() const { return GetContentID(); }
  std::string ContentLocation() const { return GetContentLocation(); }
  virtual std::string GetContentType() const;
  virtual std::string GetContentTransfer() const;
  virtual std::string GetContentID() const;
  virtual std::string GetContentLocation() const;
  /// The header accessors write Headers; "" deletes the line.
  virtual void SetContentType(const std::string& AValue);
  virtual void SetContentTransfer(const std::string& AValue);
  virtual void SetContentID(const std::string& AValue);
  virtual void SetContentLocation(const std::string& AValue);
  std::string ContentDescription() const { return FHeaders.GetValue("Content-Description"); }
  void SetContentDescription(const std::string& AValue) { FHeaders.SetValue("Content-Description", AValue); }
  const std::string& CharSet() const { return FCharSet; }
  virtual void SetCharSet(const std::string& AValue) { FCharSet = AValue; }
  virtual TZnMessagePartType PartType() const { return mptAttachment; }

  /// The index in the message's parts of the multipart part that holds this one; -1 for
  /// the top level.
  int ParentPart() const { return FParentPart; }
  void SetParentPart(int AValue) { FParentPart = AValue; }
  /// Lines written as they stand into the part header (checked like every header line).
  TZnHeaderList& ExtraHeaders() { return FExtraHeaders; }
  const TZnHeaderList& ExtraHeaders() const { return FExtraHeaders; }
  void SetExtraHeaders(const TStrings& AValue) { FExtraHeaders.Assign(&AValue); }
  /// The part's own MIME header lines.
  TZnHeaderList& Headers() { return FHeaders; }
  const TZnHeaderList& Headers() const { return FHeaders; }
  /// The boundary that delimits the part, filled by the reader.
  const std::string& Boundary() const { return FBoundary; }
  void SetBoundary(const std::string& AValue) { FBoundary = AValue; }
  bool IsEncoded() const { return FIsEncoded; }
  void SetIsEncoded(bool AValue) { FIsEncoded = AValue; }

  /// The collection that holds the part (nullptr when none).
  TZnMessageParts* Parts() const;
  /// The message that owns the part's collection (nullptr when none).
  TZnMessage* OwnerMessage() const;

protected:
  explicit TZnMessagePart(TCollection* ACollection);

  std::string FCharSet;
  std::string FBoundary;
  bool FIsEncoded = false;
  int FParentPart = -1;
  TZnHeaderList FHeaders;
  TZnHeaderList FExtraHeaders;
};

/// The parts of one message, in order; the parts are owned.
class TZnMessageParts : public TCollection {
public:
  explicit TZnMessageParts(TPersistent* AOwner = nullptr);

  TPersistent* GetOwner() const override { return FOwner; }
  TZnMessagePart* Items(int AIndex) const { return ItemAs<TZnMessagePart>(AIndex); }
  void SetItems(int AIndex, const TZnMessagePart* AValue) { Items(AIndex)->Assign(AValue); }
  /// The owning message (nullptr when the owner is no message).
  TZnMessage* GetOwnerMessage() const;

  /// Refreshes the three counters.
  void CountParts();
  int AttachmentCount() const { return FAttachmentCount; }
  int TextPartCount() const { return FTextPartCount; }
  int RelatedPartCount() const { return FRelatedPartCount; }

  /// The name of the encoder attachments are sent with ("MIME" at creation); setting it
  /// looks the name up in the encoder registry (an unknown name raises EZnException).
  const std::string& AttachmentEncoding() const { return FAttachmentEncoding; }
  void SetAttachmentEncoding(const std::string& AValue);
  /// The encoder info registered under AttachmentEncoding.
  TZnMessageEncoderInfo* MessageEncoderInfo() const;

private:
  TPersistent* FOwner;
  std::string FAttachmentEncoding = "MIME";
  mutable TZnMessageEncoderInfo* FMessageEncoderInfo = nullptr;  // looked up on first use
  int FAttachmentCount = 0;
  int FTextPartCount = 0;
  int FRelatedPartCount = 0;
};

}  // namespace Zarn
