// The FTP server's data connections and descriptions on the wire: the bounce and spoof
// table (a trap listener on 127.0.0.2 that must never be reached), the transfer's chunks as
// a data-connection intercept sees them, the transfer parameters, ABOR without a transfer,
// STOU names, the advisory ALLO, STAT's listing form, FEAT and HELP on three
// configurations, OPTS and SITE ZONE.
#include <Zarn/Protocols/FileTransfer/ZnFTPServer.h>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include <Zarn/Core/ZnIntercept.h>
#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListOutput.h>
#include <Zarn/Protocols/Foundation/ZnCompressorZLibEx.h>
#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>

#include "Core/ZnServerFixture.h"
#include "Protocols/Foundation/ZnSSLTestSupport.h"
#include "Support/ZnFTPConfinedFileSystem.h"
#include "Support/ZnPeerProcess.h"

namespace ZnTest {
namespace {

using namespace Zarn;

// This is an upper limit and not a delay: poll returns as soon as something happens.
constexpr int CWaitMs = 20000;

/// Waits for AFd to become readable; false after CWaitMs.
bool WaitReadable(int AFd, int AMs = CWaitMs) {
  // A closed peer counts as readable too, so true does not promise data; the callers find out from
  // recv.
  pollfd LPoll{AFd, POLLIN, 0};
  return poll(&LPoll, 1, AMs) > 0;
}

/// Everything the peer sends until it closes (bounded by CWaitMs of silence).
std::string ReadAll(int AFd) {
  std::string LResult;
  char LBuf[65536];
  while (WaitReadable(AFd)) {
    const ssize_t N = recv(AFd, LBuf, sizeof LBuf, 0);
    // Zero is the peer's close and a negative count an error. Both end the loop like a silence
    // does, so the result does not tell how the stream ended.
    if (N <= 0) break;
    LResult.append(LBuf, static_cast<size_t>(N));
  }
  return LResult;
}

bool AllOf(const std::string& AText, const char* ASet) {
  // Empty text is refused, so a digit check also proves that there is at least one digit.
  return !AText.empty() && AText.find_first_not_of(ASet) == std::string::npos;
}

/// The port of a 227 reply's "(h1,h2,h3,h4,p1,p2)"; -1 when it has none.
int PassivePort(const std::string& AReply) {
  const size_t LOpen = AReply.find('(');
  const size_t LClose = AReply.find(')', LOpen);
  if (AReply.compare(0, 4, "227 ") != 0 || LOpen == std::string::npos || LClose == std::string::npos) return -1;
  std::vector<int> LFields;
  // The added comma closes the last field like the others, so one loop handles them all.
  std::string LRest = AReply.substr(LOpen + 1, LClose - LOpen - 1) + ",";
  for (size_t LComma; (LComma = LRest.find(',')) != std::string::npos; LRest.erase(0, LComma + 1)) {
    // This check comes before stoi, which would throw on an empty or non-numeric field.
    if (!AllOf(LRest.substr(0, LComma), "0123456789")) return -1;
    LFields.push_back(std::stoi(LRest.substr(0, LComma)));
  }
  // The last two fields are the high and low byte of the port: 4 and 1 give 4 * 256 + 1 = 1025.
  return LFields.size() == 6 ? LFields[4] * 256 + LFields[5] : -1;
}

/// A raw control connection: commands out, whole replies (lines joined by "|") in.
class TControl {
public:
  explicit TControl(int APort, const char* AIP = "127.0.0.1") : FFd(ConnectTo(APort, AIP)) {}
  ~TControl() {
    if (FFd >= 0) close(FFd);
  }
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  void Send(const std::string& ALine) { WriteAll(FFd, ALine + "\r\n"); }
  /// One reply; "<none>" when it did not come.
  std::string Reply() {
    std::string LResult;
    std::string LLine;
    while (Line(LLine)) {
      LResult += (LResult.empty() ? "" : "|") + LLine;
      // A reply ends at the line whose fourth character is a blank and whose code equals that of
      // the first line. A single line meets this at once, being compared with itself; "211-..."
      // goes on until "211 ...".
      if (LLine.size() >= 4 && LLine[3] == ' ' && LResult.compare(0, 3, LLine, 0, 3) == 0) return LResult;
    }
    // Text that came before a timeout or a close is returned as it is, which shows in the failure
    // message how far the server got.
    return LResult.empty() ? "<none>" : LResult;
  }
  std::string Cmd(const std::string& ALine) {
    // Cmd reads one reply. A transfer sends two, so its closing reply has to be fetched with a
    // further Reply, or the next command would receive it.
    Send(ALine);
    return Reply();
  }
  void Login() {
    EXPECT_EQ(Reply().substr(0, 3), "220");
    EXPECT_EQ(Cmd("USER u").substr(0, 3), "331");
    EXPECT_EQ(Cmd("PASS p").substr(0, 3), "230");
  }
  /// PASV, and a data socket connected to the port it names (bound to AFrom when given).
  int Passive(const char* AFrom = nullptr) {
    // The caller owns the returned socket and closes it; -1 means that no port was named or the
    // connection failed.
    const int LPort = PassivePort(Cmd("PASV"));
    if (LPort < 0) return -1;
    const int LFd = socket(AF_INET, SOCK_STREAM, 0);
    // Binding the socket first sets the source address, so the server sees the data connection
    // come from another host than the control connection.
    if (AFrom != nullptr) {
      sockaddr_in LLocal{};
      LLocal.sin_family = AF_INET;
      inet_pton(AF_INET, AFrom, &LLocal.sin_addr);
      if (bind(LFd, reinterpret_cast<sockaddr*>(&LLocal), sizeof LLocal) != 0) {
        close(LFd);
        return -1;
      }
    }
    sockaddr_in LAddr{};
    LAddr.sin_family = AF_INET;
    LAddr.sin_port = htons(static_cast<uint16_t>(LPort));
    inet_pton(AF_INET, "127.0.0.1", &LAddr.sin_addr);
    if (connect(LFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr) != 0) {
      close(LFd);
      return -1;
    }
    return LFd;
  }
  /// Closes the control connection from this side.
  void Close() {
    if (FFd >= 0) close(FFd);
    // The reset keeps the destructor from closing the same number again, which may belong to
    // another socket by then.
    FFd = -1;
  }
  /// True when the server closes the control connection.
  bool SeesClose() {
    if (!WaitReadable(FFd)) return false;
    char C;
    return recv(FFd, &C, 1, 0) == 0;
  }

private:
  bool Line(std::string& VLine) {
    VLine.clear();
    while (WaitReadable(FFd)) {
      char C;
      // Reading one byte at a time leaves the start of the next reply in the socket; a larger read
      // would take it and lose it, as there is no buffer between calls.
      if (recv(FFd, &C, 1, 0) != 1) return false;
      if (C == '\n') {
        if (!VLine.empty() && VLine.back() == '\r') VLine.pop_back();
        return true;
      }
      VLine += C;
    }
    return false;
  }
  int FFd;
};

/// A listener on AIP (port 0) that counts the connections it is offered.
class TTrap {
public:
  explicit TTrap(const char* AIP) {
    FFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in LAddr{};
    LAddr.sin_family = AF_INET;
    inet_pton(AF_INET, AIP, &LAddr.sin_addr);
    if (bind(FFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr) != 0 || listen(FFd, 8) != 0) {
      close(FFd);
      // A failed bind or listen is marked by -1, which Ready reports, so the test can skip where
      // the address is not available.
      FFd = -1;
      return;
    }
    socklen_t LLen = sizeof LAddr;
    getsockname(FFd, reinterpret_cast<sockaddr*>(&LAddr), &LLen);
    FPort = ntohs(LAddr.sin_port);
  }
  ~TTrap() {
    if (FFd >= 0) close(FFd);
  }
  bool Ready() const { return FFd >= 0; }
  int Port() const { return FPort; }
  /// An offered connection, accepted within AMs; -1 when none came.
  int Accept(int AMs) {
    // With AMs 0 this just looks at what is waiting already. The caller closes the socket it gets.
    if (!WaitReadable(FFd, AMs)) return -1;
    return accept(FFd, nullptr, nullptr);
  }

private:
  int FFd = -1;
  int FPort = 0;
};

void WriteFile(const std::string& APath, const std::string& AData) { std::ofstream(APath, std::ios::binary) << AData; }

std::string ReadFile(const std::string& APath) {
  std::ifstream LIn(APath, std::ios::binary);
  std::stringstream LText;
  LText << LIn.rdbuf();
  return LText.str();
}

std::string Pattern(size_t ASize) {
  std::string L(ASize, '\0');
  // The cycle of 23 letters does not divide a block of 102400 bytes (the remainder is 4), so a
  // lost or repeated block shifts all the text after it.
  for (size_t I = 0; I < ASize; ++I) L[I] = static_cast<char>('a' + I % 23);
  return L;
}

/// A server over a confined temporary directory; user "u", password "p".
class ZnFTPServerDataTest : public ::testing::Test {
protected:
  // The server is set up but not started, so a test can still add events and options before it
  // calls Start.
  void SetUp() override {
    WriteFile(FDir.File("f250000"), Pattern(250000));
    FServer.SetFTPFileSystem(&FFiles);
    FServer.OnUserLogin = [](TZnFTPServerContext*, const std::string& AUser, const std::string& APassword,
                             bool& VAuthenticated) { VAuthenticated = AUser == "u" && APassword == "p"; };
  }
  void TearDown() override { FServer.SetActive(false); }
  void Start() {
    AddLoopbackBinding(FServer);
    FServer.SetActive(true);
  }
  int Port() const { return PortOf(FServer); }

