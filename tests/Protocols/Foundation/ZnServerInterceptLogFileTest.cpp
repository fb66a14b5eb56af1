// Server traffic logs: the exact lines a TCP server's connections write, driven by socat on
// loopback; the log file's creation (mode, appending, links, the default name); the line
// lock under 20 parallel connections; and the event log with its connection prefix.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <cctype>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Core/ZnTCPServer.h>
#include <Zarn/Protocols/Foundation/ZnServerInterceptLogEvent.h>
#include <Zarn/Protocols/Foundation/ZnServerInterceptLogFile.h>
#include "Core/ZnServerFixture.h"
#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestSupport.h"

using namespace Zarn;
using namespace ZnTest;

namespace {

// A file that is missing or can't be opened reads as "", so the tests can poll for a log that is
// still to be created. Binary mode keeps CR and LF as they were written.
std::string ReadFile(const std::string& AFileName) {
  std::ifstream LFile(AFileName, std::ios::binary);
  std::stringstream LText;
  LText << LFile.rdbuf();
  return LText.str();
}

/// AText has the form of APattern, where 'd' stands for any digit.
bool HasForm(const std::string& AText, const std::string& APattern) {
  // Equal sizes are checked first, which also keeps APattern[I] within range in the loop. A
  // literal 'd' can't be asked for: it would match a digit instead.
  if (AText.size() != APattern.size()) return false;
  for (size_t I = 0; I < AText.size(); ++I) {
    // The cast matters for bytes above 127: isdigit is undefined for a negative char.
    if (APattern[I] == 'd' ? !std::isdigit(static_cast<unsigned char>(AText[I])) : AText[I] != APattern[I]) return false;
  }
  return true;
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
size_t CountOf(const std::string& AText, const std::string& APart) {
  size_t LCount = 0;
  for (size_t LPos = AText.find(APart); LPos != std::string::npos; LPos = AText.find(APart, LPos + 1)) ++LCount;
  return LCount;
}

/// The log's lines, split at CR LF (the markers keep data line ends out of them).
std::vector<std::string> LogLines(const std::string& AText) {
  // "a\r\nb\r\n" gives "a" and "b" and leaves LStart at 6, the text's size. A tail without CR LF
  // is left out of the result and fails the expectation below.
  std::vector<std::string> LResult;
  size_t LStart = 0;
  for (size_t LEnd = AText.find("\r\n"); LEnd != std::string::npos; LEnd = AText.find("\r\n", LStart)) {
    LResult.push_back(AText.substr(LStart, LEnd - LStart));
    LStart = LEnd + 2;
  }
  EXPECT_EQ(LStart, AText.size()) << "the log ends within a line";
  return LResult;
}

/// A server on 127.0.0.1 whose connections are logged by ALog, running AExecute.
class TZnLoggedServer {
public:
  // The log and the handler are set before the server becomes active, since a client may connect
  // from then on. ALog is held by pointer, so callers declare the log ahead of the server and it
  // is destroyed after it.
  TZnLoggedServer(TZnServerIntercept* ALog, TZnServerThreadEvent AExecute) {
    AddLoopbackBinding(FServer);
    FServer.SetIntercept(ALog);
    FServer.OnExecute = std::move(AExecute);
    FServer.SetActive(true);
  }
  // Stops the server while FServer and the caller's log still exist, as its connections write to
  // that log.
  ~TZnLoggedServer() { FServer.SetActive(false); }
  int Port() const { return PortOf(FServer); }

private:
  TZnTCPServer FServer;
};

/// Reads two lines, answers "250 " + the second, a blank and the first, and hangs up.
void AnswerTwoLines(TZnContext* AContext) {
  // For "a\rb\nc\r\n" the first line is "a\rb", because a lone CR doesn't end a line, and the
  // second is "c". The answer is then "250 c a\rb" with CR LF.
  TZnIOHandler* LIOHandler = AContext->Connection()->IOHandler();
  const std::string LFirst = LIOHandler->ReadLn();
  const std::string LSecond = LIOHandler->ReadLn();
  LIOHandler->WriteLn("250 " + LSecond + " " + LFirst);
  // Hanging up here ends the exchange after one answer and brings about the "Stat Disconnected."
  // line that the test waits for.
  AContext->Connection()->Disconnect();
}

}  // namespace

TEST(ZnServerInterceptLogFile, WritesTheLinesOfEachConnectionByteForByte) {
  const std::string LSocat = FindProgram("socat");
  if (LSocat.empty()) GTEST_SKIP() << "socat is not installed (package socat)";
  // With replacement CR LF becomes one <EOL>, while a lone CR or LF gets its own marker. Without
  // it the data stays raw and the log still adds its own CR LF, so a raw line ends in two of them.
  // The blank before the colon stays when the time is off.
  const struct {
    bool FReplaceCRLF;
    const char* FRecv;
    const char* FSent;
  } LCases[] = {
      {true, "Recv : a<CR>b<LF>c<EOL>", "Sent : 250 c a<CR>b<EOL>"},
      {false, "Recv : a\rb\nc\r\n", "Sent : 250 c a\rb\r\n"},
  };
  for (const auto& LCase : LCases) {
    SCOPED_TRACE(LCase.FReplaceCRLF ? "ReplaceCRLF" : "raw");
    // Destruction runs in reverse: the server stops first, then the log goes, and the directory
    // last.
    TZnTempDir LDir;
    TZnServerInterceptLogFile LLog;
    LLog.SetFilename(LDir.File("server.log"));
    LLog.SetLogTime(false);
    LLog.SetReplaceCRLF(LCase.FReplaceCRLF);
    TZnLoggedServer LServer(&LLog, AnswerTwoLines);
    EXPECT_FALSE(std::filesystem::exists(LDir.File("server.log"))) << "opened before the first line";

    // socat's own port is fixed, so that the expected lines can be written out in full.
    const int LClientPort = ClosedPort();
    std::string LOutput;
    const int LExit = RunProgram({LSocat, "-t", "5", "-", "TCP:127.0.0.1:" + std::to_string(LServer.Port()) +
                                                         ",sourceport=" + std::to_string(LClientPort) + ",reuseaddr"},
                                 LOutput, LDir.Path(), "a\rb\nc\r\n", 10000);
    EXPECT_EQ(LExit, 0) << LOutput;
    EXPECT_EQ(LOutput, "250 c a\rb\r\n");
    // The last line is written on the server's side and may come after socat has exited, so the
    // comparison must wait for it.
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(LDir.File("server.log")).find("Disconnected.") != std::string::npos; }));
    const std::string LPrefix = "127.0.0.1:" + std::to_string(LClientPort) + " ";
    // The whole file is compared, so a surplus, missing or reordered line fails as well.
    EXPECT_EQ(ReadFile(LDir.File("server.log")), LPrefix + "Stat Connected.\r\n" + LPrefix + LCase.FRecv + "\r\n" +
                                                     LPrefix + LCase.FSent + "\r\n" + LPrefix +
                                                     "Stat Disconnected.\r\n");
  }
}

