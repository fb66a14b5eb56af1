/*
 * Runs the socket stack against real sockets, mostly over loopback: streams, datagrams, name
 * resolution, error translation, checksums, socket lists and file sending. The fixture takes a
 * stack usage before the test body and gives it back afterwards, because the bodies work through
 * the shared GStack and GBSDStack. Its helpers build on one another: Socket makes a handle and
 * records it in FSockets, Bound gives it a port, Listener makes it listen, and ConnectedPair joins
 * two ends. TearDown closes what FSockets still holds, so a test that closes a recorded handle
 * itself has to take it off the list.
 */
#include <Zarn/System/ZnStack.h>

#include <gtest/gtest.h>
#include <net/if.h>
#include <unistd.h>

#include <netdb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <Zarn/System/ZnStackBSDBase.h>
#include <Zarn/System/ZnStackLinux.h>
#include "Support/ZnTestSupport.h"

namespace Zarn {
namespace {

// Holds a stack usage for the test, as a component would.
class ZnStackTest : public ::testing::Test {
protected:
  void SetUp() override { TZnStack::IncUsage(); }
  void TearDown() override {
    // The handles go first and the stack usage last, the reverse of the order in which they were
    // taken.
    for (TZnStackSocketHandle LSocket : FSockets) close(LSocket);
    TZnStack::DecUsage();
  }

  // A socket closed when the test ends.
  TZnStackSocketHandle Socket(int32_t AType, TZnIPVersion AVersion) {
    // The protocol follows from the type: SOCK_STREAM gets TCP and anything else gets UDP, so the
    // helper suits stream and datagram sockets only.
    const TZnStackSocketHandle LSocket =
        GStack->NewSocketHandle(AType, AType == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP, AVersion);
    FSockets.push_back(LSocket);
    return LSocket;
  }

  // A socket bound to the loopback address on a port the OS picks, and that port.
  TZnStackSocketHandle Bound(int32_t AType, TZnIPVersion AVersion, int32_t& VPort) {
    const TZnStackSocketHandle LSocket = Socket(AType, AVersion);
    // Port 0 leaves the choice to the system, so tests running side by side do not fight over a
    // fixed number. GetSocketName then reads back the port that was given; the address it returns
    // is not used.
    GStack->Bind(LSocket, Loopback(AVersion), 0, AVersion);
    std::string LIP;
    GStack->GetSocketName(LSocket, LIP, VPort);
    return LSocket;
  }

  // A listening socket on the loopback address, and its port.
  TZnStackSocketHandle Listener(TZnIPVersion AVersion, int32_t& VPort) {
    const TZnStackSocketHandle LSocket = Bound(SOCK_STREAM, AVersion, VPort);
    GStack->Listen(LSocket, 5);
    return LSocket;
  }

  // A connected pair: VClient connected to VServer (the accepted end).
  void ConnectedPair(TZnIPVersion AVersion, TZnStackSocketHandle& VClient, TZnStackSocketHandle& VServer) {
    int32_t LPort = 0;
    const TZnStackSocketHandle LListener = Listener(AVersion, LPort);
    VClient = Socket(SOCK_STREAM, AVersion);
    // Connecting before accepting works in a single thread because the kernel completes the
    // handshake into the listener's backlog. Accept then picks up the waiting connection.
    GStack->Connect(VClient, Loopback(AVersion), LPort, AVersion);
    std::string LIP;
    int32_t LPeerPort = 0;
    VServer = GStack->Accept(LListener, LIP, LPeerPort, AVersion);
    // A fatal assertion returns from the function it stands in, which therefore has to return
    // void. Both handles come back through reference parameters for that reason, and a failure
    // here ends the helper, not the calling test.
    ASSERT_NE(VServer, Zn_INVALID_SOCKET);
    FSockets.push_back(VServer);
  }

  // Gives the short form of the IPv6 address as input. The stack writes it back in full, as
  // 0:0:0:0:0:0:0:1, so tests that compare text keep the expected form separately.
  static std::string Loopback(TZnIPVersion AVersion) { return AVersion == Zn_IPv4 ? "127.0.0.1" : "::1"; }
  static TZnBytes Bytes(const std::string& AText) { return TZnBytes(AText.begin(), AText.end()); }

