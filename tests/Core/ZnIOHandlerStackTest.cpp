// The socket and stack I/O handlers on loopback: connect with and without a time-out,
// receive through the intercept, the peer's close, chunked sends with work events,
// Destination, transparent proxies and the default handler class.

#include <Zarn/Core/ZnIOHandlerStack.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <Zarn/Core/ZnIntercept.h>
#include <Zarn/Core/ZnSocks.h>
#include <Zarn/System/ZnAntiFreezeBase.h>
#include <Zarn/System/ZnStackBSDBase.h>

#include "Support/ZnTestSupport.h"

namespace Zarn {
namespace {

using namespace std::chrono;

size_t EntriesIn(const char* ADirectory) {
  size_t LCount = 0;
  for ([[maybe_unused]] const auto& LEntry : std::filesystem::directory_iterator(ADirectory)) ++LCount;
  return LCount;
}

class IOHandlerStackTest : public ::testing::Test {
protected:
  void SetUp() override {
    FListener.AllocateSocket();
    FListener.SetIP("127.0.0.1");
    FListener.Bind();
    FListener.Listen(5);
  }

  // A handler connected to the listener, and the accepted peer.
  std::unique_ptr<TZnIOHandlerStack> Connect() {
    auto LHandler = std::make_unique<TZnIOHandlerStack>();
    LHandler->SetHost("127.0.0.1");
    LHandler->SetPort(FListener.Port());
    LHandler->Open();
    EXPECT_TRUE(FPeer.Accept(FListener.Handle()));
    return LHandler;
  }

  std::string PeerReceive(size_t ACount) {
    std::string LResult;
    while (LResult.size() < ACount && FPeer.Readable(2000)) {
      TZnBytes LBuffer(ACount - LResult.size());
      const int32_t LRead = FPeer.Receive(LBuffer);
      if (LRead == 0) break;
      LResult += BytesToString(LBuffer, 0, LRead);
    }
    return LResult;
  }

  // A listener with a backlog of 0 holds one connection nobody accepts; the next SYN is
  // dropped, so a connect to it hangs until it is given up.
  struct TFullBacklog {
    TZnSocketHandle Listener;
    std::vector<std::unique_ptr<TZnIOHandlerStack>> Fillers;
  };
  static std::unique_ptr<TFullBacklog> FullBacklog() {
    auto LResult = std::make_unique<TFullBacklog>();
    LResult->Listener.AllocateSocket();
    LResult->Listener.SetIP("127.0.0.1");
    LResult->Listener.Bind();
    LResult->Listener.Listen(0);
    for (int I = 0; I < 8; ++I) {
      auto LFiller = std::make_unique<TZnIOHandlerStack>();
      LFiller->SetHost("127.0.0.1");
      LFiller->SetPort(LResult->Listener.Port());
      LFiller->SetConnectTimeout(300);
      try {
        LFiller->Open();
      } catch (const EZnConnectTimeout&) {
        return LResult;  // the backlog is full
      }
      LResult->Fillers.push_back(std::move(LFiller));
    }
    ADD_FAILURE() << "the backlog never filled";
    return LResult;
  }

