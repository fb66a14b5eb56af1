// The IMAP4 client's mailbox and message commands against Dovecot's IMAP service
// (dovecot-imapd, private configuration of ZnDovecotTestSupport.h): folders with UTF-8
// names created, renamed and deleted; SELECT and EXAMINE values; SEARCH texts holding
// double quotes or 8-bit bytes; STORE, COPY, EXPUNGE and CLOSE; APPEND of a message whose body has ".",
// ".x" and ".." lines, read back byte for byte by python3's imaplib; a 30 MB APPEND.

#include <Zarn/Protocols/Mail/ZnIMAP4.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "Protocols/Mail/ZnDovecotTestSupport.h"
#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestSupport.h"

namespace ZnTest {
namespace {

using namespace Zarn;

constexpr const char* kUser = "tim";
constexpr const char* kPassword = "secret";
constexpr const char* kPython = "/usr/bin/python3";

// Message 1: the one with "quoted" in its subject, and it stays unseen through the search tests.
const char* const kQuoted = "From: a@example.com\r\nTo: b@example.com\r\nSubject: the \"quoted\" word\r\n"
                            "Message-ID: <1@example.com>\r\nDate: Mon, 7 Feb 1994 21:52:25 -0800\r\n\r\nHello\r\n";
// Message 2: the one with the 8-bit word in its body. Its charset is declared so that the server
// can match the word against a UTF-8 search text.
const char* const kPlain = "From: c@example.com\r\nTo: b@example.com\r\nSubject: plain\r\n"
                           "Message-ID: <2@example.com>\r\nDate: Tue, 8 Feb 1994 10:00:00 -0800\r\nMIME-Version: 1.0\r\n"
                           "Content-Type: text/plain; charset=utf-8\r\n\r\nGr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln\r\n";

/// Fetches every message of AFolder with imaplib's UID FETCH BODY.PEEK[] and gives the
/// first one's bytes.
const char* const kFetchScript = R"(
import imaplib, sys
port, user, password, folder, out = sys.argv[1:6]
m = imaplib.IMAP4('127.0.0.1', int(port))
m.login(user, password)
typ, _ = m.select('"' + folder + '"', readonly=True)
assert typ == 'OK', typ
typ, data = m.uid('FETCH', '1:*', '(BODY.PEEK[])')
assert typ == 'OK', typ
open(out, 'wb').write(data[0][1])
m.logout()
)";

// Binary mode keeps CR LF as stored. A file that cannot be opened gives an empty string, which
// then fails the caller's comparison.
std::string ReadAll(const std::string& AFile) {
  std::ifstream LIn(AFile, std::ios::binary);
  std::ostringstream LOut;
  LOut << LIn.rdbuf();
  return LOut.str();
}

// Gives each test its own server holding the two messages and a client that is already logged in.
// Message numbers and UIDs therefore start at 1 in every test.
class ZnIMAP4MailboxDovecot : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string LReason = TZnDovecot::SkipReason("imap");
    if (!LReason.empty()) GTEST_SKIP() << LReason;
    FServer = std::make_unique<TZnDovecot>("imap", kUser, kPassword);
    std::string LOutput;
    ASSERT_TRUE(FServer->Start({kQuoted, kPlain}, LOutput)) << LOutput;
    Client.SetHost("127.0.0.1");
    Client.SetPort(FServer->Port());
    Client.SetReadTimeout(30000);
    Client.SetUsername(kUser);
    Client.SetPassword(kPassword);
    ASSERT_TRUE(Client.Connect(true)) << FServer->Log();
  }
  // Runs after a skip or a failed SetUp too, when the client may never have connected. Exceptions
  // are swallowed so that the server is stopped in any case, and the client disconnects first,
  // while there is still a peer.
  void TearDown() override {
    try {
      if (Client.Connected()) Client.Disconnect(false, false);
    } catch (const std::exception&) {
    }
    FServer.reset();
  }

  /// The first message of AFolder as python3's imaplib reads it; skips without python3.
  std::string FetchWithPython(const std::string& AFolder) {
    const std::string LScript = FServer->Dir().File("fetch.py");
    const std::string LOut = FServer->Dir().File("fetched.eml");
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before python starts. Both files lie in the server's directory and go with it.
    std::ofstream(LScript) << kFetchScript;
    std::string LOutput;
    // The arguments must keep the order in which the script unpacks sys.argv. It puts the folder
    // between quotes without escaping, so AFolder must hold no quote or backslash.
    const int LCode = RunProgram({kPython, LScript, std::to_string(FServer->Port()), kUser, kPassword, AFolder, LOut},
                                 LOutput, ".", "", 60000);
    // Not ASSERT, which returns without a value and does not compile in a function that returns a
    // string.
    EXPECT_EQ(LCode, 0) << LOutput;
    return ReadAll(LOut);
  }

  std::unique_ptr<TZnDovecot> FServer;
  TZnIMAP4 Client;
};

