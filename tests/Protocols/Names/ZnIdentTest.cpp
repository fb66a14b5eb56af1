// The ident client and server: the reply parsing table, the server's reply lines and its
// one-query-per-call loop, the client's time-out, and our client against oidentd.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <memory>
#include <mutex>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnSocketHandle.h>
#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Protocols/Names/ZnIdent.h>
#include <Zarn/Protocols/Names/ZnIdentServer.h>

#include "Protocols/Names/ZnNamesTestSupport.h"
#include "Support/ZnPeerProcess.h"

using namespace Zarn;

namespace {

// Feeds reply texts straight to SetReply and reads the parsed fields back, with no connection
// involved. A field the reply does not supply reads as empty, except the charset, which falls back
// to US-ASCII even for an error, garbage or an empty reply.
TEST(IdentReply, Table) {
  struct Row {
    const char* Reply;
    const char* OS;
    const char* Charset;
    const char* User;
    const char* Other;
  };
  // The USERID keyword is matched in any case. The user name is everything after the third colon,
  // so "a:b " keeps both its colon and its trailing space. When the system is OTHER, the last
  // field goes to ReplyOther and the user name stays empty.
  const Row LRows[] = {
      {"6193, 23 : USERID : UNIX : user1", "UNIX", "US-ASCII", "user1", ""},
      {"6193, 23 : USERID : UNIX , UTF-8 : user1", "UNIX", "UTF-8", "user1", ""},
      {"6193,23:USERID:UNIX:nobody", "UNIX", "US-ASCII", "nobody", ""},
      {"6193, 23 : userid : UNIX : a:b ", "UNIX", "US-ASCII", "a:b ", ""},
      {"6193, 23 : USERID : OTHER : 42", "OTHER", "US-ASCII", "", "42"},
      {"6193, 23 : ERROR : NO-USER", "", "US-ASCII", "", ""},
      {"garbage", "", "US-ASCII", "", ""},
      {"", "", "US-ASCII", "", ""},
  };
  for (const Row& R : LRows) {
    SCOPED_TRACE(R.Reply);
    TZnIdent LIdent;
    LIdent.SetReply(R.Reply);
    EXPECT_EQ(LIdent.ReplyOS(), R.OS);
    EXPECT_EQ(LIdent.ReplyCharset(), R.Charset);
    EXPECT_EQ(LIdent.ReplyUserName(), R.User);
    EXPECT_EQ(LIdent.ReplyOther(), R.Other);
  }
}

// SetReply accepts an error line quietly; ParseError is what turns it into an exception. Each row
// checks both the class and the message.
TEST(IdentReply, ErrorsRaiseTheirClass) {
  struct Row {
    const char* Reply;
    const char* Message;
    // The exception is caught by its base class, so a dynamic_cast is needed to tell which derived
    // class was really thrown.
    std::function<bool(const EZnIdentReply&)> IsClass;
  };
  // The error token is matched in any case, as "no-user" shows. A token without a class of its
  // own, such as X-SOMETHING, ends up as the unknown error.
  const Row LRows[] = {
      {"6195, 23 : ERROR : NO-USER", RSIdentNoUser,
       [](const EZnIdentReply& E) { return dynamic_cast<const EZnIdentNoUser*>(&E) != nullptr; }},
      {"6195, 23 : ERROR : no-user", RSIdentNoUser,
       [](const EZnIdentReply& E) { return dynamic_cast<const EZnIdentNoUser*>(&E) != nullptr; }},
      {"6195, 23 : ERROR : INVALID-PORT", RSIdentInvalidPort,
       [](const EZnIdentReply& E) { return dynamic_cast<const EZnIdentInvalidPort*>(&E) != nullptr; }},
      {"6195, 23 : ERROR : HIDDEN-USER", RSIdentHiddenUser,
       [](const EZnIdentReply& E) { return dynamic_cast<const EZnIdentHiddenUser*>(&E) != nullptr; }},
      {"6195, 23 : ERROR : UNKNOWN-ERROR", RSIdentUnknownError,
       [](const EZnIdentReply& E) { return dynamic_cast<const EZnIdentUnknownError*>(&E) != nullptr; }},
      {"6195, 23 : ERROR : X-SOMETHING", RSIdentUnknownError,
       [](const EZnIdentReply& E) { return dynamic_cast<const EZnIdentUnknownError*>(&E) != nullptr; }},
  };
  for (const Row& R : LRows) {
    SCOPED_TRACE(R.Reply);
    TZnIdent LIdent;
    LIdent.SetReply(R.Reply);
    try {
      LIdent.ParseError();
      // ADD_FAILURE records the failure and lets the remaining rows run, where FAIL would leave
      // the test.
      ADD_FAILURE() << "no exception";
    } catch (const EZnIdentReply& E) {
      EXPECT_TRUE(R.IsClass(E));
      EXPECT_EQ(E.Message(), R.Message);
    }
  }
  // Not an error reply: nothing happens ("error" must be upper case to be one).
  TZnIdent LIdent;
  for (const char* LReply : {"6193, 23 : USERID : UNIX : u", "6193, 23 : error : NO-USER", "x"}) {
    LIdent.SetReply(LReply);
    EXPECT_NO_THROW(LIdent.ParseError()) << LReply;
  }
}

// Runs a real ident server on loopback whose handler picks its answer by the server port of the
// query, so a test chooses the kind of reply through the numbers it sends.
class IdentServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    EXPECT_EQ(FServer.DefaultPort(), 113);
    EXPECT_EQ(FServer.QueryTimeOut(), 60000);
    FServer.OnIdentQuery = [this](TZnContext* AContext, int32_t AServerPort, int32_t AClientPort) {
      switch (AServerPort) {
        case 1: FServer.ReplyIdent(AContext, AServerPort, AClientPort, "UNIX", "user1"); break;
        case 2: FServer.ReplyIdent(AContext, AServerPort, AClientPort, "UNIX", "user1", "UTF-8"); break;
        case 3: FServer.ReplyOther(AContext, AServerPort, AClientPort, "42"); break;
        case 4: FServer.ReplyError(AContext, AServerPort, AClientPort, ieNoUser); break;
        // This branch is there to be missed: if the server's range check let 99999 through, the
        // client would see a USERID line instead of INVALID-PORT.
        case 99999: FServer.ReplyIdent(AContext, AServerPort, AClientPort, "UNIX", "user1"); break;
        default: AContext->Connection()->Disconnect(); break;
      }
    };
    // The handler is in place before the server starts, so no connection can meet it unset. The
    // system picks the port, which spares the test the privileged port 113.
    FPort = ZnTest::StartOnLoopback(FServer);
  }
  TZnIdentServer FServer;
  int FPort = 0;
};

