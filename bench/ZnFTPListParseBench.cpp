// Detection plus parsing of generated Unix, Windows NT, VMS (with continued lines) and MVS
// listings, and detection over a listing no parser accepts (every parser of the catalogue is
// asked), in lines per second, beside a baseline that only splits the same text into lines
// with memchr. The ratio of the two rates is what the listing code costs over reading the
// lines at all.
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

// A VMS listing: a directory header, then entries, every fourth with a name too long for
// its line continued on the next one, then the totals.
std::string VMSListing(int64_t ALines) {
  std::string S = "DISK$USER:[SMITH]\r\n";
  int64_t LLine = 1;
  for (int64_t I = 0; LLine < ALines - 1; ++I) {
    const std::string LName = "FILE" + std::to_string(I) + ".TXT;1";
    const std::string LRest = std::to_string(1 + I % 900) + "  12-DEC-2003 10:15:33  [STAFF,SMITH]  (RWED,RWED,RE,)";
    if (I % 4 == 3 && LLine + 2 < ALines) {
      S += "LONG_NAME_" + LName + "\r\n                    " + LRest + "\r\n";
      LLine += 2;
    } else {
      S += LName + "   " + LRest + "\r\n";
      ++LLine;
    }
  }
  return S + "Total of many files, many blocks.\r\n";
}

// An MVS data-set listing: the column header, then one data set per line.
std::string MVSListing(int64_t ALines) {
  std::string S = "Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname\r\n";
  for (int64_t I = 1; I < ALines; ++I)
    S += "VOL" + std::to_string(100 + I % 900) + " 3390   2003/12/31  1   15  FB      80   800  PS  USER.DATA" +
         std::to_string(I) + "\r\n";
  return S;
}

// Lines no parser accepts, so that detection asks every one of the catalogue.
std::string UnknownListing(int64_t ALines) {
  std::string S;
  for (int64_t I = 0; I < ALines; ++I) S += "?? entry " + std::to_string(I) + " of no known format\r\n";
  return S;
}

enum TKind { kUnix, kWindowsNT, kVMS, kMVS, kUnknown, kKinds };

const std::string& Listing(int AKind, int64_t ALines) {
  static std::string LText[kKinds][2];
  std::string& L = LText[AKind][ALines > 100000 ? 1 : 0];
  if (L.empty()) {
    switch (AKind) {
      case kUnix: L = UnixListing(ALines); break;
      case kWindowsNT: L = WindowsNTListing(ALines); break;
      case kVMS: L = VMSListing(ALines); break;
      case kMVS: L = MVSListing(ALines); break;
      default: L = UnknownListing(ALines); break;
    }
  }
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

void Baseline(benchmark::State& AState, int AKind) {
  const std::string& LText = Listing(AKind, AState.range(0));
  for (auto _ : AState) {
    size_t LCount = 0;
    SplitLines(LText, [&](const char*, size_t) { ++LCount; });
    benchmark::DoNotOptimize(LCount);
  }
  AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}

// Detection and parsing; AEntries is how many entries the listing must give (0: none, the
// listing must be rejected by every parser).
void DetectAndParse(benchmark::State& AState, int AKind, const char* AIdent, int64_t AEntries) {
  const std::string& LText = Listing(AKind, AState.range(0));
  for (auto _ : AState) {
    TStringList LLines;
    SplitLines(LText, [&](const char* P, size_t N) { LLines.Add(std::string(P, N)); });
    TZnFTPListItems LDir;
    std::string LFormat;
    const bool LFound = CheckListParse(LLines, LDir, LFormat);
    if (AEntries == 0 ? LFound : (LDir.Count() != AEntries || LFormat != AIdent)) AState.SkipWithError("wrong parse");
  }
  AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}

// The entries of a VMS listing of ALines lines (continued lines and totals make none).
int64_t VMSEntries(int64_t ALines) {
  TStringList LLines;
  SplitLines(Listing(kVMS, ALines), [&](const char* P, size_t N) { LLines.Add(std::string(P, N)); });
  int64_t LCount = 0;
  for (int I = 1; I < LLines.Count() - 1; ++I) LCount += LLines[I][0] != ' ';
  return LCount;
}

void BM_SplitUnix(benchmark::State& S) { Baseline(S, kUnix); }
void BM_ParseUnix(benchmark::State& S) { DetectAndParse(S, kUnix, "Unix", S.range(0)); }
void BM_SplitWindowsNT(benchmark::State& S) { Baseline(S, kWindowsNT); }
void BM_ParseWindowsNT(benchmark::State& S) { DetectAndParse(S, kWindowsNT, "Windows NT", S.range(0)); }
void BM_SplitVMS(benchmark::State& S) { Baseline(S, kVMS); }
void BM_ParseVMS(benchmark::State& S) { DetectAndParse(S, kVMS, "VMS", VMSEntries(S.range(0))); }
void BM_SplitMVS(benchmark::State& S) { Baseline(S, kMVS); }
void BM_ParseMVS(benchmark::State& S) { DetectAndParse(S, kMVS, "MVS", S.range(0) - 1); }
void BM_SplitUnknown(benchmark::State& S) { Baseline(S, kUnknown); }
void BM_DetectUnknown(benchmark::State& S) { DetectAndParse(S, kUnknown, "", 0); }

}  // namespace

BENCHMARK(BM_SplitUnix)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseUnix)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitWindowsNT)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseWindowsNT)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitVMS)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseVMS)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitMVS)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseMVS)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitUnknown)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectUnknown)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