TEST_F(ZnIMAP4MailboxDovecot, FoldersWithUTF8Names) {
  // Needs both encodings at once: the umlaut goes out in modified UTF-7 and the quotes must be
  // escaped in the quoted string.
  const std::string LName = "Entw\xC3\xBCrfe \"neu\"";
  const std::string LRenamed = "\xC3\x84ltere Entw\xC3\xBCrfe";
  ASSERT_TRUE(Client.CreateMailBox(LName)) << Client.LastCmdResult().Code();
  // A command the server refuses gives false and leaves "NO" as the result code; it does not
  // throw.
  EXPECT_FALSE(Client.CreateMailBox(LName));
  EXPECT_EQ(Client.LastCmdResult().Code(), "NO");
  TStringList LNames;
  ASSERT_TRUE(Client.ListMailBoxes(&LNames));
  EXPECT_GE(LNames.IndexOf(LName), 0) << testing::PrintToString(Lines(LNames));
  ASSERT_TRUE(Client.SubscribeMailBox(LName));
  ASSERT_TRUE(Client.ListSubscribedMailBoxes(&LNames));
  EXPECT_GE(LNames.IndexOf(LName), 0) << testing::PrintToString(Lines(LNames));
  ASSERT_TRUE(Client.UnsubscribeMailBox(LName));
  ASSERT_TRUE(Client.RenameMailBox(LName, LRenamed));
  ASSERT_TRUE(Client.ListMailBoxes(&LNames));
  // Holds only if ListMailBoxes replaces the contents of the list, since the old name was in it
  // from the earlier calls.
  EXPECT_LT(LNames.IndexOf(LName), 0);
  EXPECT_GE(LNames.IndexOf(LRenamed), 0);
  TZnMailBox LStatus;
  ASSERT_TRUE(Client.StatusMailBox(LRenamed, &LStatus));
  EXPECT_EQ(LStatus.TotalMsgs(), 0);
  ASSERT_TRUE(Client.DeleteMailBox(LRenamed));
  ASSERT_TRUE(Client.ListMailBoxes(&LNames));
  EXPECT_LT(LNames.IndexOf(LRenamed), 0);
  EXPECT_FALSE(Client.DeleteMailBox(LRenamed));
  EXPECT_EQ(Client.FindHowServerCreatesFolders(), ftAllowsTopLevelCreation);
}

