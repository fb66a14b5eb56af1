#pragma once
// An attachment whose data lies in an owned memory stream.

#include <Zarn/Protocols/Mail/ZnAttachment.h>

namespace Zarn {

class TZnAttachmentMemory : public TZnAttachment {
public:
  /// An empty attachment.
  explicit TZnAttachmentMemory(TZnMessageParts* AParts);
  /// The Size bytes of AStream from its current position.
  TZnAttachmentMemory(TZnMessageParts* AParts, TStream& AStream);
  /// DataString := AString.
  TZnAttachmentMemory(TZnMessageParts* AParts, const std::string& AString);

  TMemoryStream& DataStream() { return FDataStream; }
  /// Copies Size bytes of AValue, read from its current position, into the memory stream at
  /// the memory stream's own position.
  void SetDataStream(TStream& AValue);
  /// The whole data as text (the position is kept); setting replaces the data.
  std::string DataString();
  void SetDataString(const std::string& AValue);

  /// Remembers the position, rewinds and gives the data.
  TStream* OpenLoadStream() override;
  /// Restores the remembered position.
  void CloseLoadStream() override;
  /// Empties the data and gives the stream.
  TStream* PrepareTempStream() override;
  /// Rewinds.
  void FinishTempStream() override;

private:
  TMemoryStream FDataStream;
  int64_t FSavedPosition = 0;
};

}  // namespace Zarn
