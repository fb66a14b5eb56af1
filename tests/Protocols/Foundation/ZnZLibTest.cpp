// The zlib routines and streams: round trips over the three framings, sizes around the
// 65536-byte buffers, in-place and buffered streams starting mid-stream; integrity (a
// corruption table), the window-bits table, size caps, and the stream classes' rules.

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <Zarn/Protocols/Foundation/ZnZLib.h>

using namespace Zarn;

namespace {

std::string RandomBytes(size_t ACount, unsigned ASeed = 1) {
  std::mt19937 LRandom(ASeed);
  std::string LResult(ACount, '\0');
  for (char& C : LResult) C = static_cast<char>(LRandom() & 0xFF);
  return LResult;
}

// Text that compresses as text does (words from a small vocabulary, lines of varied length).
std::string Text(size_t ACount, unsigned ASeed = 2) {
  static const char* LWords[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ", "dog ", "zarn ", "\r\n"};
  std::mt19937 LRandom(ASeed);
  std::string LResult;
  while (LResult.size() < ACount) LResult += LWords[LRandom() % 10];
  LResult.resize(ACount);
  return LResult;
}

// A stream that is neither a memory nor a string stream, so the routines go through buffers;
// it hands out at most 1000 bytes per read, as a pipe or socket might.
class TPlainStream : public TStream {
public:
  explicit TPlainStream(std::string AData = std::string()) : FData(std::move(AData)) {}
  int64_t Read(void* ABuffer, int64_t ACount) override {
    const int64_t LCount = std::min<int64_t>({ACount, 1000, static_cast<int64_t>(FData.size()) - FPos});
    if (LCount <= 0) return 0;
    std::memcpy(ABuffer, FData.data() + FPos, static_cast<size_t>(LCount));
    FPos += LCount;
    return LCount;
  }
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    if (FPos + ACount > static_cast<int64_t>(FData.size())) FData.resize(static_cast<size_t>(FPos + ACount));
    std::memcpy(FData.data() + FPos, ABuffer, static_cast<size_t>(ACount));
    FPos += ACount;
    return ACount;
  }
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override {
    FPos = (AOrigin == soBeginning ? 0 : AOrigin == soCurrent ? FPos : static_cast<int64_t>(FData.size())) + AOffset;
    return FPos;
  }
  const std::string& Data() const { return FData; }

private:
  std::string FData;
  int64_t FPos = 0;
};

enum class TKind { Memory, String, Plain };

std::unique_ptr<TStream> MakeStream(TKind AKind, const std::string& AData) {
  switch (AKind) {
    case TKind::Memory: {
      auto LStream = std::make_unique<TMemoryStream>();
      LStream->WriteBuffer(AData.data(), static_cast<int64_t>(AData.size()));
      LStream->SetPosition(0);
      return LStream;
    }
    case TKind::String:
      return std::make_unique<TStringStream>(AData);
    case TKind::Plain:
      return std::make_unique<TPlainStream>(AData);
  }
  return nullptr;
}

std::string Contents(TStream& AStream) {
  const int64_t LPos = AStream.Position();
  AStream.SetPosition(0);
  std::string LResult;
  char LBuffer[4096];
  for (int64_t N; (N = AStream.Read(LBuffer, sizeof LBuffer)) > 0;) LResult.append(LBuffer, static_cast<size_t>(N));
  AStream.SetPosition(LPos);
  return LResult;
}

// Compressed with zlib itself, as a reference independent of the code under test.
std::string ZlibDeflate(const std::string& AData, int AWindowBits, int ALevel = 6) {
  z_stream LZ{};
  deflateInit2(&LZ, ALevel, Z_DEFLATED, AWindowBits, 8, Z_DEFAULT_STRATEGY);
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

const std::string CPrefix = "PREFIX-BYTES";
const std::string CSuffix = "trailing data that is not part of the compressed stream";

}  // namespace

// Every framing, size and stream kind: compressed from mid-stream into mid-stream, decoded
// back by detection and by explicit window bits; each input is left right after its data.
TEST(ZnZLib, RoundTripsEveryFramingSizeAndStreamKind) {
  const std::string LTextMiB = Text(1 << 20), LRandomMiB = RandomBytes(1 << 20);
  struct TFraming {
    int Bits;      // CompressStream's window bits
    int Explicit;  // DecompressStream's window bits for the same framing
  };
  for (const TFraming LFraming : {TFraming{15, 47}, TFraming{31, 31}, TFraming{-15, -15}}) {
    for (const size_t LSize : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{1} << 20}) {
      for (const std::string* LSource : {&LTextMiB, &LRandomMiB}) {
        const std::string LData = LSource->substr(0, LSize);
        for (const TKind LKind : {TKind::Memory, TKind::String, TKind::Plain}) {
          SCOPED_TRACE(testing::Message() << "bits " << LFraming.Bits << " size " << LSize << " kind "
                                          << static_cast<int>(LKind) << (LSource == &LTextMiB ? " text" : " random"));
          auto LIn = MakeStream(LKind, CPrefix + LData);
          LIn->SetPosition(static_cast<int64_t>(CPrefix.size()));
          auto LPacked = MakeStream(LKind, CPrefix);
          LPacked->SetPosition(static_cast<int64_t>(CPrefix.size()));
          CompressStream(LIn.get(), LPacked.get(), 6, LFraming.Bits, 8, Z_DEFAULT_STRATEGY);
          EXPECT_EQ(LIn->Position(), static_cast<int64_t>(CPrefix.size() + LSize));
          const std::string LCompressed = Contents(*LPacked).substr(CPrefix.size());
          ASSERT_EQ(LPacked->Position(), static_cast<int64_t>(CPrefix.size() + LCompressed.size()));

          for (const bool LDetect : {true, false}) {
            auto LPackedIn = MakeStream(LKind, CPrefix + LCompressed + CSuffix);
            LPackedIn->SetPosition(static_cast<int64_t>(CPrefix.size()));
            auto LOut = MakeStream(LKind, "head:");
            LOut->SetPosition(5);
            if (LDetect) {
              DecompressStream(LPackedIn.get(), LOut.get());
            } else {
              DecompressStream(LPackedIn.get(), LOut.get(), LFraming.Explicit);
            }
            EXPECT_EQ(Contents(*LOut), "head:" + LData);
            EXPECT_EQ(LOut->Position(), static_cast<int64_t>(5 + LSize));
            EXPECT_EQ(LPackedIn->Position(), static_cast<int64_t>(CPrefix.size() + LCompressed.size()));
          }
        }
      }
    }
  }
}