  TZnComponent FStackUser;  // holds GStack for the bindings
  TZnSocketHandle FListener;
  TZnSocketHandle FPeer;
};

TEST_F(IOHandlerStackTest, ConnectTimeoutGivesUpOnAFullBacklogWithoutLeaks) {
  auto LFull = FullBacklog();
  // The filler whose connect timed out has just joined its connect thread.
  const int LThreads = ZnTest::SettledThreadCount();
  const size_t LFiles = EntriesIn("/proc/self/fd");
  TZnIOHandlerStack LHandler;
  LHandler.SetHost("127.0.0.1");
  LHandler.SetPort(LFull->Listener.Port());
  LHandler.SetConnectTimeout(500);
  const auto LStart = steady_clock::now();
  try {
    LHandler.Open();
    ADD_FAILURE() << "connected through a full backlog";
  } catch (const EZnConnectTimeout& E) {
    EXPECT_EQ(E.Message(), "Connect timed out.");
  }
  const auto LElapsed = duration_cast<milliseconds>(steady_clock::now() - LStart).count();
  EXPECT_GE(LElapsed, 450);
  EXPECT_LT(LElapsed, 2000);
  EXPECT_FALSE(LHandler.BindingAllocated());
  // A joined thread can stay listed under /proc for a moment after it has ended.
  EXPECT_TRUE(ZnTest::WaitUntil([&] { return ZnTest::ThreadCount() == LThreads; }, 2000))
      << ZnTest::ThreadCount() << " threads, " << LThreads << " before";
  EXPECT_EQ(EntriesIn("/proc/self/fd"), LFiles);
}

// An anti-freeze whose pump gives up after a few rounds, as a user's Cancel button would.
class TCancellingAntiFreeze : public TZnAntiFreezeBase {
public:
  using TZnAntiFreezeBase::TZnAntiFreezeBase;
  void Process() override {
    if (++FProcessed == 3) Abort();
  }
  int FProcessed = 0;
};

TEST_F(IOHandlerStackTest, AntiFreezeConnectRunsOnTheConnectThreadAndCanBeAbandoned) {
  auto LFull = FullBacklog();
  TCancellingAntiFreeze LAntiFreeze;
  LAntiFreeze.SetIdleTimeOut(20);
  // The filler whose connect timed out has just joined its connect thread.
  const int LThreads = ZnTest::SettledThreadCount();
  const size_t LFiles = EntriesIn("/proc/self/fd");
  TZnIOHandlerStack LHandler;
  LHandler.SetHost("127.0.0.1");
  LHandler.SetPort(LFull->Listener.Port());
  // ConnectTimeout 0: the connect still runs on the connect thread while the caller pumps.
  EXPECT_THROW(LHandler.Open(), EAbort);
  EXPECT_EQ(LAntiFreeze.FProcessed, 3);
  EXPECT_FALSE(LHandler.BindingAllocated());
  // A joined thread can stay listed under /proc for a moment after it has ended.
  EXPECT_TRUE(ZnTest::WaitUntil([&] { return ZnTest::ThreadCount() == LThreads; }, 2000))
      << ZnTest::ThreadCount() << " threads, " << LThreads << " before";
  EXPECT_EQ(EntriesIn("/proc/self/fd"), LFiles);
}

TEST_F(IOHandlerStackTest, ResolvesAHostNameAndReportsTheSteps) {
  TZnIOHandlerStack LHandler;
  std::vector<std::string> LTexts;
  LHandler.OnStatus = [&](TObject*, TZnStatus, const std::string& AText) { LTexts.push_back(AText); };
  LHandler.SetHost("localhost");
  LHandler.SetPort(FListener.Port());
  LHandler.Open();
  EXPECT_EQ(LTexts, (std::vector<std::string>{"Resolving hostname localhost.", "Connecting to 127.0.0.1."}));
  EXPECT_EQ(LHandler.Binding()->PeerIP(), "127.0.0.1");
  EXPECT_TRUE(LHandler.Connected());
}

TEST_F(IOHandlerStackTest, RefusedConnectRaisesTheSocketError) {
  // A port nobody listens on: the listener's, once it is closed.
  const int32_t LPort = FListener.Port();
  FListener.CloseSocket();
  for (int32_t LTimeout : {0, 2000}) {
    TZnIOHandlerStack LHandler;
    LHandler.SetHost("127.0.0.1");
    LHandler.SetPort(LPort);
    LHandler.SetConnectTimeout(LTimeout);
    try {
      LHandler.Open();
      ADD_FAILURE() << "connected to a closed port";
    } catch (const EZnSocketError& E) {
      EXPECT_EQ(E.LastError(), 10061) << "time-out " << LTimeout;
    }
  }
}

TEST_F(IOHandlerStackTest, ReadsALineSentInThreePieces) {
  auto LHandler = Connect();
  // The peer sends the next piece only once the handler has received the one before, so
  // the line arrives in three receives.
  TZnConnectionIntercept LIntercept;
  std::mutex LMutex;
  std::condition_variable LReceived;
  std::vector<std::string> LBlocks;
  LIntercept.OnReceive = [&](TZnConnectionIntercept*, TZnBytes& ABuffer) {
    std::lock_guard LGuard(LMutex);
    LBlocks.push_back(BytesToString(ABuffer));
    LReceived.notify_all();
  };
  LHandler->SetIntercept(&LIntercept);
  std::thread LPeer([&] {
    const std::vector<std::string> LPieces = {"hel", "lo wor", "ld\r\nnext"};
    for (size_t I = 0; I < LPieces.size(); ++I) {
      FPeer.Send(ToBytes(LPieces[I], enANSI));
      std::unique_lock LLock(LMutex);
      LReceived.wait_for(LLock, seconds(5), [&] { return LBlocks.size() > I; });
    }
  });
  EXPECT_EQ(LHandler->ReadLn(), "hello world");
  LPeer.join();
  EXPECT_EQ(LBlocks, (std::vector<std::string>{"hel", "lo wor", "ld\r\nnext"}));
  EXPECT_EQ(LHandler->InputBufferAsString(), "next");
}

// Bytes that arrived before the wait are taken in by the connection check inside it: the
// wait then returns with them instead of sitting out its time-out for more.
TEST_F(IOHandlerStackTest, DataWaitReturnsWithWhatHadArrived) {
  auto LHandler = Connect();
  FPeer.Send(ToBytes("GET / HTTP/1.1\r\n", enANSI));
  ASSERT_TRUE(LHandler->Readable(5000));
  const auto LStart = std::chrono::steady_clock::now();
  LHandler->CheckForDataOnSource(10000);
  EXPECT_LT(std::chrono::steady_clock::now() - LStart, seconds(5));
  EXPECT_EQ(LHandler->InputBufferAsString(), "GET / HTTP/1.1\r\n");
}

TEST_F(IOHandlerStackTest, PeerCloseEndsTheConnectionOnceTheBufferIsRead) {
  auto LHandler = Connect();
  std::vector<TZnStatus> LStatus;
  LHandler->OnStatus = [&](TObject*, TZnStatus AStatus, const std::string&) { LStatus.push_back(AStatus); };
  FPeer.Send(ToBytes("0123456789", enANSI));
  FPeer.CloseSocket();

  TZnBytes LBytes;
  LHandler->ReadBytes(LBytes, 4);
  EXPECT_TRUE(LHandler->Connected());  // six unread bytes remain
  LHandler->ReadBytes(LBytes, 6);
  EXPECT_EQ(BytesToString(LBytes), "0123456789");
  EXPECT_THROW(LHandler->ReadBytes(LBytes, 1), EZnConnClosedGracefully);
  EXPECT_FALSE(LHandler->Connected());
  EXPECT_FALSE(LHandler->BindingAllocated());
  EXPECT_EQ(LStatus, std::vector<TZnStatus>{hsDisconnected});
}

TEST_F(IOHandlerStackTest, PeersHalfCloseEndsReadingOnly) {
  auto LHandler = Connect();
  std::vector<TZnStatus> LStatus;
  LHandler->OnStatus = [&](TObject*, TZnStatus AStatus, const std::string&) { LStatus.push_back(AStatus); };
  FPeer.Send(ToBytes("a\r\nb\r\n", enANSI));
  GBSDStack->WSShutdown(FPeer.Handle(), SHUT_WR);  // the peer's end of stream; it still reads
  EXPECT_EQ(LHandler->ReadLn(), "a");
  // The handler sees the end of stream while a line is still buffered.
  while (!LHandler->ClosedGracefully()) ASSERT_NE(LHandler->ReadFromSource(false, 2000, false), -1);
  EXPECT_TRUE(LHandler->Connected());
  LHandler->WriteLn("reply a");
  EXPECT_EQ(LHandler->ReadLn(), "b");
  LHandler->WriteLn("reply b");
  EXPECT_TRUE(LStatus.empty()) << "still open for the replies";
  // Drained: the next read ends the connection.
  EXPECT_THROW(LHandler->ReadLn(), EZnConnClosedGracefully);
  EXPECT_FALSE(LHandler->Connected());
  EXPECT_EQ(LStatus, std::vector<TZnStatus>{hsDisconnected});
  EXPECT_EQ(PeerReceive(100), "reply a\r\nreply b\r\n") << "every reply arrived, then the close";
}

TEST_F(IOHandlerStackTest, ReadTimeouts) {
  auto LHandler = Connect();
  LHandler->SetReadTimeout(50);
  TZnBytes LBytes;
  EXPECT_THROW(LHandler->ReadBytes(LBytes, 1), EZnReadTimeout);
  EXPECT_EQ(LHandler->ReadLn("\n", 50), "");
  EXPECT_TRUE(LHandler->ReadLnTimedOut());
  // ReadTimeout 0 means no limit, as -1 does.
  LHandler->SetReadTimeout(0);
  std::thread LPeer([&] {
    std::this_thread::sleep_for(milliseconds(100));
    FPeer.Send(ToBytes("late\n", enANSI));
  });
  EXPECT_EQ(LHandler->ReadLn(), "late");
  LPeer.join();
  // Once the connection has received, a timed read waits in the receive itself (the
  // socket's receive time-out): it still ends at its time, no sooner, and a later read
  // without a limit outlasts the time-out left on the socket.
  LHandler->SetReadTimeout(60);
  const auto LStart = steady_clock::now();
  EXPECT_THROW(LHandler->ReadBytes(LBytes, 1), EZnReadTimeout);
  EXPECT_GE(steady_clock::now() - LStart, milliseconds(60));
  EXPECT_EQ(LHandler->ReadFromSource(false, 60, false), -1);
  LHandler->SetReadTimeout(0);
  std::thread LLater([&] {
    std::this_thread::sleep_for(milliseconds(200));
    FPeer.Send(ToBytes("later\n", enANSI));
  });
  EXPECT_EQ(LHandler->ReadLn(), "later");
  LLater.join();
  LHandler->SetReadTimeout(2000);
  FPeer.Send(ToBytes("in time\n", enANSI));
  EXPECT_EQ(LHandler->ReadLn(), "in time");
}

// Once the input buffer is drained, a stream read receives past it: into the memory of a
// memory or string stream, or into a block the stream takes in one write. Either way the
// bytes arrive whole and in order, with their read work, after what the buffer held.
TEST_F(IOHandlerStackTest, StreamReadsReceivePastTheInputBuffer) {
  const auto LPattern = [](size_t ALength, char AFirst) {
    std::string LResult(ALength, ' ');
    for (size_t I = 0; I < ALength; ++I) LResult[I] = static_cast<char>(AFirst + I % 23);
    return LResult;
  };
  constexpr size_t CPart = 200000;
  const std::string LA = LPattern(CPart, 'A'), LB = LPattern(CPart, 'a'), LC = LPattern(CPart, '0');
  auto LHandler = Connect();
  LHandler->SetReadTimeout(5000);
  std::thread LSender([&] { FPeer.Send(ToBytes("HEAD\r\n" + LA + LB + LC + "TAIL\r\n", enANSI)); });
  int32_t LWork = 0;
  LHandler->OnWork = [&](TObject*, TWorkMode AMode, int32_t ACount) {
    if (AMode == wmRead) LWork = ACount;
  };
  // A stream class of its own sees every byte through its Write.
  struct TWatchedStream : public TMemoryStream {
    int64_t Write(const void* ABuffer, int64_t ACount) override {
      FWritten += ACount;
      return TMemoryStream::Write(ABuffer, ACount);
    }
    int64_t FWritten = 0;
  };
  EXPECT_EQ(LHandler->ReadLn(), "HEAD");
  TMemoryStream LMemory;
  LMemory.WriteBuffer("xy", 2);
  LHandler->ReadStream(&LMemory, CPart);
  EXPECT_EQ(LWork, static_cast<int32_t>(CPart));
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(LMemory.Memory()), static_cast<size_t>(LMemory.Size())) ==
              "xy" + LA);
  TStringStream LString;
  LHandler->ReadStream(&LString, CPart);
  EXPECT_TRUE(LString.DataString() == LB);
  TWatchedStream LWatched;
  LHandler->ReadStream(&LWatched, CPart);
  EXPECT_EQ(LWatched.FWritten, static_cast<int64_t>(CPart));
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(LWatched.Memory()), static_cast<size_t>(LWatched.Size())) == LC);
  EXPECT_EQ(LHandler->ReadLn(), "TAIL");
  LSender.join();

  // A time-out keeps what arrived, and the stream ends at it; the rest comes with the next read.
  LHandler->SetReadTimeout(100);
  FPeer.Send(ToBytes(LA.substr(0, 1000), enANSI));
  TMemoryStream LPartial;
  EXPECT_THROW(LHandler->ReadStream(&LPartial, 5000), EZnReadTimeout);
  EXPECT_EQ(LPartial.Size(), 1000);
  FPeer.Send(ToBytes(LA.substr(1000, 4000), enANSI));
  FPeer.CloseSocket();
  LHandler->ReadStream(&LPartial, -1, true);
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(LPartial.Memory()), static_cast<size_t>(LPartial.Size())) ==
              LA.substr(0, 5000));
}

