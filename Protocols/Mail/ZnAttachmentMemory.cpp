/*
 * Keeps the data in one memory stream that serves loading, receiving and direct access, so all of
 * them share a single position. OpenLoadStream and CloseLoadStream bracket a read and put that
 * position back. PrepareTempStream and FinishTempStream bracket a write that replaces the data.
 */
#include <Zarn/Protocols/Mail/ZnAttachmentMemory.h>

namespace Zarn {

TZnAttachmentMemory::TZnAttachmentMemory(TZnMessageParts* AParts) : TZnAttachment(AParts) {}

TZnAttachmentMemory::TZnAttachmentMemory(TZnMessageParts* AParts, TStream& AStream) : TZnAttachment(AParts) {
  SetDataStream(AStream);
}

TZnAttachmentMemory::TZnAttachmentMemory(TZnMessageParts* AParts, const std::string& AString)
    : TZnAttachment(AParts) {
  SetDataString(AString);
}

void TZnAttachmentMemory::SetDataStream(TStream& AValue) {
  // The bytes from the source's position on (a stream that cannot tell its size gives none).
  const int64_t LCount = AValue.Size() - AValue.Position();
  // A source of 10 bytes at position 4 gives 6; one at its end gives none.
  if (LCount > 0) FDataStream.CopyFrom(AValue, LCount);
}

std::string TZnAttachmentMemory::DataString() {
  if (FDataStream.Size() == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(FDataStream.Memory()), static_cast<size_t>(FDataStream.Size()));
}

void TZnAttachmentMemory::SetDataString(const std::string& AValue) {
  FDataStream.Clear();
  FDataStream.WriteBuffer(AValue.data(), static_cast<int64_t>(AValue.size()));
}

TStream* TZnAttachmentMemory::OpenLoadStream() {
  // Each open needs its close first: a second open would save the reading position over the
  // caller's.
  FSavedPosition = FDataStream.Position();
  FDataStream.SetPosition(0);
  return &FDataStream;
}

void TZnAttachmentMemory::CloseLoadStream() { FDataStream.SetPosition(FSavedPosition); }

TStream* TZnAttachmentMemory::PrepareTempStream() {
  FDataStream.Clear();
  return &FDataStream;
}

void TZnAttachmentMemory::FinishTempStream() { FDataStream.SetPosition(0); }

}  // namespace Zarn
