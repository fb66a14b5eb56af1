// The IMAP4 client's mailbox and message commands against a scripted server: the command
// line each operation writes (names in modified UTF-7 and quoted with escapes, 8-bit search
// texts as literals, the silent STORE words, number sets), what the answers fill in, the
// arguments and numbers refused before a byte is written, the state checks, and APPEND
// sending exactly the counted message bytes and one line end.

#include <Zarn/Protocols/Mail/ZnIMAP4.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Protocols/Mail/ZnIMAP4FakeServer.h"
#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestSupport.h"

using namespace Zarn;
using namespace ZnTest;
using TLines = std::vector<std::string>;

namespace {

// Sent ahead of the tagged line for both SELECT and EXAMINE. AnswersFillTheMailBoxAndStates
// compares these very numbers, so a change here has to be made there too. The UIDVALIDITY of
// 3857529045 is above 2147483647, the largest signed 32-bit value, so it cannot pass through an
// int32_t; the test compares it as text.
const char* const kSelectData =
    "* 172 EXISTS\r\n* 1 RECENT\r\n* OK [UNSEEN 12] first unseen\r\n* OK [UIDVALIDITY 3857529045] valid\r\n"
    "* OK [UIDNEXT 4392] next\r\n* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n"
    "* OK [PERMANENTFLAGS (\\Deleted \\Seen \\*)] limited\r\n";

/// The names in a folder, "." and ".." left out.
std::vector<std::string> DirectoryEntries(const std::string& APath) {
  // Gives full paths, not bare names. A missing folder makes the iterator throw, so it fails the
  // calling test instead of looking like an empty folder.
  std::vector<std::string> LNames;
  for (const auto& LEntry : std::filesystem::directory_iterator(APath)) LNames.push_back(LEntry.path().string());
  return LNames;
}

/// The command text of a recorded line: what follows the tag.
std::string AfterTag(const std::string& ALine) {
  // Cuts at the first blank alone, so "C5 UID SEARCH ALL" gives "UID SEARCH ALL". A line without a
  // blank gives an empty string.
  const size_t LBlank = ALine.find(' ');
  return LBlank == std::string::npos ? std::string() : ALine.substr(LBlank + 1);
}

// Each test gets a scripted server of its own and a client already logged in to it. Answer plays
// the server's side, Sent cuts out the lines one action caused, and the fields at the end switch
// single answers to refusals.
class ZnIMAP4MailboxTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Set before Connect, because the login itself already runs through Answer.
    Server.Respond = [this](int AFd, const std::string& ATag, const std::string& ALine) {
      return Answer(AFd, ATag, ALine);
    };
    Client.SetHost("127.0.0.1");
    Client.SetPort(Server.Port());
    Client.SetReadTimeout(20000);
    Client.SetUsername("tim");
    Client.SetPassword("secret");
    // Connecting with true also logs in, so each test body starts in csAuthenticated. The ASSERT
    // is fatal: after a failed login the test body is not run.
    ASSERT_TRUE(Client.Connect(true));
  }
  // Tests may leave the connection in any state, so an exception while closing it is swallowed and
  // does not count against the test.
  void TearDown() override {
    try {
      if (Client.Connected()) Client.Disconnect(false, false);
    } catch (const std::exception&) {
    }
  }

  /// The scripted answers. A line ending in a literal's count gets "+", its bytes are
  /// recorded as "literal:<bytes>" and the rest of the command as "rest:<text>".
  bool Answer(int AFd, const std::string& ATag, const std::string& ALine) {
    // LLine moves on to the text after each literal, while ALine stays the command's first line.
    // The verb and the command text below are taken from ALine for that reason.
    std::string LLine = ALine;
    // A loop and not an if, because the text after one literal can itself end in the count of
    // another.
    while (LLine.size() > 2 && LLine.back() == '}' && LLine.find('{') != std::string::npos) {
      const size_t LOpen = LLine.rfind('{');
      // The NO takes the place of the "+", so the client must hold the literal back. No bytes are
      // read here: whatever the client sent anyway would be taken as its next command line and
      // show up in the record.
      if (RefuseLiteral) {
        WriteAll(AFd, ATag + " NO [TRYCREATE] no such mailbox\r\n");
        return true;
      }
      WriteAll(AFd, "+ go ahead\r\n");
      std::string LBytes, LRest;
      // std::stoul stops at the closing brace, so "8}" gives 8. Exactly that many bytes are taken,
      // line ends included, and then the remaining text up to the command's own line end. A failed
      // read gives false.
      if (!ReadBytes(AFd, LBytes, std::stoul(LLine.substr(LOpen + 1))) || !ReadLine(AFd, LRest)) return false;
      Server.Record("literal:" + LBytes);
      Server.Record("rest:" + LRest);
      LLine = LRest;
    }
    const std::string LVerb = TFakeIMAP::VerbOf(ALine);
    const std::string LCommand = AfterTag(ALine);
    // Tested before the other verbs, so a verb in Refused gets its NO whatever the branches below
    // would answer. A literal has already been taken in by then.
    if (Refused.count(LVerb) != 0) {
      WriteAll(AFd, ATag + " NO refused\r\n");
    } else if (LVerb == "SELECT" || LVerb == "EXAMINE") {
      // Both verbs share the data; the response code in the tagged line is what differs, and the
      // tests expect msReadWrite or msReadOnly from it.
      WriteAll(AFd, std::string(kSelectData) + ATag + (LVerb == "SELECT" ? " OK [READ-WRITE] done\r\n" : " OK [READ-ONLY] done\r\n"));
    } else if (LVerb == "STATUS") {
      WriteAll(AFd, "* STATUS \"INBOX\" (MESSAGES 231 UIDNEXT 44292 UNSEEN 3)\r\n" + ATag + " OK done\r\n");
    } else if (LVerb == "SEARCH" || LCommand.rfind("UID SEARCH", 0) == 0) {
      WriteAll(AFd, "* SEARCH 2 84 882\r\n" + ATag + " OK done\r\n");
    } else if (LVerb == "EXPUNGE") {
      // Each EXPUNGE renumbers the messages behind it, so a number can repeat. 3, 3, 5 stands for
      // the messages that were 3, 4 and 7 at the start: with 3 gone, 4 becomes 3, and with that
      // gone too, 7 has become 5.
      WriteAll(AFd, "* 3 EXPUNGE\r\n* 3 EXPUNGE\r\n* 5 EXPUNGE\r\n" + ATag + " OK done\r\n");
    } else if (LVerb == "LIST" || LVerb == "LSUB") {
      std::string LData;
      // Whole commands are compared, so the quoting and the pattern have to match exactly. A
      // pattern not known here, such as LIST "" %, still gets its OK but no names.
      if (LCommand == "LIST \"\" *" || LCommand == "LSUB \"\" *") {
        for (const char* LName : {"INBOX", "Entw&APw-rfe", "QuillexTestFolder"})
          LData += "* " + LVerb + " (\\HasNoChildren) \"/\" \"" + LName + "\"\r\n";
      } else if (LCommand == "LIST \"\" \"INBOX/%\"") {
        LData = "* LIST () \"/\" \"INBOX/Drafts\"\r\n";
      } else if (LCommand == "LIST \"\" \"Archive/%\"") {
        LData = "* LIST () \"/\" \"Archive/2024\"\r\n* LIST () \"/\" \"Archive/2025\"\r\n";
      }
      WriteAll(AFd, LData + ATag + " OK done\r\n");
    } else if (LVerb == "CREATE" && CreateRefusals > 0) {
      // Counts down with each refusal: a value of 2 refuses the next two CREATEs, and the third
      // falls through to the plain OK at the end.
      --CreateRefusals;
      WriteAll(AFd, ATag + " NO not here\r\n");
    } else if (LVerb == "CAPABILITY" || LVerb == "LOGIN" || LVerb == "LOGOUT") {
      return Server.Default(AFd, ATag, ALine);
    } else {
      // Enough for the commands whose data the tests do not look at, such as STORE, COPY, NOOP, or
      // an APPEND once its literal is in.
      WriteAll(AFd, ATag + " OK " + LVerb + " done\r\n");
    }
    return true;
  }

  /// Runs AAction and gives the lines the server received meanwhile, each without its tag.
  TLines Sent(const std::function<void()>& AAction) {
    // The record is not cleared between actions, so its length before the action marks where the
    // action's own lines begin.
    const size_t LBefore = Server.Lines().size();
    AAction();
    const TLines LAll = Server.Lines();
    TLines LResult;
    for (size_t I = LBefore; I < LAll.size(); ++I) {
      // Literal and rest entries carry no tag. AfterTag would cut them at their first blank and
      // turn "rest: NEW" into "NEW".
      const bool LData = LAll[I].rfind("literal:", 0) == 0 || LAll[I].rfind("rest:", 0) == 0;
      LResult.push_back(LData ? LAll[I] : AfterTag(LAll[I]));
    }
    return LResult;
  }

  // The ASSERT needs a function returning void, and when it fails it leaves this helper, not the
  // test that called it.
  void Select() { ASSERT_TRUE(Client.SelectMailBox("INBOX")); }

  // Declared before Client, so it is destroyed after it and the client's end of the connection
  // goes first.
  TFakeIMAP Server;
  TZnIMAP4 Client;
  // Verbs as TFakeIMAP::VerbOf gives them, answered with NO until the set is changed again.
  std::set<std::string> Refused;
  int CreateRefusals = 0;
  bool RefuseLiteral = false;
};