// One long session whose steps build on each other: the flags stored on message 2 decide the later
// searches, and the expunge of message 1 renumbers what is left. Moving a step changes the numbers
// expected after it.
TEST_F(ZnIMAP4MailboxDovecot, SelectSearchStoreCopyExpungeClose) {
  TZnMailBox LExamined;
  ASSERT_TRUE(Client.ExamineMailBox("INBOX", &LExamined));
  // EXAMINE fills the mailbox passed in and leaves the client in the authenticated state, unlike
  // SelectMailBox below.
  EXPECT_EQ(Client.ConnectionState(), csAuthenticated);
  EXPECT_EQ(LExamined.Name(), "INBOX");
  EXPECT_EQ(LExamined.TotalMsgs(), 2);
  EXPECT_EQ(LExamined.State(), msReadOnly);
  EXPECT_FALSE(LExamined.UIDValidity().empty());

  ASSERT_TRUE(Client.SelectMailBox("INBOX"));
  EXPECT_EQ(Client.ConnectionState(), csSelected);
  EXPECT_EQ(Client.MailBox().TotalMsgs(), 2);
  EXPECT_EQ(Client.MailBox().State(), msReadWrite);
  EXPECT_EQ(Client.MailBox().UIDValidity(), LExamined.UIDValidity());
  // The two messages of the new inbox took the UIDs 1 and 2.
  EXPECT_EQ(Client.MailBox().UIDNext(), "3");

  TZnIMAP4SearchRec LSubject;
  LSubject.SearchKey = skSubject;
  // The quotes are part of the text searched for and must reach the server escaped.
  LSubject.Text = "\"quoted\"";
  ASSERT_TRUE(Client.SearchMailBox({LSubject}));
  EXPECT_EQ(Client.MailBox().SearchResult(), (TLongIntArray{1}));
  // UIDs and message numbers agree here because nothing has been expunged yet.
  ASSERT_TRUE(Client.UIDSearchMailBox({LSubject}));
  EXPECT_EQ(Client.MailBox().SearchResult(), (TLongIntArray{1}));

  // An 8-bit text goes as a literal, the charset named.
  TZnIMAP4SearchRec LBody;
  LBody.SearchKey = skBody;
  LBody.Text = "K\xC3\xB6ln";
  ASSERT_TRUE(Client.SearchMailBox({LBody}));
  EXPECT_EQ(Client.MailBox().SearchResult(), (TLongIntArray{2}));

  // Message 2 is now seen and flagged while message 1 stays unseen; the searches below rely on
  // that difference.
  ASSERT_TRUE(Client.StoreFlags({2}, sdAdd, TZnMessageFlagsSet{mfSeen, mfFlagged}));
  TZnIMAP4SearchRec LFlagged;
  LFlagged.SearchKey = skFlagged;
  ASSERT_TRUE(Client.SearchMailBox({LFlagged}));
  EXPECT_EQ(Client.MailBox().SearchResult(), (TLongIntArray{2}));
  TZnIMAP4SearchRec LUnseen;
  LUnseen.SearchKey = skUnseen;
  ASSERT_TRUE(Client.SearchMailBox({LUnseen}));
  EXPECT_EQ(Client.MailBox().SearchResult(), (TLongIntArray{1}));
  // HEADER carries its field and value, KEYWORD and UNKEYWORD their flag: next to SEEN they
  // narrow the seen messages, never stand for all of them.
  TZnIMAP4SearchRec LHeader;
  LHeader.SearchKey = skHeader;
  LHeader.FieldName = "Message-ID";
  LHeader.Text = "1@example.com";
  TZnIMAP4SearchRec LSeen;
  LSeen.SearchKey = skSeen;
  // The keys are combined with AND: the header matches message 1, which is unseen, so nothing is
  // left. With the id of message 2 both keys match.
  ASSERT_TRUE(Client.SearchMailBox({LHeader, LSeen}));
  EXPECT_EQ(Client.MailBox().SearchResult(), (TLongIntArray{}));
  LHeader.Text = "2@example.com";
  ASSERT_TRUE(Client.SearchMailBox({LHeader, LSeen}));
  EXPECT_EQ(Client.MailBox().SearchResult(), (TLongIntArray{2}));
  TZnIMAP4SearchRec LKeyword;
  LKeyword.SearchKey = skKeyword;
  LKeyword.Text = "$Junk";
  // No message carries $Junk, so KEYWORD finds nothing and UNKEYWORD leaves the one seen message,
  // 2.
  ASSERT_TRUE(Client.SearchMailBox({LKeyword, LSeen}));
  EXPECT_EQ(Client.MailBox().SearchResult(), (TLongIntArray{}));
  LKeyword.SearchKey = skUnKeyWord;
  ASSERT_TRUE(Client.SearchMailBox({LKeyword, LSeen}));
  EXPECT_EQ(Client.MailBox().SearchResult(), (TLongIntArray{2}));

  ASSERT_TRUE(Client.CreateMailBox("Archive"));
  ASSERT_TRUE(Client.CopyMsgs({1, 2}, "Archive"));
  ASSERT_TRUE(Client.UIDCopyMsg("2", "Archive"));
  // There is no message 9. The call gives false and adds nothing, so the archive holds 2 + 1 = 3
  // messages.
  EXPECT_FALSE(Client.CopyMsg(9, "Archive"));
  TZnMailBox LArchive;
  ASSERT_TRUE(Client.StatusMailBox("Archive", &LArchive));
  EXPECT_EQ(LArchive.TotalMsgs(), 3);

  // Only sets the deleted flag; the message goes with the expunge, which records its number in
  // DeletedMsgs.
  ASSERT_TRUE(Client.DeleteMsgs({1}));
  ASSERT_TRUE(Client.CheckMailBox());
  ASSERT_TRUE(Client.ExpungeMailBox());
  EXPECT_EQ(Client.MailBox().DeletedMsgs(), (TLongIntArray{1}));
  // After the expunge this message has the number 1 but keeps UID 2, so it is addressed by UID.
  ASSERT_TRUE(Client.UIDDeleteMsg("2"));
  ASSERT_TRUE(Client.CloseMailBox());
  EXPECT_EQ(Client.ConnectionState(), csAuthenticated);
  // CLOSE expunged the second message too.
  TZnMailBox LInbox;
  ASSERT_TRUE(Client.StatusMailBox("INBOX", &LInbox));
  EXPECT_EQ(LInbox.TotalMsgs(), 0);
  EXPECT_FALSE(Client.SelectMailBox("Nowhere"));
  EXPECT_EQ(Client.ConnectionState(), csAuthenticated);
}

