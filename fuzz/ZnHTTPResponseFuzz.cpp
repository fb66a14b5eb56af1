// A response from a peer, replayed into a whole request: status line, interim heads, header
// lines, framing, and gzip or deflate bodies through a compressor, under small limits. The
// request ends with the body or an exception, never a crash or a hang, and the body kept is
// bounded by the limits.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include <Zarn/Core/ZnIOHandlerStream.h>
#include <Zarn/Protocols/Foundation/ZnCompressorZLibEx.h>
#include <Zarn/Protocols/HTTP/ZnHTTP.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  if (ASize < 1) return 0;
  // The first byte picks the method and whether a compressor is assigned.
  const uint8_t LMode = AData[0];
  TStringStream LReceived(std::string(reinterpret_cast<const char*>(AData) + 1, ASize - 1));
  TStringStream LSent;
  TZnIOHandlerStream LHandler(nullptr, &LReceived, &LSent);
  LHandler.SetFreeStreams(false);
  LHandler.SetMaxLineLength(1024);
  LHandler.Open();
  TZnCompressorZLibEx LCompressor;
  LCompressor.SetMaxDecompressedSize(1 << 20);
  {
    TZnHTTP LClient;
    LClient.SetIOHandler(&LHandler);
    LClient.SetMaxHeaderLines(32);
    if (LMode & 1) LClient.SetCompressor(&LCompressor);
    const char* LMethod = (LMode & 2) ? "HEAD" : "GET";
    TStringStream LBody;
    try {
      LClient.DoRequest(LMethod, "http://fuzz.test/x", nullptr, &LBody, {404});
      // A body beyond what the input could hold (or decode to) would be a framing fault.
      if (!(LMode & 1) && LBody.DataString().size() > ASize) std::abort();
      if (LBody.DataString().size() > (size_t{1} << 20)) std::abort();
    } catch (const std::exception&) {
    }
  }
  return 0;
}