// Fills every argument a criterion could have. Which one reaches the command depends on the key:
// skSince takes the date, skLarger the size, skFrom the text, and skUnseen none of them.
TZnIMAP4SearchRec Key(TZnIMAP4SearchKey AKey, const std::string& AText = "", TDateTime ADate = 0, int32_t ASize = 0) {
  TZnIMAP4SearchRec LRec;
  LRec.SearchKey = AKey;
  LRec.Text = AText;
  LRec.Date = ADate;
  LRec.Size = ASize;
  return LRec;
}

// skHeader needs two texts, the field name and the value, and Key sets just the second. An empty
// value is allowed and is sent as "".
TZnIMAP4SearchRec Header(const std::string& AField, const std::string& AValue) {
  TZnIMAP4SearchRec LRec = Key(skHeader, AValue);
  LRec.FieldName = AField;
  return LRec;
}

// The cases share one connection with INBOX selected, so each must leave that selection in place.
// They also pin down less obvious output: a name given as UTF-8 or as the single byte FC becomes
// the same Entw&APw-rfe, sdAdd and sdAddSilent write the same silent word, and \Recent is dropped
// from a STORE, leaving "()".
TEST_F(ZnIMAP4MailboxTest, CommandLines) {
  Select();
  TStringList LUIDs;
  LUIDs.Add("4");
  LUIDs.Add("8");
  TZnMailBox LMB;
  struct TCase {
    const char* Name;
    // The actions capture LUIDs and LMB by reference and run in the loop below, while both are
    // still in scope.
    std::function<bool()> Action;
    // What Sent gives for the action, complete and in order. A literal makes three entries: the
    // line ending in the count, the bytes, and the rest. The count is in bytes, not characters:
    // "Köln" in UTF-8 is 1 + 2 + 1 + 1, hence {5}.
    TLines Lines;
  } const LCases[] = {
      {"create utf-8", [&] { return Client.CreateMailBox("Entw\xC3\xBCrfe"); }, {"CREATE \"Entw&APw-rfe\""}},
      {"delete", [&] { return Client.DeleteMailBox("Old Mail"); }, {"DELETE \"Old Mail\""}},
      {"rename with quote and backslash", [&] { return Client.RenameMailBox("a\"b", "c\\d"); },
       {"RENAME \"a\\\"b\" \"c\\\\d\""}},
      {"subscribe", [&] { return Client.SubscribeMailBox("News"); }, {"SUBSCRIBE \"News\""}},
      {"unsubscribe", [&] { return Client.UnsubscribeMailBox("News"); }, {"UNSUBSCRIBE \"News\""}},
      {"status all items", [&] { return Client.StatusMailBox("INBOX", &LMB); },
       {"STATUS \"INBOX\" (MESSAGES RECENT UIDNEXT UIDVALIDITY UNSEEN)"}},
      {"status some items", [&] { return Client.StatusMailBox("INBOX", &LMB, {mdUnseen, mdMessages}); },
       {"STATUS \"INBOX\" (UNSEEN MESSAGES)"}},
      {"check", [&] { return Client.CheckMailBox(); }, {"CHECK"}},
      {"list", [&] { return Client.ListMailBoxes(nullptr); }, {"LIST \"\" *"}},
      {"lsub", [&] { return Client.ListSubscribedMailBoxes(nullptr); }, {"LSUB \"\" *"}},
      {"list top level", [&] { return Client.ListInferiorMailBoxes(nullptr, nullptr); }, {"LIST \"\" %"}},
      {"store remove, table order",
       [&] { return Client.StoreFlags({1, 2, 5}, sdRemove, TZnMessageFlagsSet{mfSeen, mfDeleted}); },
       {"STORE 1,2,5 -FLAGS.SILENT (\\Deleted \\Seen)"}},
      {"store recent only", [&] { return Client.StoreFlags({3}, sdReplace, TZnMessageFlagsSet{mfRecent}); },
       {"STORE 3 FLAGS.SILENT ()"}},
      {"store add silent", [&] { return Client.StoreFlags({3}, sdAddSilent, TZnMessageFlagsSet{mfFlagged}); },
       {"STORE 3 +FLAGS.SILENT (\\Flagged)"}},
      {"uid store", [&] { return Client.UIDStoreFlags("7", sdAdd, TZnMessageFlagsSet{mfAnswered, mfDraft}); },
       {"UID STORE 7 +FLAGS.SILENT (\\Answered \\Draft)"}},
      {"uid store list",
       [&] { return Client.UIDStoreFlags(std::vector<std::string>{"7", "9"}, sdRemoveSilent, TZnMessageFlagsSet{mfSeen}); },
       {"UID STORE 7,9 -FLAGS.SILENT (\\Seen)"}},
      {"delete messages", [&] { return Client.DeleteMsgs({2, 4}); }, {"STORE 2,4 +FLAGS.SILENT (\\Deleted)"}},
      {"uid delete", [&] { return Client.UIDDeleteMsg("12"); }, {"UID STORE 12 +FLAGS.SILENT (\\Deleted)"}},
      {"uid delete list", [&] { return Client.UIDDeleteMsgs({"12", "13"}); },
       {"UID STORE 12,13 +FLAGS.SILENT (\\Deleted)"}},
      {"copy", [&] { return Client.CopyMsgs({1, 3}, "Archive"); }, {"COPY 1,3 \"Archive\""}},
      {"copy one", [&] { return Client.CopyMsg(6, "Entw\xFCrfe"); }, {"COPY 6 \"Entw&APw-rfe\""}},
      {"uid copy", [&] { return Client.UIDCopyMsgs(LUIDs, "Archive"); }, {"UID COPY 4,8 \"Archive\""}},
      {"uid copy one", [&] { return Client.UIDCopyMsg("44", "Archive"); }, {"UID COPY 44 \"Archive\""}},
      {"search since unseen",
       [&] { return Client.SearchMailBox({Key(skSince, "", EncodeDate(2006, 1, 5)), Key(skUnseen)}); },
       {"SEARCH SINCE 05-JAN-2006 UNSEEN"}},
      {"search all", [&] { return Client.SearchMailBox({Key(skAll)}); }, {"SEARCH ALL"}},
      {"search texts quoted",
       [&] { return Client.SearchMailBox({Key(skFrom, "Al \"Q\" B"), Key(skNot), Key(skSubject, "a\\b"), Key(skLarger, "", 0, 4096)}); },
       {"SEARCH FROM \"Al \\\"Q\\\" B\" NOT SUBJECT \"a\\\\b\" LARGER 4096"}},
      {"search header and keywords carry their arguments",
       [&] { return Client.SearchMailBox({Header("X-Spam", "yes"), Key(skKeyword, "$Junk"), Key(skUnKeyWord, "NonJunk"), Key(skSeen)}); },
       {"SEARCH HEADER \"X-Spam\" \"yes\" KEYWORD $Junk UNKEYWORD NonJunk SEEN"}},
      {"search header with an empty value", [&] { return Client.SearchMailBox({Header("List-Id", "")}); },
       {"SEARCH HEADER \"List-Id\" \"\""}},
      {"search header 8-bit value as literal", [&] { return Client.SearchMailBox({Header("Subject", "R\xC3\xA9sum\xC3\xA9")}); },
       {"SEARCH CHARSET UTF-8 HEADER \"Subject\" {8}", "literal:R\xC3\xA9sum\xC3\xA9", "rest:"}},
      {"search 8-bit text as literal", [&] { return Client.SearchMailBox({Key(skText, "K\xC3\xB6ln"), Key(skNew)}); },
       {"SEARCH CHARSET UTF-8 TEXT {5}", "literal:K\xC3\xB6ln", "rest: NEW"}},
      {"uid search set", [&] { return Client.UIDSearchMailBox({Key(skUID, "1:5,7,9:*"), Key(skDeleted)}); },
       {"UID SEARCH UID 1:5,7,9:* DELETED"}},
      {"expunge", [&] { return Client.ExpungeMailBox(); }, {"EXPUNGE"}},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Name);
    bool LResult = false;
    // Compares the whole list, so an additional command fails the case just as a wrong one does.
    EXPECT_EQ(Sent([&] { LResult = C.Action(); }), C.Lines);
    EXPECT_TRUE(LResult);
    EXPECT_EQ(Client.ConnectionState(), csSelected);
  }
}

