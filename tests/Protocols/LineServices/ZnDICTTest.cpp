// The dictionary client and server: banner parsing, the parameter syntax both ways, the
// client against our server (definitions, matches, lists, AUTH, unknown commands), and
// both against real peers: dictd with a private database, and the dict client tool.
#include <Zarn/Protocols/LineServices/ZnDICT.h>
#include <Zarn/Protocols/LineServices/ZnDICTServer.h>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <Zarn/Core/ZnContext.h>
#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Protocols/Foundation/ZnHash.h>
#include <Zarn/Protocols/Foundation/ZnHashMessageDigest.h>
#include <Zarn/Protocols/Foundation/ZnSASLAnonymous.h>
#include <Zarn/Protocols/Foundation/ZnSASLCollection.h>
#include <Zarn/Rtl/SysUtils.h>

#include "Core/ZnLoopbackPeer.h"
#include "Core/ZnServerFixture.h"
#include "Protocols/LineServices/ZnLineScriptPeer.h"
#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestSupport.h"

using namespace Zarn;
using namespace ZnTest;

namespace {

// The table fixes which bracket group is which. The last group is the message id, a group before
// it holds the dot-separated capabilities, and the text in front is the banner without its
// trailing blanks. A single group is taken as the id, so "server <only-id>" yields no
// capabilities. An unclosed group still counts and gets its bracket added: "broken <auth" gives
// the id "<auth>".
TEST(ZnDICTBanner, Table) {
  struct TCase {
    std::string Text, Banner, MsgId;
    std::vector<std::string> Caps;
  } LCases[] = {
      {"dict.example 1.0 <auth.mime> <1.2@host>", "dict.example 1.0", "<1.2@host>", {"auth", "mime"}},
      {"server text <1.2@host>", "server text", "<1.2@host>", {}},
      {"server <only-id>", "server", "<only-id>", {}},
      {"server <mime> <id>", "server", "<id>", {"mime"}},
      {"no brackets at all  ", "no brackets at all", "", {}},
      {"broken <auth", "broken", "<auth>", {}},
  };
  for (const TCase& C : LCases) {
    std::string LBanner, LMsgId;
    TStringList LCaps;
    TZnDICT::ParseBanner(C.Text, LBanner, LMsgId, LCaps);
    EXPECT_EQ(LBanner, C.Banner) << C.Text;
    EXPECT_EQ(LMsgId, C.MsgId) << C.Text;
    EXPECT_EQ(Lines(LCaps), C.Caps) << C.Text;
  }
}

// The splitter is checked first against fixed input, then as the inverse of ZnDICTQuote. Client
// and server both depend on that pairing to carry words with blanks or quotes.
TEST(ZnDICTParams, SplitAndQuote) {
  struct TCase {
    std::string Text;
    std::vector<std::string> Parts;
  } LCases[] = {
      {"* \"new york\"", {"*", "new york"}},
      {"  db   'it''s'  word ", {"db", "its", "word"}},
      {"\"say \\\"hi\\\"\" x", {"say \"hi\"", "x"}},
      {"'a\\'b' \"\"", {"a'b", ""}},
      {"\"unterminated word", {"unterminated word"}},
      {"", {}},
  };
  // Quotes may open and close inside one word, so 'it''s' is two quoted pieces that join to "its",
  // not an escaped quote. A backslash does escape a quote. An empty pair of quotes yields an empty
  // part, while an empty line yields no part. An unterminated quote runs to the end of the text.
  for (const TCase& C : LCases) EXPECT_EQ(ZnDICTSplitParams(C.Text), C.Parts) << C.Text;
  // Quoting and then splitting must return exactly one part equal to the input. The empty string
  // belongs here because, if it were sent bare, it would vanish and the split would return no
  // part.
  for (const std::string& LPart : {std::string("plain"), std::string("new york"), std::string("it's"),
                                   std::string("a\"b\\c"), std::string(), std::string("tab\there")}) {
    EXPECT_EQ(ZnDICTSplitParams(ZnDICTQuote(LPart)), std::vector<std::string>{LPart}) << LPart;
  }
  // A plain word goes out without quotes and a blank forces double quotes. The round trip above
  // would also pass if everything were quoted.
  EXPECT_EQ(ZnDICTQuote("plain"), "plain");
  EXPECT_EQ(ZnDICTQuote("new york"), "\"new york\"");
}

TEST(ZnDICT, Defaults) {
  TZnDICT LClient;
  EXPECT_EQ(LClient.Port(), 2628);
  EXPECT_EQ(LClient.Host(), "dict.org");
  EXPECT_EQ(LClient.AuthType(), TZnDICTAuthenticationType::atDefault);
  // A search backwards from position 0 can match only at the start, so a result of 0 means the
  // text begins with this prefix, whatever follows it.
  EXPECT_EQ(LClient.Client().rfind("Zarn Library ", 0), 0U);
  // An empty name does not blank the client text. The default prefix must still be there
  // afterwards.
  LClient.SetClient("");
  EXPECT_EQ(LClient.Client().rfind("Zarn Library ", 0), 0U);
  TZnDICTServer LServer;
  EXPECT_EQ(LServer.DefaultPort(), 2628);
}

// Returns the MD5 of the text as lower-case hex. The AUTH handler below compares strings exactly,
// so the case matters.
std::string Digest(const std::string& AText) {
  TZnHashMessageDigest5 LMD5;
  return LowerCase(TZnHash128::AsHex(LMD5.HashValue(AText)));
}

// Our server with a small dictionary; records what reached the events.
class DICTPair : public ::testing::Test {
protected:
  // The same id goes into the greeting and into the digest that the AUTH handler expects. The
  // client computes its digest from the id it reads in the banner, so the two uses must stay
  // equal.
  static constexpr const char* MsgId = "<77.1@test>";
  // The events are assigned before the server is activated, and the port is asked for only once it
  // is active.
  DICTPair() {
    AddLoopbackBinding(FServer);
    FServer.Greeting().SetReply(220, std::string("test server <auth.mime> ") + MsgId);
    // Writes a line straight to the connection. The handlers use it for the body and leave the
    // closing status in C->Reply(), which goes out after the handler returns, so the client sees
    // the body first and the 250 last.
    auto LWrite = [](TZnCommand* C, const std::string& ALine) { C->Context()->Connection()->IOHandler()->WriteLn(ALine); };
    FServer.OnCommandClient = [this](TZnCommand* C, const std::string& AName) {
      Note("CLIENT " + AName);
      C->Reply().SetReply(250, "ok");
    };
    FServer.OnCommandDefine = [this, LWrite](TZnCommand* C, const std::string& ADB, const std::string& AWord) {
      Note("DEFINE " + ADB + "|" + AWord);
      // The word "none" is the no-match case: a bare 552 with no body lines before it.
      if (AWord == "none") {
        C->Reply().SetReply(552, "no match");
        return;
      }
      LWrite(C, "150 2 definitions retrieved");
      // The word is quoted again because it may hold blanks and quotes. new "big" apple must reach
      // the client as one parameter, or the database name would be read from the wrong place.
      LWrite(C, "151 " + ZnDICTQuote(AWord) + " web1913 \"Webster's \\\"1913\\\"\"");
      LWrite(C, "first line");
      // WriteLn adds no dot stuffing here, so the handler doubles the leading dot itself. The
      // client must hand back ".dotted". The single dot on the next line ends this definition, not
      // the whole reply.
      LWrite(C, "..dotted");
      LWrite(C, ".");
      LWrite(C, "151 " + ZnDICTQuote(AWord) + " wn \"WordNet\"");
      LWrite(C, "second");
      LWrite(C, ".");
      C->Reply().SetReply(250, "ok");
    };
    // The two match lines use different quoting on purpose: double quotes in the first, single
    // quotes with backslash escapes in the second. The client must read the latter as say 'x'.
    FServer.OnCommandMatch = [this, LWrite](TZnCommand* C, const std::string& ADB, const std::string& AStrat,
                                            const std::string& AWord) {
      Note("MATCH " + ADB + "|" + AStrat + "|" + AWord);
      LWrite(C, "152 2 matches found");
      LWrite(C, "wn \"new york\"");
      LWrite(C, "web1913 'say \\'x\\''");
      LWrite(C, ".");
      C->Reply().SetReply(250, "ok");
    };
    // AWhat is the text after SHOW. The two known requests write their body and then share the
    // closing dot and the 250 at the end.
    FServer.OnCommandShow = [this, LWrite](TZnCommand* C, const std::string& AWhat) {
      Note("SHOW " + AWhat);
      if (SameText(AWhat, "DB")) {
        LWrite(C, "110 2 databases present");
        LWrite(C, "wn \"WordNet\"");
        LWrite(C, "web1913 \"Webster\"");
      } else if (SameText(AWhat, "SERVER")) {
        LWrite(C, "114 server information");
        LWrite(C, "a test server");
      } else {
        // This branch returns before the shared closing dot. An error status has no body, and a
        // stray dot would be taken as the start of the next reply.
        C->Reply().SetReply(550, "invalid database");
        return;
      }
      LWrite(C, ".");
      C->Reply().SetReply(250, "ok");
    };
    // The password itself never arrives, only the digest over message id and password. Any other
    // user or digest gets 531, which the client must treat as a failed login.
    FServer.OnCommandAuth = [this](TZnCommand* C, const std::string& AUser, const std::string& AAuth) {
      Note("AUTH " + AUser + " " + AAuth);
      if (AUser == "alice" && AAuth == Digest(std::string(MsgId) + "secret"))
        C->Reply().SetReply(230, "Authentication successful");
      else
        C->Reply().SetReply(531, "Access denied");
    };
    FServer.OnCommandQuit = [](TZnCommand* C) { C->Reply().SetReply(221, "bye"); };
    FServer.SetActive(true);
    FClient.SetHost("127.0.0.1");
    FClient.SetPort(PortOf(FServer));
    FClient.SetReadTimeout(5000);
  }
  // The server stops before any member goes away. FLock and FSeen are declared after FServer and
  // so are destroyed first, while a handler still running would use them.
  ~DICTPair() override { FServer.SetActive(false); }
  // Called from the event handlers, which run on the server's side while the test thread drives
  // the client, hence the lock.
  void Note(const std::string& ALine) {
    std::lock_guard<std::mutex> L(FLock);
    FSeen.push_back(ALine);
  }
  // Returns a copy taken under the lock, so a test can examine it without holding up the handlers.
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> L(FLock);
    return FSeen;
  }

