// The compression intercept: blocks through a pair of intercepts, the level rules, the cap on
// a received block, data a peer cannot make us loop on; then two intercepts on both ends of a
// loopback connection, and a python3 peer speaking zlib with sync flushes.

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>

#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/Core/ZnTCPServer.h>
#include <Zarn/Protocols/Foundation/ZnCompressionIntercept.h>
#include "Core/ZnServerFixture.h"
#include "Support/ZnTestSupport.h"

using namespace Zarn;
using namespace ZnTest;

namespace {

TZnBytes Block(size_t ASize, unsigned ASeed) {
  static const char* LWords[] = {"alpha ", "beta ", "gamma ", "delta ", "\r\n"};
  std::mt19937 LRandom(ASeed);
  std::string LText;
  while (LText.size() < ASize) LText += LWords[LRandom() % 5];
  LText.resize(ASize);
  return TZnBytes(LText.begin(), LText.end());
}

}  // namespace

TEST(ZnCompressionIntercept, BlocksPassThroughAPairUnchanged) {
  TZnCompressionIntercept LSender, LReceiver;
  LSender.SetCompressionLevel(6);
  LReceiver.SetCompressionLevel(6);
  size_t LWire = 0, LPlain = 0;
  for (int LRound = 0; LRound < 3; ++LRound) {
    for (const size_t LSize : {size_t{1}, size_t{2048}, size_t{2049}, size_t{100000}, size_t{0}}) {
      const TZnBytes LOriginal = Block(LSize, static_cast<unsigned>(LSize + LRound));
      TZnBytes LBuffer = LOriginal;
      LSender.Send(LBuffer);
      LWire += LBuffer.size();
      LPlain += LOriginal.size();
      LReceiver.Receive(LBuffer);
      EXPECT_EQ(LBuffer, LOriginal) << LSize;
    }
  }
  EXPECT_LT(LWire, LPlain / 2);  // text does compress
  // A disconnect starts new streams: the pair keeps working after both ends reconnect.
  LSender.Disconnect();
  LReceiver.Disconnect();
  TZnBytes LBuffer = Block(5000, 9);
  LSender.Send(LBuffer);
  ASSERT_GE(LBuffer.size(), 2u);
  EXPECT_EQ(LBuffer[0], 0x78);  // a new zlib header
  LReceiver.Receive(LBuffer);
  EXPECT_EQ(LBuffer, Block(5000, 9));
}

TEST(ZnCompressionIntercept, LevelRules) {
  TZnCompressionIntercept LIntercept;
  EXPECT_EQ(LIntercept.CompressionLevel(), 0);
  TZnBytes LBuffer = Block(3000, 1);
  LIntercept.Send(LBuffer);
  EXPECT_EQ(LBuffer, Block(3000, 1));  // level 0 passes bytes unchanged both ways
  LIntercept.Receive(LBuffer);
  EXPECT_EQ(LBuffer, Block(3000, 1));
  LIntercept.SetCompressionLevel(12);
  EXPECT_EQ(LIntercept.CompressionLevel(), 9);
  LIntercept.SetCompressionLevel(-3);
  EXPECT_EQ(LIntercept.CompressionLevel(), 0);

  TZnServerCompressionIntercept LServer;
  LServer.SetCompressionLevel(12);
  EXPECT_EQ(LServer.CompressionLevel(), 12);  // stored as given
  auto LMade = LServer.Accept(nullptr);
  EXPECT_EQ(static_cast<TZnCompressionIntercept*>(LMade.get())->CompressionLevel(), 9);
}

