#include <Zarn/Protocols/LineServices/ZnTelnet.h>
#include <Zarn/Protocols/LineServices/ZnTelnetServer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <Zarn/Core/ZnIOHandler.h>

#include "Core/ZnUDPPeer.h"
#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestSupport.h"

using namespace Zarn;

namespace {

std::string Bytes(std::initializer_list<int> AValues) {
  std::string LResult;
  for (int LValue : AValues) LResult += static_cast<char>(LValue);
  return LResult;
}

// A client whose answers and events are recorded instead of sent.
class TRecordingTelnet : public TZnTelnet {
public:
  TRecordingTelnet() {
    SetThreadedEvent(true);
    OnDataAvailable = [this](TZnTelnet*, const std::string& AData) { Data += AData; };
    OnTelnetCommand = [this](TZnTelnet*, TZnTelnetCommand ACommand) { Commands.push_back(ACommand); };
  }
  void SendNegotiationResp(std::string& AText) override {
    std::lock_guard<std::mutex> LLock(FLock);
    Answers += AText;
    ++AnswerCount;
    AText.clear();
  }
  std::string Answers;
  int AnswerCount = 0;
  std::string Data;
  std::vector<TZnTelnetCommand> Commands;

private:
  std::mutex FLock;
};

TEST(ZnTelnet, Defaults) {
  TZnTelnet LClient;
  EXPECT_EQ(LClient.Port(), 23);
  EXPECT_EQ(LClient.Terminal(), "dumb");
  EXPECT_FALSE(LClient.ThreadedEvent());
  TZnTelnetServer LServer;
  EXPECT_EQ(LServer.DefaultPort(), 23);
  EXPECT_EQ(LServer.LoginAttempts(), 3);
  EXPECT_EQ(LServer.LoginMessage(), "Zarn Telnet Server");
}

// Each input as one read and cut into two reads at every position: the same answers, the
// same data, the same events.
TEST(ZnTelnet, NegotiationTable) {
  struct TRow {
    std::string Input;
    std::string Answers;
    std::string Data;
    std::vector<TZnTelnetCommand> Commands;
  } LRows[] = {
      {Bytes({255, 251, 1}), Bytes({255, 253, 1}), "", {tncNoLocalEcho}},
      {Bytes({255, 253, 24}), Bytes({255, 251, 24}), "", {}},
      {Bytes({255, 250, 24, 1, 255, 240}), Bytes({255, 250, 24, 0}) + "dumb" + Bytes({255, 240}), "", {}},
      {"a" + Bytes({255, 255}) + "b", "", "a\xff" "b", {}},
      {Bytes({255, 251, 3}), Bytes({255, 254, 3}), "", {}},
      {Bytes({255, 253, 31}), Bytes({255, 252, 31}), "", {}},
      {Bytes({255, 251, 25, 255, 253, 25}), Bytes({255, 253, 25, 255, 252, 25}), "", {}},
      {Bytes({255, 252, 1}), Bytes({255, 254, 1}), "", {tncLocalEcho}},
      {Bytes({255, 254, 1}), Bytes({255, 252, 1}), "", {tncEcho}},
      {Bytes({255, 253, 1}), Bytes({255, 251, 1}), "", {tncLocalEcho}},
      {"x" + Bytes({255, 241}) + "y", "", "xy", {}},
      // A repeated request for the state in force is not answered.
      {"x" + Bytes({255, 251, 1, 255, 251, 1}) + "y", Bytes({255, 253, 1}), "xy", {tncNoLocalEcho}},
      {Bytes({255, 251, 1, 255, 252, 1, 255, 251, 1}), Bytes({255, 253, 1, 255, 254, 1, 255, 253, 1}), "",
       {tncNoLocalEcho, tncLocalEcho, tncNoLocalEcho}},
      // Subnegotiation data with a doubled IAC, and one that is not a SEND: no answer.
      {Bytes({255, 250, 24, 0, 255, 255, 255, 240}) + "z", "", "z", {}},
      {"login: ", "", "login: ", {}},
  };
  for (const TRow& LRow : LRows) {
    for (size_t LCut = 0; LCut <= LRow.Input.size(); ++LCut) {
      TRecordingTelnet LClient;
      LClient.Negotiate(LRow.Input.substr(0, LCut));
      LClient.Negotiate(LRow.Input.substr(LCut));
      const std::string LWhere = "input of " + std::to_string(LRow.Input.size()) + " bytes cut at " + std::to_string(LCut);
      EXPECT_EQ(LClient.Answers, LRow.Answers) << LWhere;
      EXPECT_EQ(LClient.Data, LRow.Data) << LWhere;
      EXPECT_EQ(LClient.Commands, LRow.Commands) << LWhere;
      EXPECT_EQ(LClient.State(), tnsDATA) << LWhere;
    }
  }
  // Only negotiation: no data event at all; and data without a handler raises.
  TZnTelnet LBare;
  EXPECT_NO_THROW(LBare.Negotiate(""));
  EXPECT_THROW(LBare.Negotiate("text"), EZnTelnetServerOnDataAvailableIsNil);
  // A subnegotiation longer than any real one is kept bounded and the stream goes on.
  TRecordingTelnet LLong;
  LLong.Negotiate(Bytes({255, 250, 24}) + std::string(100000, 'q') + Bytes({255, 240}) + "after");
  EXPECT_EQ(LLong.Data, "after");
}

// A server socket standing in for a Telnet server.
struct TFakeTelnetServer {
  int Listen = -1;
  int Port = 0;
  int Peer = -1;
  TFakeTelnetServer() {
    Listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in LAddr{};
    LAddr.sin_family = AF_INET;
    LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t LLength = sizeof LAddr;
    bind(Listen, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr);
    listen(Listen, 1);
    getsockname(Listen, reinterpret_cast<sockaddr*>(&LAddr), &LLength);
    Port = ntohs(LAddr.sin_port);
  }
  ~TFakeTelnetServer() {
    if (Peer >= 0) close(Peer);
    close(Listen);
  }
  void Accept() { Peer = accept(Listen, nullptr, nullptr); }
  std::string Read(size_t ACount) {
    std::string LResult;
    while (LResult.size() < ACount) {
      pollfd LPoll{Peer, POLLIN, 0};
      if (poll(&LPoll, 1, 5000) != 1) break;
      char LBuffer[256];
      const ssize_t LGot = recv(Peer, LBuffer, std::min(sizeof LBuffer, ACount - LResult.size()), 0);
      if (LGot <= 0) break;
      LResult.append(LBuffer, static_cast<size_t>(LGot));
    }
    return LResult;
  }
  void Send(const std::string& AData) { send(Peer, AData.data(), AData.size(), MSG_NOSIGNAL); }
};

TEST(ZnTelnet, ClientSendsKeysAndDeliversData) {
  TFakeTelnetServer LServer;
  TZnTelnet LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(LServer.Port);
  std::string LData;
  std::vector<TZnTelnetCommand> LCommands;
  LClient.OnDataAvailable = [&](TZnTelnet*, const std::string& AData) {
    EXPECT_TRUE(IsMainThread());  // ThreadedEvent False
    LData += AData;
  };
  LClient.OnTelnetCommand = [&](TZnTelnet*, TZnTelnetCommand ACommand) { LCommands.push_back(ACommand); };
  LClient.Connect();
  LServer.Accept();
  LClient.SendCh('\r');
  EXPECT_EQ(LServer.Read(2), "\r\n");  // before any command from the server
  LServer.Send("Welcome" + Bytes({255, 251, 1}));
  // The events run on this (the main) thread: pumped here.
  ASSERT_TRUE(ZnTest::WaitUntil([&] { return LData == "Welcome"; }));
  EXPECT_EQ(LServer.Read(3), Bytes({255, 253, 1}));
  EXPECT_EQ(LCommands, (std::vector<TZnTelnetCommand>{tncNoLocalEcho}));
  LClient.SendCh('\r');
  LClient.SendCh('x');
  EXPECT_EQ(LServer.Read(2), "\rx");
  // The data byte 255 goes out doubled, never as a bare IAC.
  LClient.SendCh('\xff');
  LClient.SendCh('y');
  EXPECT_EQ(LServer.Read(3), "\xff\xffy");
  // Disconnecting from within the data event does not wait for the thread it runs beside.
  LClient.OnDataAvailable = [&](TZnTelnet* ASender, const std::string&) { ASender->Disconnect(true); };
  LServer.Send("bye");
  ASSERT_TRUE(ZnTest::WaitUntil([&] { return !LClient.IOHandler()->Opened(); }));
  // Reconnecting starts afresh: CR LF again.
  LServer.Peer = (close(LServer.Peer), -1);
  LClient.Connect();
  LServer.Accept();
  LClient.SendCh('\r');
  EXPECT_EQ(LServer.Read(2), "\r\n");
  LClient.Disconnect(true);
}

// The login reader: negotiation out of the names, every line end, erasing, IAC IAC.
TEST(ZnTelnet, LoginLineReader) {
  struct TRow {
    std::string Input;
    std::vector<std::string> Lines;
    std::string Written;
  } LRows[] = {
      {"alice\r\nsecret\r\n", {"alice", "secret"}, ""},
      {"alice\r" + std::string(1, '\0') + "secret\r" + std::string(1, '\0'), {"alice", "secret"}, ""},
      {"alice\rsecret\n", {"alice", "secret"}, ""},
      {"alice\nsecret\n", {"alice", "secret"}, ""},
      {Bytes({255, 253, 24, 255, 251, 31}) + "al" + Bytes({255, 250, 31, 0, 80, 0, 24, 255, 240}) + "ice\r\npw" +
           Bytes({255, 255}) + "\r\n",
       {"alice", "pw\xff"},
       Bytes({255, 252, 24, 255, 254, 31})},
      {"alx\bice\r\n" + std::string("ab\x7f") + "c\r\n", {"alice", "ac"}, ""},
      // Repeated requests are refused once.
      {Bytes({255, 253, 24, 255, 253, 24}) + "a\r\n" + "b\r\n", {"a", "b"}, Bytes({255, 252, 24})},
  };
  for (const TRow& LRow : LRows) {
    size_t LPos = 0;
    std::string LWritten;
    TZnTelnetLineReader LReader(
        [&]() -> uint8_t {
          if (LPos >= LRow.Input.size()) throw EZnException("end of input");
          return static_cast<uint8_t>(LRow.Input[LPos++]);
        },
        [&](const std::string& AText) { LWritten += AText; });
    for (const std::string& LLine : LRow.Lines) EXPECT_EQ(LReader.ReadLine(false), LLine) << LRow.Input;
    EXPECT_EQ(LWritten, LRow.Written) << LRow.Input;
  }
  // An answer to what this side asked for is not refused.
  const std::string LInput = Bytes({255, 253, 1}) + "pw\r\n";
  size_t LPos = 0;
  std::string LWritten;
  TZnTelnetLineReader LReader([&] { return static_cast<uint8_t>(LInput[LPos++]); },
                              [&](const std::string& AText) { LWritten += AText; });
  LReader.Asked(1);
  EXPECT_EQ(LReader.ReadLine(true, "*"), "pw");
  EXPECT_EQ(LWritten, "**\r\n");
  // The echo is Telnet data: a 255 goes back doubled; refusals stay plain commands.
  const std::string LEchoed = Bytes({255, 253, 24}) + "a" + Bytes({255, 255}) + "\r\n";
  size_t LEchoPos = 0;
  std::string LEcho;
  TZnTelnetLineReader LEchoReader([&] { return static_cast<uint8_t>(LEchoed[LEchoPos++]); },
                                  [&](const std::string& AText) { LEcho += AText; });
  EXPECT_EQ(LEchoReader.ReadLine(true), "a\xff");
  EXPECT_EQ(LEcho, Bytes({255, 252, 24}) + "a" + Bytes({255, 255}) + "\r\n");
}

// A raw client socket against the server.
int ConnectTo(int APort) {
  const int LFd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in LAddr{};
  LAddr.sin_family = AF_INET;
  LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  LAddr.sin_port = htons(static_cast<uint16_t>(APort));
  connect(LFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr);
  return LFd;
}

// What a raw client has received: ReadUntil returns everything up to and including AText
// (or all there is when the wait ends or the server closes) and keeps the rest for the next
// call.
class TReceived {
public:
  explicit TReceived(int AFd) : FFd(AFd) {}
  std::string ReadUntil(const std::string& AText, int AMSec = 5000) {
    while (FPending.find(AText) == std::string::npos && !FClosed) {
      pollfd LPoll{FFd, POLLIN, 0};
      if (poll(&LPoll, 1, AMSec) != 1) break;
      char LBuffer[512];
      const ssize_t LGot = recv(FFd, LBuffer, sizeof LBuffer, 0);
      if (LGot <= 0) {
        FClosed = true;
        break;
      }
      FPending.append(LBuffer, static_cast<size_t>(LGot));
    }
    const size_t LEnd = FPending.find(AText);
    const size_t LTake = LEnd == std::string::npos ? FPending.size() : LEnd + AText.size();
    std::string LResult = FPending.substr(0, LTake);
    FPending.erase(0, LTake);
    return LResult;
  }
  bool Closed() const { return FClosed; }

private:
  int FFd;
  std::string FPending;
  bool FClosed = false;
};

void SendText(int AFd, const std::string& AText, int AFlags = 0) {
  send(AFd, AText.data(), AText.size(), MSG_NOSIGNAL | AFlags);
}

class ZnTelnetServerTest : public testing::Test {
protected:
  void SetUp() override {
    TZnSocketHandle* LBinding = FServer.Bindings()->Add();
    LBinding->SetIP("127.0.0.1");
    LBinding->SetPort(0);
    FServer.OnAuthentication = [this](TZnContext*, const std::string& AUser, const std::string& APassword,
                                      bool& AAuthenticated) {
      std::lock_guard<std::mutex> LLock(FLock);
      FTries.push_back(AUser + "/" + APassword);
      AAuthenticated = AUser == "alice" && (APassword == "open\xff sesame" || APassword == "pw");
    };
    FServer.OnExecute = [this](TZnContext* AContext) {
      TZnIOHandler* LIOHandler = AContext->Connection()->IOHandler();
      auto* LPeer = dynamic_cast<TZnTelnetPeerContext*>(AContext);
      LIOHandler->WriteLn("Welcome " + (LPeer ? LPeer->TelnetData().Username : std::string("?")));
      const std::string LLine = LIOHandler->ReadLn("\r\n", 5000);
      {
        std::lock_guard<std::mutex> LLock(FLock);
        FExecuteLines.push_back(LLine);
      }
      LIOHandler->WriteLn("[" + LLine + "]");
      AContext->Connection()->Disconnect(true);
    };
    FServer.SetActive(true);
    FPort = LBinding->Port();
  }
  // Stopped before the members its handlers use are gone.
  void TearDown() override { FServer.SetActive(false); }
  std::vector<std::string> Tries() {
    std::lock_guard<std::mutex> LLock(FLock);
    return FTries;
  }
  // The lines OnExecute read, byte for byte.
  std::vector<std::string> ExecuteLines() {
    std::lock_guard<std::mutex> LLock(FLock);
    return FExecuteLines;
  }

