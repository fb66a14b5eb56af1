/*
 * Exercises the rexec and rsh clients and servers over loopback TCP, from hand-written sockets up
 * to the real system daemons. A one-shot fake server on its own thread plays the remote side for
 * the client tests, capturing the request and writing raw reply bytes. The server tests hook a
 * command event that records what arrived and answers with output or an error, driven by the
 * library's own clients or by raw sockets. The last test moves into a private network namespace,
 * runs xinetd with a temporary account, stops it, then points the rsh tool at our server. Steps
 * that lack root, tools or a namespace are skipped rather than failed.
 */
#include <Zarn/Protocols/LineServices/ZnRemoteCMD.h>

#include <arpa/inet.h>
#include <sched.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/Core/ZnIOHandler.h>

#include "Core/ZnUDPPeer.h"
#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestSupport.h"

using namespace Zarn;

namespace {

// Plain sockets standing in for the other side.
int Listener(int& VPort) {
  const int LFd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in LAddr{};
  // The port stays zero, so the kernel picks a free one at bind; getsockname then reads it back
  // for the caller.
  LAddr.sin_family = AF_INET;
  LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t LLength = sizeof LAddr;
  bind(LFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr);
  listen(LFd, 4);
  getsockname(LFd, reinterpret_cast<sockaddr*>(&LAddr), &LLength);
  VPort = ntohs(LAddr.sin_port);
  return LFd;
}

int ConnectFrom(const char* AFromIP, int AFromPort, int AToPort) {
  const int LFd = socket(AF_INET, SOCK_STREAM, 0);
  const int LOne = 1;
  // Lets a fixed source port such as 1500 be bound again while an earlier connection from it is
  // still in TIME_WAIT.
  setsockopt(LFd, SOL_SOCKET, SO_REUSEADDR, &LOne, sizeof LOne);
  sockaddr_in LFrom{};
  LFrom.sin_family = AF_INET;
  inet_pton(AF_INET, AFromIP, &LFrom.sin_addr);
  // A source port of 0 leaves the choice to the kernel; only the address is then fixed.
  LFrom.sin_port = htons(static_cast<uint16_t>(AFromPort));
  bind(LFd, reinterpret_cast<sockaddr*>(&LFrom), sizeof LFrom);
  sockaddr_in LTo{};
  LTo.sin_family = AF_INET;
  LTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  LTo.sin_port = htons(static_cast<uint16_t>(AToPort));
  if (connect(LFd, reinterpret_cast<sockaddr*>(&LTo), sizeof LTo) != 0) {
    close(LFd);
    return -1;
  }
  return LFd;
}

// MSG_NOSIGNAL turns a write to a closed peer into an error return; a SIGPIPE would end the whole
// test process.
void SendAll(int AFd, const std::string& AData) { send(AFd, AData.data(), AData.size(), MSG_NOSIGNAL); }

// The four texts of a request, read up to their zero bytes (within 5 s).
std::string ReadRequest(int AFd) {
  std::string LRequest;
  // Reads single bytes so that nothing after the fourth zero byte is consumed. A timeout or a
  // close ends the loop with the partial text, which shows up as a mismatch instead of a hang. The
  // 5000 ms limit applies to each byte's wait.
  while (std::count(LRequest.begin(), LRequest.end(), '\0') < 4) {
    pollfd LPoll{AFd, POLLIN, 0};
    if (poll(&LPoll, 1, 5000) != 1) break;
    char LChar;
    if (recv(AFd, &LChar, 1, 0) != 1) break;
    LRequest += LChar;
  }
  return LRequest;
}

// A one-request server: AServe gets the accepted socket and the request.
class TFakeServer {
public:
  explicit TFakeServer(std::function<void(int, const std::string&)> AServe) {
    // Listening starts before the thread does, so Port() is valid and a client can connect as soon
    // as the constructor returns. The thread captures this, so the object must stay where it was
    // built.
    FListen = Listener(FPort);
    FThread = std::thread([this, AServe] {
      pollfd LPoll{FListen, POLLIN, 0};
      // The limit lets the thread end, and the destructor's join with it, when no client ever
      // connects.
      if (poll(&LPoll, 1, 5000) != 1) return;
      const int LFd = accept(FListen, nullptr, nullptr);
      const std::string LRequest = ReadRequest(LFd);
      AServe(LFd, LRequest);
      close(LFd);
    });
  }
  ~TFakeServer() {
    // Joins before closing because the thread still uses FListen. What AServe captures by
    // reference must outlive this object, so callers declare it first.
    FThread.join();
    close(FListen);
  }
  int Port() const { return FPort; }

private:
  int FListen = -1;
  int FPort = 0;
  std::thread FThread;
};

std::string Texts(std::initializer_list<std::string> ATexts) {
  std::string LResult;
  // The zero byte is built by count, since a "\0" literal would convert to an empty string.
  // Texts({"0", "u"}) gives four bytes: '0', zero, 'u', zero.
  for (const std::string& LText : ATexts) LResult += LText + std::string(1, '\0');
  return LResult;
}

TEST(ZnRemoteCMD, Defaults) {
  TZnRexec LRexec;
  EXPECT_EQ(LRexec.Port(), 512);
  EXPECT_TRUE(LRexec.UseStdError());
  TZnRSH LRSH;
  EXPECT_EQ(LRSH.Port(), 514);
  EXPECT_TRUE(LRSH.UseReservedPorts());
  EXPECT_EQ(TZnRexecServer().DefaultPort(), 512);
  EXPECT_FALSE(TZnRexecServer().ForcePortsInRange());
  EXPECT_EQ(TZnRSHServer().DefaultPort(), 514);
  EXPECT_TRUE(TZnRSHServer().ForcePortsInRange());
}

// The request image and the reply forms, without the error connection.
TEST(ZnRemoteCMD, RequestsAndReplies) {
  // The first reply byte decides where the rest goes: after 0 it is Execute's result, after 1 it
  // is ErrorText. With no byte at all Execute throws, yet CommandFailed must still be true.
  struct TRow {
    std::string Reply;
    bool Failed;
    std::string Result;
    std::string ErrorText;
    bool Raises;
  } LRows[] = {
      {std::string(1, '\0') + "total 0\n", false, "total 0\n", "", false},
      {std::string(1, '\1') + "Permission denied.\n", true, "", "Permission denied.\n", false},
      {"", true, "", "", true},  // closed before the status byte
  };
  for (const TRow& LRow : LRows) {
    std::string LRequest;
    TFakeServer LServer([&](int AFd, const std::string& ARequest) {
      // Stored before the reply goes out, and Execute comes back only once it has seen that reply
      // or the close, so the comparison below gets the whole request.
      LRequest = ARequest;
      SendAll(AFd, LRow.Reply);
    });
    TZnRexec LClient;
    LClient.SetHost("127.0.0.1");
    LClient.SetPort(LServer.Port());
    LClient.SetReadTimeout(5000);
    LClient.SetUseStdError(false);
    LClient.SetUsername("alice");
    LClient.SetPassword("s3cret");
    std::string LResult;
    if (LRow.Raises) {
      EXPECT_THROW(LClient.Execute("ls -l"), EZnConnClosedGracefully);
    } else {
      LResult = LClient.Execute("ls -l");
    }
    // The leading "0" stands where an error port would be: with UseStdError off, the client asks
    // for no second connection.
    EXPECT_EQ(LRequest, Texts({"0", "alice", "s3cret", "ls -l"}));
    EXPECT_EQ(LClient.CommandFailed(), LRow.Failed);
    EXPECT_EQ(LResult, LRow.Result);
    EXPECT_EQ(LClient.ErrorText(), LRow.ErrorText);
    EXPECT_FALSE(LClient.Connected());
  }
}

// The error connection: only the server's address gets in; the text arrives in ErrorText.
TEST(ZnRemoteCMD, ErrorChannelTakesOnlyTheServer) {
  TFakeServer LServer([](int AFd, const std::string& ARequest) {
    // The first text is the decimal port on which the client waits for the error connection.
    const int LPort = std::stoi(ARequest.substr(0, ARequest.find('\0')));
    const int LIntruder = ConnectFrom("127.0.0.2", 0, LPort);
    if (LIntruder >= 0) {
      SendAll(LIntruder, "from elsewhere\n");
      close(LIntruder);
    }
    const int LStdErr = ConnectFrom("127.0.0.1", 0, LPort);
    SendAll(LStdErr, "warning: from the server\n");
    close(LStdErr);
    SendAll(AFd, std::string(1, '\0') + "the output\n");
  });
  TZnRexec LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(LServer.Port());
  LClient.SetReadTimeout(5000);
  EXPECT_EQ(LClient.Execute("make"), "the output\n");
  EXPECT_FALSE(LClient.CommandFailed());
  EXPECT_EQ(LClient.ErrorText(), "warning: from the server\n");
}

// Our servers and clients together, both channels.
TEST(ZnRemoteCMD, ServersRunTheirCommandEvent) {
  TZnRexecServer LServer;
  TZnSocketHandle* LBinding = LServer.Bindings()->Add();
  LBinding->SetIP("127.0.0.1");
  LBinding->SetPort(0);
  std::mutex LLock;
  std::string LSeenByServer;
  // Copies the text under the lock, as the handler may run on a thread other than the test's.
  auto Seen = [&] {
    std::lock_guard<std::mutex> LGuard(LLock);
    return LSeenByServer;
  };
  LServer.OnCommand = [&](TZnContext* AContext, TZnTCPClient* AStdError, const std::string& AUser,
                          const std::string& APassword, const std::string& ACommand) {
    {
      std::lock_guard<std::mutex> LGuard(LLock);
      // The suffix records whether the handler was given an error connection, which the checks
      // below use to tell the two modes apart.
      LSeenByServer = AUser + "/" + APassword + "/" + ACommand + (AStdError ? "/stderr" : "");
    }
    if (ACommand == "fail") {
      LServer.SendError(AContext, AStdError, "it failed\n");
    } else {
      LServer.SendResults(AContext, AStdError, "ran " + ACommand + "\n");
    }
  };
  LServer.SetActive(true);
  TZnRexec LClient;
  LClient.SetHost("127.0.0.1");
  // Read after SetActive: the binding asked for port 0, and the real number is known only once the
  // server listens.
  LClient.SetPort(LBinding->Port());
  LClient.SetReadTimeout(5000);
  LClient.SetUsername("bob");
  LClient.SetPassword("pw");
  EXPECT_EQ(LClient.Execute("uptime"), "ran uptime\n");
  EXPECT_EQ(Seen(), "bob/pw/uptime/stderr");
  EXPECT_EQ(LClient.Execute("fail"), "");
  EXPECT_TRUE(LClient.CommandFailed());
  EXPECT_EQ(LClient.ErrorText(), "it failed\n");
  // The same client is reused without an error connection; the failure text must reach ErrorText
  // all the same, now over the main connection.
  LClient.SetUseStdError(false);
  EXPECT_EQ(LClient.Execute("fail"), "");
  EXPECT_EQ(LClient.ErrorText(), "it failed\n");
  EXPECT_EQ(Seen(), "bob/pw/fail");

  // A port text that is not a port asks for no error connection.
  const int LFd = ConnectFrom("127.0.0.1", 0, LBinding->Port());
  // 99999 is above 65535, the highest TCP port. The command must still run, with status 0 and no
  // "/stderr" suffix in what the handler saw.
  SendAll(LFd, Texts({"99999", "u", "p", "date"}));
  // Starts at 1 so that a byte never received cannot pass for the success status 0.
  char LStatus = 1;
  pollfd LPoll{LFd, POLLIN, 0};
  ASSERT_EQ(poll(&LPoll, 1, 5000), 1);
  EXPECT_EQ(recv(LFd, &LStatus, 1, 0), 1);
  EXPECT_EQ(LStatus, 0);
  close(LFd);
  EXPECT_EQ(Seen(), "u/p/date");
}

// The rsh server takes clients from reserved ports only; the rexec server takes any.
TEST(ZnRemoteCMD, RSHServerClosesUnreservedPortsUnread) {
  TZnRSHServer LRSH;
  TZnSocketHandle* LBinding = LRSH.Bindings()->Add();
  LBinding->SetIP("127.0.0.1");
  LBinding->SetPort(0);
  std::atomic<bool> LCalled{false};
  LRSH.OnCommand = [&](TZnContext* AContext, TZnTCPClient* AStdError, const std::string& AClientUser,
                       const std::string& AHostUser, const std::string& ACommand) {
    LCalled = true;
    EXPECT_NE(AStdError, nullptr);
    LRSH.SendResults(AContext, AStdError, AClientUser + "@" + AHostUser + ": " + ACommand);
  };
  LRSH.SetActive(true);
  // Port 1500 lies above 1023 and so is not reserved. The request sent below is complete, which
  // leaves the source port as the reason for the refusal.
  const int LFd = ConnectFrom("127.0.0.1", 1500, LBinding->Port());
  ASSERT_GE(LFd, 0);
  SendAll(LFd, Texts({"0", "u", "h", "id"}));
  char LByte;
  pollfd LPoll{LFd, POLLIN, 0};
  ASSERT_EQ(poll(&LPoll, 1, 5000), 1);
  // Either 0 for an orderly close or -1 for a reset, which a TCP stack may send when a socket is
  // closed with unread data.
  EXPECT_LE(recv(LFd, &LByte, 1, 0), 0);  // closed without an answer
  close(LFd);
  EXPECT_FALSE(LCalled);

  // Binding a source port below 1024 normally needs root, so only the accepted case is skipped;
  // the refusal above has already been checked.
  if (geteuid() != 0) GTEST_SKIP() << "reserved ports need root";
  TZnRSH LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(LBinding->Port());
  LClient.SetReadTimeout(5000);
  LClient.SetClientUserName("carol");
  LClient.SetHostUserName("root");
  EXPECT_EQ(LClient.Execute("hostname"), "carol@root: hostname");
  EXPECT_TRUE(LCalled);
}

// -- against the system's rexec and rsh daemons, and the rsh tool against our server, in a
// private network namespace (so that ports 512 and 514 are ours) with a throw-away account.

class TThrowAwayAccount {
public:
  TThrowAwayAccount(const std::string& AName, const std::string& AHome, const std::string& APassword) : FName(AName) {
    std::string LOutput;
    // True only if both steps succeed. -M leaves the home directory to the test, and chpasswd
    // takes its "name:password" line on standard input.
    FMade = ZnTest::RunProgram({"useradd", "-M", "-d", AHome, "-s", "/bin/sh", AName}, LOutput) == 0 &&
            ZnTest::RunProgram({"chpasswd"}, LOutput, ".", AName + ":" + APassword + "\n") == 0;
  }
  ~TThrowAwayAccount() {
    std::string LOutput;
    // Runs whatever FMade says, so an account whose password step failed is removed as well.
    ZnTest::RunProgram({"userdel", FName}, LOutput);
  }
  bool Made() const { return FMade; }

private:
  std::string FName;
  bool FMade = false;
};

TEST(ZnRemoteCMDInterop, AgainstTheDaemonsAndTheRshTool) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (an account, ports 512 and 514, a network namespace)";
  for (const char* LProgram : {"xinetd", "in.rexecd", "in.rshd", "rsh", "useradd", "chpasswd", "userdel", "ip"}) {
    if (ZnTest::FindProgram(LProgram).empty()) {
      GTEST_SKIP() << LProgram << " is not installed (packages xinetd, rsh-server, rsh-client, passwd, iproute2)";
    }
  }
  // Programs and threads started after this inherit the new namespace, so it must come before
  // xinetd, the clients and our server.
  if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "cannot make a network namespace here";
  std::string LOutput;
  ASSERT_EQ(ZnTest::RunProgram({ZnTest::FindProgram("ip"), "link", "set", "lo", "up"}, LOutput), 0) << LOutput;

