// Detection plus parsing of generated Unix and Windows NT listings, in lines per second,
// beside a baseline that only splits the same text into lines with memchr. The ratio of the
// two rates is what the listing code costs over reading the lines at all.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include <Zarn/Protocols/FileTransfer/ZnFTPListParseBase.h>

using namespace Zarn;

namespace {

std::string UnixListing(int64_t ALines) {
  std::string S;
  for (int64_t I = 0; I < ALines; ++I)
    S += "-rw-r--r--   1 owner  group  " + std::to_string(1000 + I % 90000) + " Jan  5 12:34 file" + std::to_string(I) +
         ".txt\r\n";
  return S;
}

std::string WindowsNTListing(int64_t ALines) {
  std::string S;
  for (int64_t I = 0; I < ALines; ++I) {
    std::string LSize = std::to_string(1000 + I % 90000);
    S += "12-31-03  11:59PM" + std::string(21 - LSize.size(), ' ') + LSize + " file" + std::to_string(I) + ".txt\r\n";
  }
  return S;
}

const std::string& Listing(bool AUnix, int64_t ALines) {
  static std::string LText[2][2];
  std::string& L = LText[AUnix ? 0 : 1][ALines > 100000 ? 1 : 0];
  if (L.empty()) L = AUnix ? UnixListing(ALines) : WindowsNTListing(ALines);
  return L;
}

// Lines without their CR LF, the way the client hands a listing over.
template <class F>
void SplitLines(const std::string& AText, F AEach) {
  const char* P = AText.data();
  const char* const LEnd = P + AText.size();
  while (P < LEnd) {
    const char* LNl = static_cast<const char*>(memchr(P, '\n', static_cast<size_t>(LEnd - P)));
    const char* LStop = LNl ? LNl : LEnd;
    const char* LLineEnd = LStop > P && LStop[-1] == '\r' ? LStop - 1 : LStop;
    AEach(P, static_cast<size_t>(LLineEnd - P));
    P = LNl ? LNl + 1 : LEnd;
  }
}

void Baseline(benchmark::State& AState, bool AUnix) {
  const std::string& LText = Listing(AUnix, AState.range(0));
  for (auto _ : AState) {
    size_t LCount = 0;
    SplitLines(LText, [&](const char*, size_t) { ++LCount; });
    benchmark::DoNotOptimize(LCount);
  }
  AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}

void DetectAndParse(benchmark::State& AState, bool AUnix) {
  const std::string& LText = Listing(AUnix, AState.range(0));
  for (auto _ : AState) {
    TStringList LLines;
    SplitLines(LText, [&](const char* P, size_t N) { LLines.Add(std::string(P, N)); });
    TZnFTPListItems LDir;
    std::string LFormat;
    CheckListParse(LLines, LDir, LFormat);
    if (LDir.Count() != AState.range(0) || LFormat != (AUnix ? "Unix" : "Windows NT")) AState.SkipWithError("wrong parse");
  }
  AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}

void BM_SplitUnix(benchmark::State& S) { Baseline(S, true); }
void BM_ParseUnix(benchmark::State& S) { DetectAndParse(S, true); }
void BM_SplitWindowsNT(benchmark::State& S) { Baseline(S, false); }
void BM_ParseWindowsNT(benchmark::State& S) { DetectAndParse(S, false); }

}  // namespace

BENCHMARK(BM_SplitUnix)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseUnix)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitWindowsNT)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseWindowsNT)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