TEST(ZnServerInterceptLogFile, CreatesTheFilePrivateAndAppendsToAnExistingOne) {
  TZnTempDir LDir;
  // Under this mask a file created with 0666 would end up as 0644, so the 0600 expected below must
  // come from the log itself. The mask belongs to the whole process and is put back after the
  // block.
  const mode_t LOldMask = umask(022);
  {
    TZnServerInterceptLogFile LLog;
    LLog.SetFilename(LDir.File("new.log"));
    LLog.LogWriteString("");
    EXPECT_FALSE(std::filesystem::exists(LDir.File("new.log"))) << "an empty text opened the file";
    LLog.LogWriteString("one\r\n");
    LLog.LogWriteString("two\r\n");
    // A second writer through the library is held off while the file is open.
    TZnServerInterceptLogFile LSecond;
    LSecond.SetFilename(LDir.File("new.log"));
    // LLog still has the file open here. The refused text must not reach the file, which the
    // content check after the block confirms.
    EXPECT_THROW(LSecond.LogWriteString("three\r\n"), EFOpenError);
  }
  umask(LOldMask);
  struct stat LStat {};
  ASSERT_EQ(stat(LDir.File("new.log").c_str(), &LStat), 0);
  // The mask drops the file type bits and keeps the permissions together with the setuid, setgid
  // and sticky bits.
  EXPECT_EQ(LStat.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadFile(LDir.File("new.log")), "one\r\ntwo\r\n");

  // Opened again: appended, never truncated.
  {
    TZnServerInterceptLogFile LLog;
    LLog.SetFilename(LDir.File("new.log"));
    LLog.LogWriteString("three\r\n");
  }
  EXPECT_EQ(ReadFile(LDir.File("new.log")), "one\r\ntwo\r\nthree\r\n");
}

