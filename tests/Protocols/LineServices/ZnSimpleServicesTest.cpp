/*
 * Runs the clients and servers of the small services (echo, discard, chargen, quote and systat)
 * against each other on loopback, over TCP and UDP, and then the clients against xinetd where it
 * can run. StartOnLoopback activates a server on a port the system picks and returns that port,
 * which the test hands to a client. Handlers therefore have to be assigned before that call.
 * Besides the data itself, the tests check datagram sizes, the source ports that UDP services
 * ignore, and the processor time and threads that idle or closed connections use.
 */
#include <Zarn/Protocols/LineServices/ZnChargenServer.h>
#include <Zarn/Protocols/LineServices/ZnChargenUDPServer.h>
#include <Zarn/Protocols/LineServices/ZnDiscardServer.h>
#include <Zarn/Protocols/LineServices/ZnEcho.h>
#include <Zarn/Protocols/LineServices/ZnEchoServer.h>
#include <Zarn/Protocols/LineServices/ZnEchoUDP.h>
#include <Zarn/Protocols/LineServices/ZnEchoUDPServer.h>
#include <Zarn/Protocols/LineServices/ZnQOTD.h>
#include <Zarn/Protocols/LineServices/ZnQOTDServer.h>
#include <Zarn/Protocols/LineServices/ZnQOTDUDP.h>
#include <Zarn/Protocols/LineServices/ZnQotdUDPServer.h>
#include <Zarn/Protocols/LineServices/ZnSystat.h>
#include <Zarn/Protocols/LineServices/ZnSystatServer.h>
#include <Zarn/Protocols/LineServices/ZnSystatUDP.h>
#include <Zarn/Protocols/LineServices/ZnSystatUDPServer.h>
#include <Zarn/Protocols/LineServices/ZnUDPServiceGuard.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Core/ZnUDPPeer.h"
#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestSupport.h"

using namespace Zarn;