  TZnDICTServer FServer;
  TZnDICT FClient;
  std::mutex FLock;
  std::vector<std::string> FSeen;
};

TEST_F(DICTPair, ConnectReadsTheBannerAndQueries) {
  FClient.Connect();
  ASSERT_TRUE(FClient.Connected());
  EXPECT_EQ(FClient.ServerBannerText(), "test server");
  EXPECT_EQ(FClient.ServerMsgId(), MsgId);
  // The lookup ignores case: the banner offers "auth" and the question is "AUTH".
  EXPECT_TRUE(FClient.IsCapaSupported("AUTH"));
  EXPECT_FALSE(FClient.IsCapaSupported("sasl"));

  TZnDefinitions LDefs;
  LDefs.Add();  // cleared first
  // The flag picks the database: true sends "*" and false sends "!", as the log at the end of this
  // test shows. The other overload takes a database name.
  FClient.Define("new \"big\" apple", true, &LDefs);
  ASSERT_EQ(LDefs.Count(), 2);
  EXPECT_EQ(LDefs.Items(0)->Word(), "new \"big\" apple");
  EXPECT_EQ(LDefs.Items(0)->DB().Name(), "web1913");
  EXPECT_EQ(LDefs.Items(0)->DB().Desc(), "Webster's \"1913\"");
  EXPECT_EQ(Lines(LDefs.Items(0)->Definition()), (std::vector<std::string>{"first line", ".dotted"}));
  EXPECT_EQ(LDefs.Items(1)->DB().Name(), "wn");
  // An entry is looked up by its pointer, and a null pointer gives -1.
  EXPECT_EQ(LDefs.IndexOf(LDefs.Items(1)), 1);
  EXPECT_EQ(LDefs.IndexOf(nullptr), -1);
  // A string literal converts to bool more readily than to std::string, so the log entry "DEFINE
  // wn|none" also proves that this call reached the overload with a database name. The 552 raises
  // nothing and leaves the list empty, without the two earlier definitions.
  FClient.Define("none", "wn", &LDefs);
  EXPECT_EQ(LDefs.Count(), 0);
  FClient.Define("x", false, &LDefs);

  TZnMatchList LMatches;
  FClient.Match("new york", "prefix", &LMatches, true);
  ASSERT_EQ(LMatches.Count(), 2);
  EXPECT_EQ(LMatches.Items(0)->DB(), "wn");
  EXPECT_EQ(LMatches.Items(0)->Word(), "new york");
  EXPECT_EQ(LMatches.Items(1)->Word(), "say 'x'");
  // Without a strategy the client sends ".", and false again selects the database "!".
  FClient.Match("w", &LMatches, false);

  TZnDBList LDBs;
  FClient.GetDBList(&LDBs);
  ASSERT_EQ(LDBs.Count(), 2);
  EXPECT_EQ(LDBs.Items(1)->Name(), "web1913");
  EXPECT_EQ(LDBs.Items(1)->Desc(), "Webster");
  TStringList LInfo;
  FClient.GetSvrInfo(&LInfo);
  EXPECT_EQ(Lines(LInfo), std::vector<std::string>{"a test server"});
  // The 550 is not raised as an exception. The list loses the line it held from GetSvrInfo, and
  // the code stays readable in LastCmdResult.
  FClient.GetDictInfo("nosuch", &LInfo);
  EXPECT_EQ(LInfo.Count(), 0);
  EXPECT_EQ(FClient.LastCmdResult().NumericCode(), 550);
  FClient.Disconnect();

  const std::vector<std::string> LSeen = Seen();
  // Nine entries: one CLIENT sent by Connect, three DEFINE, two MATCH and three SHOW. The QUIT
  // handler records nothing, so Disconnect adds none.
  ASSERT_EQ(LSeen.size(), 9U);
  EXPECT_EQ(LSeen[0], "CLIENT " + FClient.Client());
  EXPECT_EQ(LSeen[1], "DEFINE *|new \"big\" apple");
  EXPECT_EQ(LSeen[2], "DEFINE wn|none");
  EXPECT_EQ(LSeen[3], "DEFINE !|x");
  EXPECT_EQ(LSeen[4], "MATCH *|prefix|new york");
  EXPECT_EQ(LSeen[5], "MATCH !|.|w");
  EXPECT_EQ(LSeen[6], "SHOW DB");
}