// Sends the queries one after another over a single connection, which shows that neither a good
// reply nor an error reply closes it.
TEST_F(IdentServerTest, ReplyLinesOnOneConnection) {
  TZnTCPClient LRaw;
  LRaw.Connect("127.0.0.1", FPort);
  // A reply that does not come fails the test after 5 s instead of hanging it.
  LRaw.SetReadTimeout(5000);
  // The reply is built from the parsed numbers, not from the query text, so " 2 ,23 " comes back
  // as "2, 23". Each side is parsed on its own: "1.5, 23" loses the first number but keeps 23.
  const std::pair<const char*, const char*> LExchanges[] = {
      {"1, 23", "1, 23 : USERID : UNIX : user1"},
      {" 2 ,23 ", "2, 23 : USERID : UNIX,UTF-8 : user1"},
      {"3,23", "3, 23 : USERID : OTHER : 42"},
      {"4, 23", "4, 23 : ERROR : NO-USER"},
      // Ports outside 1..65535 are refused without the handler (which would answer 99999).
      {"99999 , 80", "99999, 80 : ERROR : INVALID-PORT"},
      {"1, 0", "1, 0 : ERROR : INVALID-PORT"},
      {"-5, 23", "-5, 23 : ERROR : INVALID-PORT"},
      // So is a line that is no port pair; a side that is no number reads 0 in the reply.
      {"one, two", "0, 0 : ERROR : INVALID-PORT"},
      {"1, 2x", "1, 0 : ERROR : INVALID-PORT"},
      {"1.5, 23", "0, 23 : ERROR : INVALID-PORT"},
      {"garbage", "0, 0 : ERROR : INVALID-PORT"},
      {"", "0, 0 : ERROR : INVALID-PORT"},
      // ... and the connection still serves the next query.
      {"1, 23", "1, 23 : USERID : UNIX : user1"},
  };
  for (const auto& [LQuery, LReply] : LExchanges) {
    LRaw.IOHandler()->WriteLn(LQuery);
    EXPECT_EQ(LRaw.IOHandler()->ReadLn(), LReply) << LQuery;
  }
  LRaw.Disconnect();
}

