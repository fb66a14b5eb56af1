// Message retrieval of the IMAP4 client against a scripted server: literals read by their
// byte count (protocol-looking lines and leading dots inside them survive), the command
// lines sent, NIL and unwanted literals, decoded parts, 64-bit sizes, the choice of the
// text part, checks that send nothing, and the program's work handlers kept.

#include <Zarn/Protocols/Mail/ZnIMAP4.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include <Zarn/Core/ZnIOHandlerStream.h>
#include <Zarn/Protocols/Mail/ZnMessageCollection.h>

#include "Protocols/Mail/ZnIMAP4FakeServer.h"
#include "Support/ZnTestSupport.h"

using namespace Zarn;
using namespace ZnTest;
using TLines = std::vector<std::string>;

namespace {

// Runs the client against a scripted server on loopback, where a test decides byte by byte what a
// FETCH returns. SetUp installs a responder that answers SELECT from Exists and passes FETCH and
// UID commands to Answer when one is set; other commands get the server's default reply. A test
// usually fills these two, calls Select to log in and open INBOX, runs its retrievals and reads
// the command lines back through Fetches. ExpectInStep then sends a NOOP, whose reply matches only
// if the retrieval consumed its whole response and nothing beyond it.
std::string ReadFileBytes(const std::string& AName) {
  std::ifstream LIn(AName, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(LIn), std::istreambuf_iterator<char>());
}

/// A literal of exactly these bytes.
std::string Literal(const std::string& ABytes) { return "{" + std::to_string(ABytes.size()) + "}\r\n" + ABytes; }

// Exists and Answer are read when a command arrives, so a test may change them between calls
// without installing the responder again. A changed Exists reaches the client only with the next
// SELECT.
class ZnIMAP4RetrieveTest : public ::testing::Test {
protected:
  void SetUp() override {
    Server.Respond = [this](int AFd, const std::string& ATag, const std::string& ALine) {
      const std::string LVerb = TFakeIMAP::VerbOf(ALine);
      if (LVerb == "SELECT") {
        WriteAll(AFd, "* " + std::to_string(Exists) + " EXISTS\r\n" + ATag + " OK [READ-WRITE] done\r\n");
        return true;
      }
      // "UID" is the verb of every UID FETCH line, so both kinds of retrieval end up in Answer.
      // With an empty Answer the command falls through to the default reply.
      if ((LVerb == "FETCH" || LVerb == "UID") && Answer) {
        WriteAll(AFd, Answer(ATag, ALine));
        return true;
      }
      return Server.Default(AFd, ATag, ALine);
    };
    Client.SetHost("127.0.0.1");
    Client.SetPort(Server.Port());
    Client.SetReadTimeout(20000);
    Client.SetUsername("tim");
    Client.SetPassword("secret");
  }
  void TearDown() override {
    // Tests install handlers that capture their own local variables, which no longer exist here.
    // They are removed before the disconnect, which could still report work.
    Client.OnWork = nullptr;
    Client.OnWorkForPart = nullptr;
    try {
      if (Client.Connected()) Client.Disconnect(false, false);
    } catch (const std::exception&) {
    }
  }
  void Select() {
    ASSERT_TRUE(Client.Connect(true));
    ASSERT_TRUE(Client.SelectMailBox("INBOX"));
  }
  /// The FETCH lines the server saw, tags left out.
  TLines Fetches() {
    TLines L;
    for (const std::string& S : Server.Lines()) {
      const std::string LVerb = TFakeIMAP::VerbOf(S);
      // Everything up to the first blank is the tag, so "C5 FETCH 1 (RFC822)" becomes "FETCH 1
      // (RFC822)" and the expectations need not know the tag counter.
      if (LVerb == "FETCH" || LVerb == "UID") L.push_back(S.substr(S.find(' ') + 1));
    }
    return L;
  }
  /// After the retrieval the connection is in step: a NOOP gets its own answer.
  void ExpectInStep() {
    Client.KeepAlive();
    EXPECT_EQ(Client.LastCmdResult().Code(), "OK");
    // Unread bytes of the earlier response would be taken for part of this answer and change the
    // lines listed here.
    EXPECT_EQ(Lines(Client.LastCmdResult().Extra()), (TLines{"NOOP done"}));
  }

