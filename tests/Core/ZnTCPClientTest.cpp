/*
 * Drives the TCP client, and the server that takes a single connection, against scripted peers on
 * the loopback address. A script works on the raw socket, while the tested side sends through its
 * I/O handler and collects reply lines until the one that ends the reply. The codes are then
 * checked against those expected, and the text without its codes is read from LastCmdResult.
 * Further tests cover who owns the handler, what happens to unread bytes when a connection ends,
 * and how a waiting Listen is aborted.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <mutex>
#include <thread>

#include <Zarn/Core/ZnIOHandlerStack.h>
#include <Zarn/Core/ZnSimpleServer.h>
#include <Zarn/Core/ZnTCPClient.h>
#include "Support/ZnTestSupport.h"
#include "ZnLoopbackPeer.h"

namespace Zarn {
namespace {

using ZnTest::ReadLine;
using ZnTest::TLoopbackPeer;
using ZnTest::WriteAll;

using ZnTest::Lines;

// Answers every command line with AReply until the client leaves.
TLoopbackPeer::TScript AnswerEveryLine(std::string AReply) {
  // Copied into the script, which runs after this function has returned and its parameter is gone.
  return [AReply](int AFd) {
    std::string LLine;
    while (ReadLine(AFd, LLine)) WriteAll(AFd, AReply);
  };
}

TEST(ZnTCPClient, FiresStatusEventsInOrder) {
  TLoopbackPeer LPeer(AnswerEveryLine("250 ok\r\n"));
  TZnTCPClient LClient;
  std::vector<std::pair<TZnStatus, std::string>> LEvents;
  LClient.OnStatus = [&](TObject*, TZnStatus AStatus, const std::string& AText) { LEvents.emplace_back(AStatus, AText); };
  // A name rather than an address, so the expected texts can tell the two apart: the name while
  // resolving, the resolved address while connecting.
  LClient.Connect("localhost", LPeer.Port());
  EXPECT_TRUE(LClient.Connected());
  // No handler was assigned, so Connect made one that belongs to the client.
  EXPECT_TRUE(LClient.ManagedIOHandler());
  LClient.Disconnect();
  const std::vector<std::pair<TZnStatus, std::string>> LExpected = {
      {hsResolving, "Resolving hostname localhost."},
      {hsConnecting, "Connecting to 127.0.0.1."},
      {hsConnected, "Connected."},
      {hsDisconnecting, "Disconnecting."},
      {hsDisconnected, "Disconnected."},
  };
  EXPECT_EQ(LEvents, LExpected);
  EXPECT_FALSE(LClient.Connected());
  // The managed handler stays for the next Connect.
  EXPECT_NE(LClient.IOHandler(), nullptr);
}

TEST(ZnTCPClient, ReadsNumericReplies) {
  TLoopbackPeer LPeer([](int AFd) {
    // Blank lines and lines of spaces before a reply are skipped, and spaces around a line are
    // cut: "  220-Welcome  " gives code 220 and the text "Welcome".
    WriteAll(AFd, "\r\n  \r\n  220-Welcome  \r\n220 Ready\r\n");
    std::string LLine;
    while (ReadLine(AFd, LLine)) {
      // With its code removed, "214-abc def" leaves "abc def", whose 4th character is a space.
      // Testing that text instead of the whole line would end the reply there and lose "End".
      if (LLine == "HELP") WriteAll(AFd, "214-Commands:\r\n214-abc def\r\n214 End\r\n");
      // The second line has only two characters, so it has no 4th one to mark a continuation. The
      // code stays 211 from the first line, and the short line adds an empty text.
      if (LLine == "SHORT") WriteAll(AFd, "211-first\r\n21\r\n");
      if (LLine == "NOOP") WriteAll(AFd, "200 fine\r\n");
    }
  });
  TZnTCPClient LClient;
  LClient.Connect("127.0.0.1", LPeer.Port());
  EXPECT_EQ(LClient.GetResponse(220), 220);
  EXPECT_EQ(Lines(LClient.LastCmdResult().Text()), (std::vector<std::string>{"Welcome", "Ready"}));

  struct TCase {
    const char* Command;
    int16_t Code;
    std::vector<std::string> Text;
  };
  const TCase LCases[] = {
      // The 4th character of a text line is no end marker; only the line's own 4th is.
      {"HELP", 214, {"Commands:", "abc def", "End"}},
      // A line shorter than four characters ends the reply.
      {"SHORT", 211, {"first", ""}},
      {"NOOP", 200, {"fine"}},
  };
  for (const TCase& LCase : LCases) {
    EXPECT_EQ(LClient.SendCmd(LCase.Command, LCase.Code), LCase.Code) << LCase.Command;
    EXPECT_EQ(Lines(LClient.LastCmdResult().Text()), LCase.Text) << LCase.Command;
  }
}

TEST(ZnTCPClient, UnexpectedCodeRaisesTheReplyError) {
  TLoopbackPeer LPeer(AnswerEveryLine("550-No such\r\n550 file\r\n"));
  TZnTCPClient LClient;
  LClient.Connect("127.0.0.1", LPeer.Port());
  try {
    LClient.SendCmd("DELE x", 250);
    FAIL() << "an unexpected code was accepted";
  } catch (const EZnReplyRFCError& E) {
    EXPECT_EQ(E.ErrorCode(), 550);
    EXPECT_EQ(E.Message(), "No such\r\nfile");
  }
  // Any code (-1, an empty list, ''), or a list holding the code, accepts the reply.
  EXPECT_EQ(LClient.SendCmd("DELE x", -1), 550);
  EXPECT_EQ(LClient.SendCmd("DELE x", std::vector<int16_t>{}), 550);
  EXPECT_EQ(LClient.SendCmd("DELE x", {250, 550}), 550);
  EXPECT_EQ(LClient.SendCmd("DELE x", ""), "550");
  EXPECT_EQ(LClient.SendCmd("DELE x", "550"), "550");
  EXPECT_THROW(LClient.SendCmd("DELE x", "250"), EZnReplyRFCError);
  // GetResponse of exactly -1 accepts nothing.
  LClient.IOHandler()->WriteLn("DELE x");
  EXPECT_THROW(LClient.GetResponse(int16_t(-1)), EZnReplyRFCError);
}

TEST(ZnTCPClient, WriteHeaderSendsNameColonValueLines) {
  TLoopbackPeer LPeer([](int AFd) {
    std::string LLine, LSeen;
    while (ReadLine(AFd, LLine)) {
      LSeen += "[" + LLine + "]";
      // The empty line marks the end of the header, so the peer stays silent until it has seen it;
      // a header without that line would leave GetResponse waiting.
      if (LLine.empty()) WriteAll(AFd, "250 " + LSeen + "\r\n");
    }
  });
  TZnTCPClient LClient;
  LClient.Connect("127.0.0.1", LPeer.Port());
  TStringList LHeader;
  LHeader.Add("a=1");
  // Only the first equals sign separates name from value, so this goes out as "b: c=2".
  LHeader.Add("b=c=2");
  LClient.WriteHeader(&LHeader);
  EXPECT_EQ(LClient.GetResponse(250), 250);
  EXPECT_EQ(LClient.LastCmdResult().Text().Get(0), "[a: 1][b: c=2][]");
}

TEST(ZnTCPClient, ConnectAndGetAllReadsUntilThePeerCloses) {
  // The script ends after one write, which closes the connection. The last line has no line break,
  // so the client has to return the rest it holds when the close comes.
  TLoopbackPeer LPeer([](int AFd) { WriteAll(AFd, "line 1\r\nline 2"); });
  TZnTCPClient LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(LPeer.Port());
  EXPECT_EQ(LClient.ConnectAndGetAll(), "line 1\r\nline 2");
  EXPECT_FALSE(LClient.Connected());
}

TEST(ZnTCPClient, SilentPeerTimesOutTheReply) {
  // One script serves both cases: it is silent until a line arrives, then sends a line whose dash
  // promises another that never follows.
  TLoopbackPeer LPeer(AnswerEveryLine("250-more to come\r\n"));
  TZnTCPClient LClient;
  LClient.SetReadTimeout(200);
  LClient.Connect("127.0.0.1", LPeer.Port());
  // Nothing at all, and a reply that stops before its last line.
  EXPECT_THROW(LClient.GetResponse(250), EZnReadTimeout);
  EXPECT_THROW(LClient.SendCmd("NOOP", 250), EZnReadTimeout);
}

TEST(ZnTCPClient, ConnectRefusesMissingSettingsAndSecondConnect) {
  TZnTCPClient LClient;
  std::vector<TZnStatus> LEvents;
  LClient.OnStatus = [&](TObject*, TZnStatus AStatus, const std::string&) { LEvents.push_back(AStatus); };
  LClient.Disconnect();  // never connected: nothing happens
  EXPECT_TRUE(LEvents.empty());
  EXPECT_THROW(LClient.Connect(), EZnHostRequired);
  LClient.SetHost("127.0.0.1");
  // The host is checked before the port: with neither set the call above reported the host, and
  // with the host given the port is what is missing.
  EXPECT_THROW(LClient.Connect(), EZnPortRequired);
  EXPECT_THROW(LClient.SendCmd("NOOP"), EZnNotConnected);

  TLoopbackPeer LPeer(AnswerEveryLine("250 ok\r\n"));
  LClient.Connect("127.0.0.1", LPeer.Port());
  try {
    // Uses the host and port kept from the call above, so nothing is missing and only the open
    // connection can be the reason to refuse.
    LClient.Connect();
    FAIL() << "a second Connect was accepted";
  } catch (const EZnAlreadyConnected& E) {
    EXPECT_STREQ(E.what(), "Already connected.");
  }
  EXPECT_THROW(LClient.CreateIOHandler(), EZnException);
}

TEST(ZnTCPClient, FailedConnectFreesOnlyTheImplicitHandler) {
  const int LPort = ZnTest::ClosedPort();
  TZnTCPClient LClient;
  try {
    LClient.Connect("127.0.0.1", LPort);
    FAIL() << "a connect to a closed port succeeded";
  } catch (const EZnSocketError& E) {
    EXPECT_EQ(E.LastError(), 10061);
  }
  EXPECT_EQ(LClient.IOHandler(), nullptr);

  TZnIOHandlerStack LHandler;
  LClient.SetIOHandler(&LHandler);
  // Host and port are still those of the failed call, so this attempt fails in the same way, now
  // with a handler that the caller owns.
  EXPECT_THROW(LClient.Connect(), EZnSocketError);
  EXPECT_EQ(LClient.IOHandler(), &LHandler);
  EXPECT_FALSE(LClient.ManagedIOHandler());
}

TEST(ZnTCPClient, ForgetsAnAssignedHandlerThatIsDestroyed) {
  TLoopbackPeer LPeer(AnswerEveryLine("250 ok\r\n"));
  TZnTCPClient LClient;
  {
    // Lives in an inner scope, so the client outlives it. Its destruction has to clear the
    // client's pointer, or IOHandler would return a dangling one below.
    TZnIOHandlerStack LHandler;
    LClient.SetIOHandler(&LHandler);
    LClient.Connect("127.0.0.1", LPeer.Port());
    EXPECT_EQ(LClient.SendCmd("NOOP", 250), 250);
    EXPECT_EQ(LClient.Socket(), &LHandler);
    LClient.Disconnect();
  }
  EXPECT_EQ(LClient.IOHandler(), nullptr);
  EXPECT_EQ(LClient.Socket(), nullptr);
}

// Makes the disconnect hook visible to the peer. The hook writes through the handler, so it has to
// be called while the connection is still open.
class TZnGoodbyeClient : public TZnTCPClient {
protected:
  void DisconnectNotifyPeer() override { IOHandler()->WriteLn("QUIT"); }
};

TEST(ZnTCPClient, DisconnectNotifiesThePeerOnlyWhenAsked) {
  std::mutex LLock;
  std::vector<std::string> LReceived;
  TLoopbackPeer LPeer([&](int AFd) {
    std::string LLine;
    WriteAll(AFd, "220 hi\r\n");
    while (ReadLine(AFd, LLine)) {
      std::lock_guard<std::mutex> LGuard(LLock);
      LReceived.push_back(LLine);
    }
  });
  TZnGoodbyeClient LClient;
  int LDisconnected = 0;
  LClient.OnDisconnected = [&](TObject*) { ++LDisconnected; };
  // Two connections, the first closed without notice and the second with it: the peer must see one
  // QUIT in all, while OnDisconnected fires for both.
  for (bool LNotify : {false, true}) {
    LClient.Connect("127.0.0.1", LPeer.Port());
    LClient.GetResponse(220);
    LClient.Disconnect(LNotify);
  }
  // Waits up to 100 times 20 ms, about two seconds, for both scripts to end, since the last line
  // may still be on its way. The lock is taken only afterwards, because the peer needs it to
  // record a line.
  for (int I = 0; I < 100 && LPeer.Served() < 2; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::lock_guard<std::mutex> LGuard(LLock);
  EXPECT_EQ(LReceived, std::vector<std::string>{"QUIT"});
  EXPECT_EQ(LDisconnected, 2);
}

TEST(ZnTCPClient, DisconnectDropsUnreadBytesAndThePeersCloseKeepsThem) {
  // Each connection gets a greeting and a line nobody reads; the peer then waits for a
  // line, or (with its close) ends at once.
  std::atomic<bool> LPeerCloses{false};
  TLoopbackPeer LPeer([&](int AFd) {
    WriteAll(AFd, "220 hi\r\nunread\r\n");
    std::string LLine;
    // Keeps the connection open until the client leaves, so that in the two rounds it is the
    // client that ends it.
    if (!LPeerCloses) ReadLine(AFd, LLine);
  });
  TZnTCPClient LClient;
  for (int LRound = 0; LRound < 2; ++LRound) {
    SCOPED_TRACE(LRound);
    LClient.Connect("127.0.0.1", LPeer.Port());
    LClient.GetResponse(220);
    TZnIOHandler* LIO = LClient.IOHandler();
    // The greeting and the next line may arrive together or apart. Without this loop Disconnect
    // could find an empty buffer and the check that it drops bytes would prove nothing.
    for (int I = 0; I < 100 && LIO->InputBufferIsEmpty(); ++I) LIO->CheckForDataOnSource(50);
    ASSERT_FALSE(LIO->InputBufferIsEmpty());
    LClient.Disconnect();
    EXPECT_FALSE(LClient.Connected());
    EXPECT_TRUE(LIO->InputBufferIsEmpty());
  }  // the second round's Connect found the client disconnected

  // After the peer's close, what it sent stays readable until it is read.
  LPeerCloses = true;
  LClient.Connect("127.0.0.1", LPeer.Port());
  LClient.GetResponse(220);
  // Unread bytes count as connected, so this holds whether or not the peer's close has arrived.
  // Once ReadLn has taken "unread", the next read finds nothing but the close, and Connected turns
  // false.
  EXPECT_TRUE(LClient.Connected());
  EXPECT_EQ(LClient.IOHandler()->ReadLn(), "unread");
  EXPECT_THROW(LClient.IOHandler()->ReadLn(), EZnConnClosedGracefully);
  EXPECT_FALSE(LClient.Connected());
}

TEST(ZnSimpleServer, AcceptsOneConnection) {
  TZnSimpleServer LServer;
  LServer.SetBoundIP("127.0.0.1");
  LServer.BeginListen();
  // No port was set, so the number is known only once BeginListen has bound the socket.
  const int LPort = LServer.Binding()->Port();
  ASSERT_GT(LPort, 0);
  // Needs its own thread because Listen blocks. It may connect before Listen is called, since the
  // socket already listens after BeginListen.
  std::jthread LPeer([LPort] {
    const int LFd = ZnTest::ConnectTo(LPort);
    WriteAll(LFd, "200 from the peer\r\n");
    std::string LLine;
    ReadLine(LFd, LLine);
    // Sends the command back as the text of the reply: "echo me" returns as "250 echo me".
    WriteAll(LFd, "250 " + LLine + "\r\n");
    close(LFd);
  });
  EXPECT_TRUE(LServer.Listen());
  EXPECT_EQ(LServer.GetResponse(200), 200);
  EXPECT_EQ(LServer.SendCmd("echo me", 250), 250);
  EXPECT_EQ(LServer.LastCmdResult().Text().Get(0), "echo me");
  LPeer.join();
  // The listening socket is gone: nobody else gets in.
  EXPECT_EQ(ZnTest::ConnectTo(LPort), -1);
}

TEST(ZnSimpleServer, AbortEndsTheWaitWithinOneRound) {
  TZnSimpleServer LServer;
  LServer.SetBoundIP("127.0.0.1");
  LServer.SetAcceptWait(100);
  std::jthread LAborter([&LServer] {
    // With rounds of 100 ms, an abort at 150 ms falls into the second round, so Listen should
    // return false at about 200 ms. The limit of two seconds leaves room for a slow machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    LServer.Abort();
  });
  const auto LStart = std::chrono::steady_clock::now();
  EXPECT_FALSE(LServer.Listen());
  LAborter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - LStart, std::chrono::seconds(2));
}

}  // namespace
}  // namespace Zarn