TEST_F(ZnIMAP4MailboxTest, AnswersFillTheMailBoxAndStates) {
  // The name is given as the single byte FC and goes out encoded, but the mailbox object keeps the
  // caller's form, as the Name check shows.
  EXPECT_EQ(Sent([&] { EXPECT_TRUE(Client.SelectMailBox("Entw\xFCrfe")); }), (TLines{"SELECT \"Entw&APw-rfe\""}));
  EXPECT_EQ(Client.ConnectionState(), csSelected);
  EXPECT_EQ(Client.MailBox().Name(), "Entw\xFCrfe");
  EXPECT_EQ(Client.MailBox().TotalMsgs(), 172);
  EXPECT_EQ(Client.MailBox().RecentMsgs(), 1);
  EXPECT_EQ(Client.MailBox().FirstUnseenMsg(), 12);
  EXPECT_EQ(Client.MailBox().UIDValidity(), "3857529045");
  EXPECT_EQ(Client.MailBox().UIDNext(), "4392");
  EXPECT_EQ(Client.MailBox().State(), msReadWrite);

  TZnMailBox LExamined;
  // The answers go into the object passed in. Client.MailBox() keeps the earlier selection's data,
  // which the last check of this block confirms.
  ASSERT_TRUE(Client.ExamineMailBox("Archive", &LExamined));
  EXPECT_EQ(LExamined.Name(), "Archive");
  EXPECT_EQ(LExamined.TotalMsgs(), 172);
  EXPECT_EQ(LExamined.State(), msReadOnly);
  EXPECT_EQ(Client.MailBox().Name(), "Entw\xFCrfe");

  TZnMailBox LStatus;
  ASSERT_TRUE(Client.StatusMailBox("INBOX", &LStatus));
  // The STATUS numbers differ from those of SELECT, 231 against 172, so a value left over from the
  // selection would be noticed.
  EXPECT_EQ(LStatus.TotalMsgs(), 231);
  EXPECT_EQ(LStatus.UIDNext(), "44292");
  EXPECT_EQ(LStatus.UnseenMsgs(), 3);

  ASSERT_TRUE(Client.SearchMailBox({Key(skAll)}));
  EXPECT_EQ(Client.MailBox().SearchResult(), (TLongIntArray{2, 84, 882}));
  ASSERT_TRUE(Client.ExpungeMailBox());
  // The numbers are kept as they came, repeats included, and are not converted back to the numbers
  // before the expunge.
  EXPECT_EQ(Client.MailBox().DeletedMsgs(), (TLongIntArray{3, 3, 5}));

  TStringList LNames;
  ASSERT_TRUE(Client.ListMailBoxes(&LNames));
  // The encoded name from the wire comes back as UTF-8, here the two bytes C3 BC.
  EXPECT_EQ(Lines(LNames), (TLines{"INBOX", "Entw\xC3\xBCrfe", "QuillexTestFolder"}));
  ASSERT_TRUE(Client.ListSubscribedMailBoxes(&LNames));
  // LNames still held three names from the call before. A count of 3 and not 6 shows that the list
  // is replaced, not added to.
  EXPECT_EQ(LNames.Count(), 3);

  TStringList LParents;
  LParents.Add("INBOX");
  LParents.Add("Archive");
  TStringList LChildren;
  // Must be gone afterwards: the list is emptied once at the start, and the children of all the
  // parents are then gathered in it.
  LChildren.Add("stale");
  EXPECT_EQ(Sent([&] { EXPECT_TRUE(Client.ListInferiorMailBoxes(&LParents, &LChildren)); }),
            (TLines{"LIST \"\" \"INBOX/%\"", "LIST \"\" \"Archive/%\""}));
  EXPECT_EQ(Lines(LChildren), (TLines{"INBOX/Drafts", "Archive/2024", "Archive/2025"}));
  // The first refused parent ends the walk; what was listed before stays.
  Refused = {"LIST"};
  EXPECT_FALSE(Client.ListInferiorMailBoxes(&LParents, &LChildren));
  // Here the very first parent is refused. The list had been emptied before that, so none of the
  // three earlier children remain.
  EXPECT_EQ(LChildren.Count(), 0);
  Refused.clear();

  // Closing drops the selection and the data held about it, while the login stays.
  ASSERT_TRUE(Client.CloseMailBox());
  EXPECT_EQ(Client.ConnectionState(), csAuthenticated);
  EXPECT_EQ(Client.MailBox().Name(), "");
  EXPECT_EQ(Client.MailBox().TotalMsgs(), 0);

  // A selection can fetch what the mailbox holds; a failed fetch does not undo it.
  Refused = {"FETCH"};
  for (const TZnRetrieveOnSelect LRetrieve : {rsHeaders, rsMessages}) {
    Client.SetRetrieveOnSelect(LRetrieve);
    const TLines LSent = Sent([&] { EXPECT_TRUE(Client.SelectMailBox("INBOX")); });
    // One SELECT and one FETCH: with 172 messages reported, the first refused FETCH ends the
    // retrieval. The ASSERT also guards the access to LSent[1] below.
    ASSERT_EQ(LSent.size(), 2u);
    EXPECT_EQ(LSent[1].rfind("FETCH 1 ", 0), 0u) << LSent[1];
    EXPECT_EQ(Client.ConnectionState(), csSelected);
  }
  Client.SetRetrieveOnSelect(rsDisabled);
  Refused.clear();

  // A refused SELECT leaves no mailbox selected.
  Select();
  // INBOX was selected just before. The refused SELECT does not fall back to it, and the state
  // drops to csAuthenticated.
  Refused = {"SELECT"};
  EXPECT_FALSE(Client.SelectMailBox("Gone"));
  EXPECT_EQ(Client.ConnectionState(), csAuthenticated);
  EXPECT_EQ(Client.LastCmdResult().Code(), "NO");
}

