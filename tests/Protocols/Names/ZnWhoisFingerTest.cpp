// The whois and finger clients and servers: our servers under the real whois and finger
// clients, our clients against socat responders (a silent one, an endless one) and against
// in.fingerd run by xinetd.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnSocketHandle.h>
#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Protocols/Names/ZnAnswerReader.h>
#include <Zarn/Protocols/Names/ZnFinger.h>
#include <Zarn/Protocols/Names/ZnFingerServer.h>
#include <Zarn/Protocols/Names/ZnWhoIsServer.h>
#include <Zarn/Protocols/Names/ZnWhois.h>

#include "Protocols/Names/ZnNamesTestSupport.h"
#include "Support/ZnPeerProcess.h"

using namespace Zarn;

namespace {

// A one-shot socat responder on a free loopback port running AScript for its connection.
class TSocatResponder {
public:
  // Leaves FPeer null and FPort at 0 when socat is not found, so Available() has to be asked
  // before the port is used. The listener has no fork option and takes one connection, which means
  // that each exchange needs a responder of its own. AScript goes into the socat address as it is,
  // where a comma would start an option list.
  explicit TSocatResponder(const std::string& AScript) {
    const std::string LSocat = ZnTest::FindProgram("socat");
    if (LSocat.empty()) return;
    FPort = ZnTest::FreeTcpPort();
    FPeer = std::make_unique<ZnTest::TZnPeerProcess>(
        std::vector<std::string>{LSocat, "TCP-LISTEN:" + std::to_string(FPort) + ",bind=127.0.0.1,reuseaddr",
                                 "SYSTEM:" + AScript},
        FDir.Path());
  }
  bool Available() const { return FPeer != nullptr; }
  int Port() const { return FPort; }

private:
  // Declared before FPeer and therefore destroyed after it, so the directory outlives the peer
  // object that was given its path.
  ZnTest::TZnTempDir FDir;
  std::unique_ptr<ZnTest::TZnPeerProcess> FPeer;
  int FPort = 0;
};

// Runs ACall until the responder listens (a refused connect is retried for up to 5 s).
template <class TCall>
auto WhenListening(TCall ACall) {
  // Repeats the whole call, connect included, because a separate probe connection would use up the
  // single one the responder accepts. A hundred failures are each followed by a 50 ms sleep, which
  // makes the 5 s, and the next one is rethrown. An exception that is not an EZnSocketError leaves
  // at once.
  for (int I = 0;; ++I) {
    try {
      return ACall();
    } catch (const EZnSocketError&) {
      if (I >= 100) throw;
      Sleep(50);
    }
  }
}

TEST(Whois, DefaultsAndUnsafeQueries) {
  TZnWhois LClient;
  EXPECT_EQ(LClient.Port(), 43);
  EXPECT_EQ(LClient.Host(), "whois.iana.org");
  EXPECT_EQ(LClient.ReadTimeout(), 30000);
  LClient.SetHost("127.0.0.1");
  // The query has to be refused before a connection is tried: with no server expected on port 1,
  // connecting first would end in another error than RSQueryLineUnsafe.
  LClient.SetPort(1);
  // The explicit length 3 keeps the NUL and the b behind it. Built from the bare literal, the
  // string would be just "a", a query with nothing to refuse.
  for (const std::string& LQuery : {std::string("a\r\nb"), std::string("a\nb"), std::string("a\0b", 3)}) {
    try {
      LClient.WhoIs(LQuery);
      // Reached only when WhoIs returns normally. ADD_FAILURE lets the loop go on to the remaining
      // queries, where FAIL would leave the test.
      ADD_FAILURE() << "no exception";
    } catch (const EZnException& E) {
      EXPECT_EQ(E.Message(), RSQueryLineUnsafe);
    }
  }
  TZnFinger LFinger;
  LFinger.SetHost("127.0.0.1");
  LFinger.SetPort(1);
  // Setting the query stands outside the try block: a line break is accepted here and refused only
  // when Finger() runs.
  LFinger.SetQuery("alice\r\nbob");
  try {
    LFinger.Finger();
    ADD_FAILURE() << "no exception";
  } catch (const EZnException& E) {
    EXPECT_EQ(E.Message(), RSQueryLineUnsafe);
  }
}

TEST(Whois, ServerUnderTheWhoisClient) {
  TZnWhoIsServer LServer;
  EXPECT_EQ(LServer.DefaultPort(), 43);
  // Guards LAsked, which the handler writes while the test's own thread is blocked in its client
  // call.
  std::mutex LLock;
  std::string LAsked;
  LServer.OnCommandLookup = [&](TZnContext*, const std::string& ALookup, std::string& VResponse) {
    std::lock_guard<std::mutex> LGuard(LLock);
    LAsked = ALookup;
    VResponse = "Domain Name: " + ALookup + "\r\nRegistrar: none\r\n";
  };
  const int LPort = ZnTest::StartOnLoopback(LServer);
  // Our client first.
  TZnWhois LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(LPort);
  // The text comes back with its line ends intact, exactly as the handler set it.
  EXPECT_EQ(LClient.WhoIs("example.test"), "Domain Name: example.test\r\nRegistrar: none\r\n");
  const std::string LWhois = ZnTest::FindProgram("whois");
  // The checks with our own client have already run by now, so a missing program skips only the
  // second half.
  if (LWhois.empty()) GTEST_SKIP() << "whois is not installed (package whois)";
  std::string LOutput;
  // --no-recursion keeps whois from following a referral to a further server, so the output
  // depends on ours alone.
  ASSERT_EQ(ZnTest::RunProgram({LWhois, "--no-recursion", "-h", "127.0.0.1", "-p", std::to_string(LPort),
                                "zarn-example.test"},
                               LOutput, ".", "", 10000),
            0)
      << LOutput;
  EXPECT_NE(LOutput.find("Domain Name: zarn-example.test"), std::string::npos) << LOutput;
  std::lock_guard<std::mutex> LGuard(LLock);
  // The second lookup has replaced "example.test". The exact match shows that the handler gets the
  // bare name, without the line end that closed the query.
  EXPECT_EQ(LAsked, "zarn-example.test");
}

TEST(Whois, ServerWithoutHandlerClosesSilently) {
  TZnWhoIsServer LServer;
  TZnWhois LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(ZnTest::StartOnLoopback(LServer));
  // The empty answer has to come from the server closing the connection. If it stayed open, the
  // wait would end in EZnReadTimeout instead of an empty string.
  EXPECT_EQ(LClient.WhoIs("anything"), "");
}

TEST(Whois, ClientAgainstSocatResponders) {
  // Takes one line up to its LF, sends it back behind a marker and exits. The exit closes the
  // connection, which is what completes the client's answer.
  TSocatResponder LEcho("read l; printf 'asked:%s' \"$l\"");
  if (!LEcho.Available()) GTEST_SKIP() << "socat is not installed (package socat)";
  TZnWhois LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(LEcho.Port());
  // The line arrives with its CR (the shell's read keeps it).
  EXPECT_EQ(WhenListening([&] { return LClient.WhoIs("example.test"); }), "asked:example.test\r");

  // A server that never closes: the read time-out ends the wait.
  TSocatResponder LSilent("printf partial; sleep 20");
  LClient.SetPort(LSilent.Port());
  // Has to stay well below the script's 20 s sleep, because the script's exit would close the
  // connection and turn "partial" into a normal answer.
  LClient.SetReadTimeout(300);
  EXPECT_THROW(WhenListening([&] { return LClient.WhoIs("x"); }), EZnReadTimeout);
  // A failed query must leave the client disconnected too, since the same object connects to the
  // next responder.
  EXPECT_FALSE(LClient.Connected());

  // An answer past 1 MiB is refused.
  TSocatResponder LFlood("head -c 2097152 /dev/zero");
  LClient.SetPort(LFlood.Port());
  // Raised from 300 ms so that a slow start of the flood is not taken for a time-out.
  LClient.SetReadTimeout(5000);
  // Handlers are tried in order, so the time-out is named ahead of the general EZnException and
  // gets its own failure text.
  try {
    WhenListening([&] { return LClient.WhoIs("x"); });
    ADD_FAILURE() << "no exception";
  } catch (const EZnReadTimeout&) {
    ADD_FAILURE() << "timed out";
  } catch (const EZnException& E) {
    EXPECT_EQ(E.Message(), Format(RSQueryAnswerTooLong, ZnMaxAnswerSize));
  }
  EXPECT_FALSE(LClient.Connected());
}

TEST(Finger, CompleteQuerySplitsAtTheLastAt) {
  struct Row {
    const char* Value;
    const char* Query;
    const char* Host;
  };
  const Row LRows[] = {
      {"alice", "alice", "old.host"},
      {"alice@", "alice", "old.host"},
      {"alice@example.test", "alice", "example.test"},
      {"alice@relay@example.test", "alice@relay", "example.test"},
      {"@example.test", "", "example.test"},
  };
  for (const Row& R : LRows) {
    SCOPED_TRACE(R.Value);
    // A new client for each row, so that a host taken from one row cannot pass for the kept
    // "old.host" in the next.
    TZnFinger LClient;
    LClient.SetHost("old.host");
    LClient.SetCompleteQuery(R.Value);
    EXPECT_EQ(LClient.Query(), R.Query);
    EXPECT_EQ(LClient.Host(), R.Host);
    EXPECT_EQ(LClient.CompleteQuery(), std::string(R.Query) + "@" + R.Host);
  }
  TZnFinger LDefaults;
  EXPECT_EQ(LDefaults.Port(), 79);
  EXPECT_FALSE(LDefaults.VerboseOutput());
  EXPECT_EQ(LDefaults.ReadTimeout(), 30000);
}

TEST(Finger, ServerRecognisesVerboseQueries) {
  struct Row {
    const char* Line;
    bool Verbose;
    const char* User;
  };
  // The leading switch counts in either case but must be followed by a blank or the end of the
  // line, which makes "/Walice" a plain user name. The trailing form tolerates blanks after it.
  const Row LRows[] = {
      {"/W alice", true, "alice"}, {"/w alice", true, "alice"}, {"alice/W", true, "alice"},
      {"/W", true, ""},            {"alice", false, ""},        {"/Walice", false, ""},
      {"alice/W  ", true, "alice"},
  };
  for (const Row& R : LRows) {
    SCOPED_TRACE(R.Line);
    std::string LUser;
    EXPECT_EQ(TZnFingerServer::IsVerboseQuery(R.Line, LUser), R.Verbose);
    // The user is compared for verbose lines only. What LUser holds after a plain line is left
    // open, and the empty User in those rows is not checked.
    if (R.Verbose) {
      EXPECT_EQ(LUser, R.User);
    }
  }
}

TEST(Finger, ClientAndServer) {
  TZnFingerServer LServer;
  EXPECT_EQ(LServer.DefaultPort(), 79);
  LServer.OnCommandFinger = [](TZnContext*, const std::string& AUser, std::string& VResponse) {
    VResponse = "plain:" + AUser;
  };
  LServer.OnCommandVerboseFinger = [](TZnContext*, const std::string& AUser, std::string& VResponse) {
    VResponse = "verbose:" + AUser;
  };
  TZnFinger LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(ZnTest::StartOnLoopback(LServer));
  LClient.SetQuery("alice");
  EXPECT_EQ(LClient.Finger(), "plain:alice");
  LClient.SetVerboseOutput(true);
  // Only the flag changed, yet the handler still gets "alice": the server takes the switch off
  // before it passes the user on.
  EXPECT_EQ(LClient.Finger(), "verbose:alice");
  // The older suffix form reaches the verbose handler too.
  TZnTCPClient LRaw;
  LRaw.Connect("127.0.0.1", LClient.Port());
  LRaw.IOHandler()->WriteLn("alice/W");
  EXPECT_EQ(ZnReadAnswer(LRaw), "verbose:alice");
  LRaw.Disconnect();
  // Without a verbose handler the whole line goes to the plain one.
  LServer.SetActive(false);
  LServer.OnCommandVerboseFinger = nullptr;
  LServer.SetActive(true);
  // The port is read from the running binding, so the test does not rely on the restart keeping
  // the earlier one.
  LRaw.Connect("127.0.0.1", LServer.Bindings()->Items(0)->Port());
  LRaw.IOHandler()->WriteLn("alice/W");
  EXPECT_EQ(ZnReadAnswer(LRaw), "plain:alice/W");
  LRaw.Disconnect();
}

TEST(FingerInterop, OurClientAgainstFingerdUnderXinetd) {
  const std::string LXinetd = ZnTest::FindProgram("xinetd");
  if (LXinetd.empty()) GTEST_SKIP() << "xinetd is not installed (package xinetd)";
  if (access("/usr/sbin/in.fingerd", X_OK) != 0) GTEST_SKIP() << "in.fingerd is not installed (package fingerd)";
  if (!ZnTest::RunningAsRoot()) GTEST_SKIP() << "xinetd runs in.fingerd as nobody only when started as root";
  ZnTest::TZnTempDir LDir;
  const int LPort = ZnTest::FreeTcpPort();
  // UNLISTED lets xinetd run a service on a port that the system's services list does not give it.
  // With wait = no it goes on listening and starts one in.fingerd per connection.
  const std::string LConf = "service finger\n{\n  type = UNLISTED\n  socket_type = stream\n  protocol = tcp\n"
                            "  wait = no\n  user = nobody\n  bind = 127.0.0.1\n  server = /usr/sbin/in.fingerd\n"
                            "  port = " +
                            std::to_string(LPort) + "\n}\n";
  FILE* LFile = fopen(LDir.File("xinetd.conf").c_str(), "w");
  ASSERT_NE(LFile, nullptr);
  fputs(LConf.c_str(), LFile);
  // Closing flushes the buffered text and must come before xinetd starts, or it could read an
  // incomplete configuration.
  fclose(LFile);
  // -dontfork keeps xinetd in the foreground, so the process held by LPeer is the daemon itself
  // and not a parent that exits at once.
  ZnTest::TZnPeerProcess LPeer({LXinetd, "-dontfork", "-stayalive", "-f", LDir.File("xinetd.conf"), "-pidfile",
                                LDir.File("xinetd.pid"), "-filelog", LDir.File("xinetd.log")},
                               LDir.Path());
  TZnFinger LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(LPort);
  LClient.SetQuery("root");
  // Only the first query has to wait for the listener. Once it is answered xinetd is up, and the
  // verbose query below goes out directly.
  const std::string LPlain = WhenListening([&] { return LClient.Finger(); });
  EXPECT_NE(LPlain.find("Login: root"), std::string::npos) << LPlain;
  LClient.SetVerboseOutput(true);
  const std::string LVerbose = LClient.Finger();
  EXPECT_NE(LVerbose.find("Login: root"), std::string::npos) << LVerbose;
}

TEST(FingerInterop, FingerClientAgainstOurServer) {
  const std::string LFinger = ZnTest::FindProgram("finger");
  if (LFinger.empty()) GTEST_SKIP() << "finger is not installed (package finger)";
  // finger always asks port 79: the test binds it in a network namespace of its own.
  if (!ZnTest::RunningAsRoot() || !ZnTest::EnterOwnNetworkNamespace())
    GTEST_SKIP() << "needs root to make a network namespace (finger asks port 79)";
  // Created after the switch of namespace, because a socket belongs to the namespace it is opened
  // in and finger is started from the new one.
  TZnFingerServer LServer;
  LServer.OnCommandFinger = [](TZnContext*, const std::string& AUser, std::string& VResponse) {
    VResponse = "plain:" + AUser + "\r\n";
  };
  LServer.OnCommandVerboseFinger = [](TZnContext*, const std::string& AUser, std::string& VResponse) {
    VResponse = "verbose:" + AUser + "\r\n";
  };
  // Port 79 is fixed by the client, so the binding is set by hand, and before SetActive opens it.
  LServer.Bindings()->Clear();
  TZnSocketHandle* LBinding = LServer.Bindings()->Add();
  LBinding->SetIP("127.0.0.1");
  LBinding->SetPort(79);
  LServer.SetActive(true);
  std::string LOutput;
  ASSERT_EQ(ZnTest::RunProgram({LFinger, "-l", "alice@127.0.0.1"}, LOutput, ".", "", 10000), 0) << LOutput;
  EXPECT_NE(LOutput.find("verbose:alice"), std::string::npos) << LOutput;
  // Emptied so that text from the first run cannot satisfy the second check.
  LOutput.clear();
  ASSERT_EQ(ZnTest::RunProgram({LFinger, "alice@127.0.0.1"}, LOutput, ".", "", 10000), 0) << LOutput;
  // Both handlers put the user name into their answer, so this holds whichever of them the query
  // reaches.
  EXPECT_NE(LOutput.find("alice"), std::string::npos) << LOutput;
}

}  // namespace