TEST_F(DICTPair, AuthSendsTheDigestAndARefusalDisconnects) {
  FClient.SetUsername("alice");
  FClient.SetPassword("secret");
  FClient.Connect();
  // Being connected already proves the digest right, since the handler answers 230 only for an
  // exact match. The checks on the log below cover its form.
  EXPECT_TRUE(FClient.Connected());
  FClient.Disconnect();
  std::vector<std::string> LSeen = Seen();
  ASSERT_EQ(LSeen.size(), 2U);
  EXPECT_EQ(LSeen[1].substr(0, 11), "AUTH alice ");
  // "AUTH alice " is 11 characters long, so the rest of the entry is the digest: 32 lower-case hex
  // digits for the 128 bits of MD5.
  const std::string LHex = LSeen[1].substr(11);
  EXPECT_EQ(LHex.size(), 32U);
  EXPECT_EQ(LHex.find_first_not_of("0123456789abcdef"), std::string::npos);

  FClient.SetPassword("wrong");
  // The refusal does not throw. A caller learns of it only by asking Connected() after Connect.
  EXPECT_NO_THROW(FClient.Connect());
  EXPECT_FALSE(FClient.Connected());
}

// SASL is selected but no mechanism is added to the client, and the banner offers no SASL either.
// That ends like a refused login: no exception, and no connection left open.
TEST_F(DICTPair, SASLLoginThatTriesNothingDisconnects) {
  FClient.SetAuthType(TZnDICTAuthenticationType::atSASL);
  EXPECT_NO_THROW(FClient.Connect());
  EXPECT_FALSE(FClient.Connected());
}