TEST_F(IOHandlerStackTest, SendsInChunksWithWriteWork) {
  auto LHandler = Connect();
  LHandler->SetSendBufferSize(4);
  std::vector<int32_t> LWork;
  LHandler->OnWork = [&](TObject*, TWorkMode AMode, int32_t ACount) {
    if (AMode == wmWrite) LWork.push_back(ACount);
  };
  LHandler->BeginWork(wmWrite, 10);
  LHandler->Write(std::string("0123456789"));
  LHandler->EndWork(wmWrite);
  EXPECT_EQ(LWork, (std::vector<int32_t>{4, 8, 10}));
  EXPECT_EQ(PeerReceive(10), "0123456789");
}

// Streams larger than a chunk leave the write path (straight from a memory stream's memory,
// by the file transfer, or through one reused block), with the count in front.
TEST_F(IOHandlerStackTest, StreamsOfEveryKindArriveWholeWithTheirCount) {
  // A string stream whose reads change the bytes: they must go out as read.
  class TUpperStream : public TStringStream {
  public:
    using TStringStream::TStringStream;
    int64_t Read(void* ABuffer, int64_t ACount) override {
      const int64_t LCount = TStringStream::Read(ABuffer, ACount);
      for (int64_t I = 0; I < LCount; ++I) static_cast<char*>(ABuffer)[I] = char(std::toupper(static_cast<char*>(ABuffer)[I]));
      return LCount;
    }
  };
  std::string LData(200001, 'a');
  for (size_t I = 0; I < LData.size(); ++I) LData[I] = char('a' + I % 26);
  std::string LUpper = LData;
  for (char& C : LUpper) C = char(std::toupper(C));
  const std::string LFileName = testing::TempDir() + "/ZnIOHandlerStackTest." + std::to_string(getpid());
  {
    TFileStream LOut(LFileName, fmCreate);
    LOut.WriteBuffer(LData.data(), int64_t(LData.size()));
  }
  const std::string LCount("\x00\x03\x0D\x41", 4);  // 200001 in network order
  TMemoryStream LMemory;
  LMemory.WriteBuffer(LData.data(), int64_t(LData.size()));
  TStringStream LString(LData);
  TUpperStream LUpperStream(LData);
  ZnTest::TShortStream LPieces(LData, int64_t(LData.size()), 1000);
  ZnTest::TShortStream LShort(LData, int64_t(LData.size()) + 5, 1000);
  TFileStream LFile(LFileName, fmOpenRead);
  struct TCase {
    const char* Name;
    TStream* Stream;
    bool WithCount;
    std::string Expected;
    bool Short;
  };
  for (const TCase& LCase : {TCase{"memory", &LMemory, true, LCount + LData, false},
                             TCase{"memory, no count", &LMemory, false, LData, false},
                             TCase{"string", &LString, true, LCount + LData, false},
                             TCase{"a descendant's reads", &LUpperStream, true, LCount + LUpper, false},
                             TCase{"short reads", &LPieces, true, LCount + LData, false},
                             TCase{"file", &LFile, true, LCount + LData, false},
                             TCase{"a stream that ends early", &LShort, false, LData, true}}) {
    SCOPED_TRACE(LCase.Name);
    auto LHandler = Connect();
    std::string LReceived;
    std::thread LPeer([&] { LReceived = PeerReceive(LCase.Expected.size() + 1); });
    if (LCase.Short) {
      EXPECT_THROW(LHandler->Write(LCase.Stream, 0, LCase.WithCount), EZnNoDataToRead);
    } else {
      LHandler->Write(LCase.Stream, 0, LCase.WithCount);
      EXPECT_EQ(LCase.Stream->Position(), int64_t(LData.size()));
    }
    LHandler->Close();
    LPeer.join();
    EXPECT_EQ(LReceived.size(), LCase.Expected.size());
    EXPECT_TRUE(LReceived == LCase.Expected);
  }
  DeleteFile(LFileName);
}