// A NO from the server is an ordinary result, not an exception. The calls need a selected mailbox,
// so the refusal comes from the server and not from the client's own state check.
TEST_F(ZnIMAP4MailboxTest, RefusedCommandsGiveFalse) {
  Select();
  Refused = {"CREATE", "DELETE", "RENAME", "STATUS", "SEARCH", "STORE", "COPY", "CHECK", "EXPUNGE", "CLOSE", "EXAMINE"};
  TZnMailBox LMB;
  EXPECT_FALSE(Client.CreateMailBox("x"));
  // Extra holds the text after the "NO", without the tag or the code.
  EXPECT_EQ(Lines(Client.LastCmdResult().Extra()), (TLines{"refused"}));
  EXPECT_FALSE(Client.DeleteMailBox("x"));
  EXPECT_FALSE(Client.RenameMailBox("x", "y"));
  EXPECT_FALSE(Client.StatusMailBox("x", &LMB));
  EXPECT_FALSE(Client.ExamineMailBox("x", &LMB));
  EXPECT_FALSE(Client.SearchMailBox({Key(skAll)}));
  EXPECT_FALSE(Client.StoreFlags({1}, sdAdd, TZnMessageFlagsSet{mfSeen}));
  EXPECT_FALSE(Client.CopyMsg(1, "x"));
  EXPECT_FALSE(Client.CheckMailBox());
  EXPECT_FALSE(Client.ExpungeMailBox());
  // A refused CLOSE keeps the mailbox selected. So did the refused EXAMINE above, or the commands
  // following it would have thrown a state error.
  EXPECT_FALSE(Client.CloseMailBox());
  EXPECT_EQ(Client.ConnectionState(), csSelected);
}

