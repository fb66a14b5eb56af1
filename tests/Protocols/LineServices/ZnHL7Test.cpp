#include <Zarn/Protocols/LineServices/ZnHL7.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include <Zarn/Core/ZnIOHandlerStream.h>

#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestSupport.h"

using namespace Zarn;

namespace {

// The transport, which the public constructor refuses to make in this release.
class TWorkingHL7 : public TZnHL7 {
public:
  TWorkingHL7() : TZnHL7(TWorking{}) {}
  using TZnHL7::ReadFrame;
};

std::string Frame(const std::string& AText) { return "\x0b" + AText + "\x1c\r"; }

TEST(ZnHL7, CannotBeCreatedInThisRelease) {
  try {
    TZnHL7 LComponent;
    FAIL() << "created";
  } catch (const EZnException& E) {
    EXPECT_STREQ(E.what(), "ZnHL7 is broken in Zarn 10 for the present");
  }
}

TEST(ZnHL7, SettingsAndRefusals) {
  TWorkingHL7 LHL7;
  EXPECT_EQ(LHL7.TimeOut(), 30000U);
  EXPECT_EQ(LHL7.ReceiveTimeout(), 30000U);
  EXPECT_EQ(LHL7.ConnectionLimit(), 1);
  EXPECT_EQ(LHL7.IPRestriction(), "0.0.0.0");
  EXPECT_EQ(LHL7.ReconnectDelay(), 15000U);
  EXPECT_EQ(LHL7.CommunicationMode(), cmUnknown);
  EXPECT_TRUE(LHL7.IsListener());
  EXPECT_EQ(LHL7.Status(), isStopped);
  EXPECT_EQ(LHL7.StatusDesc(), "Stopped");
  EXPECT_THROW(LHL7.SetPort(0), EAssertionFailed);
  EXPECT_THROW(LHL7.SetTimeOut(0), EAssertionFailed);
  LHL7.SetName("lab");
  try {
    LHL7.Start();
    FAIL() << "started without a mode";
  } catch (const EHL7CommunicationError& E) {
    EXPECT_STREQ(E.what(), "[lab] Mode is not initialised");
  }
  LHL7.SetCommunicationMode(cmSynchronous);
  try {
    LHL7.Start();
    FAIL() << "started without OnMessageReceive";
  } catch (const EHL7CommunicationError& E) {
    EXPECT_STREQ(E.what(), "[lab] Component is in Synchronous mode but  OnMessageReceive has not been hooked");
  }
  try {
    LHL7.CheckSynchronousSendResult(srTimeout, "");
    FAIL();
  } catch (const EHL7CommunicationError& E) {
    EXPECT_STREQ(E.what(), "[lab] No response from remote system");
  }
  EXPECT_NO_THROW(LHL7.CheckSynchronousSendResult(srOK, ""));
  std::string LReply = "kept";
  EXPECT_EQ(LHL7.GetReply(LReply), srNone);  // before any send
  EXPECT_THROW(TQueuedMessage("", 10), EAssertionFailed);
}

TEST(ZnHL7, Framing) {
  struct TRow {
    std::string Wire;
    std::vector<std::string> Frames;
    bool EndsWithError;
    int32_t MaxLength = TZnHL7::DefaultMaxFrameLength;
  } LRows[] = {
      {Frame("MSH|a"), {"MSH|a"}, true},
      {"noise\r\n" + Frame("MSH|b") + Frame("MSH|c"), {"MSH|b", "MSH|c"}, true},
      {Frame(""), {""}, true},                   // an empty frame: no event, no reply
      {"\x0bMSH|cut", {}, true},                  // no FS CR before the close
      // Frames longer than the handler's line limit (embedded documents run to hundreds
      // of KB) are read whole; the frame limit alone bounds them.
      {Frame(std::string(300000, 'x')), {std::string(300000, 'x')}, true},
      {Frame(std::string(20000, 'x')), {}, true, 16384},
      {std::string(20000, 'n') + Frame("late"), {}, true, 16384},  // noise before the VT too
  };
  for (const TRow& LRow : LRows) {
    TStringStream LIn(LRow.Wire);
    TStringStream LOut("");
    TZnIOHandlerStream LHandler(nullptr, &LIn, &LOut);
    LHandler.SetFreeStreams(false);
    LHandler.SetMaxLineLength(16384);
    LHandler.Open();
    std::vector<std::string> LFrames;
    bool LError = false;
    try {
      for (;;) LFrames.push_back(TWorkingHL7::ReadFrame(LHandler, LRow.MaxLength));
    } catch (const Exception&) {
      LError = true;
    }
    EXPECT_TRUE(LFrames == LRow.Frames) << LRow.Wire.substr(0, 40) << ": " << LFrames.size() << " frames";
    EXPECT_EQ(LError, LRow.EndsWithError);
  }
}

// The roles run in a private network namespace: the server role listens on every address.
class ZnHL7Loopback : public testing::Test {
protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "cannot make a network namespace here";
    std::string LOutput;
    ASSERT_EQ(ZnTest::RunProgram({ZnTest::FindProgram("ip"), "link", "set", "lo", "up"}, LOutput), 0) << LOutput;
  }
  static void Configure(TWorkingHL7& AHL7, THL7CommunicationMode AMode, bool AListener, const std::string& AAddress) {
    AHL7.SetCommunicationMode(AMode);
    AHL7.SetIsListener(AListener);
    AHL7.SetAddress(AAddress);
    AHL7.SetPort(CPort);
    AHL7.SetReconnectDelay(100);
  }
  static constexpr uint16_t CPort = 2575;
};

