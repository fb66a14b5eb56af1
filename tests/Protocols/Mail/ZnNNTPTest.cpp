// The news client against a scripted server (exact lines: the login retry, the date text,
// the extension list, listings stopped early, article forms, streaming, refused lines) and
// its line parsers.
#include <Zarn/Protocols/Mail/ZnNNTP.h>

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include <Zarn/Rtl/SysUtils.h>

#include "Core/ZnLoopbackPeer.h"
#include "Support/ZnTestSupport.h"

namespace ZnTest {
namespace {

using namespace Zarn;

/// A scripted news server: each received line is answered from Replies (by the exact line;
/// successive answers for repeated lines, the last one repeated), else "500 what?". An answer
/// 340 or 335 and TAKETHIS are followed by the article up to ".", answered by ArticleReply.
class TFakeNNTP {
public:
  // Serve reads Greeting, Replies and ArticleReplies on the peer's thread without taking FLock, so
  // a test has to fill them before its client connects.
  std::string Greeting = "200 fake news ready";
  // Keys are compared exactly, case included, so they must spell commands as the client sends them
  // ("Quit", "Group zarn.a"). A multi-line answer carries its own "\r\n" between lines and ends in
  // a bare ".", because Serve appends the last line end.
  std::map<std::string, std::vector<std::string>> Replies = {
      {"MODE READER", {"200 reader ok"}},
      {"LIST EXTENSIONS", {"202 Extensions:\r\n over \r\nHDR\r\n."}},
      {"Quit", {"205 bye"}},
  };
  /// The answer to the article that follows a line; "240 article posted ok" by default.
  std::map<std::string, std::string> ArticleReplies;

  TFakeNNTP() : FPeer([this](int AFd) { Serve(AFd); }) {}
  int Port() const { return FPeer.Port(); }
  // Call this after Disconnect and before comparing Lines() or Articles(): the last lines are
  // recorded on the peer's thread and may otherwise not be there yet.
  bool WaitServed(int ACount = 1) const {
    return WaitUntil([&] { return FPeer.Served() >= ACount; }, 20000);
  }
  // Returns a copy made under the lock, because Serve may still be appending on its own thread.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> L(FLock);
    return FLines;
  }
  std::vector<std::string> Articles() {
    std::lock_guard<std::mutex> L(FLock);
    return FArticles;
  }

private:
  // Runs the dialogue of one connection: greeting, then one answer per line, until "Quit" has been
  // answered or ReadLine fails because the client has gone.
  void Serve(int AFd) {
    WriteAll(AFd, Greeting + "\r\n");
    // Counts how often each scripted line came in on this connection; a new connection starts its
    // answers from the first again.
    std::map<std::string, size_t> LSeen;
    std::string LLine;
    while (ReadLine(AFd, LLine)) {
      {
        std::lock_guard<std::mutex> L(FLock);
        FLines.push_back(LLine);
      }
      std::string LReply = "500 what?";
      auto LIt = Replies.find(LLine);
      if (LIt != Replies.end()) {
        const size_t N = LSeen[LLine]++;
        // With the answers {"480 ...", "211 ..."}, the first request takes index 0, the second
        // index 1, and a third min(2, 1) = 1 again. Each list needs at least one answer, since
        // size() - 1 would wrap on an empty one.
        LReply = LIt->second[std::min(N, LIt->second.size() - 1)];
      }
      const bool LTakeThis = LLine.rfind("TAKETHIS ", 0) == 0;
      // TAKETHIS sends its article without waiting for a go-ahead, so its answer is held back
      // until the article has been read. For 340 and 335 the client waits for this line before it
      // sends anything.
      if (!LTakeThis) WriteAll(AFd, LReply + "\r\n");
      if (LTakeThis || LReply.rfind("340", 0) == 0 || LReply.rfind("335", 0) == 0) {
        // Lines are joined with "\n" and doubled leading dots are kept, so tests see the article
        // as it was on the wire. The closing "." is not stored.
        std::string LArticle, LPart;
        while (ReadLine(AFd, LPart) && LPart != ".") LArticle += LPart + "\n";
        {
          std::lock_guard<std::mutex> L(FLock);
          FArticles.push_back(LArticle);
        }
        // The key is the command line that introduced the article ("IHAVE <7@x>"), not anything in
        // the article. For TAKETHIS this lookup has no effect: its single answer comes from
        // Replies.
        auto LEnd = ArticleReplies.find(LLine);
        const std::string LAfter = LEnd != ArticleReplies.end() ? LEnd->second : "240 article posted ok";
        WriteAll(AFd, (LTakeThis ? LReply : LAfter) + "\r\n");
      }
      if (LLine == "Quit") break;
    }
  }

