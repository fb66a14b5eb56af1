// The mapped ports' readers of outside input. The first byte picks one:
//   0: the mapped Telnet port's prompt phase over a stream I/O handler holding the rest as
//      the client's lines (host and port lines, Telnet editing);
//   1: the mapped POP3 port's prompt phase the same way (USER name#host:port, QUIT, others);
//   2: the mapped FTP relay's PORT check with the client at 127.0.0.1;
//   3: the mapped FTP relay's 227 reader.
// The target check handler records what it is given and refuses every target (an empty
// host), so no connection is ever attempted. Oracles: nothing crashes; the host never holds
// a delimiter of the line reader; a PORT taken names 127.0.0.1 and a port 1024-65535; a 227
// taken gives a port 1-65535.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Core/ZnIOHandlerStream.h>
#include <Zarn/Protocols/LineServices/ZnMappedFTP.h>
#include <Zarn/Protocols/LineServices/ZnMappedTelnet.h>

namespace {

using namespace Zarn;

void Check(bool ACondition) {
  if (!ACondition) abort();
}

template <class TThreadClass>
class TFuzzContext : public TThreadClass {
public:
  TFuzzContext(TZnTCPConnection* AConnection, TZnMappedPortTCP* AServer) : TThreadClass(AConnection, nullptr) {
    this->FServer = AServer;
  }
};

template <class TServer, class TThreadClass>
void PromptPhase(const std::string& AInput) {
  TServer LServer;
  LServer.SetAllowedConnectAttempts(-1);
  LServer.OnCheckHostPort = [](TZnMappedPortContext*, const std::string&, std::string& VHost, std::string&) {
    Check(VHost.find_first_of(std::string("\t :\0", 4)) == std::string::npos);
    VHost.clear();
  };
  auto* LReceive = new TStringStream(AInput);
  TZnIOHandlerStream LHandler(nullptr, LReceive, new TStringStream());
  TZnTCPConnection LConnection;
  LConnection.SetIOHandler(&LHandler);
  LHandler.Open();
  {
    TFuzzContext<TThreadClass> LContext(&LConnection, &LServer);
    LContext.SetOwnsConnection(false);
    try {
      LContext.OutboundConnect();
    } catch (const Exception&) {
      // The input ends: the client has gone.
    }
    Check(!LContext.OutboundClient() || !LContext.OutboundClient()->Connected());
  }
  LConnection.SetIOHandler(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize == 0) return 0;
  const std::string LInput(reinterpret_cast<const char*>(AData) + 1, ASize - 1);
  switch (AData[0] % 4) {
    case 0:
      PromptPhase<TZnMappedTelnet, TZnMappedTelnetThread>(LInput);
      break;
    case 1:
      PromptPhase<TZnMappedPOP3, TZnMappedPOP3Thread>(LInput);
      break;
    case 2: {
      std::string LHost;
      int32_t LPort = 0;
      if (TZnMappedFtpContext::CheckPortArgument(LInput, "127.0.0.1", LHost, LPort)) {
        Check(LHost == "127.0.0.1" && LPort >= 1024 && LPort <= 65535);
      }
      break;
    }
    default: {
      int32_t LPort = 0;
      if (TZnMappedFtpContext::ParsePasvReply(LInput, LPort)) Check(LPort >= 1 && LPort <= 65535);
      break;
    }
  }
  return 0;
}
