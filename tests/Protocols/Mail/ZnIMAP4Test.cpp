// The IMAP4 client against a scripted server: command tags and the counter reset at login,
// stray input drained before a command, PREAUTH, BYE and LOGINDISABLED greetings, LOGIN
// arguments quoted or sent as literals, literals read as data (never as protocol lines),
// malformed and oversized literal sizes, a long SEARCH line, exact tag matching, write
// errors, and the SASL exchanges.

#include <Zarn/Protocols/Mail/ZnIMAP4.h>

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <Zarn/Core/ZnIOHandlerStream.h>
#include <Zarn/Protocols/Foundation/ZnCoderMIME.h>
#include <Zarn/Protocols/Foundation/ZnSASLCRAMMD5.h>
#include <Zarn/Protocols/Foundation/ZnSASLPlain.h>
#include <Zarn/Protocols/Foundation/ZnUserPassProvider.h>
#include <Zarn/System/ZnStack.h>

#include "Core/ZnLoopbackPeer.h"
#include "Protocols/Mail/ZnIMAP4FakeServer.h"
#include "Support/ZnTestSupport.h"

using namespace Zarn;
using namespace ZnTest;
using TLines = std::vector<std::string>;

namespace {

// Runs the client against TFakeIMAP, which records each line it receives and answers through
// Respond, or through Default where a test does not care. Tests install Respond before connecting,
// let the client act, and then look at both sides: the client's state and parsed results, and the
// lines the server saw. Connect(true) also logs in, while Connect(false) stops after the greeting,
// so the first command a test then sends has the tag C1. Tests that need several servers or limits
// build their own pairs instead of the shared Server and Client.
class ZnIMAP4Test : public ::testing::Test {
protected:
  void SetUp() override {
    Client.SetHost("127.0.0.1");
    Client.SetPort(Server.Port());
    Client.SetReadTimeout(20000);
    Client.SetUsername("tim");
    Client.SetPassword("secret");
  }
  void TearDown() override {
    try {
      // Many tests end with the connection already closed or broken, so the state is asked first,
      // and an exception from a half-dead connection is swallowed instead of failing a test that
      // has finished.
      if (Client.Connected()) Client.Disconnect(false, false);
    } catch (const std::exception&) {
    }
  }
  /// The tag and verb of every recorded line.
  TLines TagsAndVerbs() {
    TLines L;
    for (const std::string& S : Server.Lines()) L.push_back(TFakeIMAP::TagOf(S) + " " + TFakeIMAP::VerbOf(S));
    return L;
  }

