#pragma once
// An attachment part of a message: the base of the classes that keep the data in a file or
// in memory.

#include <Zarn/Protocols/Mail/ZnMessageParts.h>

namespace Zarn {

class TZnAttachment : public TZnMessagePart {
public:
  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& AValue) { FFileName = AValue; }
  std::string ContentDisposition() const { return GetContentDisposition(); }
  std::string ContentTypeName() const { return GetContentTypeName(); }

  /// The Content-Type value before its first ";".
  std::string GetContentType() const override;
  /// The Content-Disposition value before its first ";".
  virtual std::string GetContentDisposition() const;
  /// The NAME= parameter of Content-Type.
  virtual std::string GetContentTypeName() const;
  /// Writes the whole Content-Disposition value ("" deletes it).
  virtual void SetContentDisposition(const std::string& AValue);

  /// The stream that holds the data for sending (owned by the attachment).
  virtual TStream* OpenLoadStream() = 0;
  virtual void CloseLoadStream() = 0;
  /// An empty stream to receive data into (owned by the attachment).
  virtual TStream* PrepareTempStream() = 0;
  virtual void FinishTempStream() = 0;
  /// Creates the file and writes the data to it.
  virtual void SaveToFile(const std::string& AFileName);
  /// Copies all of the data into AStream; the load stream is closed in any case.
  virtual void SaveToStream(TStream& AStream);

  /// From another attachment: Headers, ExtraHeaders and FileName.
  void Assign(const TPersistent* ASource) override;

protected:
  explicit TZnAttachment(TCollection* ACollection) : TZnMessagePart(ACollection) {}

  std::string FFileName;
};

}  // namespace Zarn
