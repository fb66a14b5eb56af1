// Text, number, IP-address, tick and services-file helpers.
#include <Zarn/System/ZnGlobal.h>

#include <gtest/gtest.h>

#include <pthread.h>

#include <thread>

namespace Zarn {
namespace {

TEST(ZnGlobalText, Fetch) {
  struct TCase {
    const char* FInput;
    const char* FDelim;
    bool FDelete, FCaseSensitive;
    const char* FResult;
    const char* FLeft;
  };
  // Without a match the whole input is the result, and deleting then empties it. An empty
  // delimiter counts as not found. With deletion off the input stays as it was, and only the first
  // match splits: "a::b::c" leaves "b::c".
  const TCase LCases[] = {
      {"abc def", " ", true, true, "abc", "def"},
      {"def", " ", true, true, "def", ""},
      {"", " ", true, true, "", ""},
      {"abc def", " ", false, true, "abc", "abc def"},
      {"nodelim", " ", false, true, "nodelim", "nodelim"},
      {"a::b::c", "::", true, true, "a", "b::c"},
      {"::b", "::", true, true, "", "b"},
      {"ab", "", true, true, "ab", ""},
      {"aXb", "x", true, false, "a", "b"},
      {"aXb", "x", true, true, "aXb", ""},
      {"keyENDrest", "end", false, false, "key", "keyENDrest"},
      {"Hello\r\nWorld", "\r\n", true, true, "Hello", "World"},
  };
  for (const TCase& C : LCases) {
    // Fetch changes its input, so each case works on its own string.
    std::string LInput = C.FInput;
    EXPECT_EQ(Fetch(LInput, C.FDelim, C.FDelete, C.FCaseSensitive), C.FResult) << C.FInput << " by " << C.FDelim;
    EXPECT_EQ(LInput, C.FLeft) << C.FInput << " by " << C.FDelim;
  }
  // A NUL delimiter is an ordinary byte.
  std::string LNul("a\0b", 3);
  EXPECT_EQ(Fetch(LNul, std::string(1, '\0')), "a");
  EXPECT_EQ(LNul, "b");
  std::string LCase = "Content-Type: text";
  EXPECT_EQ(FetchCaseInsensitive(LCase, "TYPE:"), "Content-");
  EXPECT_EQ(LCase, " text");
}

TEST(ZnGlobalText, SplitColumnsKeepsStartPositions) {
  struct TCase {
    const char* FData;
    const char* FDelim;
    bool FTrim;
    std::vector<std::pair<std::string, int32_t>> FItems;
  };
  // Positions count from 1 and point at the column's first kept character: in "  a , ,b " the a is
  // at 3. With trimming, a blank column between commas is kept as empty, at 6; without trimming, "
  // a,,b " drops the empty column and keeps the spaces. A delimiter at the end adds no column.
  const TCase LCases[] = {
      {"  a , ,b ", ",", true, {{"a", 3}, {"", 6}, {"b", 8}}},
      {"drwxr-x  2 root  root", " ", true, {{"drwxr-x", 1}, {"2", 10}, {"root", 12}, {"root", 18}}},
      {"   ", " ", true, {}},
      {"  x  ", "", true, {{"x", 3}}},
      {" a,,b ", ",", false, {{" a", 1}, {"b ", 5}}},
      {"a--b--", "--", false, {{"a", 1}, {"b", 4}}},
      {"whole", "", false, {{"whole", 1}}},
  };
  TStringList LList;
  // The leftover entry shows that the list is emptied before it is filled; otherwise it would
  // appear in the first case.
  LList.Add("stale");
  for (const TCase& C : LCases) {
    if (C.FTrim) {
      SplitColumns(C.FData, &LList, C.FDelim);
    } else {
      SplitColumnsNoTrim(C.FData, &LList, C.FDelim);
    }
    std::vector<std::pair<std::string, int32_t>> LItems;
    for (int I = 0; I < LList.Count(); ++I) LItems.emplace_back(LList[I], SplitColumnsObjectPos(LList, I));
    EXPECT_EQ(LItems, C.FItems) << "'" << C.FData << "' by '" << C.FDelim << "'";
  }
  TStringList LOwning(true);
  EXPECT_THROW(SplitColumns("a b", &LOwning), EAssertionFailed);
  EXPECT_THROW(SplitColumns("a b", nullptr), EAssertionFailed);
}

TEST(ZnGlobalText, Positions) {
  // Positions count from 1 and 0 means not found. Searching from 2 passes over the match at 1 and
  // finds the one at 3; a start of 0 behaves like 1.
  EXPECT_EQ(PosIdx("ab", "abab", 2), 3);
  EXPECT_EQ(PosIdx("ab", "abab", 4), 0);
  EXPECT_EQ(PosIdx("ab", "abab", 0), 1);
  EXPECT_EQ(PosIdx("", "abab", 1), 0);
  EXPECT_EQ(PosIdx("b", "abab", 100), 0);
  EXPECT_EQ(ZarnPos("cd", "abcd"), 3);
  EXPECT_EQ(ZarnPos("", "abcd"), 0);
  const char LMemory[] = {'x', 'y', 'z', 'A', 'B'};
  EXPECT_EQ(MemoryPos("zA", LMemory, 5), 3);
  EXPECT_EQ(MemoryPos("AB", LMemory, 4), 0);  // only the first AMemorySize bytes count
  EXPECT_EQ(MemoryPos("xyzABC", LMemory, 5), 0);

  // Array results count from 0 with -1 for no match, unlike the string searches above. For equal
  // values the first index is returned.
  EXPECT_EQ(PosInStrArray("post", {"GET", "POST"}, false), 1);
  EXPECT_EQ(PosInStrArray("post", {"GET", "POST"}, true), -1);
  EXPECT_EQ(PosInSmallIntArray(-3, {1, -3, -3}), 1);

  EXPECT_TRUE(CharIsInSet("a=b", 2, "=:"));
  EXPECT_FALSE(CharIsInSet("a=b", 3, "=:"));
  // A position past the end is simply false, whereas position 0 below is an error and raises.
  EXPECT_FALSE(CharIsInSet("a=b", 4, "=:"));
  EXPECT_TRUE(CharIsInEOF("a\r", 2));
  EXPECT_FALSE(CharIsInEOF("a\r", 3));
  try {
    CharIsInSet("a", 0, "a");
    FAIL() << "no exception";
  } catch (const EZnException& E) {
    EXPECT_EQ(E.Message(), "Invalid ACharPos in CharIsInSet.");
  }
  EXPECT_THROW(CharIsInEOF("a", 0), EZnException);

  EXPECT_TRUE(TextStartsWith("Content-Length: 5", "content-"));
  EXPECT_FALSE(TextStartsWith("Con", "content"));
  EXPECT_TRUE(TextIsSame("ABC", "abc"));

  std::string LText = "abcdef";
  ZnDelete(LText, 2, 2);
  EXPECT_EQ(LText, "adef");
  // The count of 100 is cut at the end of the string. In the same way, the insert at 99 below
  // appends.
  ZnDelete(LText, 3, 100);
  EXPECT_EQ(LText, "ad");
  ZnInsert("XY", LText, 2);
  EXPECT_EQ(LText, "aXYd");
  ZnInsert("!", LText, 99);
  EXPECT_EQ(LText, "aXYd!");
  EXPECT_EQ(iif(true, "yes", "no"), "yes");
}

TEST(ZnGlobalText, NumberText) {
  EXPECT_TRUE(IsNumeric("-12"));
  EXPECT_TRUE(IsNumeric("$1F"));
  EXPECT_FALSE(IsNumeric("12a"));
  EXPECT_FALSE(IsNumeric(""));
  // The twenty digits do not fit into 64 bits, so text of digits alone can still fail.
  EXPECT_FALSE(IsNumeric("99999999999999999999"));
  EXPECT_TRUE(IsHexidecimal("09afAF"));
  EXPECT_FALSE(IsHexidecimal("0g"));
  // An empty text passes here but fails IsNumeric, so callers must check for it themselves.
  EXPECT_TRUE(IsOctal(""));
  EXPECT_FALSE(IsOctal("018"));
  EXPECT_EQ(ByteToHex(0xA5), "A5");
  EXPECT_EQ(ToHex(TZnBytes{0x00, 0x1F, 0xFF}), "001FFF");
  const uint32_t LWords[] = {0x11223344, 0xAABBCCDD};
  // Each word is written in memory order, low byte first, so 0x11223344 comes out as 44332211.
  EXPECT_EQ(ToHex(LWords), "44332211DDCCBBAA");
  // A leading 0 is followed by at least two octal digits. 255 is 3 * 64 + 7 * 8 + 7, hence 0377,
  // and 8 becomes 010.
  EXPECT_EQ(ByteToOctal(255), "0377");
  EXPECT_EQ(ByteToOctal(8), "010");
  EXPECT_EQ(ByteToOctal(0), "000");
  EXPECT_EQ(ByteToOctal(63), "077");
}

TEST(ZnGlobalAddress, IPv4ToDWord) {
  struct TCase {
    const char* FText;
    uint32_t FValue;
    bool FErr;
  };
  // The last part fills all bytes that remain: in "192.168.257" the 257 is 0x0101 and gives the
  // bytes 1 and 1. A leading 0x means hex and a leading 0 octal, though "09", which is not octal,
  // reads as 9. "10.65536" fits because three bytes remain, but in "1.2.65536" only two do. Empty
  // text gives 0 without an error.
  const TCase LCases[] = {
      {"10.0.0.1", 0x0A000001, false},   {"10.1", 0x0A000001, false},       {"127.1", 0x7F000001, false},
      {"0x7F.1", 0x7F000001, false},     {"010.0.0.1", 0x08000001, false},  {"3232235777", 0xC0A80101, false},
      {"192.168.257", 0xC0A80101, false}, {"1.2.3.4.5", 0, true},  {"", 0, false},
      {"0xC0.0250.1.0x1", 0xC0A80101, false}, {"09.1.1.1", 0x09010101, false}, {"a.b", 0, true},
      {"1.0xZZ", 0, true},               {"1.2.x", 0, true},                {"1.-", 0, true},
      // A part over its range, or an empty part, is no address: nothing wraps.
      {"10.0.0.300", 0, true},           {"256.1.1.1", 0, true},            {"10.16777216", 0, true},
      {"10.65536", 0x0A010000, false},  {"1.2.65536", 0, true},            {"4294967296", 0, true},
      {"4294967295", 0xFFFFFFFF, false}, {"0x100.1", 0, true},              {"0400.1", 0, true},
      {"1..2", 0, true},                 {"1.2.3.4.", 0, true},             {".1", 0, true},
      {"0x", 0, true},                   {"+1", 0, true},                   {" 1", 0, true},
  };
  for (const TCase& C : LCases) {
    // Starts as the opposite of the expected flag, so a call that left it untouched would fail the
    // check in either direction.
    bool LErr = !C.FErr;
    const uint32_t LValue = IPv4ToDWord(C.FText, LErr);
    EXPECT_EQ(LErr, C.FErr) << C.FText;
    if (!C.FErr) {
      EXPECT_EQ(LValue, C.FValue) << C.FText;
    }
  }
  EXPECT_EQ(MakeCanonicalIPv4Address("127.1"), "127.0.0.1");
  EXPECT_EQ(MakeCanonicalIPv4Address("a.b"), "");
  EXPECT_EQ(MakeDWordIntoIPv4Address(0x0A000001), "10.0.0.1");
  EXPECT_EQ(IPv4ToHex("10.0.0.1", false), "0x0A000001");
  EXPECT_EQ(IPv4ToHex("10.0.0.1", true), "0x0A.0x00.0x00.0x01");
  EXPECT_EQ(IPv4ToOctal("10.0.0.1"), "012.000.000.001");
  // Unlike IPv4ToDWord, which reports through a flag, this call raises on a part that is not a
  // number.
  EXPECT_THROW(IPv4ToHex("10.x.0.1"), EConvertError);
}

TEST(ZnGlobalAddress, MakeCanonicalIPv6Address) {
  struct TCase {
    const char* FText;
    const char* FCanonical;  // "" = rejected
  };
  const TCase LCases[] = {
      {"::1", "0:0:0:0:0:0:0:1"},
      {"2001:0db8::0:1", "2001:DB8:0:0:0:0:0:1"},
      {"::ffff:10.0.0.1", "0:0:0:0:0:FFFF:0A00:0001"},
      {"::1.2.3.4", "0:0:0:0:0:0:0102:0304"},
      {"fe80::", "FE80:0:0:0:0:0:0:0"},
      {"::", "0:0:0:0:0:0:0:0"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"1::8", "1:0:0:0:0:0:0:8"},
      {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:0102:0304"},
      {"1:2", ""},
      {"1::2::3", ""},
      {"1.2.3.4", ""},
      {"", ""},
      {"1:2:3:4:5:6:7:8:9", ""},
      {"12345::1", ""},
      {"::1.2.3.256", ""},
      {"::1.2.3", ""},
      {"::1.2.3.0012", ""},
      {"::1.2.3.004", "0:0:0:0:0:0:0102:0304"},
      {"::1.2.3.4.5", ""},
      {"::a.2.3.4", ""},
      {"1.2.3.4::", ""},
      {"::g", ""},
      {"1:::2", ""},
  };
  for (const TCase& C : LCases) EXPECT_EQ(MakeCanonicalIPv6Address(C.FText), C.FCanonical) << C.FText;
}

TEST(ZnGlobalAddress, IPv6Groups) {
  const TZnIPv6Address LLoopback = {0, 0, 0, 0, 0, 0, 0, 1};
  // Every group is padded to four digits, unlike the canonical form above.
  EXPECT_EQ(IPv6AddressToStr(LLoopback), "0000:0000:0000:0000:0000:0000:0000:0001");
  EXPECT_EQ(IPv6ToZnIPv6Address("::1"), LLoopback);
  EXPECT_EQ(IPv6ToZnIPv6Address("::ffff:10.0.0.1"), (TZnIPv6Address{0, 0, 0, 0, 0, 0xFFFF, 0x0A00, 0x0001}));
  try {
    IPv6ToZnIPv6Address("1::2::3");
    FAIL() << "no exception";
  } catch (const EZnInvalidIPv6Address& E) {
    EXPECT_EQ(E.Message(), "1::2::3 is not a valid IPv6 address");
  }
}

TEST(ZnGlobalTicks, TicksAdvanceAndDiffWraps) {
  // From 0xFFFFFFF0 it takes 0x10 ticks to wrap to 0 and 0x10 more to reach the end value, 0x20 in
  // all. A plain comparison of the two would see time running backwards.
  EXPECT_EQ(GetTickDiff(0xFFFFFFF0u, 0x10u), 0x20u);
  EXPECT_EQ(GetTickDiff(5, 5), 0u);
  const uint32_t LStart = Ticks();
  Sleep(20);
  EXPECT_GE(GetTickDiff(LStart, Ticks()), 20u);
}

TEST(ZnGlobalThreads, NamesAndIds) {
  EXPECT_TRUE(InMainThread());
  EXPECT_EQ(CurrentProcessId(), static_cast<uint32_t>(getpid()));
  EXPECT_EQ(CurrentThreadId(), CurrentProcessId());  // the main thread's id is the process's
  std::string LName;
  bool LInMain = true;
  uint32_t LId = 0;
  // The thread fills the variables and is joined before they are read, so no lock is needed.
  std::thread([&] {
    SetThreadName("ZnThread (unknown)");
    char LBuffer[32] = {};
    pthread_getname_np(pthread_self(), LBuffer, sizeof(LBuffer));
    LName = LBuffer;
    LInMain = InMainThread();
    LId = CurrentThreadId();
  }).join();
  // Linux holds 15 characters and a closing NUL for a thread name, so the longer name must be cut
  // rather than refused.
  EXPECT_EQ(LName, "ZnThread (unkno");
  EXPECT_FALSE(LInMain);
  EXPECT_NE(LId, CurrentThreadId());

  class TProbe : public TThread {
  public:
    bool FCurrent = false;
    pthread_t FHandle = pthread_t();

  protected:
    void Execute() override {
      // Asked from inside the thread, this must be true; the main thread asks about the same
      // object later and must get false.
      FCurrent = IsCurrentThread(this);
      FHandle = pthread_self();
    }
  } LProbe;
  // Set before Start, so the priority has to be kept in the object and be readable while no thread
  // runs yet.
  SetThreadPriority(&LProbe, tpLower, 0);
  EXPECT_EQ(LProbe.Priority(), tpLower);
  LProbe.Start();
  LProbe.WaitFor();
  EXPECT_TRUE(LProbe.FCurrent);
  EXPECT_FALSE(IsCurrentThread(&LProbe));
  // pthread_t is an opaque type, so handles are compared with pthread_equal. The handle must still
  // be readable after WaitFor.
  EXPECT_TRUE(pthread_equal(GetThreadHandle(&LProbe), LProbe.FHandle));
  try {
    ToDo();
    FAIL() << "no exception";
  } catch (const EZnException& E) {
    EXPECT_EQ(E.Message(), "To do item undone.");
  }
}

const std::string kData = std::string(ZARN_TEST_DATA_DIR) + "/ZnGlobal/";

TEST(ZnGlobalServices, PortsInFileOrderWithoutRepeats) {
  std::vector<int32_t> LPorts;
  LoadServicesPorts(kData + "services", LPorts);
  // The second 7 shows that a port is not compared with the whole list so far, so callers may meet
  // a number again.
  EXPECT_EQ(LPorts, (std::vector<int32_t>{1, 7, 9, 21, 22, 25, 7, 80}));
}

TEST(ZnGlobalServices, BadFilesRaiseAndKeepWhatWasRead) {
  std::vector<int32_t> LPorts;
  try {
    LoadServicesPorts(kData + "services-corrupt", LPorts);
    FAIL() << "no exception";
  } catch (const EZnCorruptServicesFile& E) {
    EXPECT_EQ(E.Message(), kData + "services-corrupt is corrupt.");
  }
  // The port read before the bad entry stays in the caller's list even though the load raised.
  EXPECT_EQ(LPorts, std::vector<int32_t>{7});
  // Emptied first, so the 7 expected below can only come from the next file.
  LPorts.clear();
  EXPECT_THROW(LoadServicesPorts(kData + "services-badport", LPorts), EConvertError);
  EXPECT_EQ(LPorts, std::vector<int32_t>{7});
  EXPECT_THROW(LoadServicesPorts(kData + "missing", LPorts), EFOpenError);
}

TEST(ZnGlobalServices, SystemFileIsReadOnce) {
  // The test depends on a file of the host system, so it is skipped rather than failed where that
  // file is absent.
  if (!FileExists(ServicesFilePath())) GTEST_SKIP() << ServicesFilePath() << " is absent (package netbase)";
  const std::vector<int32_t>& LPorts = ZnPorts();
  // The same address twice shows that the list is kept and handed out by reference, not rebuilt
  // for every call.
  EXPECT_EQ(&ZnPorts(), &LPorts);
  EXPECT_NE(std::find(LPorts.begin(), LPorts.end(), 80), LPorts.end());
}

}  // namespace
}  // namespace Zarn
