// The SOCKS server's request reader (version byte, SOCKS 4 request, SOCKS 5 method
// negotiation with the RFC 1929 login, SOCKS 5 request) over a stream I/O handler holding
// the fuzzer's bytes. The first byte picks the settings: bit 0 logins required, bit 1 the
// CONNECT and BIND handlers assigned (allowing everything), bit 2 a login handler. The
// outbound connect is replaced by one that only counts. Oracles: nothing crashes; a user
// id, host or login never exceeds what one length byte (or the user id bound) allows; and
// with no handler assigned no connect is ever attempted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <Zarn/Core/ZnIOHandlerStream.h>
#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/Protocols/LineServices/ZnSocksServer.h>

namespace {

using namespace Zarn;

class TCountingSocksServer : public TZnSocksServer {
public:
  int Attempts = 0;
  bool Run(TZnContext* AContext) { return DoExecute(AContext); }

protected:
  std::unique_ptr<TZnTCPClient> ConnectTarget(TZnSocksServerContext*, const std::string&, int32_t) override {
    ++Attempts;
    throw EZnException("no outbound connections while fuzzing");
  }
};

void Check(bool ACondition) {
  if (!ACondition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize == 0) return 0;
  const uint8_t LFlags = AData[0];
  TCountingSocksServer LServer;
  LServer.SetSocks5NeedsAuthentication(LFlags & 1);
  const bool LHandlers = LFlags & 2;
  if (LHandlers) {
    auto LAllow = [](TZnSocksServerContext*, const std::string& AUserId, std::string& AHost, int32_t& APort,
                     bool&) {
      Check(AUserId.size() <= size_t(TZnCustomSocksServer::MaxUserIdLength));
      Check(AHost.size() <= 255);
      Check(APort >= 0 && APort <= 65535);
    };
    LServer.OnBeforeConnect = LAllow;
    LServer.OnBeforeBind = LAllow;
  }
  if (LFlags & 4) {
    LServer.OnAuthenticate = [](TZnSocksServerContext*, const std::string& AUser, const std::string& APass,
                                bool& AOk) {
      Check(AUser.size() <= 255 && APass.size() <= 255);
      AOk = AUser == "user";
    };
  }
  auto* LReceive = new TStringStream(std::string(reinterpret_cast<const char*>(AData) + 1, ASize - 1));
  TZnIOHandlerStream LHandler(nullptr, LReceive, new TStringStream());
  TZnTCPConnection LConnection;
  LConnection.SetIOHandler(&LHandler);
  LHandler.Open();
  TZnSocksServerContext LContext(&LConnection, nullptr);
  LContext.SetOwnsConnection(false);
  // Each pass reads one request, as the server's connection thread does.
  for (int I = 0; I < 64; ++I) {
    try {
      if (!LServer.Run(&LContext)) break;
    } catch (const Exception&) {
      // A malformed or refused request raises its own exception; the data ending raises too.
      break;
    }
  }
  if (!LHandlers) Check(LServer.Attempts == 0);
  LConnection.SetIOHandler(nullptr);
  return 0;
}