  ZnTest::TZnTempDir LDir;
  // Commands run as the new account, which must be able to pass through this directory to reach
  // its home.
  chmod(LDir.Path().c_str(), 0755);
  // The process id keeps parallel runs apart and the remainder keeps the name short: 4123456 gives
  // "zarnrx23456".
  const std::string LUser = "zarnrx" + std::to_string(getpid() % 100000);
  const std::string LHome = LDir.File("home");
  mkdir(LHome.c_str(), 0755);
  FILE* LRhosts = fopen((LHome + "/.rhosts").c_str(), "w");
  // Trusts zclient by host name and by address, whichever form the lookup of the peer yields. The
  // "stranger" user tried later has no entry.
  fputs("localhost zclient\n127.0.0.1 zclient\n", LRhosts);
  fclose(LRhosts);
  // Declared after LDir, so userdel runs before the directory holding the home is removed.
  TThrowAwayAccount LAccount(LUser, LHome, "Pa55word");
  ASSERT_TRUE(LAccount.Made());
  // rshd ignores a .rhosts file that the account or root does not own, or that others can write
  // to; hence this and the 0600 mode below.
  ASSERT_EQ(ZnTest::RunProgram({"chown", "-R", LUser, LHome}, LOutput), 0) << LOutput;
  chmod((LHome + "/.rhosts").c_str(), 0600);