namespace {

// A server of any of the classes on 127.0.0.1 and a port the system picks.
template <class TServer>
int StartOnLoopback(TServer& AServer) {
  // The binding is added before activation, and port 0 leaves the choice to the system, so tests
  // running side by side don't collide.
  TZnSocketHandle* LBinding = AServer.Bindings()->Add();
  LBinding->SetIP("127.0.0.1");
  LBinding->SetPort(0);
  AServer.SetActive(true);
  // Read after activation: until the socket is bound the port is still 0.
  return LBinding->Port();
}

template <class TClient>
void ConnectTo(TClient& AClient, int APort) {
  // The read time-out turns a server that never answers into a failed test after 5 s instead of a
  // hang.
  AClient.SetHost("127.0.0.1");
  AClient.SetPort(APort);
  AClient.SetReadTimeout(5000);
  AClient.Connect();
}

// Adds user and system time of the whole process, so the threads of servers and clients all count.
// With 1.5 s of user and 0.25 s of system time the seconds give 1000 and the microseconds 750, in
// all 1750 ms.
double ProcessCpuMs() {
  rusage LUsage{};
  getrusage(RUSAGE_SELF, &LUsage);
  return (LUsage.ru_utime.tv_sec + LUsage.ru_stime.tv_sec) * 1000.0 +
         (LUsage.ru_utime.tv_usec + LUsage.ru_stime.tv_usec) / 1000.0;
}

// Reads the defaults of objects that are never activated, so the low port numbers need no
// privileges.
TEST(ZnSimpleServices, DefaultPorts) {
  EXPECT_EQ(TZnEcho().Port(), 7);
  EXPECT_EQ(TZnEchoUDP().Port(), 7);
  EXPECT_EQ(TZnECHOServer().DefaultPort(), 7);
  EXPECT_EQ(TZnEchoUDPServer().DefaultPort(), 7);
  EXPECT_EQ(TZnDISCARDServer().DefaultPort(), 9);
  EXPECT_EQ(TZnChargenServer().DefaultPort(), 19);
  EXPECT_EQ(TZnChargenUDPServer().DefaultPort(), 19);
  EXPECT_EQ(TZnQOTD().Port(), 17);
  EXPECT_EQ(TZnQOTDUDP().Port(), 17);
  EXPECT_EQ(TZnQOTDServer().DefaultPort(), 17);
  EXPECT_EQ(TZnQotdUDPServer().DefaultPort(), 17);
  EXPECT_EQ(TZnSystat().Port(), 11);
  EXPECT_EQ(TZnSystatUDP().Port(), 11);
  EXPECT_EQ(TZnSystatUDP().ReceiveTimeout(), 1000);
  EXPECT_EQ(TZnSystatServer().DefaultPort(), 11);
  EXPECT_EQ(TZnSystatUDPServer().DefaultPort(), 11);
}

// An answer of many segments comes back whole (the first segment alone used to be taken).
TEST(ZnSimpleServices, EchoRoundTripsWholeTexts) {
  TZnECHOServer LServer;
  const int LPort = StartOnLoopback(LServer);
  TZnEcho LClient;
  ConnectTo(LClient, LPort);
  // The bytes step by 7 and shift by one more every 251 positions, so the pattern doesn't repeat
  // every 256 bytes: position 0 holds 0 and position 256 holds 1. A lost, doubled or swapped block
  // therefore shows. CR, LF and NUL occur as well, so the echo can't depend on line ends.
  std::string LText(100000, '\0');
  for (size_t I = 0; I < LText.size(); ++I) LText[I] = static_cast<char>(I * 7 + I / 251);
  EXPECT_EQ(LClient.Echo(LText), LText);
  // A second call on the same connection would return leftovers if the first had not read its
  // answer to the end.
  EXPECT_EQ(LClient.Echo("again"), "again");
  LClient.Disconnect(true);

  TZnEchoUDPServer LUDPServer;
  LUDPServer.SetThreadedEvent(true);
  const int LUDPPort = StartOnLoopback(LUDPServer);
  TZnEchoUDP LUDPClient;
  LUDPClient.SetHost("127.0.0.1");
  LUDPClient.SetPort(LUDPPort);
  LUDPClient.SetReceiveTimeout(5000);
  EXPECT_EQ(LUDPClient.Echo("a datagram"), "a datagram");
}

TEST(ZnSimpleServices, ChargenPatterns) {
  TZnChargenServer LServer;
  const int LPort = StartOnLoopback(LServer);
  TZnTCPClientCustom LClient;
  ConnectTo(LClient, LPort);
  // Codes 32 to 102 make 71 characters, the length of each line compared here.
  std::string LFirst;
  for (int C = 32; C <= 102; ++C) LFirst += static_cast<char>(C);  // blank to "f"
  EXPECT_EQ(LClient.IOHandler()->ReadLn("\r\n"), LFirst);
  EXPECT_EQ(LClient.IOHandler()->ReadLn("\r\n"), LFirst);
  const std::string LThird = LClient.IOHandler()->ReadLn("\r\n");
  EXPECT_EQ(LThird.size(), 71U);
  EXPECT_EQ(LThird.substr(0, 2), "!\"");
  // Line 96 (95 from 0) has gone round the 94 characters: it starts with the blank again.
  for (int I = 3; I < 95; ++I) LClient.IOHandler()->ReadLn("\r\n");
  EXPECT_EQ(LClient.IOHandler()->ReadLn("\r\n"), LFirst);
  LClient.Disconnect(true);

  // The UDP pattern has lines of 75 characters and a bare CR, 76 bytes each, and every line starts
  // one character after the previous one. The CRs fall at 75 and 151, so 160 bytes end 8
  // characters into the third line. The characters run from "0" to "_", which is 48, and then
  // start over.
  const std::string LPattern = ZnChargenUDPPattern(160);
  ASSERT_EQ(LPattern.size(), 160U);
  EXPECT_EQ(LPattern.substr(0, 48), "0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_");
  EXPECT_EQ(LPattern.substr(48, 27), "0123456789:;<=>?@ABCDEFGHIJ");  // 75 characters, then CR
  EXPECT_EQ(LPattern[75], '\r');
  EXPECT_EQ(LPattern.substr(76, 3), "123");
  EXPECT_EQ(LPattern[151], '\r');
  EXPECT_EQ(LPattern.substr(152, 3), "234");
  EXPECT_EQ(ZnChargenUDPPattern(0), "");

  TZnChargenUDPServer LUDPServer;
  LUDPServer.SetThreadedEvent(true);
  const int LUDPPort = StartOnLoopback(LUDPServer);
  TZnUDPClient LUDPClient;
  LUDPClient.SetHost("127.0.0.1");
  LUDPClient.SetPort(LUDPPort);
  LUDPClient.Send("x");
  std::string LPeerIP;
  int32_t LPeerPort = 0;
  // Larger than the 511 bytes allowed below, so an answer that is too long is seen as such and not
  // cut to fit.
  TZnBytes LBuffer(1024);
  // An answer of length 0 is an empty datagram: the receive tells it from a time-out by
  // its sender.
  const int32_t LCount = LUDPClient.ReceiveBuffer(LBuffer, LPeerIP, LPeerPort, 5000);
  EXPECT_EQ(LPeerPort, LUDPPort);
  EXPECT_LE(LCount, 511);
  // The length isn't known beforehand, so the expected text is generated for the count that came.
  EXPECT_EQ(BytesToString(LBuffer, 0, LCount), ZnChargenUDPPattern(LCount));
}

TEST(ZnSimpleServices, SystatPacking) {
  // Lines are joined by CR LF with none after the last: 20 lines of 20 characters give 400 + 19 *
  // 2 = 438. Two lines of 300 would need 602 bytes, above the limit of 548, so each goes alone. A
  // line of 600 is cut to 546 and not spread over two packets. Leading blanks of a packet are
  // dropped, which leaves 14 + 2 + 3 = 19. No lines give no packets.
  struct TRow {
    std::vector<std::string> Lines;
    std::vector<size_t> Sizes;
  } LRows[] = {
      {{std::string(300, 'a'), std::string(300, 'b'), std::string(300, 'c')}, {300, 300, 300}},
      {std::vector<std::string>(20, std::string(20, 'x')), {438}},
      {{std::string(600, 'l')}, {546}},
      {{"  leading blanks", "two"}, {19}},
      {{}, {}},
  };
  for (const TRow& LRow : LRows) {
    TStringList LLines;
    for (const std::string& LLine : LRow.Lines) LLines.Add(LLine);
    const std::vector<std::string> LPackets = ZnSystatUDPPackets(LLines);
    // An assertion that stops the test, because the loop below indexes Sizes by packet number.
    ASSERT_EQ(LPackets.size(), LRow.Sizes.size());
    for (size_t I = 0; I < LPackets.size(); ++I) {
      EXPECT_EQ(LPackets[I].size(), LRow.Sizes[I]);
      EXPECT_LE(LPackets[I].size(), 548U);
    }
  }
  TStringList LLines;
  LLines.Add("  leading blanks");
  LLines.Add("two");
  EXPECT_EQ(ZnSystatUDPPackets(LLines)[0], "leading blanks\r\ntwo");
}

// Handlers are set before a server is activated: its threads read them.
// What a client that closes its sending side before reading gets, up to the server's close
// (within 5 s): `nc host 17 </dev/null`.
std::string ReadAfterHalfClose(int APort) {
  const int LFd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in LAddr{};
  LAddr.sin_family = AF_INET;
  LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  LAddr.sin_port = htons(static_cast<uint16_t>(APort));
  std::string LResult;
  if (connect(LFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr) == 0) {
    // Sends the end of the input while the receiving side stays open, so the server may see the
    // end before it has written anything.
    shutdown(LFd, SHUT_WR);
    for (;;) {
      pollfd LPoll{LFd, POLLIN, 0};
      // A time-out or an error ends the loop with the text received so far, so the caller sees
      // missing data and not a hang.
      if (poll(&LPoll, 1, 5000) != 1) break;
      char LBuffer[512];
      const ssize_t LGot = recv(LFd, LBuffer, sizeof LBuffer, 0);
      // 0 is the server's close and a negative count an error such as a reset; both end the
      // answer.
      if (LGot <= 0) break;
      LResult.append(LBuffer, static_cast<size_t>(LGot));
    }
  }
  close(LFd);
  return LResult;
}

TEST(ZnSimpleServices, QuoteAndSystatServers) {
  TZnQOTDServer LSilentQuotes;
  TZnQOTD LQuote;
  LQuote.SetHost("127.0.0.1");
  LQuote.SetReadTimeout(5000);
  // GetQuote is called without a Connect, so it opens the connection itself. That lets one client
  // object move to another server by a change of port alone.
  LQuote.SetPort(StartOnLoopback(LSilentQuotes));
  EXPECT_EQ(LQuote.GetQuote(), "");  // no handler: closed with nothing written
  TZnQOTDServer LQuotes;
  LQuotes.OnCommandQOTD = [](TZnContext*, std::string& AQuote) { AQuote = "Well begun is half done.\r\n"; };
  LQuote.SetPort(StartOnLoopback(LQuotes));
  EXPECT_EQ(LQuote.GetQuote(), "Well begun is half done.\r\n");
  // A client that half-closed first still gets the quote.
  EXPECT_EQ(ReadAfterHalfClose(LQuote.Port()), "Well begun is half done.\r\n");

  TZnSystatServer LSilentStats;
  TZnSystat LStat;
  LStat.SetHost("127.0.0.1");
  LStat.SetReadTimeout(5000);
  LStat.SetPort(StartOnLoopback(LSilentStats));
  TStringList LResult;
  LStat.GetStat(&LResult);
  EXPECT_EQ(LResult.Count(), 0);
  TZnSystatServer LStats;
  // The handler adds lines to a list, and the server turns that list into the text GetStat splits
  // again.
  LStats.OnSystat = [](TZnContext*, TStrings* AResults) {
    AResults->Add("alice pts/0");
    AResults->Add("bob pts/1");
  };
  LStat.SetPort(StartOnLoopback(LStats));
  LStat.GetStat(&LResult);
  EXPECT_EQ(ZnTest::Lines(LResult), (std::vector<std::string>{"alice pts/0", "bob pts/1"}));

  // Over UDP: without a handler nothing comes back, with one the answer does.
  TZnQotdUDPServer LSilentUDPQuotes;
  LSilentUDPQuotes.SetThreadedEvent(true);
  TZnQOTDUDP LUDPQuote;
  LUDPQuote.SetHost("127.0.0.1");
  LUDPQuote.SetPort(StartOnLoopback(LSilentUDPQuotes));
  // Silence can be recognised only by letting the time-out run out, so it is kept short here and
  // raised again for the server that answers.
  LUDPQuote.SetReceiveTimeout(300);
  EXPECT_EQ(LUDPQuote.GetQuote(), "");
  TZnQotdUDPServer LUDPQuotes;
  LUDPQuotes.SetThreadedEvent(true);
  LUDPQuotes.OnCommandQOTD = [](TZnSocketHandle*, std::string& AQuote) { AQuote = "By datagram."; };
  LUDPQuote.SetPort(StartOnLoopback(LUDPQuotes));
  LUDPQuote.SetReceiveTimeout(5000);
  EXPECT_EQ(LUDPQuote.GetQuote(), "By datagram.");

  TZnSystatUDPServer LSilentUDPStats;
  LSilentUDPStats.SetThreadedEvent(true);
  TZnSystatUDP LUDPStat;
  LUDPStat.SetHost("127.0.0.1");
  LUDPStat.SetPort(StartOnLoopback(LSilentUDPStats));
  LUDPStat.SetReceiveTimeout(300);
  // This entry has to be gone afterwards: GetStat empties the list even when no datagram arrives.
  LResult.Add("stale");
  LUDPStat.GetStat(&LResult);  // a silent server: empty after the time-out
  EXPECT_EQ(LResult.Count(), 0);
  TZnSystatUDPServer LUDPStats;
  LUDPStats.SetThreadedEvent(true);
  LUDPStats.OnSystat = [](TZnSocketHandle*, TStrings* AResults) {
    // Two of these lines don't fit into one datagram of 548 bytes, so the answer comes as three,
    // and GetStat has to go on receiving after the first one.
    for (int I = 0; I < 3; ++I) AResults->Add(std::string(300, static_cast<char>('a' + I)));
  };
  LUDPStat.SetPort(StartOnLoopback(LUDPStats));
  LUDPStat.GetStat(&LResult);
  // Stops the test on a wrong count, since the next line reads the third entry.
  ASSERT_EQ(LResult.Count(), 3);
  EXPECT_EQ(LResult[2], std::string(300, 'c'));
}

// Datagrams from the ports of other such services, or from port 0, get no answer, so that
// two services never answer each other for ever.
TEST(ZnSimpleServices, UDPServicesIgnoreServicePorts) {
  // These checks stand before the root test, so they run for every user. Port 9 is in the answered
  // group below because a discard service sends nothing back and can't start a loop.
  for (int LPort : {0, 7, 11, 13, 17, 19, 37}) EXPECT_FALSE(ZnUDPServiceAnswers(LPort)) << LPort;
  for (int LPort : {1, 9, 1024, 40000, 65535}) EXPECT_TRUE(ZnUDPServiceAnswers(LPort)) << LPort;
  if (geteuid() != 0) GTEST_SKIP() << "sending from port 19 needs root";
  TZnEchoUDPServer LServer;
  LServer.SetThreadedEvent(true);
  const int LPort = StartOnLoopback(LServer);
  TZnUDPClient LFromChargen;
  LFromChargen.Binding()->SetIP("127.0.0.1");
  LFromChargen.Binding()->SetPort(19);
  // Binding before the first Send fixes the source port at 19; otherwise the system would pick one
  // that the server does answer.
  LFromChargen.Binding()->Bind();
  LFromChargen.SetHost("127.0.0.1");
  LFromChargen.SetPort(LPort);
  LFromChargen.Send("loop?");
  EXPECT_EQ(LFromChargen.ReceiveString(300), "");
}

// Idle echo and discard connections wait in the kernel: no thread spins.
TEST(ZnSimpleServices, IdleConnectionsCostNothing) {
  TZnECHOServer LEcho;
  TZnDISCARDServer LDiscard;
  const int LEchoPort = StartOnLoopback(LEcho);
  const int LDiscardPort = StartOnLoopback(LDiscard);
  std::vector<std::unique_ptr<TZnTCPClientCustom>> LClients;
  for (int I = 0; I < 100; ++I) {
    auto LClient = std::make_unique<TZnTCPClientCustom>();
    // Odd numbers go to echo and even ones to discard, 50 connections each.
    ConnectTo(*LClient, I % 2 ? LEchoPort : LDiscardPort);
    LClients.push_back(std::move(LClient));
  }
  // Waits until the servers have taken in all 100 connections, so the work of accepting them isn't
  // measured as idle time.
  ASSERT_TRUE(ZnTest::WaitUntil([&] { return LEcho.Contexts().Count() + LDiscard.Contexts().Count() == 100; }));
  const double LBefore = ProcessCpuMs();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // The limit covers the whole process; a single spinning thread would already use close to 2000
  // ms.
  EXPECT_LT(ProcessCpuMs() - LBefore, 100.0);  // 5 % of one core over 2 s
  // Still answering after the idle time.
  TZnEcho LProbe;
  ConnectTo(LProbe, LEchoPort);
  EXPECT_EQ(LProbe.Echo("awake"), "awake");
}

// A discard client that sends a byte and closes: its connection ends, its thread goes and
// nothing keeps turning over the closed socket.
TEST(ZnSimpleServices, ClosedDiscardClientsEndTheirConnections) {
  // Counted before the start: a running server has its listener and the worker thread it
  // keeps ready for the next connection, and no more. ThreadSanitizer starts a thread of its
  // own with the first thread the program makes.
#if defined(__SANITIZE_THREAD__)
  constexpr int CSanitizerThreads = 1;
#else
  constexpr int CSanitizerThreads = 0;
#endif
  // With one thread running beforehand the limit is 3, or 4 under ThreadSanitizer.
  const int LThreadsBefore = ZnTest::ThreadCount() + 2 + CSanitizerThreads;
  TZnDISCARDServer LDiscard;
  const int LPort = StartOnLoopback(LDiscard);
  for (int I = 0; I < 4; ++I) {
    TZnTCPClientCustom LClient;
    ConnectTo(LClient, LPort);
    LClient.IOHandler()->Write(std::string("x"));
    LClient.Disconnect(true);
  }
  // Contexts and threads are awaited separately, because a thread can still be ending when its
  // context has already left the list.
  EXPECT_TRUE(ZnTest::WaitUntil([&] { return LDiscard.Contexts().Count() == 0; }, 5000));
  EXPECT_TRUE(ZnTest::WaitUntil([&] { return ZnTest::ThreadCount() <= LThreadsBefore; }, 5000))
      << ZnTest::ThreadCount() << " threads, at most " << LThreadsBefore << " expected";
  // Measured after the connections have ended, so the cost of closing them doesn't count.
  const double LBefore = ProcessCpuMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_LT(ProcessCpuMs() - LBefore, 100.0);  // four spinning threads would take 4000 ms
}

// -- against xinetd's own services

struct TXinetd {
  // Declared before Process and so destroyed after it: the configuration and log files outlive the
  // xinetd that uses them.
  ZnTest::TZnTempDir Dir;
  std::unique_ptr<ZnTest::TZnPeerProcess> Process;
  // echo (TCP and UDP), discard, chargen, quote, systat
  int Echo = 0, Discard = 0, Chargen = 0, Quote = 0, Systat = 0;
};

// Returns null where xinetd can't be found and also, after recording a failure, where it doesn't
// accept connections within 10 s.
std::unique_ptr<TXinetd> StartXinetd() {
  const std::string LPath = ZnTest::FindProgram("xinetd");
  if (LPath.empty()) return nullptr;
  auto LPeer = std::make_unique<TXinetd>();
  LPeer->Echo = ZnTest::FreeLoopbackPort(SOCK_STREAM);
  LPeer->Discard = ZnTest::FreeLoopbackPort(SOCK_STREAM);
  LPeer->Chargen = ZnTest::FreeLoopbackPort(SOCK_STREAM);
  LPeer->Quote = ZnTest::FreeLoopbackPort(SOCK_STREAM);
  LPeer->Systat = ZnTest::FreeLoopbackPort(SOCK_STREAM);
  FILE* LStats = fopen(LPeer->Dir.File("who.txt").c_str(), "w");
  // The systat service runs /bin/cat on this file, so its answer is fixed and doesn't depend on
  // who is logged in.
  fputs("alice    pts/0\nbob      pts/1\n", LStats);
  fclose(LStats);
  std::string LConfig = "defaults\n{\n  bind = 127.0.0.1\n}\n";
  // Appends one service block to LConfig. An empty AExtra selects a service built into xinetd,
  // otherwise AExtra names the program to run. UNLISTED permits a port that the system's services
  // file doesn't give for that name.
  auto Service = [&](const std::string& AName, const std::string& ASocket, int APort, const std::string& AExtra) {
    LConfig += "service " + AName + "\n{\n  type = " + (AExtra.empty() ? "INTERNAL UNLISTED" : "UNLISTED") +
               "\n  id = " + AName + "-" + ASocket + "\n  socket_type = " + ASocket +
               "\n  protocol = " + (ASocket == "dgram" ? "udp" : "tcp") + "\n  port = " + std::to_string(APort) +
               "\n  wait = " + (ASocket == "dgram" ? "yes" : "no") + "\n  user = root\n" + AExtra + "}\n";
  };
  // Both echo services share a name and a port number. Their ids, "echo-stream" and "echo-dgram",
  // keep the two blocks apart.
  Service("echo", "stream", LPeer->Echo, "");
  Service("echo", "dgram", LPeer->Echo, "");
  Service("discard", "stream", LPeer->Discard, "");
  Service("chargen", "stream", LPeer->Chargen, "");
  Service("qotd", "stream", LPeer->Quote, "  server = /bin/echo\n  server_args = The quote of the day\n");
  Service("systat", "stream", LPeer->Systat, "  server = /bin/cat\n  server_args = " + LPeer->Dir.File("who.txt") + "\n");
  FILE* LFile = fopen(LPeer->Dir.File("xinetd.conf").c_str(), "w");
  fputs(LConfig.c_str(), LFile);
  fclose(LFile);
  // -dontfork keeps xinetd in the foreground as the process started here, so the peer object holds
  // the server itself and not a parent that has already exited.
  LPeer->Process = std::make_unique<ZnTest::TZnPeerProcess>(
      std::vector<std::string>{LPath, "-dontfork", "-f", LPeer->Dir.File("xinetd.conf"), "-pidfile",
                               LPeer->Dir.File("xinetd.pid"), "-filelog", LPeer->Dir.File("xinetd.log")},
      LPeer->Dir.Path());
  // Ready once its last service accepts.
  const bool LReady = ZnTest::WaitUntil(
      [&] {
        // Each attempt takes a new socket, since one whose connect failed isn't reliably usable
        // for another try.
        const int LFd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in LAddr{};
        LAddr.sin_family = AF_INET;
        LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        LAddr.sin_port = htons(static_cast<uint16_t>(LPeer->Systat));
        const bool LConnected = connect(LFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr) == 0;
        close(LFd);
        return LConnected;
      },
      10000);
  if (!LReady) {
    ADD_FAILURE() << "xinetd did not start: " << LPeer->Process->Output();
    return nullptr;
  }
  return LPeer;
}

TEST(ZnSimpleServicesInterop, ClientsAgainstXinetd) {
  // Tested first, so no server is started for a user who can't run these services.
  if (geteuid() != 0) GTEST_SKIP() << "xinetd's services run as root";
  auto LXinetd = StartXinetd();
  if (!LXinetd) GTEST_SKIP() << "xinetd is not installed (package xinetd)";
  TZnEcho LEcho;
  ConnectTo(LEcho, LXinetd->Echo);
  const std::string LText(100000, 'e');
  EXPECT_EQ(LEcho.Echo(LText), LText);
  LEcho.Disconnect(true);

  TZnEchoUDP LUDPEcho;
  LUDPEcho.SetHost("127.0.0.1");
  LUDPEcho.SetPort(LXinetd->Echo);
  LUDPEcho.SetReceiveTimeout(5000);
  EXPECT_EQ(LUDPEcho.Echo("over UDP"), "over UDP");

  TZnTCPClientCustom LChargen;
  ConnectTo(LChargen, LXinetd->Chargen);
  const std::string LLine = LChargen.IOHandler()->ReadLn("\r\n");
  EXPECT_EQ(LLine.substr(0, 3), "!\"#");  // xinetd's own pattern: 72 to a line, from "!"
  LChargen.Disconnect(true);

  TZnTCPClientCustom LDiscard;
  ConnectTo(LDiscard, LXinetd->Discard);
  LDiscard.IOHandler()->Write(std::string(10000, 'd'));
  LDiscard.Disconnect(true);

  TZnQOTD LQuote;
  LQuote.SetHost("127.0.0.1");
  LQuote.SetPort(LXinetd->Quote);
  LQuote.SetReadTimeout(5000);
  // /bin/echo ends its text with a single LF, and GetQuote hands that on unchanged.
  EXPECT_EQ(LQuote.GetQuote(), "The quote of the day\n");
  EXPECT_EQ(ReadAfterHalfClose(LXinetd->Quote), "The quote of the day\n");

  TZnSystat LStat;
  LStat.SetHost("127.0.0.1");
  LStat.SetPort(LXinetd->Systat);
  LStat.SetReadTimeout(5000);
  TStringList LUsers;
  LStat.GetStat(&LUsers);
  // The blanks inside each line survive, and the LF at the end of the file doesn't make a third,
  // empty entry.
  EXPECT_EQ(ZnTest::Lines(LUsers), (std::vector<std::string>{"alice    pts/0", "bob      pts/1"}));
}

}  // namespace
