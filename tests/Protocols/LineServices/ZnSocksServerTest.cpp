/*
 * Tests the SOCKS 4 and 5 server by sending it raw request bytes and comparing its replies byte by
 * byte, and then with this library's own SOCKS client, curl and dante. A test creates the server,
 * assigns the handlers and starts it last, because the connection threads read the handlers.
 * Messages of exceptions that end a connection collect in a locked list, so a test can check both
 * what the client saw and why the server gave up. The cases cover refusals, rewritten targets,
 * bulk relaying with a half-close, BIND with a check of the peer, and logins.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Zarn/Core/ZnIOHandlerStack.h>
#include <Zarn/Core/ZnSocks.h>
#include <Zarn/Protocols/LineServices/ZnSocksServer.h>
#include "Core/ZnLoopbackPeer.h"
#include "Core/ZnServerFixture.h"
#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestSupport.h"

namespace Zarn {
namespace {

using ZnTest::TLoopbackPeer;

// Builds a string from byte values and keeps zeros, at which a string made from a plain literal
// would end.
std::string Bytes(std::initializer_list<int> AValues) {
  std::string LResult;
  for (int V : AValues) LResult += static_cast<char>(V);
  return LResult;
}

// High byte first, as SOCKS sends ports: 80 becomes 0, 80 and 4660 becomes 0x12, 0x34.
std::string Port2(int APort) { return Bytes({(APort >> 8) & 0xFF, APort & 0xFF}); }
const std::string Loopback4 = Bytes({127, 0, 0, 1});
// Fills the address and port fields of a reply: port then address in SOCKS 4, address then port in
// SOCKS 5.
const std::string Zeros6 = std::string(6, '\0');

// A SOCKS server on 127.0.0.1, port 0, recording the exceptions that end its connections.
class TSocksServerUnderTest {
public:
  // A server passed in is used but not owned, so it has to outlive this object; with null one is
  // created and kept in FOwned.
  explicit TSocksServerUnderTest(TZnSocksServer* AServer = nullptr)
      : FOwned(AServer ? nullptr : new TZnSocksServer()), Server(AServer ? *AServer : *FOwned) {
    ZnTest::AddLoopbackBinding(Server);
    // Connection threads call this while the test may be reading the list, hence the lock.
    Server.OnException = [this](TZnContext*, const Exception& E) {
      std::lock_guard<std::mutex> LGuard(FLock);
      FErrors.push_back(E.Message());
    };
  }
  // The server stops before the error list it writes goes.
  ~TSocksServerUnderTest() { Server.SetActive(false); }
  // Port stays 0 until this has run, because the system picks the port at activation. Handlers and
  // options belong before the call.
  void Start() {
    Server.SetActive(true);
    Port = ZnTest::PortOf(Server);
  }
  // Returns a copy made under the lock, so the caller can walk it while connections still add
  // errors.
  std::vector<std::string> Errors() {
    std::lock_guard<std::mutex> LGuard(FLock);
    return FErrors;
  }
  /// The first error, waiting a moment for it; '' when none came.
  std::string FirstError(int AMSec = 2000) {
    // The result of the wait isn't needed: the list is read again afterwards, and its being empty
    // decides.
    ZnTest::WaitUntil([this] { return !Errors().empty(); }, AMSec);
    const auto LErrors = Errors();
    return LErrors.empty() ? std::string() : LErrors.front();
  }

private:
  // Has to stay ahead of Server: members are initialised in declaration order, and Server may
  // refer to the object held here.
  std::unique_ptr<TZnSocksServer> FOwned;

public:
  TZnSocksServer& Server;
  int Port = 0;

private:
  std::mutex FLock;
  std::vector<std::string> FErrors;
};

// Sends AIn, then reads until the server closes (a reset counts as a close); VClosed tells
// whether it closed within the wait.
std::string Talk(int APort, const std::string& AIn, bool& VClosed) {
  const int LFd = ZnTest::ConnectTo(APort);
  ZnTest::WriteAll(LFd, AIn);
  std::string LOut;
  VClosed = false;
  for (;;) {
    pollfd LPoll{LFd, POLLIN, 0};
    // Leaves VClosed false, which tells a server that keeps the connection open from one that sent
    // the same bytes and closed.
    if (poll(&LPoll, 1, ZnTest::PeerWaitMs) <= 0) break;
    char LBuffer[512];
    const ssize_t N = recv(LFd, LBuffer, sizeof LBuffer, 0);
    if (N <= 0) {
      VClosed = true;
      break;
    }
    LOut.append(LBuffer, static_cast<size_t>(N));
  }
  close(LFd);
  return LOut;
}

// Lets a failed comparison print control bytes readably: 0, 91 shows as 005b.
std::string Hex(const std::string& ABytes) {
  static const char* Digits = "0123456789abcdef";
  std::string LResult;
  // The bytes have to be unsigned: 0xFF held in a signed char would be -1, and the shift would
  // give a negative index into Digits.
  for (unsigned char C : ABytes) {
    LResult += Digits[C >> 4];
    LResult += Digits[C & 15];
  }
  return LResult;
}

// -- Request tables ------------------------------------------------------------------------

enum THandler { hNone, hAllow, hDeny };

TEST(ZnSocksServer, RequestTable) {
  // A target that counts the connections that reach it: without an allowing handler none may.
  std::atomic<int> LReached{0};
  TLoopbackPeer LTarget([&LReached](int) { ++LReached; });
  const std::string P = Port2(LTarget.Port());
  const std::string LClosed = Port2(ZnTest::ClosedPort());
  // The login message of SOCKS 5: version 1, then the name and the password, each after its
  // length.
  const std::string LLogin = Bytes({1, 4}) + "user" + Bytes({5}) + "right";
  const std::string LWrongLogin = Bytes({1, 4}) + "user" + Bytes({5}) + "wrong";
  // The top-level domain "invalid" is reserved and never resolves, so the lookup fails on every
  // network.
  const std::string LName = "nonexistent.invalid";
  // In holds everything the client sends, in one piece and without waiting for replies; Out holds
  // everything the server may answer before it closes.
  struct TCase {
    const char* Name;
    int Auth;  // 0 off, 1 on with a handler accepting user/right, 2 on without a handler
    bool Allow4;
    THandler Handler;
    std::string In;
    std::string Out;
    const char* Error;  // '' none, "*" any
  };
  // To read a row, take "v5 {0} connect": 5, 1, 0 offers one method, number 0, and 5, 1, 0, 1 with
  // address and port asks for a connection. The answer 5, 0 picks the method, and 5, 2, 0, 1 with
  // six zeros refuses the request as not allowed. Code 4 in that place means the host can't be
  // reached, and SOCKS 4 has the single code 91 for a refusal. Where Out is empty or stops after
  // 5, 0, the server closes without a reply to the request.
  const std::vector<TCase> LCases = {
      {"v4 connect, no handler", 0, true, hNone, Bytes({4, 1}) + P + Loopback4 + Bytes({0}), Bytes({0, 91}) + Zeros6,
       "Access Denied"},
      {"v4 connect, handler refuses", 0, true, hDeny, Bytes({4, 1}) + P + Loopback4 + Bytes({0}),
       Bytes({0, 91}) + Zeros6, "Access Denied"},
      {"v4 connect, target closed", 0, true, hAllow, Bytes({4, 1}) + LClosed + Loopback4 + Bytes({0}),
       Bytes({0, 91}) + Zeros6, ""},
      {"v4 bind, no handler", 0, true, hNone, Bytes({4, 2}) + P + Loopback4 + Bytes({0}), Bytes({0, 91}) + Zeros6,
       "Access Denied"},
      {"v5 {0} connect, no handler", 0, true, hNone, Bytes({5, 1, 0, 5, 1, 0, 1}) + Loopback4 + P,
       Bytes({5, 0, 5, 2, 0, 1}) + Zeros6, "Access Denied"},
      {"v5 {0,2} connect, no handler", 0, true, hNone, Bytes({5, 2, 0, 2, 5, 1, 0, 1}) + Loopback4 + P,
       Bytes({5, 0, 5, 2, 0, 1}) + Zeros6, "Access Denied"},
      {"v5 connect, target closed", 0, true, hAllow, Bytes({5, 1, 0, 5, 1, 0, 1}) + Loopback4 + LClosed,
       Bytes({5, 0, 5, 4, 0, 1}) + Zeros6, "*"},
      {"v5 name that does not resolve", 0, true, hAllow,
       Bytes({5, 1, 0, 5, 1, 0, 3, int(LName.size())}) + LName + P, Bytes({5, 0, 5, 4, 0, 1}) + Zeros6, "*"},
      {"v5 bind, handler refuses", 0, true, hDeny, Bytes({5, 1, 0, 5, 2, 0, 1}) + Loopback4 + P,
       Bytes({5, 0, 5, 2, 0, 1}) + Zeros6, "Access Denied"},
      {"v5 offers only {2}", 0, true, hAllow, Bytes({5, 1, 2}), Bytes({5, 255}), "Not supported"},
      {"v5 offers nothing", 0, true, hAllow, Bytes({5, 0}), Bytes({5, 255}), "Not supported"},
      {"v5 auth, offers only {0}", 1, true, hAllow, Bytes({5, 1, 0}), Bytes({5, 255}), "Not supported"},
      {"v5 auth accepted, bind without handler", 1, true, hNone,
       Bytes({5, 2, 0, 2}) + LLogin + Bytes({5, 2, 0, 1}) + Loopback4 + P,
       Bytes({5, 2, 1, 0, 5, 2, 0, 1}) + Zeros6, "Access Denied"},
      {"v5 auth refused", 1, true, hAllow, Bytes({5, 1, 2}) + LWrongLogin, Bytes({5, 2, 1, 1}), "Invalid Login"},
      {"v5 auth, OnAuthenticate unassigned", 2, true, hAllow, Bytes({5, 1, 2}) + LLogin, Bytes({5, 2, 1, 1}),
       "Invalid Login"},
      {"version 6", 0, true, hAllow, Bytes({6}), "", "Wrong SOCKS-version"},
      {"v4 with AllowSocks4 False", 0, false, hAllow, Bytes({4}), "", "Wrong SOCKS-version"},
      {"v4 while logins are required", 1, true, hAllow, Bytes({4}), "", "Wrong SOCKS-version"},
      {"v4 command 3", 0, true, hAllow, Bytes({4, 3}) + P + Loopback4 + Bytes({0}), "", "Wrong SOCKS-Command"},
      {"v5 command 3", 0, true, hAllow, Bytes({5, 1, 0, 5, 3, 0, 1}) + Loopback4 + P, Bytes({5, 0}),
       "Wrong SOCKS-Command"},
      {"v5 address type 4", 0, true, hAllow, Bytes({5, 1, 0, 5, 1, 0, 4}) + std::string(16, '\0') + P,
       Bytes({5, 0}), "To do item undone."},
      {"v5 address type 9", 0, true, hAllow, Bytes({5, 1, 0, 5, 1, 0, 9}), Bytes({5, 0}), "Wrong SOCKS5-ATYP"},
      {"v4 user id of 300 bytes", 0, true, hAllow,
       Bytes({4, 1}) + P + Loopback4 + std::string(300, 'u') + Bytes({0}), "",
       "The SOCKS 4 user id is longer than 255 bytes."},
  };
  for (const TCase& LCase : LCases) {
    SCOPED_TRACE(LCase.Name);
    // Each row gets a new server, so neither options nor errors carry over to the next.
    TSocksServerUnderTest LServer;
    LServer.Server.SetAllowSocks4(LCase.Allow4);
    LServer.Server.SetSocks5NeedsAuthentication(LCase.Auth != 0);
    if (LCase.Auth == 1) {
      LServer.Server.OnAuthenticate = [](TZnSocksServerContext*, const std::string& AUser, const std::string& APass,
                                         bool& AOk) { AOk = AUser == "user" && APass == "right"; };
    }
    if (LCase.Handler != hNone) {
      // An allowing handler does nothing at all: once one is assigned, a request passes unless the
      // handler clears AAllowed. With no handler the request is refused, as the hNone rows show.
      const bool LAllow = LCase.Handler == hAllow;
      auto LDecide = [LAllow](TZnSocksServerContext*, const std::string&, std::string&, int32_t&, bool& AAllowed) {
        if (!LAllow) AAllowed = false;
      };
      LServer.Server.OnBeforeConnect = LDecide;
      LServer.Server.OnBeforeBind = LDecide;
    }
    LServer.Start();
    bool LClosedByServer = false;
    EXPECT_EQ(Hex(Talk(LServer.Port, LCase.In, LClosedByServer)), Hex(LCase.Out));
    EXPECT_TRUE(LClosedByServer);
    // Where no error is expected the whole wait is spent, so it is short; in the other rows it
    // ends with the first error.
    const std::string LError = LServer.FirstError(LCase.Error[0] ? 2000 : 200);
    if (std::string(LCase.Error) == "*") {
      EXPECT_FALSE(LError.empty());
    } else {
      EXPECT_EQ(LError, LCase.Error);
    }
    // No secret reaches a report.
    for (const std::string& E : LServer.Errors()) {
      // The search respects case, so the server's own "Wrong SOCKS-version" doesn't match the
      // password "wrong".
      EXPECT_EQ(E.find("right"), std::string::npos) << E;
      EXPECT_EQ(E.find("wrong"), std::string::npos) << E;
    }
  }
  EXPECT_EQ(LReached.load(), 0) << "only the target-closed cases were allowed, and they point elsewhere";
}

// The edge case of a SOCKS 4 CONNECT to port 80: the handler sees the address as dotted text
// and may rewrite the target; the reply is 0, 90 and six zeros, and the data flows.
TEST(ZnSocksServer, ConnectsAndRelays) {
  TLoopbackPeer LEcho(ZnTest::Echo);
  std::mutex LLock;
  std::vector<std::string> LSeen;
  TSocksServerUnderTest LServer;
  LServer.Server.OnBeforeConnect = [&](TZnSocksServerContext* AContext, const std::string& AUserId,
                                       std::string& AHost, int32_t& APort, bool&) {
    // The handler runs on a connection thread, so what it records is guarded by the same lock the
    // test takes to read it.
    std::lock_guard<std::mutex> LGuard(LLock);
    LSeen.push_back(std::to_string(AContext->SocksVersion()) + "|" + AUserId + "|" + AHost + "|" +
                    std::to_string(APort));
    // Done after the record is made, so LSeen shows the port that was asked for. The request says
    // 80, but the connection goes to the echo peer, and nothing has to listen on port 80.
    APort = LEcho.Port();
  };
  LServer.Start();
  struct TCase {
    std::string Request;
    std::string Reply;
    std::string Seen;
  };
  const std::vector<TCase> LCases = {
      {Bytes({4, 1, 0, 80}) + Loopback4 + Bytes({0}), Bytes({0, 90}) + Zeros6, "4||127.0.0.1|80"},
      {Bytes({4, 1, 0, 80}) + Loopback4 + "someone" + Bytes({0}), Bytes({0, 90}) + Zeros6, "4|someone|127.0.0.1|80"},
      {Bytes({5, 1, 0, 5, 1, 0, 1}) + Loopback4 + Bytes({0, 80}), Bytes({5, 0, 5, 0, 0, 1}) + Zeros6,
       "5||127.0.0.1|80"},
      {Bytes({5, 1, 0, 5, 1, 0, 3, 9}) + "localhost" + Bytes({0, 80}), Bytes({5, 0, 5, 0, 0, 1}) + Zeros6,
       "5||localhost|80"},
  };
  for (size_t I = 0; I < LCases.size(); ++I) {
    const int LFd = ZnTest::ConnectTo(LServer.Port);
    // The first data rides with the request: it is passed on once the target is connected.
    ZnTest::WriteAll(LFd, LCases[I].Request + "early\r\n");
    std::string LReply;
    // Reads exactly the length of the reply, so the next read begins with the first relayed byte.
    ASSERT_TRUE(ZnTest::ReadBytes(LFd, LReply, LCases[I].Reply.size()));
    EXPECT_EQ(Hex(LReply), Hex(LCases[I].Reply));
    std::string LLine;
    EXPECT_TRUE(ZnTest::ReadLine(LFd, LLine));
    EXPECT_EQ(LLine, "early");
    // Sent after the reply, so it shows that the relay keeps running once the early data has been
    // passed on.
    ZnTest::WriteAll(LFd, "through\r\n");
    EXPECT_TRUE(ZnTest::ReadLine(LFd, LLine));
    EXPECT_EQ(LLine, "through");
    close(LFd);
    std::lock_guard<std::mutex> LGuard(LLock);
    // One handler call per request: the count has to match before the entry is read.
    ASSERT_EQ(LSeen.size(), I + 1);
    EXPECT_EQ(LSeen[I], LCases[I].Seen);
  }
  EXPECT_TRUE(LServer.Errors().empty()) << LServer.Errors().front();
}

TEST(ZnSocksServer, EventServerLeavesTheCommandsToTheProgram) {
  std::atomic<bool> LConnectFired{false};
  std::string LSeen;
  TZnEventSocksServer LServer;
  ZnTest::AddLoopbackBinding(LServer);
  LServer.OnCommandConnect = [&](TZnSocksServerContext* AContext, const std::string& AUserId,
                                 const std::string& AHost, int32_t APort) {
    // LSeen needs no lock: it is written before the atomic flag, and the test loads the flag
    // before it reads the text.
    LSeen = AUserId + "|" + AHost + "|" + std::to_string(APort);
    LConnectFired = true;  // before the reply: the client checks it once the reply has come
    // This class sends no reply of its own, so the handler writes the eight bytes of the SOCKS 4
    // answer, then its data, and closes.
    AContext->Connection()->IOHandler()->Write(TZnBytes{0, 90, 0, 0, 0, 0, 0, 0});
    AContext->Connection()->IOHandler()->WriteLn("from the program");
    AContext->Connection()->Disconnect();
  };
  LServer.SetActive(true);
  bool LClosed = false;
  // 0x12, 0x34 is port 4660 with the high byte first, and the four bytes after it are the address
  // 10.1.2.3.
  EXPECT_EQ(Talk(ZnTest::PortOf(LServer), Bytes({4, 1, 0x12, 0x34, 10, 1, 2, 3}) + "id" + Bytes({0}), LClosed),
            Bytes({0, 90}) + Zeros6 + "from the program\r\n");
  EXPECT_TRUE(LConnectFired.load());
  EXPECT_EQ(LSeen, "id|10.1.2.3|4660");
}

// -- The relay -----------------------------------------------------------------------------

// SHA-256 from the system's libcrypto, loaded by name (the tests link no OpenSSL).
class TSha256 {
public:
  // A missing library or function leaves FCtx null and Available false. Update and Final call
  // through the loaded pointers without a check, so they may be used only while Available is true.
  TSha256() {
    FLib = dlopen("libcrypto.so.3", RTLD_NOW);
    if (!FLib) return;
    FNew = reinterpret_cast<void* (*)()>(dlsym(FLib, "EVP_MD_CTX_new"));
    FFree = reinterpret_cast<void (*)(void*)>(dlsym(FLib, "EVP_MD_CTX_free"));
    FSha = reinterpret_cast<const void* (*)()>(dlsym(FLib, "EVP_sha256"));
    FInit = reinterpret_cast<int (*)(void*, const void*, void*)>(dlsym(FLib, "EVP_DigestInit_ex"));
    FUpdate = reinterpret_cast<int (*)(void*, const void*, size_t)>(dlsym(FLib, "EVP_DigestUpdate"));
    FFinal = reinterpret_cast<int (*)(void*, unsigned char*, unsigned int*)>(dlsym(FLib, "EVP_DigestFinal_ex"));
    if (!FNew || !FFree || !FSha || !FInit || !FUpdate || !FFinal) return;
    FCtx = FNew();
    FInit(FCtx, FSha(), nullptr);
  }
  ~TSha256() {
    // FCtx is set only after every function was found, so FFree is valid here.
    if (FCtx) FFree(FCtx);
  }
  bool Available() const { return FCtx != nullptr; }
  void Update(const void* AData, size_t ASize) { FUpdate(FCtx, AData, ASize); }
  // Ends the calculation and returns 64 hex digits for the 32 bytes. The context isn't initialised
  // again, so neither Update nor a second Final may follow.
  std::string Final() {
    unsigned char LDigest[32];
    unsigned int LLen = 0;
    FFinal(FCtx, LDigest, &LLen);
    return Hex(std::string(reinterpret_cast<char*>(LDigest), LLen));
  }

private:
  void* FLib = nullptr;
  void* FCtx = nullptr;
  void* (*FNew)() = nullptr;
  void (*FFree)(void*) = nullptr;
  const void* (*FSha)() = nullptr;
  int (*FInit)(void*, const void*, void*) = nullptr;
  int (*FUpdate)(void*, const void*, size_t) = nullptr;
  int (*FFinal)(void*, unsigned char*, unsigned int*) = nullptr;
};

// 256 MiB one way with the other direction idle, then a half-close: the target hashes what
// it got and answers with the digest after the end of the data, so the reply direction must
// still work once the client's side has shut down writing.
TEST(ZnSocksServer, RelaysBulkDataAndHalfCloses) {
  if (!TSha256().Available()) GTEST_SKIP() << "libcrypto.so.3 is not available";
  TLoopbackPeer LTarget([](int AFd) {
    TSha256 LHash;
    std::vector<char> LBuffer(1 << 16);
    for (;;) {
      pollfd LPoll{AFd, POLLIN, 0};
      // Giving up without a digest makes the client's read of 64 bytes fail, so a stalled relay
      // fails the test.
      if (poll(&LPoll, 1, ZnTest::PeerWaitMs) <= 0) return;
      const ssize_t N = recv(AFd, LBuffer.data(), LBuffer.size(), 0);
      if (N < 0) return;
      // The end of the data, which the relay has to pass on from the client's half-close; the
      // digest is sent only after it.
      if (N == 0) break;
      LHash.Update(LBuffer.data(), static_cast<size_t>(N));
    }
    ZnTest::WriteAll(AFd, LHash.Final());
  });
  TSocksServerUnderTest LServer;
  // An empty handler is enough to allow connections; with none assigned the server would refuse
  // them.
  LServer.Server.OnBeforeConnect = [](TZnSocksServerContext*, const std::string&, std::string&, int32_t&, bool&) {};
  LServer.Start();
  const int LFd = ZnTest::ConnectTo(LServer.Port);
  ZnTest::WriteAll(LFd, Bytes({5, 1, 0, 5, 1, 0, 1}) + Loopback4 + Port2(LTarget.Port()));
  std::string LReply;
  // 12 bytes: 2 for the chosen method and 10 for the reply to the request. Stopping there leaves
  // the digest unread in the stream.
  ASSERT_TRUE(ZnTest::ReadBytes(LFd, LReply, 12));
  ASSERT_EQ(Hex(LReply), Hex(Bytes({5, 0, 5, 0, 0, 1}) + Zeros6));

  constexpr size_t LTotal = size_t(256) << 20;
  // 262144 words of 4 bytes make 1 MiB, so the loop below sends 256 chunks.
  std::vector<uint32_t> LChunk((1 << 20) / 4);
  // Start of a xorshift generator. It has to be nonzero, since shifts and exclusive-ors of zero
  // give zero for ever.
  uint32_t LState = 0x9E3779B9u;
  TSha256 LSent;
  for (size_t LDone = 0; LDone < LTotal; LDone += LChunk.size() * 4) {
    // The state runs on from chunk to chunk, so the chunks differ and a lost or swapped one
    // changes the digest.
    for (uint32_t& W : LChunk) {
      LState ^= LState << 13;
      LState ^= LState >> 17;
      LState ^= LState << 5;
      W = LState;
    }
    LSent.Update(LChunk.data(), LChunk.size() * 4);
    ZnTest::WriteAll(LFd, std::string(reinterpret_cast<const char*>(LChunk.data()), LChunk.size() * 4));
  }
  // Ends the sending direction alone. With close the digest could no longer be received.
  shutdown(LFd, SHUT_WR);
  std::string LDigest;
  // 64 is the length of the hex digest, which the target sends without a line end.
  ASSERT_TRUE(ZnTest::ReadBytes(LFd, LDigest, 64));
  EXPECT_EQ(LDigest, LSent.Final());
  // Both sides have ended: the relay closes the client's connection.
  pollfd LPoll{LFd, POLLIN, 0};
  char C;
  EXPECT_EQ(poll(&LPoll, 1, ZnTest::PeerWaitMs), 1);
  // 0 is an orderly close; a reset would give -1 and fail here.
  EXPECT_EQ(recv(LFd, &C, 1, 0), 0);
  close(LFd);
  EXPECT_TRUE(LServer.Errors().empty()) << LServer.Errors().front();
}

// -- BIND through our own SOCKS client -------------------------------------------------------

// A connection from AFrom (bound before connecting) to AIP:APort; -1 when it failed.
int ConnectFrom(const char* AFrom, const std::string& AIP, int APort) {
  const int LFd = socket(AF_INET, SOCK_STREAM, 0);
  // The local port stays 0, so the system picks it; only the source address is fixed.
  sockaddr_in LLocal{};
  LLocal.sin_family = AF_INET;
  inet_pton(AF_INET, AFrom, &LLocal.sin_addr);
  sockaddr_in LAddr{};
  LAddr.sin_family = AF_INET;
  LAddr.sin_port = htons(static_cast<uint16_t>(APort));
  inet_pton(AF_INET, AIP.c_str(), &LAddr.sin_addr);
  // The bind has to come first: connect on an unbound socket lets the system choose the source
  // address, and the case of a wrong peer would not arise.
  if (bind(LFd, reinterpret_cast<sockaddr*>(&LLocal), sizeof LLocal) != 0 ||
      connect(LFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr) != 0) {
    close(LFd);
    return -1;
  }
  return LFd;
}

// BIND asking for a peer from 127.0.0.1, and a peer that connects from APeerFrom. With the
// right peer the reply names 127.0.0.1, the second reply the peer, and data flows both ways;
// a peer from elsewhere never becomes the client's connection.
void CheckBind(int AProxyPort, TSocksVersion AVersion, const char* APeerFrom) {
  SCOPED_TRACE(std::string(AVersion == svSocks4 ? "SOCKS 4" : "SOCKS 5") + ", peer from " + APeerFrom);
  TZnSocksInfo LSocks;
  LSocks.SetVersion(AVersion);
  LSocks.SetHost("127.0.0.1");
  LSocks.SetPort(AProxyPort);
  TZnIOHandlerStack LHandler;
  // Returns once the proxy's first reply is in, so the binding now holds the address and port at
  // which the proxy waits for the peer.
  LSocks.Bind(&LHandler, "127.0.0.1", 0);
  TZnSocketHandle* LBinding = LHandler.Binding();
  ASSERT_NE(LBinding, nullptr);
  EXPECT_EQ(LBinding->IP(), "127.0.0.1");
  ASSERT_GT(LBinding->Port(), 0);
  const bool LRightPeer = std::string(APeerFrom) == "127.0.0.1";
  // Declared before the thread, which writes to it, so that it is still there until the thread has
  // been joined.
  std::atomic<int> LPeerPort{0};
  // The address and port are copied into the thread, because Listen works on the same binding
  // meanwhile. The thread starts first, since Listen blocks until the peer has arrived.
  std::jthread LPeer([&, LIP = LBinding->IP(), LPort = LBinding->Port()] {
    const int LFd = ConnectFrom(APeerFrom, LIP, LPort);
    if (LFd < 0) return;
    sockaddr_in LAddr{};
    socklen_t LLen = sizeof LAddr;
    getsockname(LFd, reinterpret_cast<sockaddr*>(&LAddr), &LLen);
    // The peer's own port as the system chose it, to be compared with the one named in the proxy's
    // second reply.
    LPeerPort = ntohs(LAddr.sin_port);
    ZnTest::WriteAll(LFd, "hello from the peer\r\n");
    ZnTest::Echo(LFd);
    close(LFd);
  });
  bool LListened = false;
  try {
    // A refusal may come back as False or as an exception, and both count as not connected. For
    // the wrong peer the shorter wait keeps the test quick.
    LListened = LSocks.Listen(&LHandler, LRightPeer ? 5000 : 1500);
  } catch (const EZnException&) {
    LListened = false;
  }
  if (!LRightPeer) {
    // Checked before any data is read: the peer's greeting must not reach this client.
    EXPECT_FALSE(LListened) << "a peer from " << APeerFrom << " was let through";
    LHandler.Close();
    return;
  }
  ASSERT_TRUE(LListened);
  EXPECT_EQ(LBinding->PeerIP(), "127.0.0.1");
  EXPECT_EQ(LHandler.ReadLn(), "hello from the peer");
  EXPECT_EQ(LBinding->PeerPort(), LPeerPort.load());  // stored before the peer spoke
  // The peer echoes this, so 100000 bytes cross the relay in each direction.
  const std::string LBig(100000, 'b');
  LHandler.WriteLn(LBig);
  EXPECT_EQ(LHandler.ReadLn("\n", 5000, 0), LBig);
  // Ends the peer's Echo, so that the join in the thread's destructor can return.
  LHandler.Close();
}

TEST(ZnSocksServer, BindSendsBothRepliesAndChecksThePeer) {
  TSocksServerUnderTest LServer;
  LServer.Server.OnBeforeBind = [](TZnSocksServerContext*, const std::string&, std::string&, int32_t&, bool&) {};
  LServer.Start();
  // Two versions with two peers each, one right and one wrong, so two of the four sessions end in
  // a refusal.
  for (TSocksVersion LVersion : {svSocks4, svSocks5}) {
    CheckBind(LServer.Port, LVersion, "127.0.0.1");
    CheckBind(LServer.Port, LVersion, "127.0.0.2");
  }
  // Each refused peer ends its client's connection with "Access Denied".
  ZnTest::WaitUntil([&] { return LServer.Errors().size() >= 2; });
  // The exact list also shows that the two accepted sessions ended without an exception.
  EXPECT_EQ(LServer.Errors(), (std::vector<std::string>{"Access Denied", "Access Denied"}));
}

TEST(ZnSocksServer, BindEndsWhenTheClientGoes) {
  TSocksServerUnderTest LServer;
  LServer.Server.OnBeforeBind = [](TZnSocksServerContext*, const std::string&, std::string&, int32_t&, bool&) {};
  LServer.Start();
  const int LFd = ZnTest::ConnectTo(LServer.Port);
  ZnTest::WriteAll(LFd, Bytes({4, 2, 0, 0, 0, 0, 0, 0, 0}));
  std::string LReply;
  ASSERT_TRUE(ZnTest::ReadBytes(LFd, LReply, 8));
  EXPECT_EQ(LReply.substr(0, 2), Bytes({0, 90}));
  // Bytes 4 to 7 of the reply hold the address. The port in bytes 2 and 3 is the system's choice
  // and isn't compared.
  EXPECT_EQ(LReply.substr(4), Loopback4) << "the listener takes the client's address, not any address";
  // No peer ever connects, so the server has to notice the client's departure while it waits for
  // one.
  close(LFd);
  EXPECT_EQ(LServer.FirstError(), "Unexpected Close.");
}

// -- Real peers ----------------------------------------------------------------------------

constexpr const char* Danted = "/usr/sbin/danted";

TEST(ZnSocksServerDante, BindGivesTheSameResults) {
  if (!std::filesystem::exists(Danted)) GTEST_SKIP() << "dante-server is not installed (" << Danted << ")";
  ZnTest::TZnTempDir LDir;
  const int LPort = ZnTest::ClosedPort();
  // Without root, dante runs as the user the test runs as.
  const passwd* LAccount = getpwuid(geteuid());
  const std::string LUser = LAccount ? LAccount->pw_name : "root";
  // The temporary stream is closed at the end of this statement, so the configuration is complete
  // before danted starts. Started as root, dante does its unprivileged work as "nobody"; any other
  // user can't switch, so both names are then the same.
  std::ofstream(LDir.File("danted.conf"))
      << "logoutput: stderr\n"
      << "internal: 127.0.0.1 port = " << LPort << "\n"
      << "external: 127.0.0.1\n"
      << "socksmethod: none\n"
      << "clientmethod: none\n"
      << "user.privileged: " << LUser << "\nuser.unprivileged: " << (geteuid() == 0 ? "nobody" : LUser) << "\n"
      << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
      << "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: bind connect bindreply }\n";
  ZnTest::TZnPeerProcess LDante({Danted, "-f", LDir.File("danted.conf"), "-p", LDir.File("danted.pid")}, LDir.Path());
  // Connects until dante listens; without this the first BIND could find the port still closed.
  ASSERT_TRUE(ZnTest::WaitUntil([&] {
    const int LFd = ZnTest::ConnectTo(LPort);
    if (LFd < 0) return false;
    close(LFd);
    return true;
  })) << LDante.Output();
  // The same checks as for this library's server, so the client has to get the same results from
  // both.
  for (TSocksVersion LVersion : {svSocks4, svSocks5}) {
    CheckBind(LPort, LVersion, "127.0.0.1");
    CheckBind(LPort, LVersion, "127.0.0.2");
  }
}

class ZnSocksServerCurl : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the members set below aren't used
    // half prepared.
    if (ZnTest::FindProgram("curl").empty()) GTEST_SKIP() << "curl is not installed";
    std::ofstream(FDir.File("file.txt")) << "served through SOCKS\n";
    FHttpPort = ZnTest::ClosedPort();
    // The server runs in FDir and so offers file.txt at its root.
    FHttp = std::make_unique<ZnTest::TZnPeerProcess>(
        std::vector<std::string>{"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1",
                                 std::to_string(FHttpPort)},
        FDir.Path());
    ASSERT_TRUE(ZnTest::WaitUntil([&] {
      const int LFd = ZnTest::ConnectTo(FHttpPort);
      if (LFd < 0) return false;
      close(LFd);
      return true;
    }, 10000)) << FHttp->Output();
    // Defaults that a test may replace. The server isn't started here, because options and
    // handlers have to be set first.
    FServer.Server.OnBeforeConnect = [](TZnSocksServerContext*, const std::string&, std::string&, int32_t&, bool&) {};
    FServer.Server.OnAuthenticate = [](TZnSocksServerContext*, const std::string& AUser, const std::string& APass,
                                       bool& AOk) { AOk = AUser == "u" && APass == "p"; };
  }
  int Curl(const std::vector<std::string>& AProxyArgs, const std::string& AHost, std::string& VOutput) {
    // Where curl resolves the name itself (SOCKS 4), --resolve answers it without the system's
    // lookup; a proxy that resolves (SOCKS 5 with names) still gets the name.
    const std::string LPort = std::to_string(FHttpPort);
    // The form is host:port:address, so the entry applies to "localhost" on the port of the web
    // server alone.
    const std::string LLocalhost = "localhost:" + LPort + ":127.0.0.1";
    std::vector<std::string> LArgs = {"curl", "-sS", "--max-time", "20", "--resolve", LLocalhost};
    LArgs.insert(LArgs.end(), AProxyArgs.begin(), AProxyArgs.end());
    LArgs.push_back("http://" + AHost + ":" + LPort + "/file.txt");
    // Returns curl's exit code, 0 for success, and puts what it printed into VOutput; -sS hides
    // the progress display but keeps error messages there.
    return ZnTest::RunProgram(LArgs, VOutput, FDir.Path());
  }
  // Of use only after Start, since the port is 0 before.
  std::string Proxy() const { return "127.0.0.1:" + std::to_string(FServer.Port); }

  // Declared first and so removed last, after the web server working in it has been stopped.
  ZnTest::TZnTempDir FDir;
  int FHttpPort = 0;
  std::unique_ptr<ZnTest::TZnPeerProcess> FHttp;
  TSocksServerUnderTest FServer;
};

TEST_F(ZnSocksServerCurl, FetchesThroughSocks4And5) {
  // SOCKS 4A names are not served: a 4A request (address 0.0.0.1, then the name) asks for
  // 0.0.0.1. The handler (set before the server starts, as every handler is) refuses that
  // target, since where 0.0.0.1 leads depends on the machine's routes.
  std::mutex LLock;
  std::string LAskedFor;
  FServer.Server.OnBeforeConnect = [&](TZnSocksServerContext*, const std::string&, std::string& AHost, int32_t&,
                                       bool& AAllowed) {
    // The handler runs on connection threads, while the test reads LAskedFor on its own.
    std::lock_guard<std::mutex> LGuard(LLock);
    LAskedFor = AHost;
    if (AHost == "0.0.0.1") AAllowed = false;
  };
  FServer.Start();
  struct TCase {
    std::vector<std::string> Args;
    const char* Host;
  };
  // With --socks4 and --socks5 the proxy is given an address; --socks5-hostname hands it the name
  // to resolve. The rows call Proxy, so they are built after Start.
  const std::vector<TCase> LCases = {{{"--socks4", Proxy()}, "127.0.0.1"},
                                     {{"--socks4", Proxy()}, "localhost"},
                                     {{"--socks5", Proxy()}, "127.0.0.1"},
                                     {{"--socks5-hostname", Proxy()}, "localhost"}};
  for (const TCase& LCase : LCases) {
    std::string LOutput;
    EXPECT_EQ(Curl(LCase.Args, LCase.Host, LOutput), 0) << LCase.Args[0] << " " << LOutput;
    EXPECT_EQ(LOutput, "served through SOCKS\n") << LCase.Args[0];
  }
  // The test sends the 4A request itself, since curl sends a plain SOCKS 4 request where it
  // can resolve the name on its own.
  bool LClosed = false;
  // After the address come an empty user id, which is the single 0, and the name with its own 0.
  // Plain SOCKS 4 ends the request at the first of these, so the name isn't taken as the target.
  const std::string LReply =
      Talk(FServer.Port, Bytes({4, 1}) + Port2(FHttpPort) + Bytes({0, 0, 0, 1, 0}) + "localhost" + Bytes({0}), LClosed);
  EXPECT_EQ(Hex(LReply), Hex(Bytes({0, 91}) + Zeros6));
  EXPECT_TRUE(LClosed);
  std::lock_guard<std::mutex> LGuard(LLock);
  // Each request overwrites the text, so this is the target of the last one, the request sent by
  // hand.
  EXPECT_EQ(LAskedFor, "0.0.0.1");
}

TEST_F(ZnSocksServerCurl, LogsInWithUserNameAndPassword) {
  // Set before the start. It makes the server insist on a name and password, so a client that
  // offers no login is turned away.
  FServer.Server.SetSocks5NeedsAuthentication(true);
  FServer.Start();
  std::string LOutput;
  // The scheme socks5h sends the name "localhost" to the proxy, and u and p are the pair
  // OnAuthenticate accepts.
  EXPECT_EQ(Curl({"-x", "socks5h://u:p@" + Proxy()}, "localhost", LOutput), 0) << LOutput;
  EXPECT_EQ(LOutput, "served through SOCKS\n");
  EXPECT_NE(Curl({"-x", "socks5h://u:wrong@" + Proxy()}, "localhost", LOutput), 0) << LOutput;
  // The successful fetch left no error, so the first entry comes from the wrong password.
  EXPECT_EQ(FServer.FirstError(), "Invalid Login");
  // Without a login offer the server refuses the method.
  EXPECT_NE(Curl({"-x", "socks5h://" + Proxy()}, "localhost", LOutput), 0) << LOutput;
}

}  // namespace
}  // namespace Zarn