TEST(ZnZLib, BufferRoutinesRoundTripAndFreeTheirOutput) {
  for (const std::string& LData : {std::string(), std::string("x"), Text(1000), RandomBytes(65537), Text(1 << 20)}) {
    void* LPacked = nullptr;
    int64_t LPackedSize = 0;
    CompressBuf(LData.data(), static_cast<int64_t>(LData.size()), LPacked, LPackedSize);
    // Exactly the compressed bytes: zlib itself decodes them, with nothing left over.
    const std::string LCompressed(static_cast<char*>(LPacked), static_cast<size_t>(LPackedSize));
    EXPECT_EQ(LCompressed, ZlibDeflate(LData, 15, 9));
    for (const int64_t LEstimate : {int64_t{0}, int64_t{1}, static_cast<int64_t>(LData.size())}) {
      void* LPlain = nullptr;
      int64_t LPlainSize = -1;
      DecompressBuf(LPacked, LPackedSize, LEstimate, LPlain, LPlainSize);
      EXPECT_EQ(std::string(static_cast<char*>(LPlain), static_cast<size_t>(LPlainSize)), LData);
      std::free(LPlain);
    }
    std::string LUser(LData.size(), '\0');
    DecompressToUserBuf(LPacked, LPackedSize, LUser.data(), static_cast<int64_t>(LUser.size()));
    EXPECT_EQ(LUser, LData);
    if (!LData.empty()) {
      try {
        DecompressToUserBuf(LPacked, LPackedSize, LUser.data(), static_cast<int64_t>(LUser.size()) - 1);
        ADD_FAILURE() << "a buffer one byte short was accepted";
      } catch (const EZlibError& E) {
        EXPECT_STREQ(E.what(), sTargetBufferTooSmall);
      }
    }
    std::free(LPacked);
  }
}

