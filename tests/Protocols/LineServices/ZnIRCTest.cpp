// The IRC client against a scripted loopback server: the lines each command method sends,
// the events each received line fires, the automatic answers, line injection and the
// numeric buffer; and two writers on one connection (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Zarn/Core/ZnIOHandlerStack.h>
#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>
#include <Zarn/Protocols/LineServices/ZnIRC.h>

#include "Core/ZnLoopbackPeer.h"
#include "Support/ZnTestSupport.h"

using namespace Zarn;
using namespace ZnTest;

namespace {

// A server for one client: collects the lines it receives, sends what the test asks.
class TIRCPeer {
public:
  // The callback owns the receiving side: it publishes the descriptor, then appends each line
  // under FLock and wakes waiters, until ReadLine returns false. Tests look at the lines only
  // through the methods below, which take the same lock.
  TIRCPeer()
      : FPeer([this](int AFd) {
          FFd = AFd;
          std::string LLine;
          while (ReadLine(AFd, LLine)) {
            std::lock_guard<std::mutex> LLock(FLock);
            FLines.push_back(LLine);
            FChanged.notify_all();
          }
          // Back to -1, so that a later Send finds no connection and does not write to the old
          // descriptor.
          FFd = -1;
        }) {}
  int Port() const { return FPeer.Port(); }
  // Waits for a connection first, so a test may call this without knowing whether the callback has
  // started. ASSERT_TRUE returns from the function on failure, which is why the return type must
  // stay void. Only the last line gets its CR LF here; a text of several lines must bring the
  // breaks between them.
  void Send(const std::string& AText) {
    ASSERT_TRUE(WaitUntil([this] { return FFd.load() >= 0; }));
    WriteAll(FFd, AText + "\r\n");
  }
  /// Waits until a line equal to ALine came; false after PeerWaitMs.
  bool WaitFor(const std::string& ALine) {
    std::unique_lock<std::mutex> LLock(FLock);
    // The search starts at FTaken, so a line that was already taken cannot satisfy a new wait.
    // Nothing is consumed: waiting for the same line twice succeeds twice.
    return FChanged.wait_for(LLock, std::chrono::milliseconds(PeerWaitMs), [&] {
      for (size_t I = FTaken; I < FLines.size(); ++I)
        if (FLines[I] == ALine) return true;
      return false;
    });
  }
  /// The lines since the last Take, up to and including ALine (which must have come).
  std::vector<std::string> TakeUntil(const std::string& ALine) {
    // This must come before the lock below: WaitFor locks FLock itself, and a std::mutex cannot be
    // locked twice by one thread.
    EXPECT_TRUE(WaitFor(ALine)) << ALine;
    std::lock_guard<std::mutex> LLock(FLock);
    std::vector<std::string> LResult;
    // With A, B, PONG 1, C received and FTaken at 0, asking for PONG 1 returns A and B and leaves
    // FTaken at 3, so C belongs to the next call. If ALine did not come, the loop takes what there
    // is and the failed expectation above reports it.
    while (FTaken < FLines.size()) {
      LResult.push_back(FLines[FTaken++]);
      if (LResult.back() == ALine) {
        // The marker is consumed but not returned, so a test that expects nothing before it can
        // compare with an empty vector.
        LResult.pop_back();
        break;
      }
    }
    return LResult;
  }
  std::vector<std::string> All() {
    std::lock_guard<std::mutex> LLock(FLock);
    return FLines;
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> FLines;
  // Index of the first line not yet taken, guarded by FLock like FLines. Taken lines stay in
  // FLines; only this index moves.
  size_t FTaken = 0;
  // Written by the connection callback and read by Send without FLock, hence atomic. A negative
  // value means no connection.
  std::atomic<int> FFd{-1};
  // Declared last on purpose: members are built in order and destroyed in reverse, so the lock,
  // the condition and the lines exist before the callback can use them and outlive the peer.
  TLoopbackPeer FPeer;
};

// Each test gets its own server and client, because the framework builds a new fixture per test.
// Event handlers write text entries to FLog from the listening thread; Receive feeds lines in and
// hands the entries back to the test thread.
class IRCClient : public ::testing::Test {
protected:
  // Called by each test rather than from SetUp, since nickname, user name and handlers have to be
  // set first: connecting sends the registration lines and starts the listening.
  void ConnectClient() {
    FClient.SetHost("127.0.0.1");
    FClient.SetPort(FPeer.Port());
    FClient.Connect();
  }
  void Log(const std::string& AEntry) {
    std::lock_guard<std::mutex> LLock(FLogLock);
    FLog.push_back(AEntry);
    FLogged.notify_all();
  }
  // Sends ALines, then a PING whose PONG says every line before it was handled. Events the
  // sync PING itself fires come after its PONG: AAtLeast waits for them to be logged too.
  std::vector<std::string> Receive(const std::vector<std::string>& ALines, size_t AAtLeast = 0) {
    for (const std::string& L : ALines) FPeer.Send(L);
    // The running number keeps the markers apart: the first call sends PING :sync1 and waits for
    // PONG sync1, the second uses sync2. A late answer to one call is therefore not taken for that
    // of the next.
    FPeer.Send("PING :sync" + std::to_string(++FSync));
    // The result is dropped, so whatever the client sent before the PONG is gone afterwards. Tests
    // that check automatic answers use Send and TakeUntil directly instead.
    FPeer.TakeUntil("PONG sync" + std::to_string(FSync));
    std::unique_lock<std::mutex> LLock(FLogLock);
    // With AAtLeast at 0 the condition holds at once and nothing is waited for. A timeout is not
    // reported here; it shows as missing entries when the caller compares the result.
    FLogged.wait_for(LLock, std::chrono::milliseconds(PeerWaitMs), [&] { return FLog.size() >= AAtLeast; });
    std::vector<std::string> LResult;
    // The swap empties the log under the lock, so the next call starts with its own entries only.
    LResult.swap(FLog);
    return LResult;
  }

