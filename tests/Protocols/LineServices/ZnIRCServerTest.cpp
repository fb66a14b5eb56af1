// The IRC command dispatcher: each command reaches its event with its parameters (trailing
// text whole), unknown commands get 421 or OnCommandOther, the 6667/994 switch, TLS before
// the greeting; and the real client ii driving it through its FIFOs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <Zarn/Core/ZnServerIOHandlerStack.h>
#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>
#include <Zarn/Protocols/LineServices/ZnIRC.h>
#include <Zarn/Protocols/LineServices/ZnIRCServer.h>

#include "Core/ZnLoopbackPeer.h"
#include "Core/ZnServerFixture.h"
#include "Protocols/Foundation/ZnSSLTestSupport.h"
#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestSupport.h"

using namespace Zarn;
using namespace ZnTest;

namespace {

// Fixture for the tests that talk to a live server. gtest builds a new one for each test, so
// bindings, handlers and logs don't carry over. Event handlers append to FLog through Log, and the
// test body collects the entries with TakeLog or scans them under the same lock.
class IRCServer : public ::testing::Test {
protected:
  IRCServer() { AddLoopbackBinding(FServer); }
  // Stopping in the destructor body also covers a test left early by a failed ASSERT. FLog and
  // FLock are declared after FServer and so are destroyed before it; a handler still running then
  // would log into dead members.
  ~IRCServer() override { FServer.SetActive(false); }
  void Log(const std::string& AEntry) {
    std::lock_guard<std::mutex> LLock(FLock);
    FLog.push_back(AEntry);
  }
  // Swapping empties FLog under the lock, so the next call returns only what was logged since this
  // one.
  std::vector<std::string> TakeLog() {
    std::lock_guard<std::mutex> LLock(FLock);
    std::vector<std::string> LResult;
    LResult.swap(FLog);
    return LResult;
  }
  // Sends ALine and waits for the "PONG sync" that the PING handler writes after it.
  void SendAndSync(int AFd, const std::string& ALine) {
    // Both lines go out in one write. Commands on a connection are answered in order, so once
    // "PONG sync" arrives, the events of ALine have run and its replies have been read. The test
    // must assign OnCommandPing to write that PONG, or the loop below has no end marker to find.
    WriteAll(AFd, ALine + "\r\nPING sync\r\n");
    // Lines before the marker are added to FReplies, which is not cleared here: a caller that
    // wants the replies of one command clears it first. A failed read also ends the loop, without
    // reporting a failure itself.
    std::string LLine;
    while (ReadLine(AFd, LLine) && LLine != "PONG sync") FReplies.push_back(LLine);
  }