// Each row is damaged data that must raise (never pass as success, never hang), through every
// routine that takes that framing; the caller's input is never written to.
TEST(ZnZLib, CorruptOrTruncatedDataRaise) {
  const std::string LData = Text(5000);
  const std::string LZlib = ZlibDeflate(LData, 15), LGZip = ZlibDeflate(LData, 31);
  auto Flip = [](std::string A, size_t AFromEnd) {
    A[A.size() - AFromEnd] ^= 0x01;
    return A;
  };
  // A gzip header with the given flags and fields, then LData's deflate data and trailer.
  const std::string LRawBody = ZlibDeflate(LData, -15);
  auto GZipWith = [&](uint8_t AFlags, const std::string& AFields) {
    return std::string("\x1F\x8B\x08", 3) + static_cast<char>(AFlags) + std::string(6, '\0') + AFields +
           LRawBody + LGZip.substr(LGZip.size() - 8);
  };
  struct TRow {
    const char* Name;
    std::string Data;
    bool GZip;
  };
  const std::vector<TRow> LRows = {
      {"zlib cut in the header", LZlib.substr(0, 1), false},
      {"zlib cut in the data", LZlib.substr(0, LZlib.size() / 2), false},
      {"zlib cut in the trailer", LZlib.substr(0, LZlib.size() - 2), false},
      {"zlib Adler-32 flipped", Flip(LZlib, 1), false},
      {"zlib header check fails", std::string("\x78\x9D", 2) + LZlib.substr(2), false},
      {"zlib with preset dictionary", std::string("\x78\xBB\x00\x00\x00\x01", 6) + LRawBody, false},
      {"gzip cut in the header", LGZip.substr(0, 6), true},
      {"gzip cut in the data", LGZip.substr(0, LGZip.size() / 2), true},
      {"gzip cut in the trailer", LGZip.substr(0, LGZip.size() - 3), true},
      {"gzip CRC-32 flipped", Flip(LGZip, 8), true},
      {"gzip length wrong", Flip(LGZip, 4), true},
      {"gzip bad magic", "\x1F\x8C" + LGZip.substr(2), true},
      {"gzip FEXTRA beyond the end", GZipWith(4, std::string("\xFF\xFF", 2) + "abc"), true},
      {"gzip FNAME unterminated", std::string("\x1F\x8B\x08\x08", 4) + std::string(6, '\0') + "name-without-end", true},
  };
  // The dictionary row's header claims a dictionary (FDICT) and passes the header check.
  ASSERT_EQ((0x78 * 256 + 0xBB) % 31, 0);
  for (const TRow& LRow : LRows) {
    SCOPED_TRACE(LRow.Name);
    for (const TKind LKind : {TKind::Memory, TKind::Plain}) {
      auto LIn = MakeStream(LKind, LRow.Data);
      TMemoryStream LOut;
      EXPECT_THROW(DecompressStream(LIn.get(), &LOut, LRow.GZip ? 31 : 47), EDecompressionError);
      EXPECT_EQ(Contents(*LIn), LRow.Data);
      LIn->SetPosition(0);
      EXPECT_THROW(DecompressStream(LIn.get(), &LOut), EDecompressionError);
    }
    if (!LRow.GZip) {
      void* LOut = nullptr;
      int64_t LOutSize = 0;
      EXPECT_THROW(DecompressBuf(LRow.Data.data(), static_cast<int64_t>(LRow.Data.size()), 0, LOut, LOutSize),
                   EDecompressionError);
      EXPECT_EQ(LOut, nullptr);
      TStringStream LSource(LRow.Data);
      TDecompressionStream LStream(&LSource);
      std::string LBuffer(LData.size() + 1, '\0');
      EXPECT_THROW(LStream.Read(LBuffer.data(), static_cast<int64_t>(LBuffer.size())), EZlibError);
    }
  }
}