  // Declared before Client and so destroyed after it: the server is still there when the client
  // goes away.
  TFakeIMAP Server;
  TZnIMAP4 Client;
};

TEST_F(ZnIMAP4Test, TagsRestartAtLoginAndStrayInputIsDrained) {
  Server.Respond = [&](int AFd, const std::string& ATag, const std::string& ALine) {
    // An unsolicited line right behind the third reply: the next command must not see it.
    if (ATag == "C3") {
      // The completion and the stray line go out in one write, so the EXISTS line is likely to be
      // waiting before the client sends C4.
      WriteAll(AFd, "* CAPABILITY IMAP4rev1\r\n" + ATag + " OK done\r\n* 5 EXISTS\r\n");
      return true;
    }
    return Server.Default(AFd, ATag, ALine);
  };
  ASSERT_TRUE(Client.Connect(true));
  EXPECT_EQ(Client.ConnectionState(), csAuthenticated);
  EXPECT_EQ(Client.GreetingBanner(), "fake ready");
  Client.KeepAlive();
  EXPECT_EQ(Client.LastCmdResult().Code(), "OK");
  // Only the text of the NOOP completion is expected here. Had the stray EXISTS line not been
  // drained, it would have been read as part of this response.
  EXPECT_EQ(Lines(Client.LastCmdResult().Extra()), (TLines{"NOOP done"}));
  // The login itself has the tag C1, the capability queries follow as C2 and C3, and the NOOP
  // takes the next number.
  EXPECT_EQ(TagsAndVerbs(), (TLines{"C1 LOGIN", "C2 CAPABILITY", "C3 CAPABILITY", "C4 NOOP"}));
  EXPECT_EQ(Server.Lines()[0], "C1 LOGIN tim secret");
  EXPECT_TRUE(Client.HasCapa());
  Client.Disconnect();
  EXPECT_EQ(Client.ConnectionState(), csNonAuthenticated);
  // The first call already closed the connection; a second one without arguments reports that as
  // an error instead of passing quietly.
  EXPECT_THROW(Client.Disconnect(), EZnClosedSocket);
}

TEST_F(ZnIMAP4Test, GreetingsDecideTheLogin) {
  // Result is what Connect(true) returns and State what it leaves behind. Commands lists what the
  // client may send: after PREAUTH no LOGIN, after BYE nothing at all, and with LOGINDISABLED only
  // the capability query, so the password never leaves the client.
  struct TCase {
    const char* Greeting;
    bool Result;
    TZnIMAP4ConnectionState State;
    TLines Commands;
  } const LCases[] = {
      {"* PREAUTH welcome back\r\n", true, csAuthenticated, {"C1 CAPABILITY"}},
      {"* BYE go away\r\n", false, csNonAuthenticated, {}},
      {"* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] no plain text\r\n", false, csNonAuthenticated,
       {"C1 CAPABILITY"}},
      // An early status line before the real greeting is taken as the greeting; the real one
      // arrives as an untagged line of the next response.
      {"* OK Waiting for authentication process to respond..\r\n* OK ready\r\n", true, csAuthenticated,
       {"C1 LOGIN", "C2 CAPABILITY", "C3 CAPABILITY"}},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Greeting);
    TFakeIMAP LServer;
    LServer.Greeting = C.Greeting;
    TZnIMAP4 LClient;
    LClient.SetHost("127.0.0.1");
    LClient.SetPort(LServer.Port());
    LClient.SetReadTimeout(20000);
    LClient.SetUsername("tim");
    LClient.SetPassword("secret");
    EXPECT_EQ(LClient.Connect(true), C.Result);
    EXPECT_EQ(LClient.ConnectionState(), C.State);
    TLines LSeen;
    // BYE: the client closed at once; the lines seen are complete when the peer served it.
    if (LClient.Connected()) LClient.Disconnect();
    for (const std::string& S : LServer.Lines()) {
      // LOGOUT comes from the Disconnect of the test itself, not from the login under test, so it
      // is left out of the comparison.
      if (TFakeIMAP::VerbOf(S) != "LOGOUT") LSeen.push_back(TFakeIMAP::TagOf(S) + " " + TFakeIMAP::VerbOf(S));
    }
    EXPECT_EQ(LSeen, C.Commands);
  }
}

TEST_F(ZnIMAP4Test, LoginArgumentsAreQuotedOrSentAsLiterals) {
  std::string LLiteral;
  Server.Respond = [&](int AFd, const std::string& ATag, const std::string& ALine) {
    // The name has five bytes, j, C3, B6, r and g, because the size counts bytes and not
    // characters. The client must wait for the "+" line before sending them. Exactly five bytes
    // are read as data, and the rest of the command, a blank and the password, follows as an
    // ordinary line and is recorded with them.
    if (ALine.size() > 3 && ALine.substr(ALine.size() - 3) == "{5}") {
      WriteAll(AFd, "+ go on\r\n");
      ReadBytes(AFd, LLiteral, 5);
      std::string LRest;
      ReadLine(AFd, LRest);
      Server.Record("literal:" + LLiteral + LRest);
      WriteAll(AFd, ATag + " OK LOGIN done\r\n");
      return true;
    }
    return Server.Default(AFd, ATag, ALine);
  };
  Client.SetPassword("a b\"c\\d");
  ASSERT_TRUE(Client.Connect(true));
  Client.Disconnect();
  // The blank forces quotes, and inside them both the quote and the backslash need a backslash: a
  // b"c\d goes out as "a b\"c\\d". The user name has no such character and stays bare.
  EXPECT_EQ(Server.Lines()[0], "C1 LOGIN tim \"a b\\\"c\\\\d\"");

  // An 8-bit user name goes as a literal once the server asked for it with "+".
  Client.SetUsername("j\xC3\xB6rg");
  Client.SetPassword("pw");
  ASSERT_TRUE(Client.Connect(true));
  Client.Disconnect();
  EXPECT_EQ(LLiteral, "j\xC3\xB6rg");
  const TLines LLines = Server.Lines();
  EXPECT_NE(std::find(LLines.begin(), LLines.end(), "C1 LOGIN {5}"), LLines.end());
  EXPECT_NE(std::find(LLines.begin(), LLines.end(), "literal:j\xC3\xB6rg pw"), LLines.end());

  // A line break would split the command: nothing is sent, the connection is closed.
  const size_t LBefore = Server.Lines().size();
  // Sent as it is, this password would end the LOGIN line early and the server would read the rest
  // as a command of its own. The loop below looks only at lines recorded since LBefore.
  Client.SetPassword("x\r\nC9 DELETE INBOX");
  EXPECT_THROW(Client.Connect(true), EZnException);
  EXPECT_FALSE(Client.Connected());
  for (size_t I = LBefore; I < Server.Lines().size(); ++I) EXPECT_EQ(Server.Lines()[I].find("DELETE"), std::string::npos);
}

