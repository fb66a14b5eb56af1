// The news client against a private INN (innd and its reader nnrpd) on loopback: every path
// of the instance in the test's directory, two groups made with ctlinnd, an anonymous
// read-only reader and a ckpasswd user who may post, and 127.0.0.1 allowed to feed.
#include <Zarn/Protocols/Mail/ZnNNTP.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnSysVCL.h>

#include "Core/ZnLoopbackPeer.h"
#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestSupport.h"

namespace ZnTest {
namespace {

using namespace Zarn;

// Used to start the programs and also written to inn.conf as pathbin, so both sides name the same
// installation.
constexpr const char* kInnBin = "/usr/lib/news/bin";

/// A loopback port nobody listens on now.
int FreePort() {
  // Binding with port 0 lets the kernel choose a port, and getsockname reads the choice. The
  // socket is closed before returning so that innd can bind the number; -1 means that no port was
  // found.
  const int LFd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in LAddr{};
  LAddr.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &LAddr.sin_addr);
  socklen_t LLen = sizeof LAddr;
  int LPort = -1;
  if (bind(LFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr) == 0 &&
      getsockname(LFd, reinterpret_cast<sockaddr*>(&LAddr), &LLen) == 0)
    LPort = ntohs(LAddr.sin_port);
  close(LFd);
  return LPort;
}

// The temporary stream is closed at the end of the statement, so the file is complete before a
// program reads it.
void WriteFile(const std::string& APath, const std::string& AText) { std::ofstream(APath) << AText; }

/// A private innd; Skip says why it could not start ('' when it runs).
class TInnd {
public:
  // Builds the instance in a fixed order: prerequisites, files, ownership, history index, daemon,
  // groups. A step that fails leaves its reason in Skip, and the tests are then skipped and not
  // failed.
  TInnd() {
    if (access((std::string(kInnBin) + "/innd").c_str(), X_OK) != 0) {
      Skip = "inn2 is not installed";
      return;
    }
    const passwd* LNews = getpwnam("news");
    // innd runs as the news user: only root (or news itself) can start it.
    if (LNews == nullptr || (geteuid() != 0 && geteuid() != LNews->pw_uid)) {
      Skip = "innd runs as the news user: the test needs root or that user";
      return;
    }
    Port = FreePort();
    const std::string D = FDir.Path();
    for (const char* L : {"etc", "db", "spool", "spool/articles", "spool/overview", "spool/incoming",
                          "spool/incoming/tmp", "spool/outgoing", "spool/archive", "run", "log", "filter", "http"})
      std::filesystem::create_directories(D + "/" + L);
    Conf = D + "/etc/inn.conf";
    // port and nnrpdpostport carry the same number, so an article posted through the reader nnrpd
    // is handed to this very innd. The data paths lie under the test's directory.
    WriteFile(Conf, "domain: zarn.test\npathhost: news.zarn.test\nfromhost: zarn.test\norganization: \"Zarn test\"\n"
                    "mta: \"/bin/true %s\"\nport: " + std::to_string(Port) +
                        "\nbindaddress: 127.0.0.1\nnnrpdpostport: " + std::to_string(Port) +
                        "\nnnrpdposthost: 127.0.0.1\nnnrpdloadlimit: 0\novmethod: tradindexed\nhismethod: hisv6\n"
                        "enableoverview: true\nuseoverchan: false\nwireformat: true\npgpverify: false\n"
                        "docancels: none\ndoinnwatch: false\nstatus: 0\ntimer: 0\nhtmlstatus: false\n"
                        "logstatus: false\npathnews: /usr/lib/news\npathbin: " + kInnBin +
                        "\npathcontrol: " + kInnBin + "/control\npathfilter: " + D + "/filter\npathetc: " + D +
                        "/etc\npathdb: " + D + "/db\npathspool: " + D + "/spool\npatharticles: " + D +
                        "/spool/articles\npathoverview: " + D + "/spool/overview\npathincoming: " + D +
                        "/spool/incoming\npathtmp: " + D + "/spool/incoming/tmp\npathoutgoing: " + D +
                        "/spool/outgoing\npatharchive: " + D + "/spool/archive\npathrun: " + D +
                        "/run\npathlog: " + D + "/log\npathhttp: " + D + "/http\n");
    WriteFile(D + "/etc/storage.conf", "method timehash {\n  newsgroups: *\n  class: 0\n}\n");
    WriteFile(D + "/etc/newsfeeds", "ME:*::\n");
    WriteFile(D + "/etc/incoming.conf", "peer ME {\n  hostname: \"localhost, 127.0.0.1\"\n}\n");
    WriteFile(D + "/etc/control.ctl", "");
    // An anonymous reader gets R, and "poster" gets RP once ckpasswd accepts the password. This
    // split is what makes a first POST ask for a login.
    WriteFile(D + "/etc/readers.conf",
              "auth \"anonymous\" {\n  hosts: \"127.0.0.1, localhost\"\n  default: \"<anonymous>\"\n}\n"
              "auth \"users\" {\n  hosts: \"127.0.0.1, localhost\"\n  auth: \"ckpasswd -f " + D +
                  "/etc/passwd\"\n}\n"
                  "access \"anonymous\" {\n  users: \"<anonymous>\"\n  newsgroups: \"*\"\n  access: R\n}\n"
                  "access \"users\" {\n  users: \"poster\"\n  newsgroups: \"*\"\n  access: RP\n}\n");
    std::string LHash;
    if (RunProgram({"openssl", "passwd", "-6", "secret"}, LHash) != 0) {
      Skip = "openssl cannot make the password hash";
      return;
    }
    // Trim takes off the line end that openssl prints, so that the hash and the user name stay on
    // one line.
    WriteFile(D + "/etc/passwd", "poster:" + Trim(LHash) + "\n");
    WriteFile(D + "/db/active",
              "control 0000000000 0000000001 n\ncontrol.cancel 0000000000 0000000001 n\n"
              "junk 0000000000 0000000001 n\n");
    for (const char* L : {"active.times", "newsgroups", "history"}) WriteFile(D + "/db/" + L, "");
    // The iterator visits the contents but not the directory itself, hence the separate call. It
    // has to come after all files are written: those made by root would otherwise stay closed to
    // the news user.
    if (chown(D.c_str(), LNews->pw_uid, LNews->pw_gid) != 0) Skip = "cannot give the spool to news";
    for (const auto& E : std::filesystem::recursive_directory_iterator(D)) {
      if (chown(E.path().c_str(), LNews->pw_uid, LNews->pw_gid) != 0) Skip = "cannot give the spool to news";
    }
    if (!Skip.empty()) return;
    std::string LOut;
    // Builds the index for the still empty history, which innd needs at its start. It runs after
    // the change of owner because Inn works as the news user.
    if (Inn({"makedbz", "-i", "-o"}, LOut) != 0) {
      Skip = "makedbz failed: " + LOut;
      return;
    }
    // With -f innd stays in the foreground, so the process held here is the daemon itself.
    FInnd = std::make_unique<TZnPeerProcess>(
        std::vector<std::string>{"/usr/bin/env", "INNCONF=" + Conf, std::string(kInnBin) + "/innd", "-f"}, D);
    // innd listens before its control channel is up: ctlinnd answering "mode" is ready.
    const bool LUp = WaitUntil(
        [&] {
          // The cheap connection test comes first; ctlinnd, which may wait up to 5 seconds, runs
          // only once the port answers.
          const int LFd = ConnectTo(Port);
          if (LFd >= 0) close(LFd);
          return LFd >= 0 && Inn({"ctlinnd", "-t", "5", "mode"}, LOut) == 0;
        },
        30000);
    if (!LUp) {
      // The daemon's own error log joins the reason, since its output alone may not tell why it
      // stopped.
      std::ifstream LErr(D + "/log/errlog");
      Skip = "innd did not start: " + FInnd->Output() + LOut +
             std::string(std::istreambuf_iterator<char>(LErr), std::istreambuf_iterator<char>());
      return;
    }
    // The flag "y" allows local posting. The groups are made by the running daemon, so this must
    // follow the wait above.
    for (const char* G : {"zarn.test", "zarn.other"}) {
      if (Inn({"ctlinnd", "newgroup", G, "y"}, LOut) != 0) {
        Skip = "ctlinnd newgroup failed: " + LOut;
        return;
      }
    }
  }

