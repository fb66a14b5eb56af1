// Base64 encode and decode, MD5 and SHA-1 throughput beside OpenSSL's own routines, in the
// same binary and over the same buffers, so the ratios compare like with like.

#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include <Zarn/Protocols/Foundation/ZnCoderMIME.h>
#include <Zarn/Protocols/Foundation/ZnHashMessageDigest.h>
#include <Zarn/Protocols/Foundation/ZnHashSHA1.h>

#if __has_include(<openssl/evp.h>)
#include <openssl/evp.h>
// Defined only when the OpenSSL header is found. The later #ifdef on it covers the OpenSSL
// functions and their registrations together, so a build without OpenSSL still has the Zarn
// benchmarks.
#define ZN_BENCH_OPENSSL 1
#endif

using namespace Zarn;

namespace {

// The fixed seed gives the same bytes in each run, so results from different runs describe the
// same input. One generator call supplies one byte, its low 8 bits.
std::string RandomBytes(size_t ACount) {
  std::mt19937 LRandom(42);
  std::string LResult(ACount, '\0');
  for (char& C : LResult) C = static_cast<char>(LRandom() & 0xFF);
  return LResult;
}

constexpr size_t GSize = 1 << 20;
// Built on the first call and then shared by reference; DataBytes() holds the same bytes in the
// library's own type and Base64Text() their encoded form.
const std::string& Data() {
  static const std::string LData = RandomBytes(GSize);
  return LData;
}
const TZnBytes& DataBytes() {
  static const TZnBytes LBytes(Data().begin(), Data().end());
  return LBytes;
}
const std::string& Base64Text() {
  static const std::string LText = TZnEncoderMIME().EncodeZnBytes(DataBytes());
  return LText;
}

// Both directions are rated by the 1048576 raw bytes, never by the longer Base64 text, so encode
// and decode figures share one unit.
void SetBytes(benchmark::State& AState, size_t ABytes) {
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) * static_cast<int64_t>(ABytes));
}

void BM_ZnBase64Encode(benchmark::State& AState) {
  TZnEncoderMIME LEncoder;
  for (auto _ : AState) benchmark::DoNotOptimize(LEncoder.EncodeZnBytes(DataBytes()));
  SetBytes(AState, GSize);
}

void BM_ZnBase64Decode(benchmark::State& AState) {
  TZnDecoderMIME LDecoder;
  TZnBytes LOut;
  for (auto _ : AState) {
    LDecoder.InternalDecode(Base64Text(), 1, LOut);
    benchmark::DoNotOptimize(LOut.data());
  }
  SetBytes(AState, GSize);
}

// The decoder component's full path: skipping characters outside the alphabet, then
// writing to its destination stream.
void BM_ZnBase64DecodeString(benchmark::State& AState) {
  TZnDecoderMIME LDecoder;
  for (auto _ : AState) benchmark::DoNotOptimize(LDecoder.DecodeString(Base64Text()));
  SetBytes(AState, GSize);
}

template <class THash>
void BM_ZnDigest(benchmark::State& AState) {
  THash LHash;
  TMemoryStream LStream;
  LStream.WriteBuffer(Data().data(), static_cast<int64_t>(Data().size()));
  for (auto _ : AState) {
    // Rewinds to the first byte, since filling the stream and hashing it both move the position.
    LStream.SetPosition(0);
    benchmark::DoNotOptimize(LHash.HashValue(LStream));
  }
  SetBytes(AState, GSize);
}

BENCHMARK(BM_ZnBase64Encode);
BENCHMARK(BM_ZnBase64Decode);
BENCHMARK(BM_ZnBase64DecodeString);
BENCHMARK(BM_ZnDigest<TZnHashMessageDigest5>)->Name("BM_ZnMD5");
BENCHMARK(BM_ZnDigest<TZnHashSHA1>)->Name("BM_ZnSHA1");

#ifdef ZN_BENCH_OPENSSL
void BM_OpenSSLBase64Encode(benchmark::State& AState) {
  // Base64 turns each started group of 3 bytes into 4 characters: 4 * 349526 = 1398104 here, and
  // the extra byte takes the NUL that EVP_EncodeBlock appends.
  std::string LOut(4 * ((GSize + 2) / 3) + 1, '\0');
  for (auto _ : AState)
    benchmark::DoNotOptimize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(LOut.data()),
                                             reinterpret_cast<const unsigned char*>(Data().data()),
                                             static_cast<int>(GSize)));
  SetBytes(AState, GSize);
}

void BM_OpenSSLBase64Decode(benchmark::State& AState) {
  // EVP_DecodeBlock writes 3 bytes for every 4 characters and does not drop those that stand for
  // padding: 1398104 / 4 * 3 = 1048578, two more than GSize, so a buffer of GSize bytes would be
  // overrun.
  std::string LOut(GSize + 3, '\0');
  for (auto _ : AState)
    benchmark::DoNotOptimize(EVP_DecodeBlock(reinterpret_cast<unsigned char*>(LOut.data()),
                                             reinterpret_cast<const unsigned char*>(Base64Text().data()),
                                             static_cast<int>(Base64Text().size())));
  SetBytes(AState, GSize);
}

// The digest is chosen by AType, so one body serves MD5 and SHA-1. EVP_MAX_MD_SIZE leaves room for
// either result.
void BM_OpenSSLDigest(benchmark::State& AState, const EVP_MD* AType) {
  unsigned char LDigest[EVP_MAX_MD_SIZE];
  unsigned int LLength = 0;
  for (auto _ : AState) {
    EVP_Digest(Data().data(), Data().size(), LDigest, &LLength, AType, nullptr);
    benchmark::DoNotOptimize(LDigest);
  }
  SetBytes(AState, GSize);
}

BENCHMARK(BM_OpenSSLBase64Encode);
BENCHMARK(BM_OpenSSLBase64Decode);
BENCHMARK_CAPTURE(BM_OpenSSLDigest, MD5, EVP_md5())->Name("BM_OpenSSLMD5");
BENCHMARK_CAPTURE(BM_OpenSSLDigest, SHA1, EVP_sha1())->Name("BM_OpenSSLSHA1");
#endif

}  // namespace
