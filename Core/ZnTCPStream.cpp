/*
 * Passes stream reads and writes to whichever I/O handler the connection holds at that moment,
 * keeping no position or buffered bytes between calls.
 */
#include <Zarn/Core/ZnTCPStream.h>

#include <algorithm>
#include <cstring>

#include <Zarn/Core/ZnTCPConnection.h>

namespace Zarn {

int64_t TZnTCPStream::Read(void* ABuffer, int64_t ACount) {
  auto LDest = static_cast<uint8_t*>(ABuffer);
  TZnBytes LBytes;
  // The handler reads counts of 32 bits; larger reads go in pieces.
  for (int64_t LDone = 0; LDone < ACount;) {
    // A read of 3,000,000,000 bytes takes pieces of 2,147,483,647 and 852,516,353.
    const int32_t LPiece = static_cast<int32_t>(std::min<int64_t>(ACount - LDone, MaxInt));
    // False replaces the previous piece instead of appending to it, so each copy starts at the
    // front of LBytes.
    FConnection->IOHandler()->ReadBytes(LBytes, LPiece, false);
    std::memcpy(LDest + LDone, LBytes.data(), static_cast<size_t>(LPiece));
    LDone += LPiece;
  }
  return ACount;
}

int64_t TZnTCPStream::Write(const void* ABuffer, int64_t ACount) {
  // A zero or negative count sends nothing and is still returned.
  if (ACount > 0) {
    const auto LSource = static_cast<const uint8_t*>(ABuffer);
    FConnection->IOHandler()->Write(TZnBytes(LSource, LSource + ACount));
  }
  return ACount;
}

int64_t TZnTCPStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  (void)AOffset, (void)AOrigin;
  return 0;
}

void TZnTCPStream::SetSize(int64_t ANewSize) { (void)ANewSize; }

}  // namespace Zarn