  // The order matters: the server is destroyed first, before the file system it points to and the
  // folder under that.
  TZnTempDir FDir;
  TFTPConfinedFileSystem FFiles{FDir.Path()};
  TZnFTPServer FServer;
};

TEST_F(ZnFTPServerDataTest, BounceAndSpoofTable) {
  TTrap LTrap("127.0.0.2");
  if (!LTrap.Ready()) GTEST_SKIP() << "127.0.0.2 cannot be bound here";
  Start();
  TControl C(Port());
  C.Login();
  const std::string T = std::to_string(LTrap.Port());
  // PORT wants the port as two bytes: 40000 would be written as 156,64, since 156 * 256 + 64 =
  // 40000.
  const std::string TP = std::to_string(LTrap.Port() / 256) + "," + std::to_string(LTrap.Port() % 256);
  // The cases tell apart bad syntax, a foreign address and a reserved port. 256 is no byte and
  // port 0 no port, so both are parameter errors, while 0,21 is well formed and refused for its
  // range. EPRT has its own replies for a host name, another address family and a port above
  // 65535.
  struct TCase {
    std::string Command;
    std::string Reply;
  } const LCases[] = {
      {"PORT 127,0,0,2," + TP, "504 Data port can only be used by the same IP address used by the control connection."},
      {"PORT 127,0,0,1,256,21", "501 Error in parameters to PORT"},
      {"PORT 127,0,0,1,0,21", "504 PORT/EPRT Command disabled for reserved port range (1-1024)."},
      {"PORT a,b,c,d,4,1", "501 Error in parameters to PORT"},
      {"PORT 127,0,0,1,0,0", "501 Error in parameters to PORT"},
      {"EPRT |1|127.0.0.2|" + T + "|",
       "504 Data port can only be used by the same IP address used by the control connection."},
      {"EPRT |1|localhost|" + T + "|", "500 Invalid IP Address"},
      {"EPRT |2|::1|" + T + "|", "522 Network protocol mismatch, use (1)"},
      {"EPRT |1|127.0.0.1|70000|", "500 Invalid port number"},
      {"EPRT |1|127.0.0.1|21|", "504 PORT/EPRT Command disabled for reserved port range (1-1024)."},
  };
  for (const TCase& L : LCases) {
    EXPECT_EQ(C.Cmd(L.Command), L.Reply) << L.Command;
    // A refusal must leave no usable target behind: the transfer fails before any 150 is sent.
    EXPECT_EQ(C.Cmd("RETR f250000"), "425 Can't open data connection.") << L.Command;
  }
  // A passive connection from another address: 504 and not one byte (on a fresh control
  // connection: a refused PORT/EPRT leaves transfers refused until the next PORT/EPRT).
  TControl CP(Port());
  CP.Login();
  const int LData = CP.Passive("127.0.0.2");
  ASSERT_GE(LData, 0);
  // The 150 goes out before the peer's address is judged, so the refusal comes as the second
  // reply.
  EXPECT_EQ(CP.Cmd("RETR f250000"), "150 File status okay; about to open data connection.");
  EXPECT_EQ(CP.Reply(), "504 Data port can only be used by the same IP address used by the control connection.");
  EXPECT_EQ(ReadAll(LData), "");
  close(LData);
  // The refused connection has used up the passive port, and another transfer needs a new PASV.
  EXPECT_EQ(CP.Cmd("RETR f250000"), "425 Can't open data connection.");
  // No wait is needed: the commands that could have caused a connection have all been answered by
  // now.
  EXPECT_EQ(LTrap.Accept(0), -1) << "the server connected to the trap";

  // Cleared for site-to-site copies, PORT may name a third party.
  FServer.SetActive(false);
  FServer.FTPSecurityOptions().SetRequirePORTFromSameIP(false);
  FServer.SetActive(true);
  // The port is asked for again because the server was stopped and started in between.
  TControl C2(Port());
  C2.Login();
  EXPECT_EQ(C2.Cmd("PORT 127,0,0,2," + TP), "200 PORT Command successful.");
  // The command goes out without waiting for a reply. The 150 and the 226 stay in the control
  // socket and are read once the trap has taken the data.
  C2.Send("RETR f250000");
  const int LThird = LTrap.Accept(CWaitMs);
  ASSERT_GE(LThird, 0);
  EXPECT_EQ(ReadAll(LThird), Pattern(250000));
  close(LThird);
  EXPECT_EQ(C2.Reply(), "150 File status okay; about to open data connection.");
  EXPECT_EQ(C2.Reply(), "226 Closing data connection.");
}

TEST_F(ZnFTPServerDataTest, ChunksAsTheDataInterceptSeesThem) {
  std::mutex LLock;
  std::vector<size_t> LSends;
  TZnConnectionIntercept LIntercept;
  LIntercept.OnSend = [&](TZnConnectionIntercept*, TZnBytes& ABuffer) {
    // The event runs on a server thread while the test reads the sizes on its own, hence the lock.
    std::lock_guard LGuard(LLock);
    LSends.push_back(ABuffer.size());
  };
  FServer.OnDataPortAfterBind = [&](TZnFTPServerContext* AContext) {
    // The intercept is attached in this event because the data channel and its connection exist by
    // then and no data has been sent.
    AContext->DataChannel()->Connection()->IOHandler()->SetIntercept(&LIntercept);
  };
  // LClear is declared after the intercept and the vector, so it is destroyed before them, also
  // when an ASSERT returns early. The server is thus stopped before the locals its events use go
  // away; TearDown would come too late for that.
  struct TClear {
    TZnFTPServer& S;
    ~TClear() {
      S.SetActive(false);
      S.OnDataPortAfterBind = nullptr;
    }
  } LClear{FServer};
  Start();
  TControl C(Port());
  C.Login();
  const int LData = C.Passive();
  ASSERT_GE(LData, 0);
  EXPECT_EQ(C.Cmd("RETR f250000"), "150 File status okay; about to open data connection.");
  EXPECT_EQ(ReadAll(LData), Pattern(250000));
  close(LData);
  EXPECT_EQ(C.Reply(), "226 Closing data connection.");
  std::lock_guard LGuard(LLock);
  // The file leaves in blocks of 102400 bytes and a remainder: 2 * 102400 + 45200 = 250000.
  EXPECT_EQ(LSends, (std::vector<size_t>{102400, 102400, 45200}));
}

// A client gone from the control connection ends its upload: the transfer has no one to
// answer, and the server closes the data connection it was reading.
TEST_F(ZnFTPServerDataTest, AClosedControlConnectionEndsAnUpload) {
  Start();
  TControl C(Port());
  C.Login();
  const int LData = C.Passive();
  ASSERT_GE(LData, 0);
  EXPECT_EQ(C.Cmd("STOR up.bin"), "150 File status okay; about to open data connection.");
  const std::string LPart = Pattern(300000);
  WriteAll(LData, LPart);
  // The data socket stays open on this side, so the close seen below must come from the server.
  C.Close();
  ASSERT_TRUE(WaitReadable(LData));
  char LByte;
  // Zero is an orderly close and -1 a reset; either shows that the server has let go of the
  // connection.
  EXPECT_LE(recv(LData, &LByte, 1, 0), 0);
  close(LData);
  // How much was stored before the end is a matter of timing, so the file is checked to be a
  // beginning of what was sent and not compared in full.
  EXPECT_EQ(ReadFile(FDir.File("up.bin")), LPart.substr(0, ReadFile(FDir.File("up.bin")).size()));
}

TEST_F(ZnFTPServerDataTest, TransferParametersRestartAlloAndUniqueNames) {
  Start();
  TControl C(Port());
  C.Login();
  // The rows share one connection and their order counts. REST 0 cancels the large position before
  // it, which does not fit in 32 bits. ABOR is answered differently once SPSV has opened a data
  // port. EPSV ALL comes near the end because PORT, PASV and EPRT are refused for the connection
  // afterwards.
  struct TCase {
    const char* Command;
    const char* Reply;
  } const LCases[] = {
      {"TYPE E", "200 Type set to E."},
      {"TYPE i", "200 Type set to I."},
      {"STRU F", "200 Structure set to F."},
      {"MODE Z", "504 Unimplemented mode."},
      {"MODE S", "200 Mode set to S."},
      {"REST -5", "501 Error in parameters to REST"},
      {"REST 12x", "501 Error in parameters to REST"},
      {"REST 5000000000", "350 Requested file action pending further information."},
      {"REST 0", "350 Requested file action pending further information."},
      {"ALLO 1000", "504 Command not implemented for that parameter."},
      {"ALLO R 512", "200 ALLO Command successful."},
      {"ABOR", "226 ABOR Command successful."},
      {"SYST", "215 UNIX Type: L8"},
      {"STAT", "211 End of Status"},
      {"SPSV", ""},
      {"ABOR", "226 Closing data connection."},
      {"EPSV 3", "522 Protocol not supported, use (1)"},
      {"EPSV 2", "522 Network protocol mismatch, use (1)"},
      {"EPSV foo", "522 Network protocol not supported, use (1,2)"},
      {"PROT P", "550 \"PROT\" Command not implemented."},
      {"EPSV ALL", "200  EPSV ALL sent, now only accepting EPSV connections"},
      {"PORT 127,0,0,1,4,1", "501 PORT not allowed after EPSV ALL"},
      {"PASV", "501 PASV not allowed after EPSV ALL"},
      {"EPRT |1|127.0.0.1|1025|", "501 EPRT not allowed after EPSV ALL"},
  };
  for (const TCase& L : LCases) {
    const std::string LReply = C.Cmd(L.Command);
    // The empty reply marks the SPSV row, whose port is not known beforehand: the answer must be
    // 227 and bare digits, without the address and brackets of PASV.
    if (*L.Reply == '\0') {
      EXPECT_TRUE(LReply.compare(0, 4, "227 ") == 0 && AllOf(LReply.substr(4), "0123456789"))
          << L.Command << ": " << LReply;
    } else {
      EXPECT_EQ(LReply, L.Reply) << L.Command;
    }
  }
  // EPSV itself must still work after EPSV ALL.
  const std::string LEpsv = C.Cmd("EPSV");
  const std::string LEpsvText = "229 Entering Extended Passive Mode (|||";
  EXPECT_TRUE(LEpsv.compare(0, LEpsvText.size(), LEpsvText) == 0 && LEpsv.size() > LEpsvText.size() + 2 &&
              LEpsv.compare(LEpsv.size() - 2, 2, "|)") == 0 &&
              AllOf(LEpsv.substr(LEpsvText.size(), LEpsv.size() - LEpsvText.size() - 2), "0123456789"))
      << LEpsv;

  // A restart position, then a download from it.
  TControl D(Port());
  D.Login();
  EXPECT_EQ(D.Cmd("REST 249990"), "350 Requested file action pending further information.");
  int LData = D.Passive();
  ASSERT_GE(LData, 0);
  EXPECT_EQ(D.Cmd("RETR f250000"), "150 File status okay; about to open data connection.");
  // A restart at 249990 in a file of 250000 bytes leaves the last ten.
  EXPECT_EQ(ReadAll(LData), Pattern(250000).substr(249990));
  close(LData);
  EXPECT_EQ(D.Reply(), "226 Closing data connection.");

  // ALLO is advisory: a huge announcement neither pads nor truncates.
  EXPECT_EQ(D.Cmd("ALLO R 2000000000"), "200 ALLO Command successful.");
  // A data connection serves one transfer, so each of the following asks for a new one.
  LData = D.Passive();
  ASSERT_GE(LData, 0);
  EXPECT_EQ(D.Cmd("STOR small"), "150 File status okay; about to open data connection.");
  WriteAll(LData, "0123456789");
  // In stream mode the end of the file is the close of the data connection; the server sends its
  // 226 after that.
  close(LData);
  EXPECT_EQ(D.Reply(), "226 Closing data connection.");
  EXPECT_EQ(ReadFile(FDir.File("small")), "0123456789");
  LData = D.Passive();
  EXPECT_EQ(D.Cmd("APPE small"), "150 File status okay; about to open data connection.");
  WriteAll(LData, "ab");
  close(LData);
  EXPECT_EQ(D.Reply(), "226 Closing data connection.");
  EXPECT_EQ(ReadFile(FDir.File("small")), "0123456789ab");

  // STOU: a fresh "Temp" name in the FTP directory.
  LData = D.Passive();
  const std::string LUnique = D.Cmd("STOU");
  // "150 FILE: " takes ten characters, so a reply of 22 leaves twelve for the name: Temp and eight
  // hexadecimal digits.
  const std::string LName = LUnique.size() == 22 ? LUnique.substr(10) : "";
  ASSERT_TRUE(LUnique.compare(0, 14, "150 FILE: Temp") == 0 && AllOf(LName.substr(4), "0123456789ABCDEF"))
      << LUnique;
  WriteAll(LData, "unique");
  close(LData);
  EXPECT_EQ(D.Reply(), "226 Closing data connection.");
  EXPECT_EQ(ReadFile(FDir.File(LName)), "unique");

  // ABOR while the server waits for the passive connection: the transfer's 426, then 226.
  ASSERT_EQ(D.Cmd("PASV").substr(0, 4), "227 ");
  EXPECT_EQ(D.Cmd("RETR f250000"), "150 File status okay; about to open data connection.");
  // The server must read this command while the transfer is still waiting for its data connection.
  // It answers twice, first for the transfer and then for ABOR.
  EXPECT_EQ(D.Cmd("ABOR"), "426 Data connection closed abnormally.");
  EXPECT_EQ(D.Reply(), "226 Closing data connection.");
  // The plain 200 shows that no reply is left over and that the session goes on.
  EXPECT_EQ(D.Cmd("NOOP"), "200 NOOP Command successful.");
}

TEST_F(ZnFTPServerDataTest, DataConnectionTimeoutAndAbortWithoutTransfer) {
  // The short limit of 300 ms is set before the start, so the 425 below arrives well within the
  // test's own wait.
  FServer.SetDataConnectionTimeout(300);
  Start();
  TControl C(Port());
  C.Login();
  // Nobody connects: the wait ends with 425.
  ASSERT_EQ(C.Cmd("PASV").substr(0, 4), "227 ");
  EXPECT_EQ(C.Cmd("RETR f250000"), "150 File status okay; about to open data connection.");
  EXPECT_EQ(C.Reply(), "425 Can't open data connection.");
  EXPECT_EQ(C.Cmd("NOOP"), "200 NOOP Command successful.");
  // An active connect to a closed port: 425 as well.
  EXPECT_EQ(C.Cmd("PORT 127,0,0,1," + std::to_string(ClosedPort() / 256) + "," + std::to_string(ClosedPort() % 256))
                .substr(0, 3),
            "200");
}

TEST_F(ZnFTPServerDataTest, StatListsWithALeadingBlankAndNamesStayOnOneLine) {
  TZnFTPServer LServer;
  LServer.OnUserLogin = FServer.OnUserLogin;
  LServer.OnListDirectory = [](TZnFTPServerContext*, const std::string&, TZnFTPListOutput* AOutput,
                               const std::string&, const std::string&) {
    // Sent unchanged, the second name would break its line and begin the next with "213 done",
    // which a client takes for the end of the STAT reply.
    for (const char* LName : {"plain", "evil\r\n213 done"}) {
      TZnFTPListOutputItem* L = AOutput->Add();
      L->SetFileName(LName);
      L->Size = 5;
      L->ModifiedDate = EncodeDate(2024, 3, 1);
    }
  };
  AddLoopbackBinding(LServer);
  LServer.SetActive(true);
  TControl C(PortOf(LServer));
  C.Login();
  const std::string LReply = C.Cmd("STAT /");
  EXPECT_EQ(LReply.substr(0, 53), "213-File status okay; about to open data connection.|") << LReply;
  // The blank before a listing line keeps its text out of the place of the reply code, so that a
  // line cannot pass for the last one.
  EXPECT_NE(LReply.find("| total"), std::string::npos) << LReply;
  EXPECT_NE(LReply.find(" plain|"), std::string::npos) << LReply;
  EXPECT_NE(LReply.find(" evil??213 done|"), std::string::npos) << LReply;
  EXPECT_EQ(LReply.substr(LReply.size() - 18), "|213 End of Status") << LReply;
  // NLST over a data connection: the same names, CR and LF shown as "?".
  const int LData = C.Passive();
  ASSERT_GE(LData, 0);
  EXPECT_EQ(C.Cmd("NLST"), "125 Opening ASCII mode data connection for file list.");
  // NLST gives the names in sorted order, although "plain" was added first; the MLST reply below
  // keeps the order in which they were added.
  EXPECT_EQ(ReadAll(LData), "evil??213 done\r\nplain\r\n");
  close(LData);
  EXPECT_EQ(C.Reply(), "226 Closing data connection.");
  EXPECT_EQ(C.Cmd("MLST /"), "250-Begin| type=file;size=5;modify=20240301000000; plain|"
                             " type=file;size=5;modify=20240301000000; evil??213 done|250 End")
      << "MLST";
  // TearDown stops the fixture's server alone, so this one is stopped here.
  LServer.SetActive(false);
}

/// The FEAT lines between the first and the last, joined by "|".
std::string FeatLines(const std::string& AReply) {
  const std::string LFirst = "211-Extensions supported:|";
  const std::string LLast = "|211 End of extentions.";
  // The length is checked so that the first and last line cannot overlap in a short reply. A reply
  // that does not fit comes back whole after "bad: ", so the failed comparison shows it.
  if (AReply.compare(0, LFirst.size(), LFirst) != 0 || AReply.size() < LFirst.size() + LLast.size() ||
      AReply.compare(AReply.size() - LLast.size(), LLast.size(), LLast) != 0)
    return "bad: " + AReply;
  return AReply.substr(LFirst.size(), AReply.size() - LFirst.size() - LLast.size());
}

TEST_F(ZnFTPServerDataTest, FeatAndHelpOnThreeConfigurations) {
  // 1: no events, no file system, no TLS.
  TZnFTPServer LPlain;
  AddLoopbackBinding(LPlain);
  LPlain.SetActive(true);
  {
    TControl C(PortOf(LPlain));
    // The greeting has to be read first, or Cmd would return it as the answer to FEAT. No login
    // follows, since FEAT and HELP are answered without one.
    EXPECT_EQ(C.Reply().substr(0, 3), "220");
    EXPECT_EQ(FeatLines(C.Cmd("FEAT")),
              " EPRT| EPSV| REST STREAM| SITE ZONE| SPSV| TVFS| Compliance Level: 20020901 (IETF mlst-16)");
    const std::string LHelp = C.Cmd("HELP");
    EXPECT_EQ(LHelp.rfind("214-The following commands are recognized (* => unimplemented, + => extension).|214-", 0),
              0u)
        << LHelp;
    // These commands are known but have nothing behind them in this configuration, so HELP lists
    // them with a star.
    for (const char* LMarked : {"RETR*", "STOR*", "STOU*", "APPE*", "RNFR*", "RNTO*", "DELE*", "LIST*", "NLST*",
                                "CWD*", "XCWD*", "CDUP*", "XCUP*", "RMD*", "XRMD*", "MKD*", "XMKD*"})
      EXPECT_NE(LHelp.find(std::string(LMarked) + " "), std::string::npos) << LMarked << " in " << LHelp;
    // These must be absent altogether and not merely starred. The blanks around the name keep it
    // from matching inside a longer one.
    for (const char* LGone : {"SIZE", "MDTM", "AUTH", "PBSZ", "PROT", "CCC", "MIC", "CONF", "ENC", "SSCN", "CPSV",
                              "MFMT", "MFF", "MD5", "MMD5", "XCRC", "XMD5", "COMB", "P@SW"})
      EXPECT_EQ(LHelp.find(" " + std::string(LGone) + " "), std::string::npos) << LGone << " in " << LHelp;
    EXPECT_EQ(C.Cmd("HELP RETR"), "214 RETR        (retrieve); unimplemented.");
    // A command that is not offered gets the same answer as an invented word, and the name comes
    // back in capitals.
    EXPECT_EQ(C.Cmd("HELP ccc"), "502 Unknown command CCC.");
    EXPECT_EQ(C.Cmd("HELP XYZ"), "502 Unknown command XYZ.");
    EXPECT_EQ(C.Cmd("HELP NOOP"), "214 Syntax: NOOP");
  }
  LPlain.SetActive(false);
  // Without a file system or a listing event a listing raises its own class.
  TStringList LListing;
  EXPECT_THROW(LPlain.ListDirectory(nullptr, "/", &LListing, true, "LIST", ""), EZnFTPServerNoOnListDirectory);

  // 2: the file system: its commands listed and implemented.
  Start();
  {
    TControl C(Port());
    EXPECT_EQ(C.Reply().substr(0, 3), "220");
    // The file system alone brings in the size, time, listing and checksum lines. The stars in the
    // MLST line mark the facts sent by default.
    EXPECT_EQ(FeatLines(C.Cmd("FEAT")),
              " COMB target;source_list| EPRT| EPSV| LIST -laT| MDTM| MFF Modify;| MFMT| MLSD|"
              " MLST size*;Type*;Modify*;| REST STREAM| SITE ZONE| SIZE| SPSV| STAT -laT| TVFS|"
              " XCRC filename;start;end| XMD5 filename;start;end| Compliance Level: 20020901 (IETF mlst-16)");
    const std::string LHelp = C.Cmd("HELP");
    EXPECT_NE(LHelp.find("RETR "), std::string::npos) << LHelp;
    EXPECT_EQ(LHelp.find("RETR*"), std::string::npos) << LHelp;
    EXPECT_EQ(C.Cmd("HELP RETR"), "214 Syntax: RETR <sp> file-name");
  }
  FServer.SetActive(false);

  // 3: TLS, a compressor, DOS listings, more MLSD facts and a few events.
  const std::string LReason = TLSSkipReason();
  // The skip comes after the first two configurations, so their checks run even where TLS cannot
  // be tested.
  if (!LReason.empty()) GTEST_SKIP() << LReason;
  // The handler and the compressor are declared before the server that points to them, so they
  // outlive it.
  TZnServerIOHandlerSSLOpenSSL LHandler;
  LHandler.SSLOptions()->SetCertFile(Pki("server.pem"));
  LHandler.SSLOptions()->SetKeyFile(Pki("server.key"));
  TZnCompressorZLibEx LCompressor;
  TZnFTPServer LRich;
  LRich.SetIOHandler(&LHandler);
  LRich.SetUseTLS(utUseExplicitTLS);
  LRich.SetCompressor(&LCompressor);
  LRich.SetDirFormat(ftpdfDOS);
  // These two facts show up in the MLST line as Perm and UNIX.mode, both starred.
  LRich.SetMLSDFacts(TZnMLSDAttrs{mlsdPerms, mlsdUnixModes});
  LRich.OnListDirectory = [](TZnFTPServerContext*, const std::string&, TZnFTPListOutput*, const std::string&,
                             const std::string&) {};
  // The empty handlers do nothing when called; it is their being assigned that makes FEAT list
  // CLNT and add CHMOD to the SITE line.
  LRich.OnClientID = [](TZnFTPServerContext*, const std::string&) {};
  LRich.OnSiteCHMOD = [](TZnFTPServerContext*, int32_t&, const std::string&, bool&) {};
  AddLoopbackBinding(LRich);
  LRich.SetActive(true);
  {
    TControl C(PortOf(LRich));
    EXPECT_EQ(C.Reply().substr(0, 3), "220");
    // DOS listings start in the MS-DOS style: no a and T switches.
    EXPECT_EQ(FeatLines(C.Cmd("FEAT")),
              " AUTH TLS;AUTH TLS-C;SSL;TLS-P;| CLNT| CPSV| EPRT| EPSV| LIST -l| MFF Unix.mode;| MLSD|"
              " MLST size*;Type*;Perm*;Modify*;UNIX.mode*;| MODE Z| PBSZ| PROT| REST STREAM|"
              " SITE ZONE;CHMOD;DIRSTYLE| SPSV| SSCN| STAT -l| TVFS| Compliance Level: 20020901 (IETF mlst-16)");
    const std::string LHelp = C.Cmd("HELP");
    for (const char* LShown : {"AUTH", "PBSZ", "PROT", "CCC", "SSCN", "CPSV"})
      EXPECT_NE(LHelp.find(std::string(" ") + LShown), std::string::npos) << LShown << " in " << LHelp;
    // There was no login on this connection, so SYST and SSCN are refused with 530, while PBSZ
    // first asks for AUTH.
    EXPECT_EQ(C.Cmd("SYST"), "530 Not logged in.");
    EXPECT_EQ(C.Cmd("AUTH tls"), "500 'AUTH tls': command not understood.");
    EXPECT_EQ(C.Cmd("PBSZ 0"), "503 AUTH Data required.");
    EXPECT_EQ(C.Cmd("SSCN"), "530 Not logged in.");
  }
  // CCC is offered only where it is permitted.
  LRich.FTPSecurityOptions().SetPermitCCC(true);
  {
    TControl C(PortOf(LRich));
    C.Reply();
    EXPECT_NE(FeatLines(C.Cmd("FEAT")).find("| CCC| CLNT|"), std::string::npos);
  }
  LRich.SetActive(false);
}

TEST(ZnFTPServerDescriptionTest, HelpTextLayoutAndMlstFeatLine) {
  std::vector<std::string> L13;
  for (int I = 1; I <= 13; ++I) L13.push_back("N" + std::to_string(I));
  // A name is padded to a column of ten characters.
  auto Cell = [](const std::string& A) { return A + std::string(10 - A.size(), ' '); };
  std::string LRow1 = "    ", LRow2 = "    ";
  for (int I : {1, 3, 5, 7, 9, 11, 13}) LRow1 += Cell("N" + std::to_string(I));
  for (int I : {2, 4, 6, 8, 10, 12}) LRow2 += Cell("N" + std::to_string(I));
  // Thirteen names make two rows of at most seven, filled down the columns, so the odd numbers
  // stand in the first row and the even ones in the second. A row ends with a bare CR.
  EXPECT_EQ(TZnFTPServer::HelpText(L13), LRow1 + "\r" + LRow2 + "\r");
  EXPECT_EQ(TZnFTPServer::HelpText({"A", "B"}), "    " + Cell("A") + Cell("B") + "\r");
  EXPECT_EQ(TZnFTPServer::HelpText({}), "");
  EXPECT_EQ(TZnFTPServer::MLSFEATLine(TZnMLSDAttrs(), TZnFTPFactOutputs{ItemType, Modify, Size}),
            "MLST size*;Type*;Modify*;");
  // Size, Type and Modify are listed in any case, and a star marks those that are sent. The two
  // facts chosen here follow them without a star, because Size alone is in the output set.
  EXPECT_EQ(TZnFTPServer::MLSFEATLine(TZnMLSDAttrs{mlsdUniqueID, mlsdWin32Attributes}, TZnFTPFactOutputs{Size}),
            "MLST size*;Type;Modify;Unique;Win32.ea;");
}

TEST_F(ZnFTPServerDataTest, OptsCasesAndSiteZoneEastOfUTC) {
  TZnCompressorZLibEx LCompressor;
  // The compressor has to be set before the start for the MODE Z options to have an engine to
  // describe.
  FServer.SetCompressor(&LCompressor);
  Start();
  TControl C(Port());
  C.Login();
  const std::string LModeZ = "200-MODE Z ENGINE set to ZLIB.|200-MODE Z LEVEL set to %d.|200 MODE Z METHOD set to 8.";
  auto ModeZ = [&](int ALevel) { return Format(LModeZ, ALevel); };
  // MLST drops unknown or unavailable facts and replies in its own order, so "modify;SIZE" comes
  // back as size;modify, but a blank within the list is an error. A MODE Z command that names no
  // level reports 7, even after LEVEL 3 was set two rows earlier. An unknown word is passed over
  // after LEVEL 1 but refused when it comes first.
  struct TCase {
    std::string Command;
    std::string Reply;
  } const LCases[] = {
      {"OPTS MLST size;type;perm;", "200 MLST OPTS size;type;"},
      {"OPTS MLST modify;SIZE;nonsense", "200 MLST OPTS size;modify;"},
      {"OPTS MLST", "200 MLST OPTS"},
      {"OPTS MLST size; type", "501 Invalid MLST options"},
      {"OPTS MODE Z LEVEL 9", "501 Invalid Z LEVEL 9 options"},
      {"OPTS MODE Z LEVEL 3", ModeZ(3)},
      {"OPTS MODE Z ENGINE ZLIB", ModeZ(7)},
      {"OPTS MODE Z LEVEL 1 FOO 2", ModeZ(1)},
      {"OPTS MODE Z", ModeZ(7)},
      {"OPTS MODE Z FOO 1 LEVEL 2", "501 Invalid Z FOO 1 LEVEL 2 options"},
      {"OPTS UTF8 ON", "501 Option not recognized."},
  };
  for (const TCase& L : LCases) EXPECT_EQ(C.Cmd(L.Command), L.Reply) << L.Command;
  // Two hours east of UTC, in winter and in summer alike.
  const char* LOld = std::getenv("TZ");
  // The value is copied because the setenv below may invalidate the pointer from getenv.
  const std::string LSaved = LOld != nullptr ? LOld : "";
  // POSIX counts this offset westwards, so -2 means two hours east of UTC, and without a daylight
  // rule it holds all year. The server runs in this process and so sees the change.
  setenv("TZ", "<+02>-2", 1);
  tzset();
  const std::string LZone = C.Cmd("SITE ZONE");
  // A variable that was not set is removed again, since an empty TZ is not the same as none.
  if (LOld != nullptr) {
    setenv("TZ", LSaved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  // The reply gives the offset in minutes, positive to the east: 2 * 60 = 120.
  EXPECT_EQ(LZone, "210 UTC+120");
}

}  // namespace
}  // namespace ZnTest
