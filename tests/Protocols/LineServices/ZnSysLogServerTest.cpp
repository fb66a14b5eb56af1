/*
 * Runs the syslog server and client over real UDP sockets on the loopback address, against each
 * other and against logger and rsyslog where these are installed. A collector starts the server on
 * a free port, copies what its event sees into a list under a lock, and hands the entries to the
 * test in order of arrival. For rsyslog a temporary configuration is written first, then the
 * daemon is started, and messages are repeated until one comes through, because UDP reports
 * neither readiness nor loss.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <mutex>
#include <string>
#include <vector>

#include <Zarn/Protocols/LineServices/ZnSysLog.h>
#include <Zarn/Protocols/LineServices/ZnSysLogServer.h>
#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestSupport.h"

namespace Zarn {
namespace {

std::string HostName() {
  char LName[256] = {};
  gethostname(LName, sizeof LName - 1);
  return LName;
}

// Plain values copied out while the event runs, so the test never touches the message object
// itself. The handler fills it by position, so the order of the fields has to match the list
// there.
struct TReceived {
  int Pri;
  std::string Host;
  std::string Text;
  std::string Process;
  int PID;
  int Version;
  std::string MsgID;
  std::string Content;
  double Age;  // seconds from the time stamp to its receipt
};

// A syslog server on 127.0.0.1 (port 0) recording what its event sees.
class TSyslogCollector {
public:
  TSyslogCollector() {
    TZnSocketHandle* LBinding = Server.Bindings()->Add();
    LBinding->SetIP("127.0.0.1");
    // Port 0 lets the system pick a free one; the real number can be read only once the server is
    // active, as done at the end of the constructor.
    LBinding->SetPort(0);
    Server.SetThreadedEvent(true);
    Server.OnSyslog = [this](TObject*, TZnSysLogMessage* AMessage, TZnSocketHandle*) {
      // Guards the list and the read position, which the handler shares with the test calling
      // Next.
      std::lock_guard<std::mutex> LGuard(FLock);
      FReceived.push_back({AMessage->Pri(), AMessage->Hostname(), AMessage->Msg()->Text(), AMessage->Msg()->Process(),
                           AMessage->Msg()->PID(), AMessage->Version(), AMessage->MsgID(), AMessage->Msg()->Content(),
                           (Now() - AMessage->TimeStamp()) * 86400.0});
      // Thrown after the entry is stored, so the test still receives the message that made the
      // handler fail. The guard releases the lock as the exception leaves.
      if (AMessage->Msg()->Content() == "raise") throw EZnException("the handler failed");
    };
    Server.SetActive(true);
    Port = Server.Bindings()->Items(0)->Port();
  }
  /// The next message, waiting up to AMSec.
  bool Next(TReceived& VMessage, int AMSec = 5000) {
    if (!ZnTest::WaitUntil(
            [this] {
              // Locked anew for each check and not for the whole wait; otherwise the handler could
              // not add the entry being waited for.
              std::lock_guard<std::mutex> LGuard(FLock);
              return FTaken < FReceived.size();
            },
            AMSec)) {
      return false;
    }
    std::lock_guard<std::mutex> LGuard(FLock);
    // The entry seen by the wait is still there although the lock was released in between: entries
    // are only appended, and only this method moves FTaken.
    VMessage = FReceived[FTaken++];
    return true;
  }

  TZnSyslogServer Server;
  int Port = 0;

private:
  std::mutex FLock;
  std::vector<TReceived> FReceived;
  size_t FTaken = 0;
};

TEST(ZnSyslogServer, ReceivesOurClientsMessages) {
  TSyslogCollector LCollector;
  TZnSysLog LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(LCollector.Port);
  // The content "raise" makes the collector's handler throw, after it has recorded the message.
  LClient.SendLogMessage("app", "raise", sfLocalUseZero, slDebug, true, 42);
  TReceived LMessage{};
  ASSERT_TRUE(LCollector.Next(LMessage));
  EXPECT_EQ(LMessage.Pri, 135);
  EXPECT_EQ(LMessage.Host, HostName());
  EXPECT_EQ(LMessage.Text, "app[42]:raise");
  EXPECT_EQ(LMessage.PID, 42);
  // The handler raised for the first datagram; the server goes on with the next.
  LClient.SendLogMessage("plain text", sfMailSystem, slError);
  // Arrives only if the server outlived the exception. This overload takes no process name, so the
  // text has no tag.
  ASSERT_TRUE(LCollector.Next(LMessage));
  EXPECT_EQ(LMessage.Pri, 2 * 8 + 3);
  EXPECT_EQ(LMessage.Text, "plain text");
}

TEST(ZnSyslogServer, ParsesWhatLoggerSends) {
  if (ZnTest::FindProgram("logger").empty()) GTEST_SKIP() << "logger (bsdutils) is not installed";
  TSyslogCollector LCollector;
  std::string LOutput;
  // The option -d selects UDP. The priority local0.debug is 16 * 8 + 7 = 135.
  ASSERT_EQ(ZnTest::RunProgram({"logger", "-n", "127.0.0.1", "-P", std::to_string(LCollector.Port), "-d",
                                "--rfc3164", "-t", "mytag", "-p", "local0.debug", "hello world"},
                               LOutput),
            0)
      << LOutput;
  TReceived LMessage{};
  ASSERT_TRUE(LCollector.Next(LMessage));
  EXPECT_EQ(LMessage.Pri, 135);
  EXPECT_EQ(LMessage.Host, HostName());
  EXPECT_EQ(LMessage.Text, "mytag: hello world");
  EXPECT_EQ(LMessage.Process, "mytag");
  // RFC 5424, logger's default form: host, tag and process id where they belong.
  ASSERT_EQ(ZnTest::RunProgram({"logger", "-n", "127.0.0.1", "-P", std::to_string(LCollector.Port), "-d",
                                "--rfc5424", "-i", "-t", "mytag", "-p", "user.err", "--msgid", "M7",
                                "five four two four"},
                               LOutput),
            0)
      << LOutput;
  ASSERT_TRUE(LCollector.Next(LMessage));
  EXPECT_EQ(LMessage.Pri, 8 + 3);
  EXPECT_EQ(LMessage.Version, 1);
  EXPECT_EQ(LMessage.Host, HostName());
  EXPECT_EQ(LMessage.Process, "mytag");
  // With -i logger sends its own process id, which the test cannot know in advance.
  EXPECT_GT(LMessage.PID, 0);
  EXPECT_EQ(LMessage.MsgID, "M7");
  // The leading space comes from the text being rebuilt as a tag, a colon, a space and the
  // message.
  EXPECT_EQ(LMessage.Content, " five four two four");
  // A wrongly applied time zone would be off by many minutes or hours, far beyond this limit,
  // while a slow run stays within it. The absolute value catches errors in both directions.
  EXPECT_LT(std::abs(LMessage.Age), 60.0);  // seconds between its time stamp and now
}

// A UDP port on 127.0.0.1 that nothing uses (bound once, then released).
int FreeUdpPort() {
  // The address is zeroed, so the bind asks for port 0 and the system chooses; getsockname then
  // writes the chosen port back. The socket is closed so that rsyslog can bind that port itself,
  // as its configuration needs a number before it starts.
  const int LFd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in LAddr{};
  LAddr.sin_family = AF_INET;
  LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(LFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr);
  socklen_t LLen = sizeof LAddr;
  getsockname(LFd, reinterpret_cast<sockaddr*>(&LAddr), &LLen);
  close(LFd);
  return ntohs(LAddr.sin_port);
}

TEST(ZnSysLog, RsyslogFilesOurFields) {
  constexpr const char* Rsyslogd = "/usr/sbin/rsyslogd";
  if (access(Rsyslogd, X_OK) != 0) GTEST_SKIP() << "rsyslog is not installed (" << Rsyslogd << ")";
  ZnTest::TZnTempDir LDir;
  const int LPort = FreeUdpPort();
  const std::string LOut = LDir.File("out.log");
  // The stream is a temporary, closed at the end of the statement, so the configuration is
  // completely written before rsyslogd is started.
  std::ofstream(LDir.File("rsyslog.conf"))
      << "global(workDirectory=\"" << LDir.Path() << "\")\n"
      << "module(load=\"imudp\")\n"
      << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << LPort << "\")\n"
      << "template(name=\"fields\" type=\"string\" string=\"%pri%|%hostname%|%syslogtag%|%msg%\\n\")\n"
      << "if $inputname == \"imudp\" then action(type=\"omfile\" file=\"" << LOut << "\" template=\"fields\")\n";
  // The option -n keeps rsyslogd in the foreground, as a direct child of the test, and -i puts its
  // pid file in the temporary directory.
  ZnTest::TZnPeerProcess LRsyslog({Rsyslogd, "-n", "-f", LDir.File("rsyslog.conf"), "-i", LDir.File("rsyslogd.pid")},
                                  LDir.Path());
  TZnSysLog LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(LPort);
  // Opens the file afresh on each call and returns its first line, or an empty string while the
  // file does not exist. Repeated sends may add further lines, which are not read.
  auto LFiled = [&] {
    std::ifstream LIn(LOut);
    std::string LLine;
    std::getline(LIn, LLine);
    return LLine;
  };
  // Nothing tells when rsyslog listens: the message is sent again until it is filed.
  const bool LArrived = ZnTest::WaitUntil([&] {
    LClient.SendLogMessage("app", "hello rsyslog", sfLocalUseTwo, slWarning, true, 42);
    // Waits up to 300 ms for this send to be filed before the outer wait sends again, for 15
    // seconds in all.
    return ZnTest::WaitUntil([&] { return !LFiled().empty(); }, 300);
  }, 15000);
  ASSERT_TRUE(LArrived) << LRsyslog.Output();
  // 148 is 18 * 8 + 4, local2 with warning.
  EXPECT_EQ(LFiled(), "148|" + HostName() + "|app[42]:|hello rsyslog");
}

// rsyslog forwarding in RFC 5424 form: what logger gave it arrives with its fields.
TEST(ZnSyslogServer, ParsesRsyslogForwarding) {
  constexpr const char* Rsyslogd = "/usr/sbin/rsyslogd";
  if (access(Rsyslogd, X_OK) != 0) GTEST_SKIP() << "rsyslog is not installed (" << Rsyslogd << ")";
  if (ZnTest::FindProgram("logger").empty()) GTEST_SKIP() << "logger (bsdutils) is not installed";
  TSyslogCollector LCollector;
  ZnTest::TZnTempDir LDir;
  const int LPort = FreeUdpPort();
  // The collector has to be running by now, since its port is written into the forwarding action.
  std::ofstream(LDir.File("rsyslog.conf"))
      << "global(workDirectory=\"" << LDir.Path() << "\")\n"
      << "module(load=\"imudp\")\n"
      << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << LPort << "\")\n"
      << "if $inputname == \"imudp\" then action(type=\"omfwd\" target=\"127.0.0.1\" port=\"" << LCollector.Port
      << "\" protocol=\"udp\" template=\"RSYSLOG_SyslogProtocol23Format\")\n";
  ZnTest::TZnPeerProcess LRsyslog({Rsyslogd, "-n", "-f", LDir.File("rsyslog.conf"), "-i", LDir.File("rsyslogd.pid")},
                                  LDir.Path());
  // Nothing tells when rsyslog listens: the message is sent again until one is forwarded.
  TReceived LMessage{};
  const bool LArrived = ZnTest::WaitUntil([&] {
    std::string LOutput;
    // The result is not checked: a send that fails or is lost is simply followed by another.
    ZnTest::RunProgram({"logger", "-n", "127.0.0.1", "-P", std::to_string(LPort), "-d", "--rfc3164", "-t", "fwdtag",
                        "-p", "local3.notice", "forwarded text"},
                       LOutput);
    return LCollector.Next(LMessage, 300);
  }, 15000);
  ASSERT_TRUE(LArrived) << LRsyslog.Output();
  EXPECT_EQ(LMessage.Pri, 19 * 8 + 5);
  // The message went in as RFC 3164, so version 1 shows that it was the forwarded form that was
  // parsed.
  EXPECT_EQ(LMessage.Version, 1);
  EXPECT_EQ(LMessage.Host, HostName());
  EXPECT_EQ(LMessage.Process, "fwdtag");
  EXPECT_EQ(Trim(LMessage.Content), "forwarded text");
  EXPECT_LT(std::abs(LMessage.Age), 60.0);
}

}  // namespace
}  // namespace Zarn