  std::mutex FLock;
  std::vector<std::string> FLines;
  std::vector<std::string> FArticles;
  TLoopbackPeer FPeer;  // last: its thread stops before the members it uses go
};

class ZnNNTPTest : public ::testing::Test {
protected:
  // The credentials are only stored here. The client sends them when a command is answered with a
  // demand for a login, so tests without one see no AUTHINFO line.
  void Connect() {
    FClient.SetHost("127.0.0.1");
    FClient.SetPort(FServer.Port());
    FClient.SetUsername("user");
    FClient.SetPassword("pw");
    FClient.Connect();
    FClient.IOHandler()->SetReadTimeout(20000);
  }
  // Declared before FClient, so the client is destroyed first, while its server still exists.
  TFakeNNTP FServer;
  TZnNNTP FClient;
};

TEST_F(ZnNNTPTest, ConnectModeAndExtensions) {
  Connect();
  // The greeting and the MODE READER answer are both 200 here but are kept apart: the first
  // decides ServerPermission, the second ModeOutcome.
  EXPECT_EQ(FClient.GreetingReplyCode(), 200);
  EXPECT_EQ(FClient.ServerPermission(), crCanPost);
  EXPECT_EQ(FClient.ModeOutcome(), mrCanPost);
  // Lines are trimmed and upper-cased: " over " is OVER.
  EXPECT_TRUE(FClient.OverSupported());
  EXPECT_TRUE(FClient.HdrSupported());
  EXPECT_FALSE(FClient.GetSupportsTLS());
  // Neither the "202" status line nor the closing "." ends up in the list.
  EXPECT_EQ(Lines(*FClient.CapabilityList()), (std::vector<std::string>{"OVER", "HDR"}));
  FClient.Disconnect();
  ASSERT_TRUE(FServer.WaitServed());
  EXPECT_EQ(FServer.Lines(), (std::vector<std::string>{"MODE READER", "LIST EXTENSIONS", "Quit"}));
  EXPECT_EQ(TZnNNTP().Port(), 119);
  EXPECT_EQ(TZnNNTP().ImplicitTLSPort(), 563);
}

TEST_F(ZnNNTPTest, RefusedGreetingAndStreamMode) {
  // Set before Connect, as the greeting is the first thing the server writes. A 502 must raise the
  // client's own exception class with the code kept, and leave it disconnected.
  FServer.Greeting = "502 go away";
  FClient.SetHost("127.0.0.1");
  FClient.SetPort(FServer.Port());
  try {
    FClient.Connect();
    FAIL() << "a 502 greeting connects";
  } catch (const EZnNNTPConnectionRefused& E) {
    EXPECT_EQ(E.ErrorCode(), 502);
    EXPECT_STREQ(E.what(), "Connection explicitly refused by NNTP server.");
  }
  EXPECT_FALSE(FClient.Connected());
  ASSERT_TRUE(FServer.WaitServed());

  TFakeNNTP LStream;
  LStream.Greeting = "201 no posting";
  LStream.Replies["MODE STREAM"] = {"203 streaming ok"};
  // A refused extension list must not make Connect fail; it only leaves OverSupported false.
  LStream.Replies["LIST EXTENSIONS"] = {"503 no"};
  TZnNNTP LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(LStream.Port());
  // The mode has to be chosen before Connect, which sends the matching MODE command itself.
  LClient.SetMode(mtStream);
  LClient.Connect();
  EXPECT_EQ(LClient.ServerPermission(), crNoPost);
  EXPECT_EQ(LClient.ModeOutcome(), mrCanStream);
  EXPECT_FALSE(LClient.OverSupported());
  LClient.Disconnect();
  ASSERT_TRUE(LStream.WaitServed());
  EXPECT_EQ(LStream.Lines(), (std::vector<std::string>{"MODE STREAM", "LIST EXTENSIONS", "Quit"}));
}

TEST_F(ZnNNTPTest, LoginRetryAfter480) {
  // The first request gets 480, which makes the client log in (381 to the user name, 281 to the
  // password) and send the same command again. The second answer, "211 3 1 3", then gives count 3,
  // first 1 and last 3.
  FServer.Replies["Group zarn.test"] = {"480 login first", "211 3 1 3 zarn.test"};
  FServer.Replies["AUTHINFO USER user"] = {"381 password"};
  FServer.Replies["AUTHINFO PASS pw"] = {"281 ok"};
  // 450 starts a login just as 480 does: the recorded lines show AUTHINFO USER right after this
  // command.
  FServer.Replies["Group zarn.other"] = {"450 login first"};
  FServer.Replies["AUTHINFO USER other"] = {"481 no"};
  Connect();
  FClient.SelectGroup("zarn.test");
  EXPECT_EQ(FClient.ArticleCount(), 3u);
  EXPECT_EQ(FClient.FirstArticle(), 1u);
  EXPECT_EQ(FClient.LastArticle(), 3u);
  // A failed login raises its own reply; the command is not sent again.
  FClient.SetUsername("other");
  try {
    FClient.SelectGroup("zarn.other");
    FAIL() << "the failed login passes";
  } catch (const EZnReplyRFCError& E) {
    EXPECT_EQ(E.ErrorCode(), 481);
  }
  FClient.Disconnect();
  ASSERT_TRUE(FServer.WaitServed());
  // "Group zarn.test" appears twice, around the login. "Group zarn.other" appears once, and no
  // AUTHINFO PASS follows the 481 to the user name.
  EXPECT_EQ(FServer.Lines(),
            (std::vector<std::string>{"MODE READER", "LIST EXTENSIONS", "Group zarn.test", "AUTHINFO USER user",
                                      "AUTHINFO PASS pw", "Group zarn.test", "Group zarn.other",
                                      "AUTHINFO USER other", "Quit"}));
}

TEST_F(ZnNNTPTest, ListingsStoppedEarlyLeaveTheConnectionInStep) {
  // A listing line gives the highest article number before the lowest, while the event receives
  // the low one first: "zarn.a 10 2 y" is reported as "zarn.a 2-10 y".
  FServer.Replies["LIST"] = {"215 groups\r\nzarn.a 10 2 y\r\nzarn.b 5 1 n\r\nzarn.c 0 1 m\r\n."};
  FServer.Replies["XOVER 1-2"] = {"224 over\r\n1\tone\ta@x\tFri, 20 Oct 2006 13:45:00 +0000\t<1@x>\t\t101\t3\r\n"
                                   "2\ttwo\tb@x\tFri, 20 Oct 2006 14:00:00 +0000\t<2@x>\t<1@x>\t102\t1\tXref: h a:2\r\n."};
  // The client announces itself through XOVER() but sends OVER when the extension list names it.
  // Both spellings are scripted; the last check of this test proves which one was sent.
  FServer.Replies["OVER 1-2"] = FServer.Replies["XOVER 1-2"];
  // Only the HDR spelling is scripted. XHDR() would get "500 what?" if it ignored the HDR
  // extension and sent the older command.
  FServer.Replies["HDR subject 1-2"] = {"225 hdr\r\n1 one\r\n2 two words\r\n."};
  FServer.Replies["Group zarn.a"] = {"211 9 2 10 zarn.a"};
  FServer.Replies["NEWNEWS zarn.* 061020 134500 GMT"] = {"230 news\r\n<1@x>\r\n..<2@x>\r\n."};
  Connect();
  std::vector<std::string> LGroups;
  FClient.OnNewsgroupList = [&](const std::string& AName, int32_t ALow, int32_t AHigh, const std::string& AType,
                                bool& VContinue) {
    LGroups.push_back(AName + " " + std::to_string(ALow) + "-" + std::to_string(AHigh) + " " + AType);
    // Stops the reports after zarn.a. The client must still read zarn.b, zarn.c and the final "."
    // from the connection.
    VContinue = false;
  };
  FClient.GetNewsgroupList();
  EXPECT_EQ(LGroups, (std::vector<std::string>{"zarn.a 2-10 y"}));
  // The rest of the listing was read: the next reply is the GROUP's own.
  FClient.SelectGroup("zarn.a");
  EXPECT_EQ(FClient.ArticleCount(), 9u);

  std::vector<std::string> LOver;
  FClient.OnXOVER = [&](int32_t AIndex, const std::string& ASubject, const std::string& AFrom, TDateTime ADate,
                        const std::string& AId, const std::string& ARefs, int32_t ABytes, int32_t ALines,
                        const std::string& AExtra, bool&) {
    // The date is reduced to whether it could be parsed, as an unreadable one gives 0.
    LOver.push_back(std::to_string(AIndex) + "|" + ASubject + "|" + AFrom + "|" + (ADate > 0 ? "date" : "nodate") +
                    "|" + AId + "|" + ARefs + "|" + std::to_string(ABytes) + "|" + std::to_string(ALines) + "|" +
                    AExtra);
  };
  FClient.XOVER("1-2");
  // Two bars in a row after <1@x> are the empty references field. Article 2 has a ninth field,
  // which arrives as AExtra.
  EXPECT_EQ(LOver, (std::vector<std::string>{"1|one|a@x|date|<1@x>||101|3|",
                                             "2|two|b@x|date|<2@x>|<1@x>|102|1|Xref: h a:2"}));
  std::vector<std::string> LHdr;
  FClient.OnXHDREntry = [&](const std::string& AHeader, const std::string& AMsg, const std::string& AData,
                            bool& VContinue) {
    LHdr.push_back(AHeader + "|" + AMsg + "|" + AData);
    // Tested after the push: with one entry stored, 1 < 1 is false, so the second header line is
    // not reported.
    VContinue = LHdr.size() < 1;
  };
  FClient.XHDR("subject", "1-2");
  EXPECT_EQ(LHdr, (std::vector<std::string>{"subject|1|one"}));
  TStringList LNews;
  // The time must come out as "061020 134500 GMT" to match the scripted key, and the empty
  // distribution must add nothing after it. The doubled dot of "..<2@x>" is reduced to one on
  // receipt.
  FClient.GetNewNewsList("zarn.*", EncodeDate(2006, 10, 20) + EncodeTime(13, 45, 0, 0), true, "", &LNews);
  EXPECT_EQ(Lines(LNews), (std::vector<std::string>{"<1@x>", ".<2@x>"}));
  FClient.Disconnect();
  ASSERT_TRUE(FServer.WaitServed());
  const auto LSent = FServer.Lines();
  EXPECT_NE(std::find(LSent.begin(), LSent.end(), "OVER 1-2"), LSent.end());
}

TEST_F(ZnNNTPTest, ArticleForms) {
  // Six lines once received: three headers, the blank line, "Hello" and ".dot". That is why the
  // string list below has Count 6 and its last line at index 5.
  const std::string kArticle = "From: a@x\r\nSubject: one\r\nMessage-ID: <1@x>\r\n\r\nHello\r\n..dot\r\n.";
  FServer.Replies["ARTICLE 1"] = {"220 1 <1@x> article\r\n" + kArticle};
  FServer.Replies["ARTICLE <1@x>"] = {"220 1 <1@x> article\r\n" + kArticle};
  FServer.Replies["ARTICLE <9@x>"] = {"430 no such article"};
  FServer.Replies["HEAD 9"] = {"423 no such number"};
  // BODY and HEAD without an argument serve the overloads that take neither number nor ID and work
  // on the current article.
  FServer.Replies["BODY"] = {"420 no current article"};
  FServer.Replies["HEAD"] = {"221 1 <1@x> head\r\nFrom: a@x\r\nSubject: one\r\n."};
  FServer.Replies["BODY 1"] = {"222 1 <1@x> body\r\nHello\r\n..dot\r\n."};
  FServer.Replies["STAT 2"] = {"223 2 <2@x>"};
  FServer.Replies["STAT 9"] = {"423 none"};
  FServer.Replies["NEXT"] = {"421 no next"};
  Connect();
  TZnMessage LMsg;
  ASSERT_TRUE(FClient.GetArticle(1, &LMsg));
  EXPECT_EQ(LMsg.Subject(), "one");
  EXPECT_EQ(Lines(LMsg.Body()), (std::vector<std::string>{"Hello", ".dot"}));
  TStringList LLines;
  ASSERT_TRUE(FClient.GetArticle("1@x", &LLines));  // brackets added
  EXPECT_EQ(LLines.Count(), 6);
  EXPECT_EQ(LLines.Get(5), ".dot");
  EXPECT_FALSE(FClient.GetArticle("<9@x>", &LLines));
  EXPECT_FALSE(FClient.GetHeader(9, &LMsg));
  // 420, no current article, raises, whereas 423 and 430 for a named article, and 421 for Next,
  // return false.
  EXPECT_THROW(FClient.GetBody(&LMsg), EZnReplyRFCError);
  ASSERT_TRUE(FClient.GetHeader(&LMsg));
  EXPECT_EQ(LMsg.From()->Address(), "a@x");
  TStringStream LStream;
  ASSERT_TRUE(FClient.GetBody(1, &LStream));
  // The stream form ends each line with CRLF, undoes the doubled dot and leaves out the
  // terminator.
  EXPECT_EQ(LStream.DataString(), "Hello\r\n.dot\r\n");
  EXPECT_TRUE(FClient.SelectArticle(2));
  EXPECT_FALSE(FClient.SelectArticle(9));
  EXPECT_FALSE(FClient.Next());
  FClient.Disconnect();
  ASSERT_TRUE(FServer.WaitServed());
}

TEST_F(ZnNNTPTest, PostIHaveAndStreaming) {
  FServer.Replies["POST"] = {"340 send it"};
  FServer.Replies["IHAVE <7@x>"] = {"335 send it"};
  FServer.Replies["CHECK <1@x>"] = {"238 <1@x>"};
  FServer.Replies["CHECK <2@x>"] = {"438 <2@x>"};
  FServer.Replies["TAKETHIS <1@x>"] = {"239 <1@x>"};
  // The client has to report this second answer, 235, and not the 335 that invited the article.
  // POST has no entry and gets the default 240.
  FServer.ArticleReplies["IHAVE <7@x>"] = "235 thanks";
  Connect();
  FClient.SetNewsAgent("ZarnNews");
  TZnMessage LMsg;
  LMsg.SetSubject("posted");
  LMsg.NewsGroups().Add("zarn.test");
  LMsg.Body().Add(".starts with a dot");
  FClient.Post(&LMsg);
  TStringList LArticle;
  // IHAVE takes the ID from the article's own header: the name is matched whatever its case and
  // the blanks around the value are dropped, giving "IHAVE <7@x>". The similar line after the
  // blank line belongs to the body and must not be used.
  LArticle.SetText("Path: x\r\nMessage-Id:   <7@x>  \r\n\r\nbody with Message-ID: <no@x>\r\n");
  FClient.IHAVE(&LArticle);
  EXPECT_EQ(FClient.LastCmdResult().NumericCode(), 235);
  TStringList LIds, LResponses;
  LIds.Add("<1@x>");
  LIds.Add("<2@x>");
  FClient.Check(&LIds, &LResponses);
  // One response per ID, in the order asked; a 438 is a result to be stored here and does not
  // raise.
  EXPECT_EQ(Lines(LResponses), (std::vector<std::string>{"238 <1@x>", "438 <2@x>"}));
  EXPECT_THROW(FClient.Check(&LIds, nullptr), EZnNNTPStringListNotInitialized);
  // The last line has no line end. The client must supply one, or the closing "." would be joined
  // to the text and the server would keep waiting for the terminator.
  TStringStream LStream("Subject: streamed\r\n\r\nno line end");
  FClient.TakeThis("<1@x>", &LStream);
  FClient.Disconnect();
  ASSERT_TRUE(FServer.WaitServed());
  const auto LArticles = FServer.Articles();
  // Articles arrive in the order POST, IHAVE, TAKETHIS. The assertion stops the test before the
  // indexes below could run past the end.
  ASSERT_EQ(LArticles.size(), 3u);
  EXPECT_NE(LArticles[0].find("X-Newsreader: ZarnNews\n"), std::string::npos) << LArticles[0];
  EXPECT_NE(LArticles[0].find("\n..starts with a dot\n"), std::string::npos) << LArticles[0];
  EXPECT_EQ(LArticles[1], "Path: x\nMessage-Id:   <7@x>  \n\nbody with Message-ID: <no@x>\n");
  EXPECT_EQ(LArticles[2], "Subject: streamed\n\nno line end\n");
}

TEST_F(ZnNNTPTest, BadArgumentsAndMissingEventsSendNothing) {
  Connect();
  // A line break inside an argument would end the command early and pass the rest off as a second
  // one, here POST. Such arguments must raise before anything is written.
  EXPECT_THROW(FClient.SelectGroup("zarn.test\r\nPOST"), EZnException);
  // The cast picks the TStrings overload, since a bare nullptr would fit more than one pointer
  // type.
  EXPECT_THROW(FClient.GetArticle(std::string("<1@x>\nQUIT"), static_cast<TStrings*>(nullptr)), EZnException);
  EXPECT_THROW(FClient.XHDR("subject\r", "1-2", nullptr), EZnException);
  TStringList LIds, LResponses;
  // The explicit length 6 keeps the NUL after the five visible characters; without it the string
  // would end before the NUL.
  LIds.Add(std::string("<1@x>\0", 6));
  EXPECT_THROW(FClient.Check(&LIds, &LResponses), EZnException);
  struct {
    std::function<void()> Call;
    const char* Text;
  } const LCases[] = {
      {[&] { FClient.GetNewsgroupList(); }, "No OnNewsgroupList event has been defined."},
      {[&] { FClient.GetNewGroupsList(0, false, ""); }, "No OnNewGroupsList event has been defined."},
      {[&] { FClient.GetNewNewsList("*", 0, false, ""); }, "No OnNewNewsList event has been defined."},
      {[&] { FClient.XOVER("1-2"); }, "No OnXOVER event has been defined."},
      {[&] { FClient.XHDR("subject", "1-2"); }, "No OnXHDREntry event has been defined."},
  };
  for (const auto& L : LCases) {
    try {
      L.Call();
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << L.Text;
    } catch (const EZnNNTPException& E) {
      EXPECT_STREQ(E.what(), L.Text);
    }
  }
  FClient.Disconnect();
  ASSERT_TRUE(FServer.WaitServed());
  // Only the lines of Connect and Disconnect were received, so each rejected call above failed
  // before writing to the connection.
  EXPECT_EQ(FServer.Lines(), (std::vector<std::string>{"MODE READER", "LIST EXTENSIONS", "Quit"}));
}

TEST(ZnNNTPParsers, LinesAndDateText) {
  // The year is cut to two digits, " GMT" is added on request, and a distribution that is not
  // empty follows in angle brackets.
  EXPECT_EQ(ZnNNTPDateText(EncodeDate(2006, 10, 20) + EncodeTime(13, 45, 0, 0), true, "world"),
            "061020 134500 GMT <world>");
  EXPECT_EQ(ZnNNTPDateText(EncodeDate(1999, 1, 2), false, ""), "990102 000000");
  // Tab, backspace, tab counts as a single separator, otherwise From would hold the backspace. An
  // unreadable date gives 0, and everything after the eighth field stays together in ExtraData,
  // tabs included.
  const TZnNNTPOverviewLine L = ZnNNTPParseOverviewLine("5\tsubj\t\b\tfrom\tnot a date\t<5@x>\t\t123\t7\tXref: a\tmore");
  EXPECT_EQ(L.ArticleIndex, 5u);
  EXPECT_EQ(L.Subject, "subj");
  EXPECT_EQ(L.From, "from");
  EXPECT_EQ(L.Date, 0);
  EXPECT_EQ(L.MsgId, "<5@x>");
  EXPECT_EQ(L.References, "");
  EXPECT_EQ(L.ByteCount, 123u);
  EXPECT_EQ(L.LineCount, 7u);
  EXPECT_EQ(L.ExtraData, "Xref: a\tmore");
  // A line that ends early, or whose number cannot be read, leaves zeros and empty strings and
  // does not raise.
  const TZnNNTPOverviewLine LShort = ZnNNTPParseOverviewLine("x");
  EXPECT_EQ(LShort.ArticleIndex, 0u);
  EXPECT_EQ(LShort.Subject, "");
  // The doubled blank is skipped, 99999999999 is too large for 32 bits and is held at UINT32_MAX,
  // and Type takes the whole rest of the line.
  const TZnNNTPGroupLine G = ZnNNTPParseGroupLine("comp.lang.c  99999999999 12 y extra");
  EXPECT_EQ(G.Name, "comp.lang.c");
  EXPECT_EQ(G.High, UINT32_MAX);
  EXPECT_EQ(G.Low, 12u);
  EXPECT_EQ(G.Type, "y extra");
  uint32_t C, F, La;
  // The three variables start uninitialised, so the parser must set them all; the missing third
  // number becomes 0.
  ZnNNTPParseGroupReply("3 1", C, F, La);
  EXPECT_EQ(C, 3u);
  EXPECT_EQ(F, 1u);
  EXPECT_EQ(La, 0u);
  std::string A, V;
  // Split at the first blank only, so the value keeps its own blanks.
  ZnNNTPParseHeaderLine("<1@x> a value", A, V);
  EXPECT_EQ(A, "<1@x>");
  EXPECT_EQ(V, "a value");
}

}  // namespace
}  // namespace ZnTest
