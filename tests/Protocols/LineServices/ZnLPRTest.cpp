// The printer client: control-file images, job numbers, the refusals of unsafe settings,
// and whole jobs against a scripted printer daemon (acknowledgements, a refused data file,
// a server that closes before acknowledging, queue state and removal).
#include <Zarn/Protocols/LineServices/ZnLPR.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <Zarn/Rtl/SysUtils.h>

#include "Core/ZnLoopbackPeer.h"
#include "Support/ZnPeerProcess.h"

using namespace Zarn;
using namespace ZnTest;

namespace {

// Build takes the job number as text and returns newline-ended lines. The images are compared as
// whole strings, so line order counts as much as content. With no JobName set, the J line falls
// back to the control file's own name, cfA002host.
TEST(ZnLPRControlFile, Images) {
  TZnLPRControlFile F;
  F.SetHostName("host");
  F.UserName = "ann";
  EXPECT_EQ(F.Build("002"), "Hhost\nPann\nJcfA002host\nldfA002host\nUdfA002host\nNcfA002host\n");
  F.JobName = "report.txt";
  F.MailWhenPrinted = true;
  F.BannerPage = true;
  F.BannerClass = "cls";
  F.FileFormat = ffFormattedText;
  F.IndentCount = 4;
  F.OutputWidth = 80;
  F.TroffRomanFont = "R";
  F.TroffSpecialFont = "S";
  // Mail and banner lines both carry UserName, hence Mann and Lann. The format letter changes from
  // l to f, and the font lines begin with their digit, 1 for Roman and 4 for special.
  EXPECT_EQ(F.Build("010"),
            "Hhost\nPann\nJreport.txt\nMann\nfdfA010host\nUdfA010host\nNcfA010host\nI4\nW80\nCcls\nLann\n1R\n4S\n");
  F.FileFormat = ffPostScript;  // I and W only for formatted text
  EXPECT_EQ(F.Build("010").find("\nI4"), std::string::npos);
  // The enumerator's value indexes ZnLPRFileFormatLetters, so the enumeration and that table must
  // keep the same order. The leading line break in the search text ties the letter to the start of
  // a line.
  for (int I = ffCIF; I <= ffSunRaster; ++I) {
    F.FileFormat = static_cast<TZnLPRFileFormat>(I);
    EXPECT_NE(F.Build("001").find(std::string("\n") + ZnLPRFileFormatLetters[I] + "dfA001host\n"), std::string::npos);
  }
  TZnLPRControlFile G;
  G.SetHostName("other");
  // Assign copies the settings but leaves the target's host name alone: G takes "ann" from F and
  // stays "other".
  G.Assign(&F);
  EXPECT_EQ(G.UserName, "ann");
  EXPECT_EQ(G.HostName(), "other");
}

TEST(ZnLPRControlFile, UnsafeSettingsAreRefused) {
  TZnLPRControlFile F;
  F.SetHostName("host");
  F.UserName = "ann";
  F.JobName = std::string(150, 'j');
  // A job name of 150 characters is cut to 99 rather than refused. The line break on both sides of
  // the search text makes the length exact, since a longer run would have a j where the break is
  // expected.
  EXPECT_NE(F.Build("001").find("\nJ" + std::string(99, 'j') + "\n"), std::string::npos);
  // Pointers to members let one loop body cover four fields. The text put in each would otherwise
  // end its line early and start a second control line, UdfA001host.
  std::string TZnLPRControlFile::*LFields[] = {&TZnLPRControlFile::JobName, &TZnLPRControlFile::UserName,
                                                &TZnLPRControlFile::BannerClass, &TZnLPRControlFile::TroffBoldFont};
  for (auto LField : LFields) {
    TZnLPRControlFile C;
    C.SetHostName("host");
    C.*LField = "x\nUdfA001host";
    EXPECT_THROW(C.Build("001"), EZnLPRErrorException);
  }
  TZnLPRControlFile C;
  // SetHostName stands outside the EXPECT_THROW: it takes the text as it is, and the refusal comes
  // from Build.
  C.SetHostName("h\tx");
  EXPECT_THROW(C.Build("001"), EZnLPRErrorException);
  C.SetHostName(std::string(32, 'h'));
  EXPECT_THROW(C.Build("001"), EZnLPRErrorException);
  // The host is shortened to 31 characters so that the user name of 32 is the setting under test.
  C.SetHostName(std::string(31, 'h'));
  C.UserName = std::string(32, 'u');
  EXPECT_THROW(C.Build("001"), EZnLPRErrorException);
}

TEST(ZnLPR, DefaultsAndJobId) {
  TZnLPR L;
  EXPECT_EQ(L.Port(), 515);
  EXPECT_EQ(L.Queue(), "pr1");
  EXPECT_EQ(L.BoundPortMin(), 721);
  EXPECT_EQ(L.BoundPortMax(), 731);
  EXPECT_EQ(L.JobId(), "001");
  L.SetJobId("998");
  EXPECT_EQ(L.JobId(), "998");
  // Numbers outside the range are ignored without an error, so the id stays 998. Text that is no
  // number raises EConvertError instead.
  L.SetJobId("999");
  EXPECT_EQ(L.JobId(), "998");
  L.SetJobId("-5");
  EXPECT_EQ(L.JobId(), "998");
  EXPECT_THROW(L.SetJobId("abc"), EConvertError);
  int LEvents = 0;
  L.OnLPRStatus = [&](TObject*, TZnLPRStatus, const std::string&) { ++LEvents; };
  // Without a connection Print returns before it takes a job number or raises a status event, so
  // the next real job would still be 999.
  L.Print("not connected");
  EXPECT_EQ(LEvents, 0);
  EXPECT_EQ(L.JobId(), "998");
}

// A printer daemon: acknowledges every step, or refuses the data file with byte 1, or
// closes instead of acknowledging the data file. It keeps what it received.
struct TPrinter {
  enum TMode { pmAccept, pmRefuseData, pmCloseAtData };
  explicit TPrinter(TMode AMode) : Mode(AMode), Peer([this](int AFd) { Serve(AFd); }) {}
  // Control and Data are stored before the closing acknowledgement is written, so once a client
  // has seen its job completed, a test that takes Lock finds them filled. An empty line is
  // harmless: LLine[0] is then the terminating zero, and the line gets a plain acknowledgement.
  void Serve(int AFd) {
    std::string LLine;
    while (ReadLine(AFd, LLine)) {
      std::lock_guard<std::mutex> L(Lock);
      Commands.push_back(LLine);
      // Byte 3 opens both a queue state request and the data file step of a job. The " dfA" in the
      // file name tells them apart, as " cfA" below separates the control file from the command
      // that opens a job with byte 2.
      if (LLine[0] == '\x03' && LLine.find(" dfA") == std::string::npos) {  // queue state
        WriteAll(AFd, "queue pr1 is empty\n");
        return;
      }
      if (LLine[0] != '\x02' || LLine.find(" cfA") == std::string::npos) {
        if (LLine[0] == '\x03' && Mode == pmCloseAtData) return;
        if (LLine[0] == '\x03') {
          // For "\x03" followed by "7 dfA002host", stoul stops at the blank and gives 7. Eight
          // bytes are then read, because a zero byte that the size does not count follows the
          // file.
          const size_t LSize = std::stoul(LLine.substr(1));
          WriteAll(AFd, std::string(1, '\0'));
          ReadBytes(AFd, Data, LSize + 1);
          // The refusal comes after the whole file has been read, so the client meets it in the
          // second reply of this step and not in the first.
          WriteAll(AFd, std::string(1, Mode == pmRefuseData ? '\x01' : '\0'));
          if (Mode == pmRefuseData) return;
          continue;
        }
        WriteAll(AFd, std::string(1, '\0'));
        continue;
      }
      WriteAll(AFd, std::string(1, '\0'));
      const size_t LSize = std::stoul(LLine.substr(1));
      ReadBytes(AFd, Control, LSize + 1);
      WriteAll(AFd, std::string(1, '\0'));
    }
  }
  TMode Mode;
  // Guards Commands, Control and Data, which the peer's thread writes and the test reads.
  std::mutex Lock;
  std::vector<std::string> Commands;
  std::string Control, Data;
  TLoopbackPeer Peer;  // last: its thread uses the members above
};

struct TJob {
  TZnLPR Client;
  std::vector<std::pair<TZnLPRStatus, std::string>> Events;
  explicit TJob(int APort) {
    Client.SetHost("127.0.0.1");
    Client.SetPort(APort);
    Client.SetBoundPortMin(0);  // no root needed
    Client.SetBoundPortMax(0);
    Client.SetReadTimeout(5000);
    Client.ControlFile().UserName = "ann";
    // The handler captures this, so a TJob must stay where it was built; a copy would still log
    // into the first one's Events.
    Client.OnLPRStatus = [this](TObject*, TZnLPRStatus S, const std::string& T) { Events.emplace_back(S, T); };
  }
};

TEST(ZnLPR, PrintsAJob) {
  TPrinter P(TPrinter::pmAccept);
  TJob J(P.Peer.Port());
  J.Client.Connect();
  // The length is given because the text holds a zero byte, at which a plain literal would end.
  J.Client.Print(std::string("hello\x00\xff", 7));
  J.Client.Disconnect();
  ASSERT_EQ(J.Events.size(), 2U);
  // Print advances the number before using it, so a fresh client at 001 prints its first job as
  // 002.
  EXPECT_EQ(J.Events[0], std::make_pair(psPrinting, std::string("002")));
  EXPECT_EQ(J.Events[1], std::make_pair(psJobCompleted, std::string("002")));
  std::lock_guard<std::mutex> L(P.Lock);
  ASSERT_EQ(P.Commands.size(), 3U);
  EXPECT_EQ(P.Commands[0], "\x02pr1");
  const std::string LHost = J.Client.ControlFile().HostName();
  // Control includes the closing zero byte, which the announced size leaves out, hence the minus
  // one.
  EXPECT_EQ(P.Commands[1], "\x02" + std::to_string(P.Control.size() - 1) + " cfA002" + LHost);
  // The literal is split because a hex escape takes all the hex digits that follow: written in one
  // piece, the 7 would become part of the escape.
  EXPECT_EQ(P.Commands[2], "\x03" "7 dfA002" + LHost);
  // The prefix is H, the host name and the six characters of "\nPann\n".
  EXPECT_EQ(P.Control.substr(0, 1 + LHost.size() + 6), "H" + LHost + "\nPann\n");
  EXPECT_EQ(P.Control.back(), '\0');
  EXPECT_EQ(P.Data, std::string("hello\x00\xff\x00", 8));
}

TEST(ZnLPR, PrintFileTakesTheNameAfterTheLastSlash) {
  TPrinter P(TPrinter::pmAccept);
  TJob J(P.Peer.Port());
  TZnTempDir LDir;
  // The temporary stream is destroyed at the end of the statement, so the text is on disk before
  // PrintFile opens the file.
  std::ofstream(LDir.File("a\\b.txt")) << "file body";
  J.Client.Connect();
  J.Client.PrintFile(LDir.File("a\\b.txt"));
  J.Client.Disconnect();
  // A backslash is an ordinary character of the name here. PrintFile leaves the derived name in
  // the control file's JobName.
  EXPECT_EQ(J.Client.ControlFile().JobName, "a\\b.txt");
  std::lock_guard<std::mutex> L(P.Lock);
  EXPECT_NE(P.Control.find("\nJa\\b.txt\n"), std::string::npos);
  EXPECT_EQ(P.Data, std::string("file body") + '\0');
}

TEST(ZnLPR, FailuresAreReportedAsErrors) {
  {
    TPrinter P(TPrinter::pmRefuseData);
    TJob J(P.Peer.Port());
    J.Client.SetJobId("998");
    J.Client.Connect();
    J.Client.Print("x");
    ASSERT_EQ(J.Events.size(), 2U);
    // The reply byte itself is placed in the message, and 998 has already advanced to 999.
    EXPECT_EQ(J.Events[1], std::make_pair(psError, std::string("Reply \x01 on Job ID 999")));
  }
  {
    TPrinter P(TPrinter::pmCloseAtData);
    TJob J(P.Peer.Port());
    J.Client.SetJobId("998");
    J.Client.Connect();
    J.Client.Print("x");  // job 999
    ASSERT_EQ(J.Events.size(), 2U);
    EXPECT_EQ(J.Events[1].first, psError);
  }
  {
    TPrinter P(TPrinter::pmAccept);
    TJob J(P.Peer.Port());
    J.Client.ControlFile().UserName = "ann\nUdfA002host";
    J.Client.Connect();
    J.Client.Print("x");
    ASSERT_EQ(J.Events.size(), 2U);
    EXPECT_EQ(J.Events[1].first, psError);
    J.Client.ControlFile().UserName = "ann";
    J.Client.SetQueue("pr1\n\x05pr1 root all");
    J.Client.Print("x");
    EXPECT_EQ(J.Events.back().first, psError);
    J.Client.Disconnect();
    std::lock_guard<std::mutex> L(P.Lock);
    // Neither the user name nor the queue name with a line break led to a command: both jobs
    // failed before their first line went out.
    EXPECT_TRUE(P.Commands.empty());
  }
}

TEST(ZnLPR, JobNumbersWrapAfter999) {
  TPrinter P(TPrinter::pmAccept);
  TJob J(P.Peer.Port());
  J.Client.SetJobId("998");
  J.Client.Connect();
  J.Client.Print("a");
  J.Client.Print("b");
  J.Client.Disconnect();
  ASSERT_EQ(J.Events.size(), 4U);
  EXPECT_EQ(J.Events[1], std::make_pair(psJobCompleted, std::string("999")));
  // After 999 comes 001, so 000 is not used. Both jobs share one connection, and the odd event
  // indices are the completions.
  EXPECT_EQ(J.Events[3], std::make_pair(psJobCompleted, std::string("001")));
}

TEST(ZnLPR, QueueStateWaitingJobsAndRemoval) {
  TPrinter P(TPrinter::pmAccept);
  TJob J(P.Peer.Port());
  J.Client.Connect();
  J.Client.PrintWaitingJobs();
  J.Client.RemoveJobList("12", false);
  J.Client.RemoveJobList("13", true);
  // The refused call leaves no trace: the status list below holds one pair for the queue state,
  // and the daemon saw one request for it.
  EXPECT_THROW(J.Client.GetQueueState(true, "a\r\nb"), EZnException);
  // This request comes last because the scripted daemon ends the conversation after answering it.
  EXPECT_EQ(J.Client.GetQueueState(true, "ann"), "queue pr1 is empty\n");
  J.Client.Disconnect();
  std::vector<TZnLPRStatus> LStati;
  for (const auto& E : J.Events) LStati.push_back(E.first);
  EXPECT_EQ(LStati, (std::vector<TZnLPRStatus>{psPrintingWaitingJobs, psPrintedWaitingJobs, psDeletingJobs, psJobsDeleted,
                                               psDeletingJobs, psJobsDeleted, psGettingQueueState, psGotQueueState}));
  std::lock_guard<std::mutex> L(P.Lock);
  // The flag of RemoveJobList picks the name sent with the job: false sends the control file's
  // user, ann, and true sends root.
  EXPECT_EQ(P.Commands, (std::vector<std::string>{"\x01pr1", "\x05pr1 ann 12", "\x05pr1 root 13", "\x03pr1 ann"}));
}

TEST(ZnLPR, NoLocalPortBindsGivesAccessDenied) {
  TPrinter P(TPrinter::pmAccept);
  // The one local port of the range is taken by a listener of our own.
  const int LBusy = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero from the initialiser, so the system picks a free one, which getsockname
  // then reports.
  sockaddr_in LAddr{};
  LAddr.sin_family = AF_INET;
  LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(LBusy, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr), 0);
  ASSERT_EQ(listen(LBusy, 1), 0);
  socklen_t LLen = sizeof LAddr;
  getsockname(LBusy, reinterpret_cast<sockaddr*>(&LAddr), &LLen);
  TJob J(P.Peer.Port());
  J.Client.SetBoundIP("127.0.0.1");
  // Equal bounds leave the client one candidate port, and the listener holds it.
  J.Client.SetBoundPortMin(ntohs(LAddr.sin_port));
  J.Client.SetBoundPortMax(ntohs(LAddr.sin_port));
  try {
    J.Client.Connect();
    FAIL() << "connected";
  } catch (const EZnSocketError& E) {
    // The error reported is EACCES, although a single bind to a port in use would give EADDRINUSE.
    EXPECT_EQ(E.LastError(), EACCES);
  }
  EXPECT_FALSE(J.Client.Connected());
  close(LBusy);
}

}  // namespace