  TZnIRCServer FServer;
  std::mutex FLock;
  std::vector<std::string> FLog;
  // Needs no lock, unlike FLog: only the test's own thread touches it, through SendAndSync and the
  // checks.
  std::vector<std::string> FReplies;
};

TEST_F(IRCServer, CommandsReachTheirEventsWithWholeTrailingText) {
  EXPECT_EQ(FServer.DefaultPort(), 6667);
  FServer.OnCommandUser = [&](TZnCommand*, const std::string& U, const std::string& H, const std::string& S,
                              const std::string& R) { Log("USER|" + U + "|" + H + "|" + S + "|" + R); };
  FServer.OnCommandOper = [&](TZnCommand*, const std::string& A, const std::string& B) { Log("OPER|" + A + "|" + B); };
  FServer.OnCommandNick = [&](TZnCommand*, const std::string& A, const std::string& B) { Log("NICK|" + A + "|" + B); };
  // The parameter count is logged too, to show that text after the colon is one parameter however
  // many blanks it holds: "#chan :hello   big world" counts 2.
  FServer.OnCommandPrivMsg = [&](TZnCommand* C, const std::string& A, const std::string& B) {
    Log("PRIVMSG|" + A + "|" + B + "|" + std::to_string(C->Params().Count()));
  };
  FServer.OnCommandKick = [&](TZnCommand*, const std::string& A, const std::string& B, const std::string& C) {
    Log("KICK|" + A + "|" + B + "|" + C);
  };
  // Only logs and leaves the connection open, because the cases after QUIT use the same socket.
  FServer.OnCommandQuit = [&](TZnCommand*, const std::string& A) { Log("QUIT|" + A); };
  FServer.OnCommandMode = [&](TZnCommand*, const std::string& A, const std::string& B, const std::string& C,
                              const std::string& D, const std::string& E) {
    Log("MODE|" + A + "|" + B + "|" + C + "|" + D + "|" + E);
  };
  FServer.OnCommandServer = [&](TZnCommand*, const std::string& A, const std::string& B, const std::string& C) {
    Log("SERVER|" + A + "|" + B + "|" + C);
  };
  FServer.OnCommandRehash = [&](TZnCommand*) { Log("REHASH"); };
  // The server's half of SendAndSync: "PING sync" comes back as "PONG sync".
  FServer.OnCommandPing = [&](TZnCommand* C, const std::string& A, const std::string&) {
    C->Context()->Connection()->IOHandler()->WriteLn("PONG " + A);
  };
  FServer.SetActive(true);
  const int LFd = ConnectTo(PortOf(FServer));
  ASSERT_GE(LFd, 0);
  std::string LGreeting;
  // The greeting has to be read before the first case, or SendAndSync would count it among that
  // case's replies.
  ASSERT_TRUE(ReadLine(LFd, LGreeting));
  EXPECT_EQ(LGreeting, "200 Welcome");

  // Line is what the client sends, Events the exact log entries it must cause, and Replies the
  // lines that come back before the PONG.
  struct TCase {
    std::string Line;
    std::vector<std::string> Events;
    std::vector<std::string> Replies;
  };
  // The rows also fix some finer rules. A command in lower case still reaches its event, and runs
  // of blanks between middle parameters collapse. Only the first colon is dropped, so "::-) smile"
  // arrives as ":-) smile". A parameter that was not sent arrives empty, as QUIT shows. MODE fills
  // all five of its strings, the last with "c d".
  const TCase LCases[] = {
      {"USER guest 0 * :Guest User", {"USER|guest|0|*|Guest User"}, {}},
      {"OPER name secret", {"OPER|name|secret"}, {}},
      {"nick  zed   hop", {"NICK|zed|hop"}, {}},
      {"PRIVMSG #chan :hello   big world", {"PRIVMSG|#chan|hello   big world|2"}, {}},
      {"PRIVMSG #chan ::-) smile", {"PRIVMSG|#chan|:-) smile|2"}, {}},
      {"KICK #chan bob :too much noise", {"KICK|#chan|bob|too much noise"}, {}},
      {"QUIT", {"QUIT|"}, {}},
      {"MODE #c +ov a b :c d", {"MODE|#c|+ov|a|b|c d"}, {}},
      {"SERVER test.srv 1 :Test server", {"SERVER|test.srv|1|Test server"}, {}},
      {"REHASH", {"REHASH"}, {}},
      {"JOIN #c", {}, {}},  // unassigned: nothing, no reply
      {"FOO bar", {}, {"421 command not recognized"}},
  };
  for (const TCase& LCase : LCases) {
    FReplies.clear();
    SendAndSync(LFd, LCase.Line);
    EXPECT_EQ(TakeLog(), LCase.Events) << LCase.Line;
    EXPECT_EQ(FReplies, LCase.Replies) << LCase.Line;
  }
  close(LFd);
}

TEST_F(IRCServer, OtherCommandsGoToOnCommandOther) {
  // AParm is the rest of the line as sent, colon included, while Params holds the split form: "LS
  // :302 more" gives two parameters, "LS" and "302 more".
  FServer.OnCommandOther = [&](TZnCommand* C, const std::string& ACommand, const std::string& AParm) {
    Log(ACommand + "|" + AParm + "|" + std::to_string(C->Params().Count()));
  };
  // PING has an event of its own, so the sync lines do not show up in the log of other commands.
  FServer.OnCommandPing = [&](TZnCommand* C, const std::string& A, const std::string&) {
    C->Context()->Connection()->IOHandler()->WriteLn("PONG " + A);
  };
  FServer.SetActive(true);
  const int LFd = ConnectTo(PortOf(FServer));
  ASSERT_GE(LFd, 0);
  std::string LGreeting;
  ASSERT_TRUE(ReadLine(LFd, LGreeting));
  SendAndSync(LFd, "CAP LS :302 more");
  SendAndSync(LFd, "KNOCK");
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"CAP|LS :302 more|2", "KNOCK||0"}));
  // FReplies was not cleared between the two sends, so this covers both: with OnCommandOther
  // assigned, neither command gets a 421.
  EXPECT_TRUE(FReplies.empty());
  close(LFd);
}

