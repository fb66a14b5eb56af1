// SOCKS negotiations against a proxy that answers with the fuzzer's bytes. The first byte
// picks the version, the authentication and the kind of destination; the rest is what the
// proxy sends. Every reply is read with counted reads, so nothing may be read past what
// arrived.
#include <cstddef>
#include <cstdint>
#include <string>

#include <Zarn/Core/ZnIOHandlerStream.h>
#include <Zarn/Core/ZnSocks.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  if (ASize == 0) return 0;
  static const TSocksVersion LVersions[] = {svSocks4, svSocks4A, svSocks5, svSocks5};
  TZnSocksInfo LSocks;
  LSocks.SetVersion(LVersions[AData[0] & 3]);
  LSocks.SetAuthentication((AData[0] & 4) ? saUsernamePassword : saNoAuthentication);
  LSocks.SetUsername("user");
  LSocks.SetPassword("password");
  auto* LReceive = new TStringStream(std::string(reinterpret_cast<const char*>(AData) + 1, ASize - 1));
  TZnIOHandlerStream LHandler(nullptr, LReceive, new TStringStream());
  LHandler.Open();
  // SOCKS 4 resolves names itself: it gets an address, so that no lookup leaves the process.
  const char* LHost = LSocks.Version() == svSocks4 ? "10.0.0.1" : (AData[0] & 8) ? "host.example" : "::1";
  try {
    LSocks.Connect(&LHandler, LHost, 80);
  } catch (const EZnException&) {
    // A refusal or a malformed reply raises the SOCKS error of its own.
  }
  return 0;
}