// Two kinds of bad input are told apart. Malformed values raise an exception, while empty number
// lists and an empty mailbox name for APPEND give False. In both cases the server must see nothing
// of the command.
TEST_F(ZnIMAP4MailboxTest, BadArgumentsSendNothing) {
  Select();
  // A good UID followed by a bad one: a single bad entry refuses the whole list.
  TStringList LBadUIDs;
  LBadUIDs.Add("5");
  LBadUIDs.Add("5x");
  TStringList LNoUIDs;
  struct TCase {
    const char* Name;
    std::function<bool()> Action;
    bool Raises;  // false: the result is False
  } const LCases[] = {
      {"CR LF in a search text", [&] { return Client.SearchMailBox({Key(skText, "a\r\nC9 DELETE INBOX")}); }, true},
      {"NUL in a search text", [&] { return Client.SearchMailBox({Key(skFrom, std::string("a\0b", 3))}); }, true},
      {"LF in a name", [&] { return Client.CreateMailBox("x\nC9 LOGOUT"); }, true},
      {"CR in a new name", [&] { return Client.RenameMailBox("x", "y\r"); }, true},
      {"CR in a parent", [&] {
         // The valid parent comes first on purpose. No LIST for INBOX may go out before the second
         // name is refused, so the names have to be checked before the first command is written.
         TStringList LParents;
         LParents.Add("INBOX");
         LParents.Add("a\r\n");
         return Client.ListInferiorMailBoxes(&LParents, nullptr);
       }, true},
      {"message number 0", [&] { return Client.StoreFlags({1, 0}, sdAdd, TZnMessageFlagsSet{mfSeen}); }, true},
      {"negative number", [&] { return Client.CopyMsg(-1, "x"); }, true},
      {"copy number 0", [&] { return Client.CopyMsgs({0}, "x"); }, true},
      {"uid not digits", [&] { return Client.UIDStoreFlags("12 13", sdAdd, TZnMessageFlagsSet{mfSeen}); }, true},
      {"uid 0", [&] { return Client.UIDCopyMsg("0", "x"); }, true},
      {"uid copy list", [&] { return Client.UIDCopyMsgs(LBadUIDs, "x"); }, true},
      {"uid list", [&] { return Client.UIDDeleteMsgs({"1", ""}); }, true},
      {"uid search set", [&] { return Client.UIDSearchMailBox({Key(skUID, "1:x")}); }, true},
      {"uid search injection", [&] { return Client.UIDSearchMailBox({Key(skUID, "1 OR ALL")}); }, true},
      // A criterion without its argument is refused, not sent bare (SEARCH SEEN would match
      // every seen message).
      {"header without field name", [&] { return Client.SearchMailBox({Key(skHeader, "X-Spam yes"), Key(skSeen)}); }, true},
      {"keyword without flag", [&] { return Client.SearchMailBox({Key(skKeyword), Key(skSeen)}); }, true},
      {"keyword that is no atom", [&] { return Client.SearchMailBox({Key(skUnKeyWord, "a b")}); }, true},
      {"keyword system flag", [&] { return Client.SearchMailBox({Key(skKeyword, "\\Seen")}); }, true},
      {"CR LF in a header name", [&] { return Client.SearchMailBox({Header("X\r\nC9 LOGOUT", "v")}); }, true},
      {"empty store", [&] { return Client.StoreFlags({}, sdAdd, TZnMessageFlagsSet{mfSeen}); }, false},
      {"empty uid store", [&] { return Client.UIDStoreFlags(std::vector<std::string>{}, sdAdd, {}); }, false},
      {"empty copy", [&] { return Client.CopyMsgs({}, "x"); }, false},
      {"empty uid copy", [&] { return Client.UIDCopyMsgs(LNoUIDs, "x"); }, false},
      {"empty append name", [&] {
         TZnMessage LMsg;
         return Client.AppendMsg("", &LMsg);
       }, false},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Name);
    const TLines LSent = Sent([&] {
      if (C.Raises) {
        EXPECT_THROW(C.Action(), EZnException);
      } else {
        EXPECT_FALSE(C.Action());
      }
      // Writes a NOOP as a marker. Bytes sent by the action would stand in front of it or spoil
      // its line, and the answer shows that the connection still works.
      Client.KeepAlive();
    });
    EXPECT_EQ(LSent, (TLines{"NOOP"}));
  }
}