TEST_F(ZnIMAP4Test, LiteralBytesAreDataNeverProtocolLines) {
  Server.Respond = [&](int AFd, const std::string& ATag, const std::string& ALine) {
    const std::string LVerb = TFakeIMAP::VerbOf(ALine);
    if (LVerb == "FETCH") {
      // The literal imitates protocol: with tag C1 it reads "C1 OK done", a line end and "* BYE
      // forged", 24 bytes. A client that split the response into lines before honouring the size
      // would end the command at the forged completion.
      const std::string LSubject = ATag + " OK done\r\n* BYE forged";
      WriteAll(AFd, "* 1 FETCH (UID 7 ENVELOPE (\"Mon, 7 Feb 1994 21:52:25 -0800\" {" +
                        std::to_string(LSubject.size()) + "}\r\n" + LSubject +
                        " ((\"Al \\\"Q\\\" B\" NIL \"al\" \"x.test\")) NIL NIL ((NIL NIL \"to\" \"y.test\")) NIL NIL "
                        "NIL \"<id@x.test>\"))\r\n" +
                        ATag + " OK FETCH done\r\n");
    } else if (LVerb == "LIST") {
      // Here the size has the form {11+}, with a plus sign, which must be accepted too. The quote
      // and backslash in the name are raw bytes of the literal.
      const std::string LName = ATag + " OK a\"b\\c";
      WriteAll(AFd, "* LIST (\\HasNoChildren) \"/\" {" + std::to_string(LName.size()) + "+}\r\n" + LName + "\r\n" + ATag +
                        " OK LIST done\r\n");
    } else {
      return Server.Default(AFd, ATag, ALine);
    }
    return true;
  };
  ASSERT_TRUE(Client.Connect(false));
  ASSERT_EQ(Client.SendCmd("FETCH 1 (UID ENVELOPE)", {"FETCH"}), "OK");
  ASSERT_EQ(Client.LastCmdResult().Text().Count(), 1);
  ASSERT_TRUE(Client.ParseLastCmdResult(Client.LastCmdResult().Text().Get(0), "FETCH", {"ENVELOPE"}));
  EXPECT_EQ(Client.LineStruct().UID, "7");
  TZnMessage LMsg;
  Client.ParseEnvelopeResult(&LMsg, Client.LineStruct().ItemValue);
  EXPECT_EQ(LMsg.Subject(), "C1 OK done\r\n* BYE forged");
  ASSERT_EQ(LMsg.FromList().Count(), 1);
  EXPECT_EQ(LMsg.FromList().Items(0)->Name(), "Al \"Q\" B");
  EXPECT_EQ(LMsg.FromList().Items(0)->Address(), "al@x.test");
  EXPECT_EQ(LMsg.Sender().Address(), "");
  ASSERT_EQ(LMsg.Recipients().Count(), 1);
  EXPECT_EQ(LMsg.Recipients().Items(0)->Address(), "to@y.test");
  EXPECT_EQ(LMsg.MsgId(), "<id@x.test>");
  EXPECT_NE(LMsg.Date(), 0);

  ASSERT_EQ(Client.SendCmd("LIST \"\" *", {"LIST"}), "OK");
  TStringList LNames;
  Client.ParseListResult(&LNames, Client.LastCmdResult().Text());
  // The quote and backslash come out unchanged, so the literal was neither cut at the quote nor
  // unescaped.
  EXPECT_EQ(Lines(LNames), (TLines{"C2 OK a\"b\\c"}));
  EXPECT_EQ(Client.MailBoxSeparator(), '/');
  // Neither forged line was acted on; a BYE that was taken for real would have moved the state to
  // csUnexpectedlyDisconnected.
  EXPECT_EQ(Client.ConnectionState(), csNonAuthenticated);
}

