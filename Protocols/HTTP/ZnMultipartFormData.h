#pragma once
// A read-only stream that produces a "multipart/form-data" request body (RFC 7578) on
// demand from a list of fields: plain values, string lists, streams and files. Field
// headers are made and field data is read from its source as the stream is read; its size
// (a seek from the end) is exactly the bytes it produces, and a seek to 0 starts it over.

#include <cstdint>
#include <memory>
#include <string>

#include <Zarn/Rtl/Classes.h>
#include <Zarn/System/ZnException.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

/// A field object that is neither a TStream nor a TStrings.
ZN_EXCEPTION_CLASS(EZnInvalidObjectType, EZnException);

class TZnMultiPartFormDataStream;
class TZnFormDataFields;

class TZnFormDataField : public TCollectionItem {
public:
  explicit TZnFormDataField(TCollection* ACollection);
  ~TZnFormDataField() override;

  const std::string& FieldName() const { return FFieldName; }
  void SetFieldName(const std::string& AValue) { FFieldName = AValue; }
  const std::string& FieldValue() const { return FFieldValue; }
  void SetFieldValue(const std::string& AValue) { FFieldValue = AValue; }
  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& AValue) { FFileName = AValue; }
  const std::string& ContentType() const { return FContentType; }
  /// An empty value applies the default: "application/octet-stream" without a file name,
  /// else the type registered for the file name's extension. CR or LF raise EZnException.
  void SetContentType(const std::string& AValue);

  /// A TStream or TStrings whose content is sent (not owned); nullptr for a plain field.
  TObject* FieldObject() const { return FFieldObject; }
  /// Raises EZnInvalidObjectType for any other class; frees an object the field owned.
  void SetFieldObject(TObject* AValue);
  /// nullptr without an object; EZnInvalidObjectType when the object is of the other kind.
  TStream* FieldStream() const;
  void SetFieldStream(TStream* AValue) { SetFieldObject(AValue); }
  TStrings* FieldStrings() const;
  void SetFieldStrings(TStrings* AValue) { SetFieldObject(AValue); }

  /// The bytes this field contributes to the body.
  int64_t FieldSize() const;
  /// The part's header: the delimiter line, Content-Disposition, the Content-Type of an
  /// object field and the blank line (and, for a plain field, its value and CR LF).
  std::string FormatField() const;

private:
  friend class TZnMultiPartFormDataStream;
  const std::string& Boundary() const;

  std::string FFieldName;
  std::string FFieldValue;
  std::string FFileName;
  std::string FContentType;
  TObject* FFieldObject = nullptr;
  bool FCanFreeFieldObject = false;
};

class TZnFormDataFields : public TCollection {
public:
  explicit TZnFormDataFields(TZnMultiPartFormDataStream* AMPStream);

  TZnFormDataField* Add() { return static_cast<TZnFormDataField*>(TCollection::Add()); }
  TZnFormDataField* Items(int AIndex) const { return ItemAs<TZnFormDataField>(AIndex); }
  TZnMultiPartFormDataStream* MultipartFormDataStream() const { return FParentStream; }

private:
  TZnMultiPartFormDataStream* FParentStream;
};

class TZnMultiPartFormDataStream : public TZnBaseStream {
public:
  /// The boundary is eight hyphens and 16 random bytes as hexadecimal (40 characters).
  TZnMultiPartFormDataStream();
  ~TZnMultiPartFormDataStream() override;

  const std::string& Boundary() const { return FBoundary; }
  /// "multipart/form-data; boundary=" and the boundary.
  const std::string& RequestContentType() const { return FRequestContentType; }
  TZnFormDataFields& Fields() { return *FFields; }

  /// A plain field.
  TZnFormDataField* AddFormField(const std::string& AFieldName, const std::string& AFieldValue);
  /// A field sending AFieldObject (a TStream or TStrings, not owned).
  TZnFormDataField* AddObject(const std::string& AFieldName, const std::string& AContentType,
                              TObject* AFieldObject, const std::string& AFileName = std::string());
  /// A field sending the file, opened read-only with other writers denied and kept open
  /// until the stream is destroyed; its name is sent as the file name.
  TZnFormDataField* AddFile(const std::string& AFieldName, const std::string& AFileName,
                            const std::string& AContentType = std::string());

  int64_t Size() override;

protected:
  int32_t ZnRead(TZnBytes& VBuffer, int32_t AOffset, int32_t ACount) override;
  /// Raise EZnException "Unsupported operation.".
  int32_t ZnWrite(const TZnBytes& ABuffer, int32_t AOffset, int32_t ACount) override;
  void ZnSetSize(int64_t ANewSize) override;
  /// From the beginning with 0 rewinds; from the end gives the size; otherwise the current
  /// position, unmoved.
  int64_t ZnSeek(int64_t AOffset, TSeekOrigin AOrigin) override;

private:
  std::string FBoundary;
  std::string FRequestContentType;
  std::unique_ptr<TZnFormDataFields> FFields;
  int64_t FPosition = 0;
  std::string FPending;
  size_t FPendingPos = 0;
  int FCurrentItem = 0;
  TStream* FInputStream = nullptr;  // the field stream being copied, not owned
  int64_t FInputLeft = 0;           // its bytes still to copy (its size when the part began)
  bool FInitialized = false;
};

}  // namespace Zarn