TEST_F(DICTPair, ArgumentsWithLineBreaksRaiseBeforeSending) {
  FClient.Connect();
  TZnDefinitions LDefs;
  TZnMatchList LMatches;
  // The explicit length 3 keeps the NUL and the "b" after it. Built from the bare literal, the
  // string would end at "a" and be a valid argument.
  const std::string LBad[] = {"a\r\nQUIT", "a\nb", std::string("a\0b", 3)};
  // Each bad text is tried as word, database and strategy, because each of these ends up in the
  // same command line. A break in "a\r\nQUIT" would otherwise turn the rest into a second command.
  for (const std::string& S : LBad) {
    EXPECT_THROW(FClient.Define(S, true, &LDefs), EZnException);
    EXPECT_THROW(FClient.Define("w", S, &LDefs), EZnException);
    EXPECT_THROW(FClient.Match("w", S, "exact", &LMatches), EZnException);
    EXPECT_THROW(FClient.Match("w", S, &LMatches, true), EZnException);
    TStringList LInfo;
    EXPECT_THROW(FClient.GetDictInfo(S, &LInfo), EZnException);
  }
  // The loop has already shown that this input throws, so this block is only about the message
  // text.
  try {
    FClient.Define("a\nb", true, &LDefs);
  } catch (const EZnException& E) {
    EXPECT_STREQ(E.what(), "Line break or NUL in a command argument");
  }
  FClient.Disconnect();
  // CLIENT comes from Connect. No other entry means that the arguments were checked before any
  // part of a command was sent.
  EXPECT_EQ(Seen().size(), 1U);  // CLIENT only
}