TEST_F(ZnIMAP4MailboxTest, StatesAreCheckedBeforeWriting) {
  // Authenticated: the commands of a selected mailbox are refused.
  const std::function<void()> LSelectedOnly[] = {
      [&] { Client.CheckMailBox(); },
      [&] { Client.CloseMailBox(); },
      [&] { Client.ExpungeMailBox(); },
      [&] { Client.SearchMailBox({Key(skAll)}); },
      [&] { Client.UIDSearchMailBox({Key(skAll)}); },
      [&] { Client.StoreFlags({1}, sdAdd, TZnMessageFlagsSet{mfSeen}); },
      [&] { Client.UIDStoreFlags("1", sdAdd, TZnMessageFlagsSet{mfSeen}); },
      [&] { Client.CopyMsgs({1}, "x"); },
      [&] { Client.UIDCopyMsg("1", "x"); },
  };
  // Each call is followed by a NOOP, which has to be the one line received. This shows that the
  // state is checked before anything is written.
  for (const auto& LAction : LSelectedOnly) {
    EXPECT_EQ(Sent([&] {
                EXPECT_THROW(LAction(), EZnConnectionStateError);
                Client.KeepAlive();
              }),
              (TLines{"NOOP"}));
  }
  EXPECT_EQ(Client.ConnectionState(), csAuthenticated);
  // Not yet logged in: not even a mailbox can be selected.
  TFakeIMAP LServer;
  // A second pair is needed because the fixture's client is already logged in. This server is
  // given no Respond function.
  TZnIMAP4 LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(LServer.Port());
  LClient.SetReadTimeout(20000);
  // Connecting with false leaves out the login, so the state stays at csNonAuthenticated.
  ASSERT_TRUE(LClient.Connect(false));
  TZnMessage LMsg;
  EXPECT_THROW(LClient.SelectMailBox("INBOX"), EZnConnectionStateError);
  EXPECT_THROW(LClient.CreateMailBox("INBOX"), EZnConnectionStateError);
  EXPECT_THROW(LClient.ListMailBoxes(nullptr), EZnConnectionStateError);
  EXPECT_THROW(LClient.AppendMsg("INBOX", &LMsg), EZnConnectionStateError);
  EXPECT_EQ(LClient.ConnectionState(), csNonAuthenticated);
  // TearDown closes the fixture's client alone, so this one is closed here.
  LClient.Disconnect();
}