TEST_F(IdentServerTest, ClientQueriesAndParses) {
  TZnIdent LClient;
  EXPECT_EQ(LClient.Port(), 113);
  EXPECT_EQ(LClient.QueryTimeOut(), 60000);
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(FPort);
  LClient.Query(2, 23);
  EXPECT_EQ(LClient.Reply(), "2, 23 : USERID : UNIX,UTF-8 : user1");
  EXPECT_EQ(LClient.ReplyCharset(), "UTF-8");
  EXPECT_EQ(LClient.ReplyUserName(), "user1");
  // Query parses the reply itself and raises the error class, so callers need not call ParseError.
  // The connection is closed on this path too.
  EXPECT_THROW(LClient.Query(4, 23), EZnIdentNoUser);
  EXPECT_FALSE(LClient.Connected());
}

// With no OnIdentQuery set, a valid query is still answered, but the connection then ends, unlike
// after the error replies above.
TEST(IdentServer, WithoutHandlerAnswersUnknownErrorAndCloses) {
  TZnIdentServer LServer;
  TZnTCPClient LRaw;
  LRaw.Connect("127.0.0.1", ZnTest::StartOnLoopback(LServer));
  LRaw.IOHandler()->WriteLn("6193, 23");
  EXPECT_EQ(LRaw.IOHandler()->ReadLn(), "6193, 23 : ERROR : UNKNOWN-ERROR");
  // The second read finds the connection closed by the server, which surfaces as an exception and
  // not as an empty line.
  EXPECT_THROW(LRaw.IOHandler()->ReadLn(), EZnConnClosedGracefully);
}

TEST(IdentServer, ParsePortPair) {
  int32_t LServer = 0, LClient = 0;
  TZnIdentServer::ParsePortPair(" 6193 , 23 ", LServer, LClient);
  EXPECT_EQ(LServer, 6193);
  EXPECT_EQ(LClient, 23);
  // Each text lacks a number on one side or the comma between them; "1; 2" has two good numbers
  // but the wrong separator. The function raises here, while a client of the server gets an
  // INVALID-PORT line.
  for (const char* LBad : {"", "6193", "a, 1", "1, b", "1; 2"}) {
    EXPECT_THROW(TZnIdentServer::ParsePortPair(LBad, LServer, LClient), EConvertError) << LBad;
  }
}

TEST(IdentClient, SendsThePortPairAndTimesOut) {
  // A server that records the line and never answers.
  TZnCustomTCPServer LMute;
  std::mutex LLock;
  std::string LLine;
  LMute.OnExecute = [&](TZnContext* AContext) {
    const std::string LRead = AContext->Connection()->IOHandler()->ReadLn("\n", 2000);
    std::lock_guard<std::mutex> LGuard(LLock);
    // A read that times out or finds nothing gives an empty string, which must not overwrite a
    // line already recorded.
    if (!LRead.empty()) LLine = LRead;
  };
  TZnIdent LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(ZnTest::StartOnLoopback(LMute));
  // Far below the default of 60000 ms, so the time-out comes quickly.
  LClient.SetQueryTimeOut(300);
  try {
    LClient.Query(6193, 23);
    ADD_FAILURE() << "no exception";
  } catch (const EZnIdentQueryTimeOut& E) {
    EXPECT_EQ(E.Message(), RSIdentReplyTimeout);
  }
  EXPECT_FALSE(LClient.Connected());
  EXPECT_EQ(LClient.Reply(), "");
  // The client's time-out does not prove that the server's thread has stored the line yet, so the
  // test waits for it before comparing.
  ASSERT_TRUE(ZnTest::WaitUntil([&] {
    std::lock_guard<std::mutex> LGuard(LLock);
    return !LLine.empty();
  }));
  std::lock_guard<std::mutex> LGuard(LLock);
  // The server port goes first, and the line ending has been removed by ReadLn.
  EXPECT_EQ(LLine, "6193, 23");
}