TEST_F(IOHandlerStackTest, Destination) {
  struct TCase {
    const char* Value;
    const char* Host;
    int32_t Port;
  };
  TZnIOHandlerStack LHandler;
  LHandler.SetDefaultPort(21);
  LHandler.SetHost("start");
  LHandler.SetPort(1);
  for (const TCase& LCase : {TCase{"example.com:8080", "example.com", 8080}, TCase{"other:ftp", "other", 21},
                             TCase{"nocolon", "other", 21}, TCase{"h: 99 ", "h", 99}}) {
    LHandler.SetDestination(LCase.Value);
    EXPECT_EQ(LHandler.Host(), LCase.Host) << LCase.Value;
    EXPECT_EQ(LHandler.Port(), LCase.Port) << LCase.Value;
  }
  EXPECT_EQ(LHandler.Destination(), "h:99");
  LHandler.SetPort(21);
  EXPECT_EQ(LHandler.Destination(), "h");
}

// A proxy that "negotiates" by announcing the hop it was asked for, one line each.
class TLineProxy : public TZnCustomTransparentProxy {
public:
  using TZnCustomTransparentProxy::TZnCustomTransparentProxy;
  TZnCustomTransparentProxyClass ClassType() const override {
    return TZnCustomTransparentProxyClass::Of<TLineProxy>("TLineProxy");
  }
  bool GetEnabled() const override { return FEnabled; }
  void SetEnabled(bool AValue) override { FEnabled = AValue; }

protected:
  void MakeConnection(TZnIOHandler* AIOHandler, const std::string& AHost, int32_t APort,
                      TZnIPVersion AIPVersion) override {
    (void)AIPVersion;
    AIOHandler->WriteLn(Format("%s via %s:%d", Name(), AHost, APort));
  }

private:
  bool FEnabled = true;
};