// The probe lists the existing names, tries a new folder at the top level and then one below
// INBOX, and deletes whichever it managed to create. In the last case nothing was created, so no
// DELETE follows. The folder below INBOX needs no 9, as the list has no such name there.
TEST_F(ZnIMAP4MailboxTest, FolderCreationProbe) {
  struct TCase {
    int CreateRefusals;
    TZnIMAP4FolderTreatment Result;
    TLines Lines;
  } const LCases[] = {
      // The list already holds QuillexTestFolder: the probe gets a 9.
      {0, ftAllowsTopLevelCreation, {"LIST \"\" *", "CREATE \"QuillexTestFolder9\"", "DELETE \"QuillexTestFolder9\""}},
      {1, ftFoldersMustBeUnderInbox,
       {"LIST \"\" *", "CREATE \"QuillexTestFolder9\"", "CREATE \"INBOX/QuillexTestFolder\"",
        "DELETE \"INBOX/QuillexTestFolder\""}},
      {2, ftDoesNotAllowFolderCreation,
       {"LIST \"\" *", "CREATE \"QuillexTestFolder9\"", "CREATE \"INBOX/QuillexTestFolder\""}},
  };
  for (const TCase& C : LCases) {
    // Each case uses up its refusals exactly, so the counter is back at 0 before the next one sets
    // it.
    CreateRefusals = C.CreateRefusals;
    // Starts at a value that none of the cases expects, so a result that was not assigned fails
    // the comparison.
    TZnIMAP4FolderTreatment LResult = ftCannotRetrieveAnyFolders;
    EXPECT_EQ(Sent([&] { LResult = Client.FindHowServerCreatesFolders(); }), C.Lines);
    EXPECT_EQ(LResult, C.Result);
  }
  Refused = {"LIST"};
  EXPECT_EQ(Client.FindHowServerCreatesFolders(), ftCannotRetrieveAnyFolders);
}