// The settled window-bits values of the three-argument DecompressStream.
TEST(ZnZLib, WindowBitsChooseTheFraming) {
  const std::string LData = Text(3000);
  struct TRow {
    int Bits;
    int CompressBits;  // the framing it must decode; 0: it must raise
  };
  const std::vector<TRow> LRows = {{47, 15}, {47, 31}, {47, -15}, {41, 9},   {31, 31}, {25, 25}, {15, -15},
                                   {9, -9},  {0, -15}, {-15, -15}, {-9, -9},  {16, 0},  {20, 0},  {23, 0},
                                   {32, 0},  {-16, 0}, {-7, 0},    {48, 0},   {39, 0}};
  for (const TRow& LRow : LRows) {
    SCOPED_TRACE(LRow.Bits);
    const std::string LPacked = ZlibDeflate(LData, LRow.CompressBits == 0 ? 15 : LRow.CompressBits);
    TStringStream LIn(LPacked), LOut;
    if (LRow.CompressBits == 0) {
      EXPECT_THROW(DecompressStream(&LIn, &LOut, LRow.Bits), EDecompressionError);
    } else {
      DecompressStream(&LIn, &LOut, LRow.Bits);
      EXPECT_EQ(LOut.DataString(), LData);
    }
  }
  // 15 is raw deflate: zlib-framed data are not.
  TStringStream LZlib(ZlibDeflate(LData, 15)), LOut;
  EXPECT_THROW(DecompressStream(&LZlib, &LOut, 15), EDecompressionError);
}

// A bomb: a megabyte of zeros in about a kilobyte. Every routine stops at its cap and hands
// out no more than it; data that fit the cap exactly pass.
TEST(ZnZLib, CapsStopDecompressionBombs) {
  const std::string LZeros(1 << 20, '\0');
  const std::string LPacked = ZlibDeflate(LZeros, 15, 9);
  ASSERT_LT(LPacked.size(), 2048u);
  for (const TKind LKind : {TKind::Memory, TKind::String, TKind::Plain}) {
    auto LIn = MakeStream(LKind, LPacked);
    auto LOut = MakeStream(LKind, "");
    EXPECT_THROW(DecompressStream(LIn.get(), LOut.get(), 47, 100000), EDecompressionError);
    EXPECT_LE(Contents(*LOut).size(), 100000u);
    LIn->SetPosition(0);
    auto LExact = MakeStream(LKind, "");
    DecompressStream(LIn.get(), LExact.get(), 47, 1 << 20);
    EXPECT_EQ(Contents(*LExact).size(), LZeros.size());
  }
  void* LOut = nullptr;
  int64_t LOutSize = 0;
  EXPECT_THROW(DecompressBuf(LPacked.data(), static_cast<int64_t>(LPacked.size()), 0, LOut, LOutSize, 100000),
               EDecompressionError);
  TStringStream LSource(LPacked);
  TDecompressionStream LStream(&LSource, 100000);
  std::string LBuffer(200000, '\0');
  EXPECT_THROW(LStream.Read(LBuffer.data(), static_cast<int64_t>(LBuffer.size())), EDecompressionError);
}