TEST_F(ZnIMAP4MailboxDovecot, AppendStoresThePlainMessageBytes) {
  // Tested first, as without the interpreter the exit code check in FetchWithPython would fail the
  // test.
  if (access(kPython, X_OK) != 0) GTEST_SKIP() << kPython << " is not installed";
  TZnMessage LMsg;
  LMsg.SetSubject("dots");
  LMsg.FromList().Add()->SetAddress("a@example.com");
  LMsg.Recipients().Add()->SetAddress("b@example.com");
  LMsg.SetDate(EncodeDate(2024, 3, 1));
  LMsg.SetMsgId("<dots@example.com>");
  // Lines that a dot-terminated protocol such as SMTP would have to stuff. An IMAP literal
  // announces its size, so they must arrive unchanged.
  for (const char* LLine : {"first", ".", ".x", "..", "last"}) LMsg.Body().Add(LLine);
  TMemoryStream LRaw;
  LMsg.SaveToRawStream(LRaw);
  const std::string LExpected(reinterpret_cast<const char*>(LRaw.Memory()), static_cast<size_t>(LRaw.Size()));

  ASSERT_TRUE(Client.CreateMailBox("Dots"));
  ASSERT_TRUE(Client.AppendMsg("Dots", &LMsg, TZnMessageFlagsSet{mfSeen})) << FServer->Log();
  // The script selects read-only and uses BODY.PEEK, so it does not set the seen flag. The search
  // below thus proves the flag given to AppendMsg.
  EXPECT_EQ(FetchWithPython("Dots"), LExpected);
  ASSERT_TRUE(Client.SelectMailBox("Dots"));
  TZnIMAP4SearchRec LSeen;
  LSeen.SearchKey = skSeen;
  ASSERT_TRUE(Client.SearchMailBox({LSeen}));
  EXPECT_EQ(Client.MailBox().SearchResult(), (TLongIntArray{1}));
  EXPECT_FALSE(Client.AppendMsgNoEncodeFromStream("NoSuchFolder", &LRaw));
  EXPECT_EQ(Client.LastCmdResult().Code(), "NO");
  // A NOOP that is answered with OK shows that commands and responses are still in step after the
  // refused append.
  Client.KeepAlive();
  EXPECT_EQ(Client.LastCmdResult().Code(), "OK");
}

TEST_F(ZnIMAP4MailboxDovecot, AppendsThirtyMegabytes) {
  if (access(kPython, X_OK) != 0) GTEST_SKIP() << kPython << " is not installed";
  std::string LMessage = "From: a@example.com\r\nTo: b@example.com\r\nSubject: big\r\n\r\n";
  // Every line begins with a dot: nothing may be stuffed on the way.
  for (int I = 0; LMessage.size() < 30u * 1024 * 1024; ++I) {
    // Each line is 77 bytes with its CR LF; a single added dot per line would already change the
    // size compared below.
    LMessage += "." + std::to_string(I % 10) + std::string(73, 'x') + "\r\n";
  }
  TMemoryStream LStream;
  LStream.Write(LMessage.data(), static_cast<int64_t>(LMessage.size()));
  ASSERT_TRUE(Client.CreateMailBox("Big"));
  ASSERT_TRUE(Client.AppendMsgNoEncodeFromStream("Big", &LStream)) << FServer->Log();
  TZnMailBox LBig;
  ASSERT_TRUE(Client.StatusMailBox("Big", &LBig));
  EXPECT_EQ(LBig.TotalMsgs(), 1);
  const std::string LFetched = FetchWithPython("Big");
  EXPECT_EQ(LFetched.size(), LMessage.size());
  // EXPECT_TRUE instead of EXPECT_EQ, so that a mismatch does not print two texts of 30 MB.
  EXPECT_TRUE(LFetched == LMessage);
}

}  // namespace
}  // namespace ZnTest
