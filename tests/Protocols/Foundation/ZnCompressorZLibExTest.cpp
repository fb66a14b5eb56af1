// The compressor component: HTTP bodies in every "deflate" form and gzip, the gzip decoder
// leaving the caller's stream as it was, the FTP helpers' window rules, the size cap, and FTP
// MODE Z straight between two I/O handlers over loopback.

#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <mutex>
#include <random>
#include <string>

#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/Core/ZnTCPServer.h>
#include <Zarn/Protocols/Foundation/ZnCompressorZLibEx.h>
#include "Core/ZnServerFixture.h"
#include "Support/ZnTestSupport.h"

using namespace Zarn;
using namespace ZnTest;

namespace {

// Compressed data in zlib, raw deflate and gzip framing is run through the compressor component
// and compared with the original text. Most inputs are made by calling zlib directly, so the
// decoders are not merely checked against the component's own encoder. The transfer tests connect
// a client to TModeZServer over loopback, where the connection handler decompresses into memory
// and stores the bytes and the exception's class name under Lock before it sets Done. A test
// therefore waits for Done first and then takes Lock to read the outcome. Texts are seeded and cut
// to the exact size asked for.
std::string Text(size_t ACount, unsigned ASeed = 3) {
  static const char* LWords[] = {"content ", "encoding ", "body ", "mode ", "z ", "transfer ", "\r\n"};
  std::mt19937 LRandom(ASeed);
  std::string LResult;
  while (LResult.size() < ACount) LResult += LWords[LRandom() % 7];
  LResult.resize(ACount);
  return LResult;
}

// AWindowBits also picks the framing: 15 gives a zlib header and trailer, -15 raw deflate with
// neither, and 31 (15 + 16) gzip.
std::string ZlibDeflate(const std::string& AData, int AWindowBits) {
  z_stream LZ{};
  deflateInit2(&LZ, 6, Z_DEFLATED, AWindowBits, 8, Z_DEFAULT_STRATEGY);
  // deflateBound is an upper limit for these settings, so the single Z_FINISH call below has room
  // to complete. It must follow deflateInit2, and the string is cut to the real length afterwards.
  std::string LOut(deflateBound(&LZ, AData.size()), '\0');
  LZ.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.data()));
  LZ.avail_in = static_cast<uInt>(AData.size());
  LZ.next_out = reinterpret_cast<Bytef*>(LOut.data());
  LZ.avail_out = static_cast<uInt>(LOut.size());
  deflate(&LZ, Z_FINISH);
  LOut.resize(LZ.total_out);
  deflateEnd(&LZ);
  return LOut;
}

// A gzip body with a file name and a comment, as gzip writes for a named file.
std::string GZipWithName(const std::string& AData) {
  const std::string LPlain = ZlibDeflate(AData, 31);
  std::string LHeader = LPlain.substr(0, 10);
  LHeader[3] = 8 | 16;  // FNAME, FCOMMENT
  // The optional fields belong between the 10-byte fixed header and the deflate data, each ended
  // by a zero byte. The length is explicit because the literal contains zeros: 10 + 1 + 9 + 1 =
  // 21. The gzip trailer covers only the uncompressed data, so it stays valid.
  return LHeader + std::string("report.txt\0a comment\0", 21) + LPlain.substr(10);
}

}  // namespace

TEST(ZnCompressorZLibEx, DecodesHttpBodiesInEveryForm) {
  const std::string LData = Text(70000);
  TZnCompressorZLibEx LCompressor;
  struct TBody {
    const char* Name;
    std::string Bytes;
    bool GZip;
  };
  for (const TBody& LBody : {TBody{"zlib-wrapped deflate", ZlibDeflate(LData, 15), false},
                             TBody{"raw deflate", ZlibDeflate(LData, -15), false},
                             TBody{"gzip", ZlibDeflate(LData, 31), true},
                             TBody{"gzip with name and comment", GZipWithName(LData), true}}) {
    SCOPED_TRACE(LBody.Name);
    // The four extra bytes stand for whatever follows the body. A decoder that took its whole
    // input as the body would fail the position check below.
    const std::string LWire = LBody.Bytes + "next";
    TStringStream LIn(LWire), LOut;
    if (LBody.GZip) {
      LCompressor.DecompressGZipStream(&LIn, &LOut);
    } else {
      LCompressor.DecompressDeflateStream(&LIn, &LOut);
    }
    EXPECT_EQ(LOut.DataString(), LData);
    EXPECT_EQ(LIn.Position(), static_cast<int64_t>(LBody.Bytes.size()));
    EXPECT_EQ(LIn.DataString(), LWire);  // the caller's stream is only read
    if (!LBody.GZip) {
      TStringStream LIn2(LWire), LOut2;
      LIn2.SetPosition(0);
      // Unlike DecompressDeflateStream, which stops just behind the body, this call is expected to
      // leave the source at the position it had before.
      LCompressor.DecompressHTTPDeflate(&LIn2, &LOut2);
      EXPECT_EQ(LOut2.DataString(), LData);
      EXPECT_EQ(LIn2.Position(), 0);
    }
  }
  // Our own deflate body, back through the HTTP decoder.
  TStringStream LPlain(LData), LPacked, LBack;
  LCompressor.CompressHTTPDeflate(&LPlain, &LPacked, 9);
  LPacked.SetPosition(0);
  ASSERT_GE(LPacked.DataString().size(), 2u);
  // 0x78 opens a zlib header with a 32 KiB window, so the HTTP body is zlib-wrapped and not raw
  // deflate.
  EXPECT_EQ(static_cast<uint8_t>(LPacked.DataString()[0]), 0x78);
  LCompressor.DecompressHTTPDeflate(&LPacked, &LBack);
  EXPECT_EQ(LBack.DataString(), LData);
}