TEST_F(IOHandlerStackTest, ConnectsThroughAChainOfProxies) {
  TComponent LForm;
  auto LFirst = new TLineProxy(&LForm);
  auto LSecond = new TLineProxy(&LForm);
  LFirst->SetName("first");
  LSecond->SetName("second");
  LFirst->SetHost("127.0.0.1");
  LFirst->SetPort(FListener.Port());
  LSecond->SetHost("10.9.8.7");
  LSecond->SetPort(1080);
  LFirst->SetChainedProxy(LSecond);

  TZnIOHandlerStack LHandler;
  LHandler.SetTransparentProxy(LFirst);
  LHandler.SetHost("destination.example");
  LHandler.SetPort(25);
  LHandler.Open();  // the handler connects to the first proxy, not to the destination
  ASSERT_TRUE(FPeer.Accept(FListener.Handle()));
  const std::string LExpected = "first via 10.9.8.7:1080\r\nsecond via destination.example:25\r\n";
  EXPECT_EQ(PeerReceive(LExpected.size()), LExpected);

  // A proxy placed by the program is followed until it is destroyed.
  EXPECT_EQ(LHandler.TransparentProxy(), LFirst);
  delete LFirst;
  EXPECT_NE(LHandler.TransparentProxy(), nullptr);
  EXPECT_FALSE(LHandler.TransparentProxy()->Enabled());
}

