// A chunked body from a peer: the decoder ends (with the body or a framing error) and the
// count it returns is what it wrote.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Core/ZnIOHandlerStream.h>
#include <Zarn/Protocols/HTTP/ZnHTTPRoutines.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  TZnIOHandlerStream LHandler(nullptr, new TStringStream(std::string(reinterpret_cast<const char*>(AData), ASize)),
                              nullptr);
  LHandler.SetMaxLineLength(1024);
  LHandler.Open();
  TStringStream LBody;
  TStringList LTrailers;
  try {
    const int64_t LCount = ZnReadChunkedBody(LHandler, &LBody, &LTrailers, 8);
    if (LCount != static_cast<int64_t>(LBody.DataString().size())) std::abort();
    if (LTrailers.Count() > 8) std::abort();
  } catch (const EZnException&) {
  }
  return 0;
}
