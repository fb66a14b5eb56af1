/*
 * Exercises a chain of connection intercepts and the logging and throttling intercepts built on
 * it. Blocks are passed by reference through Connect, Send, Receive and Disconnect, and the tests
 * check the edited block, the order of the calls and what reached a file or stream. Most cases
 * need no real connection and pass null to Connect. Handlers write into locals of the test, so
 * those locals are declared before the intercept whose destruction could still call them or are
 * read only while it lives.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <Zarn/Core/ZnIntercept.h>
#include <Zarn/Core/ZnInterceptSimLog.h>
#include <Zarn/Core/ZnInterceptThrottler.h>
#include <Zarn/Core/ZnLogEvent.h>
#include <Zarn/Core/ZnLogFile.h>
#include <Zarn/Core/ZnLogStream.h>

namespace Zarn {
namespace {

TZnBytes Bytes(const std::string& AText) { return TZnBytes(AText.begin(), AText.end()); }
std::string Text(const TZnBytes& ABytes) { return std::string(ABytes.begin(), ABytes.end()); }

std::string ReadFile(const std::string& AFileName) {
  TFileStream LStream(AFileName, fmOpenRead);
  return ReadStringFromStream(&LStream);
}

/// Counts its own destruction, to show who frees a log's streams.
class TZnCountedStream : public TStringStream {
public:
  // Holds a reference, so the counter must outlive the stream, including when a log is the one
  // that deletes it.
  explicit TZnCountedStream(int& AFreed) : FFreed(AFreed) {}
  ~TZnCountedStream() override { ++FFreed; }

private:
  int& FFreed;
};

/// An intercept that records its calls under its name and tags the blocks it passes.
class TZnRecordingIntercept : public TZnConnectionIntercept {
public:
  // The handlers capture this, so the object must stay at its address for as long as they can be
  // called.
  TZnRecordingIntercept(std::string AName, std::vector<std::string>& ALog) : FName(std::move(AName)), FLog(ALog) {
    OnConnect = [this](TZnConnectionIntercept*) { FLog.push_back(FName + " connect"); };
    OnDisconnect = [this](TZnConnectionIntercept*) { FLog.push_back(FName + " disconnect"); };
    OnSend = [this](TZnConnectionIntercept*, TZnBytes& ABuffer) {
      // Logging comes before the append, so the entry shows the block as it arrived, without this
      // intercept's own tag.
      FLog.push_back(FName + " send " + Text(ABuffer));
      AppendString(ABuffer, FName);
    };
    OnReceive = [this](TZnConnectionIntercept*, TZnBytes& ABuffer) {
      FLog.push_back(FName + " recv " + Text(ABuffer));
      AppendString(ABuffer, FName);
    };
  }

private:
  std::string FName;
  std::vector<std::string>& FLog;
};

TEST(ZnIntercept, ChainOrderPutsTheChainedInterceptNearestTheWire) {
  std::vector<std::string> LLog;
  TZnRecordingIntercept A("A", LLog);
  TZnRecordingIntercept B("B", LLog);
  // Makes the chain A -> B, with B nearest the wire.
  A.SetIntercept(&B);
  TComponent LConnection;
  A.Connect(&LConnection);
  TZnBytes LOut = Bytes("o");
  A.Send(LOut);
  TZnBytes LIn = Bytes("i");
  A.Receive(LIn);
  A.Disconnect();
  // Sending runs A then B, so "o" reaches B as "oA" and leaves as "oAB". Receiving runs B then A,
  // so "i" reaches A as "iB" and ends as "iBA". Connect goes from A to B and Disconnect unwinds
  // from B to A.
  EXPECT_EQ(LLog, (std::vector<std::string>{"A connect", "B connect", "A send o", "B send oA", "B recv i", "A recv iB",
                                            "B disconnect", "A disconnect"}));
  EXPECT_EQ(Text(LOut), "oAB");
  EXPECT_EQ(Text(LIn), "iBA");
  EXPECT_EQ(A.Connection(), nullptr);
  EXPECT_EQ(B.Connection(), nullptr);
}

TEST(ZnIntercept, CircularChainsAreRefusedAndDestroyedLinksForgotten) {
  TZnConnectionIntercept A;
  TZnConnectionIntercept B;
  A.SetIntercept(&B);
  // A to itself, and B back to A (closing A -> B -> A).
  for (TZnConnectionIntercept* LFrom : {&A, &B}) {
    try {
      // The first pass links A to itself while it already has B; the second links B to A, which
      // needs the whole chain walked to be detected.
      LFrom->SetIntercept(&A);
      FAIL() << "no exception";
    } catch (const EZnInterceptCircularLink& E) {
      EXPECT_STREQ(E.what(), "TZnConnectionIntercept: Circular links are not allowed");
    }
  }
  // A refused link leaves the earlier one in place: A still points to B, and B to nothing.
  EXPECT_EQ(A.Intercept(), &B);
  EXPECT_EQ(B.Intercept(), nullptr);
  {
    // C dies at the end of this block while B is still linked to it, so B must drop the pointer or
    // it would dangle.
    TZnConnectionIntercept C;
    B.SetIntercept(&C);
  }
  EXPECT_EQ(B.Intercept(), nullptr);
}

TEST(ZnLog, EventLogLinesForASendAndAReceive) {
  TZnLogEvent LLog;
  std::vector<std::string> LLines;
  LLog.OnReceived = [&](TComponent*, const std::string& ATime, const std::string& AData) {
    LLines.push_back("recv [" + ATime + "] " + AData);
  };
  LLog.OnSent = [&](TComponent*, const std::string& ATime, const std::string& AData) {
    LLines.push_back("sent [" + ATime + "] " + AData);
  };
  LLog.OnStatus = [&](TComponent*, const std::string& AText) { LLines.push_back("stat " + AText); };
  LLog.SetLogTime(false);
  LLog.SetActive(true);
  LLog.Connect(nullptr);
  // Holds a CR LF pair, a lone CR and a lone LF, so all three replacement tags appear, and the
  // pair must become one <EOL> rather than <CR><LF>.
  TZnBytes LBlock = Bytes("a\r\nb\rc\n");
  LLog.Receive(LBlock);
  LLog.SetReplaceCRLF(false);
  LLog.Send(LBlock);
  LLog.Disconnect();
  EXPECT_EQ(LLines, (std::vector<std::string>{"stat Connected.", "recv [] a<EOL>b<CR>c<LF>", "sent [] a\r\nb\rc\n",
                                              "stat Disconnected."}));
  EXPECT_EQ(Text(LBlock), "a\r\nb\rc\n") << "logging changes nothing";

  LLines.clear();
  LLog.SetLogTime(true);
  LLog.Send(LBlock);
  ASSERT_EQ(LLines.size(), 1u);
  // The clock value varies, so only the absence of empty brackets is checked.
  EXPECT_EQ(LLines[0].find("sent [] "), std::string::npos) << "the time is filled in: " << LLines[0];
}

TEST(ZnLog, AnInactiveLogLogsNothingAndPassesBlocksOn) {
  std::vector<std::string> LCalls;
  TZnRecordingIntercept LNext("next", LCalls);
  TZnLogEvent LLog;
  LLog.SetIntercept(&LNext);
  int LLogged = 0;
  // Both handlers feed one counter, so zero shows that neither the log event nor the log's own
  // filter handler ran.
  LLog.OnSent = [&](TComponent*, const std::string&, const std::string&) { ++LLogged; };
  LLog.OnSend = [&](TZnConnectionIntercept*, TZnBytes&) { ++LLogged; };
  LLog.Connect(nullptr);
  TZnBytes LBlock = Bytes("x");
  LLog.Send(LBlock);
  LLog.Disconnect();
  EXPECT_EQ(LLogged, 0);
  EXPECT_EQ(LCalls, (std::vector<std::string>{"next connect", "next send x", "next disconnect"}));
  EXPECT_EQ(Text(LBlock), "xnext") << "the chained intercept still filters the block";
}

TEST(ZnLog, ActiveWhileLoadingTakesEffectWhenLoaded) {
  TZnLogEvent LLog;
  LLog.BeginLoading();
  LLog.SetActive(true);
  EXPECT_FALSE(LLog.Active());
  LLog.EndLoading();
  EXPECT_TRUE(LLog.Active());

  TZnLogFile LFileLog;
  LFileLog.SetFilename("/nonexistent-dir/x.log");
  EXPECT_THROW(LFileLog.SetActive(true), EStreamError);
  EXPECT_FALSE(LFileLog.Active()) << "a log whose file did not open is not active";
}

TEST(ZnLog, FileLogWritesOneLinePerBlockAndStatus) {
  const std::string LFile = testing::TempDir() + "/ZnLogFileTest.log";
  // The log appends, so a leftover from an earlier run would break the exact comparison below.
  DeleteFile(LFile);
  {
    // The inner scope destroys the log before its file is read back.
    TZnLogFile LLog;
    LLog.SetFilename(LFile);
    LLog.SetLogTime(false);
    LLog.SetActive(true);
    try {
      LLog.SetFilename(LFile + ".other");
      FAIL() << "no exception";
    } catch (const EZnException& E) {
      EXPECT_STREQ(E.what(), "Unable to set Filename while log file is open.");
    }
    LLog.Connect(nullptr);
    TZnBytes LIn = Bytes("USER x\r\n");
    LLog.Receive(LIn);
    TZnBytes LOut = Bytes("331\r\n");
    LLog.Send(LOut);
    LLog.Disconnect();
    LLog.SetActive(false);
    LLog.LogFormat("%s=%d\n", {"n", 5});  // activates the log again
  }
  // Line ends inside the data become tags, and each record then gets a real CR LF. LogFormat text
  // has no Sent or Recv prefix, so "n=5\n" is stored as "n=5<LF>" plus CR LF.
  EXPECT_EQ(ReadFile(LFile),
            "Stat Connected.\r\nRecv : USER x<EOL>\r\nSent : 331<EOL>\r\nStat Disconnected.\r\nn=5<LF>\r\n");
  {
    TZnLogFile LLog;  // appends to what is there
    LLog.SetFilename(LFile);
    LLog.LogFormat("again", {});
  }
  const std::string LContent = ReadFile(LFile);
  EXPECT_EQ(LContent.substr(0, 9), "Stat Conn");
  // The last 8 characters are the blank, the 5 letters of "again" and CR LF; the time before them
  // is not compared.
  EXPECT_EQ(LContent.substr(LContent.size() - 8), " again\r\n") << "a time and a blank before the text";
  DeleteFile(LFile);
}

TEST(ZnLog, StreamLogWritesTheDataAloneAndFreesItsStreams) {
  TZnLogStream LLog;
  auto* LReceived = new TStringStream;
  auto* LSent = new TStringStream;
  // The log takes ownership of both streams, so the test does not delete them.
  LLog.SetReceiveStream(LReceived);
  LLog.SetSendStream(LSent);
  LLog.SetReplaceCRLF(false);
  LLog.SetActive(true);
  LLog.Connect(nullptr);
  TZnBytes LIn = Bytes("in\r\n");
  TZnBytes LOut = Bytes("out");
  LLog.Receive(LIn);
  LLog.Send(LOut);
  LLog.Receive(LIn);
  EXPECT_EQ(LReceived->DataString(), "in\r\nin\r\n");
  EXPECT_EQ(LSent->DataString(), "out");
  LLog.Disconnect();
  // Disconnect has freed the streams, so LReceived and LSent must not be used from here on.
  EXPECT_EQ(LLog.ReceiveStream(), nullptr);
  EXPECT_EQ(LLog.SendStream(), nullptr);

  // One stream for both directions keeps the traffic in order and is freed once; a stream
  // replaced while owned is freed, unless the other direction still logs to it.
  int LFreed = 0;
  auto* LBoth = new TZnCountedStream(LFreed);
  LLog.SetReceiveStream(LBoth);
  LLog.SetSendStream(LBoth);
  LLog.Connect(nullptr);
  LLog.Send(LOut);
  LLog.Receive(LIn);
  EXPECT_EQ(LBoth->DataString(), "outin\r\n");
  // LBoth loses its sending role but still receives, so nothing is freed yet.
  LLog.SetSendStream(new TZnCountedStream(LFreed));
  EXPECT_EQ(LFreed, 0) << "still the received data's stream";
  // Now neither direction uses LBoth, so it is freed and the count becomes 1. Disconnect then
  // frees the two replacements, which makes 3.
  LLog.SetReceiveStream(new TZnCountedStream(LFreed));
  EXPECT_EQ(LFreed, 1);
  LLog.Disconnect();
  EXPECT_EQ(LFreed, 3);
  EXPECT_EQ(LLog.SendStream(), nullptr);
}

TEST(ZnInterceptSimLog, RecordsTextLinesAndByteBlocks) {
  const std::string LFile = testing::TempDir() + "/ZnInterceptSimLogTest.sim";
  TZnInterceptSimLog LLog;
  LLog.SetFilename(LFile);
  LLog.Connect(nullptr);
  EXPECT_THROW(LLog.SetFilename(LFile + ".x"), EZnException);
  struct TBlock {
    bool Received;
    std::string Bytes;
  };
  const TBlock LBlocks[] = {
      {true, "hello!\r\n"}, {false, std::string("\x01\x02\x03", 3)}, {true, "\r\n"},
      {false, "tab\there\r\n"}, {true, "x"}, {false, "no line end"},
  };
  for (const TBlock& B : LBlocks) {
    TZnBytes LBlock = Bytes(B.Bytes);
    if (B.Received) {
      LLog.Receive(LBlock);
    } else {
      LLog.Send(LBlock);
    }
  }
  LLog.Disconnect();
  // A block ending in CR LF with plain text before it is recorded as EOL, even when that text is
  // empty. The others carry their byte count: the tab makes "tab\there\r\n" a block of 10 bytes
  // despite its line end. A CR LF follows every block, in addition to any it contains.
  EXPECT_EQ(ReadFile(LFile), std::string("Recv:EOL\r\nhello!\r\n\r\n"
                                         "Send:Bytes:3\r\n\x01\x02\x03\r\n"
                                         "Recv:EOL\r\n\r\n\r\n"
                                         "Send:Bytes:10\r\ntab\there\r\n\r\n"
                                         "Recv:Bytes:1\r\nx\r\n"
                                         "Send:Bytes:11\r\nno line end\r\n"));
  LLog.Connect(nullptr);  // each connection starts a new file
  LLog.Disconnect();
  EXPECT_EQ(ReadFile(LFile), "");
  DeleteFile(LFile);
}

TEST(ZnInterceptThrottler, HoldsEachBlockForItsTimeAtTheRate) {
  TZnInterceptThrottler LThrottler;
  std::string LPassed;
  LThrottler.OnSend = [&](TZnConnectionIntercept*, TZnBytes& ABuffer) { LPassed += Text(ABuffer); };
  LThrottler.OnReceive = LThrottler.OnSend;
  LThrottler.SetBitsPerSec(40000);  // 5000 bytes a second
  const auto LStart = std::chrono::steady_clock::now();
  for (int I = 0; I < 5; ++I) {
    // Each block repeats one digit, '0' to '4', so the content that passed can be told apart.
    TZnBytes LBlock(100, static_cast<uint8_t>('0' + I));
    // Alternating directions gives three sends and two receives, all counted in the total time.
    if (I % 2 == 0) {
      LThrottler.Send(LBlock);
    } else {
      LThrottler.Receive(LBlock);
    }
  }
  const auto LElapsed = std::chrono::steady_clock::now() - LStart;
  // 500 bytes at 5000 bytes a second: at least 100 ms, 20 ms for each block.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(LElapsed).count(), 100);
  EXPECT_EQ(LPassed.size(), 500u) << "every byte passes, unchanged";
  EXPECT_EQ(LPassed.substr(0, 100), std::string(100, '0'));
}

}  // namespace
}  // namespace Zarn
