// The news server over a raw socket (exact lines: the checks, the article commands, dates,
// ranges, the login, one reply per command, the idle limit), and driven by python3's
// nntplib over an in-memory spool, in plain text and after STARTTLS.
#include <Zarn/Protocols/Mail/ZnNNTPServer.h>

#include <gtest/gtest.h>

#include <future>

#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>
#include <Zarn/Protocols/Mail/ZnNNTP.h>
#include <Zarn/System/ZnSysVCL.h>

#include "Protocols/Foundation/ZnSSLTestSupport.h"
#include "Protocols/Mail/ZnNNTPTestSupport.h"
#include "Support/ZnPeerProcess.h"

namespace ZnTest {
namespace {

// One exchange of a scripted session. The two fields are independent: a null Send reads one more
// line of the reply before it, and a null Expect sends a line without reading anything back.
struct TStep {
  // Null is not the same as "": an empty string would send a blank line.
  const char* Send;
  // Without the line end, but with dot-stuffing as on the wire, so the stored line ".leading dot"
  // is expected as "..leading dot". An empty string expects a blank line, such as the one between
  // head and body.
  const char* Expect;
};

// Keeps one server and the spool that answers its events. FServer is declared after FSpool and so
// is destroyed first, while the spool it was wired to still exists.
class ZnNNTPServerTest : public ::testing::Test {
protected:
  // Wires the spool before the server goes active, so the first client already meets the events.
  // Tests that replace or leave out an event do these two steps themselves, with their change in
  // between. ALogin selects the variant in which commands are refused until AUTHINFO succeeds.
  void Start(bool ALogin = false) {
    FSpool.Serve(FServer, ALogin);
    FServer.SetActive(true);
  }
  // Asked after activation, and asked again after a restart instead of being kept.
  int Port() const { return PortOf(FServer); }
  // Plays the steps strictly in order on one connection, so a reply line too many or too few shows
  // up as a mismatch at the next step. ASSERT_EQ returns from Run only: the remaining steps are
  // dropped, but the calling test goes on with its own checks.
  void Run(TRawClient& C, const std::vector<TStep>& ASteps) {
    for (const TStep& S : ASteps) {
      if (S.Send) C.Send(S.Send);
      if (S.Expect) {
        // A mismatch prints the command that was sent; for a later line of a multi-line reply
        // there is none, hence "(continued)".
        ASSERT_EQ(C.Line(), S.Expect) << (S.Send ? S.Send : "(continued)");
      }
    }
  }