  /// Runs an INN program of the instance, as the news user when started as root.
  int Inn(const std::vector<std::string>& AArgs, std::string& VOut) {
    // The first entry of AArgs is the bare program name and must be present; the rest are passed
    // on in order.
    std::vector<std::string> LArgs = {"/usr/bin/env", "INNCONF=" + Conf, std::string(kInnBin) + "/" + AArgs[0]};
    LArgs.insert(LArgs.end(), AArgs.begin() + 1, AArgs.end());
    if (geteuid() == 0) {
      std::string LLine;
      // runuser goes through a shell here, so each argument is put in single quotes and must not
      // hold one itself.
      for (const std::string& A : LArgs) LLine += "'" + A + "' ";
      LArgs = {"/usr/sbin/runuser", "-u", "news", "--", "/bin/sh", "-c", LLine};
    }
    return RunProgram(LArgs, VOut, FDir.Path(), "", 30000);
  }

  std::string Skip;
  int Port = -1;
  std::string Conf;

private:
  // Members are destroyed in reverse order, so the process object goes before the directory it
  // works in; keep FDir declared first.
  TZnTempDir FDir;
  std::unique_ptr<TZnPeerProcess> FInnd;
};

// One innd serves the whole suite, so articles stay from one test to the next. ReaderSession
// expects zarn.other to be empty and StreamingFeed puts articles there: keep them in this order.
class ZnNNTPInnTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { FInn = new TInnd(); }
  static void TearDownTestSuite() {
    delete FInn;
    FInn = nullptr;
  }
  void SetUp() override {
    if (!FInn->Skip.empty()) GTEST_SKIP() << FInn->Skip;
  }
  // The login data is only stored at this point. Reading works without it, and it is used when the
  // server asks for it.
  void Connect(TZnNNTP& AClient, TZnModeType AMode) {
    AClient.SetHost("127.0.0.1");
    AClient.SetPort(FInn->Port);
    AClient.SetMode(AMode);
    AClient.SetUsername("poster");
    AClient.SetPassword("secret");
    AClient.SetConnectTimeout(20000);
    AClient.Connect();
    AClient.IOHandler()->SetReadTimeout(20000);
  }
  /// An article to feed; AStuffed: in its transfer form (a leading "." doubled).
  static std::string Article(const std::string& AId, const std::string& ASubject, bool AStuffed) {
    // The date is the present time because innd refuses articles that are too old. With AStuffed
    // the last line starts with two dots, otherwise with one; a reader must get ".dot line" in
    // both cases.
    return "Path: feeder!not-for-mail\r\nFrom: feeder@zarn.test\r\nNewsgroups: zarn.other\r\nSubject: " + ASubject +
           "\r\nMessage-ID: " + AId + "\r\nDate: " + TZnSys::DateTimeToInternetStr(Now()) + "\r\n\r\n" + ASubject +
           " body\r\n" + (AStuffed ? ".." : ".") + "dot line\r\n";
  }