TEST(ZnDICTServer, UnknownAndEmptyLinesAndOther) {
  TZnDICTServer LServer;
  AddLoopbackBinding(LServer);
  LServer.SetActive(true);
  const int LFd = ConnectTo(PortOf(LServer));
  std::string LLine;
  ASSERT_TRUE(ReadLine(LFd, LLine));
  EXPECT_EQ(LLine.substr(0, 4), "220 ");
  // An empty line is skipped by the command server without a reply.
  for (const char* LSent : {"BOGUS x\r\n", "\r\n BLANK first\r\n", "HELP\r\n"}) {
    // The second text holds two lines but may bring only one reply. If the empty line were
    // answered too, that extra reply would still be waiting and would be read in place of the 200
    // for HELP.
    WriteAll(LFd, LSent);
    ASSERT_TRUE(ReadLine(LFd, LLine)) << LSent;
    if (std::string(LSent) == "HELP\r\n")
      EXPECT_EQ(LLine.substr(0, 3), "200") << "no event: the handler's normal reply";
    else
      EXPECT_EQ(LLine, "500 command not recognized") << LSent;
  }
  close(LFd);
  LServer.SetActive(false);

  // The lock and the text are declared before the server, so they outlive it. Its handler holds
  // references to both.
  std::mutex LLock;
  std::string LOther;
  TZnDICTServer LServer2;
  AddLoopbackBinding(LServer2);
  LServer2.OnCommandOther = [&](TZnCommand* C, const std::string& ACmd, const std::string& AParm) {
    std::lock_guard<std::mutex> L(LLock);
    // AParm is the raw rest of the line with its quotes, while C->Params() holds the split form.
    // For one "two three" that makes 2 parameters.
    LOther = ACmd + "|" + AParm + "|" + std::to_string(C->Params().Count());
    C->Reply().SetReply(502, "not here");
  };
  LServer2.SetActive(true);
  const int LFd2 = ConnectTo(PortOf(LServer2));
  // The greeting must be read first, or it would be taken for the answer to XWORD.
  ASSERT_TRUE(ReadLine(LFd2, LLine));
  WriteAll(LFd2, "XWORD one \"two three\"\r\n");
  ASSERT_TRUE(ReadLine(LFd2, LLine));
  EXPECT_EQ(LLine, "502 not here");
  close(LFd2);
  std::lock_guard<std::mutex> L(LLock);
  EXPECT_EQ(LOther, "XWORD|one \"two three\"|2");
}

// -- Real peers