  TNewsSpool FSpool;
  TZnNNTPServer FServer;
};

// One long session in which the selected group and current article carry over from step to step,
// so a step added or moved changes what later ones see. The recorded calls at the end prove which
// commands reached an event: the first NEXT, sent with no current article, is answered 420 and
// leaves no "next" entry, and "XOVER x-3" leaves no entry either.
TEST_F(ZnNNTPServerTest, CommandsLineByLine) {
  Start();
  TRawClient C(Port());
  ASSERT_TRUE(C.Connected());
  // Ranges can be traced into the recorded calls: "XOVER 1-2" asks for 1 to 2, "OVER 10" for 10 to
  // -1, and a bare XOVER for 2 to 2, since article 2 is current by then. XHDR with a message-id
  // passes 0, 0 and the id. Note the order of numbers too: GROUP answers count, first, last (3 1
  // 3), while LIST gives last before first (3 1).
  Run(C, {
             {nullptr, "200 server ready - posting allowed"},
             {"MODE READER", "200 server ready - posting allowed"},
             {"LIST EXTENSIONS", "202 Extensions supported:"}, {nullptr, " OVER"}, {nullptr, " LISTGROUP"},
             {nullptr, "."},
             {"ARTICLE 1", "412 no newsgroup has been selected"},
             {"XOVER", "412 no newsgroup has been selected"},
             {"GROUP nothing.here", "411 no such news group"},
             {"group zarn.test", "211 3 1 3 zarn.test"},
             {"ARTICLE", "420 no current article has been selected"},
             // The message-id form (RFC 3977 6.2.1): number 0 in the reply, the current
             // article stays unset (the ARTICLE after them).
             {"HEAD <1@zarn.test>", "221 0 <1@zarn.test> article retrieved - head follows"},
             {nullptr, "From: alice@example.com"}, {nullptr, "Subject: first"}, {nullptr, "Newsgroups: zarn.test"},
             {nullptr, "Message-ID: <1@zarn.test>"}, {nullptr, "Date: Fri, 20 Oct 2006 13:45:00 +0000"},
             {nullptr, "."},
             {"BODY <3@zarn.test>", "222 0 <3@zarn.test> article retrieved - body follows"}, {nullptr, "Third body"},
             {nullptr, "."},
             {"STAT <2@zarn.test>", "223 0 <2@zarn.test> article retrieved - statistics only"},
             {"ARTICLE", "420 no current article has been selected"},
             {"ARTICLE <none@zarn.test>", "430 no such article found"},
             {"STAT <none@zarn.test>", "430 no such article found"},
             {"ARTICLE <not an id>", "501 command syntax error"},
             {"ARTICLE 9", "423 no such article number in this group"},
             {"STAT 9", "423 no such article number in this group"},
             {"NEXT", "420 no current article has been selected"},
             {"ARTICLE 1", "220 1 <1@zarn.test> article retrieved - head and body follow"},
             {nullptr, "From: alice@example.com"}, {nullptr, "Subject: first"}, {nullptr, "Newsgroups: zarn.test"},
             {nullptr, "Message-ID: <1@zarn.test>"}, {nullptr, "Date: Fri, 20 Oct 2006 13:45:00 +0000"},
             {nullptr, ""}, {nullptr, "Hello"}, {nullptr, "..leading dot"}, {nullptr, "bye"}, {nullptr, "."},
             {"HEAD 2", "221 2 <2@zarn.test> article retrieved - head follows"},
             {nullptr, "From: bob@example.com"}, {nullptr, "Subject: second"}, {nullptr, "Newsgroups: zarn.test"},
             {nullptr, "Message-ID: <2@zarn.test>"}, {nullptr, "References: <1@zarn.test>"},
             {nullptr, "Date: Fri, 20 Oct 2006 14:00:00 +0000"}, {nullptr, "."},
             {"BODY 3", "222 3 <3@zarn.test> article retrieved - body follows"}, {nullptr, "Third body"},
             {nullptr, "."},
             // Asked by number, each article command moves the current article (BODY 3 here).
             {"LAST", "223 2 <2@zarn.test> article retrieved - request text separately"},
             {"STAT 3", "223 3 <3@zarn.test> article retrieved - statistics only"},
             {"NEXT", "421 no next article in this group"},
             {"LAST", "223 2 <2@zarn.test> article retrieved - request text separately"},
             {"LAST", "223 1 <1@zarn.test> article retrieved - request text separately"},
             {"LAST", "422 no previous article in this group"},
             {"NEXT", "223 2 <2@zarn.test> article retrieved - request text separately"},
             {"ARTICLE", "220 2 <2@zarn.test> article retrieved - head and body follow"},
             {nullptr, "From: bob@example.com"}, {nullptr, "Subject: second"}, {nullptr, "Newsgroups: zarn.test"},
             {nullptr, "Message-ID: <2@zarn.test>"}, {nullptr, "References: <1@zarn.test>"},
             {nullptr, "Date: Fri, 20 Oct 2006 14:00:00 +0000"}, {nullptr, ""}, {nullptr, "Reply"}, {nullptr, "."},
             {"XOVER 1-2", "224 Overview information follows"},
             {nullptr, "1\tfirst\talice@example.com\tFri, 20 Oct 2006 13:45:00 +0000\t<1@zarn.test>\t\t101\t3"},
             {nullptr, "2\tsecond\tbob@example.com\tFri, 20 Oct 2006 14:00:00 +0000\t<2@zarn.test>\t<1@zarn.test>"
                       "\t102\t1"},
             {nullptr, "."},
             {"XOVER 10-20", "224 Overview information follows"}, {nullptr, "."},
             {"OVER 10", "224 Overview information follows"}, {nullptr, "."},
             {"XOVER", "224 Overview information follows"},
             {nullptr, "2\tsecond\tbob@example.com\tFri, 20 Oct 2006 14:00:00 +0000\t<2@zarn.test>\t<1@zarn.test>"
                       "\t102\t1"},
             {nullptr, "."},
             {"XOVER x-3", "420 no current article has been selected"},
             {"XHDR subject 2-3", "221 Headers follow"}, {nullptr, "2 second"}, {nullptr, "3 third"}, {nullptr, "."},
             {"HDR subject", "225 Headers follow"}, {nullptr, "2 second"}, {nullptr, "."},
             {"XHDR subject <3@zarn.test>", "221 Headers follow"}, {nullptr, "."},
             // Without a header name there is no listing to promise.
             {"XHDR", "501 command syntax error"},
             {"HDR", "501 command syntax error"},
             {"LIST", "215 list of newsgroups follows"}, {nullptr, "zarn.test 3 1 y"}, {nullptr, "zarn.empty 0 1 n"},
             {nullptr, "."},
             {"LIST NEWSGROUPS", "215 list of newsgroups follows"}, {nullptr, "."},
             {"LIST overview.fmt", "215 list of newsgroups follows"}, {nullptr, "Subject:"}, {nullptr, "From:"},
             {nullptr, "Date:"}, {nullptr, "Message-ID:"}, {nullptr, "References:"}, {nullptr, "Bytes:"},
             {nullptr, "Lines:"}, {nullptr, "."},
             {"LISTGROUP zarn.empty", "412 Not currently in newsgroup"},
             {"LISTGROUP", "211 server ready - posting allowed"}, {nullptr, "1"}, {nullptr, "2"}, {nullptr, "3"},
             {nullptr, "."},
             {"HELP", "100 help text follows"}, {nullptr, "No help available."}, {nullptr, "."},
             {"SLAVE", "202 slave status noted"},
             {"AUTHINFO USER alice", "500 command not recognized"},
             {"AUTHINFO SIMPLE", "452 Authorization rejected"},
             {"AUTHINFO GENERIC x", "501 command syntax error"},
             {"STARTTLS", "500 command not recognized"},
         });
  // What the events were asked: NEXT after STAT 3 starts from 3; the XOVER ranges.
  EXPECT_EQ(FSpool.Calls(),
            (std::vector<std::string>{"next 3", "next 1", "xover 1 2", "xover 10 20", "xover 10 -1", "xover 2 2",
                                      "xhdr subject 2 3 ", "xhdr subject 2 2 ", "xhdr subject 0 0 <3@zarn.test>"}));
}

// Covers the commands that send an article to the server and those that carry dates. Replies are
// checked on the socket, then the articles and event arguments on the spool, which shows both what
// was read and what was refused before any event ran.
TEST_F(ZnNNTPServerTest, PostIHaveAndDates) {
  Start();
  TRawClient C(Port());
  // The time the event should get for "061020 134500 GMT": the server shifts GMT to local time, so
  // at an offset of two hours it is 15:45. Computed here so that the test passes in any time zone.
  // Without GMT the time is taken as it stands.
  const std::string LLocal =
      FormatDateTime("yyyy-mm-dd hh:nn:ss", EncodeDate(2006, 10, 20) + EncodeTime(13, 45, 0, 0) + TZnSys::OffsetFromUTC());
  Run(C, {
             {nullptr, "200 server ready - posting allowed"},
             {"POST", "340 send article to be posted. End with <CR-LF>.<CR-LF>"},
             {"Subject: hello", nullptr},
         });
  // Ends the header. Nothing is answered while an article is being sent, so these lines go out
  // with plain Send, and the reply is read once the lone dot has gone.
  C.Send("");
  // The first dot is the transport's doubling: the article must arrive with ".body".
  C.Send("..body");
  C.Send(".");
  Run(C, {
             {nullptr, "240 article posted ok"},
             {"POST", "340 send article to be posted. End with <CR-LF>.<CR-LF>"},
         });
  // The refusal comes after the article was read to its end: it is in Posted() below although the
  // reply is 441.
  C.Send("Subject: reject me");
  C.Send(".");
  // The id without angle brackets gets 501 before the event is asked, so Calls() holds only the
  // two well-formed IHAVE ids.
  Run(C, {
             {nullptr, "441 no thanks"},
             {"IHAVE <1@zarn.test>", "435 article not wanted - do not send it"},
             {"IHAVE 9@zarn.test", "501 command syntax error"},
             {"IHAVE <9@zarn.test>", "335 News to me!  <CRLF.CRLF> to end."},
         });
  // This article follows the 335 reply and ends up in the same Posted() list as those sent by
  // POST.
  C.Send("Subject: offered");
  C.Send(".");
  // "<local>" is not part of the date: it reaches the event as the distribution text in brackets.
  // A missing time is refused with 500. The last date has month 13 and day 40, and its reply is
  // left unread for the check after this list.
  Run(C, {
             {nullptr, "235 article transferred ok"},
             {"NEWGROUPS 061020 134500 GMT", "231 list of new newsgroups follows"}, {nullptr, "zarn.new 1 1 y"},
             {nullptr, "."},
             {"NEWGROUPS 20061020 134500 <local>", "231 list of new newsgroups follows"}, {nullptr, "zarn.new 1 1 y"},
             {nullptr, "."},
             // A two-digit year after this year's is of the previous century.
             {"NEWGROUPS 990101 000000", "231 list of new newsgroups follows"}, {nullptr, "zarn.new 1 1 y"},
             {nullptr, "."},
             {"NEWGROUPS 061020", "500 command not recognized"},
             {"NEWGROUPS 061340 000000", nullptr},
         });
  // An impossible date is the exception reply: 500 with the conversion error's text.
  EXPECT_EQ(C.Line().substr(0, 4), "500 ");
  // The clock can't be predicted, so only the shape is checked: "111 " is 4 characters and
  // yyyymmddhhmmss 14, together 18.
  C.Send("DATE");
  const std::string LDate = C.Line();
  EXPECT_EQ(LDate.size(), 18u) << LDate;
  EXPECT_EQ(LDate.substr(0, 4), "111 ");
  // The lone dot that ends an article isn't part of it, and each line, the last included, is
  // stored with CR-LF.
  EXPECT_EQ(FSpool.Posted(), (std::vector<std::string>{"Subject: hello\r\n\r\n.body\r\n",
                                                       "Subject: reject me\r\n", "Subject: offered\r\n"}));
  // There are three newgroups entries for five NEWGROUPS commands: the one without a time and the
  // one with the impossible date never reached the event.
  EXPECT_EQ(FSpool.Calls(), (std::vector<std::string>{"ihave <1@zarn.test>", "ihave <9@zarn.test>",
                                                      "newgroups " + LLocal + " []",
                                                      "newgroups 2006-10-20 13:45:00 [<local>]",
                                                      "newgroups 1999-01-01 00:00:00 []"}));
}

// Calls the date parser directly, with no server running and the present passed in as an argument.
TEST_F(ZnNNTPServerTest, TwoDigitYearsFollowTheCurrentCentury) {
  // A fixed "now" keeps the expected centuries right whatever year the test runs in.
  const TDateTime LNow = EncodeDate(2026, 6, 1);
  // The limit is the year of LNow itself: 26 is not after 26 and gives 2026, while 27 is and gives
  // 1927. An eight-character date carries its own century, and a year that isn't digits gives
  // 1969.
  struct {
    const char* Date;
    int Year;
  } const LCases[] = {{"260101", 2026}, {"250101", 2025}, {"270101", 1927}, {"990101", 1999}, {"000101", 2000},
                      {"19990101", 1999}, {"xx0101", 1969}};
  for (const auto& L : LCases) {
    uint16_t Y, M, D;
    // DecodeDate needs all three outputs, but only the year is of interest; month and day are the
    // same in each case.
    DecodeDate(TZnNNTPServer::NNTPDateTime(L.Date, "000000", LNow), Y, M, D);
    EXPECT_EQ(Y, L.Year) << L.Date;
  }
  // Short and odd texts read as the defaults, never past their end.
  EXPECT_EQ(TZnNNTPServer::NNTPDateTime("99", "", LNow), EncodeDate(1999, 1, 1));
  // An empty time means midnight, but a time that is merely short has its missing parts read as 1:
  // "1" becomes 01:01:01.
  EXPECT_EQ(TZnNNTPServer::NNTPDateTime("990203", "1", LNow), EncodeDate(1999, 2, 3) + EncodeTime(1, 1, 1, 0));
  // Month 13 and day 32 are not clamped or rolled over into the next year; the conversion error
  // reaches the caller, which over the wire becomes a 500 reply.
  EXPECT_THROW(TZnNNTPServer::NNTPDateTime("991332", "", LNow), EConvertError);
}

// Walks the login through its states on a single connection: refused commands, a password out of
// order, a wrong password, success, and attempts to log in again.
TEST_F(ZnNNTPServerTest, LoginIsNeededAndNeverChangesUser) {
  Start(true);
  TRawClient C(Port());
  // After the wrong password alice is still remembered, so the right password is accepted without
  // a second USER. Once logged in, USER and PASS are both refused, and the last GROUP shows that
  // these refusals don't end the login.
  Run(C, {
             {nullptr, "200 server ready - posting allowed"},
             {"GROUP zarn.test", "450 Authorization required for this command"},
             {"LIST", "450 Authorization required for this command"},
             {"AUTHINFO USER", "502 access restriction or permission denied"},
             // A password given before the user is forgotten by the next USER.
             {"AUTHINFO PASS secret", "502 access restriction or permission denied"},
             {"AUTHINFO USER alice", "381 More authentication information required"},
             {"AUTHINFO PASS wrong", "502 access restriction or permission denied"},
             {"GROUP zarn.test", "450 Authorization required for this command"},
             {"AUTHINFO PASS secret", "281 Authentication accepted"},
             {"GROUP zarn.test", "211 3 1 3 zarn.test"},
             // Logged in: the session keeps its user.
             {"AUTHINFO USER bob", "502 access restriction or permission denied"},
             {"AUTHINFO PASS other", "502 access restriction or permission denied"},
             {"GROUP zarn.test", "211 3 1 3 zarn.test"},
         });
}

// Sends two lines the server can't act on and shows that the connection stays in step afterwards.
TEST_F(ZnNNTPServerTest, UnknownCommandAndUnreadIHave) {
  // Serve is called directly instead of Start, because the IHAVE event has to be removed after the
  // wiring and before the server goes active.
  FSpool.Serve(FServer);
  FServer.OnIHavePost = nullptr;
  // Hands the line from the server's handler over to the test's thread. A promise takes one value
  // only, so the session may contain just one command that reaches this handler.
  std::promise<std::string> LUnknown;
  FServer.CommandHandlers().OnCommandHandlersException = [&](const std::string& ALine, TZnContext*) {
    LUnknown.set_value(ALine);
  };
  FServer.SetActive(true);
  TRawClient C(Port());
  Run(C, {
             {nullptr, "200 server ready - posting allowed"},
             // An unknown command is one 500 line (400 would tell the client the service is gone).
             {"XYZZY plugh", "500 command not recognized"},
             // Without OnIHavePost nobody would read the article: it is refused before 335,
             // and the lines that follow are commands again.
             {"IHAVE <9@zarn.test>", "435 article not wanted - do not send it"},
             {"DATE", nullptr},
         });
  // A date reply here means DATE was run as a command and not swallowed as the first line of an
  // article.
  EXPECT_EQ(C.Line().substr(0, 4), "111 ");
  auto LFuture = LUnknown.get_future();
  // The wait has a limit, so a handler that is never called fails the test instead of hanging it
  // in get().
  ASSERT_EQ(LFuture.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(LFuture.get(), "XYZZY plugh");
}

// By id without a selected group; without OnCheckMsgID no article has an id.
TEST_F(ZnNNTPServerTest, ArticleByMessageID) {
  Start();
  TRawClient C(Port());
  ASSERT_TRUE(C.Connected());
  // The last step shows that fetching by id selected nothing: the same article asked for by number
  // is still refused with 412.
  Run(C, {
             {nullptr, "200 server ready - posting allowed"},
             {"ARTICLE <2@zarn.test>", "220 0 <2@zarn.test> article retrieved - head and body follow"},
             {nullptr, "From: bob@example.com"}, {nullptr, "Subject: second"}, {nullptr, "Newsgroups: zarn.test"},
             {nullptr, "Message-ID: <2@zarn.test>"}, {nullptr, "References: <1@zarn.test>"},
             {nullptr, "Date: Fri, 20 Oct 2006 14:00:00 +0000"}, {nullptr, ""}, {nullptr, "Reply"}, {nullptr, "."},
             {"ARTICLE 2", "412 no newsgroup has been selected"},
         });
  // The server is stopped while the event is removed and then started again, so no session is
  // running during the change. The second client needs a connection of its own and asks for the
  // port anew.
  FServer.SetActive(false);
  FServer.OnCheckMsgID = nullptr;
  FServer.SetActive(true);
  TRawClient D(Port());
  ASSERT_TRUE(D.Connected());
  Run(D, {
             {nullptr, "200 server ready - posting allowed"},
             {"ARTICLE <2@zarn.test>", "430 no such article found"},
             {"STAT <2@zarn.test>", "430 no such article found"},
         });
}

// Our client takes 423, 421 and 422 for "no such article" and "end of the group".
TEST_F(ZnNNTPServerTest, OurClientWalksTheGroup) {
  Start();
  TZnNNTP LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(Port());
  LClient.Connect();
  LClient.SelectGroup("zarn.test");
  // Answered with 423, which the client turns into false instead of an exception.
  EXPECT_FALSE(LClient.SelectArticle(9));
  EXPECT_TRUE(LClient.SelectArticle(3));
  // Article 3 is the last one, so Next fails and leaves 3 current. The two Previous calls then
  // reach 2 and 1, and the third finds nothing before 1.
  EXPECT_FALSE(LClient.Next());
  EXPECT_TRUE(LClient.Previous());
  EXPECT_TRUE(LClient.Previous());
  EXPECT_FALSE(LClient.Previous());
  LClient.Disconnect();
}

// Shows the fallback for each command when no event is assigned. Most are answered as unknown, but
// GROUP reports a missing group, POST is refused with 440, and LIST is a valid empty listing.
TEST_F(ZnNNTPServerTest, MissingEventsAnswer500) {
  // Takes the place of FSpool.Serve: the server gets somewhere to listen, but no events.
  AddLoopbackBinding(FServer);
  FServer.SetActive(true);
  TRawClient C(Port());
  // The extension list is empty as well: OVER and LISTGROUP, listed when the spool is wired, are
  // not offered without their events.
  Run(C, {
             {nullptr, "200 server ready - posting allowed"},
             {"GROUP zarn.test", "411 no such news group"},
             {"ARTICLE 1", "500 command not recognized"},
             {"STAT 1", "500 command not recognized"},
             {"NEXT", "500 command not recognized"},
             {"LISTGROUP", "500 command not recognized"},
             {"IHAVE <1@x>", "500 command not recognized"},
             {"NEWGROUPS 990101 000000", "500 command not recognized"},
             {"POST", "440 posting not allowed"},
             {"LIST", "215 list of newsgroups follows"}, {nullptr, "."},
             {"LIST EXTENSIONS", "202 Extensions supported:"}, {nullptr, "."},
             {"QUIT", "205 closing connection - goodbye!"},
         });
  // After the 205 reply it is the server that ends the connection; the client has not closed its
  // side.
  EXPECT_TRUE(C.SeesClose());
}

TEST_F(ZnNNTPServerTest, EventExceptionIsTheExceptionReply) {
  FSpool.Serve(FServer);
  // Replaces the spool's own handler, so this must come after Serve. The text of the exception
  // becomes the text of the 500 reply.
  FServer.OnSelectGroup = [](TZnNNTPContext*, const std::string&, int32_t&, int32_t&, int32_t&, bool&) {
    throw EZnException("groups are offline");
  };
  FServer.SetActive(true);
  TRawClient C(Port());
  // The DATE that follows shows that the exception cost one command and not the connection.
  Run(C, {
             {nullptr, "200 server ready - posting allowed"},
             {"GROUP zarn.test", "500 groups are offline"},
             {"DATE", nullptr},
         });
  EXPECT_EQ(C.Line().substr(0, 4), "111 ");
}

TEST_F(ZnNNTPServerTest, SilentClientIsClosedWithoutReply) {
  // Set before the start, so that the one connection made here is already under the short limit.
  FServer.SetReadTimeout(200);
  Start();
  // A fresh server is asked, since FServer's limit was just lowered; this pins the default.
  EXPECT_EQ(TZnNNTPServer().ReadTimeout(), 600000);
  TRawClient C(Port());
  EXPECT_EQ(C.Line(), "200 server ready - posting allowed");
  // The client never sends anything, so the next thing after the greeting has to be the close.
  EXPECT_TRUE(C.SeesClose());
}

// The default port follows the TLS mode: 119 for plain NNTP and 563 for NNTP over TLS. The mode
// can only be switched on while a TLS handler is set, and it is dropped together with the handler.
TEST_F(ZnNNTPServerTest, PortsAndImplicitTLS) {
  EXPECT_EQ(FServer.DefaultPort(), 119);
  EXPECT_EQ(FServer.OverviewFormat().Count(), 7);
  // FAIL catches the case where nothing is thrown. The check after the catch then shows that the
  // refused call left the setting off.
  try {
    FServer.SetImplicitTLS(true);
    FAIL() << "implicit TLS without a TLS handler";
  } catch (const EZnNNTPImplicitTLSRequiresSSL& E) {
    EXPECT_STREQ(E.what(), "Implicit NNTP requires that IOHandler be set to a TZnSSLIOHandlerSocketBase.");
  }
  EXPECT_FALSE(FServer.ImplicitTLS());
  TZnServerIOHandlerSSLOpenSSL LHandler;
  FServer.SetIOHandler(&LHandler);
  FServer.SetImplicitTLS(true);
  EXPECT_EQ(FServer.DefaultPort(), 563);
  FServer.SetImplicitTLS(false);
  EXPECT_EQ(FServer.DefaultPort(), 119);
  // Switched on once more so that removing the handler has something to reset.
  FServer.SetImplicitTLS(true);
  // Also needed for lifetime: LHandler is a local and goes away before the fixture's FServer,
  // which must not keep a pointer to it.
  FServer.SetIOHandler(nullptr);
  EXPECT_FALSE(FServer.ImplicitTLS());
}

// -- Real clients and TLS -------------------------------------------------------------------

class ZnNNTPServerTLSTest : public TTLSServerFixture<ZnNNTPServerTest> {
protected:
  // The check comes before the base SetUp, so nothing is prepared on a machine without python3.
  // GTEST_SKIP returns from here, and the test body is not run.
  void SetUp() override {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
    TTLSServerFixture<ZnNNTPServerTest>::SetUp();
  }
};

// Uses a client that was not written alongside the server. The first connection stays in plain
// text and quits; the second switches to TLS and then logs in again, as a new session has to.
TEST_F(ZnNNTPServerTLSTest, NntplibSession) {
  Start(true);
  // In a raw string the \r\n sequences reach Python as written, and Python turns them into line
  // ends. The current article can be followed through the output: article(1) then next() gives 2,
  // head(3) then last() gives 2, and after stat(2) the fetches by id change nothing, so next()
  // gives 3 and last() 2 again.
  const char* kScript = R"(
import nntplib, ssl, sys, datetime
port, ca = int(sys.argv[1]), sys.argv[2]
n = nntplib.NNTP('127.0.0.1', port, timeout=20)
print(n.getwelcome())
try:
    n.group('zarn.test')
except nntplib.NNTPTemporaryError as e:
    print(e)
n.login('alice', 'secret')
print(n.group('zarn.test'))
n.quit()
n = nntplib.NNTP('127.0.0.1', port, timeout=20)
n.host = 'localhost'  # the name the certificate holds
n.starttls(ssl.create_default_context(cafile=ca))
n.login('alice', 'secret')
resp, count, first, last, name = n.group('zarn.test')
print(count, first, last, name)
resp, over = n.over((1, 3))
for num, fields in over:
    print(num, fields['subject'], fields['message-id'], fields['references'], fields[':bytes'], fields[':lines'])
print(n.xhdr('subject', '1-3')[1])
# ARTICLE, HEAD and BODY by number make that article the current one.
resp, info = n.article(1)
print(info.number, info.message_id, info.lines[-3:], n.next()[1])
print(n.head(3)[1].lines[1], n.last()[1], n.body(3)[1].lines, n.last()[1])
print(n.stat(2))
# Following a reference by its id leaves the current article where it was.
resp, info = n.article('<1@zarn.test>')
print(info.number, info.message_id, info.lines[-1:], n.head('<3@zarn.test>')[1].lines[1], n.stat('<3@zarn.test>')[0])
print(n.next(), n.last())
resp, groups = n.newgroups(datetime.date(1999, 1, 1))
print([g.group for g in groups])
print(n.post(b'From: x@example.com\r\nNewsgroups: zarn.test\r\nSubject: posted\r\n\r\n.dot line\r\n'))
print(n.quit())
)";
  int LExit = 0;
  const std::string LOut = Python(kScript, LExit);
  // An uncaught Python exception ends the script with a non-zero code, so this stops the test with
  // the script's output before the long comparison.
  ASSERT_EQ(LExit, 0) << LOut;
  EXPECT_EQ(LOut,
            "200 server ready - posting allowed\n"
            "450 Authorization required for this command\n"
            "('211 3 1 3 zarn.test', 3, 1, 3, 'zarn.test')\n"
            "3 1 3 zarn.test\n"
            "1 first <1@zarn.test>  101 3\n"
            "2 second <2@zarn.test> <1@zarn.test> 102 1\n"
            "3 third <3@zarn.test>  103 1\n"
            "[('1', 'first'), ('2', 'second'), ('3', 'third')]\n"
            "1 <1@zarn.test> [b'Hello', b'.leading dot', b'bye'] 2\n"
            "b'Subject: third' 2 [b'Third body'] 2\n"
            "('223 2 <2@zarn.test> article retrieved - statistics only', 2, '<2@zarn.test>')\n"
            "0 <1@zarn.test> [b'bye'] b'Subject: third' 223 0 <3@zarn.test> article retrieved - statistics only\n"
            "('223 3 <3@zarn.test> article retrieved - request text separately', 3, '<3@zarn.test>') "
            "('223 2 <2@zarn.test> article retrieved - request text separately', 2, '<2@zarn.test>')\n"
            "['zarn.new']\n"
            "240 article posted ok\n"
            "205 closing connection - goodbye!\n");
  // Must be an ASSERT, because the next check indexes the first element.
  ASSERT_EQ(FSpool.Posted().size(), 1u);
  // The client doubles the leading dot of ".dot line" for sending and the server undoes it, so the
  // stored article equals the bytes given to post().
  EXPECT_EQ(FSpool.Posted()[0],
            "From: x@example.com\r\nNewsgroups: zarn.test\r\nSubject: posted\r\n\r\n.dot line\r\n");
}

// After STARTTLS nothing said in plain text counts: login and selection are gone, and a
// command written behind STARTTLS in the same segment never runs.
TEST_F(ZnNNTPServerTLSTest, STARTTLSForgetsThePlainSession) {
  Start(true);
  // GROUP is written in the same call as STARTTLS, and only the 382 line is read before the
  // handshake. If that GROUP were still run, its reply would come first inside TLS; instead the
  // first line there must be 580, the answer to the second STARTTLS. The 450 then shows that the
  // login is gone, and the 412 after a new login that the group is too. The ten lines read are
  // five single replies and five lines of the extension list.
  const char* kScript = R"(
import socket, ssl, sys
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=20)
f = s.makefile('rb')
def line(g): print(g.readline().decode().rstrip('\r\n'))
line(f)
s.sendall(b'LIST EXTENSIONS\r\n')
for _ in range(5): line(f)
s.sendall(b'AUTHINFO USER alice\r\nAUTHINFO PASS secret\r\nGROUP zarn.test\r\n')
for _ in range(3): line(f)
s.sendall(b'STARTTLS\r\nGROUP zarn.test\r\n')
line(f)
t = ssl.create_default_context(cafile=sys.argv[2]).wrap_socket(s, server_hostname='localhost')
g = t.makefile('rb')
t.sendall(b'STARTTLS\r\nGROUP zarn.test\r\nAUTHINFO USER alice\r\nAUTHINFO PASS secret\r\nXOVER\r\nLIST EXTENSIONS\r\n')
for _ in range(10): line(g)
)";
  int LExit = 0;
  const std::string LOut = Python(kScript, LExit);
  ASSERT_EQ(LExit, 0) << LOut;
  EXPECT_EQ(LOut,
            "200 server ready - posting allowed\n"
            "202 Extensions supported:\n STARTTLS\n OVER\n LISTGROUP\n.\n"
            "381 More authentication information required\n281 Authentication accepted\n211 3 1 3 zarn.test\n"
            "382 Continue with TLS negotiation\n"
            "580 Security layer already active\n"
            "450 Authorization required for this command\n"
            "381 More authentication information required\n281 Authentication accepted\n"
            "412 no newsgroup has been selected\n"
            "202 Extensions supported:\n STARTTLS\n OVER\n LISTGROUP\n.\n");
}