  FILE* LConfig = fopen(LDir.File("xinetd.conf").c_str(), "w");
  // "exec" and "shell" are the service names for ports 512 and 514. With "wait = no", xinetd
  // starts a separate daemon for each connection.
  fputs(
      "defaults\n{\n  bind = 127.0.0.1\n}\n"
      "service exec\n{\n  socket_type = stream\n  protocol = tcp\n  wait = no\n  user = root\n"
      "  server = /usr/sbin/in.rexecd\n}\n"
      "service shell\n{\n  socket_type = stream\n  protocol = tcp\n  wait = no\n  user = root\n"
      "  server = /usr/sbin/in.rshd\n}\n",
      LConfig);
  fclose(LConfig);
  {
    // Lives only in this block, so that the daemons give up port 514 before our own server binds
    // it.
    ZnTest::TZnPeerProcess LXinetd({ZnTest::FindProgram("xinetd"), "-dontfork", "-f", LDir.File("xinetd.conf"),
                                    "-pidfile", LDir.File("xinetd.pid"), "-filelog", LDir.File("xinetd.log")},
                                   LDir.Path());
    // Port 514 accepting a connection shows that xinetd is up; the probe is closed at once without
    // a request.
    ASSERT_TRUE(ZnTest::WaitUntil([&] {
      const int LFd = ConnectFrom("127.0.0.1", 0, 514);
      if (LFd >= 0) close(LFd);
      return LFd >= 0;
    }));

    TZnRexec LRexec;
    LRexec.SetHost("127.0.0.1");
    LRexec.SetReadTimeout(10000);
    LRexec.SetUsername(LUser);
    LRexec.SetPassword("Pa55word");
    EXPECT_EQ(LRexec.Execute("echo out; echo err 1>&2"), "out\n");
    EXPECT_FALSE(LRexec.CommandFailed());
    EXPECT_EQ(LRexec.ErrorText(), "err\n");
    // A wrong password: the daemon closes without a status byte.
    LRexec.SetPassword("wrong");
    // Written out instead of EXPECT_THROW so that the message can be inspected: it must not repeat
    // the password.
    try {
      LRexec.Execute("echo out");
      ADD_FAILURE() << "a refused login returned as a success";
    } catch (const EZnException& E) {
      EXPECT_EQ(std::string(E.what()).find("wrong"), std::string::npos) << E.what();
    }
    EXPECT_TRUE(LRexec.CommandFailed());

    TZnRSH LRSH;
    LRSH.SetHost("127.0.0.1");
    LRSH.SetReadTimeout(10000);
    LRSH.SetClientUserName("zclient");
    LRSH.SetHostUserName(LUser);
    EXPECT_EQ(LRSH.Execute("echo via rsh; echo to stderr 1>&2"), "via rsh\n");
    EXPECT_EQ(LRSH.ErrorText(), "to stderr\n");
    // A client user the account does not trust: the daemon's diagnostic after the failure
    // byte on the main connection.
    LRSH.SetClientUserName("stranger");
    // No exception here, unlike the wrong rexec password: the daemon does send a failure byte, so
    // Execute returns empty and the text is in ErrorText.
    EXPECT_EQ(LRSH.Execute("echo never"), "");
    EXPECT_TRUE(LRSH.CommandFailed());
    EXPECT_NE(LRSH.ErrorText().find("denied"), std::string::npos) << LRSH.ErrorText();
  }