// oidentd on a private port, asked about a loopback connection held by "nobody".
TEST(IdentInterop, OurClientAgainstOidentd) {
  const std::string LOidentd = ZnTest::FindProgram("oidentd");
  if (LOidentd.empty()) GTEST_SKIP() << "oidentd is not installed (package oidentd)";
  const std::string LSocat = ZnTest::FindProgram("socat");
  const std::string LRunuser = ZnTest::FindProgram("runuser");
  if (LSocat.empty() || LRunuser.empty()) GTEST_SKIP() << "socat or runuser is missing (packages socat, util-linux)";
  if (!ZnTest::RunningAsRoot()) GTEST_SKIP() << "needs root to hold a connection as another user";
  ZnTest::TZnTempDir LDir;
  // An empty configuration file is created and passed with -C, so the result does not depend on
  // the machine's own oidentd settings.
  FILE* LConf = fopen(LDir.File("oidentd.conf").c_str(), "w");
  ASSERT_NE(LConf, nullptr);
  fclose(LConf);
  const int LIdentPort = ZnTest::FreeTcpPort();
  ZnTest::TZnPeerProcess LPeer({LOidentd, "-i", "-S", "-a", "127.0.0.1", "-p", std::to_string(LIdentPort), "-C",
                                LDir.File("oidentd.conf")},
                               LDir.Path());

  // The connection: we listen, nobody's socat connects and holds it.
  TZnCustomTCPServer LListener;
  std::mutex LLock;
  int LPeerPort = 0;
  // Records the remote port of the accepted connection, which is the local port of the socat
  // process and therefore the one oidentd must be asked about.
  LListener.OnExecute = [&](TZnContext* AContext) {
    {
      std::lock_guard<std::mutex> LGuard(LLock);
      LPeerPort = AContext->Binding()->PeerPort();
    }
    // The lock is released before this wait, so the test thread can read the port meanwhile.
    // Waiting for data keeps the handler from spinning while the connection is held.
    AContext->Connection()->IOHandler()->CheckForDataOnSource(100);
  };
  const int LListenPort = ZnTest::StartOnLoopback(LListener);
  // runuser makes "nobody" the owner of the connecting socket. The sleep bounds how long the
  // connection is held, so the queries below have about 20 s.
  ZnTest::TZnPeerProcess LHolder(
      {LRunuser, "-u", "nobody", "--", LSocat, "-u", "TCP:127.0.0.1:" + std::to_string(LListenPort), "SYSTEM:sleep 20"},
      LDir.Path());
  ASSERT_TRUE(ZnTest::WaitUntil([&] {
    std::lock_guard<std::mutex> LGuard(LLock);
    return LPeerPort != 0;
  }));

  TZnIdent LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(LIdentPort);
  LClient.SetQueryTimeOut(5000);
  bool LAnswered = false;
  // oidentd needs a moment to start listening. The pauses allow up to 100 times 50 ms, about 5 s,
  // before the test gives up and prints its output.
  for (int I = 0; I < 100 && !LAnswered; ++I) {
    try {
      // The first port is the end whose owner is wanted, here socat's. Swapped, the pair would ask
      // about our own listening end, which belongs to root.
      LClient.Query(static_cast<uint16_t>(LPeerPort), static_cast<uint16_t>(LListenPort));
      LAnswered = true;
    } catch (const EZnSocketError&) {
      Sleep(50);  // not listening yet
    }
  }
  ASSERT_TRUE(LAnswered) << LPeer.Output();
  EXPECT_EQ(LClient.ReplyUserName(), "nobody") << LClient.Reply();
  EXPECT_EQ(LClient.ReplyOS(), "UNIX") << LClient.Reply();
  // A port pair no connection uses.
  EXPECT_THROW(LClient.Query(1, 2), EZnIdentNoUser);
}

}  // namespace
