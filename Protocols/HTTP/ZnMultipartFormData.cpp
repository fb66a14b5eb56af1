/*
 * Builds a multipart/form-data request body on demand instead of holding it in memory. Fields are
 * collected first, then ZnRead generates the bytes part by part: a header text, the value or
 * object data, and at the end the closing boundary line. Size computes the same total without
 * reading any data, so FieldSize and ZnRead must agree byte for byte, and fields and their objects
 * must stay unchanged from the moment Size is taken until the last read. Seeking to the start
 * makes the body readable again.
 */
#include <Zarn/Protocols/HTTP/ZnMultipartFormData.h>

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Protocols/HTTP/ZnResourceStringsHTTP.h>

namespace Zarn {

namespace {

constexpr const char* kDefaultContentType = "application/octet-stream";

// Eight hyphens and 16 bytes of the kernel's generator in hexadecimal: no content can be
// crafted to hold a boundary line it cannot guess.
std::string MakeBoundary() {
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
  // collects until all 16 are there. The finished boundary is 40 characters long: 8 hyphens and 32
  // digits.
  std::array<uint8_t, 16> LBytes{};
  size_t LFilled = 0;
  while (LFilled < LBytes.size()) {
    const ssize_t LGot = getrandom(LBytes.data() + LFilled, LBytes.size() - LFilled, 0);
    if (LGot <= 0) {
      if (LGot < 0 && errno == EINTR) continue;
      EZnException::Toss(RSHTTPRandomFailed);
    }
    LFilled += static_cast<size_t>(LGot);
  }
  static constexpr char LDigits[] = "0123456789abcdef";
  std::string LResult = "--------";
  for (const uint8_t B : LBytes) {
    LResult += LDigits[B >> 4];
    LResult += LDigits[B & 0x0F];
  }
  return LResult;
}

// A name or file name inside a quoted header parameter, as HTML forms write it: the quote,
// CR and LF percent-encoded, so that no value can end the parameter or the header.
std::string EscapeParam(const std::string& AValue) {
  // A name such as a"b becomes a%22b. A percent sign is left alone, so the encoding cannot be
  // reversed with certainty.
  std::string LResult;
  LResult.reserve(AValue.size());
  for (const char C : AValue) {
    switch (C) {
      case '"': LResult += "%22"; break;
      case '\r': LResult += "%0D"; break;
      case '\n': LResult += "%0A"; break;
      default: LResult += C;
    }
  }
  return LResult;
}

// A null object gives false here, so AddObject refuses it, while SetFieldObject lets null through
// to clear the field.
bool IsAllowedObject(TObject* AObject) {
  return dynamic_cast<TStream*>(AObject) != nullptr || dynamic_cast<TStrings*>(AObject) != nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TZnFormDataField

TZnFormDataField::TZnFormDataField(TCollection* ACollection) : TCollectionItem(ACollection) {}

TZnFormDataField::~TZnFormDataField() {
  // The flag is set by AddFile alone; an object passed to AddObject or SetFieldObject stays the
  // caller's and must outlive its use by the field.
  if (FCanFreeFieldObject) delete FFieldObject;
}

// An empty value selects a default from the file name as it is at this moment, so the file name
// has to be set first; changing it later does not update the type.
void TZnFormDataField::SetContentType(const std::string& AValue) {
  if (AValue.find_first_of("\r\n") != std::string::npos) EZnException::Toss(RSMFDInvalidContentType);
  if (!AValue.empty()) {
    FContentType = AValue;
  } else if (FFileName.empty()) {
    FContentType = kDefaultContentType;
  } else {
    FContentType = GetMIMETypeFromFile(FFileName);
    if (FContentType.empty()) FContentType = kDefaultContentType;
  }
}

void TZnFormDataField::SetFieldObject(TObject* AValue) {
  // Checked before anything is deleted, so a refused object leaves the field as it was.
  if (AValue && !IsAllowedObject(AValue)) EZnInvalidObjectType::Toss(RSMFDIvalidObjectType);
  if (FCanFreeFieldObject && FFieldObject != AValue) delete FFieldObject;
  FFieldObject = AValue;
  // Whatever is assigned here belongs to the caller, so AddFile has to set the flag again after
  // this call.
  FCanFreeFieldObject = false;
}

TStream* TZnFormDataField::FieldStream() const {
  if (!FFieldObject) return nullptr;
  auto* LStream = dynamic_cast<TStream*>(FFieldObject);
  if (!LStream) EZnInvalidObjectType::Toss(RSMFDIvalidObjectType);
  return LStream;
}

TStrings* TZnFormDataField::FieldStrings() const {
  if (!FFieldObject) return nullptr;
  auto* LStrings = dynamic_cast<TStrings*>(FFieldObject);
  if (!LStrings) EZnInvalidObjectType::Toss(RSMFDIvalidObjectType);
  return LStrings;
}

const std::string& TZnFormDataField::Boundary() const {
  // Static because the function returns a reference, which must stay valid for a field that has no
  // collection or parent stream.
  static const std::string LNone;
  auto* LFields = static_cast<TZnFormDataFields*>(Collection());
  return LFields && LFields->MultipartFormDataStream() ? LFields->MultipartFormDataStream()->Boundary() : LNone;
}

// For a plain value this is the whole part with its final CR LF. For an object it is the header
// only; ZnRead supplies the data and the CR LF after it, which FieldSize counts as 2. With the
// 40-character boundary, field "a" with value "b" takes 91 bytes.
std::string TZnFormDataField::FormatField() const {
  std::string LResult = "--" + Boundary() + "\r\nContent-Disposition: form-data; name=\"" + EscapeParam(FFieldName) + "\"";
  if (!FFieldObject) return LResult + "\r\n\r\n" + FFieldValue + "\r\n";
  // An object's data starts right after the blank line that ends its header.
  if (!FFileName.empty()) LResult += "; filename=\"" + EscapeParam(FFileName) + "\"";
  LResult += "\r\n";
  if (!FContentType.empty()) LResult += "Content-Type: " + FContentType + "\r\n";
  return LResult + "\r\n";
}

int64_t TZnFormDataField::FieldSize() const {
  int64_t LSize = static_cast<int64_t>(FormatField().size());
  if (auto* LStrings = dynamic_cast<TStrings*>(FFieldObject)) {
    LSize += static_cast<int64_t>(LStrings->Text().size()) + 2;
  } else if (auto* LStream = dynamic_cast<TStream*>(FFieldObject)) {
    // The full size counts whatever the stream's current position, because ZnRead rewinds it
    // before reading.
    LSize += LStream->Size() + 2;
  }
  return LSize;
}

// ---------------------------------------------------------------------------------------
// TZnFormDataFields

TZnFormDataFields::TZnFormDataFields(TZnMultiPartFormDataStream* AMPStream)
    : TCollection(CollectionItemMaker<TZnFormDataField>()), FParentStream(AMPStream) {}

// ---------------------------------------------------------------------------------------
// TZnMultiPartFormDataStream

TZnMultiPartFormDataStream::TZnMultiPartFormDataStream()
    : FBoundary(MakeBoundary()),
      FRequestContentType("multipart/form-data; boundary=" + FBoundary),
      FFields(std::make_unique<TZnFormDataFields>(this)) {}

TZnMultiPartFormDataStream::~TZnMultiPartFormDataStream() = default;

TZnFormDataField* TZnMultiPartFormDataStream::AddFormField(const std::string& AFieldName,
                                                           const std::string& AFieldValue) {
  TZnFormDataField* LItem = FFields->Add();
  LItem->SetFieldName(AFieldName);
  LItem->SetFieldValue(AFieldValue);
  return LItem;
}

TZnFormDataField* TZnMultiPartFormDataStream::AddObject(const std::string& AFieldName, const std::string& AContentType,
                                                        TObject* AFieldObject, const std::string& AFileName) {
  // Both checks run before the item is added, so a refused argument leaves no half-filled part in
  // the body.
  if (!IsAllowedObject(AFieldObject)) EZnInvalidObjectType::Toss(RSMFDIvalidObjectType);
  if (AContentType.find_first_of("\r\n") != std::string::npos) EZnException::Toss(RSMFDInvalidContentType);
  TZnFormDataField* LItem = FFields->Add();
  LItem->SetFieldName(AFieldName);
  LItem->SetFileName(AFileName);
  LItem->SetFieldObject(AFieldObject);
  LItem->SetContentType(AContentType);
  return LItem;
}

TZnFormDataField* TZnMultiPartFormDataStream::AddFile(const std::string& AFieldName, const std::string& AFileName,
                                                      const std::string& AContentType) {
  // Opened before the part is added, so a file that cannot be opened changes nothing. The
  // unique_ptr frees the stream if AddObject raises; once the item's flag is set, the item owns it
  // and release prevents a second delete.
  auto LStream = std::make_unique<TReadFileExclusiveStream>(AFileName);
  TZnFormDataField* LItem = AddObject(AFieldName, AContentType, LStream.get(), AFileName);
  LItem->FCanFreeFieldObject = true;
  LStream.release();
  return LItem;
}

int64_t TZnMultiPartFormDataStream::Size() {
  int64_t LTotal = 0;
  for (int I = 0; I < FFields->Count(); ++I) LTotal += FFields->Items(I)->FieldSize();
  // A body holding only the 91-byte field above totals 91 + 40 + 6 = 137 bytes.
  return LTotal + static_cast<int64_t>(FBoundary.size()) + 6;  // "--" boundary "--" CR LF
}

int32_t TZnMultiPartFormDataStream::ZnRead(TZnBytes& VBuffer, int32_t AOffset, int32_t ACount) {
  // A range outside the buffer reads as 0 bytes instead of raising. The sum is formed in size_t,
  // where two large int32_t values cannot overflow.
  if (ACount <= 0 || AOffset < 0 || static_cast<size_t>(AOffset) + static_cast<size_t>(ACount) > VBuffer.size()) return 0;
  // The reading state is set up at the first read and again after ZnSeek has returned to the
  // start; fields added before that point are included.
  if (!FInitialized) {
    FCurrentItem = 0;
    FPending.clear();
    FPendingPos = 0;
    FInputStream = nullptr;
    FInputLeft = 0;
    FInitialized = true;
  }
  uint8_t* LOut = VBuffer.data() + AOffset;
  int32_t LDone = 0;
  // Each pass serves the pending text first, then the open stream, then prepares the next part, so
  // one call can span several parts and comes back short only at the end. The 137-byte body read
  // in blocks of 100 gives 100, 37 and then 0.
  while (LDone < ACount) {
    if (FPendingPos < FPending.size()) {
      const size_t LCount = std::min(FPending.size() - FPendingPos, static_cast<size_t>(ACount - LDone));
      std::memcpy(LOut + LDone, FPending.data() + FPendingPos, LCount);
      FPendingPos += LCount;
      LDone += static_cast<int32_t>(LCount);
      continue;
    }
    if (FInputStream) {
      // Exactly the bytes counted in the size when the part began: a stream that ends
      // early would make the body disagree with its Content-Length.
      if (FInputLeft > 0) {
        const int64_t LWant = std::min<int64_t>(FInputLeft, ACount - LDone);
        const int64_t LGot = FInputStream->Read(LOut + LDone, LWant);
        if (LGot <= 0) EZnException::Toss(RSMFDFieldDataTooShort);
        FInputLeft -= LGot;
        LDone += static_cast<int32_t>(LGot);
        continue;
      }
      // Rewound so that the same stream can be read again. Only now does the item count as done,
      // and its closing CR LF is queued.
      FInputStream->SetPosition(0);
      FInputStream = nullptr;
      ++FCurrentItem;
      FPending = "\r\n";
      FPendingPos = 0;
      continue;
    }
    const int LCount = FFields->Count();
    if (FCurrentItem < LCount) {
      TZnFormDataField* LItem = FFields->Items(FCurrentItem);
      FPending = LItem->FormatField();
      FPendingPos = 0;
      if (auto* LStrings = dynamic_cast<TStrings*>(LItem->FieldObject())) {
        // The text is copied whole into the pending buffer, so the item is finished at once; a
        // stream stays the current item until its last byte is out.
        FPending += LStrings->Text() + "\r\n";
        ++FCurrentItem;
      } else if (auto* LStream = dynamic_cast<TStream*>(LItem->FieldObject())) {
        FInputStream = LStream;
        // Fixed here, so data appended to the stream during the read is not sent.
        FInputLeft = LStream->Size();
        LStream->SetPosition(0);
      } else {
        ++FCurrentItem;
      }
    } else if (FCurrentItem == LCount) {
      FPending = "--" + FBoundary + "--\r\n";
      FPendingPos = 0;
      // Moves the index past the count, which marks the end: with two fields, index 2 queues the
      // closing line and index 3 leaves the loop.
      ++FCurrentItem;
    } else {
      break;
    }
  }
  FPosition += LDone;
  return LDone;
}

int32_t TZnMultiPartFormDataStream::ZnWrite(const TZnBytes&, int32_t, int32_t) {
  EZnException::Toss(RSUnsupportedOperation);
}

void TZnMultiPartFormDataStream::ZnSetSize(int64_t) { EZnException::Toss(RSUnsupportedOperation); }

// Only a seek to offset 0 from the beginning changes anything. A seek from the end answers with
// the total size and leaves the reading position alone, and other seeks just report that position.
int64_t TZnMultiPartFormDataStream::ZnSeek(int64_t AOffset, TSeekOrigin AOrigin) {
  if (AOrigin == soBeginning && AOffset == 0) {
    FPosition = 0;
    // A stream abandoned halfway is put back to its start here, because the restart in ZnRead
    // merely forgets it.
    if (FInputStream) FInputStream->SetPosition(0);
    FInitialized = false;
    return 0;
  }
  if (AOrigin == soEnd) return Size();
  return FPosition;
}

}  // namespace Zarn