TEST_F(ZnHL7Loopback, SynchronousRoundTripAndTimeout) {
  TWorkingHL7 LServer;
  Configure(LServer, cmSynchronous, true, "");
  std::atomic<bool> LAnswer{true};
  LServer.OnMessageReceive = [&](TObject*, TZnTCPConnection*, const std::string& AMsg, bool& VHandled,
                                 std::string& VReply) {
    VHandled = true;
    if (LAnswer) VReply = "ACK|" + AMsg;
  };
  std::atomic<int> LServerConnects{0};
  LServer.OnConnect = [&](TObject*) { ++LServerConnects; };
  LServer.Start();
  TWorkingHL7 LClient;
  Configure(LClient, cmSynchronous, false, "127.0.0.1");
  std::atomic<int> LConnects{0};
  LClient.OnConnect = [&](TObject*) { ++LConnects; };
  LClient.SetTimeOut(1500);  // room for a loaded machine: the answered sends must not time out
  LClient.Start();
  LClient.WaitForConnection(5000);
  ASSERT_TRUE(LClient.Connected()) << LClient.StatusDesc();
  std::string LReply;
  EXPECT_EQ(LClient.SynchronousSend("MSH|1", LReply), srOK);
  EXPECT_EQ(LReply, "ACK|MSH|1");
  // No answer: srTimeout, and the connection is dropped (the client connects again). A client
  // that reconnects before the server has seen the old connection close is over the limit of
  // one and is closed, and reconnects once more: wait for the server to take a new connection.
  LAnswer = false;
  EXPECT_EQ(LClient.SynchronousSend("MSH|2", LReply), srTimeout);
  EXPECT_TRUE(ZnTest::WaitUntil([&] { return LServerConnects == 2 && LConnects >= 2 && LClient.Connected(); }));
  LAnswer = true;
  EXPECT_EQ(LClient.SynchronousSend("MSH|3", LReply), srOK);
  LClient.Stop();
  EXPECT_EQ(LClient.Status(), isStopped);
  LServer.Stop();
}