TEST_F(IOHandlerStackTest, TransparentProxyProperty) {
  TZnIOHandlerStack LHandler;
  auto LDefault = dynamic_cast<TZnSocksInfo*>(LHandler.TransparentProxy());
  ASSERT_NE(LDefault, nullptr);
  EXPECT_FALSE(LDefault->Enabled());

  // A proxy without an owner is copied into a private proxy of its class.
  TLineProxy LLoose;
  LLoose.SetHost("proxy.example");
  LLoose.SetPort(3128);
  LHandler.SetTransparentProxy(&LLoose);
  TZnCustomTransparentProxy* LCopy = LHandler.TransparentProxy();
  EXPECT_NE(LCopy, &LLoose);
  EXPECT_NE(dynamic_cast<TLineProxy*>(LCopy), nullptr);
  EXPECT_EQ(LCopy->Host(), "proxy.example");
  EXPECT_EQ(LCopy->Port(), 3128);

  LHandler.SetTransparentProxy(nullptr);
  EXPECT_NE(dynamic_cast<TZnSocksInfo*>(LHandler.TransparentProxy()), nullptr);
}

TEST(IOHandlerStackPeer, TalksToSocat) {
  const char* LSocat = "/usr/bin/socat";
  if (!FileExists(LSocat)) GTEST_SKIP() << "socat is not installed";
  TZnComponent LStackUser;
  // A port the system just handed out, for socat to listen on.
  int32_t LPort;
  {
    TZnSocketHandle LProbe;
    LProbe.AllocateSocket();
    LProbe.SetIP("127.0.0.1");
    LProbe.Bind();
    LPort = LProbe.Port();
  }
  const std::string LListen = Format("TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr", LPort);
  const pid_t LPid = fork();
  ASSERT_GE(LPid, 0);
  if (LPid == 0) {
    execl(LSocat, "socat", "-T", "10", LListen.c_str(), "PIPE", static_cast<char*>(nullptr));
    _exit(127);
  }
  TZnIOHandlerStack LHandler;
  LHandler.SetHost("127.0.0.1");
  LHandler.SetPort(LPort);
  // socat listens a moment after it starts: retry while the port refuses.
  bool LOpened = false;
  for (int LTry = 0; LTry < 100 && !LOpened; ++LTry) {
    try {
      LHandler.Open();
      LOpened = true;
    } catch (const EZnSocketError&) {
      std::this_thread::sleep_for(milliseconds(20));
    }
  }
  if (LOpened) {
    LHandler.WriteLn("echo through socat");
    EXPECT_EQ(LHandler.ReadLn(), "echo through socat");
    LHandler.Close();
  } else {
    ADD_FAILURE() << "socat did not listen";
    kill(LPid, SIGTERM);
  }
  int LStatus = 0;
  waitpid(LPid, &LStatus, 0);
}

TEST(IOHandlerStackClass, IsTheDefaultHandlerClass) {
  auto LHandler = TZnIOHandler::MakeDefaultIOHandler();
  EXPECT_NE(dynamic_cast<TZnIOHandlerStack*>(LHandler.get()), nullptr);
}

}  // namespace
}  // namespace Zarn
