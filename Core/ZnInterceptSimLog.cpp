/*
 * Records each block after the base class has passed it through the chained intercepts, so the
 * file holds the data as they left it. The stream doubles as the state: it exists from Connect to
 * Disconnect, SetFilename refuses to work while it exists, and WriteRecord does nothing without
 * it.
 */
#include <Zarn/Core/ZnInterceptSimLog.h>

#include <algorithm>

#include <Zarn/Core/ZnResourceStringsCore.h>

namespace Zarn {

void TZnInterceptSimLog::SetFilename(const std::string& AValue) {
  EZnException::IfAssigned(FStream.get(), RSLogFileAlreadyOpen);
  FFilename = AValue;
}

void TZnInterceptSimLog::Connect(TComponent* AConnection) {
  TZnConnectionIntercept::Connect(AConnection);
  FStream = std::make_unique<TFileCreateStream>(FFilename);
}

void TZnInterceptSimLog::Disconnect() {
  FStream.reset();
  TZnConnectionIntercept::Disconnect();
}

void TZnInterceptSimLog::Receive(TZnBytes& ABuffer) {
  TZnConnectionIntercept::Receive(ABuffer);
  WriteRecord("Recv", ABuffer);
}

void TZnInterceptSimLog::Send(TZnBytes& ABuffer) {
  TZnConnectionIntercept::Send(ABuffer);
  WriteRecord("Send", ABuffer);
}

void TZnInterceptSimLog::WriteRecord(const std::string& ATag, const TZnBytes& ABuffer) {
  if (!FStream) return;
  // A line of printable text ended by CR LF is recorded as text, everything else by length.
  const size_t LSize = ABuffer.size();
  // The size test comes first because LSize - 2 would wrap for shorter blocks. "OK" with CR LF
  // gets the header "Recv:EOL", and so does a bare CR LF, since all_of accepts an empty range. Two
  // lines in one block, "a" and "b" each with CR LF, go by length as "Recv:Bytes:6", because the
  // inner CR is below 32.
  const bool LIsText = LSize > 1 && ABuffer[LSize - 2] == '\r' && ABuffer[LSize - 1] == '\n' &&
                       std::all_of(ABuffer.begin(), ABuffer.end() - 2, [](uint8_t AByte) { return AByte >= 32 && AByte <= 127; });
  const std::string LHeader = ATag + (LIsText ? ":EOL" : ":Bytes:" + IntToStr(static_cast<int64_t>(LSize))) + "\r\n";
  WriteStringToStream(FStream.get(), LHeader);
  WriteTZnBytesToStream(FStream.get(), ABuffer);
  WriteStringToStream(FStream.get(), "\r\n");
}

}  // namespace Zarn