  TIRCPeer FPeer;
  TZnIRC FClient;
  std::mutex FLogLock;
  std::condition_variable FLogged;
  std::vector<std::string> FLog;
  int FSync = 0;
};

// Wraps a text in the byte 1 that marks a CTCP message inside an ordinary PRIVMSG or NOTICE.
std::string Ctcp(const std::string& AText) { return "\001" + AText + "\001"; }

// Turns a list into one comparable text: entries a and b give "a/b", an empty list gives an empty
// text.
std::string Join(TStrings* AList) {
  std::string LResult;
  for (int I = 0; I < AList->Count(); ++I) LResult += (I ? "/" : "") + AList->Get(I);
  return LResult;
}

TEST_F(IRCClient, ConnectSendsPassNickUserAndEachCommandItsLine) {
  FClient.SetNickname("zed");
  FClient.SetUsername("zu");
  FClient.SetRealName("Zed Real");
  FClient.SetPassword("pw");
  FClient.SetUserMode({amInvisible, amWallops});
  ConnectClient();
  // USER is the last registration line, so it serves as the marker, and the exact vector also
  // fixes that PASS goes out before NICK. The two modes set above appear as +iw.
  EXPECT_EQ(FPeer.TakeUntil("USER zu +iw * :Zed Real"), (std::vector<std::string>{"PASS pw", "NICK zed"}));
  // Connected, the setters send and keep the old value.
  FClient.SetNickname("zed2");
  EXPECT_EQ(FPeer.TakeUntil("NICK zed2"), std::vector<std::string>{});
  // Sending NICK is only a request. The property has to hold the old name until the server
  // confirms, or the client would fail to recognise its own messages if the change were refused.
  EXPECT_EQ(FClient.Nickname(), "zed");
  // The nick changes when the server says so: its welcome, or a NICK of our own (another
  // user's NICK is not ours).
  Receive({":srv 001 zed_ :Welcome", ":other!o@h NICK :elsewhere"});
  // The welcome names us zed_, which differs from what was asked for, and the server's word wins.
  // The NICK from "other" in the same batch must leave it alone.
  EXPECT_EQ(FClient.Nickname(), "zed_");
  // The prefix has the current nick in other case, ZED_ for zed_, so this passes only if the
  // comparison ignores case.
  Receive({":ZED_!zu@h NICK :zed2"});
  EXPECT_EQ(FClient.Nickname(), "zed2");
  FClient.SetUserMode({});
  FClient.SetUsername("zu2");
  // One check covers two setters: the empty result shows that changing the modes sent nothing by
  // itself, and the 0 in the USER line shows that the new, empty set was stored.
  EXPECT_EQ(FPeer.TakeUntil("USER zu2 0 * :Zed Real"), std::vector<std::string>{});

  // One call and the exact line it must put on the wire.
  struct TCase {
    std::function<void(TZnIRC&)> Call;
    std::string Line;  // '' = nothing sent
  };
  // The rows fix some rules that are easy to break. A channel argument without a channel prefix,
  // such as "nochan", sends nothing. An empty optional argument leaves no gap:
  // GetNetworkStatus("", "srv") gives LUSERS srv, and a count of -1 in WhoWas is left out.
  // CTCPQuery puts the command in upper case and keeps the space after it even without parameters,
  // while CTCPReply leaves the case alone. Rows like Die only send their line; the scripted server
  // does not act on it, so the connection lasts through the table.
  const TCase LCases[] = {
      {[](TZnIRC& C) { C.Say("#c", "hello world"); }, "PRIVMSG #c :hello world"},
      {[](TZnIRC& C) { C.Notice("bob", "hi"); }, "NOTICE bob :hi"},
      {[](TZnIRC& C) { C.Action("#c", "waves"); }, "PRIVMSG #c :\001ACTION waves\001"},
      {[](TZnIRC& C) { C.CTCPQuery("bob", "version", ""); }, "PRIVMSG bob :\001VERSION \001"},
      {[](TZnIRC& C) { C.CTCPReply("bob", "version", "v1"); }, "NOTICE bob :\001version v1\001"},
      {[](TZnIRC& C) { C.Join("#c", "key"); }, "JOIN #c key"},
      {[](TZnIRC& C) { C.Join("&c"); }, "JOIN &c"},
      {[](TZnIRC& C) { C.Join("nochan"); }, ""},
      {[](TZnIRC& C) { C.Part("#c", "bye all"); }, "PART #c :bye all"},
      {[](TZnIRC& C) { C.Part("+c"); }, "PART +c"},
      {[](TZnIRC& C) { C.Part("c"); }, ""},
      {[](TZnIRC& C) { C.Kick("!c", "bob", "go away"); }, "KICK !c bob :go away"},
      {[](TZnIRC& C) { C.Kick("c", "bob", "x"); }, ""},
      {[](TZnIRC& C) { C.SetChannelMode("#c", "+m"); }, "MODE #c +m"},
      {[](TZnIRC& C) { C.SetChannelMode("c", "+m"); }, ""},
      {[](TZnIRC& C) { C.SetUserMode("zed", "+i"); }, "MODE zed +i"},
      {[](TZnIRC& C) { C.Op("#c", "bob"); }, "MODE #c +o bob"},
      {[](TZnIRC& C) { C.Deop("#c", "bob"); }, "MODE #c -o bob"},
      {[](TZnIRC& C) { C.Voice("#c", "bob"); }, "MODE #c +v bob"},
      {[](TZnIRC& C) { C.Devoice("#c", "bob"); }, "MODE #c -v bob"},
      {[](TZnIRC& C) { C.Ban("#c", "*!*@h"); }, "MODE #c +b *!*@h"},
      {[](TZnIRC& C) { C.Unban("#c", "*!*@h"); }, "MODE #c -b *!*@h"},
      {[](TZnIRC& C) { C.SetChannelLimit("#c", 25); }, "MODE #c +l 25"},
      {[](TZnIRC& C) { C.SetChannelKey("#c", "k"); }, "MODE #c +k k"},
      {[](TZnIRC& C) { C.GetChannelTopic("#c"); }, "TOPIC #c"},
      {[](TZnIRC& C) { C.GetChannelTopic("c"); }, ""},
      {[](TZnIRC& C) { C.SetChannelTopic("#c", "new topic"); }, "TOPIC #c :new topic"},
      {[](TZnIRC& C) { C.SetChannelTopic("c", "t"); }, ""},
      {[](TZnIRC& C) { C.SetAway("lunch"); }, "AWAY lunch"},
      {[](TZnIRC& C) { C.SetAway(""); }, "AWAY"},
      {[](TZnIRC& C) { C.RegisterService("svc", "*.fr", "my info", 3); }, "SERVICE svc * *.fr 3 0 :my info"},
      {[](TZnIRC& C) { C.ListChannelNicknames("#c", "srv"); }, "NAMES #c srv"},
      {[](TZnIRC& C) { C.ListChannelNicknames("#c"); }, "NAMES #c"},
      {[](TZnIRC& C) { C.ListChannelNicknames("c"); }, ""},
      {[](TZnIRC& C) { C.ListChannel("#c", "srv"); }, "LIST #c srv"},
      {[](TZnIRC& C) { C.ListChannel("#c"); }, "LIST #c"},
      {[](TZnIRC& C) { C.Invite("bob", "#c"); }, "INVITE bob #c"},
      {[](TZnIRC& C) { C.Invite("bob", "c"); }, ""},
      {[](TZnIRC& C) { C.GetMessageOfTheDay(); }, "MOTD"},
      {[](TZnIRC& C) { C.GetMessageOfTheDay("srv"); }, "MOTD srv"},
      {[](TZnIRC& C) { C.GetServerVersion("srv"); }, "VERSION srv"},
      {[](TZnIRC& C) { C.QueryServerTime(); }, "TIME"},
      {[](TZnIRC& C) { C.TraceServer("srv"); }, "TRACE srv"},
      {[](TZnIRC& C) { C.GetAdminInfo(); }, "ADMIN"},
      {[](TZnIRC& C) { C.GetServerInfo("srv"); }, "INFO srv"},
      {[](TZnIRC& C) { C.ListServerUsers(); }, "USERS"},
      {[](TZnIRC& C) { C.GetNetworkStatus(); }, "LUSERS"},
      {[](TZnIRC& C) { C.GetNetworkStatus("", "srv"); }, "LUSERS srv"},
      {[](TZnIRC& C) { C.GetNetworkStatus("*.fr", "srv"); }, "LUSERS *.fr srv"},
      {[](TZnIRC& C) { C.GetNetworkStatus("*.fr"); }, "LUSERS *.fr"},
      {[](TZnIRC& C) { C.GetServerStatus(stUpTime, "srv"); }, "STATS u srv"},
      {[](TZnIRC& C) { C.GetServerStatus(stServerConnectionsList); }, "STATS l"},
      {[](TZnIRC& C) { C.ListKnownServerNames(); }, "LINKS"},
      {[](TZnIRC& C) { C.ListKnownServerNames("remote", "*.fr"); }, "LINKS remote"},
      {[](TZnIRC& C) { C.ListKnownServerNames("", "*.fr"); }, "LINKS *.fr"},
      {[](TZnIRC& C) { C.RequestServerConnect("t.srv", "h", 6667, "r.srv"); }, "CONNECT t.srv h 6667 r.srv"},
      {[](TZnIRC& C) { C.RequestServerConnect("t.srv", "h", 6667); }, "CONNECT t.srv h 6667"},
      {[](TZnIRC& C) { C.ListNetworkServices("*", "0"); }, "SERVLIST * 0"},
      {[](TZnIRC& C) { C.ListNetworkServices("*"); }, "SERVLIST *"},
      {[](TZnIRC& C) { C.QueryService("svc", "hello"); }, "SQUERY svc hello"},
      {[](TZnIRC& C) { C.Who("*.fr", true); }, "WHO *.fr o"},
      {[](TZnIRC& C) { C.Who("*.fr"); }, "WHO *.fr"},
      {[](TZnIRC& C) { C.WhoIs("bob", "srv"); }, "WHOIS bob srv"},
      {[](TZnIRC& C) { C.WhoIs("bob"); }, "WHOIS bob"},
      {[](TZnIRC& C) { C.WhoWas("bob"); }, "WHOWAS bob"},
      {[](TZnIRC& C) { C.WhoWas("bob", 3); }, "WHOWAS bob 3"},
      {[](TZnIRC& C) { C.WhoWas("bob", -1, "srv"); }, "WHOWAS bob srv"},
      {[](TZnIRC& C) { C.WhoWas("bob", 3, "srv"); }, "WHOWAS bob 3 srv"},
      {[](TZnIRC& C) { C.Kill("bob", "spam"); }, "KILL bob spam"},
      {[](TZnIRC& C) { C.Ping("s1", "s2"); }, "PING s1 s2"},
      {[](TZnIRC& C) { C.Pong("s1"); }, "PONG s1"},
      {[](TZnIRC& C) { C.Error("oops"); }, "ERROR oops"},
      {[](TZnIRC& C) { C.ReHash(); }, "REHASH"},
      {[](TZnIRC& C) { C.Die(); }, "DIE"},
      {[](TZnIRC& C) { C.Restart(); }, "RESTART"},
      {[](TZnIRC& C) { C.Summon("bob"); }, "SUMMON bob"},
      {[](TZnIRC& C) { C.Summon("bob", "srv", "#c"); }, "SUMMON bob srv #c"},
      {[](TZnIRC& C) { C.SayWALLOPS("all hands"); }, "WALLOPS all hands"},
      {[](TZnIRC& C) { C.GetUserInfo("bob"); }, "USERHOST bob"},
      {[](TZnIRC& C) { C.IsOnIRC("bob"); }, "ISON bob"},
      {[](TZnIRC& C) { C.BecomeOp("admin", "secret"); }, "OPER admin secret"},
      {[](TZnIRC& C) { C.SQuit("srv", "bye"); }, "SQUIT srv bye"},
      {[](TZnIRC& C) { C.Raw("ANY thing"); }, "ANY thing"},
  };
  int LMark = 0;
  for (const TCase& LCase : LCases) {
    LCase.Call(FClient);
    // The marker follows the call on the same connection, so whatever the call sent stands before
    // it. This lets a row that sends nothing be checked at once, without waiting for a timeout.
    const std::string LMarker = "MARK " + std::to_string(++LMark);
    FClient.Raw(LMarker);
    // Nothing sent is an empty vector, not a vector with one empty text: the latter would mean
    // that a blank line reached the server.
    const std::vector<std::string> LExpected =
        LCase.Line.empty() ? std::vector<std::string>{} : std::vector<std::string>{LCase.Line};
    EXPECT_EQ(FPeer.TakeUntil(LMarker), LExpected) << LCase.Line;
  }

  // CR, LF or NUL in any kind of argument: an exception, and nothing written.
  const std::function<void(TZnIRC&)> LInjections[] = {
      [](TZnIRC& C) { C.Say("#c", "hi\r\nQUIT :x"); },      [](TZnIRC& C) { C.Say("bob\nKILL x", "hi"); },
      [](TZnIRC& C) { C.Join(std::string("#c\0x", 4)); }, [](TZnIRC& C) { C.Join("#c", "key\rx"); },
      [](TZnIRC& C) { C.SetNickname("n\nQUIT"); },        [](TZnIRC& C) { C.CTCPQuery("bob", "PING\n", ""); },
      [](TZnIRC& C) { C.Raw("PING x\r\n"); },             [](TZnIRC& C) { C.Disconnect("bye\nNICK x"); },
  };
  // The cases cover message text, target, channel, key, nickname, CTCP command, raw line and quit
  // reason. The one with a NUL gives its length, 4, because a std::string built from the bare
  // literal would end at the NUL and hold only "#c".
  for (const auto& LCall : LInjections) {
    try {
      LCall(FClient);
      // Reached only when the call returned normally, so a call that silently strips or sends the
      // bad text fails the test too.
      ADD_FAILURE() << "no exception";
    } catch (const EZnException& E) {
      EXPECT_STREQ(E.what(), "Line break or NUL in a command argument");
    }
  }
  // Arriving as a whole line with nothing before it, this marker shows that no rejected call left
  // even part of a line behind. It also shows that the refused Disconnect did not close the
  // connection.
  FClient.Raw("MARK end");
  EXPECT_EQ(FPeer.TakeUntil("MARK end"), std::vector<std::string>{});
  FClient.Disconnect("see you all");
  EXPECT_TRUE(FPeer.WaitFor("QUIT :see you all"));
}

TEST_F(IRCClient, ReceivedLinesFireTheirEvents) {
  FClient.SetNickname("zed");
  FClient.Replies().SetVersion("ZarnTest 1.0");
  FClient.Replies().SetFinger("finger text");
  // Sender name and host as one field pair; a server prefix without a host gives an empty second
  // half, as in "irc.srv|".
  auto Who = [](const std::string& N, const std::string& H) { return N + "|" + H; };
  // The context is logged only when it is null. An expected entry without "|nil" therefore also
  // demands that the handler received one.
  FClient.OnPrivateMessage = [&](TZnContext* S, const std::string& F, const std::string& H, const std::string& T,
                                 const std::string& M) { Log("Msg|" + Who(F, H) + "|" + T + "|" + M + (S ? "" : "|nil")); };
  FClient.OnNotice = [&](TZnContext*, const std::string& F, const std::string& H, const std::string& T,
                         const std::string& M) { Log("Notice|" + Who(F, H) + "|" + T + "|" + M); };
  FClient.OnJoin = [&](TZnContext*, const std::string& N, const std::string& H, const std::string& C) {
    Log("Join|" + Who(N, H) + "|" + C);
  };
  FClient.OnPart = [&](TZnContext*, const std::string& N, const std::string& H, const std::string& C) {
    Log("Part|" + Who(N, H) + "|" + C);
  };
  FClient.OnKick = [&](TZnContext*, const std::string& N, const std::string& H, const std::string& C,
                       const std::string& T, const std::string& R) { Log("Kick|" + Who(N, H) + "|" + C + "|" + T + "|" + R); };
  FClient.OnTopic = [&](TZnContext*, const std::string& N, const std::string& H, const std::string& C,
                        const std::string& T) { Log("Topic|" + Who(N, H) + "|" + C + "|" + T); };
  FClient.OnQuit = [&](TZnContext*, const std::string& N, const std::string& H, const std::string& R) {
    Log("Quit|" + Who(N, H) + "|" + R);
  };
  FClient.OnNicknameChange = [&](TZnContext*, const std::string& O, const std::string& H, const std::string& N) {
    Log("Nick|" + Who(O, H) + "|" + N);
  };
  FClient.OnUserMode = [&](TZnContext*, const std::string& N, const std::string& H, const std::string& M) {
    Log("UMode|" + Who(N, H) + "|" + M);
  };
  FClient.OnChannelMode = [&](TZnContext*) { Log("CMode"); };
  FClient.OnInvite = [&](TZnContext*, const std::string& F, const std::string& H, const std::string& T,
                         const std::string& C) { Log("Invite|" + Who(F, H) + "|" + T + "|" + C); };
  FClient.OnKill = [&](TZnContext*, const std::string& F, const std::string& H, const std::string& T,
                       const std::string& R) { Log("Kill|" + Who(F, H) + "|" + T + "|" + R); };
  FClient.OnWallops = [&](TZnContext*, const std::string& N, const std::string& H, const std::string& M) {
    Log("Wallops|" + Who(N, H) + "|" + M);
  };
  // The flag tells going away from coming back: numerics 301 and 306 log 1, numeric 305 logs 0.
  FClient.OnAway = [&](TZnContext*, const std::string& N, const std::string& H, const std::string& M, bool A) {
    Log("Away|" + Who(N, H) + "|" + M + "|" + (A ? "1" : "0"));
  };
  // Carries the number alone, whereas OnServerError also gets the rest of the line, with our nick
  // and the colon still in it.
  FClient.OnNicknameError = [&](TZnContext*, int32_t E) { Log("NickError|" + std::to_string(E)); };
  FClient.OnServerError = [&](TZnContext*, int32_t E, const std::string& M) {
    Log("ServerError|" + std::to_string(E) + "|" + M);
  };
  FClient.OnServerWelcome = [&](TZnContext*, TStrings* L) { Log("Welcome|" + Join(L)); };
  // The list has one entry per reply line without prefix and number, and the closing line is the
  // last entry. Two 352 lines and a 315 thus give three entries.
  FClient.OnWho = [&](TZnContext*, TStrings* L) { Log("Who|" + Join(L)); };
  FClient.OnNicknamesListReceived = [&](TZnContext*, const std::string& C, TStrings* L) {
    Log("Names|" + C + "|" + Join(L));
  };
  FClient.OnServerTime = [&](TZnContext*, const std::string& H, const std::string& T) { Log("Time|" + H + "|" + T); };
  FClient.OnServerVersion = [&](TZnContext*, const std::string& V, const std::string& H, const std::string& C) {
    Log("Version|" + V + "|" + H + "|" + C);
  };
  // Ch repeats the recipient when that is a channel and is empty otherwise: a query to #chan logs
  // "#chan|#chan", one to zed logs "zed|".
  FClient.OnCTCPQuery = [&](TZnContext* S, const std::string& F, const std::string& H, const std::string& T,
                            const std::string& Ch, const std::string& C, const std::string& P) {
    Log("Query|" + Who(F, H) + "|" + T + "|" + Ch + "|" + C + "|" + P + (S ? "" : "|nil"));
  };
  FClient.OnCTCPReply = [&](TZnContext*, const std::string& F, const std::string& H, const std::string& T,
                            const std::string& Ch, const std::string& C, const std::string& P) {
    Log("Reply|" + Who(F, H) + "|" + T + "|" + Ch + "|" + C + "|" + P);
  };
  // H is the address from the message here, not the sender's host. The decimal form is split into
  // bytes: 2130706433 is 127 * 2^24 + 1, so 127.0.0.1. A port that is not a number becomes 0 and a
  // missing size becomes -1. The size 3000000000 does not fit in a signed 32-bit integer.
  FClient.OnDCCSend = [&](TZnContext*, const std::string& N, const std::string& H, const std::string& F, int32_t P,
                          int64_t S) { Log("Send|" + Who(N, H) + "|" + F + "|" + std::to_string(P) + "|" + std::to_string(S)); };
  // Takes its address from the message as well: 3232235777 becomes 192.168.1.1.
  FClient.OnDCCChat = [&](TZnContext*, const std::string& N, const std::string& H, int32_t P) {
    Log("Chat|" + Who(N, H) + "|" + std::to_string(P));
  };
  // A resume, like an accept, names no address, so H is the sender's host again. The position
  // tested, 4294967296, is 2^32 and would turn into 0 if it were cut to 32 bits.
  FClient.OnDCCResume = [&](TZnContext*, const std::string& N, const std::string& H, const std::string& F, int32_t P,
                            int64_t S) { Log("Resume|" + Who(N, H) + "|" + F + "|" + std::to_string(P) + "|" + std::to_string(S)); };
  FClient.OnDCCAccept = [&](TZnContext*, const std::string& N, const std::string& H, const std::string& F, int32_t P,
                            int64_t S) { Log("Accept|" + Who(N, H) + "|" + F + "|" + std::to_string(P) + "|" + std::to_string(S)); };
  FClient.SetUsername("zu");
  // Events are assigned before the listening thread runs; these switch on what they log.
  std::atomic<int> LRawMode{0};
  FClient.OnPingPong = [&](TZnContext*) {
    if (LRawMode == 1) Log("PingPong");
  };
  FClient.OnRaw = [&](TZnContext* S, bool AIn, const std::string& M) {
    // Armed (3): logging starts on the listening thread itself with the PING it is for, so
    // the events of lines handled before it (an earlier sync's OnPingPong) are never logged.
    if (LRawMode == 3 && AIn && M == "PING :irc.example") LRawMode = 1;
    // The PING that has just switched the mode is incoming, so it is not logged itself; its answer
    // is the first entry.
    if (LRawMode == 1 && !AIn) Log("out|" + M);
    if (LRawMode == 2) Log(std::string(AIn ? "in|" : "out|") + (S ? "ctx|" : "nil|") + M);
  };
  ConnectClient();
  // Takes the registration lines off the list before the cases start. The user mode is 0 and the
  // real name empty because neither was set.
  FPeer.TakeUntil("USER zu 0 * :");

  // Lines fed in order, and the complete log they must produce.
  struct TCase {
    std::vector<std::string> In;
    std::vector<std::string> Events;
  };
  // The cases share one connection and one client, so their order matters: the second relies on
  // the sender left by the first, and a list left open in one would spill into a later one. Moving
  // a row can change what it tests.
  const TCase LCases[] = {
      {{":bob!bu@b.host PRIVMSG #chan :hello big world"}, {"Msg|bob|bu@b.host|#chan|hello big world"}},
      // A line without a prefix keeps the last sender.
      {{"PRIVMSG zed :again"}, {"Msg|bob|bu@b.host|zed|again"}},
      {{":irc.srv NOTICE zed :server says"}, {"Notice|irc.srv||zed|server says"}},
      {{":bob!b@h JOIN :#chan", ":bob!b@h PART #chan"}, {"Join|bob|b@h|#chan", "Part|bob|b@h|#chan"}},
      {{":op!o@h KICK #chan bob :too much noise"}, {"Kick|op|o@h|#chan|bob|too much noise"}},
      {{":op!o@h TOPIC #chan :a new topic", ":srv 332 zed #chan :the topic"},
       {"Topic|op|o@h|#chan|a new topic", "Topic|srv||#chan|the topic"}},
      {{":bob!b@h QUIT :gone home", ":bob!b@h NICK :bobby"}, {"Quit|bob|b@h|gone home", "Nick|bob|b@h|bobby"}},
      {{":zed!z@h MODE zed +i", ":op!o@h MODE #chan +o zed"}, {"UMode|zed|z@h|+i", "CMode"}},
      {{":op!o@h INVITE zed :#chan", ":op!o@h KILL zed :spamming away"},
       {"Invite|op|o@h|zed|#chan", "Kill|op|o@h|zed|spamming away"}},
      {{":op!o@h WALLOPS :all hands"}, {"Wallops|op|o@h|all hands"}},
      {{":srv 301 zed bob :gone fishing", ":srv 306 zed :You have been marked as being away",
        ":srv 305 zed :You are no longer marked as being away"},
       {"Away|srv||gone fishing|1", "Away|srv||You have been marked as being away|1",
        "Away|srv||You are no longer marked as being away|0"}},
      {{":srv 433 * zed :Nickname is already in use", ":srv 401 zed bob :No such nick"},
       {"NickError|433", "ServerError|401|zed bob :No such nick"}},
      // The feature lines after the welcome are no error, and join no list (the next case's).
      {{":srv 004 zed srv v1 iw ov", ":srv 005 zed CHANTYPES=# NICKLEN=9 :are supported by this server",
        ":srv 005 zed PREFIX=(ov)@+ :are supported by this server"},
       {"Welcome|zed srv v1 iw ov"}},
      {{":srv 352 zed #c u1 h1 srv bob H :0 Bob B", ":srv 352 zed #c u2 h2 srv amy H :0 Amy",
        ":srv 315 zed #c :End of WHO list"},
       {"Who|zed #c u1 h1 srv bob H :0 Bob B/zed #c u2 h2 srv amy H :0 Amy/zed #c :End of WHO list"}},
      // A list whose event is unassigned (MOTD) is dropped at its end, not mixed into the next.
      {{":srv 375 zed :- srv MOTD", ":srv 372 zed :- hello", ":srv 376 zed :End of MOTD",
        ":srv 353 zed = #c :@op bob", ":srv 366 zed #c :End of NAMES list"},
       {"Names|#c|zed = #c :@op bob/zed #c :End of NAMES list"}},
      {{":srv 391 zed srv :Sunday December 27 2026", ":srv 351 zed v1.0 srv :the comments"},
       {"Time|srv|Sunday December 27 2026", "Version|v1.0|srv|the comments"}},
      // CTCP: events with a nil sender; the recipient, and the channel only when it is one.
      {{":bob!b@h PRIVMSG #chan :" + Ctcp("ACTION waves"), ":bob!b@h PRIVMSG zed :" + Ctcp("SOUND ding.wav"),
        ":bob!b@h NOTICE zed :" + Ctcp("VERSION other 2")},
       {"Query|bob|b@h|zed||SOUND|ding.wav|nil", "Reply|bob|b@h|zed||VERSION|other 2"}},
      {{":bob!b@h PRIVMSG #chan :" + Ctcp("CUSTOM a b")}, {"Query|bob|b@h|#chan|#chan|CUSTOM|a b|nil"}},
      // DCC: a quoted name, a decimal address, 64-bit sizes, and words that are not numbers.
      {{":bob!b@h PRIVMSG zed :" + Ctcp("DCC SEND \"my file.txt\" 2130706433 5000 3000000000"),
        ":bob!b@h PRIVMSG zed :" + Ctcp("DCC SEND f.txt 10.0.0.1 port"),
        ":bob!b@h PRIVMSG zed :" + Ctcp("DCC CHAT chat 3232235777 xyz"),
        ":bob!b@h PRIVMSG zed :" + Ctcp("DCC RESUME \"my file.txt\" 5000 4294967296"),
        ":bob!b@h PRIVMSG zed :" + Ctcp("DCC ACCEPT file.txt 5000 12"),
        ":bob!b@h PRIVMSG zed :" + Ctcp("DCC UNKNOWN x"), ":bob!b@h NOTICE zed :" + Ctcp("DCC SEND x")},
       {"Send|bob|127.0.0.1|my file.txt|5000|3000000000", "Send|bob|10.0.0.1|f.txt|0|-1",
        "Chat|bob|192.168.1.1|0", "Resume|bob|b@h|my file.txt|5000|4294967296", "Accept|bob|b@h|file.txt|5000|12"}},
      // Lines no handler knows, numerics without a list end, and junk.
      {{"", ":", ":only.prefix", "FOO bar", ":srv 999", "12x34 y"}, {}},
  };
  // Whole vectors are compared, so an extra event fails as well as a missing one. For the last
  // case, with no events at all, the PONG that Receive waits for also shows that the junk did not
  // stop the client.
  for (const TCase& LCase : LCases) EXPECT_EQ(Receive(LCase.In), LCase.Events) << LCase.In[0];

  // PING answered with PONG before OnPingPong (the sync PINGs show it without a handler).
  LRawMode = 3;
  // Worked out before the call, since Receive raises FSync before it sends its own PING.
  const std::string LNext = std::to_string(FSync + 1);
  // Two entries for each of the two PINGs make the 4. The last comes after the PONG that Receive
  // waits for, so without the count it could be missed.
  EXPECT_EQ(Receive({"PING :irc.example"}, 4),
            (std::vector<std::string>{"out|PONG irc.example", "PingPong", "out|PONG sync" + LNext, "PingPong"}));
  LRawMode = 0;

  // The automatic CTCP answers go to the sender through CTCPReply.
  FPeer.Send(":bob!b@h PRIVMSG zed :" + Ctcp("VERSION"));
  FPeer.Send(":bob!b@h PRIVMSG zed :" + Ctcp("PING 12345"));
  FPeer.Send(":bob!b@h PRIVMSG zed :" + Ctcp("FINGER"));
  FPeer.Send(":bob!b@h PRIVMSG zed :" + Ctcp("TIME"));
  // Has no automatic answer, which is why five queries give only four lines below.
  FPeer.Send(":bob!b@h PRIVMSG zed :" + Ctcp("SOUND x"));
  FPeer.Send("PING :end");
  const std::vector<std::string> LAnswers = FPeer.TakeUntil("PONG end");
  // An assertion and not an expectation, because the indexing below needs four elements.
  ASSERT_EQ(LAnswers.size(), 4u);
  EXPECT_EQ(LAnswers[0], "NOTICE bob :" + Ctcp("VERSION ZarnTest 1.0"));
  // The parameter comes back unchanged, so the asker can match the answer to its query.
  EXPECT_EQ(LAnswers[1], "NOTICE bob :" + Ctcp("PING 12345"));
  EXPECT_EQ(LAnswers[2], "NOTICE bob :" + Ctcp("FINGER finger text"));
  // The rest of the text depends on the clock, so only its beginning is compared. Searching
  // backwards from position 0 can match only at the start.
  EXPECT_EQ(LAnswers[3].rfind("NOTICE bob :\001TIME Local time is ", 0), 0u) << LAnswers[3];

  {
    // The CTCP queries above were logged by OnCTCPQuery as well. PONG end came after them, so
    // their entries are in by now and have to go before the exact comparison below.
    std::lock_guard<std::mutex> LLock(FLogLock);
    FLog.clear();
  }
  // OnRaw: what comes in without its prefix, what goes out.
  LRawMode = 2;
  const std::string LSync = std::to_string(FSync + 1);
  // OnRaw comes before the event of the same line. Outgoing lines have no context, and there is no
  // PingPong entry because that handler logs only in mode 1.
  const std::vector<std::string> LExpected = {"in|ctx|PRIVMSG zed :x", "Msg|bob|b@h|zed|x", "in|ctx|PING :sync" + LSync,
                                              "out|nil|PONG sync" + LSync};
  EXPECT_EQ(Receive({":bob!b@h PRIVMSG zed :x"}), LExpected);
}

TEST_F(IRCClient, NumericBufferIsCapped) {
  FClient.SetNickname("zed");
  FClient.SetUsername("zu");
  // Starts at -1 to tell an event that did not fire from one with an empty list.
  std::atomic<int> LCount{-1};
  FClient.OnWho = [&](TZnContext*, TStrings* L) { LCount = L->Count(); };
  ConnectClient();
  FPeer.TakeUntil("USER zu 0 * :");
  std::string LBatch;
  // Fifty lines more than the buffer holds, gathered into one text so that a single Send delivers
  // them.
  for (int I = 0; I < TZnIRC::MaxBufferLines + 50; ++I) LBatch += ":srv 352 zed #c u h srv n" + std::to_string(I) + "\r\n";
  FPeer.Send(LBatch + ":srv 315 zed #c :End");
  // Sends only the sync PING; its PONG means that the closing 315, and with it OnWho, has been
  // handled.
  Receive({});
  // The closing line would normally be an entry too, so the exact value shows that the cap counts
  // it in.
  EXPECT_EQ(LCount.load(), TZnIRC::MaxBufferLines);
}

// Needs no server: these properties and helpers work on a client that is not connected.
TEST(IRCClientProperties, DefaultsHelpersAndPortSwitch) {
  TZnIRC LClient;
  EXPECT_EQ(LClient.Port(), 6667);
  EXPECT_EQ(LClient.UserModeText(), "0");
  LClient.SetUserMode({amReceiveServerNotices, amAway, amLocalOperator});
  // The letters do not follow the order in which the modes were given, which was s, a, O.
  EXPECT_EQ(LClient.UserModeText(), "+aOs");
  for (const char* L : {"#a", "&a", "+a", "!a"}) EXPECT_TRUE(TZnIRC::IsChannel(L)) << L;
  // The empty name must be refused and not read past its end; @ and % mark a user's rank, not a
  // channel.
  for (const char* L : {"", "a", "@a", "%a"}) EXPECT_FALSE(TZnIRC::IsChannel(L)) << L;
  EXPECT_TRUE(TZnIRC::IsOp("@bob"));
  EXPECT_FALSE(TZnIRC::IsOp(""));
  EXPECT_FALSE(TZnIRC::IsOp("+bob"));
  EXPECT_TRUE(TZnIRC::IsVoice("+bob"));
  EXPECT_FALSE(TZnIRC::IsVoice(""));

  TZnIRCReplies LReplies;
  LReplies.SetVersion("v");
  LReplies.SetClientInfo("ci");
  LClient.SetReplies(LReplies);
  EXPECT_EQ(LClient.Replies().Version(), "v");
  EXPECT_EQ(LClient.Replies().ClientInfo(), "ci");
  TPersistent LOther;
  // An object of an unrelated class must neither throw nor clear the stored texts.
  LClient.Replies().Assign(&LOther);  // ignored
  EXPECT_EQ(LClient.Replies().Version(), "v");

  // Not connected: the setters store, the methods send nothing.
  LClient.SetNickname("n");
  // Unlike on a live connection, the new value is visible at once, since there is no server to
  // confirm it.
  EXPECT_EQ(LClient.Nickname(), "n");
  LClient.Say("#c", "nobody hears");

  TZnSSLIOHandlerSocketOpenSSL LTLS;
  TZnIOHandlerStack LPlain;
  LClient.SetIOHandler(&LTLS);
  // The port follows the handler only while it is at a default: 6667 becomes 994 with TLS and goes
  // back with a plain handler. The 7000 set below is the user's choice and survives the switch.
  EXPECT_EQ(LClient.Port(), 994);
  LClient.SetIOHandler(&LPlain);
  EXPECT_EQ(LClient.Port(), 6667);
  LClient.SetPort(7000);
  LClient.SetIOHandler(&LTLS);
  EXPECT_EQ(LClient.Port(), 7000);
  // Both handlers are declared after the client and so are destroyed before it. Detaching here
  // keeps the client from holding a pointer to a dead object.
  LClient.SetIOHandler(nullptr);
}

// The program writes while the listening thread answers PINGs and CTCP queries: every line
// reaches the server whole.
TEST_F(IRCClient, TwoWritersSendWholeLines) {
  FClient.SetNickname("zed");
  FClient.Replies().SetVersion("v");
  FClient.SetUsername("zu");
  ConnectClient();
  FPeer.TakeUntil("USER zu 0 * :");
  constexpr int N = 300;
  // A thread of its own, so that the server's requests arrive while the test thread is still
  // calling Say. Each round causes two answers, a PONG and a NOTICE, from the listening thread.
  std::thread LFlood([&] {
    for (int I = 0; I < N; ++I) {
      FPeer.Send("PING :p" + std::to_string(I));
      FPeer.Send(":bob!b@h PRIVMSG zed :" + Ctcp("VERSION"));
    }
  });
  for (int I = 0; I < N; ++I) FClient.Say("#c", "message number " + std::to_string(I));
  // Send takes no lock, so the flood has to end before this thread sends. It also makes PING :done
  // the last request, after the final Say has returned, so the 900 expected lines stand before
  // PONG done.
  LFlood.join();
  FPeer.Send("PING :done");
  const std::vector<std::string> LLines = FPeer.TakeUntil("PONG done");
  int LSay = 0, LPong = 0, LReply = 0;
  for (const std::string& L : LLines) {
    if (L.rfind("PRIVMSG #c :message number ", 0) == 0) {
      ++LSay;
    } else if (L.rfind("PONG p", 0) == 0) {
      ++LPong;
    } else if (L == "NOTICE bob :" + Ctcp("VERSION v")) {
      ++LReply;
    } else {
      // Two lines mixed into each other match none of the three forms and end here.
      ADD_FAILURE() << "mangled line: " << L;
    }
  }
  // The counts catch lines that were lost or doubled. The order between the three kinds is left
  // open, as it depends on how the threads run.
  EXPECT_EQ(LSay, N);
  EXPECT_EQ(LPong, N);
  EXPECT_EQ(LReply, N);
}

}  // namespace