TEST(IRCServerParams, SplitFollowsTheProtocol) {
  struct TCase {
    std::string Text;
    std::vector<std::string> Params;
    bool Trailing;
  };
  // A lone ":" gives one empty parameter where empty text gives none. A colon starts trailing text
  // only at the start of a word, so "b:c" stays whole, and blanks right after it are kept. In the
  // last row, fourteen words are split off and the remainder, "15 16", becomes the fifteenth
  // parameter, flagged as trailing although it has no colon.
  const TCase LCases[] = {
      {"", {}, false},
      {"   ", {}, false},
      {"a b  c", {"a", "b", "c"}, false},
      {"a :b c  d", {"a", "b c  d"}, true},
      {":", {""}, true},
      {"a : x", {"a", " x"}, true},
      {"a b:c", {"a", "b:c"}, false},
      {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13",
                                                  "14", "15 16"}, true},
  };
  for (const TCase& LCase : LCases) {
    const TZnIRCParams P = ZnIRCSplitParams(LCase.Text);
    EXPECT_EQ(P.Params, LCase.Params) << LCase.Text;
    EXPECT_EQ(P.HasTrailing, LCase.Trailing) << LCase.Text;
  }
}

TEST(IRCServerTLS, PortSwitchAndTLSBeforeTheGreeting) {
  const std::string LSkip = TLSSkipReason();
  if (!LSkip.empty()) GTEST_SKIP() << LSkip;
  TZnIRCServer LServer;
  TZnServerIOHandlerSSLOpenSSL LTLS;
  LTLS.SSLOptions()->SetCertFile(Pki("server.pem"));
  LTLS.SSLOptions()->SetKeyFile(Pki("server.key"));
  // The default port follows the kind of handler at each assignment, so it is checked going to
  // TLS, back to plain, and TLS is then set again for the connections below.
  LServer.SetIOHandler(&LTLS);
  EXPECT_EQ(LServer.DefaultPort(), 994);
  TZnServerIOHandlerStack LPlain;
  LServer.SetIOHandler(&LPlain);
  EXPECT_EQ(LServer.DefaultPort(), 6667);
  LServer.SetIOHandler(&LTLS);
  AddLoopbackBinding(LServer);
  std::string LNick;
  LServer.OnCommandNick = [&](TZnCommand* C, const std::string& A, const std::string&) {
    C->Context()->Connection()->IOHandler()->WriteLn(":srv 001 " + A + " :Welcome to the test net");
  };
  // Closing from the server side is what ends the s_client run below, since -ign_eof keeps it open
  // after its input runs out.
  LServer.OnCommandQuit = [](TZnCommand* C, const std::string&) { C->SetDisconnect(true); };
  LServer.SetActive(true);

  // openssl s_client: the handshake completes and the first line inside TLS is the greeting.
  std::string LOutput;
  // With -verify_return_error, a certificate that does not verify against ca.pem ends the
  // handshake, so neither expected line would appear in the output.
  RunProgram({TZnTestPki::Get().Openssl(), "s_client", "-connect", "127.0.0.1:" + std::to_string(PortOf(LServer)),
              "-CAfile", Pki("ca.pem"), "-verify_return_error", "-quiet", "-ign_eof"},
             LOutput, TZnTestPki::Get().Dir(), "NICK zed\r\nQUIT\r\n", 5000);
  EXPECT_NE(LOutput.find("200 Welcome"), std::string::npos) << LOutput;
  EXPECT_NE(LOutput.find(":srv 001 zed :Welcome to the test net"), std::string::npos) << LOutput;

  // Our client over TLS: reads the greeting as its first line.
  TZnTCPClient LClient;
  auto LHandler = TrustingHandler();
  LClient.SetIOHandler(LHandler.get());
  // Set before Connect, because the server speaks first and its greeting is already inside TLS.
  LHandler->SetPassThrough(false);
  LClient.Connect("127.0.0.1", PortOf(LServer));
  EXPECT_EQ(LClient.IOHandler()->ReadLn(), "200 Welcome");
  LClient.IOHandler()->WriteLn("NICK amy");
  EXPECT_EQ(LClient.IOHandler()->ReadLn(), ":srv 001 amy :Welcome to the test net");
  LClient.Disconnect();
  // Stop here, not at scope end: LTLS and LPlain are declared after LServer, so they are destroyed
  // before it.
  LServer.SetActive(false);
}