TEST_F(ZnIMAP4Test, SingleLineModeLeavesOrJoinsTheLiteral) {
  Server.Respond = [&](int AFd, const std::string& ATag, const std::string& ALine) {
    if (ALine.find(" 9 ") != std::string::npos) {
      WriteAll(AFd, ATag + " NO no such message\r\n");
    } else {
      WriteAll(AFd, "* 3 EXISTS\r\n* 1 FETCH (BODY[] {12}\r\nhello\r\nworld)\r\n" + ATag + " OK done\r\n");
    }
    return true;
  };
  ASSERT_TRUE(Client.Connect(false));
  // Without joining the read stops before the literal: its bytes are the caller's.
  Client.WriteLn(Client.NewCmdCounter() + " FETCH 1 BODY[]");
  // NewCmdCounter advances the tag and CmdCounter returns the current one, so the reads use the
  // latter. In this mode the call returns at the first FETCH line, skipping the EXISTS line before
  // it, and its "OK" does not mean that the completion has arrived.
  EXPECT_EQ(Client.GetInternalResponse(Client.CmdCounter(), {"FETCH"}, true, false), "OK");
  EXPECT_EQ(Lines(Client.LastCmdResult().Text()), (TLines{"1 FETCH (BODY[] {12}"}));
  // hello, a line end and world are 5 + 2 + 5 = 12 bytes, the announced size. After them the
  // closing bracket is left as a line of its own, and both must be read before the completion can
  // be.
  EXPECT_EQ(Client.IOHandler()->ReadString(12), "hello\r\nworld");
  EXPECT_EQ(Client.IOHandler()->ReadLn(), ")");
  // Reads the pending completion. Left in the buffer, it would stand in front of the answer to the
  // next command.
  EXPECT_EQ(Client.GetInternalResponse(Client.CmdCounter(), {}, false, false), "OK");
  // With joining the literal's bytes stand in the line, quoted.
  Client.WriteLn(Client.NewCmdCounter() + " FETCH 1 BODY[]");
  EXPECT_EQ(Client.GetInternalResponse(Client.CmdCounter(), {"FETCH"}, true, true), "OK");
  EXPECT_EQ(Lines(Client.LastCmdResult().Text()), (TLines{"1 FETCH (BODY[] \"hello\r\nworld\")"}));
  EXPECT_EQ(Client.GetInternalResponse(Client.CmdCounter(), {}, false, false), "OK");
  // The completion comes first: its status word is the answer.
  Client.WriteLn(Client.NewCmdCounter() + " FETCH 9 BODY[]");
  EXPECT_EQ(Client.GetInternalResponse(Client.CmdCounter(), {"FETCH"}, true, false), "NO");
}

TEST_F(ZnIMAP4Test, BadLiteralSizesCloseTheConnection) {
  // A negative size, 2^64 (too large for 64 bits), a number with a letter behind it, and a
  // well-formed size above the line limit of 1000 set below. In each case the client cannot go on,
  // as it no longer knows where the data ends and the protocol resumes.
  const std::string LSizes[] = {"{-1}", "{18446744073709551616}", "{12x}", "{2000}"};
  for (const std::string& LSize : LSizes) {
    SCOPED_TRACE(LSize);
    TFakeIMAP LServer;
    LServer.Respond = [&](int AFd, const std::string& ATag, const std::string&) {
      WriteAll(AFd, "* 1 FETCH (BODY[] " + LSize + "\r\n" + std::string(100, 'x') + ")\r\n" + ATag + " OK done\r\n");
      return true;
    };
    TZnIMAP4 LClient;
    LClient.SetHost("127.0.0.1");
    LClient.SetPort(LServer.Port());
    LClient.SetReadTimeout(20000);
    LClient.SetMaxResponseLineLength(1000);
    ASSERT_TRUE(LClient.Connect(false));
    // Either exception is accepted, since a bad size and an exceeded limit are different errors;
    // any other type escapes and fails the test. In both cases the connection must be closed
    // afterwards.
    try {
      LClient.SendCmd("FETCH 1 BODY[]", {"FETCH"});
      ADD_FAILURE() << "no error";
    } catch (const EZnReplyIMAP4Error&) {
    } catch (const EZnReadLnMaxLineLengthExceeded&) {
    }
    EXPECT_FALSE(LClient.Connected());
  }
}