  int Exists = 3;
  std::function<std::string(const std::string& ATag, const std::string& ALine)> Answer;
  // Declared before the client, so the client is destroyed first and never outlives its peer.
  TFakeIMAP Server;
  TZnIMAP4 Client;
};

// A message whose lines look like protocol and like the transfer form, padded to 1234 bytes.
std::string TrickyMessage() {
  std::string L =
      "From: a@example.org\r\nSubject: dots\r\n\r\n.\r\n.x\r\n..\r\nC5 OK fetch completed\r\n* 4 FETCH (FLAGS ())\r\n";
  while (L.size() < 1234 - 6) L += "pad\r\n";
  // Three "z" fill the gap from 1229 to 1232, and the final line break makes exactly 1234.
  L.append(1234 - 2 - L.size(), 'z');
  return L + "\r\n";
}

TEST_F(ZnIMAP4RetrieveTest, RetrieveReadsTheLiteralByItsCountAndKeepsTheProgramsWorkHandler) {
  const std::string LMessage = TrickyMessage();
  ASSERT_EQ(LMessage.size(), 1234u);
  // UID and FLAGS stand behind the literal, so they reach the message only if the client goes on
  // parsing after the last counted byte.
  Answer = [&](const std::string& ATag, const std::string&) {
    return "* 3 FETCH (RFC822 " + Literal(LMessage) + " UID 17 FLAGS (\\Seen))\r\n" + ATag + " OK done\r\n";
  };
  int LProgramWork = 0, LPartWork = 0, LPartBegin = 0, LPartEnd = 0;
  Client.OnWork = [&](TObject*, TWorkMode, int32_t) { ++LProgramWork; };
  Client.OnWorkForPart = [&](TObject*, TWorkMode, int32_t) { ++LPartWork; };
  Client.OnWorkBeginForPart = [&](TObject*, TWorkMode, int32_t AMax) {
    ++LPartBegin;
    // The announced total is the literal's byte count, not the length of the whole response.
    EXPECT_EQ(AMax, 1234);
  };
  Client.OnWorkEndForPart = [&](TObject*, TWorkMode) { ++LPartEnd; };
  Select();
  // Login and SELECT may already have called the handler, so only the change from here on says
  // something about the retrieval.
  const int LWorkBefore = LProgramWork;
  TZnMessage LMsg;
  ASSERT_TRUE(Client.Retrieve(3, &LMsg));
  EXPECT_EQ(Fetches(), (TLines{"FETCH 3 (RFC822)"}));
  EXPECT_EQ(LMsg.Subject(), "dots");
  ASSERT_GE(LMsg.Body().Count(), 5);
  EXPECT_EQ((TLines{LMsg.Body().Get(0), LMsg.Body().Get(1), LMsg.Body().Get(2), LMsg.Body().Get(3),
                    LMsg.Body().Get(4)}),
            (TLines{".", ".x", "..", "C5 OK fetch completed", "* 4 FETCH (FLAGS ())"}));
  EXPECT_EQ(LMsg.UID(), "17");
  EXPECT_TRUE(LMsg.Flags().Contains(mfSeen));
  EXPECT_GT(LPartWork, 0);
  EXPECT_EQ(LPartBegin, 1);
  EXPECT_EQ(LPartEnd, 1);
  EXPECT_EQ(LProgramWork, LWorkBefore) << "the literal's progress went to the part handlers";
  ASSERT_TRUE(Client.OnWork) << "the program's handler is put back";
  ExpectInStep();
  // A work cycle driven by hand, without network traffic, shows that the handler put back is
  // called and not merely stored.
  Client.BeginWork(wmRead, 10);
  Client.DoWork(wmRead, 10);
  Client.EndWork(wmRead);
  EXPECT_GT(LProgramWork, LWorkBefore) << "and it fires again";

  // The undecoded form writes the literal's bytes as they came.
  TStringStream LRaw;
  ASSERT_TRUE(Client.UIDRetrieveNoDecodeToStream("17", &LRaw));
  EXPECT_EQ(LRaw.DataString(), LMessage);
  EXPECT_EQ(Fetches().back(), "UID FETCH 17 (RFC822)");
}

TEST_F(ZnIMAP4RetrieveTest, DataLinesWithoutTheLiteralGiveFalseAndLeaveTheConnectionInStep) {
  // Dropped literals must be skipped by count too. Read as lines, this text would look like the
  // end of the command and a farewell from the server.
  const std::string LTrap = "C9 OK not the end\r\n* BYE not really\r\n";
  struct TCase {
    const char* Name;
    std::string Answer;  // the tag follows
    // Each call keeps its result in locals, because only the returned false and the state of the
    // connection are compared.
    std::function<bool()> Run;
  } const LCases[] = {
      {"NIL part", "* 1 FETCH (BODY[2] NIL)\r\n",
       [&] {
         TZnBytes LBuffer;
         int64_t LLength = 0;
         return Client.RetrievePart(1, "2", LBuffer, LLength, "base64");
       }},
      {"empty quoted text", "* 1 FETCH (BODY[TEXT] \"\")\r\n",
       [&] {
         std::string LText;
         return Client.RetrieveText(1, LText);
       }},
      {"an item nobody asked for, its literal read and dropped",
       "* 1 FETCH (BODY[] " + Literal(LTrap) + ")\r\n",
       [&] {
         TZnMessage LMsg;
         return Client.RetrieveHeader(1, &LMsg);
       }},
      {"no data line at all", "",
       [&] {
         TZnMessage LMsg;
         return Client.UIDRetrievePeek("99", &LMsg);
       }},
      {"a NO answer", "",
       [&] {
         std::string LText;
         return Client.RetrieveTextPeek2(1, LText);
       }},
  };
  Select();
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Name);
    // The row's name doubles as the switch for the NO answer. Renaming it would turn that row into
    // a second case without a data line, and the test would still pass.
    const bool LNo = std::string(C.Name) == "a NO answer";
    // Captures the current row by reference, so it is assigned again in each round.
    Answer = [&](const std::string& ATag, const std::string&) {
      return C.Answer + ATag + (LNo ? " NO no such message\r\n" : " OK done\r\n");
    };
    EXPECT_FALSE(C.Run());
    ExpectInStep();
  }
}