// ii, a FIFO-driven IRC client: it registers, joins and says a line with blanks; our
// server's events see them whole, and the 001 reply written by the handler is what ii shows.
TEST_F(IRCServer, IIClientDrivesTheServer) {
  const std::string LII = FindProgram("ii");
  if (LII.empty()) GTEST_SKIP() << "package ii is not installed";
  FServer.SetGreeting(TZnReplyRFC());  // no greeting: IRC servers speak after registration
  FServer.OnCommandNick = [&](TZnCommand* C, const std::string& A, const std::string&) {
    Log("NICK|" + A);
    C->Context()->Connection()->IOHandler()->WriteLn(":srv 001 " + A + " :Welcome to the ZarnNet " + A);
  };
  FServer.OnCommandUser = [&](TZnCommand*, const std::string& U, const std::string& H, const std::string& S,
                              const std::string& R) { Log("USER|" + U + "|" + H + "|" + S + "|" + R); };
  // Echoes the join back under the client's own nick, the form in which an IRC server confirms it.
  // The part before "!" must match the nick given to ii with -n.
  FServer.OnCommandJoin = [&](TZnCommand* C, const std::string& A, const std::string&) {
    Log("JOIN|" + A);
    C->Context()->Connection()->IOHandler()->WriteLn(":iiuser!ii@127.0.0.1 JOIN " + A);
  };
  FServer.OnCommandPrivMsg = [&](TZnCommand*, const std::string& A, const std::string& B) {
    Log("PRIVMSG|" + A + "|" + B);
  };
  FServer.SetActive(true);
  TZnTempDir LDir;
  TZnPeerProcess LPeer({LII, "-s", "127.0.0.1", "-p", std::to_string(PortOf(FServer)), "-n", "iiuser", "-f",
                        "ii Real Name", "-i", LDir.Path()},
                       LDir.Path());
  ASSERT_TRUE(LPeer.Started());
  const std::string LServerDir = LDir.File("127.0.0.1");
  // Matches by prefix and leaves the log in place, since it is polled repeatedly and later waits
  // look for other entries; TakeLog would discard them.
  auto Has = [&](const std::string& AEntry) {
    std::lock_guard<std::mutex> LLock(FLock);
    for (const std::string& L : FLog)
      if (L.rfind(AEntry, 0) == 0) return true;
    return false;
  };
  ASSERT_TRUE(WaitUntil([&] { return Has("USER|") && Has("NICK|iiuser"); }, 10000)) << LPeer.Output();
  EXPECT_TRUE(Has("USER|iiuser|")) << TakeLog().size();
  struct stat LStat{};
  // Wait until ii has made its FIFO: opening the path for output any earlier could create an
  // ordinary file in its place.
  ASSERT_TRUE(WaitUntil([&] { return stat((LServerDir + "/in").c_str(), &LStat) == 0; }, 10000));
  {
    std::ofstream LIn(LServerDir + "/in");
    LIn << "/j #zarn\n";
  }
  ASSERT_TRUE(WaitUntil([&] { return Has("JOIN|#zarn"); }, 10000));
  ASSERT_TRUE(WaitUntil([&] { return stat((LServerDir + "/#zarn/in").c_str(), &LStat) == 0; }, 10000));
  {
    // Each channel has its own "in", and a line without a leading slash is said to that channel,
    // so this must arrive as a PRIVMSG to #zarn.
    std::ofstream LIn(LServerDir + "/#zarn/in");
    LIn << "hello from ii with blanks\n";
  }
  EXPECT_TRUE(WaitUntil([&] { return Has("PRIVMSG|#zarn|hello from ii with blanks"); }, 10000));
  // ii writes what the server said to its out file.
  auto OutHas = [&](const std::string& AText) {
    // The file is opened and read from the start at each poll, as ii keeps appending to it. If it
    // does not exist yet, the text is empty and the wait goes on.
    std::ifstream LOut(LServerDir + "/out");
    const std::string LText((std::istreambuf_iterator<char>(LOut)), std::istreambuf_iterator<char>());
    return LText.find(AText) != std::string::npos;
  };
  EXPECT_TRUE(WaitUntil([&] { return OutHas("Welcome to the ZarnNet iiuser"); }, 10000));
  LPeer.Stop();
}

}  // namespace
