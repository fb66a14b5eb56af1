// The Gopher client and server: menu lines, Gopher+ status and extended menus read from
// memory; the client against our server (menus, text and binary documents, searches);
// the server's error answers; and curl as a real client of our server.
#include <Zarn/Protocols/LineServices/ZnGopher.h>
#include <Zarn/Protocols/LineServices/ZnGopherServer.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Zarn/Core/ZnContext.h>
#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Rtl/Classes.h>

#include "Core/ZnLoopbackPeer.h"
#include "Core/ZnServerFixture.h"
#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestSupport.h"

using namespace Zarn;
using namespace ZnTest;

namespace {

// Wraps a text as a source in memory, so the menu and status readers can be tested without a
// connection.
TZnGopherSource Text(const std::string& AText) { return TZnGopherSource::OfText(std::make_shared<std::string>(AText)); }

// A line is the type character and title, then selector, host, port and an optional Gopher+ mark,
// separated by tabs. Only "+" sets IsGopherPlus; "?" does not. Missing fields stay empty and a
// missing or non-numeric port becomes 0. A line that begins with a tab has no type character and
// gets '3' with an empty title. Blanks around the line are dropped, so "  1Padded" still has type
// '1'.
TEST(ZnGopherMenuLine, Table) {
  struct TCase {
    std::string Line;
    char Type;
    std::string Title, Selector, Host;
    int Port;
    bool Plus;
  } LCases[] = {
      {"1Docs\t/docs\tgopher.example\t70", '1', "Docs", "/docs", "gopher.example", 70, false},
      {"1Docs\t/docs\tgopher.example\t70\t+", '1', "Docs", "/docs", "gopher.example", 70, true},
      {"0About\t/about.txt\thost\t7070\t?", '0', "About", "/about.txt", "host", 7070, false},
      {"iJust some text\t\terror.host\t1", 'i', "Just some text", "", "error.host", 1, false},
      {"iNo fields at all", 'i', "No fields at all", "", "", 0, false},
      {"iBad port\tx\th\tseventy", 'i', "Bad port", "x", "h", 0, false},
      {"\t/sel\thost\t70", '3', "", "/sel", "host", 70, false},
      {"  1Padded\t/p\th\t71  ", '1', "Padded", "/p", "h", 71, false},
  };
  for (const TCase& C : LCases) {
    // The caller owns the returned item, so the smart pointer frees it in each round.
    std::unique_ptr<TZnGopherMenuItem> LItem(TZnGopher::MenuItemFromString(C.Line, nullptr));
    EXPECT_EQ(LItem->ItemType, C.Type) << C.Line;
    EXPECT_EQ(LItem->Title, C.Title) << C.Line;
    EXPECT_EQ(LItem->Selector, C.Selector) << C.Line;
    EXPECT_EQ(LItem->Host, C.Host) << C.Line;
    EXPECT_EQ(LItem->Port, C.Port) << C.Line;
    EXPECT_EQ(LItem->IsGopherPlus, C.Plus) << C.Line;
  }
}

TEST(ZnGopherMenu, PlainMenuKeepsBadLinesAndFiresPerItem) {
  // The line after the single dot must not be read, which leaves three items. The third has a port
  // that is not a number.
  TZnGopherSource S = Text("1One\t/1\th\t70\r\niinfo line\r\n0Two\t/2\th\tabc\r\n.\r\n1After\t/x\th\t70\r\n");
  TZnGopherMenu LMenu;
  int LEvents = 0;
  TZnGopher::ReadMenu(S, LMenu, "", [&](TObject*, TZnGopherMenuItem*) { ++LEvents; }, nullptr);
  ASSERT_EQ(LMenu.Count(), 3);
  EXPECT_EQ(LEvents, 3);
  EXPECT_EQ(LMenu.Items(2)->Title, "Two");
  // A bad port does not drop the line. The item stays in the menu with port 0.
  EXPECT_EQ(LMenu.Items(2)->Port, 0);
  // Without the closing ".", the end of the data ends the menu.
  TZnGopherSource S2 = Text("1A\t/a\th\t70");
  TZnGopherMenu LMenu2;
  TZnGopher::ReadMenu(S2, LMenu2, "", nullptr, nullptr);
  EXPECT_EQ(LMenu2.Count(), 1);
}

// After "+" comes the length: a byte count such as 123, -1 for data closed by a single dot, or -2
// for data that run until the connection closes. If the data do not begin with a status, the byte
// already read comes back in the second argument, so the "1" of "1Menu" is not lost, and the
// length is -1. Empty input gives -1 and no byte.
TEST(ZnGopherStatus, Table) {
  struct TCase {
    std::string Text;
    int64_t Length;
    std::string First;
  } LCases[] = {
      {"+-1\r\nbody", -1, ""}, {"+-2\r\n", -2, ""}, {"+123\r\n", 123, ""}, {"1Menu\t/\th\t70\r\n", -1, "1"}, {"", -1, ""},
  };
  for (const TCase& C : LCases) {
    // Reading consumes the source, so each row gets a new one.
    TZnGopherSource S = Text(C.Text);
    std::string LFirst;
    EXPECT_EQ(TZnGopher::ReadGopherPlusStatus(S, LFirst), C.Length) << C.Text;
    EXPECT_EQ(LFirst, C.First) << C.Text;
  }
  // A leading "-" announces an error. The number after it, -1, becomes the error code, and the
  // text that follows goes into the message.
  TZnGopherSource S = Text("--1\r\n1 Item is not available\r\nmore text\r\n");
  std::string LFirst;
  try {
    TZnGopher::ReadGopherPlusStatus(S, LFirst);
    // Reached only if nothing was thrown; without it a silent success would pass.
    FAIL() << "no error";
  } catch (const EZnReplyRFCError& E) {
    EXPECT_EQ(E.ErrorCode(), -1);
    EXPECT_NE(std::string(E.what()).find("Item is not available"), std::string::npos);
  }
}

TEST(ZnGopherMenu, ExtendedMenuOfTwoItems) {
  const std::string LText =
      "+INFO: 0Readme\t/readme\thost\t70\t+\r\n"
      "+ADMIN:\r\n"
      " Admin: Gopher Admin <admin@host.example>\r\n"
      " Mod-Date: <20250101000000>\r\n"
      "+VIEWS:\r\n"
      " text/plain: <10k>\r\n"
      " application/pdf: <40k>\r\n"
      "+ABSTRACT:\r\n"
      " A short file.\r\n"
      "+INFO: 1Sub\t/sub\thost\t70\t+\r\n"
      "+VIEWS:\r\n"
      " application/gopher+-menu: <1k>\r\n"
      "+ASK:\r\n"
      " Ask: Your name?\r\n"
      ".\r\n";
  TZnGopherSource S = Text(LText);
  TZnGopherMenu LMenu;
  std::vector<size_t> LViewsAtEvent;
  // The handler notes how many views an item has when its event fires. The result {2, 1} shows
  // that the event comes after the item's blocks are read, not at its +INFO line, and that the
  // last item gets its event too.
  TZnGopher::ReadExtendedMenu(
      S, LMenu, [&](TObject*, TZnGopherMenuItem* I) { LViewsAtEvent.push_back(static_cast<size_t>(I->Views().Count())); },
      nullptr);
  ASSERT_EQ(LMenu.Count(), 2);
  EXPECT_EQ(LViewsAtEvent, (std::vector<size_t>{2, 1}));
  TZnGopherMenuItem* A = LMenu.Items(0);
  EXPECT_EQ(A->Title, "Readme");
  EXPECT_TRUE(A->IsGopherPlus);
  // The blank that marks a line as part of a block is removed from the stored text.
  EXPECT_EQ(Lines(A->Views()), (std::vector<std::string>{"text/plain: <10k>", "application/pdf: <40k>"}));
  EXPECT_EQ(Lines(A->AbstractText()), std::vector<std::string>{"A short file."});
  // The address is taken out of its angle brackets, while the date on the next line keeps them.
  EXPECT_EQ(A->AdminAddress().Address(), "admin@host.example");
  EXPECT_EQ(A->LastModified(), "<20250101000000>");
  TZnGopherMenuItem* B = LMenu.Items(1);
  EXPECT_EQ(Lines(B->Views()), std::vector<std::string>{"application/gopher+-menu: <1k>"});
  EXPECT_EQ(B->AskBlock().Count(), 1);
  // The block can be read by name: "Ask: Your name?" gives "Your name?" for "Ask", without the
  // blank after the colon.
  EXPECT_EQ(B->AskBlock().Values("Ask"), "Your name?");
}

TEST(ZnGopherServer, ReturnGopherItem) {
  TZnGopherServer LServer;
  EXPECT_EQ(LServer.DefaultPort(), 70);
  EXPECT_TRUE(LServer.TruncateUserFriendlyName());
  EXPECT_EQ(LServer.TruncateLength(), 70);
  const std::string LName(100, 'n');
  // The name is cut from 100 to 70 characters. The type character in front does not count towards
  // the limit.
  EXPECT_EQ(LServer.ReturnGopherItem('0', LName, "/s", "h", 70), "0" + std::string(70, 'n') + "\t/s\th\t70");
  // A length of 0 means no limit, not an empty name.
  LServer.SetTruncateLength(0);
  EXPECT_EQ(LServer.ReturnGopherItem('0', LName, "/s", "h", 70), "0" + LName + "\t/s\th\t70");
  LServer.SetTruncateLength(70);
  // With the switch off the length is ignored: it is 70 again, yet the name stays whole. The empty
  // selector still keeps its tab, so host and port stay in their places.
  LServer.SetTruncateUserFriendlyName(false);
  EXPECT_EQ(LServer.ReturnGopherItem('1', LName, "", "h", 7), "1" + LName + "\t\th\t7");
}

TEST(ZnGopherServer, WithoutHandlersAnswersTheErrorText) {
  TZnGopherServer LServer;
  AddLoopbackBinding(LServer);
  LServer.SetActive(true);
  const int LFd = ConnectTo(PortOf(LServer));
  WriteAll(LFd, "/x\r\n");
  std::string LBytes;
  // The count is the exact size of the answer: 41 characters of text and 7 for the two line ends,
  // the dot and its line end.
  ReadBytes(LFd, LBytes, 48);
  close(LFd);
  EXPECT_EQ(LBytes, "Error: No program code to return request!\r\n\r\n.\r\n");
  const int LFd2 = ConnectTo(PortOf(LServer));
  // The tab and "+" make this a Gopher+ request. The same text then follows the status line "--1"
  // and a "1", which adds 6 bytes: 48 + 6 = 54.
  WriteAll(LFd2, "/x\t+\r\n");
  std::string LBytes2;
  ReadBytes(LFd2, LBytes2, 54);
  close(LFd2);
  EXPECT_EQ(LBytes2, "--1\r\n1Error: No program code to return request!\r\n\r\n.\r\n");
  LServer.SetActive(false);
}

// The content is chosen to break a reader that treats it as text: it has NUL bytes, a line with a
// single dot and a bare line feed. The explicit length keeps the string from ending at its first
// byte, and 10 takes in the literal's own closing NUL as well. With the 5000 letters the blob has
// 5010 bytes.
const std::string BinaryBlob = std::string("\x00\x01\r\n.\r\n\xff\n", 10) + std::string(5000, 'b');

// A small site: a menu with "i" lines, a text document, a binary file and a search.
class GopherPair : public ::testing::Test {
protected:
  // Both events lead to Serve. A plain request passes an empty APlus, which is how Serve tells the
  // two kinds apart.
  GopherPair() {
    AddLoopbackBinding(FServer);
    FServer.OnRequest = [this](TZnContext* C, const std::string& ARequest) { Serve(C, ARequest, ""); };
    FServer.OnPlusRequest = [this](TZnContext* C, const std::string& ARequest, const std::string& APlus) {
      Serve(C, ARequest, APlus);
    };
    FServer.SetActive(true);
    FClient.SetHost("127.0.0.1");
    FClient.SetPort(PortOf(FServer));
    FClient.SetReadTimeout(5000);
  }
  // Stops the server first, because its handlers use FLock and FRequests, and these are destroyed
  // before FServer.
  ~GopherPair() override { FServer.SetActive(false); }
  // Each request is recorded before it is answered, unknown selectors included, so the tests can
  // rely on the positions in FRequests. The lock ends with the inner block and is not held during
  // the writes.
  void Serve(TZnContext* C, const std::string& ARequest, const std::string& APlus) {
    {
      std::lock_guard<std::mutex> L(FLock);
      FRequests.push_back(ARequest + "|" + APlus);
    }
    TZnIOHandler* H = C->Connection()->IOHandler();
    if (ARequest == "" || ARequest == "/") {
      // Only "+" gets a status line. GetExtendedMenu sends "$", so for this selector it receives a
      // bare menu, which is what the fallback in the ExtendedMenus test needs.
      if (APlus == "+") H->WriteLn("+-1");  // attribute requests get a plain menu
      H->WriteLn("iWelcome\t\terror.host\t1");
      FServer.SendDirectoryEntry(C, '0', "About", "/about.txt", "127.0.0.1", 70);
      FServer.SendDirectoryEntry(C, '9', "Blob", "/blob", "127.0.0.1", 70);
      H->WriteLn(".");
    } else if (ARequest == "/about.txt") {
      if (!APlus.empty()) H->WriteLn("+-1");
      // Written as raw bytes, so the text brings its own doubled dot and its own closing dot line.
      H->Write(ToBytes(std::string("line one\r\n..dot line\r\nlast\r\n.\r\n"), enANSI));
    } else if (ARequest == "/blob") {
      // The status -2 says that the data run until the connection closes. That suits the blob,
      // which contains a dot line of its own and could not be ended by one.
      if (!APlus.empty()) H->WriteLn("+-2");
      H->Write(ToBytes(BinaryBlob, enANSI));
    } else if (ARequest == "/ext") {
      H->WriteLn("+-1");
      H->WriteLn("+INFO: 0A\t/a\t127.0.0.1\t70\t+");
      H->WriteLn("+VIEWS:");
      H->WriteLn(" text/plain: <1k>");
      H->WriteLn("+INFO: 0B\t/b\t127.0.0.1\t70\t+");
      H->WriteLn("+VIEWS:");
      H->WriteLn(" text/html: <2k>");
      H->WriteLn(".");
    } else if (ARequest == "/find") {
      // The search words follow the selector after a tab and so arrive in APlus. Putting them in
      // the title lets the test see that they came through whole.
      FServer.SendDirectoryEntry(C, '0', "Hit for " + APlus, "/hit", "127.0.0.1", 70);
      H->WriteLn(".");
    } else {
      // Unknown selectors get a Gopher+ error status whether or not the request was Gopher+, so a
      // test has to ask with Gopher+ to see it raised as an error.
      H->WriteLn("--1");
      H->WriteLn("1 Not found");
    }
  }