TEST_F(ZnIMAP4RetrieveTest, APeerThatClosesInsideTheLiteralEndsTheRetrieval) {
  Select();
  // Replaced only after Select, since login and SELECT still need the normal answers.
  Server.Respond = [](int AFd, const std::string&, const std::string&) {
    // Announces 100 bytes and sends 10, so the client is waiting inside the literal when the
    // connection ends.
    WriteAll(AFd, "* 1 FETCH (RFC822 {100}\r\nonly ten b");
    // Returning false ends the connection, whereas the other responders return true to go on
    // serving.
    return false;
  };
  TZnMessage LMsg;
  EXPECT_THROW(Client.Retrieve(1, &LMsg), EZnException);
}

// A literal read into memory may not pass MaxResponseSize: the client closes before it reads
// a byte of it. To a caller's stream the same literal is only bounded by its own size.
TEST_F(ZnIMAP4RetrieveTest, LiteralsIntoMemoryAreCapped) {
  // With its header and line breaks the message has 2018 bytes, about twice the limit set below.
  const std::string LBig = "Subject: big\r\n\r\n" + std::string(2000, 'x') + "\r\n";
  Answer = [&](const std::string& ATag, const std::string& ALine) {
    // The item as the command names it: "FETCH 1 (BODY[TEXT])" answers BODY[TEXT].
    std::string LItem = ALine.substr(ALine.find(" 1 ") + 3);
    // Some commands put the item in parentheses and others, such as the part retrievals, do not.
    // Both forms are reduced to the bare item, because the reply has to name what was asked for.
    if (LItem.front() == '(') LItem = LItem.substr(1, LItem.size() - 2);
    return "* 1 FETCH (" + LItem + " " + Literal(LBig) + ")\r\n" + ATag + " OK done\r\n";
  };
  Client.SetMaxResponseSize(1000);
  Select();
  TStringStream LStream;
  ASSERT_TRUE(Client.RetrieveNoDecodeToStream(1, &LStream));
  EXPECT_EQ(LStream.DataString(), LBig);
  // Each call stores its literal in a message, a string or a buffer, so all of them fall under the
  // limit that the stream retrieval above was free of.
  const std::function<void()> LIntoMemory[] = {
      [&] {
        TZnMessage LMsg;
        Client.Retrieve(1, &LMsg);
      },
      [&] {
        TZnMessage LMsg;
        Client.RetrieveHeader(1, &LMsg);
      },
      [&] {
        std::string LText;
        Client.RetrieveText(1, LText);
      },
      [&] {
        TZnBytes LBuffer;
        int64_t LLength = 0;
        Client.RetrievePart(1, "1", LBuffer, LLength, "7bit");
      },
  };
  for (const auto& LCall : LIntoMemory) {
    // The call before has closed the connection, so every further one needs a new login and
    // SELECT.
    if (!Client.Connected()) Select();
    EXPECT_THROW(LCall(), EZnReplyIMAP4Error);
    EXPECT_FALSE(Client.Connected());
  }
}