// What a hostile peer can send: a bomb past the cap, a stream wanting a preset dictionary,
// garbage. Each raises at once; none loops.
TEST(ZnCompressionIntercept, HostileBlocksRaise) {
  TZnCompressionIntercept LSender, LReceiver;
  LSender.SetCompressionLevel(9);
  LReceiver.SetCompressionLevel(9);
  LReceiver.SetMaxDecompressedSize(100000);
  TZnBytes LBomb(1 << 20, 0);
  LSender.Send(LBomb);
  ASSERT_LT(LBomb.size(), 4096u);
  EXPECT_THROW(LReceiver.Receive(LBomb), EZnDecompressionError);

  // A zlib stream made with a preset dictionary.
  z_stream LZ{};
  deflateInit(&LZ, 6);
  const std::string LDict = "dictionary words";
  deflateSetDictionary(&LZ, reinterpret_cast<const Bytef*>(LDict.data()), static_cast<uInt>(LDict.size()));
  TZnBytes LIn = Block(1000, 2), LOut(2000);
  LZ.next_in = LIn.data();
  LZ.avail_in = static_cast<uInt>(LIn.size());
  LZ.next_out = LOut.data();
  LZ.avail_out = static_cast<uInt>(LOut.size());
  deflate(&LZ, Z_SYNC_FLUSH);
  LOut.resize(LOut.size() - LZ.avail_out);
  deflateEnd(&LZ);
  TZnCompressionIntercept LFresh;
  LFresh.SetCompressionLevel(6);
  EXPECT_THROW(LFresh.Receive(LOut), EZnDecompressionError);

  TZnCompressionIntercept LGarbage;
  LGarbage.SetCompressionLevel(6);
  TZnBytes LBad = {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_THROW(LGarbage.Receive(LBad), EZnDecompressionError);
}

namespace {

// Echoes each length-prefixed block back.
void EchoBlocks(TZnContext* AContext) {
  TZnIOHandler* LIO = AContext->Connection()->IOHandler();
  const int32_t LSize = LIO->ReadInteger();
  TZnBytes LBlock;
  if (LSize > 0) LIO->ReadBytes(LBlock, LSize, false);
  LIO->Write(LSize);
  if (LSize > 0) LIO->Write(LBlock);
}

}  // namespace

TEST(ZnCompressionIntercept, BothEndsOfALoopbackConnection) {
  TZnServerCompressionIntercept LServerIntercept;
  LServerIntercept.SetCompressionLevel(6);
  TZnTCPServer LServer;
  AddLoopbackBinding(LServer);
  LServer.SetIntercept(&LServerIntercept);
  LServer.OnExecute = EchoBlocks;
  LServer.SetActive(true);

  TZnCompressionIntercept LIntercept;
  LIntercept.SetCompressionLevel(6);
  // A plain intercept chained nearer the wire counts what really travels.
  TZnConnectionIntercept LWire;
  size_t LSent = 0;
  LWire.OnSend = [&](TZnConnectionIntercept*, TZnBytes& ABuffer) { LSent += ABuffer.size(); };
  LIntercept.SetIntercept(&LWire);
  TZnTCPClient LClient;
  LClient.Connect("127.0.0.1", PortOf(LServer));
  LClient.IOHandler()->SetIntercept(&LIntercept);
  size_t LPlain = 0;
  for (const size_t LSize : {size_t{1}, size_t{2048}, size_t{2049}, size_t{100000}}) {
    SCOPED_TRACE(LSize);
    const TZnBytes LBlock = Block(LSize, static_cast<unsigned>(LSize));
    LClient.IOHandler()->Write(static_cast<int32_t>(LSize));
    LClient.IOHandler()->Write(LBlock);
    LPlain += LSize + 4;
    ASSERT_EQ(LClient.IOHandler()->ReadInteger(), static_cast<int32_t>(LSize));
    TZnBytes LBack;
    LClient.IOHandler()->ReadBytes(LBack, static_cast<int32_t>(LSize), false);
    EXPECT_EQ(LBack, LBlock);
  }
  EXPECT_LT(LSent, LPlain / 2);
  LClient.Disconnect();
  LServer.SetActive(false);
}

namespace {

// A python3 peer speaking zlib with sync flushes: it reads lines through decompressobj and
// answers each in upper case through compressobj, flushed with Z_SYNC_FLUSH.
const char* CPythonPeer = R"PY(
import socket, sys, zlib
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(1)
print(s.getsockname()[1], flush=True)
s.settimeout(20)
c, _ = s.accept(); c.settimeout(20)
d = zlib.decompressobj(); z = zlib.compressobj(6)
pending = b""
while True:
    data = c.recv(65536)
    if not data:
        break
    pending += d.decompress(data)
    while b"\n" in pending:
        line, pending = pending.split(b"\n", 1)
        c.sendall(z.compress(line.upper() + b"\n") + z.flush(zlib.Z_SYNC_FLUSH))
c.close()
)PY";

}  // namespace

TEST(ZnCompressionIntercept, InteroperatesWithPythonZlibSyncFlush) {
  FILE* LPeer = popen(("python3 -c '" + std::string(CPythonPeer) + "'").c_str(), "r");
  if (LPeer == nullptr) GTEST_SKIP() << "python3 is not installed";
  char LPortLine[32] = {0};
  if (fgets(LPortLine, sizeof LPortLine, LPeer) == nullptr) {
    pclose(LPeer);
    GTEST_SKIP() << "python3 is not installed (Debian package python3 needed for this interop test)";
  }
  {
    TZnCompressionIntercept LIntercept;
    LIntercept.SetCompressionLevel(6);
    TZnTCPClient LClient;
    LClient.SetReadTimeout(10000);
    LClient.Connect("127.0.0.1", std::atoi(LPortLine));
    LClient.IOHandler()->SetIntercept(&LIntercept);
    for (const std::string& LLine : {std::string("hello"), std::string(50000, 'a'), std::string("zarn and zlib")}) {
      LClient.IOHandler()->WriteLn(LLine);
      std::string LUpper = LLine;
      for (char& C : LUpper) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
      EXPECT_EQ(LClient.IOHandler()->ReadLn("\n", -1, 0), LUpper);
    }
    LClient.Disconnect();
  }
  EXPECT_EQ(pclose(LPeer), 0);
}