  TZnTelnetServer FServer;
  int FPort = 0;
  std::mutex FLock;
  std::vector<std::string> FTries;
  std::vector<std::string> FExecuteLines;
};

TEST_F(ZnTelnetServerTest, LoginThenExecute) {
  const int LFd = ConnectTo(FPort);
  TReceived LIn(LFd);
  std::string LSeen = LIn.ReadUntil("Username: ");
  EXPECT_EQ(LSeen.rfind("Zarn Telnet Server\r\n\r\nUsername: ", 0), 0U) << LSeen;
  // A client's negotiation before its name, and Enter as CR NUL.
  SendText(LFd, Bytes({255, 253, 24, 255, 251, 31}) + "alice\r" + std::string(1, '\0'));
  LSeen = LIn.ReadUntil("Password: " + Bytes({255, 251, 1}));
  EXPECT_NE(LSeen.find(Bytes({255, 252, 24})), std::string::npos);  // refused
  EXPECT_NE(LSeen.find("alice\r\n"), std::string::npos);           // echoed
  SendText(LFd, Bytes({255, 253, 1}) + "open" + Bytes({255, 255}) + " sesame\r\n");
  LSeen = LIn.ReadUntil("\r\n" + Bytes({255, 252, 1}));
  EXPECT_NE(LSeen.find("************" + std::string("\r\n") + Bytes({255, 252, 1})), std::string::npos) << LSeen;
  // The answer to WONT ECHO comes after the password, as a real client's does: the server
  // takes it, and OnExecute reads text only.
  SendText(LFd, Bytes({255, 254, 1}));
  LSeen = LIn.ReadUntil("Welcome alice\r\n");
  EXPECT_NE(LSeen.find("Welcome alice\r\n"), std::string::npos) << LSeen;
  // Urgent data stays in the stream.
  SendText(LFd, "ab");
  SendText(LFd, "c", MSG_OOB);
  SendText(LFd, "d\r\n");
  LSeen = LIn.ReadUntil("]\r\n");
  EXPECT_NE(LSeen.find("[abcd]"), std::string::npos) << testing::PrintToString(LSeen);
  close(LFd);
  EXPECT_EQ(Tries(), (std::vector<std::string>{"alice/open\xff sesame"}));
  EXPECT_EQ(ExecuteLines(), (std::vector<std::string>{"abcd"}));
}

TEST_F(ZnTelnetServerTest, ThreeFailuresClose) {
  const int LFd = ConnectTo(FPort);
  TReceived LIn(LFd);
  std::string LSeen;
  for (int I = 0; I < 3; ++I) {
    LIn.ReadUntil("Username: ");
    // The echo of a 255 in the name goes out doubled, as Telnet data.
    SendText(LFd, "mall" + Bytes({255, 255}) + "ory\r\n");
    EXPECT_NE(LIn.ReadUntil("Password: ").find("mall" + Bytes({255, 255}) + "ory\r\n"), std::string::npos);
    SendText(LFd, "guess" + std::to_string(I) + "\r");
    EXPECT_NE(LIn.ReadUntil("Invalid Login.\r\n").find("Invalid Login."), std::string::npos);
  }
  // Then the goodbye and the close: OnExecute is never reached.
  LSeen = LIn.ReadUntil("never sent");
  EXPECT_TRUE(LIn.Closed());
  EXPECT_EQ(LSeen, "Allowed login attempts exceeded, good bye.\r\n");
  close(LFd);
  EXPECT_EQ(Tries().size(), 3U);
}

// -- real peers

TEST_F(ZnTelnetServerTest, TelnetToolLogsIn) {
  const std::string LTelnet = ZnTest::FindProgram("inetutils-telnet");
  if (LTelnet.empty()) GTEST_SKIP() << "inetutils-telnet is not installed (package inetutils-telnet)";
  std::string LCheck;
  if (ZnTest::RunProgram({"/usr/bin/python3", "-c", "import pexpect"}, LCheck) != 0) {
    GTEST_SKIP() << "pexpect is not installed (package python3-pexpect)";
  }
  const std::string LScript =
      "import pexpect, sys\n"
      "c = pexpect.spawn('" + LTelnet + "', ['127.0.0.1', '" + std::to_string(FPort) + "'], timeout=10)\n"
      "c.expect('Username: ')\n"
      "c.sendline('alice')\n"
      "c.expect('Password: ')\n"
      "c.sendline('pw')\n"
      "c.expect('Welcome alice')\n"
      "c.sendline('typed line')\n"
      "c.expect(r'\\[typed line\\]')\n"
      "print('logged in')\n";
  std::string LOutput;
  EXPECT_EQ(ZnTest::RunProgram({"/usr/bin/python3", "-c", LScript}, LOutput, ".", "", 30000), 0) << LOutput;
  EXPECT_NE(LOutput.find("logged in"), std::string::npos) << LOutput;
  // The telnet tool's late DONT ECHO never reaches the program's first line.
  EXPECT_EQ(ExecuteLines(), (std::vector<std::string>{"typed line"}));
}

TEST(ZnTelnetInterop, ClientAgainstTelnetd) {
  if (geteuid() != 0) GTEST_SKIP() << "telnetd runs login as root";
  const std::string LXinetd = ZnTest::FindProgram("xinetd");
  const std::string LTelnetd = ZnTest::FindProgram("telnetd");
  if (LXinetd.empty() || LTelnetd.empty()) GTEST_SKIP() << "needs xinetd and inetutils-telnetd";
  ZnTest::TZnTempDir LDir;
  const int LPort = ZnTest::FreeLoopbackPort(SOCK_STREAM);
  FILE* LConfig = fopen(LDir.File("xinetd.conf").c_str(), "w");
  fputs(("defaults\n{\n  bind = 127.0.0.1\n}\nservice telnet\n{\n  type = UNLISTED\n  socket_type = stream\n"
         "  protocol = tcp\n  port = " + std::to_string(LPort) + "\n  wait = no\n  user = root\n  server = " + LTelnetd +
         "\n}\n")
            .c_str(),
        LConfig);
  fclose(LConfig);
  ZnTest::TZnPeerProcess LDaemon({LXinetd, "-dontfork", "-f", LDir.File("xinetd.conf"), "-pidfile",
                                  LDir.File("xinetd.pid"), "-filelog", LDir.File("xinetd.log")},
                                 LDir.Path());
  TRecordingTelnet LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(LPort);
  ASSERT_TRUE(ZnTest::WaitUntil([&] {
    try {
      LClient.Connect();
      return true;
    } catch (const Exception&) {
      return false;
    }
  }));
  // The negotiation is real: answered through the recording override, so they also go out.
  LClient.Disconnect(true);
  class TLiveTelnet : public TZnTelnet {
  public:
    void SendNegotiationResp(std::string& AText) override {
      ++Answers;
      Sent += AText;
      TZnTelnet::SendNegotiationResp(AText);
    }
    std::atomic<int> Answers{0};
    std::string Sent;
  } LLive;
  LLive.SetHost("127.0.0.1");
  LLive.SetPort(LPort);
  LLive.SetThreadedEvent(true);
  std::mutex LLock;
  std::string LData;
  std::vector<TZnTelnetCommand> LCommands;
  LLive.OnDataAvailable = [&](TZnTelnet*, const std::string& AData) {
    std::lock_guard<std::mutex> LGuard(LLock);
    LData += AData;
  };
  LLive.OnTelnetCommand = [&](TZnTelnet*, TZnTelnetCommand ACommand) {
    std::lock_guard<std::mutex> LGuard(LLock);
    LCommands.push_back(ACommand);
  };
  LLive.Connect();
  EXPECT_TRUE(ZnTest::WaitUntil(
      [&] {
        std::lock_guard<std::mutex> LGuard(LLock);
        return LData.find("login: ") != std::string::npos;
      },
      15000))
      << LData;
  LLive.Disconnect(true);
  std::lock_guard<std::mutex> LGuard(LLock);
  EXPECT_NE(LLive.Sent.find(Bytes({255, 250, 24, 0}) + "dumb" + Bytes({255, 240})), std::string::npos);
  EXPECT_NE(std::find(LCommands.begin(), LCommands.end(), tncNoLocalEcho), LCommands.end());
  EXPECT_LT(LLive.Answers.load(), 20);
}

}  // namespace