TEST_F(ZnIMAP4RetrieveTest, PartsAreDecodedIntoBuffersStreamsAndFiles) {
  // "Hello, world!" in base64, folded.
  const std::string LBase64 = "SGVsbG8s\r\nIHdvcmxk\r\nIQ==\r\n";
  Answer = [&](const std::string& ATag, const std::string& ALine) {
    (void)ALine;
    // The reply names BODY[2.1] whatever was requested, including the calls for BODY[2] and the
    // part header further down.
    return "* 1 FETCH (BODY[2.1] " + Literal(LBase64) + ")\r\n" + ATag + " OK done\r\n";
  };
  Select();
  TZnBytes LBuffer;
  int64_t LLength = 0;
  ASSERT_TRUE(Client.RetrievePart(1, "2.1", LBuffer, LLength, "BASE64"));
  EXPECT_EQ(std::string(LBuffer.begin(), LBuffer.end()), "Hello, world!");
  EXPECT_EQ(LLength, 13) << "the decoded length, not the literal's";
  // With "7bit" nothing is decoded: the buffer holds all 26 bytes, line breaks included. It is
  // also reused here, so the 13 bytes from before must not remain.
  ASSERT_TRUE(Client.UIDRetrievePartPeek("5", "2.1", LBuffer, LLength, "7bit"));
  EXPECT_EQ(std::string(LBuffer.begin(), LBuffer.end()), LBase64);
  EXPECT_EQ(LLength, static_cast<int64_t>(LBase64.size()));
  TStringStream LStream;
  ASSERT_TRUE(Client.RetrievePartPeek(1, "2.1", &LStream, "base64"));
  EXPECT_EQ(LStream.DataString(), "Hello, world!");

  // The process id keeps test runs that go on at the same time from using the same file.
  const std::string LFile = (std::filesystem::temp_directory_path() / ("znimap4part-" + std::to_string(getpid()))).string();
  // This overload takes the part number as an integer; the request sent for it is BODY[2].
  ASSERT_TRUE(Client.RetrievePartToFile(1, 2, 0, LFile, "base64"));
  EXPECT_EQ(ReadFileBytes(LFile), "Hello, world!");
  // Must go before the failing retrievals below, which check that the file does not exist.
  std::remove(LFile.c_str());
  TStringList LHeader;
  ASSERT_TRUE(Client.UIDRetrievePartHeader("5", "2", &LHeader));
  EXPECT_EQ(Lines(LHeader), (TLines{"SGVsbG8s", "IHdvcmxk", "IQ=="}));
  // The full list also shows which variants peek: the plain forms ask for BODY[...], which sets
  // \\Seen, and the Peek forms for BODY.PEEK[...].
  EXPECT_EQ(Fetches(), (TLines{"FETCH 1 BODY[2.1]", "UID FETCH 5 BODY.PEEK[2.1]", "FETCH 1 BODY.PEEK[2.1]",
                               "FETCH 1 BODY[2]", "UID FETCH 5 (BODY[2.HEADER])"}));

  // A failed retrieval leaves no file behind; an empty name sends nothing.
  Answer = [&](const std::string& ATag, const std::string&) { return ATag + " NO gone\r\n"; };
  EXPECT_FALSE(Client.RetrievePartToFilePeek(1, "2.1", 0, LFile, "base64"));
  EXPECT_FALSE(std::filesystem::exists(LFile));
  EXPECT_FALSE(Client.UIDRetrieveNoDecodeToFile("5", LFile));
  EXPECT_FALSE(std::filesystem::exists(LFile));
  // Remembered so that the next call can be shown to send no command at all; its false alone would
  // not prove that.
  const size_t LSent = Fetches().size();
  EXPECT_FALSE(Client.RetrievePartToFile(1, "2.1", 0, "", "base64"));
  EXPECT_EQ(Fetches().size(), LSent);
}

