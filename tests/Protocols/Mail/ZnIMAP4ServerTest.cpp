// The IMAP4 server over a raw socket, line by line, on the sample in-memory store: the tag
// handling, the gates, every built-in mechanism and the faults that left commands without an
// answer or let bad input through; the helpers; 50 clients at once.
#include <Zarn/Protocols/Mail/ZnIMAP4Server.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "Core/ZnServerFixture.h"
#include "Protocols/Mail/ZnIMAP4ServerFixture.h"

namespace ZnTest {
namespace {

using namespace Zarn;

// Drives a live server through client sockets and compares the answers with exact lines, so
// wording, order and tags are pinned together. The fixture supplies FServer, the store FStore
// behind it and the port. Handlers and limits are set while the server is inactive, then Start
// runs and clients connect. Run, LogIn and SelectInbox carry the dialogue; a failed ASSERT inside
// them leaves only that helper, so the test body still goes on. The expected numbers rest on an
// INBOX whose messages 1, 2 and 3 have UIDs 101, 102 and 105. The helper tests call the parsing
// functions directly, without a connection.
class ZnIMAP4ServerTest : public TIMAP4StoreServerFixture {
protected:
  /// Sends each line and checks the lines that follow it (a null Send only reads).
  struct TStep {
    const char* Send;
    // Whole lines, in the order they must arrive. Every line of an answer has to be listed,
    // because a line left unread would be taken as the first answer to the next step.
    std::vector<std::string> Expect;
  };
  void Run(TRawClient& C, const std::vector<TStep>& ASteps) {
    for (const TStep& S : ASteps) {
      if (S.Send != nullptr) C.Send(S.Send);
      // The text sent is attached to the failure, since a wrong answer alone would not show which
      // step of a long script it belongs to.
      for (const std::string& E : S.Expect) ASSERT_EQ(C.Line(), E) << (S.Send ? S.Send : "(read)");
    }
  }
  // Works only as the first exchange on a fresh connection, because it takes the greeting off the
  // socket before it sends anything. The password is sec ret"1: the space forces the quoted form
  // and the inner quote travels as \" on the wire.
  void LogIn(TRawClient& C) {
    ASSERT_NE(C.Line(), "<none>");
    C.Send("L1 LOGIN alice \"sec ret\\\"1\"");
    ASSERT_EQ(C.Line(), "L1 OK Completed");
  }
  // Reads all six lines of the answer, five untagged ones and the completion, so that the caller's
  // next read starts at its own command. UIDNEXT 106 follows from the highest UID in the box, 105.
  // The mailbox must still be in its initial state, since 3 EXISTS is fixed here.
  void SelectInbox(TRawClient& C) {
    C.Send("S1 SELECT INBOX");
    for (const char* E : {"* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)", "* 3 EXISTS", "* 0 RECENT",
                          "* OK [UIDVALIDITY 1]", "* OK [UIDNEXT 106]", "S1 OK [READ-WRITE] Completed"}) {
      ASSERT_EQ(C.Line(), E);
    }
  }
};

TEST_F(ZnIMAP4ServerTest, SessionLineByLine) {
  Start();
  TRawClient C(Port());
  ASSERT_TRUE(C.Connected());
  // The steps share one session and depend on their order. Before login SUBSCRIBE is refused for
  // its state, after login (c7) as unsupported, so the state check comes first. The literal in a9
  // counts 9 bytes, sec ret"1, and its line carries no tag because it continues the LOGIN command.
  // Mailbox a..b is created, renamed to Sent and deleted, which is why the listing at c2 shows
  // only "Old Mail" as new. The failed SELECT at d5 also drops the mailbox opened by d1, so d6
  // finds nothing selected.
  Run(C, {
             {nullptr, {"* OK Zarn IMAP server version " + TZnBaseComponent::GetVersion()}},
             {"a001 CAPABILITY", {"* CAPABILITY IMAP4rev1", "a001 OK Completed"}},
             {"1 NOOP", {"1 OK Completed"}},
             {"a2 FROB x", {"a2 NO Unknown command"}},
             {"a2b HELP", {"a2b NO Unknown command"}},
             {"a3 SELECT INBOX", {"a3 NO Wrong connection state"}},
             {"a4 SUBSCRIBE INBOX", {"a4 NO Wrong connection state"}},
             {"a5 LOGIN alice wrong", {"a5 NO Incorrect password"}},
             {"a6 LOGIN nobody x", {"a6 NO Unknown username"}},
             {"a7 LOGIN alice", {"a7 BAD Incorrect number of parameters"}},
             {"a8 LOGIN ../etc x", {"a8 BAD Mailbox parameter is invalid."}},
             // The password as a literal, asked for with the continuation line.
             {"a9 LOGIN alice {9}", {"+ Ready for literal data"}},
             {"sec ret\"1", {"a9 OK Completed"}},
             {"b1 CHECK", {"b1 NO Wrong connection state"}},
             {"b2 CREATE \"Old Mail\"", {"b2 OK Completed"}},
             {"b3 CREATE \"Old Mail\"", {"b3 BAD Mailbox already exists."}},
             {"b4 CREATE ../x", {"b4 BAD Mailbox parameter is invalid."}},
             {"b5 CREATE a..b", {"b5 OK Completed"}},
             {"b6 RENAME a..b Sent", {"b6 OK Completed"}},
             {"b7 RENAME nothere y", {"b7 NO Mailbox to be renamed does not exist."}},
             {"b8 RENAME Sent INBOX", {"b8 NO Destination mailbox already exists."}},
             {"b9 DELETE Sent", {"b9 OK Completed"}},
             {"c1 DELETE Sent", {"c1 NO Mailbox does not exist."}},
             {"c2 LIST \"\" *",
              {"* LIST () \".\" Archive", "* LIST () \".\" INBOX", "* LIST () \".\" \"Old Mail\"", "c2 OK Completed"}},
             {"c3 LIST \"\" %", {"c3 BAD Parameter not supported, 2nd (last) parameter must be *"}},
             {"c4 STATUS INBOX (MESSAGES UNSEEN UIDNEXT)", {"* STATUS INBOX (MESSAGES 3 UNSEEN 2 UIDNEXT 106)",
                                                            "c4 OK Completed"}},
             {"c5 STATUS INBOX (SIZE)", {"c5 BAD Parameter not supported: SIZE"}},
             {"c6 STATUS Nope (MESSAGES)", {"c6 NO Mailbox does not exist."}},
             {"c7 SUBSCRIBE INBOX", {"c7 BAD Unsupported command"}},
             {"c8 X", {"c8 BAD Unsupported command"}},
             {"c9 AUTHENTICATE PLAIN", {"c9 BAD Unsupported command"}},
             {"d1 EXAMINE INBOX",
              {"* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)", "* 3 EXISTS", "* 0 RECENT",
               "* OK [UIDVALIDITY 1]", "* OK [UIDNEXT 106]", "d1 OK [READ-ONLY] Completed"}},
             {"d2 STORE 1 +FLAGS (\\Seen)", {"d2 NO Mailbox was opened read-only"}},
             {"d3 UID STORE 101 +FLAGS (\\Seen)", {"d3 NO Mailbox was opened read-only"}},
             {"d4 EXPUNGE", {"d4 NO Mailbox was opened read-only"}},
             {"d5 SELECT Nope", {"d5 NO Mailbox does not exist."}},
             {"d6 FETCH 1 (FLAGS)", {"d6 NO Wrong connection state"}},
         });
  // Selects the mailbox again for writing: the earlier EXAMINE was read-only, and the failed
  // SELECT after it left no mailbox open.
  SelectInbox(C);
  // Range ends are clamped to the box, so 1:4294967295 gives all three messages, while 4294967296
  // no longer fits 32 bits and is a syntax error. A UID that does not exist (104) is passed over
  // with OK, but message number 9 is an error. Literal sizes count the line ends: the header in f4
  // is 23 + 20 + 2 = 45 bytes. The lines "." and "..dots" in f5 arrive unchanged, as the literal
  // is counted and needs no dot escaping. From h2 on message 3 is gone, so 1:* covers two
  // messages.
  Run(C, {
             {"e1 FETCH 1:* (FLAGS)",
              {"* 1 FETCH (FLAGS (\\Seen))", "* 2 FETCH (FLAGS ())", "* 3 FETCH (FLAGS ())", "e1 OK Completed"}},
             {"e2 FETCH 3,1:2,2 (FLAGS)",
              {"* 3 FETCH (FLAGS ())", "* 1 FETCH (FLAGS (\\Seen))", "* 2 FETCH (FLAGS ())", "e2 OK Completed"}},
             {"e3 FETCH * (FLAGS)", {"* 3 FETCH (FLAGS ())", "e3 OK Completed"}},
             {"e3a FETCH *:2 (FLAGS)", {"* 2 FETCH (FLAGS ())", "* 3 FETCH (FLAGS ())", "e3a OK Completed"}},
             {"e3b FETCH 1,,2 (FLAGS)", {"e3b BAD Error in synthax of message set parameter"}},
             {"e4 FETCH 1:4294967295 (UID)",
              {"* 1 FETCH (UID 101)", "* 2 FETCH (UID 102)", "* 3 FETCH (UID 105)", "e4 OK Completed"}},
             {"e5 FETCH 1:4294967296 (UID)", {"e5 BAD Error in synthax of message set parameter"}},
             {"e6 UID FETCH 1:4294967295 (FLAGS)",
              {"* 1 FETCH (FLAGS (\\Seen) UID 101)", "* 2 FETCH (FLAGS () UID 102)", "* 3 FETCH (FLAGS () UID 105)",
               "e6 OK Completed"}},
             {"e7 UID FETCH 104 (FLAGS)", {"e7 OK Completed"}},
             {"e8 FETCH 9 (FLAGS)", {"e8 BAD Message number 9 does not exist"}},
             {"e9 FETCH 1 FLAGS", {"e9 BAD Fetch data items parameter is invalid."}},
             // One completion, even with items after the refused one and more messages.
             {"f1 FETCH 1:2 (BODYSTRUCTURE FLAGS)", {"f1 BAD Parameter not supported: BODYSTRUCTURE"}},
             {"f2 FETCH 1 (BODY.PEEK[HEADER])", {"f2 BAD Parameter not supported: BODY.PEEK[HEADER]"}},
             {"f3 UID FETCH 105 (UID RFC822.SIZE)", {"* 3 FETCH (UID 105)", "* 3 FETCH (UID 105 RFC822.SIZE 52)",
                                                     "f3 OK Completed"}},
             {"f4 FETCH 3 (RFC822.HEADER)",
              {"* 3 FETCH (RFC822.HEADER {45}", "From: bob@example.com", "Subject: Re: hello", "", ")",
               "f4 OK Completed"}},
             {"f5 FETCH 1 (RFC822)",
              {"* 1 FETCH (FLAGS (\\Seen) RFC822 {93}", "From: Alice <alice@example.com>", "To: bob@example.com",
               "Subject: hello", "", "line one", ".", "..dots", ")", "f5 OK Completed"}},
             {"f6 STORE 2 +FLAGS (\\Seen)", {"* 2 FETCH (FLAGS (\\Seen))", "f6 OK STORE Completed"}},
             {"f7 STORE 2 +FLAGS.SILENT (\\Flagged)", {"f7 OK STORE Completed"}},
             {"f8 UID STORE 102 -FLAGS (\\Seen)", {"* 2 FETCH (FLAGS (\\Flagged) UID 102)", "f8 OK STORE Completed"}},
             {"f9 STORE 2 FLAGS \\Seen", {"f9 BAD Error in synthax of flag set parameter"}},
             {"g1 STORE 2 LABELS (x)", {"g1 BAD Error in synthax of FLAGS parameter"}},
             {"g2 STORE 2 +FLAGS", {"g2 BAD Incorrect number of parameters"}},
             {"g3 SEARCH FROM \"alice\"", {"* SEARCH 1", "g3 OK Completed"}},
             {"g4 SEARCH SUBJECT hello", {"* SEARCH 1 3", "g4 OK Completed"}},
             {"g5 UID SEARCH CC target", {"* SEARCH 102", "g5 OK Completed"}},
             {"g6 SEARCH BODY x", {"g6 BAD Unsupported search method"}},
             {"g7 COPY 1:2 Archive", {"g7 OK Completed"}},
             {"g8 UID COPY 105 Nope", {"g8 NO Mailbox does not exist."}},
             {"g9 UID FROB 1", {"g9 BAD Unsupported command"}},
             {"h1 STORE 3 +FLAGS (\\Deleted)", {"* 3 FETCH (FLAGS (\\Deleted))", "h1 OK STORE Completed"}},
             {"h2 EXPUNGE", {"* 3 EXPUNGE", "h2 OK Completed"}},
             {"h3 FETCH 1:* (UID)", {"* 1 FETCH (UID 101)", "* 2 FETCH (UID 102)", "h3 OK Completed"}},
             {"h4 CLOSE", {"h4 OK Completed"}},
             {"h5 FETCH 1 (UID)", {"h5 NO Wrong connection state"}},
             {"h6 LOGOUT", {"* BYE May your God go with you.", "h6 OK Completed"}},
         });
  EXPECT_TRUE(C.SeesClose());
  // The store is read directly to confirm what the answers claimed: COPY 1:2 put two messages into
  // Archive, EXPUNGE left two of three in INBOX, and the mailbox created at b2 outlived the
  // session.
  EXPECT_EQ(FStore->Box("alice", "Archive").Messages.size(), 2u);
  EXPECT_EQ(FStore->Box("alice", "INBOX").Messages.size(), 2u);
  EXPECT_TRUE(FStore->HasBox("alice", "Old Mail"));
}

// SEARCH answers the keys that need no content from the flags the server keeps, next to the
// header keys; a key it cannot answer is refused, never left out. EXPUNGE tells the client
// each removal by the number it knows the message by; CLOSE removes silently.
TEST_F(ZnIMAP4ServerTest, SearchFlagsSetsAndHeadersThenExpunge) {
  Start();
  TRawClient C(Port());
  LogIn(C);
  // The searches need an open mailbox and combine their keys with AND. For example, s6 takes 2:*
  // as messages 2 and 3 and drops the flagged 2, leaving 3; t1 takes UIDs 102 and 105 and keeps
  // 105, whose subject contains hello. At u3 the removals are reported as 3 and then 1: going
  // downwards, the first removal does not shift the number of the second. What was message 2 is
  // then number 1, still with UID 102.
  SelectInbox(C);
  // Message 1 is seen; 2 becomes flagged and answered; 3 has no flags.
  Run(C, {
             {"a1 STORE 2 +FLAGS.SILENT (\\Flagged \\Answered)", {"a1 OK STORE Completed"}},
             {"s1 SEARCH ALL", {"* SEARCH 1 2 3", "s1 OK Completed"}},
             {"s2 SEARCH UNSEEN", {"* SEARCH 2 3", "s2 OK Completed"}},
             {"s3 search seen", {"* SEARCH 1", "s3 OK Completed"}},
             {"s4 SEARCH FLAGGED UNSEEN ANSWERED", {"* SEARCH 2", "s4 OK Completed"}},
             {"s5 SEARCH UNANSWERED UNDELETED UNDRAFT", {"* SEARCH 1 3", "s5 OK Completed"}},
             {"s6 SEARCH 2:* UNFLAGGED", {"* SEARCH 3", "s6 OK Completed"}},
             {"s7 SEARCH 1,3 OLD", {"* SEARCH 1 3", "s7 OK Completed"}},
             {"s8 SEARCH NEW", {"* SEARCH", "s8 OK Completed"}},
             {"s9 SEARCH DELETED", {"* SEARCH", "s9 OK Completed"}},
             {"t1 UID SEARCH UID 102:105 SUBJECT hello", {"* SEARCH 105", "t1 OK Completed"}},
             {"t2 SEARCH SUBJECT \"re: HELLO\" UNSEEN", {"* SEARCH 3", "t2 OK Completed"}},
             {"t3 SEARCH CHARSET UTF-8 FROM alice SEEN", {"* SEARCH 1", "t3 OK Completed"}},
             {"t4 SEARCH CHARSET KOI8-R ALL", {"t4 NO [BADCHARSET (US-ASCII UTF-8)] Unsupported charset"}},
             {"t5 SEARCH NOT SEEN", {"t5 BAD Unsupported search method"}},
             {"t6 SEARCH (SEEN)", {"t6 BAD Unsupported search method"}},
             {"t7 SEARCH SUBJECT {5}", {"t7 BAD Unsupported search method"}},
             {"t8 SEARCH SEEN FROM", {"t8 BAD Incorrect number of parameters"}},
             {"t9 SEARCH", {"t9 BAD Incorrect number of parameters"}},
             {"u1 SEARCH 2:*,1", {"* SEARCH 1 2 3", "u1 OK Completed"}},
             {"u2 STORE 1,3 +FLAGS.SILENT (\\Deleted)", {"u2 OK STORE Completed"}},
             {"u3 EXPUNGE", {"* 3 EXPUNGE", "* 1 EXPUNGE", "u3 OK Completed"}},
             {"u4 FETCH 1:* (UID FLAGS)", {"* 1 FETCH (UID 102)", "* 1 FETCH (FLAGS (\\Answered \\Flagged))",
                                           "u4 OK Completed"}},
             {"u5 STORE 1 +FLAGS.SILENT (\\Deleted)", {"u5 OK STORE Completed"}},
             {"u6 CLOSE", {"u6 OK Completed"}},
         });
  // CLOSE at u6 sends nothing but its completion, so the removal of the last message can be seen
  // only in the store.
  EXPECT_TRUE(FStore->Box("alice", "INBOX").Messages.empty());
}

// The literal size is checked before the continuation line and before any file is made.
TEST_F(ZnIMAP4ServerTest, AppendSizesAndLiteral) {
  // The order matters: the refused sizes come first, while the directory is still empty, and the
  // accepted messages after them. 18446744073709551616 is 2^64, one more than an unsigned 64-bit
  // number can hold, so a wrapping conversion would read it as 0. The NOOP at a7 shows that the
  // refusals left the session in step, with no literal data awaited.
  Start();
  TRawClient C(Port());
  LogIn(C);
  Run(C, {
             {"a1 APPEND INBOX {-1}", {"a1 BAD Unsupported command"}},
             {"a2 APPEND INBOX {abc}", {"a2 BAD Unsupported command"}},
             {"a3 APPEND INBOX {18446744073709551616}", {"a3 BAD Unsupported command"}},
             {"a4 APPEND INBOX {5+}", {"a4 BAD Unsupported command"}},
             {"a5 APPEND ../x {5}", {"a5 BAD Mailbox parameter is invalid."}},
             {"a6 APPEND INBOX", {"a6 BAD Incorrect number of parameters"}},
             {"a7 NOOP", {"a7 OK Completed"}},
         });
  EXPECT_TRUE(std::filesystem::is_empty(FDir.Path()));
  // Past MaxLiteralSize: NO [TOOBIG] in place of the continuation, and nothing is read.
  EXPECT_EQ(FServer.MaxLiteralSize(), 64 * 1024 * 1024);
  // The limit is 64 * 1024 * 1024 = 67108864 bytes, so 67108865 is the smallest size refused as
  // too large. The second step puts a flag list before the size, which must lead to the same
  // check. The client sends no data after either, and t3 must be read as a command, not as the
  // start of a literal.
  Run(C, {{"t1 APPEND INBOX {67108865}", {"t1 NO [TOOBIG] Literal too large"}},
          {"t2 APPEND INBOX (\\Seen) {99999999999}", {"t2 NO [TOOBIG] Literal too large"}},
          {"t3 NOOP", {"t3 OK Completed"}}});
  EXPECT_TRUE(std::filesystem::is_empty(FDir.Path()));
  // 25 bytes with a line holding a single dot in the middle. Only the announced size may end the
  // literal; a reader that stopped at the dot line would lose the body and take the rest for
  // commands.
  const std::string LMessage = "Subject: new\r\n\r\n.\r\nbody\r\n";
  C.Send("a8 APPEND INBOX {" + std::to_string(LMessage.size()) + "}");
  ASSERT_EQ(C.Line(), "+ Ready for literal data");
  C.Send(LMessage);
  ASSERT_EQ(C.Line(), "a8 OK Completed");
  // With flags the silent store step answers.
  C.Send("a9 APPEND INBOX (\\Seen) {3}");
  ASSERT_EQ(C.Line(), "+ Ready for literal data");
  C.Send("x\r\n");
  ASSERT_EQ(C.Line(), "a9 OK STORE Completed");
  // The store step answers before the store takes the message: the next answer comes after.
  C.Send("a10 NOOP");
  ASSERT_EQ(C.Line(), "a10 OK Completed");
  // The three sample messages and the two appended ones make five. The new ones took UIDs 106 and
  // 107 in turn, which moves UIDNext to 108. The texts must equal the literals byte for byte,
  // without the line end that closes the command after the data.
  const auto LBox = FStore->Box("alice", "INBOX");
  ASSERT_EQ(LBox.Messages.size(), 5u);
  EXPECT_EQ(LBox.Messages[3].UID, 106);
  EXPECT_EQ(LBox.Messages[3].Text, LMessage);
  EXPECT_EQ(LBox.Messages[4].Text, "x\r\n");
  EXPECT_EQ(LBox.UIDNext, 108);
  // Examined read-only, APPEND to that mailbox is refused, to another one allowed.
  C.Send("b1 EXAMINE Archive");
  // Skips the five untagged lines of the EXAMINE answer, whose contents are not the subject here;
  // the completion follows them.
  for (int I = 0; I < 5; ++I) C.Line();
  ASSERT_EQ(C.Line(), "b1 OK [READ-ONLY] Completed");
  Run(C, {{"b2 APPEND Archive {1}", {"b2 NO Mailbox was opened read-only"}},
          {"b3 APPEND INBOX {1}", {"+ Ready for literal data"}},
          {"z", {"b3 OK Completed"}}});
}

// Commands that once got no answer at all, and the gates that read state that did not exist.
TEST_F(ZnIMAP4ServerTest, EveryCommandIsAnswered) {
  // Atomic because the handler counts while the server is working on a connection and the test
  // reads the value from its own thread.
  std::atomic<int> LErrors{0};
  FServer.OnCommandError = [&LErrors](TZnContext*, const std::string&, const std::string&) { ++LErrors; };
  FServer.OnCommandCHECK = [](TZnContext*, const std::string&, const std::string&) {
    // The exception leaves the handler before any answer was written. The server has to turn it
    // into a tagged BAD, and the session must go on, as the NOOP at a3 proves. It does not count
    // as a command error, so LErrors stays at 2.
    EZnException::Toss("store failure");
  };
  Start();
  {
    TRawClient C(Port());
    LogIn(C);
    SelectInbox(C);
    Run(C, {
               {"a1 CHECK", {"a1 BAD Unknown Internal Error"}},
               {"a2 STARTTLS", {"a2 BAD Unsupported command"}},
               {"a3 NOOP", {"a3 OK Completed"}},
               {"a4", {"a4 NO Unknown command"}},
           });
    EXPECT_EQ(LErrors.load(), 2);  // the unknown line and STARTTLS
  }
  // The server is stopped before its handlers and the default setting change, and the error
  // handler is cleared because it refers to the local LErrors. With the default mechanisms off and
  // no handler assigned, even CAPABILITY and LOGIN must still get a tagged answer.
  FServer.SetActive(false);
  FServer.OnCommandCHECK = nullptr;
  FServer.OnCommandError = nullptr;
  FServer.SetUseDefaultMechanismsForUnassignedCommands(false);
  FServer.SetActive(true);
  TRawClient C(Port());
  ASSERT_NE(C.Line(), "<none>");
  Run(C, {{"a1 CAPABILITY", {"a1 BAD Unsupported command"}}, {"a2 LOGIN alice x", {"a2 BAD Unsupported command"}}});
}

TEST_F(ZnIMAP4ServerTest, SaferModeAndEmptyDefaultPassword) {
  // In this mode the answers carry no explanation: a wrong password, an unknown user and a missing
  // parameter all give a bare NO, where the normal mode words each one differently and answers BAD
  // to the last. The greeting likewise shrinks to "* OK". Step a4 repeats the right credentials in
  // capitals, which must not be accepted.
  FServer.SetSaferMode(true);
  Start();
  TRawClient C(Port());
  Run(C, {{nullptr, {"* OK"}},
          {"a1 LOGIN alice wrong", {"a1 NO"}},
          {"a2 LOGIN nobody x", {"a2 NO"}},
          {"a3 LOGIN alice", {"a3 NO"}},
          {"a4 LOGIN ALICE \"SEC RET\\\"1\"", {"a4 NO"}}});
  FServer.SetDefaultPassword("");
  Run(C, {{"a5 LOGIN alice \"\"", {"a5 NO"}}});
}

TEST_F(ZnIMAP4ServerTest, EventsSeeTagAndParametersAndLinesBeforeSend) {
  // Guards both vectors, which the handlers fill while the server runs and the test reads at the
  // end.
  std::mutex LLock;
  std::vector<std::string> LSeen, LSent;
  FServer.OnCommandNOOP = [this, &LLock, &LSeen](TZnContext* AContext, const std::string& ATag,
                                                const std::string& ACmd) {
    {
      std::lock_guard<std::mutex> L(LLock);
      LSeen.push_back(ATag + "|" + ACmd);
    }
    // An assigned handler owns the whole answer, completion included; the server adds none. This
    // line goes straight to the IOHandler and so bypasses OnBeforeSend, which is why "t1 OK mine"
    // is absent from LSent.
    AContext->Connection()->IOHandler()->WriteLn(ATag + " OK mine");
  };
  FServer.OnBeforeCmd = [](TZnCommandHandlers*, std::string& AData, TZnContext*) {
    // AData arrives without the tag and may be rewritten before the command is looked up. For "t1
    // PING" the event sees PING and makes it "NOOP now"; the NOOP handler then gets the tag t1 and
    // the parameters "now", recorded as "t1|now".
    if (AData == "PING") AData = "NOOP now";
  };
  FServer.OnBeforeSend = [&LLock, &LSent](TZnContext*, const std::string& ALine) {
    std::lock_guard<std::mutex> L(LLock);
    LSent.push_back(ALine);
  };
  Start();
  {
    TRawClient C(Port());
    C.Line();
    Run(C, {{"t1 PING", {"t1 OK mine"}}, {"t2 CAPABILITY", {"* CAPABILITY IMAP4rev1", "t2 OK Completed"}}});
  }
  // The server is stopped before the lock is taken, so the test does not hold LLock while a
  // handler may still need it to finish.
  FServer.SetActive(false);
  std::lock_guard<std::mutex> L(LLock);
  EXPECT_EQ(LSeen, std::vector<std::string>({"t1|now"}));
  EXPECT_EQ(LSent, std::vector<std::string>({"* OK Zarn IMAP server version " + TZnBaseComponent::GetVersion(),
                                             "* CAPABILITY IMAP4rev1", "t2 OK Completed"}));
}

TEST_F(ZnIMAP4ServerTest, CapabilitiesAreTrue) {
  // Assigning this handler is what makes AUTH=PLAIN appear in the capability list; in the session
  // test, which has no such handler, the list is only IMAP4rev1 and the command is refused as
  // unsupported.
  FServer.OnCommandAUTHENTICATE = [](TZnContext* AContext, const std::string& ATag, const std::string&) {
    AContext->Connection()->IOHandler()->WriteLn(ATag + " NO not today");
  };
  Start();
  TRawClient C(Port());
  C.Line();
  Run(C, {{"a1 CAPABILITY", {"* CAPABILITY IMAP4rev1 AUTH=PLAIN", "a1 OK Completed"}},
          {"a2 AUTHENTICATE PLAIN", {"a2 NO not today"}}});
}

TEST_F(ZnIMAP4ServerTest, IdleLimitConnectionLimitAndLogoutWhileStopping) {
  FServer.SetReadTimeout(300);
  EXPECT_EQ(TZnIMAP4Server().ReadTimeout(), 1800000);
  FServer.SetMaxConnections(1);
  Start();
  {
    TRawClient C(Port());
    EXPECT_NE(C.Line(), "<none>");
    EXPECT_TRUE(C.SeesClose());  // silent past ReadTimeout
  }
  FServer.SetActive(false);
  // Replaces the short limit of the first half. C has to stay silent while D connects and is
  // turned away, and with 300 it could be closed for idleness and free the only slot.
  FServer.SetReadTimeout(-1);
  FServer.SetActive(true);
  TRawClient C(Port());
  ASSERT_NE(C.Line(), "<none>");
  {
    // C still holds the single allowed connection, so D is told why in an untagged BYE, before it
    // could send a command, and is then closed.
    TRawClient D(Port());
    EXPECT_EQ(D.Line(), "* BYE Too many connections. Try again later.");
    EXPECT_TRUE(D.SeesClose());
  }
  // LOGOUT while the server stops: the connection's own teardown frees it, once.
  C.Send("q1 LOGOUT");
  FServer.SetActive(false);
  // The stop races with the answer to LOGOUT, so zero, one or two lines may arrive. The count ends
  // at 3 to keep the loop finite: a third real line already breaks the limit below.
  int LLines = 0;
  while (LLines < 3 && C.Line() != "<none>") ++LLines;
  EXPECT_LE(LLines, 2);  // at most BYE and the completion, then the close
}

TEST_F(ZnIMAP4ServerTest, DefaultsAndPorts) {
  // Start is not called, since these values have to hold before any connection. The first three
  // lines tie the plain and implicit TLS ports to the default port.
  EXPECT_EQ(FServer.DefaultPort(), 143);
  EXPECT_EQ(FServer.ImplicitTLSPort(), 993);
  EXPECT_EQ(FServer.PlainPort(), 143);
  EXPECT_FALSE(FServer.SaferMode());
  EXPECT_TRUE(FServer.UseDefaultMechanismsForUnassignedCommands());
  EXPECT_EQ(FServer.RootPath(), "\\imapmail");
  EXPECT_EQ(FServer.DefaultPassword(), "");
  EXPECT_EQ(FServer.MailBoxSeparator(), '.');
}

// -- Helpers ------------------------------------------------------------------------------

TEST(ZnIMAP4ServerHelpersTest, ReassembleParams) {
  // Index is the list position where the opening character is expected. After is compared with the
  // items joined by "|", and only when Result is true; the contents after a failure are not
  // checked.
  struct TCase {
    char Opening;
    std::string Line;
    int Index;
    bool Result;
    std::string After;  // the list as comma text
  } const LCases[] = {
      {'"', "\"Old Mail\" x", 0, true, "Old Mail|x"},
      {'"', "\"One\" x", 0, true, "One|x"},
      {'"', "\"never ends", 0, false, ""},
      {'(', "1 (FLAGS UID RFC822) x", 1, true, "1|FLAGS UID RFC822|x"},
      {'(', "1 FLAGS", 1, false, ""},
      {'[', "[a b] c", 0, true, "a b|c"},
      {'(', "x", 3, false, ""},
  };
  for (const TCase& T : LCases) {
    TStringList LParams;
    // Splitting at blanks tears a quoted name apart: "Old Mail" x becomes three items, "Old and
    // Mail" and x. ReassembleParams has to join the first two again and drop the quotes, leaving
    // Old Mail and x. A closing character that never comes, or an index past the end as in the
    // last case, gives false.
    SplitColumnsNoTrim(T.Line, &LParams, " ");
    EXPECT_EQ(TZnIMAP4Server::ReassembleParams(T.Opening, LParams, T.Index), T.Result) << T.Line;
    if (T.Result) {
      std::string LAfter;
      for (int I = 0; I < LParams.Count(); ++I) LAfter += (I ? "|" : "") + LParams.Get(I);
      EXPECT_EQ(LAfter, T.After) << T.Line;
    }
  }
  TStringList LParams;
  // The list is still empty, so index 0 is already out of range and must be refused, not read.
  EXPECT_FALSE(TZnIMAP4Server::ReinterpretParamAsMailBox(LParams, 0));
  EXPECT_EQ(TZnIMAP4Server::StripQuotesIfNecessary("\"a b\""), "a b");
  // Quotes are removed only as a pair; a text with just the opening one comes back unchanged.
  EXPECT_EQ(TZnIMAP4Server::StripQuotesIfNecessary("\"a"), "\"a");
  EXPECT_TRUE(TZnIMAP4Server::FlagStringToFlagList(LParams, "(\\Seen \\Draft)"));
  EXPECT_EQ(LParams.Count(), 2);
  EXPECT_FALSE(TZnIMAP4Server::FlagStringToFlagList(LParams, "\\Seen"));
}

TEST(ZnIMAP4ServerHelpersTest, MessageSetsAreClampedAndUIDsIndexed) {
  TZnMailBox LBox;
  // The third UID lies above 2147483647, so any step that went through a signed 32-bit integer
  // would lose it.
  for (const char* U : {"10", "20", "4000000000"}) {
    auto* M = new TZnMessage();
    M->SetUID(U);
    LBox.MessageList().Add()->SetMsg(M);
  }
  LBox.SetUIDNext("4000000001");
  // With UID false the set names positions 1 to 3, otherwise UIDs. Ranges are clamped and may run
  // backwards, so 3:1 gives 1,2,3, but a single number is kept as it is: 5 stays 5 and is left for
  // the caller to refuse. Repeats are dropped at their later place, so 2,1:3 gives 2,1,3. In UID
  // mode numbers without a message vanish. There * is the highest UID, so *:15,10 runs from 15 to
  // 4000000000 and finds 20 and 4000000000, then 10.
  struct TCase {
    bool UID;
    const char* Set;
    bool Result;
    const char* List;
  } const LCases[] = {
      {false, "1:4294967295", true, "1,2,3"}, {false, "2:*", true, "2,3"},     {false, "3:1", true, "1,2,3"},
      {false, "5", true, "5"},                {false, "1,3", true, "1,3"},      {false, "1:3,5", true, "1,2,3,5"},
      {false, "*", true, "3"},                {false, "a:3", false, ""},        {false, "", false, ""},
      {false, "2,1:3", true, "2,1,3"},        {false, "1,", false, ""},         {false, ",1", false, ""},
      {true, "1:*", true, "10,20,4000000000"}, {true, "15:4000000000", true, "20,4000000000"},
      {true, "20,11,10", true, "20,10"},      {true, "1:4294967296", false, ""}, {true, "*", true, "4000000000"},
      {true, "*:15,10", true, "20,4000000000,10"},
  };
  for (const TCase& T : LCases) {
    TStringList LList;
    EXPECT_EQ(TZnIMAP4Server::MessageSetToMessageNumbers(T.UID, &LBox, T.Set, LList), T.Result) << T.Set;
    if (T.Result) {
      std::string LText;
      for (int I = 0; I < LList.Count(); ++I) LText += (I ? "," : "") + LList.Get(I);
      EXPECT_EQ(LText, T.List) << T.Set;
    }
  }
  // The result is a zero-based index, unlike the message numbers above: UID 20 is message 2 and
  // gives 1. An unknown UID gives -1.
  EXPECT_EQ(TZnIMAP4Server::GetRecordForUID(20, &LBox), 1);
  EXPECT_EQ(TZnIMAP4Server::GetRecordForUID(21, &LBox), -1);
}

TEST(ZnIMAP4ServerHelpersTest, UnsafeNames) {
  // Two dots count when they begin or end a name or stand as a path part, and so does a leading
  // slash or backslash. Two dots inside a name, as in a..b below, are allowed, which the session
  // test relies on when it creates that mailbox.
  for (const char* N : {"..", "../x", "a/../b", "a\\..", "/etc", "\\x", "..a", "a.."}) {
    EXPECT_TRUE(IMAP4ServerNameIsUnsafe(N)) << N;
  }
  // The length is given explicitly, because a plain literal would end at the zero byte and only
  // "a" would be tested.
  EXPECT_TRUE(IMAP4ServerNameIsUnsafe(std::string("a\0b", 3)));
  EXPECT_TRUE(IMAP4ServerNameIsUnsafe("a\rb"));
  for (const char* N : {"a..b", "INBOX", "Old Mail", "a.b", ""}) EXPECT_FALSE(IMAP4ServerNameIsUnsafe(N)) << N;
}

// -- Load ---------------------------------------------------------------------------------

TEST_F(ZnIMAP4ServerTest, FiftyClientsAtOnce) {
  FServer.SetListenQueue(64);  // all connect at once
  Start();
  std::vector<std::future<bool>> LClients;
  for (int I = 0; I < 50; ++I) {
    LClients.push_back(std::async(std::launch::async, [this, I] {
      TRawClient C(Port());
      const std::string LGreeting = C.Line();
      if (LGreeting.rfind("* OK", 0) != 0) {
        // ASSERT macros return without a value and cannot be used in a lambda that returns bool,
        // so the failure is recorded first and false returned after it.
        ADD_FAILURE() << "greeting " << LGreeting;
        return false;
      }
      const std::string T = "t" + std::to_string(I);
      C.Send(T + "a LOGIN alice \"sec ret\\\"1\"");
      if (C.Line() != T + "a OK Completed") return false;
      // EXAMINE opens the shared mailbox read-only, so no client can change the three messages the
      // others expect to fetch.
      C.Send(T + "b EXAMINE INBOX");
      for (int K = 0; K < 5; ++K) C.Line();
      if (C.Line() != T + "b OK [READ-ONLY] Completed") return false;
      C.Send(T + "c FETCH 1:* (FLAGS)");
      for (int K = 0; K < 3; ++K) {
        if (C.Line().rfind("* ", 0) != 0) return false;
      }
      if (C.Line() != T + "c OK Completed") return false;
      C.Send(T + "d LOGOUT");
      // The operands of && run from left to right, so the BYE is read first and the tagged
      // completion second, the order in which the server must send them.
      return C.Line() == "* BYE May your God go with you." && C.Line() == T + "d OK Completed";
    }));
  }
  for (auto& F : LClients) EXPECT_TRUE(F.get());
}

}  // namespace
}  // namespace ZnTest
