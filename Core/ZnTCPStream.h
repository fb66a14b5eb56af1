#pragma once
// A stream over a connection: writes send the bytes through the connection's I/O handler,
// reads take exactly the count asked (waiting as needed). It cannot seek.

#include <cstdint>

#include <Zarn/Rtl/Classes.h>

namespace Zarn {

class TZnTCPConnection;

class TZnTCPStream : public TStream {
public:
  /// AConnection is not owned and must outlive the stream.
  explicit TZnTCPStream(TZnTCPConnection* AConnection) : FConnection(AConnection) {}

  TZnTCPConnection* Connection() const { return FConnection; }

  /// Reads exactly ACount bytes and returns ACount.
  int64_t Read(void* ABuffer, int64_t ACount) override;
  /// Sends the bytes and returns ACount.
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  /// Always 0: a connection has no position.
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  /// Does nothing.
  void SetSize(int64_t ANewSize) override;

private:
  TZnTCPConnection* FConnection;
};

}  // namespace Zarn