TEST(ZnServerInterceptLogFile, RefusesALinkAndTriesAgainAtTheNextLine) {
  TZnTempDir LDir;
  // The temporary stream closes at the end of the statement, so "keep" is on disk before the link
  // is made.
  std::ofstream(LDir.File("target")) << "keep";
  std::filesystem::create_symlink(LDir.File("target"), LDir.File("link.log"));
  TZnServerInterceptLogFile LLog;
  LLog.SetFilename(LDir.File("link.log"));
  // The open must fail before anything is written through the link; the target's unchanged text
  // shows that.
  EXPECT_THROW(LLog.LogWriteString("secret\r\n"), EFOpenError);
  EXPECT_EQ(ReadFile(LDir.File("target")), "keep");
  // The same log object is used on purpose: a failed open must not stop it from opening another
  // name at the next line.
  LLog.SetFilename(LDir.File("real.log"));
  LLog.LogWriteString("next\r\n");
  // LLog is still open, so this also shows that a line can be read from the file without closing
  // the log first.
  EXPECT_EQ(ReadFile(LDir.File("real.log")), "next\r\n");
  EXPECT_EQ(ReadFile(LDir.File("target")), "keep");
}

TEST(ZnServerInterceptLogFile, AnEmptyFilenameLogsBesideTheProgram) {
  const std::string LProgram = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string LExpected = LProgram + ".log";  // the test program's name has no extension
  // The log appends, so a file left by an earlier run would put a second "hello" into the
  // comparison.
  std::filesystem::remove(LExpected);
  {
    TZnServerInterceptLogFile LLog;
    LLog.LogWriteString("hello\r\n");
    // The name was never set, so the log must have filled it in itself by the first write.
    EXPECT_EQ(LLog.Filename(), LExpected);
  }
  EXPECT_EQ(ReadFile(LExpected), "hello\r\n");
  std::filesystem::remove(LExpected);
}

TEST(ZnServerInterceptLogFile, ParallelConnectionsNeverInterleaveWithinALine) {
  TZnTempDir LDir;
  TZnServerInterceptLogFile LLog;
  LLog.SetFilename(LDir.File("parallel.log"));
  // Echoes one line per call and doesn't hang up, so the handler runs again for the client's next
  // line.
  TZnLoggedServer LServer(&LLog, [](TZnContext* AContext) {
    TZnIOHandler* LIOHandler = AContext->Connection()->IOHandler();
    LIOHandler->WriteLn(LIOHandler->ReadLn());
  });
  constexpr int kClients = 20;
  constexpr int kLines = 10;
  std::atomic<int> LEchoed{0};
  std::vector<std::thread> LThreads;
  for (int C = 0; C < kClients; ++C) {
    LThreads.emplace_back([&, C] {
      TRawClient LClient(LServer.Port());
      // A client that can't connect just returns; its ten missing echoes then fail the count after
      // the join.
      if (!LClient.Connected()) return;
      // Letter and length both identify the client: C = 0 sends 3000 times 'A', C = 19 sends 4843
      // times 'T'. Data from two connections in one log line would show as mixed letters.
      const std::string LLine(3000 + 97 * C, static_cast<char>('A' + C));
      for (int L = 0; L < kLines; ++L) {
        LClient.Send(LLine);
        if (LClient.Line() == LLine) ++LEchoed;
      }
    });
  }
  // The threads use the locals by reference and must end before the totals are checked.
  for (std::thread& LThread : LThreads) LThread.join();
  EXPECT_EQ(LEchoed, kClients * kLines);
  // A connection's disconnect line is its last, so with 20 of them in the file the log is
  // complete.
  ASSERT_TRUE(WaitUntil(
      [&] { return CountOf(ReadFile(LDir.File("parallel.log")), "Stat Disconnected.") == size_t(kClients); }));

  // Every line is one connection's: its prefix, a kind, and data of that client's letter
  // only.
  std::map<std::string, char> LLetters;
  std::map<std::string, size_t> LReceived;
  for (const std::string& LLine : LogLines(ReadFile(LDir.File("parallel.log")))) {
    const size_t LBlank = LLine.find(' ');
    ASSERT_NE(LBlank, std::string::npos) << LLine.substr(0, 200);
    const std::string LPeer = LLine.substr(0, LBlank);
    const std::string LRest = LLine.substr(LBlank + 1);
    ASSERT_TRUE(LPeer.rfind("127.0.0.1:", 0) == 0 && LPeer.size() > 10 &&
                LPeer.find_first_not_of("0123456789", 10) == std::string::npos)
        << LLine.substr(0, 200);
    // Status lines carry no time, even though the time is on for the data lines.
    if (LRest == "Stat Connected." || LRest == "Stat Disconnected.") continue;
    const std::string LKind = LRest.substr(0, 4);
    ASSERT_TRUE(LKind == "Recv" || LKind == "Sent") << LLine.substr(0, 200);
    // The colons within the time are followed by digits, so the first ": " is the one before the
    // data. It stands at 24: 4 for the kind and 20 for the blank, date, blank and time.
    const size_t LColon = LRest.find(": ");
    ASSERT_NE(LColon, std::string::npos) << LLine.substr(0, 200);
    ASSERT_TRUE(HasForm(LRest.substr(4, LColon - 4), " dddd-dd-dd dd:dd:dd")) << LLine.substr(0, 200);
    std::string LData = LRest.substr(LColon + 2);
    // A block may end in the middle of a client's line, so the marker is removed only where it is
    // present.
    if (LData.size() >= 5 && LData.compare(LData.size() - 5, 5, "<EOL>") == 0) LData.resize(LData.size() - 5);
    ASSERT_FALSE(LData.empty()) << LLine.substr(0, 200);
    // emplace keeps the letter already stored for a known peer, so later lines are held against
    // the first one seen.
    const char LLetter = LLetters.emplace(LPeer, LData[0]).first->second;
    EXPECT_EQ(LData.find_first_not_of(LLetter), std::string::npos) << "mixed data in " << LPeer;
    // Only received data is summed; the echo would double the total.
    if (LKind == "Recv") LReceived[LPeer] += LData.size();
  }
  EXPECT_EQ(LLetters.size(), size_t(kClients));
  for (const auto& [LPeer, LLetter] : LLetters) {
    // Shows that no data was lost, however it was split into blocks: letter 'C' gives 10 * (3000 +
    // 97 * 2) = 31940.
    EXPECT_EQ(LReceived[LPeer], size_t(kLines) * (3000 + 97 * (LLetter - 'A'))) << LPeer;
  }
}

