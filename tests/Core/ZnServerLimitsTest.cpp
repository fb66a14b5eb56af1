// The limits a server open to others sets itself (it has none by default): MaxConnections and
// a read time-out given to each connection in OnConnect, as the README and the demo show.
#include <gtest/gtest.h>

#include <string>

#include <Zarn/Core/ZnCmdTCPServer.h>
#include <Zarn/Core/ZnTCPClient.h>

namespace Zarn {
namespace {

struct TLimitedServer {
  TLimitedServer() {
    FBinding = FServer.Bindings()->Add();
    FBinding->SetIP("127.0.0.1");
    FBinding->SetPort(0);
    FServer.Greeting().SetReply(200, "ready");
    TZnCommandHandler* LNoop = FServer.CommandHandlers().Add();
    LNoop->SetCommand("NOOP");
    LNoop->NormalReply().SetReply(250, "ok");
    FServer.SetMaxConnections(1);
    FServer.MaxConnectionReply().SetReply(421, "Too many connections, try again later");
    FServer.OnConnect = [](TZnContext* AContext) { AContext->Connection()->IOHandler()->SetReadTimeout(300); };
    FServer.SetActive(true);
  }
  ~TLimitedServer() { FServer.SetActive(false); }
  int32_t Port() const { return FBinding->Port(); }

  TZnCmdTCPServer FServer;
  TZnSocketHandle* FBinding = nullptr;
};

TEST(ZnServerLimits, DefaultsAreNoLimits) {
  TZnCmdTCPServer LServer;
  EXPECT_EQ(LServer.MaxConnections(), 0);
}

TEST(ZnServerLimits, AReadTimeOutSetInOnConnectEndsAnIdleConnection) {
  TLimitedServer LServer;
  TZnTCPClient LClient;
  LClient.SetReadTimeout(5000);
  LClient.Connect("127.0.0.1", LServer.Port());
  LClient.GetResponse(200);
  EXPECT_EQ(LClient.SendCmd("NOOP", 250), 250) << "a busy client is served";
  // Silent for longer than the server's read time-out: the server closes the connection.
  EXPECT_THROW(LClient.IOHandler()->ReadLn(), EZnConnClosedGracefully);
  EXPECT_FALSE(LClient.Connected());
}

TEST(ZnServerLimits, MaxConnectionsRefusesTheNextClient) {
  TLimitedServer LServer;
  TZnTCPClient LFirst, LSecond;
  LFirst.SetReadTimeout(5000);
  LSecond.SetReadTimeout(5000);
  LFirst.Connect("127.0.0.1", LServer.Port());
  LFirst.GetResponse(200);
  LSecond.Connect("127.0.0.1", LServer.Port());
  EXPECT_EQ(LSecond.GetResponse({421}), 421);
}

}  // namespace
}  // namespace Zarn
