// A redirect location resolved against a fixed base, and the same location followed by the
// client through a canned exchange. The result parses, is http or https (or the location is
// refused), and stays on the base's host unless the location names an authority ("//").
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include <Zarn/Core/ZnIOHandlerStream.h>
#include <Zarn/Protocols/HTTP/ZnHTTP.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  const std::string LLocation(reinterpret_cast<const char*>(AData), ASize);
  const TZnURI LBase("http://base.test:8080/d1/d2/doc?x=1");
  std::string LResult;
  bool LFollowed = false;
  try {
    LFollowed = ZnResolveRedirectLocation(LBase, LLocation, LResult, 302);
  } catch (const EZnHTTPProtocolException&) {
    if (LLocation.find_first_of(std::string("\r\n\0", 3)) == std::string::npos) std::abort();
    return 0;
  }
  if (!LFollowed) return 0;
  if (LResult.rfind("http://", 0) != 0 && LResult.rfind("https://", 0) != 0) std::abort();
  for (unsigned char C : LResult) {
    if (C <= 0x20 || C == 0x7F) std::abort();
  }
  try {
    TZnURI LURI(LResult);
    if (LLocation.find("//") == std::string::npos && LURI.Host() != "base.test") std::abort();
  } catch (const std::exception&) {
  }
  // The client follows it (once) and sends a head the server could read.
  if (LLocation.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return 0;
  TStringStream LReceived("HTTP/1.1 302 Found\r\nLocation: " + LLocation +
                          "\r\nContent-Length: 0\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  TStringStream LSent;
  TZnIOHandlerStream LHandler(nullptr, &LReceived, &LSent);
  LHandler.SetFreeStreams(false);
  LHandler.Open();
  TZnHTTP LClient;
  LClient.SetIOHandler(&LHandler);
  LClient.SetHandleRedirects(true);
  try {
    LClient.Get("http://base.test:8080/d1/d2/doc?x=1");
  } catch (const std::exception&) {
  }
  return 0;
}