  static TInnd* FInn;
};

TInnd* ZnNNTPInnTest::FInn = nullptr;

TEST_F(ZnNNTPInnTest, ReaderSession) {
  TZnNNTP LClient;
  Connect(LClient, mtReader);
  // 200 says that posting is possible, even though this reader still has to log in for it.
  EXPECT_EQ(LClient.GreetingReplyCode(), 200);
  {
    // POST needs a login: with a wrong password the retry's AUTHINFO fails and nothing is posted.
    TZnNNTP LWrong;
    Connect(LWrong, mtReader);
    // Changing the password after connecting is early enough, since it is sent only when POST is
    // refused.
    LWrong.SetPassword("wrong");
    TZnMessage LMsg;
    LMsg.SetSubject("never");
    LMsg.NewsGroups().Add("zarn.test");
    EXPECT_THROW(LWrong.Post(&LMsg), EZnReplyRFCError);
    EXPECT_EQ(LWrong.LastCmdResult().NumericCode(), 481);
    LWrong.Disconnect();
  }
  {
    // A header that cannot be written is refused before POST: the session goes on.
    TZnMessage LBad;
    LBad.SetSubject("bad\r\nInjected: yes");
    LBad.NewsGroups().Add("zarn.test");
    EXPECT_THROW(LClient.Post(&LBad), EZnException);
    EXPECT_TRUE(LClient.Connected());
  }
  for (const char* S : {"first", "second"}) {
    TZnMessage LMsg;
    LMsg.SetSubject(S);
    // The poster's own id is the article's id.
    LMsg.SetMsgId(std::string(S) + "@poster.zarn.test");
    LMsg.From()->SetAddress("poster@zarn.test");
    LMsg.NewsGroups().Add("zarn.test");
    LMsg.Body().Add(std::string(S) + " body");
    LMsg.Body().Add(".dot line");
    // The first POST is answered 480: the client logs in and posts again.
    LClient.Post(&LMsg);
  }
  // A posted article does not have to be visible at once. Each round selects the group again
  // because the count comes from the reply to GROUP.
  ASSERT_TRUE(WaitUntil(
      [&] {
        LClient.SelectGroup("zarn.test");
        return LClient.ArticleCount() == 2;
      },
      20000));
  EXPECT_EQ(LClient.FirstArticle(), 1u);
  EXPECT_EQ(LClient.LastArticle(), 2u);

  TStringList LGroups;
  LClient.GetNewsgroupList(&LGroups);
  // The active file lists three groups and ctlinnd added two, so the limit of 4 leaves room.
  EXPECT_GE(LGroups.Count(), 4);
  int LEvents = 0;
  LClient.OnNewsgroupList = [&](const std::string&, int32_t, int32_t, const std::string&, bool& VContinue) {
    ++LEvents;
    // Stopping at the first entry must give exactly one event, although several groups are listed.
    VContinue = false;
  };
  LClient.GetNewsgroupList();
  EXPECT_EQ(LEvents, 1);
  // The stopped listing was read to its end: GROUP gets its own reply.
  LClient.SelectGroup("zarn.other");
  EXPECT_EQ(LClient.ArticleCount(), 0u);
  LClient.SelectGroup("zarn.test");

  std::vector<std::string> LOver;
  std::string LFirstId;
  LClient.OnXOVER = [&](int32_t AIndex, const std::string& ASubject, const std::string& AFrom, TDateTime ADate,
                        const std::string& AMsgId, const std::string&, int32_t ABytes, int32_t ALines,
                        const std::string&, bool&) {
    LOver.push_back(std::to_string(AIndex) + " " + ASubject);
    EXPECT_NE(AFrom.find("poster@zarn.test"), std::string::npos) << AFrom;
    // Each article was posted with a body of two lines.
    EXPECT_GE(ALines, 2);
    EXPECT_GT(ADate, 0);
    EXPECT_GT(ABytes, 0);
    // The server's own spelling of the id is kept for fetching the article by id below.
    if (AIndex == 1) LFirstId = AMsgId;
  };
  LClient.XOVER("1-2");
  EXPECT_EQ(LOver, (std::vector<std::string>{"1 first", "2 second"}));
  std::vector<std::string> LHdr;
  LClient.OnXHDREntry = [&](const std::string& AHeader, const std::string& AMsg, const std::string& AData, bool&) {
    LHdr.push_back(AHeader + " " + AMsg + " " + AData);
  };
  LClient.XHDR("Subject", "1-2");
  EXPECT_EQ(LHdr, (std::vector<std::string>{"Subject 1 first", "Subject 2 second"}));

  TZnMessage LMsg;
  ASSERT_TRUE(LClient.GetArticle(2, &LMsg));
  EXPECT_EQ(LMsg.Subject(), "second");
  EXPECT_EQ(LMsg.MsgId(), "<second@poster.zarn.test>");
  EXPECT_EQ(LMsg.Headers().IndexOfName("In-Reply-To"), -1);
  TZnMessage LById;
  ASSERT_TRUE(LClient.GetArticle("<first@poster.zarn.test>", &LById));
  EXPECT_EQ(LById.Subject(), "first");
  // The leading dot is doubled on the wire when posting and reading; a single one here shows that
  // both steps cancel out.
  EXPECT_EQ(Lines(LMsg.Body()), (std::vector<std::string>{"second body", ".dot line"}));
  ASSERT_FALSE(LFirstId.empty());
  TStringList LRaw;
  ASSERT_TRUE(LClient.GetArticle(LFirstId, &LRaw));
  EXPECT_GE(LRaw.IndexOf(".dot line"), 0);
  // An unknown id and a number outside the group give false and no exception, and the session goes
  // on.
  EXPECT_FALSE(LClient.GetArticle("<nothing@zarn.test>", &LRaw));
  EXPECT_FALSE(LClient.GetBody(99, &LRaw));
  ASSERT_TRUE(LClient.GetHeader(1, &LMsg));
  EXPECT_EQ(LMsg.Subject(), "first");
  // The group holds articles 1 and 2: from 1 the first Next reaches 2, and the second finds
  // nothing more.
  EXPECT_TRUE(LClient.SelectArticle(1));
  EXPECT_TRUE(LClient.Next());
  EXPECT_FALSE(LClient.Next());
  LClient.Disconnect();
}