TEST_F(ZnIMAP4RetrieveTest, InvalidNumbersAndWrongStatesSendNothing) {
  ASSERT_TRUE(Client.Connect(true));
  TZnMessage LMsg;
  // Logged in but without a selected mailbox, the client refuses by state, with another exception
  // type than for a bad number.
  EXPECT_THROW(Client.Retrieve(1, &LMsg), EZnConnectionStateError);
  ASSERT_TRUE(Client.SelectMailBox("INBOX"));
  std::string LText;
  TZnBytes LBuffer;
  int64_t LLength = 0;
  TStringList LHeaders;
  // Covers zero, a negative number, letters, blanks and empty text, for message numbers, UIDs and
  // part numbers alike. The part "2 BODY[]" would add a second item to the command if it were
  // passed on.
  const std::function<void()> LCalls[] = {
      [&] { Client.UIDRetrieveHeader("0", &LMsg); },
      [&] { Client.UIDRetrieveHeader("12a", &LMsg); },
      [&] { Client.Retrieve(0, &LMsg); },
      [&] { Client.RetrieveText2(-1, LText); },
      [&] { Client.RetrievePart(1, "1a", LBuffer, LLength, "base64"); },
      [&] { Client.RetrievePart(1, "", LBuffer, LLength, "base64"); },
      [&] { Client.RetrievePartHeader(1, "2 BODY[]", &LHeaders); },
      [&] { Client.UIDRetrievePartToFile("1 2", "1", 0, "x", "base64"); },
      [&] { Client.UIDCheckMsgSeen(""); },
  };
  for (const auto& LCall : LCalls) EXPECT_THROW(LCall(), EZnNumberInvalid);
  // The calls above all raised before anything was written, so the server has seen no FETCH.
  EXPECT_TRUE(Fetches().empty());
}

TEST_F(ZnIMAP4RetrieveTest, LineValuesSizesFlagsAndEnvelopes) {
  Exists = 3;
  std::string LSizes;
  // Picks the reply by the item named in the command. For sizes, the range "1:*" returns the
  // current LSizes, while a single message gets the fixed value.
  Answer = [&](const std::string& ATag, const std::string& ALine) {
    std::string L;
    if (ALine.find("RFC822.SIZE") != std::string::npos) {
      L = ALine.find("1:*") != std::string::npos ? LSizes : "* 2 FETCH (RFC822.SIZE 5000000000)\r\n";
    } else if (ALine.find("FLAGS") != std::string::npos) {
      L = "* 2 FETCH (FLAGS (\\Seen \\Answered))\r\n";
    } else if (ALine.find("(UID)") != std::string::npos) {
      L = "* 2 FETCH (UID 4711)\r\n";
    } else if (ALine.find("ENVELOPE") != std::string::npos) {
      L = "* 7 FETCH (FLAGS (\\Seen))\r\n";  // unsolicited, skipped
      for (int I = 1; I <= 2; ++I) {
        L += "* " + std::to_string(I) + " FETCH (UID " + std::to_string(40 + I) +
             " ENVELOPE (NIL \"subject " + std::to_string(I) +
             "\" ((\"Ann\" NIL \"ann\" \"example.org\")) NIL NIL NIL NIL NIL NIL \"<m" + std::to_string(I) +
             "@x>\"))\r\n";
      }
    }
    return L + ATag + " OK done\r\n";
  };
  Select();
  // 5000000000 does not fit 32 bits, so the size has to stay 64 bits wide all the way.
  EXPECT_EQ(Client.RetrieveMsgSize(2), 5000000000LL);
  LSizes = "* 1 FETCH (RFC822.SIZE 3000000000)\r\n* 2 FETCH (RFC822.SIZE 2000000000)\r\n* 3 FETCH (RFC822.SIZE 7)\r\n";
  // 3000000000 + 2000000000 + 7 = 5000000007; the first summand alone is beyond a signed 32-bit
  // number.
  EXPECT_EQ(Client.RetrieveMailBoxSize(), 5000000007LL);
  LSizes = "* 1 FETCH (RFC822.SIZE 3)\r\n* 2 FETCH (RFC822.SIZE 4)\r\n";
  EXPECT_EQ(Client.UIDRetrieveMailBoxSize(), -1) << "one of three sizes missing";
  LSizes = "* 1 FETCH (RFC822.SIZE 3)\r\n* 2 FETCH (RFC822.SIZE x)\r\n* 3 FETCH (RFC822.SIZE 4)\r\n";
  // A size that is not a number gives -1 for the whole mailbox, not a partial sum and not an
  // exception.
  EXPECT_EQ(Client.RetrieveMailBoxSize(), -1);
  EXPECT_TRUE(Client.CheckMsgSeen(2));
  TZnMessageFlagsSet LFlags;
  ASSERT_TRUE(Client.UIDRetrieveFlags("4711", LFlags));
  EXPECT_TRUE(LFlags.Contains(mfAnswered));
  // Starts with an old value to show that the call overwrites it.
  std::string LUID = "stale";
  ASSERT_TRUE(Client.GetUID(2, LUID));
  EXPECT_EQ(LUID, "4711");

  TZnMessageCollection LList;
  // The collection already holds an entry. The two envelopes that arrive must make exactly two
  // entries, with nothing of the old subject left.
  LList.Add()->Msg()->SetSubject("reused");
  ASSERT_TRUE(Client.UIDRetrieveAllEnvelopes(&LList));
  ASSERT_EQ(LList.Count(), 2);
  EXPECT_EQ(LList.GetZnMessage(0)->Subject(), "subject 1");
  // The server gives UID 40 + I, so the second message has 42.
  EXPECT_EQ(LList.GetZnMessage(1)->UID(), "42");
  EXPECT_EQ(LList.GetZnMessage(1)->FromList().Items(0)->Address(), "ann@example.org");
  TStringList LRaw;
  ASSERT_TRUE(Client.RetrieveEnvelopeRaw(1, &LRaw));
  ASSERT_EQ(LRaw.Count(), 1);
  // The raw form has the envelope's outer parentheses removed and its fields otherwise untouched.
  EXPECT_EQ(LRaw.Get(0).substr(0, 15), "NIL \"subject 1\"");
  EXPECT_EQ(Fetches()[0], "FETCH 2 (RFC822.SIZE)");
  EXPECT_EQ(Fetches()[2], "UID FETCH 1:* (RFC822.SIZE)");
  // These indexes count every FETCH since Select: entry 7 is the envelope call, after four for
  // sizes and one each for the seen flag, the flags and the UID. A call inserted above shifts
  // them.
  EXPECT_EQ(Fetches()[7], "UID FETCH 1:* (ENVELOPE)");

  Exists = 0;
  // Needed because the client knows the message count only from the last SELECT.
  ASSERT_TRUE(Client.SelectMailBox("INBOX"));
  const size_t LSent = Fetches().size();
  EXPECT_EQ(Client.RetrieveMailBoxSize(), 0) << "an empty mailbox";
  EXPECT_EQ(Fetches().size(), LSent);
}