TEST(ZnCompressorZLibEx, GZipDecoderRefusesOtherDataAndKeepsTheStream) {
  TZnCompressorZLibEx LCompressor;
  // The first two are valid deflate data without the gzip signature; the third has the signature
  // but ends inside the header.
  for (const std::string& LBytes : {ZlibDeflate("hello", 15), ZlibDeflate("hello", -15), std::string("\x1F\x8B", 2)}) {
    TStringStream LIn(LBytes), LOut;
    EXPECT_THROW(LCompressor.DecompressGZipStream(&LIn, &LOut), EDecompressionError);
    // The source bytes must be intact even though the call raised.
    EXPECT_EQ(LIn.DataString(), LBytes);
  }
  TStringStream LOut;
  EXPECT_THROW(LCompressor.DecompressGZipStream(nullptr, &LOut), EDecompressionError);
}

TEST(ZnCompressorZLibEx, FtpDeflateWindowsAndTheSizeCap) {
  const std::string LData = Text(100000);
  TZnCompressorZLibEx LCompressor;
  struct TRow {
    int CompressBits;
    int FtpBits;
  };
  // A positive window takes zlib or gzip framing; 0 or below raw deflate.
  for (const TRow LRow : {TRow{15, 15}, TRow{31, 15}, TRow{-15, 0}, TRow{-12, -12}}) {
    SCOPED_TRACE(LRow.CompressBits);
    TStringStream LPlain(LData), LPacked, LBack;
    LCompressor.CompressFTPDeflate(&LPlain, &LPacked, 6, LRow.CompressBits, 8, Z_DEFAULT_STRATEGY);
    LPacked.SetPosition(0);
    LCompressor.DecompressFTPDeflate(&LPacked, &LBack, LRow.FtpBits);
    EXPECT_EQ(LBack.DataString(), LData);
  }
  // The cap applies to every decompressing operation; 0 is none.
  const std::string LZlib = ZlibDeflate(LData, 15);
  // Half of the 100000 bytes that the data expands to, so each way must hit the cap midway.
  LCompressor.SetMaxDecompressedSize(50000);
  for (int LWay = 0; LWay < 4; ++LWay) {
    SCOPED_TRACE(LWay);
    // The gzip way needs gzip input; zlib data would raise for its missing signature and prove
    // nothing about the cap.
    TStringStream LIn(LWay == 3 ? ZlibDeflate(LData, 31) : LZlib), LOut;
    switch (LWay) {
      case 0:
        EXPECT_THROW(LCompressor.InflateStream(&LIn, &LOut), EDecompressionError);
        break;
      case 1:
        EXPECT_THROW(LCompressor.DecompressHTTPDeflate(&LIn, &LOut), EDecompressionError);
        break;
      case 2:
        EXPECT_THROW(LCompressor.DecompressFTPDeflate(&LIn, &LOut, 15), EDecompressionError);
        break;
      case 3:
        EXPECT_THROW(LCompressor.DecompressGZipStream(&LIn, &LOut), EDecompressionError);
        break;
    }
    // Output written before the exception may remain, but never beyond the cap.
    EXPECT_LE(LOut.DataString().size(), 50000u);
  }
  // Lifting the cap on the same object shows that the earlier failures leave nothing behind that
  // spoils a later call.
  LCompressor.SetMaxDecompressedSize(0);
  TStringStream LIn(LZlib), LOut;
  LCompressor.InflateStream(&LIn, &LOut);
  EXPECT_EQ(LOut.DataString(), LData);
}

namespace {

// One server connection receives a MODE Z transfer into a memory stream.
struct TModeZServer {
  TZnTCPServer Server;
  TZnCompressorZLibEx Compressor;
  std::mutex Lock;
  std::string Received;
  std::string Error;
  std::atomic<bool> Done{false};
  int WorkBegins = 0, WorkEnds = 0;