  TZnGopherServer FServer;
  TZnGopher FClient;
  std::mutex FLock;
  std::vector<std::string> FRequests;
};

TEST_F(GopherPair, MenuDocumentsAndSearch) {
  int LEvents = 0;
  FClient.OnMenuItem = [&](TObject*, TZnGopherMenuItem*) { ++LEvents; };
  std::unique_ptr<TZnGopherMenu> LMenu = FClient.GetMenu("/");
  ASSERT_EQ(LMenu->Count(), 3);
  EXPECT_EQ(LEvents, 3);
  EXPECT_EQ(LMenu->Items(0)->ItemType, 'i');
  EXPECT_EQ(LMenu->Items(1)->Selector, "/about.txt");
  // GetMenu opens and closes the connection by itself, so nothing stays open between requests.
  EXPECT_FALSE(FClient.Connected());
  LMenu = FClient.GetMenu("/", true);
  EXPECT_EQ(LMenu->Count(), 3);

  TStringStream LText;
  FClient.GetTextFile("/about.txt", &LText);
  // The doubled dot is reduced to one, the closing dot line is dropped, and the line ends arrive
  // as single line feeds.
  EXPECT_EQ(LText.DataString(), "line one\n.dot line\nlast\n");
  TStringStream LText2;
  // The view is given as a menu lists it, with its size. Only the type is sent, as the entry
  // "/about.txt|+text/plain" below shows.
  FClient.GetTextFile("/about.txt", &LText2, true, "text/plain: <1k>");
  EXPECT_EQ(LText2.DataString(), "line one\n.dot line\nlast\n");

  TStringStream LBlob;
  FClient.GetFile("/blob", &LBlob);
  EXPECT_EQ(LBlob.DataString(), BinaryBlob);
  // The stream is rewound after the download, so a caller can read it from the start.
  EXPECT_EQ(LBlob.Position(), 0);
  TStringStream LBlob2;
  FClient.GetFile("/blob", &LBlob2, true, "application/octet-stream");
  EXPECT_EQ(LBlob2.DataString(), BinaryBlob);

  LMenu = FClient.Search("/find", "new york");
  ASSERT_EQ(LMenu->Count(), 1);
  EXPECT_EQ(LMenu->Items(0)->Title, "Hit for new york");

  try {
    TStringStream LMissing;
    FClient.GetFile("/missing", &LMissing, true);
    FAIL() << "no error";
  } catch (const EZnReplyRFCError& E) {
    EXPECT_EQ(E.ErrorCode(), -1);
  }
  // The connection must be closed on the error path too, not only after a successful transfer.
  EXPECT_FALSE(FClient.Connected());
  std::lock_guard<std::mutex> L(FLock);
  // Positions follow the order of the calls above: 0 and 1 are the two menus, 2 and 3 the text
  // file, 4 and 5 the blob, 6 the search, 7 the missing file.
  EXPECT_EQ(FRequests[1], "/|+");
  EXPECT_EQ(FRequests[3], "/about.txt|+text/plain");
  EXPECT_EQ(FRequests[6], "/find|new york");
}

TEST_F(GopherPair, ExtendedMenus) {
  std::unique_ptr<TZnGopherMenu> LMenu = FClient.GetExtendedMenu("/ext");
  ASSERT_EQ(LMenu->Count(), 2);
  EXPECT_EQ(Lines(LMenu->Items(1)->Views()), std::vector<std::string>{"text/html: <2k>"});
  // A server without Gopher+ answers with a plain menu: its first byte is no status.
  LMenu = FClient.GetExtendedMenu("/");
  ASSERT_EQ(LMenu->Count(), 3);
  EXPECT_EQ(LMenu->Items(0)->ItemType, 'i');
  EXPECT_EQ(LMenu->Items(0)->Title, "Welcome");
  std::lock_guard<std::mutex> L(FLock);
  // Without a view argument the extended menu is requested with "$".
  EXPECT_EQ(FRequests[0], "/ext|$");
}

TEST_F(GopherPair, InjectionRaisesBeforeConnecting) {
  TStringStream LOut;
  // A line end would start a second request, a tab would start a new field, and a NUL is refused
  // as well. The length 4 keeps the "b" behind the NUL in the string.
  for (const std::string& S : {std::string("/a\r\n/b"), std::string("/a\tb"), std::string("/a\0b", 4)}) {
    EXPECT_THROW(FClient.GetMenu(S), EZnException) << S;
    EXPECT_THROW(FClient.GetMenu("/", true, S), EZnException) << S;
    EXPECT_THROW(FClient.GetFile(S, &LOut), EZnException) << S;
    EXPECT_THROW(FClient.GetExtendedMenu("/", S), EZnException) << S;
  }
  EXPECT_THROW(FClient.Search("/find", "a\r\nb"), EZnException);
  EXPECT_NO_THROW(FClient.Search("/find", "a\tb"));  // a query may hold a TAB
  std::lock_guard<std::mutex> L(FLock);
  // The one recorded request is the search with the tab. The 13 refused calls before it left no
  // trace on the server.
  EXPECT_EQ(FRequests.size(), 1U);
}

TEST_F(GopherPair, CurlReadsAMenuAndADocument) {
  const std::string LCurl = FindProgram("curl");
  if (LCurl.empty()) GTEST_SKIP() << "curl not installed (package curl)";
  TZnTempDir LDir;
  const std::string LBase = "gopher://127.0.0.1:" + std::to_string(PortOf(FServer));
  std::string LOut;
  // In a gopher URL the first character of the path is the item type, and curl does not send it:
  // "/1/" asks for "/", and "/0/about.txt" further down asks for "/about.txt".
  ASSERT_EQ(RunProgram({LCurl, "-s", "--max-time", "10", LBase + "/1/"}, LOut, LDir.Path()), 0) << LOut;
  EXPECT_NE(LOut.find("0About\t/about.txt\t127.0.0.1\t70"), std::string::npos) << LOut;
  ASSERT_EQ(RunProgram({LCurl, "-s", "--max-time", "10", LBase + "/0/about.txt"}, LOut, LDir.Path()), 0) << LOut;
  EXPECT_NE(LOut.find("line one"), std::string::npos) << LOut;
  TZnGopherServer LBare;
  AddLoopbackBinding(LBare);
  LBare.SetActive(true);
  ASSERT_EQ(RunProgram({LCurl, "-s", "--max-time", "10", "gopher://127.0.0.1:" + std::to_string(PortOf(LBare)) + "/1/x"},
                       LOut, LDir.Path()),
            0);
  // Comparing the whole output shows that a client outside this library gets the plain error text
  // unchanged, closing dot line included.
  EXPECT_EQ(LOut, "Error: No program code to return request!\r\n\r\n.\r\n");
  LBare.SetActive(false);
}

// A real server: gophernicus over a private root, started per connection by socat on a
// loopback port (it refuses to run as root, so socat run as root runs it as nobody).
TEST(ZnGopherInterop, AgainstGophernicus) {
  const std::string LServer = FindProgram("gophernicus");
  const std::string LSocat = FindProgram("socat");
  if (LServer.empty() || LSocat.empty()) GTEST_SKIP() << "gophernicus or socat not installed (packages gophernicus, socat)";
  TZnTempDir LDir;
  const std::string LRoot = LDir.File("root");
  mkdir(LRoot.c_str(), 0755);
  std::string LBinary;
  // A fixed pattern, so a failure can be repeated. The mask keeps each value within one byte: for
  // I = 7 it is 259 + 1 = 260, which becomes 4.
  for (int I = 0; I < 3000; ++I) LBinary += static_cast<char>((I * 37 + I / 7) & 0xff);
  // Both streams are temporaries, so the files are complete on disk before the server starts.
  std::ofstream(LRoot + "/note.txt") << "hello gopher\nsecond line\n";
  std::ofstream(LRoot + "/blob.bin", std::ios::binary) << LBinary;
  // The port is chosen up front because two programs need it: socat listens on it, and gophernicus
  // writes it into the menu lines, where the LNote check looks for it.
  const int LPort = ClosedPort();
  const std::string LPortText = std::to_string(LPort);
  TZnPeerProcess LPeer({LSocat, "-d", "TCP-LISTEN:" + LPortText + ",bind=127.0.0.1,reuseaddr,fork",
                        "EXEC:" + LServer + " -r " + LRoot + " -h 127.0.0.1 -p " + LPortText + " -nv -nf" +
                            (geteuid() == 0 ? ",su=nobody" : "")},
                       LDir.Path());
  bool LReady = false;
  // socat needs a moment before it listens, so the connection is tried up to 100 times, 50 ms
  // apart. Because of "fork", a probe that is closed at once does not use up the listener.
  for (int I = 0; I < 100 && !LReady; ++I) {
    const int LFd = ConnectTo(LPort);
    LReady = LFd >= 0;
    if (LFd >= 0) close(LFd);
    if (!LReady) usleep(50000);
  }
  ASSERT_TRUE(LReady) << LPeer.Output();
  TZnGopher LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(LPort);
  LClient.SetReadTimeout(5000);
  // The empty selector asks for the root menu.
  std::unique_ptr<TZnGopherMenu> LMenu = LClient.GetMenu("");
  bool LInfo = false, LNote = false, LBlob = false;
  // The server decides the order of the lines and may add its own, so the loop only gathers
  // whether each expected kind of entry was seen.
  for (int I = 0; I < LMenu->Count(); ++I) {
    const TZnGopherMenuItem* M = LMenu->Items(I);
    LInfo = LInfo || M->ItemType == 'i';
    LNote = LNote || (M->ItemType == '0' && M->Selector == "/note.txt" && M->Port == LPort);
    LBlob = LBlob || (M->ItemType == '9' && M->Selector == "/blob.bin");
  }
  EXPECT_TRUE(LInfo && LNote && LBlob) << LMenu->Count();
  TStringStream LText;
  LClient.GetTextFile("/note.txt", &LText);
  EXPECT_EQ(LText.DataString(), "hello gopher\nsecond line\n");
  TStringStream LFile;
  LClient.GetFile("/blob.bin", &LFile);
  // The comparison covers length and content, so a changed line end or a cut at a NUL byte would
  // show.
  EXPECT_EQ(LFile.DataString(), LBinary);
}

}  // namespace