  // The rsh tool against our server, now on port 514.
  TZnRSHServer LServer;
  TZnSocketHandle* LBinding = LServer.Bindings()->Add();
  LBinding->SetIP("127.0.0.1");
  // Fixed because the rsh tool connects to the standard shell port.
  LBinding->SetPort(514);
  std::mutex LLock;
  std::string LSeen;
  LServer.OnCommand = [&](TZnContext* AContext, TZnTCPClient* AStdError, const std::string& AClientUser,
                          const std::string& AHostUser, const std::string& ACommand) {
    {
      std::lock_guard<std::mutex> LGuard(LLock);
      LSeen = AClientUser + "|" + AHostUser + "|" + ACommand + (AStdError ? "|stderr" : "");
    }
    if (ACommand == "refuse") {
      LServer.SendError(AContext, AStdError, "not for you");
    } else {
      LServer.SendResults(AContext, AStdError, "done\n");
    }
  };
  LServer.SetActive(true);
  // A refusal reaches the rsh tool's user: its text, and a failing exit.
  EXPECT_NE(ZnTest::RunProgram({ZnTest::FindProgram("rsh"), "-l", "hostuser", "127.0.0.1", "refuse"}, LOutput, ".",
                               "", 15000),
            0);
  // The handler passes the text without a line end, while the tool's output is expected to finish
  // with one.
  EXPECT_EQ(LOutput, "not for you\n");
  ASSERT_EQ(ZnTest::RunProgram({ZnTest::FindProgram("rsh"), "-l", "hostuser", "127.0.0.1", "uname -a"}, LOutput, ".",
                               "", 15000),
            0)
      << LOutput;
  EXPECT_EQ(LOutput, "done\n");
  std::lock_guard<std::mutex> LGuard(LLock);
  // The tool sends the local user, here root, as the client user and the -l value as the host
  // user. LSeen holds the last command only, since each call overwrites it.
  EXPECT_EQ(LSeen, "root|hostuser|uname -a|stderr");
}

}  // namespace