TEST_F(ZnIMAP4Test, LongResponseLinesAreBoundedByTheirOwnLimit) {
  std::string LSearch = "* SEARCH";
  // The numbers 1 to 100000 have 488895 digits; with a blank before each and the leading "*
  // SEARCH" the line is 588903 characters long. It has to pass under the default limit and fail
  // under the 100000 set further down.
  for (int I = 1; I <= 100000; ++I) LSearch += " " + std::to_string(I);
  Server.Respond = [&](int AFd, const std::string& ATag, const std::string& ALine) {
    if (TFakeIMAP::VerbOf(ALine) != "SEARCH") return Server.Default(AFd, ATag, ALine);
    WriteAll(AFd, LSearch + "\r\n" + ATag + " OK SEARCH done\r\n");
    return true;
  };
  ASSERT_TRUE(Client.Connect(false));
  ASSERT_EQ(Client.SendCmd("SEARCH ALL", {"SEARCH"}), "OK");
  Client.ParseSearchResult(&Client.MailBox(), Client.LastCmdResult().Text());
  ASSERT_EQ(Client.MailBox().SearchResult().size(), 100000u);
  EXPECT_EQ(Client.MailBox().SearchResult().back(), 100000);

  Client.SetMaxResponseLineLength(100000);
  EXPECT_THROW(Client.SendCmd("SEARCH ALL", {"SEARCH"}), EZnReadLnMaxLineLengthExceeded);
  EXPECT_FALSE(Client.Connected());
}

// A server that does not stop answering cannot take the client's memory: the lines of one
// response, the lines drained before a command and the greeting are bounded together by
// MaxResponseSize, literals inside the lines included; past it the client closes.
TEST_F(ZnIMAP4Test, EndlessResponsesAreBoundedAndClose) {
  EXPECT_EQ(TZnIMAP4().MaxResponseSize(), 64 * 1024 * 1024);
  // Sends AChunk until the client is gone (bounded: about 80 MB at most).
  const auto LFlood = [](int AFd, const std::string& AChunk) {
    std::string LBlock;
    while (LBlock.size() < 4096) LBlock += AChunk;
    for (int I = 0; I < 20000; ++I) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error result; without it the
      // signal SIGPIPE could end the whole test process.
      if (send(AFd, LBlock.data(), LBlock.size(), MSG_NOSIGNAL) <= 0) return;
    }
  };
  // FloodVerb picks the command that Respond answers with Chunk over and over, and Action makes
  // the client send it. The NOOP case needs two calls: the first gets its completion and succeeds,
  // the second meets the flood while draining stray lines.
  struct TCase {
    const char* Name;
    std::string FloodVerb;  // the command answered without end; none: the greeting
    std::string Chunk;
    std::function<void(TZnIMAP4&)> Action;
  } const LCases[] = {
      {"untagged lines to CAPABILITY", "CAPABILITY", "* CAPABILITY IMAP4rev1 X\r\n",
       [](TZnIMAP4& C) {
         TStringList L;
         C.Capability(&L);
       }},
      {"lines that each carry a literal", "FETCH", "* 1 FETCH (BODY[] {900}\r\n" + std::string(900, 'x') + ")\r\n",
       [](TZnIMAP4& C) { C.SendCmd("FETCH 1 BODY[]", {"FETCH"}); }},
      {"stray lines before the next command", "NOOP", "* 1 EXISTS\r\n",
       [](TZnIMAP4& C) {
         C.KeepAlive();
         C.KeepAlive();
       }},
      {"a greeting without end", "", "", [](TZnIMAP4&) {}},
  };
  for (const TCase& T : LCases) {
    SCOPED_TRACE(T.Name);
    TFakeIMAP LServer;
    if (T.FloodVerb.empty()) {
      LServer.Greeting.clear();
      // 20000 lines of 9 bytes are 180000 bytes, well past the limit of 100000 set below, before
      // the real greeting comes.
      for (int I = 0; I < 20000; ++I) LServer.Greeting += "* hello\r\n";
      LServer.Greeting += "* OK ready\r\n";
    }
    LServer.Respond = [&](int AFd, const std::string& ATag, const std::string& ALine) {
      if (TFakeIMAP::VerbOf(ALine) != T.FloodVerb) return LServer.Default(AFd, ATag, ALine);
      // The completion goes out ahead of the flood, so the lines behind it belong to no command.
      if (T.FloodVerb == "NOOP") WriteAll(AFd, ATag + " OK NOOP done\r\n");
      LFlood(AFd, T.Chunk);
      return false;
    };
    TZnIMAP4 LClient;
    LClient.SetHost("127.0.0.1");
    LClient.SetPort(LServer.Port());
    LClient.SetReadTimeout(20000);
    LClient.SetMaxResponseSize(100000);
    // Connect stands inside the check because in the greeting case it is the call that throws; in
    // the others it succeeds and Action throws.
    EXPECT_THROW(
        {
          LClient.Connect(false);
          T.Action(LClient);
        },
        EZnReplyIMAP4Error);
    EXPECT_FALSE(LClient.Connected());
  }
}

