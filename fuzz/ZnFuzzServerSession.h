// What the command servers' fuzz targets share: a connection over two string streams, and
// one session served on it.
#pragma once

#include <Zarn/Core/ZnIOHandlerStream.h>
#include <Zarn/Core/ZnTCPConnection.h>

namespace ZnFuzz {

/// A connection that reads AReceived and writes to ASent, with lines of at most 512 bytes.
/// The streams stay the caller's: a QUIT closes the connection, and what was sent is read
/// after it.
class TStreamConnection {
public:
  TStreamConnection(Zarn::TStream* AReceived, Zarn::TStream* ASent) {
    auto* LHandler = new Zarn::TZnIOHandlerStream(nullptr, AReceived, ASent);
    LHandler->SetFreeStreams(false);
    LHandler->SetMaxLineLength(512);
    FConnection.SetIOHandler(LHandler);
    FConnection.SetManagedIOHandler(true);
    LHandler->Open();
  }
  Zarn::TZnTCPConnection* Get() { return &FConnection; }

private:
  Zarn::TZnTCPConnection FConnection;
};

/// Greets on AContext, then serves its commands until the server ends the session (at most
/// 10000). True when an exception ended it: the end of the input or a line over the limit,
/// met while reading a command or what the command reads (which may then lack its final
/// reply).
template <class TServer, class TContext>
bool ServeSession(TServer& AServer, TContext& AContext) {
  try {
    AServer.Connect(&AContext);
    for (int I = 0; I < 10000 && AServer.Serve(&AContext); ++I) {
    }
  } catch (const Zarn::EZnException&) {
    return true;
  }
  return false;
}

}  // namespace ZnFuzz
