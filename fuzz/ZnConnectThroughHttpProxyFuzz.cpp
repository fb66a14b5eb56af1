// CONNECT through an HTTP proxy that answers with the fuzzer's bytes: the answer is read
// with bounded lines and counted reads, and anything but a well-formed 200 raises.
#include <cstddef>
#include <cstdint>
#include <string>

#include <Zarn/Core/ZnIOHandlerStream.h>
#include <Zarn/Protocols/HTTP/ZnConnectThroughHttpProxy.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  if (ASize == 0) return 0;
  TZnConnectThroughHttpProxy LProxy;
  LProxy.SetEnabled(true);
  if (AData[0] & 1) {
    LProxy.SetUsername("user");
    LProxy.SetPassword("password");
  }
  auto* LReceive = new TStringStream(std::string(reinterpret_cast<const char*>(AData) + 1, ASize - 1));
  TZnIOHandlerStream LHandler(nullptr, LReceive, new TStringStream());
  LHandler.Open();
  try {
    LProxy.Connect(&LHandler, (AData[0] & 2) ? "::1" : "host.example", 443);
  } catch (const EZnException&) {
  }
  return 0;
}