TEST(ZnZLib, CompressionStreamWritesZlibDataAndKeepsItsRules) {
  const std::string LData = Text(300000);
  TStringStream LDest("abc");
  LDest.SetPosition(3);
  int LProgress = 0;
  {
    TCompressionStream LStream(ZnZLib::clMax, &LDest);
    LStream.OnProgress = [&](TObject* ASender) {
      EXPECT_EQ(ASender, &LStream);
      ++LProgress;
    };
    for (size_t I = 0; I < LData.size(); I += 7000) LStream.WriteBuffer(LData.data() + I, std::min<size_t>(7000, LData.size() - I));
    EXPECT_EQ(LStream.Seek(0, soCurrent), static_cast<int64_t>(LData.size()));
    EXPECT_THROW(LStream.Seek(1, soCurrent), ECompressionError);
    EXPECT_THROW(LStream.Seek(0, soBeginning), ECompressionError);
    char C;
    try {
      LStream.Read(&C, 1);
      ADD_FAILURE() << "Read was accepted";
    } catch (const ECompressionError& E) {
      EXPECT_STREQ(E.what(), sInvalidStreamOp);
    }
    LDest.SetPosition(0);  // moved by someone else: the stream moves it back
    LStream.Finish();
    EXPECT_GT(LStream.CompressionRate(), 50.0f);
    EXPECT_THROW(LStream.Write("x", 1), ECompressionError);
  }
  EXPECT_EQ(LDest.DataString().substr(0, 3), "abc");
  EXPECT_EQ(LDest.DataString().substr(3), ZlibDeflate(LData, 15, 9));
  EXPECT_GE(LProgress, 1);
  // The destructor finishes a stream that was not finished.
  TStringStream LDest2;
  { TCompressionStream(ZnZLib::clFastest, &LDest2).WriteBuffer(LData.data(), 1000); }
  TStringStream LBack;
  LDest2.SetPosition(0);
  DecompressStream(&LDest2, &LBack, 47);
  EXPECT_EQ(LBack.DataString(), LData.substr(0, 1000));
}

TEST(ZnZLib, DecompressionStreamReadsSeeksAndLeavesTheSourceAfterTheData) {
  const std::string LData = Text(200000);
  const std::string LSourceBytes = CPrefix + ZlibDeflate(LData, 15) + CSuffix;
  TStringStream LSource(LSourceBytes);
  LSource.SetPosition(static_cast<int64_t>(CPrefix.size()));
  {
    TDecompressionStream LStream(&LSource);
    std::string LFirst(1000, '\0');
    ASSERT_EQ(LStream.Read(LFirst.data(), 1000), 1000);
    EXPECT_EQ(LFirst, LData.substr(0, 1000));
    EXPECT_EQ(LStream.Position(), 1000);
    EXPECT_EQ(LStream.Seek(500, soCurrent), 1500);
    EXPECT_EQ(LStream.Seek(2000, soBeginning), 2000);
    EXPECT_THROW(LStream.Seek(10, soBeginning), EDecompressionError);
    EXPECT_THROW(LStream.Seek(-1, soCurrent), EDecompressionError);
    EXPECT_THROW(LStream.Seek(0, soEnd), EDecompressionError);
    EXPECT_THROW(LStream.Write("x", 1), EDecompressionError);
    // A rewind starts again where the source stood at construction, not at its start.
    EXPECT_EQ(LStream.Seek(0, soBeginning), 0);
    std::string LAll(LData.size() + 100, '\0');
    EXPECT_EQ(LStream.Read(LAll.data(), static_cast<int64_t>(LAll.size())), static_cast<int64_t>(LData.size()));
    LAll.resize(LData.size());
    EXPECT_EQ(LAll, LData);
    // After the end, reads give nothing (and do not spin on the bytes that follow).
    EXPECT_EQ(LStream.Read(LAll.data(), 10), 0);
  }
  EXPECT_EQ(LSource.Position(), static_cast<int64_t>(LSourceBytes.size() - CSuffix.size()));
}