  std::vector<TZnStackSocketHandle> FSockets;
};

// Connects over IPv4 and IPv6 in turn and checks that both ends agree on who is talking to whom
// before any data flows.
TEST_F(ZnStackTest, StreamRoundTripReportsNames) {
  struct TCase {
    TZnIPVersion FVersion;
    const char* FText;  // the loopback address as the stack writes it
  };
  for (const TCase& LCase : {TCase{Zn_IPv4, "127.0.0.1"}, TCase{Zn_IPv6, "0:0:0:0:0:0:0:1"}}) {
    SCOPED_TRACE(LCase.FText);
    int32_t LPort = 0;
    const TZnStackSocketHandle LListener = Listener(LCase.FVersion, LPort);
    EXPECT_GT(LPort, 0);
    const TZnStackSocketHandle LClient = Socket(SOCK_STREAM, LCase.FVersion);
    GStack->Connect(LClient, Loopback(LCase.FVersion), LPort, LCase.FVersion);

    std::string LPeerIP;
    int32_t LPeerPort = 0;
    const TZnStackSocketHandle LServer = GStack->Accept(LListener, LPeerIP, LPeerPort, LCase.FVersion);
    ASSERT_NE(LServer, Zn_INVALID_SOCKET);
    // Accept made this handle, not Socket, so it has to be recorded by hand to be closed at the
    // end.
    FSockets.push_back(LServer);

    std::string LIP;
    int32_t LLocalPort = 0;
    GStack->GetSocketName(LClient, LIP, LLocalPort);
    EXPECT_EQ(LIP, LCase.FText);
    EXPECT_EQ(LPeerIP, LCase.FText);
    // The port the server saw as its peer is the one the system gave the client when it connected.
    EXPECT_EQ(LPeerPort, LLocalPort);
    // The same two variables now take the far end, so LLocalPort holds the listener's port from
    // here on.
    GStack->GetPeerName(LClient, LIP, LLocalPort);
    EXPECT_EQ(LIP, LCase.FText);
    EXPECT_EQ(LLocalPort, LPort);

    // Offset 2 and length 5 cut "hello" out of "xxhello!", leaving out the two leading letters and
    // the final mark. The result is the number of bytes sent, not the size of the buffer.
    EXPECT_EQ(GStack->Send(LClient, Bytes("xxhello!"), 2, 5), 5);
    TZnBytes LBuffer(16);
    ASSERT_EQ(GStack->Receive(LServer, LBuffer), 5);
    EXPECT_EQ(BytesToString(LBuffer, 0, 5), "hello");
  }
}

// Checks the stack against an independent program: socat connects, sends "ping" and prints
// whatever it gets back.
TEST_F(ZnStackTest, TalksToSocat) {
  if (!FileExists("/usr/bin/socat")) GTEST_SKIP() << "socat is not installed";
  for (TZnIPVersion LVersion : {Zn_IPv4, Zn_IPv6}) {
    int32_t LPort = 0;
    const TZnStackSocketHandle LListener = Listener(LVersion, LPort);
    // The -T 5 option makes socat give up after five idle seconds, so the pipe cannot stay open
    // for good. The IPv6 address needs brackets because a colon also separates the port, and 2>&1
    // puts socat's error texts into the output that a failure prints.
    const std::string LCommand = Format("echo ping | /usr/bin/socat -T 5 - TCP%d:%s:%d 2>&1",
                                        LVersion == Zn_IPv4 ? 4 : 6,
                                        LVersion == Zn_IPv4 ? "127.0.0.1" : "[::1]", LPort);
    std::string LOutput;
    // Reading the pipe blocks until socat ends, and socat ends only after it has been served, so
    // the reading needs a thread of its own.
    std::thread LPeer([&] {
      FILE* LPipe = popen(LCommand.c_str(), "r");
      char LLine[256];
      while (LPipe && fgets(LLine, sizeof(LLine), LPipe)) LOutput += LLine;
      if (LPipe) pclose(LPipe);
    });
    std::unique_ptr<TZnSocketList> LList = TZnSocketList::CreateSocketList();
    LList->Add(LListener);
    // Waiting with a limit first keeps Accept from blocking for ever when socat fails to connect.
    const bool LCalled = LList->SelectRead(5000);
    if (LCalled) {
      std::string LIP;
      int32_t LPeerPort = 0;
      const TZnStackSocketHandle LServer = GStack->Accept(LListener, LIP, LPeerPort, LVersion);
      TZnBytes LBuffer(16);
      std::string LReceived;
      // A stream may hand over the five bytes in several pieces, so the loop collects until it has
      // them or Receive reports the end with 0.
      for (int32_t LCount; LReceived.size() < 5 && (LCount = GStack->Receive(LServer, LBuffer)) > 0;) {
        LReceived += BytesToString(LBuffer, 0, LCount);
      }
      EXPECT_EQ(LReceived, "ping\n");
      GStack->Send(LServer, Bytes("pong\n"));
      // Closing this end lets socat finish, which ends the pipe and with it the thread joined
      // below.
      GStack->Disconnect(LServer);
    }
    // The join has to come before the fatal assertion: destroying a thread that is still joinable
    // terminates the process. It also makes LOutput safe to read, as the thread writes to it until
    // then.
    LPeer.join();
    ASSERT_TRUE(LCalled) << LOutput;
    EXPECT_EQ(LOutput, "pong\n");
  }
}

// On Linux a dual-stack IPv6 socket bound to the wildcard address also claims the IPv4 port. The
// second bind therefore passes only if the IPv6 socket keeps to IPv6.
TEST_F(ZnStackTest, IPv4AndIPv6BindTheSamePort) {
  int32_t LPort = 0;
  const TZnStackSocketHandle LFirst = Socket(SOCK_STREAM, Zn_IPv4);
  GStack->Bind(LFirst, "", 0, Zn_IPv4);
  std::string LIP;
  GStack->GetSocketName(LFirst, LIP, LPort);
  EXPECT_EQ(LIP, "0.0.0.0");
  // Listening makes the claim on the port firm: Linux refuses a clashing bind against a listening
  // socket even where address reuse is switched on.
  GStack->Listen(LFirst, 1);
  const TZnStackSocketHandle LSecond = Socket(SOCK_STREAM, Zn_IPv6);
  EXPECT_NO_THROW(GStack->Bind(LSecond, "", LPort, Zn_IPv6));
}

TEST_F(ZnStackTest, DisconnectSendsTheEndBeforeClosing) {
  TZnStackSocketHandle LClient, LServer;
  ConnectedPair(Zn_IPv4, LClient, LServer);
  // With a second handle open, a bare close would send nothing: the peer sees the end only
  // because Disconnect shuts sending down first.
  const int LDuplicate = dup(LClient);
  FSockets.push_back(LDuplicate);
  GStack->Disconnect(LClient);
  // Disconnect has closed this handle. Its number may be given to a new descriptor, so closing it
  // a second time could hit something else.
  FSockets.erase(std::find(FSockets.begin(), FSockets.end(), LClient));
  std::unique_ptr<TZnSocketList> LList = TZnSocketList::CreateSocketList();
  LList->Add(LServer);
  // The end of a stream counts as readable, so this returns as soon as the shutdown arrives.
  ASSERT_TRUE(LList->SelectRead(5000));
  TZnBytes LBuffer(8);
  // Zero bytes is the orderly end of the stream, as opposed to an error, which would raise.
  EXPECT_EQ(GStack->Receive(LServer, LBuffer), 0);
}

TEST_F(ZnStackTest, DisconnectWakesAReceiveOnTheSocketInAnotherThread) {
  // A server stops by disconnecting its connections from the stopping thread while workers
  // read from them: such a read has to end then, not when the quiet peer finally speaks.
  TZnStackSocketHandle LClient, LServer;
  ConnectedPair(Zn_IPv4, LClient, LServer);
  // The worker reads through a second handle of the same socket, so that the close of the
  // first one cannot be what ends its read: only the shutdown can.
  const int LWorkerHandle = dup(LServer);
  FSockets.push_back(LWorkerHandle);
  // Both flags are written by the worker and read by the test thread, hence atomic. LReading says
  // that the worker is about to read, LWoken that its read has returned.
  std::atomic<bool> LReading{false}, LWoken{false};
  std::thread LWorker([&] {
    TZnBytes LBuffer(8);
    LReading = true;
    // The result does not matter here, only that the call returns.
    GStack->Receive(LWorkerHandle, LBuffer);
    LWoken = true;
  });
  while (!LReading) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // time to enter the read
  GStack->Disconnect(LServer);
  FSockets.erase(std::find(FSockets.begin(), FSockets.end(), LServer));
  EXPECT_TRUE(ZnTest::WaitUntil([&] { return LWoken.load(); }));
  GStack->Disconnect(LClient);  // ends a read that was not woken, so that the test ends
  FSockets.erase(std::find(FSockets.begin(), FSockets.end(), LClient));
  LWorker.join();
}

// Linux reports the refusal under its own errno. The caller has to see the number 10061 and the
// message text that belongs to it.
TEST_F(ZnStackTest, RefusedConnectRaisesTheTableError) {
  // A bound port that is not listening refuses connections.
  int32_t LPort = 0;
  // The returned handle can be ignored because FSockets keeps the socket open, and with it the
  // port stays taken for the length of the test.
  Bound(SOCK_STREAM, Zn_IPv4, LPort);
  const TZnStackSocketHandle LClient = Socket(SOCK_STREAM, Zn_IPv4);
  try {
    GStack->Connect(LClient, "127.0.0.1", LPort, Zn_IPv4);
    FAIL() << "connected to a port nobody listens on";
  } catch (const EZnSocketError& E) {
    EXPECT_EQ(E.LastError(), 10061);
    EXPECT_EQ(E.Message(), "Socket Error # 10061\r\nConnection refused.");
  }
}

// Covers three outcomes of the error check: a code the caller asked to tolerate is returned,
// another code is raised, and a send to a dead connection raises as well.
TEST_F(ZnStackTest, ResetAndWouldBlockFollowTheErrorContract) {
  TZnStackSocketHandle LClient, LServer;
  ConnectedPair(Zn_IPv4, LClient, LServer);
  TZnBytes LBuffer(8);

  // Nothing has been sent to the client, so a blocking receive would hang here; in non-blocking
  // mode it fails at once with "would block".
  GBSDStack->SetBlocking(LClient, false);
  // Codes in the list are handed back as the result and not raised, so the caller can go on and
  // try again later.
  EXPECT_EQ(GBSDStack->CheckForSocketError(GBSDStack->WSRecv(LClient, LBuffer.data(), 8, 0), {10035}), 10035);
  EXPECT_TRUE(GBSDStack->WouldBlock(GBSDStack->WSRecv(LClient, LBuffer.data(), 8, 0)));
  // A result of 0 is not a failure, so it must not count as "would block" even though the call
  // before it left that error behind.
  EXPECT_FALSE(GBSDStack->WouldBlock(0));
  GBSDStack->SetBlocking(LClient, true);

  // Closing with a zero linger time resets the connection.
  const linger LAbort{1, 0};
  GBSDStack->SetSocketOption(LServer, SOL_SOCKET, SO_LINGER, &LAbort, sizeof(LAbort));
  // A plain close is used, not Disconnect, which would shut sending down first. With linger on and
  // a time of 0 the close sends a reset.
  close(LServer);
  FSockets.erase(std::find(FSockets.begin(), FSockets.end(), LServer));
  std::unique_ptr<TZnSocketList> LList = TZnSocketList::CreateSocketList();
  LList->Add(LClient);
  // A reset makes the socket readable. Waiting for it ensures that the next receive meets the
  // reset and not an empty queue.
  ASSERT_TRUE(LList->SelectRead(5000));
  try {
    // Only 10035 is tolerated, so the reset, which is 10054, has to come out as an exception.
    GBSDStack->CheckForSocketError(GBSDStack->WSRecv(LClient, LBuffer.data(), 8, 0), {10035});
    FAIL() << "the reset was not raised";
  } catch (const EZnSocketError& E) {
    EXPECT_EQ(E.LastError(), 10054);
    EXPECT_EQ(E.Message(), "Socket Error # 10054\r\nConnection reset by peer.");
  }
  // Sending to the reset peer is an error, not the end of the process (SIGPIPE).
  try {
    // The receive above has already taken the pending reset, so Linux answers this send with
    // EPIPE. That has to surface as 10054 too.
    GStack->Send(LClient, Bytes("more"));
    ADD_FAILURE() << "a send to a reset peer succeeded";
  } catch (const EZnSocketError& E) {
    EXPECT_EQ(E.LastError(), 10054);
  }
}

// Checks the message format, which is the number, a line break and then the text, and the mapping
// of errno and resolver codes to socket error numbers.
TEST_F(ZnStackTest, ErrorMessages) {
  struct TCase {
    int32_t FCode;
    const char* FMessage;
  };
  const TCase LCases[] = {
      {10035, "Socket Error # 10035\r\nOperation would block."},
      {10066, "Socket Error # 10066\r\nDirectory not empty"},
      {11001, "Socket Error # 11001\r\nHost not found."},
      {10101, "Socket Error # 10101\r\n"},  // no text for this number
      {ENOENT, "Socket Error # 2\r\nNo such file or directory"},  // an errno of its own
  };
  for (const TCase& LCase : LCases) {
    EXPECT_EQ(GBSDStack->WSTranslateSocketErrorMsg(LCase.FCode), LCase.FMessage);
  }
  // Some numbers have an exception class of their own, so a caller can catch a bad handle
  // separately.
  EXPECT_THROW(GBSDStack->RaiseSocketError(10038), EZnNotASocket);
  EXPECT_EQ(TZnStackLinux::ErrnoToSocketError(EWOULDBLOCK), 10035);
  EXPECT_EQ(TZnStackLinux::GaiErrorToSocketError(EAI_NONAME), 11001);
  EXPECT_EQ(GBSDStack->WSTranslateSocketErrorMsg(TZnStackLinux::GaiErrorToSocketError(EAI_AGAIN)),
            "Socket Error # 11002\r\nName lookup failed for now (no name server answered); try again.");
  // Every number the stack maps an errno or a resolver failure to has a text.
  auto HasText = [](int32_t AErr) {
    const std::string LMessage = GBSDStack->WSTranslateSocketErrorMsg(AErr);
    // Counts as having text when something follows the line break. For 10101 the message is 22
    // characters long and the break starts at 20, so 22 > 22 is false.
    return LMessage.size() > LMessage.find("\r\n") + 2;
  };
  // Walks the Linux errno values from 1 to 133, so an errno mapped to a number without text shows
  // up here.
  for (int LErrno = 1; LErrno < 134; ++LErrno) {
    const int32_t LErr = TZnStackLinux::ErrnoToSocketError(LErrno);
    EXPECT_TRUE(HasText(LErr)) << "errno " << LErrno << " -> " << LErr;
  }
  for (int LGai : {EAI_AGAIN, EAI_BADFLAGS, EAI_FAIL, EAI_FAMILY, EAI_MEMORY, EAI_NODATA, EAI_ADDRFAMILY,
                   EAI_NONAME, EAI_SERVICE, EAI_SOCKTYPE, EAI_OVERFLOW}) {
    const int32_t LErr = TZnStackLinux::GaiErrorToSocketError(LGai);
    EXPECT_TRUE(HasText(LErr)) << "resolver error " << LGai << " -> " << LErr;
  }
  // With a list of tolerated codes a success comes back as 0, so the result is either 0 or one of
  // those codes. Without a list the call's own result, here 5 bytes, passes through.
  EXPECT_EQ(GBSDStack->CheckForSocketError(5, {10035}), 0);
  EXPECT_EQ(GBSDStack->CheckForSocketError(5), 5);
}

// Checks which texts are taken as addresses and which go to the resolver, then the limits of the
// multicast ranges.
TEST_F(ZnStackTest, ResolveHostAndIsIP) {
  struct TResolve {
    const char* FHost;
    TZnIPVersion FVersion;
    const char* FResult;
  };
  // IPv6 results come back in one fixed form: eight groups in capitals, zero groups written out
  // and leading zeros dropped, so fe80::0a becomes FE80:0:0:0:0:0:0:A. In "10.0.0" the resolver
  // takes the last part as the low 16 bits, which gives 10.0.0.0.
  const TResolve LResolves[] = {
      {"localhost", Zn_IPv4, "127.0.0.1"},
      {"LocalHost", Zn_IPv4, "127.0.0.1"},
      {"10.0.0.1", Zn_IPv4, "10.0.0.1"},
      {" 10.0.0.1", Zn_IPv4, " 10.0.0.1"},  // an address is returned as given
      {"10.0.0", Zn_IPv4, "10.0.0.0"},      // not an address: the resolver reads it
      {"::1", Zn_IPv6, "0:0:0:0:0:0:0:1"},
      {"fe80::0a", Zn_IPv6, "FE80:0:0:0:0:0:0:A"},
  };
  for (const TResolve& LCase : LResolves) {
    EXPECT_EQ(GStack->ResolveHost(LCase.FHost, LCase.FVersion), LCase.FResult) << LCase.FHost;
  }
  try {
    GStack->HostByName("", Zn_IPv4);
    ADD_FAILURE() << "an empty name resolved";
  } catch (const EZnSocketError& E) {
    EXPECT_EQ(E.LastError(), 11001);
  }

  struct TIsIP {
    const char* FText;
    bool FIsIP;
  };
  // An address has exactly four decimal parts from 0 to 255. Spaces around a part are accepted,
  // while an empty part, a sign or a trailing dot is not.
  const TIsIP LTexts[] = {
      {"1.2.3.4", true},    {" 1.2.3.4", true},  {"1. 2 .3.4", true}, {"0.0.0.0", true},
      {"255.255.255.255", true}, {"1.2.3", false}, {"1.2.3.4.5", false}, {"1.2.3.4.", false},
      {"256.1.1.1", false}, {"1..3.4", false},   {"a.b.c.d", false},  {"-1.2.3.4", false},
      {"", false},          {"1.2.3.0400", false},
  };
  for (const TIsIP& LCase : LTexts) EXPECT_EQ(TZnStack::IsIP(LCase.FText), LCase.FIsIP) << LCase.FText;

  struct TGroup {
    const char* FText;
    bool FV4;
    bool FV6;
  };
  // IPv4 groups run from 224 to 239 in the first part, so 223 and 240 are the nearest misses. An
  // IPv6 group starts with the byte FF: "ff::1" fails because its first group is 00FF, whose first
  // byte is 0.
  const TGroup LGroups[] = {
      {"224.0.0.1", true, false}, {"239.255.255.255", true, false}, {"240.0.0.1", false, false},
      {"223.1.1.1", false, false}, {"ff02::1", false, true},        {"FF05::1:3", false, true},
      {"ff::1", false, false},     {"fe80::1", false, false},
  };
  for (const TGroup& LCase : LGroups) {
    EXPECT_EQ(TZnStack::IsValidIPv4MulticastGroup(LCase.FText), LCase.FV4) << LCase.FText;
    EXPECT_EQ(TZnStack::IsValidIPv6MulticastGroup(LCase.FText), LCase.FV6) << LCase.FText;
  }
}

// Covers the conversion between address bytes and text, and arguments that have to be refused
// before they reach the system.
TEST_F(ZnStackTest, AddressTextsAndBadArguments) {
  // The last two bytes, 0A and BC, form one group, which is written ABC without its leading zero.
  const uint8_t LLinkLocal[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0xBC};
  EXPECT_EQ(TZnStackBSDBase::TranslateTInAddrToString(LLinkLocal, Zn_IPv6), "FE80:0:0:0:0:0:0:ABC");
  const uint8_t LIPv4[4] = {255, 0, 10, 199};
  EXPECT_EQ(TZnStackBSDBase::TranslateTInAddrToString(LIPv4, Zn_IPv4), "255.0.10.199");
  // Sixteen bytes hold an address of either version, so one buffer serves both calls.
  uint8_t LAddr[16];
  EXPECT_THROW(TZnStackBSDBase::TranslateStringToTInAddr("256.1.1.1", LAddr, Zn_IPv4), EZnSocketError);
  // A second "::" would leave open how many zero groups each one stands for.
  EXPECT_THROW(TZnStackBSDBase::TranslateStringToTInAddr("1::2::3", LAddr, Zn_IPv6), EZnInvalidIPv6Address);
  const TZnStackSocketHandle LSocket = Socket(SOCK_STREAM, Zn_IPv4);
  // A port has 16 bits. Cut down to that size, 70000 would turn into 4464 and quietly reach
  // another port.
  EXPECT_THROW(GStack->Connect(LSocket, "127.0.0.1", 70000, Zn_IPv4), EZnSocketError);
  EXPECT_THROW(GStack->NewSocketHandle(SOCK_STREAM, 0, static_cast<TZnIPVersion>(7)), EZnIPVersionUnsupported);
  // Three bytes from offset 2 leave one to send, not five. The socket is not connected, so a range
  // exception also shows that the check comes before the send.
  EXPECT_THROW(GStack->Send(LSocket, Bytes("abc"), 2, 5), EZnRangeException);
}

TEST_F(ZnStackTest, Checksums) {
  // The sum of nothing is 0, and the checksum is its complement.
  EXPECT_EQ(GStack->CalcCheckSum(TZnBytes()), 0xFFFF);
  // RFC 1071's example, stored back in host order, gives the checksum in network order.
  TZnBytes LData = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
  TZnBytes LStored(2);
  // The words 0001, F203, F4F5 and F6F7 add up to 2DDF0. Folding the carry back in gives DDF2, and
  // its complement is 220D.
  CopyTZnWord(GStack->CalcCheckSum(LData), LStored, 0);
  EXPECT_EQ(LStored, (TZnBytes{0x22, 0x0D}));
  // An odd byte counts as the low byte of a last word.
  EXPECT_EQ(GStack->CalcCheckSum(TZnBytes{0x01}), static_cast<uint16_t>(~uint16_t(0x0001)));

  // IPv4: a packet with its checksum in place sums to zero.
  TZnBytes LEcho = {8, 0, 0, 0, 0x12, 0x34, 0, 1, 'p', 'i', 'n', 'g', '!'};
  // The checksum field is at offset 2, after the type and the code. The packet has 13 bytes, so
  // this also covers an odd length.
  GStack->WriteChecksum(Zn_INVALID_SOCKET, LEcho, 2, "127.0.0.1", 0, Zn_IPv4);
  EXPECT_EQ(GStack->CalcCheckSum(LEcho), 0);

  // IPv6: so does the pseudo-header (::1 to ::1, the length, next header 58) with the packet.
  TZnBytes LEcho6 = {128, 0, 0xAA, 0xBB, 0x12, 0x34, 0, 1, 'p', 'i', 'n', 'g', '!'};
  // The field starts out as AA BB, so the sum below comes to zero only if the old content is left
  // out of the calculation.
  GStack->WriteChecksum(Zn_INVALID_SOCKET, LEcho6, 2, "::1", 0, Zn_IPv6);
  // The layout is 16 bytes of source, 16 of destination, 4 of length, 3 zero bytes and the next
  // header, 40 in all. The length is 13 and fits in the last byte of its field, at index 35.
  TZnBytes LPseudo(40, 0);
  LPseudo[15] = 1;
  LPseudo[31] = 1;
  LPseudo[35] = static_cast<uint8_t>(LEcho6.size());
  LPseudo[39] = 58;
  LPseudo.insert(LPseudo.end(), LEcho6.begin(), LEcho6.end());
  EXPECT_EQ(GStack->CalcCheckSum(LPseudo), 0);
}

TEST_F(ZnStackTest, ByteOrder) {
  EXPECT_EQ(GStack->HostToNetwork(uint16_t{0x0102}), htons(0x0102));
  EXPECT_EQ(GStack->NetworkToHost(htonl(0x01020304u)), 0x01020304u);
  // Looking at the bytes in memory shows the order that goes onto the wire; a round trip alone
  // would also pass if neither direction swapped anything.
  const int64_t LValue = GStack->HostToNetwork(int64_t{0x0102030405060708});
  const auto* LBytes = reinterpret_cast<const uint8_t*>(&LValue);
  EXPECT_EQ((TZnBytes(LBytes, LBytes + 8)), (TZnBytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(GStack->NetworkToHost(LValue), 0x0102030405060708);
  const TZnIPv6Address LAddress = {1, 2, 3, 4, 5, 6, 7, 0xFF00};
  EXPECT_EQ(GStack->NetworkToHost(GStack->HostToNetwork(LAddress)), LAddress);
  // Conversion works within each 16-bit group and leaves the order of the groups alone.
  EXPECT_EQ(GStack->HostToNetwork(LAddress)[7], htons(0xFF00));
}

TEST_F(ZnStackTest, Services) {
  if (!FileExists("/etc/services")) GTEST_SKIP() << "no /etc/services on this machine";
  EXPECT_EQ(GBSDStack->WSGetServByName("echo"), 7);
  // A name that is a number is taken as the port itself, as long as it fits the port range; 70000
  // below is refused like an unknown name.
  EXPECT_EQ(GBSDStack->WSGetServByName("8080"), 8080);
  try {
    GBSDStack->WSGetServByName("no-such-service");
    ADD_FAILURE() << "an unknown service was accepted";
  } catch (const EZnInvalidServiceName& E) {
    EXPECT_EQ(E.Message(), "no-such-service is not a valid service.");
  }
  EXPECT_THROW(GBSDStack->WSGetServByName("70000"), EZnInvalidServiceName);
  const std::unique_ptr<TStrings> LNames = GBSDStack->WSGetServByPort(7);
  ASSERT_GE(LNames->Count(), 1);
  EXPECT_EQ(LNames->Get(0), "echo");
}

// Checks the details that come with a datagram besides its data: where it was sent, which
// interface it came in on and how many hops it had left.
TEST_F(ZnStackTest, ReceiveMsgReportsDestinationAndHopLimit) {
  struct TCase {
    TZnIPVersion FVersion;
    int32_t FHopOption;
    const char* FText;
  };
  for (const TCase& LCase : {TCase{Zn_IPv4, IP_TTL, "127.0.0.1"}, TCase{Zn_IPv6, IPV6_UNICAST_HOPS, "0:0:0:0:0:0:0:1"}}) {
    SCOPED_TRACE(LCase.FText);
    int32_t LPort = 0;
    const TZnStackSocketHandle LReceiver = Bound(SOCK_DGRAM, LCase.FVersion, LPort);
    int32_t LSenderPort = 0;
    // The sender is bound as well, so its port is known before sending and can be compared with
    // the reported source port.
    const TZnStackSocketHandle LSender = Bound(SOCK_DGRAM, LCase.FVersion, LSenderPort);
    // 42 differs from the usual Linux default of 64, so a match proves that the value was read
    // from the packet. Loopback passes no router, so it arrives unchanged.
    GStack->SetSocketOption(LSender, LCase.FVersion == Zn_IPv4 ? IPPROTO_IP : IPPROTO_IPV6, LCase.FHopOption, 42);
    EXPECT_EQ(GStack->SendTo(LSender, Bytes("datagram"), 0, Loopback(LCase.FVersion), LPort, LCase.FVersion), 8);

    TZnBytes LBuffer(64);
    TZnPacketInfo LInfo;
    EXPECT_EQ(GStack->ReceiveMsg(LReceiver, LBuffer, LInfo, LCase.FVersion), 8u);
    EXPECT_EQ(BytesToString(LBuffer, 0, 8), "datagram");
    EXPECT_EQ(LInfo.DestIP, LCase.FText);
    EXPECT_EQ(LInfo.TTL, 42);
    EXPECT_EQ(LInfo.SourceIP, LCase.FText);
    EXPECT_EQ(LInfo.SourcePort, LSenderPort);
    EXPECT_EQ(LInfo.DestIF, if_nametoindex("lo"));
  }
}

TEST_F(ZnStackTest, DatagramsSentAndReceived) {
  int32_t LPort = 0;
  const TZnStackSocketHandle LReceiver = Bound(SOCK_DGRAM, Zn_IPv4, LPort);
  const TZnStackSocketHandle LSender = Socket(SOCK_DGRAM, Zn_IPv4);
  // With no length given, the rest of the buffer from the offset is sent: 5 - 2 = 3 bytes.
  EXPECT_EQ(GStack->SendTo(LSender, Bytes("--one"), 2, "127.0.0.1", LPort, Zn_IPv4), 3);
  TZnBytes LBuffer(16);
  std::string LIP;
  int32_t LFromPort = 0;
  EXPECT_EQ(GStack->ReceiveFrom(LReceiver, LBuffer, LIP, LFromPort, Zn_IPv4), 3);
  EXPECT_EQ(BytesToString(LBuffer, 0, 3), "one");
  EXPECT_EQ(LIP, "127.0.0.1");
  // The sender was never bound, so the system picked its port on the first send and the test can
  // only tell that there is one.
  EXPECT_GT(LFromPort, 0);
  // A UDP datagram over IPv4 carries at most 65507 bytes of data, so 70000 can never go out in one
  // piece.
  EXPECT_THROW(GStack->SendTo(LSender, TZnBytes(70000), 0, "127.0.0.1", LPort, Zn_IPv4), EZnPackageSizeTooBig);
}

// Only one of 200 sockets gets data, and each way of waiting has to find that one.
TEST_F(ZnStackTest, SocketListOfManyHandlesFindsTheReadableOne) {
  std::unique_ptr<TZnSocketList> LList = TZnSocketList::CreateSocketList();
  std::vector<int32_t> LPorts;
  for (int I = 0; I < 200; ++I) {
    int32_t LPort = 0;
    const TZnStackSocketHandle LSocket = Bound(SOCK_DGRAM, Zn_IPv4, LPort);
    // Ports and handles are added in step, so LPorts[137] belongs to LList->Items(137).
    LPorts.push_back(LPort);
    LList->Add(LSocket);
  }
  EXPECT_EQ(LList->Count(), 200);
  const auto LStart = std::chrono::steady_clock::now();
  // A wait of 0 only looks and returns; the elapsed time is checked so that it cannot turn into a
  // real wait.
  EXPECT_FALSE(LList->SelectRead(0));
  EXPECT_LT(std::chrono::steady_clock::now() - LStart, std::chrono::seconds(1));

  const TZnStackSocketHandle LSender = Socket(SOCK_DGRAM, Zn_IPv4);
  GStack->SendTo(LSender, Bytes("x"), 0, "127.0.0.1", LPorts[137], Zn_IPv4);
  // Waiting does not take the datagram off the queue, so the same one serves the later waits too.
  EXPECT_TRUE(LList->SelectRead(5000));
  std::unique_ptr<TZnSocketList> LReady;
  ASSERT_TRUE(LList->SelectReadList(LReady, 5000));
  ASSERT_EQ(LReady->Count(), 1);
  EXPECT_EQ(LReady->Items(0), LList->Items(137));
  EXPECT_EQ(LList->Count(), 200);  // the waits leave the list as it was

  // Select keeps only the ready handles of each list.
  std::unique_ptr<TZnSocketList> LRead = LList->Clone();
  std::unique_ptr<TZnSocketList> LWrite = TZnSocketList::CreateSocketList();
  LWrite->Add(LSender);
  // Select narrows the lists it is given, which is why it works on a clone. A set that is not
  // wanted may be null.
  EXPECT_TRUE(TZnSocketList::Select(LRead.get(), LWrite.get(), nullptr, 5000));
  ASSERT_EQ(LRead->Count(), 1);
  EXPECT_EQ(LRead->Items(0), LList->Items(137));
  // A datagram socket with room in its send buffer counts as writable at once.
  EXPECT_EQ(LWrite->Count(), 1);
}

TEST_F(ZnStackTest, SocketListEditing) {
  std::unique_ptr<TZnSocketList> LList = TZnSocketList::CreateSocketList();
  // Plain numbers are enough here, as adding, removing and looking up do not touch the sockets
  // behind them.
  for (TZnStackSocketHandle LHandle : {10, 11, 12}) LList->Add(LHandle);
  LList->Remove(10);  // the last entry takes the place of the removed one
  // The list 10, 11, 12 becomes 12, 11, so an index taken before a removal may afterwards mean
  // another handle.
  EXPECT_EQ(LList->Items(0), 12);
  EXPECT_EQ(LList->Items(1), 11);
  // Removing a handle that is not in the list changes nothing.
  LList->Remove(99);
  EXPECT_EQ(LList->Count(), 2);
  EXPECT_TRUE(LList->Contains(11));
  EXPECT_FALSE(LList->Contains(10));
  try {
    // Two entries are left, so index 2 is the first one past the end.
    LList->Items(2);
    ADD_FAILURE() << "an index past the end was read";
  } catch (const EZnStackSetSizeExceeded& E) {
    EXPECT_EQ(E.Message(), "Set Size Exceeded.");
  }
  LList->Clear();
  // An empty list can wait a limited time, never without a limit.
  EXPECT_FALSE(LList->SelectRead(10));
  EXPECT_THROW(LList->SelectRead(-2), EZnSocketError);
  // A handle that is not open is an error, as it is for select.
  LList->Add(999);
  EXPECT_THROW(LList->SelectRead(10), EZnNotASocket);
}

// Sends a file through GServeFileProc and covers three results: the number of bytes sent, 0 for a
// missing file and 0 for a lost peer.
TEST_F(ZnStackTest, ServeFileSendsTheWholeFile) {
  const std::string LFileName = testing::TempDir() + "zn-serve-file.bin";
  TZnBytes LContent(300000);
  // The pattern repeats only after 256 bytes, so a piece that is lost or out of place is likely to
  // show in the comparison.
  for (size_t I = 0; I < LContent.size(); ++I) LContent[I] = static_cast<uint8_t>(I * 7);
  {
    // The inner block closes the file before it is served, so its content is complete on disk.
    TFileStream LFile(LFileName, fmCreate);
    LFile.WriteBuffer(LContent.data(), static_cast<int64_t>(LContent.size()));
  }
  TZnStackSocketHandle LClient, LServer;
  ConnectedPair(Zn_IPv4, LClient, LServer);
  TZnBytes LReceived;
  // The file may be larger than the socket buffers hold, in which case the send waits until
  // somebody reads. The reader therefore has to run at the same time.
  std::thread LReader([&] {
    TZnBytes LBuffer(65536);
    for (int32_t LCount; (LCount = GStack->Receive(LClient, LBuffer)) > 0;) {
      LReceived.insert(LReceived.end(), LBuffer.begin(), LBuffer.begin() + LCount);
    }
  });
  EXPECT_EQ(GServeFileProc(LServer, LFileName), static_cast<int64_t>(LContent.size()));
  // The reader stops only at the end of the stream, so the connection has to be closed before the
  // join.
  GStack->Disconnect(LServer);
  FSockets.erase(std::find(FSockets.begin(), FSockets.end(), LServer));
  LReader.join();
  // Only the join above makes it right to look at LReceived, which the reader fills without a
  // lock.
  EXPECT_EQ(LReceived, LContent);

  EXPECT_EQ(GServeFileProc(LClient, LFileName + ".missing"), 0);

  // A peer that has gone: the send fails (0) and the process lives on.
  TZnStackSocketHandle LClient2, LServer2;
  ConnectedPair(Zn_IPv4, LClient2, LServer2);
  const linger LAbort{1, 0};
  GBSDStack->SetSocketOption(LClient2, SOL_SOCKET, SO_LINGER, &LAbort, sizeof(LAbort));
  // As linger is on with a time of 0, this sends a reset and not an orderly end.
  close(LClient2);
  FSockets.erase(std::find(FSockets.begin(), FSockets.end(), LClient2));
  std::unique_ptr<TZnSocketList> LList = TZnSocketList::CreateSocketList();
  LList->Add(LServer2);
  ASSERT_TRUE(LList->SelectRead(5000));  // the reset has arrived
  EXPECT_EQ(GServeFileProc(LServer2, LFileName), 0);
  std::remove(LFileName.c_str());
}

TEST_F(ZnStackTest, LocalNamesAndOptions) {
  EXPECT_EQ(GStack->HostName(), GStack->ReadHostName());
  // Holds only on a machine where IPv6 is available, which the loopback tests above need as well.
  EXPECT_TRUE(GStack->SupportsIPv6());
  const TZnStackSocketHandle LSocket = Socket(SOCK_STREAM, Zn_IPv4);
  GStack->SetSocketOption(LSocket, IPPROTO_TCP, TCP_NODELAY, Zn_SO_True);
  int32_t LValue = 0;
  GStack->GetSocketOption(LSocket, IPPROTO_TCP, TCP_NODELAY, LValue);
  // Reading the option back shows that it reached the system and that true arrives there as 1.
  EXPECT_EQ(LValue, 1);
  EXPECT_EQ(GStack->HostByAddress("127.0.0.1", Zn_IPv4).empty(), false);
  // A socket that is not listening accepts nothing: -1, not an exception.
  std::string LIP;
  int32_t LPort = 0;
  EXPECT_EQ(GStack->Accept(LSocket, LIP, LPort, Zn_IPv4), Zn_INVALID_SOCKET);

  // The list is refilled on every call, not appended to.
  try {
    const int LCount = GStack->LocalAddresses()->Count();
    EXPECT_EQ(GStack->LocalAddresses()->Count(), LCount);
    EXPECT_TRUE(TZnStack::IsIP(GStack->LocalAddress()));
  } catch (const EZnSocketError& E) {
    // Whether the machine's own name resolves depends on its setup, so a failure to look it up is
    // reported and does not fail the test.
    std::printf("the local host name does not resolve here: %s\n", E.what());
  }
}

// Sets the multicast options, reads them back from the system and then joins and leaves a group,
// for both IP versions.
TEST_F(ZnStackTest, MulticastOptions) {
  struct TCase {
    TZnIPVersion FVersion;
    int32_t FLevel, FHops, FLoop;
    const char* FGroup;
  };
  for (const TCase& LCase : {TCase{Zn_IPv4, IPPROTO_IP, IP_MULTICAST_TTL, IP_MULTICAST_LOOP, "239.1.2.3"},
                             TCase{Zn_IPv6, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, IPV6_MULTICAST_LOOP, "ff02::1:3"}}) {
    SCOPED_TRACE(LCase.FGroup);
    const TZnStackSocketHandle LSocket = Socket(SOCK_DGRAM, LCase.FVersion);
    // The system default is 1 hop and loopback on, so reading back 7 and 0 shows that both calls
    // took effect.
    GStack->SetMulticastTTL(LSocket, 7, LCase.FVersion);
    GStack->SetLoopBack(LSocket, false, LCase.FVersion);
    int32_t LValue = 0;
    GStack->GetSocketOption(LSocket, LCase.FLevel, LCase.FHops, LValue);
    EXPECT_EQ(LValue, 7);
    GStack->GetSocketOption(LSocket, LCase.FLevel, LCase.FLoop, LValue);
    EXPECT_EQ(LValue, 0);
    GStack->AddMulticastMembership(LSocket, LCase.FGroup, "", LCase.FVersion);
    // A socket can join the same group on the same interface only once, so the error proves that
    // the first join really happened.
    EXPECT_THROW(GStack->AddMulticastMembership(LSocket, LCase.FGroup, "", LCase.FVersion), EZnSocketError);
    GStack->DropMulticastMembership(LSocket, LCase.FGroup, "", LCase.FVersion);
    // The text is an IPv4 address in both rounds and fits neither group check, so the call returns
    // without raising.
    GStack->AddMulticastMembership(LSocket, "10.0.0.1", "", LCase.FVersion);  // not a group: ignored
  }
}

}  // namespace
}  // namespace Zarn
