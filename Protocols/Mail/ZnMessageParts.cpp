/*
 * Keeps the MIME data of message parts and the collection that owns them. The content accessors
 * have no fields of their own: they read and write lines of the part's header list. A part finds
 * its message through its collection, whose owner may or may not be a message. The collection's
 * item factory throws, so parts come from constructing a concrete part class with the collection.
 */
#include <Zarn/Protocols/Mail/ZnMessageParts.h>

#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Protocols/Mail/ZnMessage.h>
#include <Zarn/Protocols/Mail/ZnMessageCoder.h>

namespace Zarn {

std::string ExtractHeaderSubItem(const std::string& AHeaderLine, const std::string& ASubItem) {
  // The position found in the upper-cased copy is applied to the original line, so UpperCase must
  // keep the length.
  const size_t LPos = UpperCase(AHeaderLine).find(UpperCase(ASubItem));
  // An empty name would match at position 0, so it is ruled out here.
  if (ASubItem.empty() || LPos == std::string::npos) return std::string();
  const std::string LRest = AHeaderLine.substr(LPos + ASubItem.size());
  // For CHARSET= the line text/plain; charset="utf-8"; x=1 gives utf-8. Without a closing quote
  // the whole rest is returned.
  if (!LRest.empty() && LRest[0] == '"') {
    const size_t LEnd = LRest.find('"', 1);
    return LRest.substr(1, LEnd == std::string::npos ? std::string::npos : LEnd - 1);
  }
  return LRest.substr(0, LRest.find(';'));
}

std::string ExtractHeaderMediaType(const std::string& AValue) { return Trim(AValue.substr(0, AValue.find(';'))); }

// ---------------------------------------------------------------------------------------
// TZnMessagePart

TZnMessagePart::TZnMessagePart(TCollection* ACollection) : TCollectionItem(ACollection) {}

TZnMessagePart::~TZnMessagePart() = default;

void TZnMessagePart::Assign(const TPersistent* ASource) {
  const auto* LSource = dynamic_cast<const TZnMessagePart*>(ASource);
  // Requires the very same class, not just a related one. The two header lists are copied; parent
  // index, boundary and character set stay as they were.
  if (LSource && LSource->ClassName() == ClassName()) {
    FHeaders.Assign(&LSource->FHeaders);
    FExtraHeaders.Assign(&LSource->FExtraHeaders);
    return;
  }
  TCollectionItem::Assign(ASource);
}

std::string TZnMessagePart::GetContentType() const { return FHeaders.GetValue("Content-Type"); }
std::string TZnMessagePart::GetContentTransfer() const { return FHeaders.GetValue("Content-Transfer-Encoding"); }
std::string TZnMessagePart::GetContentID() const { return FHeaders.GetValue("Content-ID"); }
std::string TZnMessagePart::GetContentLocation() const { return FHeaders.GetValue("Content-Location"); }
void TZnMessagePart::SetContentType(const std::string& AValue) { FHeaders.SetValue("Content-Type", AValue); }
void TZnMessagePart::SetContentTransfer(const std::string& AValue) {
  FHeaders.SetValue("Content-Transfer-Encoding", AValue);
}
void TZnMessagePart::SetContentID(const std::string& AValue) { FHeaders.SetValue("Content-ID", AValue); }
void TZnMessagePart::SetContentLocation(const std::string& AValue) { FHeaders.SetValue("Content-Location", AValue); }

// The cast also yields nullptr when the part sits in some other kind of collection.
TZnMessageParts* TZnMessagePart::Parts() const { return dynamic_cast<TZnMessageParts*>(Collection()); }

TZnMessage* TZnMessagePart::OwnerMessage() const {
  TZnMessageParts* LParts = Parts();
  return LParts ? LParts->GetOwnerMessage() : nullptr;
}

// ---------------------------------------------------------------------------------------
// TZnMessageParts

TZnMessageParts::TZnMessageParts(TPersistent* AOwner)
    : TCollection([](TCollection*) -> TCollectionItem* { throw EZnCanNotCreateMessagePart(RSTZnMessagePartCreate); }),
      FOwner(AOwner) {}

TZnMessage* TZnMessageParts::GetOwnerMessage() const { return dynamic_cast<TZnMessage*>(FOwner); }

void TZnMessageParts::CountParts() {
  // The counters hold the state of the last call and do not follow later additions or removals.
  FAttachmentCount = FTextPartCount = FRelatedPartCount = 0;
  for (int I = 0; I < Count(); ++I) {
    TZnMessagePart* LPart = Items(I);
    // Related parts are counted on top of their kind: a text part plus an attachment with a
    // Content-ID gives 1 text, 1 attachment, 1 related.
    if (!LPart->ContentID().empty()) ++FRelatedPartCount;
    if (LPart->PartType() == mptText)
      ++FTextPartCount;
    else
      ++FAttachmentCount;
  }
}

void TZnMessageParts::SetAttachmentEncoding(const std::string& AValue) {
  // The lookup comes first, so a failure leaves both the old name and the old encoder in place.
  TZnMessageEncoderInfo* LInfo = TZnMessageEncoderList::ByName(AValue);  // raises for an unknown name
  FMessageEncoderInfo = LInfo;
  FAttachmentEncoding = AValue;
}

TZnMessageEncoderInfo* TZnMessageParts::MessageEncoderInfo() const {
  if (!FMessageEncoderInfo) FMessageEncoderInfo = TZnMessageEncoderList::ByName(FAttachmentEncoding);
  return FMessageEncoderInfo;
}

}  // namespace Zarn