  explicit TModeZServer(int32_t AReadTimeout = 10000) {
    AddLoopbackBinding(Server);
    // The time-out is captured by value because the handler runs after the constructor's parameter
    // is gone. The handler is assigned before the server is activated, so the first connection
    // already finds it.
    Server.OnExecute = [this, AReadTimeout](TZnContext* AContext) {
      TZnIOHandler* LIO = AContext->Connection()->IOHandler();
      LIO->SetReadTimeout(AReadTimeout);
      TMemoryStream LOut;
      std::string LError;
      try {
        Compressor.DecompressFTPFromIO(LIO, &LOut, 15);
      } catch (const Exception& E) {
        // The exception goes no further, so a failed transfer still publishes its outcome and sets
        // Done. Tests compare the class name as text; an empty string means success.
        LError = E.ClassName();
      }
      {
        std::lock_guard<std::mutex> LGuard(Lock);
        // Whatever was decompressed before an error is kept too.
        Received.assign(reinterpret_cast<const char*>(LOut.Memory()), static_cast<size_t>(LOut.Size()));
        Error = LError;
      }
      // Set only after the results are stored, so a test that sees Done finds them complete.
      Done = true;
      AContext->Connection()->Disconnect();
    };
    Server.SetActive(true);
  }
};

}  // namespace

TEST(ZnCompressorZLibEx, ModeZMovesTenMebibytesBetweenHandlers) {
  TModeZServer LServer;
  std::string LData = Text(10 << 20);
  // Changes one byte in each 4096, 2560 in all, to the low eight bits of the block number: block 1
  // gets 1, block 256 gets 0 again.
  for (size_t I = 0; I < LData.size(); I += 4096) LData[I] = static_cast<char>(I >> 12);  // less regular
  TZnTCPClient LClient;
  LClient.Connect("127.0.0.1", PortOf(LServer.Server));
  int LBegins = 0, LEnds = 0;
  // The comparison adds 1 for write work and 0 for other modes, so reads on the client do not
  // disturb the count.
  LClient.OnWorkBegin = [&](TObject*, TWorkMode AMode, int32_t) { LBegins += AMode == wmWrite; };
  LClient.OnWorkEnd = [&](TObject*, TWorkMode AMode) { LEnds += AMode == wmWrite; };
  TStringStream LIn(LData);
  TZnCompressorZLibEx LCompressor;
  LCompressor.CompressFTPToIO(&LIn, LClient.IOHandler(), 6, 15, 8, Z_DEFAULT_STRATEGY);
  EXPECT_EQ(LBegins, 1);
  EXPECT_EQ(LEnds, 1);
  LClient.Disconnect();
  ASSERT_TRUE(WaitUntil([&] { return LServer.Done.load(); }, 60000));
  std::lock_guard<std::mutex> LGuard(LServer.Lock);
  EXPECT_EQ(LServer.Error, "");
  // Compared with == instead of EXPECT_EQ, so a failure prints a size and not ten mebibytes of
  // text.
  EXPECT_TRUE(LServer.Received == LData) << "received " << LServer.Received.size() << " bytes";
}

TEST(ZnCompressorZLibEx, ModeZTransferCutShortRaises) {
  TModeZServer LServer;
  const std::string LData = Text(300000);
  const std::string LPacked = ZlibDeflate(LData, 15);
  // The first cut falls in the middle of the compressed data. The second drops just the last four
  // bytes, the Adler-32 checksum, so the text itself can arrive whole and the transfer must still
  // count as incomplete.
  for (const size_t LCut : {LPacked.size() / 2, LPacked.size() - 4}) {
    SCOPED_TRACE(LCut);
    // Both rounds share one server. Without this reset the second wait would return at once with
    // the first round's result.
    LServer.Done = false;
    TZnTCPClient LClient;
    LClient.Connect("127.0.0.1", PortOf(LServer.Server));
    LClient.IOHandler()->Write(TZnBytes(LPacked.begin(), LPacked.begin() + static_cast<std::ptrdiff_t>(LCut)));
    // Closing the connection is what tells the receiver that no more data will come.
    LClient.Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return LServer.Done.load(); }, 20000));
    std::lock_guard<std::mutex> LGuard(LServer.Lock);
    EXPECT_EQ(LServer.Error, "EDecompressionError");
  }
}

// A peer that stays connected but silent mid-transfer: the receiver waits its read time-out,
// not forever (and does not poll meanwhile).
TEST(ZnCompressorZLibEx, ModeZSilentPeerEndsWithTheReadTimeout) {
  // 300 ms keeps the test short and lies far below the 10 seconds allowed for Done.
  TModeZServer LServer(300);
  const std::string LPacked = ZlibDeflate(Text(100000), 15);
  TZnTCPClient LClient;
  LClient.Connect("127.0.0.1", PortOf(LServer.Server));
  // Only the first 100 bytes are sent, so the decoder is left waiting for more.
  LClient.IOHandler()->Write(TZnBytes(LPacked.begin(), LPacked.begin() + 100));
  ASSERT_TRUE(WaitUntil([&] { return LServer.Done.load(); }, 10000));
  {
    std::lock_guard<std::mutex> LGuard(LServer.Lock);
    EXPECT_EQ(LServer.Error, "EZnReadTimeout");
  }
  // The client stays connected until the result is checked. An earlier disconnect would end the
  // data and raise EDecompressionError, as in the test above, in place of the time-out.
  LClient.Disconnect();
}