// The expected bytes come from the message's own raw form, then from alternative headers with its
// body, and at last from a stream and a file.
TEST_F(ZnIMAP4MailboxTest, AppendSendsTheCountedRawBytes) {
  TZnMessage LMsg;
  LMsg.SetSubject("dots");
  LMsg.FromList().Add()->SetAddress("a@x.test");
  LMsg.Recipients().Add()->SetAddress("b@y.test");
  // The message is rendered twice, here for the expected bytes and again by AppendMsg. With the
  // date and the message id fixed, those headers cannot differ between the two.
  LMsg.SetDate(EncodeDate(2024, 3, 1));
  LMsg.SetMsgId("<dots@x.test>");
  LMsg.Body().Add("first");
  // Lines starting with a dot are doubled when mail is sent by SMTP. APPEND counts its bytes, so
  // here they must go out unchanged.
  LMsg.Body().Add(".");
  LMsg.Body().Add(".x");
  LMsg.Body().Add("..");
  LMsg.Body().Add("last");
  TMemoryStream LRaw;
  LMsg.SaveToRawStream(LRaw);
  const std::string LExpected(reinterpret_cast<const char*>(LRaw.Memory()), static_cast<size_t>(LRaw.Size()));
  // Checks the expectation itself: had the raw form doubled the dots, both sides of the later
  // comparison could agree on the wrong bytes.
  ASSERT_NE(LExpected.find("\r\n.\r\n.x\r\n..\r\nlast\r\n"), std::string::npos) << LExpected;

  // The program's work handlers fire again after the transfer; the part handlers saw it.
  int LOwnWork = 0;
  int64_t LPartBytes = 0;
  Client.OnWork = [&](TObject*, TWorkMode, int32_t) { ++LOwnWork; };
  // Assigns and does not add, so the check below expects the last report to give the running
  // total, equal to the whole literal.
  Client.OnWorkForPart = [&](TObject*, TWorkMode, int32_t ACount) { LPartBytes = ACount; };
  // The handlers refer to local counters. The guard is declared after them and so runs first on
  // any way out of the test, before TearDown uses the client again.
  struct TGuard {
    TZnIMAP4& C;
    ~TGuard() {
      C.OnWork = nullptr;
      C.OnWorkForPart = nullptr;
    }
  } LGuard{Client};
  EXPECT_EQ(Sent([&] { EXPECT_TRUE(Client.AppendMsg("Entw\xFCrfe", &LMsg, TZnMessageFlagsSet{mfSeen, mfFlagged})); }),
            (TLines{"APPEND \"Entw&APw-rfe\" (\\Flagged \\Seen) {" + std::to_string(LExpected.size()) + "}",
                    "literal:" + LExpected, "rest:"}));
  EXPECT_EQ(LPartBytes, static_cast<int64_t>(LExpected.size()));
  EXPECT_EQ(LOwnWork, 0);
  Client.KeepAlive();
  ASSERT_TRUE(static_cast<bool>(Client.OnWork));
  // Called directly, to prove that the handler put back is the test's own. The count of 1 also
  // shows that the NOOP before it did not fire it.
  Client.OnWork(nullptr, wmWrite, 1);
  EXPECT_EQ(LOwnWork, 1);

  // Alternative header lines in place of the generated ones, the body as it was.
  TStringList LHeaders;
  LHeaders.Add("Subject: other");
  LHeaders.Add("From: c@z.test");
  // Skipping 2 of the 4 bytes found keeps the blank line at the start of LBody, so it can follow
  // the header lines directly.
  const std::string LBody = LExpected.substr(LExpected.find("\r\n\r\n") + 2);
  EXPECT_EQ(Sent([&] { EXPECT_TRUE(Client.AppendMsg("INBOX", &LMsg, &LHeaders, TZnMessageFlagsSet())); }),
            (TLines{"APPEND \"INBOX\" {" + std::to_string(32 + LBody.size()) + "}",
                    "literal:Subject: other\r\nFrom: c@z.test\r\n" + LBody, "rest:"}));

  // A body larger than a send chunk, behind alternative headers: the bytes from the body's
  // start on, whatever way the stream is sent. The staged copy is gone afterwards, on the
  // refused path too.
  TZnTempDir LStageDir;
  TZnMessage LBig;
  // Sends the staged copy to a folder of this test's own, where a file left behind can be seen.
  LBig.SetAttachmentTempDirectory(LStageDir.Path());
  LBig.SetSubject("big");
  LBig.SetDate(EncodeDate(2024, 3, 1));
  // Each line is ".line ", a number and a CR LF. That makes 20000 * 8 bytes and 88890 digits,
  // 248890 in all, above the 200000 asserted below.
  for (int I = 0; I < 20000; ++I) LBig.Body().Add(".line " + std::to_string(I));
  TMemoryStream LBigRaw;
  LBig.SaveToRawStream(LBigRaw);
  const std::string LBigBytes(reinterpret_cast<const char*>(LBigRaw.Memory()), static_cast<size_t>(LBigRaw.Size()));
  const std::string LBigBody = LBigBytes.substr(LBigBytes.find("\r\n\r\n") + 2);
  ASSERT_GT(LBigBody.size(), 200000u);
  const TLines LBigSent = Sent([&] { EXPECT_TRUE(Client.AppendMsg("INBOX", &LBig, &LHeaders, TZnMessageFlagsSet())); });
  ASSERT_EQ(LBigSent.size(), 3u);
  // A plain comparison in EXPECT_TRUE, so a failure does not print both texts of some 250000
  // bytes.
  EXPECT_TRUE(LBigSent[1] == "literal:Subject: other\r\nFrom: c@z.test\r\n" + LBigBody);
  EXPECT_TRUE(DirectoryEntries(LStageDir.Path()).empty());
  RefuseLiteral = true;
  EXPECT_FALSE(Client.AppendMsg("INBOX", &LBig));
  // Reset at once, since the appends below need their literals accepted.
  RefuseLiteral = false;
  EXPECT_TRUE(DirectoryEntries(LStageDir.Path()).empty());

  // The stream form sends the stream as it is, a "." line and all.
  const std::string LStreamed = "Subject: s\r\n\r\nbody\r\n.\r\n..y\r\nno line end";
  TMemoryStream LStream;
  LStream.Write(LStreamed.data(), static_cast<int64_t>(LStreamed.size()));
  // The stream is passed on right after the write, with no seek back to its start, and still all
  // of it is expected.
  EXPECT_EQ(Sent([&] { EXPECT_TRUE(Client.AppendMsgNoEncodeFromStream("INBOX", &LStream)); }),
            (TLines{"APPEND \"INBOX\" {" + std::to_string(LStreamed.size()) + "}", "literal:" + LStreamed, "rest:"}));

  // The file form reads the same bytes.
  TZnTempDir LDir;
  const std::string LFile = LDir.File("message.eml");
  // The temporary stream is destroyed at the end of this statement, so the file is complete before
  // it is read. Binary mode keeps the CR LF pairs as they are on every platform.
  std::ofstream(LFile, std::ios::binary) << LStreamed;
  EXPECT_EQ(Sent([&] { EXPECT_TRUE(Client.AppendMsgNoEncodeFromFile("INBOX", LFile)); }),
            (TLines{"APPEND \"INBOX\" {" + std::to_string(LStreamed.size()) + "}", "literal:" + LStreamed, "rest:"}));
}

TEST_F(ZnIMAP4MailboxTest, AppendAnsweredNoWritesNoMessage) {
  RefuseLiteral = true;
  TZnMessage LMsg;
  LMsg.SetSubject("refused");
  // The body looks like a command. If it were sent despite the NO, the server would record it as a
  // line of its own, and the count of two below would not hold.
  LMsg.Body().Add("C9 DELETE INBOX");
  const TLines LSent = Sent([&] {
    EXPECT_FALSE(Client.AppendMsg("Nowhere", &LMsg));
    EXPECT_EQ(Client.LastCmdResult().Code(), "NO");
    Client.KeepAlive();
  });
  ASSERT_EQ(LSent.size(), 2u);
  // Compares just the start of the line, because the byte count depends on the generated headers.
  EXPECT_EQ(LSent[0].rfind("APPEND \"Nowhere\" {", 0), 0u) << LSent[0];
  EXPECT_EQ(LSent[1], "NOOP");
}

}  // namespace