// A private dictd on a loopback port with one database built by dictfmt and a user.
class DICTD : public ::testing::Test {
protected:
  // A helper rather than SetUp, because each test brings its own access rule. A skip or a failed
  // assertion in here returns only from this method, so the tests check IsSkipped() after the
  // call.
  void Start(const std::string& AAccess) {
    const std::string LDictd = FindProgram("dictd");
    const std::string LDictfmt = FindProgram("dictfmt");
    if (LDictd.empty() || LDictfmt.empty()) GTEST_SKIP() << "dictd or dictfmt not installed (packages dictd, dictfmt)";
    std::string LOut;
    // In this input format each line is ":headword:definition", which lets a headword contain a
    // blank. The run directory is the private one, so the base name "fruit" puts fruit.dict and
    // fruit.index where the configuration expects them. "Fruit words" becomes the database
    // description checked later.
    ASSERT_EQ(RunProgram({LDictfmt, "-j", "-s", "Fruit words", "--allchars", "fruit"}, LOut, FDir.Path(),
                         ":apple:A red fruit.\n:new york:A city.\n:banana:A yellow fruit.\n"),
              0)
        << LOut;
    FPort = ClosedPort();
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before dictd reads it.
    std::ofstream(FDir.File("dictd.conf")) << "global { listen_to 127.0.0.1 port " << FPort << " }\n"
                                           << "access { " << AAccess << " }\n"
                                           << "database fruit { data \"" << FDir.File("fruit.dict") << "\" index \""
                                           << FDir.File("fruit.index") << "\" }\n"
                                           << "user alice secret\n";
    // dictd drops to an unprivileged user: its files must be readable by all.
    for (const char* LName : {"dictd.conf", "fruit.dict", "fruit.index"}) chmod(FDir.File(LName).c_str(), 0644);
    // With nodetach dictd stays in the foreground, so the process held here is the server itself
    // and not a parent that exits at once.
    FPeer = std::make_unique<TZnPeerProcess>(
        std::vector<std::string>{LDictd, "-c", FDir.File("dictd.conf"), "-d", "nodetach", "-f", "--fast-start",
                                 "--pid-file", FDir.File("dictd.pid")},
        FDir.Path());
    ASSERT_TRUE(FPeer->WaitForOutput("starting dictd")) << FPeer->Output();
    bool LReady = false;
    // The start message does not prove that the port accepts connections yet. The loop therefore
    // tries up to 100 times with pauses of 50 ms, about five seconds in all.
    for (int I = 0; I < 100 && !LReady; ++I) {
      const int LFd = ConnectTo(FPort);
      LReady = LFd >= 0;
      if (LFd >= 0) close(LFd);
      if (!LReady) usleep(50000);
    }
    ASSERT_TRUE(LReady);
    FClient.SetHost("127.0.0.1");
    FClient.SetPort(FPort);
    FClient.SetReadTimeout(5000);
  }
  // Declared before FPeer and so destroyed after it: dictd is gone before its directory is.
  TZnTempDir FDir;
  int FPort = 0;
  std::unique_ptr<TZnPeerProcess> FPeer;
  TZnDICT FClient;
};

