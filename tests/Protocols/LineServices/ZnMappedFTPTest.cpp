/*
 * Tests the FTP relay at three depths: its passive reply parser alone, raw-socket conversations
 * through it to a scripted server, and curl transfers through it to real servers. A client's
 * control line goes to the relay, which keeps a second control connection to the server, and file
 * data crosses one data connection on each side. TFakeFTPServer records the commands that reach
 * it, so a test can tell what the relay answered by itself from what it passed on or rewrote. The
 * socket helpers return bare descriptors that the caller must close. The curl tests are skipped
 * when curl or the server they need is not available.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <Zarn/Protocols/FileTransfer/ZnFTPServer.h>
#include <Zarn/Protocols/LineServices/ZnMappedFTP.h>
#include "Core/ZnLoopbackPeer.h"
#include "Core/ZnServerFixture.h"
#include "Support/ZnFTPConfinedFileSystem.h"
#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestSupport.h"
#include "Support/ZnVsftpd.h"

namespace Zarn {
namespace {

using ZnTest::TLoopbackPeer;

TEST(ZnMappedFTPTest, ParsesPassiveReplies) {
  struct TCase {
    std::string Text;
    int32_t Port;  // 0: refused
  };
  // The last two numbers are the high and low byte of the port: 4,1 gives 4 * 256 + 1 = 1025. The
  // refused replies have a zero port, no address, five numbers in place of six, or a number above
  // 255.
  const TCase LCases[] = {
      {"Entering Passive Mode (127,0,0,1,4,1).", 1025},
      {"Entering Passive Mode 10,9,8,7,4,2", 1026},  // no parentheses: after the last blank
      {"Entering Passive Mode 10,9,8,7,4,3.", 1027},
      {"Entering Passive Mode (127,0,0,1,0,0)", 0},
      {"Entering Passive Mode", 0},
      {"Entering Passive Mode (1,2,3,4,5)", 0},
      {"(300,0,0,1,4,1)", 0},
  };
  for (const TCase& C : LCases) {
    int32_t LPort = 0;
    // The result is compared with whether a port is expected. After a refusal nothing is asserted
    // about LPort.
    EXPECT_EQ(TZnMappedFtpContext::ParsePasvReply(C.Text, LPort), C.Port != 0) << C.Text;
    if (C.Port) {
      EXPECT_EQ(LPort, C.Port) << C.Text;
    }
  }
}

// -- Against a scripted FTP server -----------------------------------------------------

int ListenOn(const char* AIP, int& VPort) {
  // Binds to port 0 and reads the chosen port back with getsockname. Once listen has run, the
  // kernel completes connections by itself, so a peer can connect before anyone calls accept.
  const int LFd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in LAddr{};
  LAddr.sin_family = AF_INET;
  inet_pton(AF_INET, AIP, &LAddr.sin_addr);
  bind(LFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr);
  listen(LFd, 4);
  socklen_t LLen = sizeof LAddr;
  getsockname(LFd, reinterpret_cast<sockaddr*>(&LAddr), &LLen);
  VPort = ntohs(LAddr.sin_port);
  return LFd;
}

int AcceptWithin(int AListener, int AMSec) {
  // The wait is bounded so that a connection that never comes fails the test instead of hanging
  // it. Both a timeout and a poll error give -1.
  pollfd LPoll{AListener, POLLIN, 0};
  if (poll(&LPoll, 1, AMSec) <= 0) return -1;
  return accept(AListener, nullptr, nullptr);
}

int ConnectFrom(const char* AFrom, int APort) {
  const int LFd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in LLocal{};
  LLocal.sin_family = AF_INET;
  inet_pton(AF_INET, AFrom, &LLocal.sin_addr);
  bind(LFd, reinterpret_cast<sockaddr*>(&LLocal), sizeof LLocal);
  sockaddr_in LAddr{};
  LAddr.sin_family = AF_INET;
  LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  LAddr.sin_port = htons(uint16_t(APort));
  if (connect(LFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr) != 0) {
    close(LFd);
    return -1;
  }
  return LFd;
}

// The same over IPv6 on ::1.
int ListenOn6(int& VPort) {
  const int LFd = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 LAddr{};
  LAddr.sin6_family = AF_INET6;
  LAddr.sin6_addr = in6addr_loopback;
  bind(LFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr);
  listen(LFd, 4);
  socklen_t LLen = sizeof LAddr;
  getsockname(LFd, reinterpret_cast<sockaddr*>(&LAddr), &LLen);
  VPort = ntohs(LAddr.sin6_port);
  return LFd;
}

int ConnectTo6(int APort) {
  const int LFd = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 LAddr{};
  LAddr.sin6_family = AF_INET6;
  LAddr.sin6_addr = in6addr_loopback;
  LAddr.sin6_port = htons(uint16_t(APort));
  if (connect(LFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr) != 0) {
    close(LFd);
    return -1;
  }
  return LFd;
}

// Everything until the peer closes (bounded).
std::string ReadToEnd(int AFd) {
  std::string LData;
  char LBuffer[65536];
  for (;;) {
    pollfd LPoll{AFd, POLLIN, 0};
    // The ten seconds apply to each wait, not to the whole read. A timeout, an error and an
    // orderly close all end the loop, and the caller gets what had arrived by then.
    if (poll(&LPoll, 1, 10000) <= 0) break;
    const ssize_t N = recv(AFd, LBuffer, sizeof LBuffer, 0);
    if (N <= 0) break;
    LData.append(LBuffer, size_t(N));
  }
  return LData;
}

std::string PortFields(const std::string& AHost, int APort) {
  std::string L = AHost;
  for (char& C : L) {
    if (C == '.') C = ',';
  }
  return L + "," + std::to_string(APort / 256) + "," + std::to_string(APort % 256);
}

// The inverse of PortFields for a reply with parentheses: (127,0,0,1,19,136) gives 5000. It
// returns -1 when there is no parenthesis or fewer than six numbers can be read.
int PortOfPassive(const std::string& AReply) {
  int H1, H2, H3, H4, P1, P2;
  const size_t LOpen = AReply.find('(');
  if (LOpen == std::string::npos ||
      std::sscanf(AReply.c_str() + LOpen, "(%d,%d,%d,%d,%d,%d)", &H1, &H2, &H3, &H4, &P1, &P2) != 6) {
    return -1;
  }
  return P1 * 256 + P2;
}

// A small FTP server: PASV answered without parentheses, PORT taken, LIST sends a listing,
// STOR reports what arrived. Records the commands it got.
class TFakeFTPServer {
public:
  TFakeFTPServer()
      : FPeer([this](int AFd) { Serve(AFd); }) {}
  int Port() const { return FPeer.Port(); }
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> LGuard(FLock);
    return FCommands;
  }

private:
  // Two pieces of state pass from one command to the next: the listener opened by PASV and the
  // address given by PORT. A transfer uses the listener if one is open and connects to the address
  // otherwise.
  void Serve(int AFd) {
    ZnTest::WriteAll(AFd, "220 fake\r\n");
    int LPasv = -1;
    std::string LPortHost;
    int LPortPort = 0;
    std::string L;
    while (ZnTest::ReadLine(AFd, L)) {
      {
        // The command is recorded before it is answered, so a test that has read the reply finds
        // it in Commands(). The lock covers just the push, so a long transfer does not block a
        // reader of the list.
        std::lock_guard<std::mutex> LGuard(FLock);
        FCommands.push_back(L);
      }
      if (L == "PASV") {
        int LPort = 0;
        LPasv = ListenOn("127.0.0.1", LPort);
        // Leaving out the parentheses makes the relay find the address after the last blank, the
        // second form that ParsePasvReply accepts.
        ZnTest::WriteAll(AFd, "227 Entering Passive Mode " + PortFields("127.0.0.1", LPort) + "\r\n");
      } else if (L.rfind("PORT ", 0) == 0) {
        int H1, H2, H3, H4, P1, P2;
        std::sscanf(L.c_str() + 5, "%d,%d,%d,%d,%d,%d", &H1, &H2, &H3, &H4, &P1, &P2);
        LPortHost = std::to_string(H1) + "." + std::to_string(H2) + "." + std::to_string(H3) + "." + std::to_string(H4);
        LPortPort = P1 * 256 + P2;
        ZnTest::WriteAll(AFd, "200 ok\r\n");
      } else if (L == "LIST" || L.rfind("STOR ", 0) == 0) {
        ZnTest::WriteAll(AFd, "150 here\r\n");
        int LData = LPasv >= 0 ? AcceptWithin(LPasv, 10000) : ZnTest::ConnectTo(LPortPort, LPortHost.c_str());
        // The listener serves one transfer. Setting it to -1 sends a later transfer without a new
        // PASV to the PORT address, and keeps the close at the end from closing the descriptor
        // twice.
        if (LPasv >= 0) close(std::exchange(LPasv, -1));
        if (LData < 0) {
          ZnTest::WriteAll(AFd, "425 no data connection\r\n");
          continue;
        }
        if (L == "LIST") {
          ZnTest::WriteAll(LData, "listing\r\n");
          // Closing the data connection marks the end of the listing, so it comes before the 226.
          close(LData);
          ZnTest::WriteAll(AFd, "226 done\r\n");
        } else {
          // The upload ends when the sender closes. Its text goes into the 226 reply, so a test
          // can check the content on the control line, as long as the upload holds no line break.
          const std::string LGot = ReadToEnd(LData);
          close(LData);
          ZnTest::WriteAll(AFd, "226 got " + LGot + "\r\n");
        }
      } else if (L == "QUIT") {
        ZnTest::WriteAll(AFd, "221 bye\r\n");
        return;
      } else {
        ZnTest::WriteAll(AFd, "500 ?\r\n");
      }
    }
    if (LPasv >= 0) close(LPasv);
  }

  std::mutex FLock;
  std::vector<std::string> FCommands;
  // Declared last so that the mutex and the list exist before the callback can run and are
  // destroyed after the peer.
  TLoopbackPeer FPeer;
};

class TControl {
public:
  // Fd is -1 when the connection failed, so a test that may run without IPv6 has to check it
  // first.
  explicit TControl(int APort, bool AIPv6 = false) : Fd(AIPv6 ? ConnectTo6(APort) : ZnTest::ConnectTo(APort)) {}
  ~TControl() {
    if (Fd >= 0) close(Fd);
  }
  // Reads one reply line. LIST and STOR are answered twice, so their closing 226 has to be fetched
  // with Line().
  std::string Ask(const std::string& ALine) {
    ZnTest::WriteAll(Fd, ALine + "\r\n");
    return Line();
  }
  std::string Line() {
    std::string L;
    return ZnTest::ReadLine(Fd, L) ? L : "<none>";
  }
  int Fd;
};

class ZnMappedFTPScriptedTest : public ::testing::Test {
protected:
  // The order of the bindings matters: index 0 is IPv4 and index 1 is ::1, which the IPv6 test
  // asks for by number. The server is already listening, as its port is needed here.
  void SetUp() override {
    Relay.SetMappedHost("127.0.0.1");
    Relay.SetMappedPort(Server.Port());
    Relay.SetDataAcceptTimeout(10000);
    ZnTest::AddLoopbackBinding(Relay);
    ZnTest::AddLoopbackBinding(Relay, "::1", Zn_IPv6);
    Relay.SetActive(true);
  }
  void TearDown() override { Relay.SetActive(false); }
  // Declared before the relay, so the relay is destroyed first and does not outlive the server it
  // connects to.
  TFakeFTPServer Server;
  TZnMappedFTP Relay;
};

TEST_F(ZnMappedFTPScriptedTest, PassiveListingFromTheExpectedPeerOnly) {
  TControl LControl(ZnTest::PortOf(Relay));
  EXPECT_EQ(LControl.Line(), "220 fake");
  const std::string LReply = LControl.Ask("PASV");
  EXPECT_EQ(LReply.rfind("227 Entering Passive Mode (127,0,0,1,", 0), 0u) << LReply;
  // The parentheses and the full stop are the relay's own: the fake server's reply has neither.
  EXPECT_EQ(LReply.substr(LReply.size() - 2), ").");
  const int LDataPort = PortOfPassive(LReply);
  ASSERT_GT(LDataPort, 0);
  // Another host's connection to the relay's listener is closed unanswered.
  const int LIntruder = ConnectFrom("127.0.0.2", LDataPort);
  // A successful connect shows just that the kernel completed it. Whether the relay takes the
  // connection is checked further down, where the intruder reads nothing.
  ASSERT_GE(LIntruder, 0);
  // The rightful client connects second, so the relay has to drop the first connection and go on
  // accepting for the listing to arrive.
  const int LData = ConnectFrom("127.0.0.1", LDataPort);
  ASSERT_GE(LData, 0);
  EXPECT_EQ(LControl.Ask("list"), "150 here");
  EXPECT_EQ(ReadToEnd(LData), "listing\r\n");
  EXPECT_EQ(ReadToEnd(LIntruder), "");
  EXPECT_EQ(LControl.Line(), "226 done");
  close(LData);
  close(LIntruder);
  EXPECT_EQ(LControl.Ask("QUIT"), "221 bye");
  // The relay asked the server for PASV itself and passed "list" on upper-cased.
  EXPECT_EQ(Server.Commands(), (std::vector<std::string>{"PASV", "LIST", "QUIT"}));
}

TEST_F(ZnMappedFTPScriptedTest, ActiveUploadThroughTheRelay) {
  TControl LControl(ZnTest::PortOf(Relay));
  EXPECT_EQ(LControl.Line(), "220 fake");
  int LMyPort = 0;
  const int LListener = ListenOn("127.0.0.1", LMyPort);
  // This wording is the relay's. The fake server would have said "200 ok", so the relay answers
  // PORT without showing the server's reply.
  EXPECT_EQ(LControl.Ask("PORT " + PortFields("127.0.0.1", LMyPort)), "200 PORT Command successful.");
  EXPECT_EQ(LControl.Ask("STOR f"), "150 here");
  const int LData = AcceptWithin(LListener, 10000);
  ASSERT_GE(LData, 0);
  ZnTest::WriteAll(LData, "uploaded bytes");
  // The close is the end of the file. The relay must carry it over to the server, which reads to
  // the end before it sends the 226.
  close(LData);
  EXPECT_EQ(LControl.Line(), "226 got uploaded bytes");
  close(LListener);
  const std::vector<std::string> LCommands = Server.Commands();
  ASSERT_EQ(LCommands.size(), 2u);
  EXPECT_EQ(LCommands[0].rfind("PORT 127,0,0,1,", 0), 0u);  // the relay's own listener
  EXPECT_EQ(LCommands[1], "STOR f");
}

TEST_F(ZnMappedFTPScriptedTest, RefusesBouncesAndForeignDataAddresses) {
  TControl LControl(ZnTest::PortOf(Relay));
  EXPECT_EQ(LControl.Line(), "220 fake");
  // In order: another host's address with port 39 * 256 + 16 = 10000, a port byte above 255, the
  // low port 21, a port byte that is no number, too few fields, and no argument.
  const char* LRefused[] = {"PORT 127,0,0,2,39,16",  "PORT 127,0,0,1,256,21", "PORT 127,0,0,1,0,21",
                            "PORT 127,0,0,1,4,abc", "PORT 1,2,3",            "PORT"};
  for (const char* LLine : LRefused) EXPECT_EQ(LControl.Ask(LLine), "501 Illegal PORT command.") << LLine;
  // In order: another host's address, a low port, an IPv6 address from a client on IPv4, a missing
  // last bar, a name in place of an address, and no argument.
  const char* LRefusedExtended[] = {"EPRT |1|127.0.0.2|5000|", "EPRT |1|127.0.0.1|1000|", "EPRT |2|::1|5000|",
                                    "EPRT |1|127.0.0.1|5000",  "EPRT |1|localhost|5000|", "EPRT"};
  for (const char* LLine : LRefusedExtended) EXPECT_EQ(LControl.Ask(LLine), "501 Illegal EPRT command.") << LLine;
  // The argument 2 asks for IPv6 while this control connection runs over IPv4, so the reply names
  // 1 as the protocol to use.
  EXPECT_EQ(LControl.Ask("EPSV 2"), "522 Network protocol not supported, use (1)");
  // None of it reached the server; the connection still works.
  EXPECT_EQ(LControl.Ask("NOOP"), "500 ?");
  EXPECT_EQ(Server.Commands(), (std::vector<std::string>{"NOOP"}));
}

// A client on IPv6 lists through EPSV and uploads through EPRT; the relay speaks PASV and
// PORT to the server it reaches over IPv4.
TEST_F(ZnMappedFTPScriptedTest, ExtendedDataCommandsOverIPv6) {
  TControl LControl(ZnTest::PortOf(Relay, 1), true);
  ASSERT_GE(LControl.Fd, 0) << "no IPv6 loopback";
  EXPECT_EQ(LControl.Line(), "220 fake");
  // A PASV reply has room for an IPv4 address alone, so the relay refuses it to a client on IPv6
  // and points to protocol 2.
  EXPECT_EQ(LControl.Ask("PASV"), "522 Network protocol not supported, use (2)");
  const std::string LReply = LControl.Ask("EPSV");
  int LDataPort = 0;
  // The extended reply carries a port and no address: the client connects to the host it already
  // has its control connection with.
  ASSERT_EQ(std::sscanf(LReply.c_str(), "229 Entering Extended Passive Mode (|||%d|)", &LDataPort), 1) << LReply;
  const int LData = ConnectTo6(LDataPort);
  ASSERT_GE(LData, 0);
  EXPECT_EQ(LControl.Ask("LIST"), "150 here");
  EXPECT_EQ(ReadToEnd(LData), "listing\r\n");
  EXPECT_EQ(LControl.Line(), "226 done");
  close(LData);
  int LMyPort = 0;
  const int LListener = ListenOn6(LMyPort);
  // 0:0::1 is another spelling of ::1. It is accepted, so the check against the client's address
  // cannot be a plain comparison of text.
  EXPECT_EQ(LControl.Ask("EPRT |2|0:0::1|" + std::to_string(LMyPort) + "|"), "200 EPRT Command successful.");
  EXPECT_EQ(LControl.Ask("STOR f"), "150 here");
  const int LUpload = AcceptWithin(LListener, 10000);
  ASSERT_GE(LUpload, 0);
  ZnTest::WriteAll(LUpload, "over six");
  close(LUpload);
  EXPECT_EQ(LControl.Line(), "226 got over six");
  close(LListener);
  const std::vector<std::string> LCommands = Server.Commands();
  // Four commands for two transfers: the refused PASV was not passed on, EPSV became the PASV seen
  // here, and EPRT became PORT.
  ASSERT_EQ(LCommands.size(), 4u);
  EXPECT_EQ(LCommands[0], "PASV");
  EXPECT_EQ(LCommands[1], "LIST");
  EXPECT_EQ(LCommands[2].rfind("PORT 127,0,0,1,", 0), 0u);
  EXPECT_EQ(LCommands[3], "STOR f");
}

// Deactivating the relay ends a transfer in progress: the client's data connection is
// closed by the time SetActive(false) returns.
TEST_F(ZnMappedFTPScriptedTest, StopEndsTheRunningDataThreads) {
  TControl LControl(ZnTest::PortOf(Relay));
  EXPECT_EQ(LControl.Line(), "220 fake");
  const int LDataPort = PortOfPassive(LControl.Ask("PASV"));
  ASSERT_GT(LDataPort, 0);
  const int LData = ConnectFrom("127.0.0.1", LDataPort);
  ASSERT_GE(LData, 0);
  EXPECT_EQ(LControl.Ask("STOR f"), "150 here");
  // The connection stays open after this, so the server is still waiting for the end of the upload
  // when the relay is stopped.
  ZnTest::WriteAll(LData, "part of an upload");
  Relay.SetActive(false);
  pollfd LPoll{LData, POLLIN, 0};
  // A zero timeout checks the state at this moment: the close must already have happened when
  // SetActive returns, not soon afterwards.
  ASSERT_EQ(poll(&LPoll, 1, 0), 1);
  char LByte = 0;
  // An orderly close gives 0 and a reset gives -1. Either will do, while a received byte would
  // fail the test.
  EXPECT_LE(recv(LData, &LByte, 1, 0), 0);
  close(LData);
}

// -- In front of vsftpd, with curl ---------------------------------------------------

std::string ReadFile(const std::string& APath) {
  // A file that cannot be opened yields an empty string, so a missing transfer shows up as a
  // mismatch with the expected data.
  std::ifstream LIn(APath, std::ios::binary);
  std::stringstream LText;
  LText << LIn.rdbuf();
  return LText.str();
}

TEST(ZnMappedFTPInteropTest, CurlThroughTheRelayToVsftpd) {
  const std::string LCurl = ZnTest::FindProgram("curl");
  if (LCurl.empty()) GTEST_SKIP() << "curl (package curl) is not installed";
  ZnTest::TZnVsftpd LVsftpd("write_enable=YES\nanon_upload_enable=YES\nanon_umask=022\n");
  if (!LVsftpd.Error().empty()) GTEST_SKIP() << LVsftpd.Error();
  const passwd* LFtp = getpwnam("ftp");
  const std::string LUpload = LVsftpd.Root() + "/upload";
  mkdir(LUpload.c_str(), 0755);
  // By default vsftpd runs anonymous sessions as the ftp user, so that account has to own the
  // directory it uploads into.
  ASSERT_EQ(chown(LUpload.c_str(), LFtp->pw_uid, LFtp->pw_gid), 0);
  // More than the loopback socket buffers hold, so that the relay waits on full buffers both
  // ways; kept moderate, as the test runs sixteen transfers (also under ThreadSanitizer).
  std::string LData(48 << 20, '\0');
  // A fixed seed gives the same bytes on every run. The top byte of the generator's state is used
  // because the low bits of such a generator repeat after short periods.
  uint32_t LSeed = 7;
  for (char& C : LData) {
    LSeed = LSeed * 1103515245 + 12345;
    C = char(LSeed >> 24);
  }
  std::ofstream(LVsftpd.Root() + "/big.bin", std::ios::binary) << LData;
  ZnTest::TZnTempDir LLocal;
  std::ofstream(LLocal.File("up.bin"), std::ios::binary) << LData;

  struct TCase {
    // Mode sets how the relay opens data connections to the server, and ClientMode holds the curl
    // options that choose the client's side.
    TZnMappedFtpOutboundDcMode Mode;
    std::vector<std::string> ClientMode;
    bool IPv6 = false;
  };
  // The first six cases cross the three outbound modes with PASV and PORT from the client.
  // --disable-epsv makes curl use PASV, -P makes it listen for the data connection itself, and
  // --disable-eprt then makes it send PORT.
  const TCase LCases[] = {
      {fdcmClient, {"--disable-epsv"}}, {fdcmClient, {"-P", "127.0.0.1", "--disable-eprt"}},
      {fdcmPort, {"--disable-epsv"}},   {fdcmPort, {"-P", "127.0.0.1", "--disable-eprt"}},
      {fdcmPasv, {"--disable-epsv"}},   {fdcmPasv, {"-P", "127.0.0.1", "--disable-eprt"}},
      {fdcmClient, {}},  // EPSV
      {fdcmClient, {"-P", "127.0.0.1"}},  // EPRT
      {fdcmClient, {}, true},  // EPSV from a client on IPv6
      {fdcmPasv, {"-P", "::1"}, true},  // EPRT from a client on IPv6
  };
  int LIndex = 0;
  for (const TCase& C : LCases) {
    TZnMappedFTP LRelay;
    LRelay.SetMappedHost("127.0.0.1");
    LRelay.SetMappedPort(LVsftpd.Port());
    LRelay.SetOutboundDcMode(C.Mode);
    if (C.IPv6) {
      ZnTest::AddLoopbackBinding(LRelay, "::1", Zn_IPv6);
    } else {
      ZnTest::AddLoopbackBinding(LRelay);
    }
    LRelay.SetActive(true);
    const std::string LBase =
        std::string(C.IPv6 ? "ftp://[::1]:" : "ftp://127.0.0.1:") + std::to_string(ZnTest::PortOf(LRelay)) + "/";
    // A new name for each case keeps an upload from meeting, or being mistaken for, the file of an
    // earlier case.
    const std::string LName = "up" + std::to_string(++LIndex) + ".bin";
    // -g turns off curl's URL globbing, which would otherwise read the brackets of [::1] as a
    // pattern. -s with -S hides the progress meter but still prints errors.
    std::vector<std::string> LGet = {LCurl, "-s", "-S", "-g", "-o", LLocal.File("down.bin")};
    LGet.insert(LGet.end(), C.ClientMode.begin(), C.ClientMode.end());
    LGet.push_back(LBase + "big.bin");
    std::vector<std::string> LPut = {LCurl, "-s", "-S", "-g", "-T", LLocal.File("up.bin")};
    LPut.insert(LPut.end(), C.ClientMode.begin(), C.ClientMode.end());
    LPut.push_back(LBase + "upload/" + LName);
    std::string LOutput;
    // The exit status matters as much as the content: down.bin is reused, so after a failed
    // download the file of the previous case could still match.
    EXPECT_EQ(ZnTest::RunProgram(LGet, LOutput, LLocal.Path(), "", 120000), 0) << LIndex << ": " << LOutput;
    // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of 48 MiB.
    EXPECT_TRUE(ReadFile(LLocal.File("down.bin")) == LData) << LIndex;
    EXPECT_EQ(ZnTest::RunProgram(LPut, LOutput, LLocal.Path(), "", 120000), 0) << LIndex << ": " << LOutput;
    EXPECT_TRUE(ReadFile(LUpload + "/" + LName) == LData) << LIndex;
    LRelay.SetActive(false);
  }
}

// In front of our FTP server on ::1 the relay speaks EPSV and EPRT to it (the server
// refuses PASV and PORT on IPv6), whatever the client (curl over IPv4, with PASV or PORT)
// asked.
TEST(ZnMappedFTPInteropTest, CurlThroughTheRelayToAServerOnIPv6) {
  const std::string LCurl = ZnTest::FindProgram("curl");
  if (LCurl.empty()) GTEST_SKIP() << "curl (package curl) is not installed";
  ZnTest::TZnTempDir LFiles;
  std::ofstream(LFiles.File("six.txt"), std::ios::binary) << "over IPv6\n";
  TFTPConfinedFileSystem LFileSystem(LFiles.Path());
  TZnFTPServer LServer;
  LServer.SetFTPFileSystem(&LFileSystem);
  LServer.FTPSecurityOptions().SetInvalidPassDelay(0);
  LServer.OnUserLogin = [](TZnFTPServerContext*, const std::string& AUser, const std::string& APassword,
                           bool& VOk) { VOk = AUser == "u" && APassword == "p"; };
  ZnTest::AddLoopbackBinding(LServer, "::1", Zn_IPv6);
  // Activation is where a machine without ::1 fails to bind, so that failure skips the test.
  try {
    LServer.SetActive(true);
  } catch (const Exception& E) {
    GTEST_SKIP() << "no IPv6 loopback: " << E.Message();
  }
  TZnMappedFTP LRelay;
  LRelay.SetMappedHost("::1");
  LRelay.SetMappedPort(ZnTest::PortOf(LServer));
  // The outbound client has to be switched to IPv6 before it connects, and OnConnect runs ahead of
  // the outbound connection. The cast relies on the relay's contexts being mapped port contexts.
  LRelay.OnConnect = [](TZnContext* AContext) {
    static_cast<TZnMappedPortContext*>(AContext)->OutboundClient()->SetIPVersion(Zn_IPv6);
  };
  ZnTest::AddLoopbackBinding(LRelay);
  LRelay.SetActive(true);
  const std::string LUrl = "ftp://u:p@127.0.0.1:" + std::to_string(ZnTest::PortOf(LRelay)) + "/six.txt";
  // One pass has curl use PASV and the other PORT.
  for (const std::vector<std::string>& LMode :
       {std::vector<std::string>{"--disable-epsv"}, std::vector<std::string>{"-P", "127.0.0.1", "--disable-eprt"}}) {
    std::vector<std::string> LArgs = {LCurl, "-s", "-S"};
    LArgs.insert(LArgs.end(), LMode.begin(), LMode.end());
    LArgs.push_back(LUrl);
    std::string LOutput;
    // No -o is given, so curl writes the file to its standard output, which ends up in LOutput; -S
    // would add an error text there.
    EXPECT_EQ(ZnTest::RunProgram(LArgs, LOutput, LFiles.Path(), "", 60000), 0) << LOutput;
    EXPECT_EQ(LOutput, "over IPv6\n");
  }
  // The relay stops first, while the server behind it is still running.
  LRelay.SetActive(false);
  LServer.SetActive(false);
}

}  // namespace
}  // namespace Zarn