TEST_F(ZnIMAP4Test, CompletionNeedsTheWholeTag) {
  Server.Respond = [&](int AFd, const std::string& ATag, const std::string&) {
    // For C1 the first line starts with C10. A comparison by prefix would take it for the end of
    // the command and report OK, although the server's own answer to C1 is NO.
    WriteAll(AFd, ATag + "0 OK someone else's\r\n" + ATag + " NO mine\r\n");
    return true;
  };
  ASSERT_TRUE(Client.Connect(false));
  // C10 does not end C1: the stray completion is a malformed data line of C1's response.
  EXPECT_THROW(Client.SendCmd("NOOP", {}), EZnReplyIMAP4Error);
  EXPECT_EQ(Client.CmdCounter(), "C1");
}

TEST_F(ZnIMAP4Test, UnexpectedByeAndWriteResets) {
  Server.Respond = [&](int AFd, const std::string& ATag, const std::string& ALine) {
    if (TFakeIMAP::VerbOf(ALine) == "NOOP") {
      WriteAll(AFd, "* BYE idle for too long\r\n");
      return false;
    }
    return Server.Default(AFd, ATag, ALine);
  };
  ASSERT_TRUE(Client.Connect(false));
  // Caught by hand instead of with EXPECT_THROW, since the message is checked as well as the type.
  try {
    Client.KeepAlive();
    ADD_FAILURE() << "no error";
  } catch (const EZnDisconnectedProbablyIdledOut& E) {
    EXPECT_STREQ(E.what(), RSIMAP4DisconnectedProbablyIdledOut);
  }
  EXPECT_EQ(Client.ConnectionState(), csUnexpectedlyDisconnected);
  Client.Disconnect(false);

  // The server resets the connection while a long command is still being written.
  TLoopbackPeer LPeer([](int AFd) {
    WriteAll(AFd, "* OK ready\r\n");
    std::string LByte;
    // Waits for the first byte, so the reset comes only after the client has begun to write.
    ReadBytes(AFd, LByte, 1);
    // Lingering switched on with a time of zero makes closing the socket send a reset instead of
    // an orderly end, so the client's write fails with an error.
    linger LLinger{1, 0};
    setsockopt(AFd, SOL_SOCKET, SO_LINGER, &LLinger, sizeof LLinger);
  });
  TZnIMAP4 LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(LPeer.Port());
  LClient.SetReadTimeout(20000);
  ASSERT_TRUE(LClient.Connect(false));
  try {
    // 64 << 20 is 67108864 bytes, far more than socket buffers usually take, so the write is still
    // under way when the reset arrives.
    LClient.SendCmd("NOOP " + std::string(64 << 20, 'x'), {});
    ADD_FAILURE() << "no error";
  } catch (const EZnSocketError& E) {
    // 10054 is the Winsock number for a connection reset by the peer, and the client has to report
    // it in that form.
    EXPECT_EQ(E.LastError(), 10054);
  }
  EXPECT_EQ(LClient.ConnectionState(), csUnexpectedlyDisconnected);
}