TEST_F(DICTD, DefineMatchShowAndAuth) {
  Start("allow *");
  if (IsSkipped()) return;
  FClient.SetUsername("alice");
  FClient.SetPassword("secret");
  FClient.Connect();
  ASSERT_TRUE(FClient.Connected());
  EXPECT_TRUE(FClient.IsCapaSupported("auth"));
  TZnDefinitions LDefs;
  FClient.Define("new york", true, &LDefs);
  ASSERT_EQ(LDefs.Count(), 1);
  EXPECT_EQ(LDefs.Items(0)->Word(), "new york");
  EXPECT_EQ(LDefs.Items(0)->DB().Name(), "fruit");
  EXPECT_EQ(LDefs.Items(0)->DB().Desc(), "Fruit words");
  // Only the last line is compared, so a headword line that stands before the definition text does
  // not matter.
  EXPECT_EQ(Lines(LDefs.Items(0)->Definition()).back(), "A city.");
  FClient.Define("cherry", "fruit", &LDefs);
  EXPECT_EQ(LDefs.Count(), 0);
  EXPECT_EQ(FClient.LastCmdResult().NumericCode(), 552);
  TZnMatchList LMatches;
  // Of the three headwords only "apple" begins with "ap", so one match shows that the strategy
  // really reached dictd.
  FClient.Match("ap", "prefix", &LMatches, true);
  ASSERT_EQ(LMatches.Count(), 1);
  EXPECT_EQ(LMatches.Items(0)->Word(), "apple");
  TZnDBList LDBs;
  FClient.GetDBList(&LDBs);
  ASSERT_GE(LDBs.Count(), 1);
  EXPECT_EQ(LDBs.Items(0)->Name(), "fruit");
  TZnStrategyList LStrats;
  FClient.GetStrategyList(&LStrats);
  // The list depends on the installed dictd, so only a minimum is asked for, plus the one strategy
  // this test uses.
  EXPECT_GE(LStrats.Count(), 2);
  bool LPrefix = false;
  for (int I = 0; I < LStrats.Count(); ++I) LPrefix = LPrefix || LStrats.Items(I)->Name() == "prefix";
  EXPECT_TRUE(LPrefix);
  FClient.Disconnect();

  FClient.SetPassword("wrong");
  EXPECT_NO_THROW(FClient.Connect());
  EXPECT_FALSE(FClient.Connected());

  // Here the client does have a mechanism to try, unlike in the SASL test against our own server.
  // The outcome must be the same: no exception and no connection.
  FClient.SetAuthType(TZnDICTAuthenticationType::atSASL);
  TZnSASLAnonymous LAnonymous;
  FClient.SASLMechanisms().Add()->SetSASL(&LAnonymous);
  EXPECT_NO_THROW(FClient.Connect());
  EXPECT_FALSE(FClient.Connected());
}

// With "deny *" dictd turns the client away in its greeting. Connect must return normally and
// leave the client disconnected, as it does after a refused login.
TEST_F(DICTD, RefusedGreetingLeavesDisconnected) {
  Start("deny *");
  if (IsSkipped()) return;
  EXPECT_NO_THROW(FClient.Connect());
  EXPECT_FALSE(FClient.Connected());
}

TEST(ZnDICTServerInterop, DictToolReachesDefineWhole) {
  const std::string LDict = FindProgram("dict");
  if (LDict.empty()) GTEST_SKIP() << "dict not installed (package dict)";
  std::mutex LLock;
  std::string LSeen;
  TZnDICTServer LServer;
  AddLoopbackBinding(LServer);
  LServer.Greeting().SetReply(220, "test <mime> <5.5@test>");
  // CLIENT, OPTION and QUIT get positive answers so that nothing the tool sends around its DEFINE
  // makes it give up.
  LServer.OnCommandClient = [](TZnCommand* C, const std::string&) { C->Reply().SetReply(250, "ok"); };
  LServer.OnCommandOption = [](TZnCommand* C, const std::string&, const std::string&) { C->Reply().SetReply(250, "ok"); };
  LServer.OnCommandQuit = [](TZnCommand* C) { C->Reply().SetReply(221, "bye"); };
  // The lock covers only the note of what arrived and is released before the writes, so it is not
  // held during network output.
  LServer.OnCommandDefine = [&](TZnCommand* C, const std::string& ADB, const std::string& AWord) {
    {
      std::lock_guard<std::mutex> L(LLock);
      LSeen = ADB + "|" + AWord;
    }
    TZnIOHandler* H = C->Context()->Connection()->IOHandler();
    H->WriteLn("150 1 definitions retrieved");
    H->WriteLn("151 \"" + AWord + "\" test \"Test words\"");
    H->WriteLn("The big apple.");
    H->WriteLn(".");
    C->Reply().SetReply(250, "ok");
  };
  LServer.SetActive(true);
  TZnTempDir LDir;
  std::string LOut;
  // The exit status is not checked. What counts is that the definition shows up in the tool's
  // output and that the two words arrived as one argument.
  RunProgram({LDict, "-h", "127.0.0.1", "-p", std::to_string(PortOf(LServer)), "new york"}, LOut, LDir.Path(), "", 20000);
  // The server is stopped before the results are read, so no handler is at work when LSeen is
  // compared.
  LServer.SetActive(false);
  EXPECT_NE(LOut.find("The big apple."), std::string::npos) << LOut;
  std::lock_guard<std::mutex> L(LLock);
  EXPECT_EQ(LSeen, "*|new york");
}

}  // namespace