TEST_F(ZnNNTPServerTLSTest, ImplicitTLSGreetsOverTLSAndRequiredTLSRefusesPlain) {
  // Has to precede the start, so that the listener greets over TLS from the first connection, and
  // it needs a TLS handler already set on the server.
  FServer.SetImplicitTLS(true);
  Start();
  // The socket is wrapped before anything is read, so even the greeting has to arrive encrypted.
  // STARTTLS is neither offered nor known in this mode: it gets 500, not the 580 of a connection
  // upgraded by command, and the list has one entry fewer. strip() here also removes the leading
  // space of the entries.
  const char* kScript = R"(
import socket, ssl, sys
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=20)
t = ssl.create_default_context(cafile=sys.argv[2]).wrap_socket(s, server_hostname='localhost')
g = t.makefile('rb')
print(g.readline().decode().strip())
t.sendall(b'STARTTLS\r\nLIST EXTENSIONS\r\n')
for _ in range(5): print(g.readline().decode().strip())
)";
  int LExit = 0;
  std::string LOut = Python(kScript, LExit);
  ASSERT_EQ(LExit, 0) << LOut;
  EXPECT_EQ(LOut,
            "200 server ready - posting allowed\n500 command not recognized\n202 Extensions supported:\nOVER\n"
            "LISTGROUP\n.\n");
  // The first server is stopped before its handler type of session is tried the other way round,
  // on a second server that uses FHandler and insists on TLS.
  FServer.SetActive(false);

  TZnNNTPServer LRequired;
  TNewsSpool LSpool;
  LSpool.Serve(LRequired);
  LRequired.SetIOHandler(&FHandler);
  // The connection still starts in plain text, unlike implicit TLS; it is the commands that are
  // held back until STARTTLS.
  LRequired.SetUseTLS(utUseRequireTLS);
  LRequired.SetActive(true);
  TRawClient C(PortOf(LRequired));
  // GROUP and ARTICLE get the same 483, whatever their arguments or the session's state. LIST
  // EXTENSIONS must still answer, since that is how a client learns that STARTTLS is available.
  // The rest of the list is left unread.
  Run(C, {
             {nullptr, "200 server ready - posting allowed"},
             {"GROUP zarn.test", "483 Strong encryption layer is required"},
             {"ARTICLE 1", "483 Strong encryption layer is required"},
             {"LIST EXTENSIONS", "202 Extensions supported:"}, {nullptr, " STARTTLS"},
         });
}

}  // namespace
}  // namespace ZnTest
