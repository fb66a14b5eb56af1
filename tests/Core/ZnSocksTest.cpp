/*
 * Tests IP address parsing and the library's SOCKS 4, 4A and 5 support, first against a scripted
 * proxy and then against real proxy processes. The scripted proxy runs a list of read-then-reply
 * steps, so a test can compare the exact bytes sent and feed the client malformed replies. The
 * real proxies are started per test on a loopback port, waited for until they accept, and stopped
 * afterwards; where their binary is absent the test is skipped. In both parts a client connects
 * through a stack handler that carries the SOCKS settings, and a line read back through that
 * handler proves the tunnel is open.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include <Zarn/Core/ZnIOHandlerStack.h>
#include <Zarn/Core/ZnIPAddress.h>
#include <Zarn/Core/ZnLogFile.h>
#include <Zarn/Core/ZnSimpleServer.h>
#include <Zarn/Core/ZnSocks.h>
#include <Zarn/Core/ZnTCPClient.h>
#include "ZnLoopbackPeer.h"

namespace Zarn {
namespace {

using ZnTest::TLoopbackPeer;

// -- The IP address object ------------------------------------------------------------------

TEST(ZnIPAddress, MakesObjectsOfEitherVersion) {
  struct TCase {
    const char* Text;
    // False means MakeAddressObject must return a null pointer; Version and Shown are then not
    // looked at.
    bool Valid;
    TZnIPVersion Version;
    const char* Shown;
  };
  const TCase LCases[] = {
      {"::1", true, Zn_IPv6, "0000:0000:0000:0000:0000:0000:0000:0001"},
      {"fe80::a:B", true, Zn_IPv6, "FE80:0000:0000:0000:0000:0000:000A:000B"},
      {"10.1", true, Zn_IPv4, "10.0.0.1"},
      {"192.168.1.2", true, Zn_IPv4, "192.168.1.2"},
      {"0x7f.1", true, Zn_IPv4, "127.0.0.1"},
      {"010.0.0.011", true, Zn_IPv4, "8.0.0.9"},  // octal parts
      {"167772161", true, Zn_IPv4, "10.0.0.1"},   // one part fills all four bytes
      {"", true, Zn_IPv4, "0.0.0.0"},
      {"example.com", false, Zn_IPv4, ""},
      {"1.2.x.4", false, Zn_IPv4, ""},
      {"0xZ.1", false, Zn_IPv4, ""},
      {"10.0.0.300", false, Zn_IPv4, ""},
      {"256.1.1.1", false, Zn_IPv4, ""},
      {"1.2.3.4.5", false, Zn_IPv4, ""},
      {"10.0.0.255", true, Zn_IPv4, "10.0.0.255"},
  };
  for (const TCase& LCase : LCases) {
    std::unique_ptr<TZnIPAddress> LAddress = TZnIPAddress::MakeAddressObject(LCase.Text);
    // An assert, not an expect, so a wrong null or non-null result stops the table here. The null
    // entries that pass are skipped by the next line, before anything is dereferenced.
    ASSERT_EQ(LAddress != nullptr, LCase.Valid) << LCase.Text;
    if (!LAddress) continue;
    EXPECT_EQ(LAddress->AddrType(), LCase.Version) << LCase.Text;
    EXPECT_EQ(LAddress->GetIPAddress(), LCase.Shown) << LCase.Text;
  }
}

TEST(ZnIPAddress, NetworkBytesAndComparison) {
  auto LIPv4 = TZnIPAddress::MakeAddressObject("10.0.0.200");
  // Both versions give their bytes in network order, 4 for IPv4 and 16 for IPv6. Below, the last
  // group ff00 becomes 0xFF, 0, and the :: fills the five groups between 2 and ff00 with zeros.
  EXPECT_EQ(LIPv4->GetHToNBytes(), (TZnBytes{10, 0, 0, 200}));
  EXPECT_EQ(LIPv4->GetIPv6AsString(), "");
  auto LIPv6 = TZnIPAddress::MakeAddressObject("1:2::ff00");
  EXPECT_EQ(LIPv6->GetHToNBytes(), (TZnBytes{0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0}));
  EXPECT_EQ(LIPv6->GetIPv4AsString(), "");

  // Starts as true, so the first check also proves that a successful compare clears the flag
  // rather than leaving it alone.
  bool LErr = true;
  EXPECT_EQ(LIPv4->CompareAddress("10.0.0.199", LErr), 1);
  EXPECT_FALSE(LErr);
  EXPECT_EQ(LIPv4->CompareAddress("200.0.0.1", LErr), -1);  // unsigned: above 128 sorts high
  EXPECT_EQ(LIPv4->CompareAddress("10.0.0.200", LErr), 0);
  EXPECT_EQ(LIPv6->CompareAddress("1:2::ff01", LErr), -1);
  // An address of the other version, like text that is no address, is reported through the flag.
  // The returned order means nothing then, so it is ignored.
  LIPv6->CompareAddress("10.0.0.1", LErr);
  EXPECT_TRUE(LErr);
  LIPv4->CompareAddress("no address", LErr);
  EXPECT_TRUE(LErr);
  // A size of 4 keeps the low 32 bits, dropping the leading 0x12. The size 7 below is no possible
  // part size and yields just the low byte, 0x34.
  EXPECT_EQ(TZnIPAddress::IPv4MakeCardInRange(0x1234567890, 4), 0x34567890u);
  EXPECT_EQ(TZnIPAddress::IPv4MakeCardInRange(0x1234, 7), 0x34u);
}

// -- SOCKS against a scripted proxy ---------------------------------------------------------

// A client whose stack handler tunnels through ASocks (copied into the handler).
struct TZnProxiedClient {
  // Declared before Client, which is given its address: members are destroyed in reverse, so the
  // handler outlives the client that uses it.
  TZnIOHandlerStack Handler;
  TZnTCPClient Client;

  explicit TZnProxiedClient(const TZnSocksInfo& ASocks) {
    // The cast only fits the setter's parameter type. Several tests pass a temporary, as in
    // LClient(*MakeSocks(...)), which is gone after that statement, so they depend on the handler
    // keeping its own copy.
    Handler.SetTransparentProxy(const_cast<TZnSocksInfo*>(&ASocks));
    Client.SetIOHandler(&Handler);
  }
  void Connect(const std::string& AHost, int32_t APort) { Client.Connect(AHost, APort); }
};

std::unique_ptr<TZnSocksInfo> MakeSocks(TSocksVersion AVersion, int32_t AProxyPort) {
  auto LSocks = std::make_unique<TZnSocksInfo>();
  LSocks->SetVersion(AVersion);
  LSocks->SetHost("127.0.0.1");
  LSocks->SetPort(AProxyPort);
  return LSocks;
}

// One exchange of a scripted proxy: read exactly Count bytes, then send Reply.
struct TStep {
  // Has to match what the client sends before it waits for Reply. If it is too small, the leftover
  // bytes are taken as the start of the next step; if it is too large, the reply is not sent while
  // the client waits for it.
  size_t Count;
  std::string Reply;
};

// Runs the steps and records every byte the client sent; then, as the destination, sends
// "DEST" and waits for the client to leave, or (without ASendDest) hangs up.
class TZnScriptedProxy {
public:
  explicit TZnScriptedProxy(std::vector<TStep> ASteps, bool ASendDest = true)
      : FSteps(std::move(ASteps)), FSendDest(ASendDest), FPeer([this](int AFd) { Serve(AFd); }) {}
  int Port() const { return FPeer.Port(); }
  // Returns a copy under the lock, as Serve may still be appending. Bytes are recorded before the
  // step's reply goes out, so once Connect has acted on the last reply the whole handshake is
  // here.
  std::string Received() {
    std::lock_guard<std::mutex> LGuard(FLock);
    return FReceived;
  }

private:
  void Serve(int AFd) {
    for (const TStep& LStep : FSteps) {
      std::string LBytes;
      const bool LOk = ZnTest::ReadBytes(AFd, LBytes, LStep.Count);
      {
        std::lock_guard<std::mutex> LGuard(FLock);
        FReceived += LBytes;
      }
      // A client that leaves in the middle of a step ends the script: no reply, no later steps and
      // no "DEST".
      if (!LOk) return;
      ZnTest::WriteAll(AFd, LStep.Reply);
    }
    if (!FSendDest) return;
    ZnTest::WriteAll(AFd, "DEST\r\n");
    std::string LIgnored;
    // Keeps the connection open until the client closes it or sends a line, so that the client can
    // read "DEST" first. What arrives is not added to FReceived.
    ZnTest::ReadLine(AFd, LIgnored);
  }

  std::vector<TStep> FSteps;
  bool FSendDest;
  std::mutex FLock;
  std::string FReceived;
  // Must stay the last member: it is built after the steps, the lock and the buffer that Serve
  // uses, and destroyed before them.
  TLoopbackPeer FPeer;
};

std::string Bytes(std::initializer_list<int> AValues) {
  std::string LResult;
  // Appending one char at a time keeps zero bytes, which a C string literal would end at, and lets
  // values above 127 such as 187 or 0xFF be written as plain ints.
  for (int V : AValues) LResult += static_cast<char>(V);
  return LResult;
}

// A success reply of 10 bytes: 4 of header, the last giving address type 1 (IPv4), then 4 of
// address and 2 of port.
const std::string Socks5Granted = Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 80});

TEST(ZnSocks, Socks4AHandsTheNameToTheProxy) {
  // The request is 26 bytes: 8 fixed ones, "user" with its ending zero (5) and "host.example" with
  // its own (13). Code 90 in the reply means granted.
  TZnScriptedProxy LProxy({{8 + 5 + 13, Bytes({0, 90, 0, 0, 0, 0, 0, 0})}});
  auto LSocks = MakeSocks(svSocks4A, LProxy.Port());
  LSocks->SetUsername("user");
  TZnProxiedClient LClient(*LSocks);
  LClient.Connect("host.example", 0x1234);
  EXPECT_EQ(LProxy.Received(), Bytes({4, 1, 0x12, 0x34, 0, 0, 0, 1}) + "user" + Bytes({0}) + "host.example" + Bytes({0}));
  EXPECT_EQ(LClient.Handler.ReadLn(), "DEST");
}

TEST(ZnSocks, Socks5SendsAddressesByType) {
  struct TCase {
    std::string Host;
    std::string Address;  // ATYP and DST.ADDR as sent
  };
  const TCase LCases[] = {
      {"::1", Bytes({4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})},
      {"10.1.2.3", Bytes({1, 10, 1, 2, 3})},
      {"host.example", Bytes({3, 12}) + "host.example"},
  };
  for (const TCase& LCase : LCases) {
    // Three bytes before the address (version, command, reserved) and two of port after it. The
    // IPv4 case gives 3 + 5 + 2 = 10, the IPv6 case 22 and the name, with its length byte, 19.
    const size_t LRequestSize = 3 + LCase.Address.size() + 2;
    TZnScriptedProxy LProxy({{3, Bytes({5, 0})}, {LRequestSize, Socks5Granted}});
    TZnProxiedClient LClient(*MakeSocks(svSocks5, LProxy.Port()));
    LClient.Connect(LCase.Host, 443);
    EXPECT_EQ(LClient.Handler.ReadLn(), "DEST") << LCase.Host;
    // The first three bytes are the greeting offering one method, 0 for no authentication; the
    // request follows directly. Port 443 is sent as 1, 187, since 1 * 256 + 187 = 443.
    EXPECT_EQ(LProxy.Received(), Bytes({5, 1, 0, 5, 1, 0}) + LCase.Address + Bytes({1, 187})) << LCase.Host;
  }
}

TEST(ZnSocks, Socks5ConsumesTheWholeBoundAddress) {
  // A bound address given as a 9-byte name: the next read starts with the destination's data.
  TZnScriptedProxy LProxy({{3, Bytes({5, 0})}, {10, Bytes({5, 0, 0, 3, 9}) + "proxyhost" + Bytes({0, 80})}});
  // That reply has 4 + 1 + 9 + 2 = 16 bytes. A client that assumed the 10 of an IPv4 reply would
  // leave "host" and the two port bytes in front of "DEST".
  TZnProxiedClient LClient(*MakeSocks(svSocks5, LProxy.Port()));
  LClient.Connect("10.1.2.3", 80);
  EXPECT_EQ(LClient.Handler.ReadLn(), "DEST");
}

TEST(ZnSocks, Socks5UserNameAndPasswordSubNegotiation) {
  // No user name is set, so the login message is 7 bytes: version, a zero length, nothing for the
  // name, the password's length and its 4 characters.
  TZnScriptedProxy LProxy({{3, Bytes({5, 2})}, {1 + 1 + 0 + 1 + 4, Bytes({1, 0})}, {10, Socks5Granted}});
  auto LSocks = MakeSocks(svSocks5, LProxy.Port());
  LSocks->SetAuthentication(saUsernamePassword);
  LSocks->SetPassword("pass");
  TZnProxiedClient LClient(*LSocks);
  LClient.Connect("10.1.2.3", 80);
  // Greeting (3 bytes) and login (7) only; the connect request that follows is covered by the
  // address test. Method 2 is user name and password, and the login carries its own version
  // number, 1.
  EXPECT_EQ(LProxy.Received().substr(0, 10), Bytes({5, 1, 2, 1, 0, 4}) + "pass");
}

// Used in two ways: as a SOCKS 4 grant whose first byte is tolerated, and further down as a SOCKS
// 5 connect reply that has to be refused for the same byte.
const std::string Socks4GrantedReply = Bytes({4, 90, 0, 0, 0, 0, 0, 0});

std::string VersionText(int AGot, int AExpected) {
  return "The SOCKS server replied with version " + std::to_string(AGot) + " where " + std::to_string(AExpected) +
         " was expected: it does not speak this SOCKS version.";
}

TEST(ZnSocks, Socks4ReplyOfVersion4IsTolerated) {
  // VN should be 0; some proxies answer with 4, the version of the request.
  TZnScriptedProxy LProxy({{9, Socks4GrantedReply}});
  // With no user id set, the request is 9 bytes: the 8 fixed ones and the zero that ends the empty
  // id.
  TZnProxiedClient LClient(*MakeSocks(svSocks4, LProxy.Port()));
  LClient.Connect("10.1.2.3", 80);
  EXPECT_EQ(LClient.Handler.ReadLn(), "DEST");
}

// Replies a client must refuse with the SOCKS error of their own, never reading past them.
TEST(ZnSocks, BadProxyRepliesRaise) {
  const auto kVersion = VersionText;
  // The SOCKS 5 method and connect replies must carry version 5. The login reply (version 1) and
  // the SOCKS 4 reply (version 0) expect other numbers and use kVersion.
  const auto kNot5 = [](int AGot) { return VersionText(AGot, 5); };
  struct TCase {
    const char* Name;
    TSocksVersion Version;
    TSocksAuthentication Authentication;
    std::vector<TStep> Steps;
    std::string Message;
  };
  const std::string LV4Request = Bytes({4, 1, 0, 80, 10, 1, 2, 3, 0});
  // The step counts follow from the empty credentials and the IPv4 target: 3 for the greeting, 3
  // for a login with two zero lengths, 10 for a SOCKS 5 connect and 9 for a SOCKS 4 one. A count
  // that no longer fits the client's message would test the wrong failure.
  const TCase LCases[] = {
      {"method not offered", svSocks5, saUsernamePassword, {{3, Bytes({5, 0})}}, "Invalid socks authentication method."},
      {"no acceptable method", svSocks5, saNoAuthentication, {{3, Bytes({5, 0xFF})}}, "Invalid socks authentication method."},
      {"login refused", svSocks5, saUsernamePassword, {{3, Bytes({5, 2})}, {3, Bytes({1, 1})}}, "Authentication error to socks server."},
      {"truncated reply", svSocks5, saNoAuthentication, {{3, Bytes({5, 0})}, {10, Bytes({5, 0, 0, 1, 127})}}, "Socks server did not respond."},
      {"unknown address type", svSocks5, saNoAuthentication, {{3, Bytes({5, 0})}, {10, Bytes({5, 0, 0, 9, 0, 0})}}, "Address type not supported."},
      {"ruleset", svSocks5, saNoAuthentication, {{3, Bytes({5, 0})}, {10, Bytes({5, 2, 0, 1})}}, "Connection not allowed by ruleset."},
      {"unknown failure", svSocks5, saNoAuthentication, {{3, Bytes({5, 0})}, {10, Bytes({5, 42, 0, 1})}}, "Unknown socks error."},
      {"socks 4 identd", svSocks4, saNoAuthentication, {{9, Bytes({0, 93, 0, 0, 0, 0, 0, 0})}}, "Request rejected because the client program and identd report different user-ids."},
      {"socks 4 short reply", svSocks4, saNoAuthentication, {{9, Bytes({0, 90, 0})}}, "Socks server did not respond."},
      // A peer that answers with another version does not speak this SOCKS version.
      {"method reply of version 4", svSocks5, saNoAuthentication, {{3, Bytes({4, 0})}}, kNot5(4)},
      {"connect reply of version 4", svSocks5, saNoAuthentication, {{3, Bytes({5, 0})}, {10, Socks4GrantedReply}}, kNot5(4)},
      {"connect reply of version 0", svSocks5, saNoAuthentication, {{3, Bytes({5, 0})}, {10, Bytes({0, 0, 0, 1})}}, kNot5(0)},
      {"login reply of version 5", svSocks5, saUsernamePassword, {{3, Bytes({5, 2})}, {3, Bytes({5, 0})}}, kVersion(5, 1)},
      {"socks 4 reply of version 5", svSocks4, saNoAuthentication, {{9, Bytes({5, 90, 0, 0, 0, 0, 0, 0})}}, kVersion(5, 0)},
      {"socks 4 reply of version 0x5A", svSocks4, saNoAuthentication, {{9, Bytes({0x5A, 90, 0, 0, 0, 0, 0, 0})}}, kVersion(0x5A, 0)},
  };
  for (const TCase& LCase : LCases) {
    // Passing false makes the proxy hang up after the last reply, so a truncated reply meets the
    // end of the data instead of a wait, and no "DEST" can be mistaken for the missing bytes.
    TZnScriptedProxy LProxy(LCase.Steps, false);
    auto LSocks = MakeSocks(LCase.Version, LProxy.Port());
    LSocks->SetAuthentication(LCase.Authentication);
    TZnProxiedClient LClient(*LSocks);
    try {
      LClient.Connect("10.1.2.3", 80);
      // Reached only when Connect returns. An exception outside the EZnSocksError family is not
      // caught below and fails the test too.
      ADD_FAILURE() << LCase.Name << ": the reply was accepted";
    } catch (const EZnSocksError& E) {
      EXPECT_EQ(std::string(E.what()), LCase.Message) << LCase.Name;
    }
    // The TCP connection to the proxy did succeed, so the client has to drop it after a refusal,
    // or it would appear connected to the destination.
    EXPECT_EQ(LClient.Client.Connected(), false) << LCase.Name;
  }
}

TEST(ZnSocks, RefusesFieldsTheWireCannotCarry) {
  // The proxy accepts the login method, so the client gets as far as building the login message.
  // There a length takes one byte, 255 at most, and the 256 characters must raise an error rather
  // than be sent with a wrapped length of 0.
  TZnScriptedProxy LProxy({{3, Bytes({5, 2})}});
  auto LSocks = MakeSocks(svSocks5, LProxy.Port());
  LSocks->SetAuthentication(saUsernamePassword);
  LSocks->SetUsername(std::string(256, 'u'));
  TZnProxiedClient LClient(*LSocks);
  EXPECT_THROW(LClient.Connect("10.1.2.3", 80), EZnSocksError);

  // Nothing needs to listen on port 1 and the handle may be null: the version is refused before
  // either is used.
  auto LUdp = MakeSocks(svSocks4, 1);
  EXPECT_THROW(LUdp->OpenUDP(nullptr), EZnSocksUDPNotSupportedBySOCKSVersion);
}

// A connection log shows the SOCKS 5 password, and the SOCKS 4 user id, as asterisks.
TEST(ZnSocks, LogsShowNoProxyCredentials) {
  // The process id keeps test processes running side by side from sharing a log.
  const std::filesystem::path LFile =
      std::filesystem::temp_directory_path() / ("zn-socks-log-" + std::to_string(getpid()) + ".log");
  // Clears what an earlier run with the same process id may have left, since the checks search the
  // whole text.
  std::filesystem::remove(LFile);
  const auto LLogged = [&LFile] {
    // Binary mode keeps the protocol's zero and control bytes as written, which the searches below
    // rely on.
    std::ifstream LIn(LFile, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(LIn), {});
  };
  {
    // The inner block destroys the log object before the file is read back. The log is declared
    // first, so it also outlives the handler that points to it.
    TZnLogFile LLog;
    LLog.SetFilename(LFile.string());
    LLog.SetLogTime(false);
    LLog.SetActive(true);
    TZnScriptedProxy LProxy({{3, Bytes({5, 2})}, {1 + 1 + 4 + 1 + 6, Bytes({1, 0})}, {10, Socks5Granted}});
    auto LSocks = MakeSocks(svSocks5, LProxy.Port());
    LSocks->SetAuthentication(saUsernamePassword);
    LSocks->SetUsername("zarn");
    LSocks->SetPassword("s3cret");
    TZnProxiedClient LClient(*LSocks);
    LClient.Handler.SetIntercept(&LLog);
    LClient.Connect("10.1.2.3", 80);
    EXPECT_EQ(LClient.Handler.ReadLn(), "DEST");
    // Guards against masking the wrong thing: the asterisks belong in the log only, not on the
    // wire.
    EXPECT_NE(LProxy.Received().find("s3cret"), std::string::npos) << "the proxy gets the password";
    LClient.Handler.WriteLn("after");
    LClient.Client.Disconnect();
    LClient.Handler.SetIntercept(nullptr);
  }
  std::string LText = LLogged();
  EXPECT_EQ(LText.find("s3cret"), std::string::npos) << LText;
  // The asterisks start right after the user name, where the wire has the password's length byte,
  // so the length does not appear either.
  EXPECT_NE(LText.find("Sent : " + Bytes({1, 4}) + "zarn********"), std::string::npos) << LText;
  EXPECT_NE(LText.find("after"), std::string::npos) << "the rest of the traffic is logged";

  // The second half starts with a fresh file, so its searches see the SOCKS 4A traffic alone.
  std::filesystem::remove(LFile);
  {
    TZnLogFile LLog;
    LLog.SetFilename(LFile.string());
    LLog.SetLogTime(false);
    LLog.SetActive(true);
    TZnScriptedProxy LProxy({{8 + 7 + 13, Bytes({0, 90, 0, 0, 0, 0, 0, 0})}});
    auto LSocks = MakeSocks(svSocks4A, LProxy.Port());
    LSocks->SetUsername("id-1234");
    TZnProxiedClient LClient(*LSocks);
    LClient.Handler.SetIntercept(&LLog);
    LClient.Connect("host.example", 80);
    EXPECT_EQ(LClient.Handler.ReadLn(), "DEST");
    LClient.Client.Disconnect();
    LClient.Handler.SetIntercept(nullptr);
  }
  LText = LLogged();
  EXPECT_EQ(LText.find("id-1234"), std::string::npos) << LText;
  // Masking stops at the zero that ends the user id; the host name after it stays readable.
  EXPECT_NE(LText.find("********" + Bytes({0}) + "host.example"), std::string::npos) << LText;
  std::filesystem::remove(LFile);
}

// -- SOCKS against real proxies -------------------------------------------------------------

// A proxy server process started for one test and stopped with it.
class TZnProxyProcess {
public:
  TZnProxyProcess(const std::string& ABinary, std::vector<std::string> AArgs, int APort) : FPort(APort) {
    // Holds pointers into ABinary and AArgs, which live as long as the constructor runs. The null
    // at the end is how execv finds the end of the list.
    std::vector<char*> LArgv;
    LArgv.push_back(const_cast<char*>(ABinary.c_str()));
    for (std::string& LArg : AArgs) LArgv.push_back(LArg.data());
    LArgv.push_back(nullptr);
    FPid = fork();
    if (FPid == 0) {
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
      execv(ABinary.c_str(), LArgv.data());
      // Reached only if execv failed. _exit, unlike exit, does not run the exit handlers or flush
      // the output buffers the child inherited from the test process. The parent notices only that
      // the port never opens.
      _exit(127);
    }
    // Ready once it accepts connections.
    for (int I = 0; I < 250; ++I) {
      // Up to 250 tries with 20 ms between them, so about 5 seconds before giving up. FReady then
      // stays false, which the fixtures assert on.
      const int LFd = ZnTest::ConnectTo(FPort);
      if (LFd >= 0) {
        close(LFd);
        FReady = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~TZnProxyProcess() {
    // After a failed fork FPid is -1, and kill with -1 would signal every process this user may
    // signal.
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      // Waits for the process to be gone, which also reaps it, so the caller may then delete files
      // it was using.
      waitpid(FPid, nullptr, 0);
    }
  }
  bool Ready() const { return FReady; }
  int Port() const { return FPort; }

private:
  pid_t FPid = -1;
  int FPort;
  bool FReady = false;
};

constexpr const char* Danted = "/usr/sbin/danted";
constexpr const char* Microsocks = "/usr/bin/microsocks";

class ZnSocksDante : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip leaves SetUp at once, with FConfig empty and FProxy null; TearDown has to cope with
    // both.
    if (!std::filesystem::exists(Danted)) GTEST_SKIP() << "dante-server is not installed (" << Danted << ")";
    const int LPort = ZnTest::ClosedPort();
    FConfig = std::filesystem::temp_directory_path() / ("zn-danted-" + std::to_string(getpid()) + ".conf");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before danted is started to read it.
    std::ofstream(FConfig) << "logoutput: stderr\n"
                           << "internal: 127.0.0.1 port = " << LPort << "\n"
                           << "external: 127.0.0.1\n"
                           << "socksmethod: none\n"
                           << "clientmethod: none\n"
                           << "user.privileged: " << (geteuid() == 0 ? "root" : getenv("USER")) << "\n"
                           << "user.unprivileged: " << (geteuid() == 0 ? "nobody" : getenv("USER")) << "\n"
                           << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                           << "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 "
                           << "command: bind connect udpassociate bindreply udpreply }\n";
    const std::string LPidFile = FConfig.string() + ".pid";
    FProxy = std::make_unique<TZnProxyProcess>(Danted, std::vector<std::string>{"-f", FConfig.string(), "-p", LPidFile}, LPort);
    ASSERT_TRUE(FProxy->Ready()) << "danted did not start";
  }
  void TearDown() override {
    // The process is stopped first, so its configuration is not removed while it runs.
    FProxy.reset();
    if (!FConfig.empty()) std::filesystem::remove(FConfig);
  }

  std::filesystem::path FConfig;
  std::unique_ptr<TZnProxyProcess> FProxy;
};

// Dante 1.4 speaks SOCKS 4 without the 4A extension (it rejects a request for 0.0.0.1 and
// takes the name as early payload), so 4A is proven against the scripted proxy above.
TEST_F(ZnSocksDante, ConnectsThroughSocks4And5) {
  TLoopbackPeer LEcho(ZnTest::Echo);
  struct TCase {
    TSocksVersion Version;
    const char* Host;
  };
  // A plain SOCKS 4 request has room for an IPv4 address only, so "localhost" must be resolved on
  // the client's side there; SOCKS 5 can pass the name on.
  for (const TCase& LCase : {TCase{svSocks4, "localhost"}, TCase{svSocks5, "127.0.0.1"}, TCase{svSocks5, "localhost"}}) {
    const TSocksVersion LVersion = LCase.Version;
    TZnProxiedClient LClient(*MakeSocks(LVersion, FProxy->Port()));
    LClient.Connect(LCase.Host, LEcho.Port());
    LClient.Handler.WriteLn("through the proxy");
    EXPECT_EQ(LClient.Handler.ReadLn(), "through the proxy") << LVersion << " " << LCase.Host;
    LClient.Client.Disconnect();
  }
}

TEST_F(ZnSocksDante, RefusedConnectReportsTheProxysText) {
  const int LClosed = ZnTest::ClosedPort();
  struct TCase {
    TSocksVersion Version;
    const char* Message;
  };
  // SOCKS 4 has one general code for a failed request, while SOCKS 5 has a separate one for a
  // refused connection, hence the different texts.
  for (const TCase& LCase : {TCase{svSocks4, "Request rejected or failed."}, TCase{svSocks5, "Connection refused."}}) {
    TZnProxiedClient LClient(*MakeSocks(LCase.Version, FProxy->Port()));
    try {
      LClient.Connect("127.0.0.1", LClosed);
      ADD_FAILURE() << "a refused connect succeeded";
    } catch (const EZnSocksError& E) {
      EXPECT_STREQ(E.what(), LCase.Message) << LCase.Version;
    }
    // A failed connect must leave the caller's handler in place, so that its settings are still
    // there for another try.
    EXPECT_EQ(LClient.Client.IOHandler(), &LClient.Handler);
    EXPECT_FALSE(LClient.Client.Connected());
  }
}

TEST_F(ZnSocksDante, BindWaitsForThePeerOnTheProxy) {
  for (TSocksVersion LVersion : {svSocks4, svSocks5}) {
    auto LSocks = MakeSocks(LVersion, FProxy->Port());
    TZnSimpleServer LServer;
    LServer.CreateIOHandler();
    // Set before BeginListen, which needs the proxy settings to ask for a remote listener. LSocks
    // is declared before LServer and so outlives it.
    LServer.Socket()->SetTransparentProxy(LSocks.get());
    LServer.SetAcceptWait(200);
    LServer.BeginListen();
    TZnSocketHandle* LBinding = LServer.Binding();
    // The peer thread needs this port, so it must be known after BeginListen, before any peer has
    // connected.
    ASSERT_GT(LBinding->Port(), 0);
    // The peer connects to where the proxy listens and is the first to speak.
    std::jthread LPeer([LPort = LBinding->Port()] {
      // The port was copied into the thread, so it does not touch the binding while Listen changes
      // it.
      const int LFd = ZnTest::ConnectTo(LPort);
      ZnTest::WriteAll(LFd, "hello from the peer\r\n");
      ZnTest::Echo(LFd);
      close(LFd);
    });
    ASSERT_TRUE(LServer.Listen()) << LVersion;
    EXPECT_EQ(LBinding->PeerIP(), "127.0.0.1");
    EXPECT_GT(LBinding->PeerPort(), 0);
    // The peer speaks at once, so its line may come right behind the proxy's second reply;
    // handling that reply must not swallow any of it.
    EXPECT_EQ(LServer.IOHandler()->ReadLn(), "hello from the peer");
    LServer.IOHandler()->WriteLn("and back");
    EXPECT_EQ(LServer.IOHandler()->ReadLn(), "and back");
    // LPeer is joined at the end of this round, so the connection has to be dropped first for the
    // peer's echo to finish.
    LServer.Disconnect();
  }
}

TEST_F(ZnSocksDante, RelaysUdpDatagrams) {
  // A UDP echo peer on loopback.
  const int LEcho = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in LAddr{};
  LAddr.sin_family = AF_INET;
  LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(LEcho, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr);
  socklen_t LLen = sizeof LAddr;
  // The socket was bound with port 0; this reads back the port the system chose.
  getsockname(LEcho, reinterpret_cast<sockaddr*>(&LAddr), &LLen);
  const int LEchoPort = ntohs(LAddr.sin_port);
  std::jthread LEchoThread([LEcho] {
    pollfd LPoll{LEcho, POLLIN, 0};
    // Serves a single datagram and gives up after PeerWaitMs, so the join below ends even if the
    // relay delivers nothing.
    if (poll(&LPoll, 1, ZnTest::PeerWaitMs) <= 0) return;
    char LBuffer[512];
    sockaddr_in LFrom{};
    socklen_t LFromLen = sizeof LFrom;
    const ssize_t N = recvfrom(LEcho, LBuffer, sizeof LBuffer, 0, reinterpret_cast<sockaddr*>(&LFrom), &LFromLen);
    // LFrom is the address the proxy relays from, not the client's, so the answer has to travel
    // back through the proxy.
    if (N > 0) sendto(LEcho, LBuffer, static_cast<size_t>(N), 0, reinterpret_cast<sockaddr*>(&LFrom), LFromLen);
  });

  auto LSocks = MakeSocks(svSocks5, FProxy->Port());
  TZnSocketHandle LHandle;
  LHandle.AllocateSocket(SOCK_DGRAM, 0);
  LHandle.SetIP("127.0.0.1");
  LHandle.Bind();
  // Sets up the association with the proxy, so it comes after the handle is bound and before the
  // first SendToUDP.
  LSocks->OpenUDP(&LHandle);
  LSocks->SendToUDP(&LHandle, "127.0.0.1", LEchoPort, Zn_IPv4, TZnBytes{'p', 'i', 'n', 'g'});
  TZnBytes LBuffer(3);  // shorter than the payload: the rest is cut, not overrun
  std::string LPeerIP;
  int32_t LPeerPort = 0;
  EXPECT_EQ(LSocks->RecvFromUDP(&LHandle, LBuffer, LPeerIP, LPeerPort, Zn_IPv4, 3000), 3);
  EXPECT_EQ(LBuffer, (TZnBytes{'p', 'i', 'n'}));
  // The sender reported is the echo peer, taken from the SOCKS header of the datagram, not the
  // proxy's relay that delivered it.
  EXPECT_EQ(LPeerIP, "127.0.0.1");
  EXPECT_EQ(LPeerPort, LEchoPort);
  LSocks->CloseUDP(&LHandle);
  // Joined by hand, although a jthread would do it itself, because the socket the thread uses is
  // closed on the next line.
  LEchoThread.join();
  close(LEcho);
}

class ZnSocksMicrosocks : public ::testing::Test {
protected:
  void SetUp() override {
    if (!std::filesystem::exists(Microsocks)) GTEST_SKIP() << "microsocks is not installed (" << Microsocks << ")";
    const int LPort = ZnTest::ClosedPort();
    // Started with a user name and password, so the proxy insists on a login; the test relies on
    // that for its two refusals.
    FProxy = std::make_unique<TZnProxyProcess>(
        Microsocks, std::vector<std::string>{"-i", "127.0.0.1", "-p", std::to_string(LPort), "-u", "zarn", "-P", "s3cret"},
        LPort);
    ASSERT_TRUE(FProxy->Ready()) << "microsocks did not start";
  }

  std::unique_ptr<TZnProxyProcess> FProxy;
};

TEST_F(ZnSocksMicrosocks, ChecksUserNameAndPassword) {
  TLoopbackPeer LEcho(ZnTest::Echo);
  struct TCase {
    TSocksAuthentication Authentication;
    const char* Password;
    const char* Message;  // nullptr: the connect succeeds
  };
  // The wrong password fails in the login step. Without authentication the client offers only
  // method 0, and the exchange ends one step earlier, when the proxy accepts no method.
  const TCase LCases[] = {
      {saUsernamePassword, "s3cret", nullptr},
      {saUsernamePassword, "wrong", "Authentication error to socks server."},
      {saNoAuthentication, "", "Invalid socks authentication method."},
  };
  for (const TCase& LCase : LCases) {
    auto LSocks = MakeSocks(svSocks5, FProxy->Port());
    LSocks->SetAuthentication(LCase.Authentication);
    LSocks->SetUsername("zarn");
    LSocks->SetPassword(LCase.Password);
    TZnProxiedClient LClient(*LSocks);
    try {
      LClient.Connect("127.0.0.1", LEcho.Port());
      // Reached only when the connect succeeded, which is right just for the entry without a
      // message.
      EXPECT_EQ(LCase.Message, nullptr) << LCase.Password;
      LClient.Handler.WriteLn("logged in");
      EXPECT_EQ(LClient.Handler.ReadLn(), "logged in");
      LClient.Client.Disconnect();
    } catch (const EZnSocksError& E) {
      // Stops an unexpected refusal here, with its text, before the null Message reaches the
      // string comparison.
      ASSERT_NE(LCase.Message, nullptr) << E.what();
      EXPECT_STREQ(E.what(), LCase.Message);
    }
  }
}

}  // namespace
}  // namespace Zarn