TEST_F(ZnIMAP4RetrieveTest, TheTextPartIsChosenFromTheStructure) {
  const std::string LPlain = "(\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"quoted-printable\" 12 1)";
  const std::string LHtml = "(\"text\" \"html\" NIL NIL NIL \"7bit\" 20 1)";
  const std::string LImage = "(\"image\" \"png\" NIL NIL NIL \"base64\" 100)";
  // Fetch names the section that the client has to ask for after reading Structure. In the third
  // row the image is 1 and the alternative 2, so its HTML is 2.1 and its plain text 2.2.
  const struct {
    std::string Structure;
    std::string Fetch;
    std::string Text;
  } LTable[] = {
      {LPlain.substr(1, LPlain.size() - 2), "BODY[1]", "caf\xC3\xA9 ok!"},  // a single part, quoted-printable undone
      {LHtml + LPlain + " \"alternative\"", "BODY[2]", "caf\xC3\xA9 ok!"},  // plain preferred over html
      {LImage + "(" + LHtml + LPlain + " \"alternative\") \"mixed\"", "BODY[2.2]", "caf\xC3\xA9 ok!"},
      {LImage + LHtml + " \"mixed\"", "BODY[2]", "caf=C3=A9 ok=\r\n!"},  // the first text leaf, 7bit as it came
  };
  std::string LStructure;
  Answer = [&](const std::string& ATag, const std::string& ALine) {
    // The reply adds one pair of parentheses around the structure, so the single-part row has its
    // own pair cut off, while the multipart rows list their children directly.
    if (ALine.find("BODYSTRUCTURE") != std::string::npos) {
      return "* 1 FETCH (BODYSTRUCTURE (" + LStructure + "))\r\n" + ATag + " OK done\r\n";
    }
    // The server names the section without .PEEK.
    std::string LItem = ALine.substr(ALine.find("BODY"));
    // Drops the closing parenthesis that the search for "BODY" left at the end.
    LItem.pop_back();
    // Removes the five characters of ".PEEK" after "BODY", so "BODY.PEEK[1]" becomes "BODY[1]".
    if (LItem.rfind("BODY.PEEK", 0) == 0) LItem.erase(4, 5);
    return "* 1 FETCH (" + LItem + " " + Literal("caf=C3=A9 ok=\r\n!") + ")\r\n" + ATag +
           " OK done\r\n";
  };
  Select();
  for (const auto& C : LTable) {
    SCOPED_TRACE(C.Structure);
    LStructure = C.Structure;
    std::string LText;
    ASSERT_TRUE(Client.RetrieveText2(1, LText));
    // The structure is fetched first and the text second, so the last command is the one that
    // shows the choice.
    EXPECT_EQ(Fetches().back(), "FETCH 1 (" + C.Fetch + ")");
    EXPECT_EQ(LText, C.Text);
  }
  std::string LText;
  ASSERT_TRUE(Client.UIDRetrieveTextPeek("8", LText));
  // This variant asks for the whole body text and does not choose a part, so no transfer encoding
  // is undone.
  EXPECT_EQ(Fetches().back(), "UID FETCH 8 (BODY.PEEK[TEXT])");
  EXPECT_EQ(LText, "caf=C3=A9 ok=\r\n!") << "the body text as it came";
}