// Feeds one article with CHECK and TAKETHIS and another with IHAVE, then reads both back through a
// separate reader connection.
TEST_F(ZnNNTPInnTest, StreamingFeed) {
  TZnNNTP LClient;
  Connect(LClient, mtStream);
  EXPECT_EQ(LClient.ModeOutcome(), mrCanStream);
  const std::string LId = "<stream." + std::to_string(getpid()) + "@zarn.test>";
  TStringList LIds, LResponses;
  LIds.Add(LId);
  LClient.Check(&LIds, &LResponses);
  ASSERT_EQ(LResponses.Count(), 1);
  // The length is that of "238 " (4), the id and one blank (1); the free text after it is left
  // out. 238 means that the server wants the article.
  EXPECT_EQ(LResponses.Get(0).substr(0, 5 + LId.size()), "238 " + LId + " ");
  TStringStream LArticle(Article(LId, "streamed", true));
  LClient.TakeThis(LId, &LArticle);
  // Emptied so that the count speaks only for the second answer. 438 now says that the server has
  // the article, which confirms the TAKETHIS above.
  LResponses.Clear();
  LClient.Check(&LIds, &LResponses);
  ASSERT_EQ(LResponses.Count(), 1);
  EXPECT_EQ(LResponses.Get(0).substr(0, 4), "438 ");

  const std::string LOffered = "<offered." + std::to_string(getpid()) + "@zarn.test>";
  TStringList LLines;
  // The lines go in unstuffed, unlike the stream for TakeThis: for a list the client does the
  // doubling itself.
  LLines.SetText(Article(LOffered, "offered", false));
  LClient.IHAVE(&LLines);
  EXPECT_EQ(LClient.LastCmdResult().NumericCode(), 235);
  LClient.Disconnect();

  TZnNNTP LReader;
  Connect(LReader, mtReader);
  TStringList LBody;
  // This article was fed last, so only it is waited for; the streamed one is then expected to be
  // there at once.
  ASSERT_TRUE(WaitUntil([&] { return LReader.GetBody(LOffered, &LBody); }, 20000));
  EXPECT_EQ(Lines(LBody), (std::vector<std::string>{"offered body", ".dot line"}));
  ASSERT_TRUE(LReader.GetBody(LId, &LBody));
  EXPECT_EQ(Lines(LBody), (std::vector<std::string>{"streamed body", ".dot line"}));
  LReader.Disconnect();
}

}  // namespace
}  // namespace ZnTest