TEST_F(ZnHL7Loopback, SingleThreadBothWays) {
  TWorkingHL7 LServer;
  Configure(LServer, cmSingleThread, true, "");
  LServer.Start();
  TWorkingHL7 LClient;
  Configure(LClient, cmSingleThread, false, "127.0.0.1");
  LClient.SetTimeOut(5000);
  LClient.Start();
  LClient.WaitForConnection(5000);
  ASSERT_TRUE(LClient.Connected());
  LClient.SendMessage("MSH|q");
  std::string LReply;
  EXPECT_EQ(LClient.GetReply(LReply), srNone);  // waiting
  EXPECT_THROW(LClient.SendMessage("MSH|again"), EHL7CommunicationError);
  std::string LMsg;
  TQueuedMessagePtr LHandle;
  ASSERT_TRUE(ZnTest::WaitUntil([&] { return (LHandle = LServer.GetMessage(LMsg)) != nullptr; }));
  EXPECT_EQ(LMsg, "MSH|q");
  LServer.SendReply(LHandle, "ACK|q");
  ASSERT_TRUE(ZnTest::WaitUntil([&] { return LClient.GetReply(LReply) != srNone || !LReply.empty(); }));
  EXPECT_EQ(LReply, "ACK|q");
  EXPECT_EQ(LClient.GetReply(LReply), srError);  // asked twice

  // A receiver waiting for the application is woken by Stop.
  LClient.SendMessage("MSH|never answered");
  ASSERT_TRUE(ZnTest::WaitUntil([&] { return (LHandle = LServer.GetMessage(LMsg)) != nullptr; }));
  const auto LStart = std::chrono::steady_clock::now();
  LServer.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - LStart, std::chrono::seconds(10));
  LClient.Stop();
}

TEST_F(ZnHL7Loopback, ConnectionLimitAndReconnect) {
  // A client with no server yet waits to reconnect, and says when.
  TWorkingHL7 LClient;
  Configure(LClient, cmAsynchronous, false, "127.0.0.1");
  std::mutex LLock;
  std::vector<std::string> LArrived;
  LClient.OnMessageArrive = [&](TObject*, TZnTCPConnection*, const std::string& AMsg) {
    std::lock_guard<std::mutex> LGuard(LLock);
    LArrived.push_back(AMsg);
  };
  LClient.Start();
  ASSERT_TRUE(ZnTest::WaitUntil([&] { return LClient.Status() == isWaitReconnect; }));
  EXPECT_EQ(LClient.StatusDesc().rfind("Reconnect at ", 0), 0U) << LClient.StatusDesc();

  TWorkingHL7 LServer;
  Configure(LServer, cmAsynchronous, true, "");
  std::atomic<int> LCountEvents{0};
  LServer.OnConnCountChange = [&](TZnHL7*, int32_t) { ++LCountEvents; };
  LServer.OnMessageArrive = [](TObject*, TZnTCPConnection*, const std::string&) {};
  LServer.Start();
  ASSERT_TRUE(ZnTest::WaitUntil([&] { return LClient.Connected() && LServer.Connected(); }));
  // A second connection over the limit of one is closed at once.
  const int LFd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in LAddr{};
  LAddr.sin_family = AF_INET;
  LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  LAddr.sin_port = htons(CPort);
  ASSERT_EQ(connect(LFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr), 0);
  pollfd LPoll{LFd, POLLIN, 0};
  ASSERT_EQ(poll(&LPoll, 1, 5000), 1);
  char LByte;
  EXPECT_EQ(recv(LFd, &LByte, 1, 0), 0);
  close(LFd);
  EXPECT_EQ(LCountEvents.load(), 0);
  // The server (a sender on its one connection in this mode) reaches the client.
  EXPECT_EQ(LServer.AsynchronousSend("MSH|to the client"), srSent);
  ASSERT_TRUE(ZnTest::WaitUntil([&] {
    std::lock_guard<std::mutex> LGuard(LLock);
    return !LArrived.empty();
  }));
  // The peer restarts: the client reconnects.
  LServer.Stop();
  ASSERT_TRUE(ZnTest::WaitUntil([&] { return !LClient.Connected(); }));
  LServer.Start();
  EXPECT_TRUE(ZnTest::WaitUntil([&] { return LClient.Connected(); }));
  LClient.Stop();
  LServer.Stop();
}