TEST_F(ZnIMAP4RetrieveTest, AllHeadersStopAtTheFirstFailure) {
  Answer = [&](const std::string& ATag, const std::string& ALine) {
    // Takes a single digit, which is enough because the mailbox has four messages.
    const std::string LNum = ALine.substr(ALine.find("FETCH ") + 6, 1);
    if (LNum == "3") return ATag + " NO expunged\r\n";
    return "* " + LNum + " FETCH (RFC822.HEADER " + Literal("Subject: s" + LNum + "\r\n\r\n") + ")\r\n" + ATag +
           " OK done\r\n";
  };
  Exists = 4;
  Select();
  TZnMessageCollection LList;
  EXPECT_FALSE(Client.RetrieveAllHeaders(&LList));
  // Messages 1 and 2 are filled, and the entry for message 3 stays in the list although its fetch
  // failed. Message 4 gets no entry.
  ASSERT_EQ(LList.Count(), 3);
  EXPECT_EQ(LList.GetZnMessage(1)->Subject(), "s2");
  // Without a collection the result is false and not an exception.
  EXPECT_FALSE(Client.RetrieveAllHeaders(nullptr));
}

TEST(ZnIMAP4ReceiveBody, ReadsUpToTheFetchLineAndKeepsDots) {
  // The input continues the way a FETCH response does: header, body, the rest of the FETCH line,
  // and one line more that belongs to whatever comes next.
  TStringStream LInput("Subject: hi\r\nX-Empty: \r\n\r\nline one\r\n.\r\n..x\r\n FLAGS (\\Seen))\r\nafter\r\n");
  TZnIMAP4 LClient;
  auto* LHandler = new TZnIOHandlerStream(nullptr, &LInput, nullptr);
  // The stream is a local variable, so the handler must not free it.
  LHandler->SetFreeStreams(false);
  LClient.SetIOHandler(LHandler);
  LHandler->Open();
  TZnMessage LMsg;
  // The header ends at the blank line, which is consumed, so the body read below starts at "line
  // one".
  EXPECT_EQ(LClient.ReceiveHeader(&LMsg), "");
  EXPECT_EQ(LMsg.Subject(), "hi");
  LMsg.SetEncoding(mePlainText);
  LClient.ReceiveBody(&LMsg, "IMAP)");
  // Neither the lone dot nor the doubled one is treated as transfer form: the first does not end
  // the body, and the second loses nothing. The FETCH remainder is recognised and kept out.
  EXPECT_EQ(Lines(LMsg.Body()), (TLines{"line one", ".", "..x"}));
  // The FETCH line was consumed and nothing behind it, so the stream stands at the next line.
  EXPECT_EQ(LHandler->ReadLn(), "after");
  // Detached before the handler is deleted, so the client does not keep a pointer to a freed
  // object.
  LClient.SetIOHandler(nullptr);
  delete LHandler;
}

}  // namespace