TEST(ZnServerInterceptLogEvent, HandsEachLineToTheEventWithTheConnectionsPrefix) {
  // Init runs once, at the first line.
  class TZnCountingLog : public TZnServerInterceptLogEvent {
  public:
    void Init() override { ++FInits; }
    int FInits = 0;
  };
  // One log serves both rounds, so an Init for each connection would raise the count to 2.
  TZnCountingLog LLog;
  std::vector<std::string> LLines;
  LLog.OnLogString = [&](TZnServerInterceptLogEvent* ASender, const std::string& AText) {
    EXPECT_EQ(ASender, &LLog);
    LLines.push_back(AText);
  };
  for (bool LLogTime : {false, true}) {
    SCOPED_TRACE(LLogTime);
    LLines.clear();
    LLog.SetLogTime(LLogTime);
    // The intercept comes without a real connection, so the test can call its steps by hand in the
    // order a server would.
    std::unique_ptr<TZnConnectionIntercept> LIntercept = LLog.Accept(nullptr);
    auto LLogIntercept = dynamic_cast<TZnServerInterceptLogFileConnection*>(LIntercept.get());
    ASSERT_NE(LLogIntercept, nullptr);
    EXPECT_TRUE(LLogIntercept->Active());
    // A connection without a socket binding.
    TZnTCPConnection LConnection;
    LIntercept->Connect(&LConnection);
    EXPECT_EQ(LLogIntercept->GetConnectionID(), "0.0.0.0:0");
    TZnBytes LBlock = {'x', '\r', '\n'};
    LIntercept->Receive(LBlock);
    // The same block is used again, so this line also shows that Receive left its bytes unchanged.
    LIntercept->Send(LBlock);
    LIntercept->Disconnect();
    ASSERT_EQ(LLines.size(), 4u);
    EXPECT_EQ(LLines[0], "0.0.0.0:0 Stat Connected.\r\n");
    if (LLogTime) {
      EXPECT_TRUE(HasForm(LLines[1], "0.0.0.0:0 Recv dddd-dd-dd dd:dd:dd: x<EOL>\r\n")) << LLines[1];
      EXPECT_TRUE(HasForm(LLines[2], "0.0.0.0:0 Sent dddd-dd-dd dd:dd:dd: x<EOL>\r\n")) << LLines[2];
    } else {
      EXPECT_EQ(LLines[1], "0.0.0.0:0 Recv : x<EOL>\r\n");
      EXPECT_EQ(LLines[2], "0.0.0.0:0 Sent : x<EOL>\r\n");
    }
    EXPECT_EQ(LLines[3], "0.0.0.0:0 Stat Disconnected.\r\n");
  }
  // An empty text must not reach the event: the four lines of the second round remain the only
  // ones.
  LLog.LogWriteString("");
  EXPECT_EQ(LLines.size(), 4u);
  EXPECT_EQ(LLog.FInits, 1);
}