// A peer that stops reading holds up the writer only; Stop shuts the socket and returns.
TEST_F(ZnHL7Loopback, StopReturnsWhilePeerStopsReading) {
  const int LListen = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in LAddr{};
  LAddr.sin_family = AF_INET;
  LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  LAddr.sin_port = htons(CPort);
  ASSERT_EQ(bind(LListen, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr), 0);
  listen(LListen, 1);
  TWorkingHL7 LClient;
  Configure(LClient, cmAsynchronous, false, "127.0.0.1");
  LClient.OnMessageArrive = [](TObject*, TZnTCPConnection*, const std::string&) {};
  LClient.Start();
  const int LPeer = accept(LListen, nullptr, nullptr);  // never reads
  LClient.WaitForConnection(5000);
  ASSERT_TRUE(LClient.Connected());
  std::atomic<bool> LWriterDone{false};
  std::thread LWriter([&] {
    const std::string LBig(1 << 20, 'x');
    try {
      for (int I = 0; I < 1000; ++I) LClient.AsynchronousSend(LBig);
    } catch (const Exception&) {
    }
    LWriterDone = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the writer is blocked by now
  EXPECT_EQ(LClient.Status(), isConnected);                      // and the lock is free
  LClient.Stop();
  LWriter.join();
  EXPECT_TRUE(LWriterDone.load());
  close(LPeer);
  close(LListen);
}

TEST_F(ZnHL7Loopback, PythonHL7Peer) {
  const std::string LSend = ZnTest::FindProgram("mllp_send");
  if (LSend.empty()) GTEST_SKIP() << "mllp_send is not installed (package python3-hl7)";
  TWorkingHL7 LServer;
  Configure(LServer, cmSynchronous, true, "");
  LServer.OnMessageReceive = [](TObject*, TZnTCPConnection*, const std::string& AMsg, bool& VHandled,
                                std::string& VReply) {
    VHandled = true;
    VReply = "MSH|^~\\&|ZARN|||||||ACK|1|P|2.5\rMSA|AA|" + std::to_string(AMsg.size());
  };
  LServer.Start();
  ZnTest::TZnTempDir LDir;
  FILE* LFile = fopen(LDir.File("message.hl7").c_str(), "w");
  fputs("MSH|^~\\&|LAB|||||||ORU^R01|42|P|2.5\rPID|1||12345\r", LFile);
  fclose(LFile);
  std::string LOutput;
  EXPECT_EQ(ZnTest::RunProgram({LSend, "--loose", "--port", std::to_string(CPort), "--file", LDir.File("message.hl7"),
                                "127.0.0.1"},
                               LOutput, LDir.Path(), "", 20000),
            0)
      << LOutput;
  EXPECT_NE(LOutput.find("MSA|AA|"), std::string::npos) << LOutput;

  // A message with an embedded document runs to hundreds of KB: read whole and answered.
  const std::string LDocument = "MSH|^~\\&|LAB|||||||ORU^R01|43|P|2.5\rOBX|1|ED|PDF||" + std::string(300000, 'A') + "\r";
  LFile = fopen(LDir.File("document.hl7").c_str(), "w");
  fputs(LDocument.c_str(), LFile);
  fclose(LFile);
  EXPECT_EQ(ZnTest::RunProgram({LSend, "--loose", "--port", std::to_string(CPort), "--file", LDir.File("document.hl7"),
                                "127.0.0.1"},
                               LOutput, LDir.Path(), "", 20000),
            0)
      << LOutput.substr(0, 400);
  EXPECT_NE(LOutput.find("MSA|AA|" + std::to_string(LDocument.size() - 1)), std::string::npos) << LOutput.substr(0, 400);

  // Over the component's frame limit: the error event hears of it, then the connection closes.
  std::mutex LLock;
  std::vector<std::string> LErrors;
  LServer.OnReceiveError = [&](TObject*, TZnTCPConnection*, const std::string& AMsg, const Exception& AException,
                               std::string&, bool&) {
    std::lock_guard<std::mutex> LGuard(LLock);
    LErrors.push_back(AMsg + "|" + AException.Message());
  };
  LServer.SetMaxFrameLength(65536);
  ZnTest::RunProgram({LSend, "--loose", "--port", std::to_string(CPort), "--file", LDir.File("document.hl7"), "127.0.0.1"},
                     LOutput, LDir.Path(), "", 20000);
  EXPECT_EQ(LOutput.find("MSA|AA|"), std::string::npos) << LOutput.substr(0, 400);
  EXPECT_TRUE(ZnTest::WaitUntil([&] {
    std::lock_guard<std::mutex> LGuard(LLock);
    return !LErrors.empty();
  }));
  std::lock_guard<std::mutex> LGuard(LLock);
  EXPECT_EQ(LErrors, (std::vector<std::string>{"|Received frame longer than 65536 bytes"}));
  LServer.Stop();
}

}  // namespace