TEST_F(ZnIMAP4Test, SASLExchangesRunTagged) {
  // Provider and mechanisms are declared outside the loop, as each client only gets a pointer to
  // its mechanism and the objects must outlive it.
  TZnUserPassProvider LProvider;
  LProvider.SetUsername("tim");
  LProvider.SetPassword("tanstaaf");
  TZnSASLPlain LPlain;
  LPlain.SetUserPassProvider(&LProvider);
  TZnSASLCRAMMD5 LCram;
  LCram.SetUserPassProvider(&LProvider);
  std::vector<std::string> LAnswers;
  Server.Respond = [&](int AFd, const std::string& ATag, const std::string& ALine) {
    if (TFakeIMAP::VerbOf(ALine) != "AUTHENTICATE") return Server.Default(AFd, ATag, ALine);
    const bool LCramMD5 = ALine.find("CRAM-MD5") != std::string::npos;
    TZnEncoderMIME LEncoder;
    TZnDecoderMIME LDecoder;
    // PLAIN has no challenge, so the server sends an empty continuation; CRAM-MD5 needs the text
    // its digest is computed over, sent in Base64. In both cases the client answers with one
    // Base64 line without a tag, which is decoded and kept.
    WriteAll(AFd, LCramMD5 ? "+ " + LEncoder.Encode("<1896.697170952@fake.test>") + "\r\n" : "+ \r\n");
    std::string LAnswer;
    if (!ReadLine(AFd, LAnswer)) return false;
    LAnswers.push_back(LDecoder.DecodeString(LAnswer));
    WriteAll(AFd, ATag + " OK authenticated\r\n");
    return true;
  };
  for (TZnSASL* LMechanism : std::vector<TZnSASL*>{&LPlain, &LCram}) {
    SCOPED_TRACE(LMechanism->ServiceName());
    TZnIMAP4 LClient;
    LClient.SetHost("127.0.0.1");
    LClient.SetPort(Server.Port());
    LClient.SetReadTimeout(20000);
    LClient.SetAuthType(atSASL);
    LClient.SASLMechanisms().Add()->SetSASL(LMechanism);
    EXPECT_TRUE(LClient.Connect(true));
    EXPECT_EQ(LClient.ConnectionState(), csAuthenticated);
    LClient.Disconnect();
  }
  ASSERT_EQ(LAnswers.size(), 2u) << testing::PrintToString(Server.Lines());
  // PLAIN joins an empty authorization name, the user and the password with zero bytes: 1 + 3 + 1
  // + 8 = 13. The length is passed because the text starts with a zero byte.
  EXPECT_EQ(LAnswers[0], std::string("\0tim\0tanstaaf", 13));
  EXPECT_EQ(LAnswers[1].substr(0, 4), "tim ") << testing::PrintToString(Server.Lines());
  // The user name and a blank take 4 characters, and the MD5 digest as hexadecimal text takes 32.
  // The digest value itself is not compared.
  EXPECT_EQ(LAnswers[1].size(), 36u);
  const TLines LLines = Server.Lines();
  // The recorded line must match whole, so the credentials may not be appended to the command but
  // have to wait for the continuation.
  EXPECT_NE(std::find(LLines.begin(), LLines.end(), "C2 AUTHENTICATE PLAIN"), LLines.end());
  EXPECT_NE(std::find(LLines.begin(), LLines.end(), "C2 AUTHENTICATE CRAM-MD5"), LLines.end());
}

TEST_F(ZnIMAP4Test, ConnectionStateChecks) {
  EXPECT_EQ(Client.GetConnectionStateName(), "Non Authenticated");
  // The check returns the current state when it is among those allowed and throws otherwise. No
  // connection is needed, as only the recorded state is compared.
  EXPECT_EQ(Client.CheckConnectionState({csNonAuthenticated, csAuthenticated}), csNonAuthenticated);
  try {
    Client.CheckConnectionState(csSelected);
    ADD_FAILURE() << "no error";
  } catch (const EZnConnectionStateError& E) {
    EXPECT_STREQ(E.what(), "Unable to execute command, wrong connection state;Current connection state: Non Authenticated.");
  }
  // A new object is used because SetUp has already replaced the port of Client.
  TZnIMAP4 LFresh;
  EXPECT_EQ(LFresh.Port(), 143);
}

TEST(ZnIMAP4Stream, ReadingFromAStreamEndsAtItsEnd) {
  // A literal cut short by the end of the data: the read ends with an error, not a wait.
  auto* LIn = new TMemoryStream();
  // The literal announces 40 bytes but only 16 follow, so the data runs out in the middle of it.
  const std::string LData = "* OK {40}\r\nonly a few bytes";
  LIn->Write(LData.data(), static_cast<int64_t>(LData.size()));
  // Writing leaves the position at the end; without going back to 0 the client would find no data
  // at all, and the test would fail to reach the literal.
  LIn->SetPosition(0);
  auto* LOut = new TMemoryStream();
  TZnIOHandlerStream LHandler(nullptr, LIn, LOut);
  TZnIMAP4 LClient;
  LClient.SetIOHandler(&LHandler);
  LHandler.Open();
  EXPECT_THROW(LClient.GetResponse(), EZnException);
}

}  // namespace
