// Byte arrays, byte records and the stream helpers.
#include <Zarn/System/ZnGlobal.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <Zarn/System/ZnStreamVCL.h>
#include <Zarn/System/ZnStruct.h>

namespace Zarn {
namespace {

TZnBytes Bytes(std::initializer_list<uint8_t> AValues) { return TZnBytes(AValues); }

TEST(ZnGlobalBytes, ValuesRoundTripInHostOrder) {
  // The expected bytes assume a little-endian host: the low byte 0x34 comes first.
  EXPECT_EQ(ToBytes(uint16_t(0x1234)), Bytes({0x34, 0x12}));
  EXPECT_EQ(BytesToWord(Bytes({0x34, 0x12})), 0x1234);
  EXPECT_EQ(TwoByteToWord(0x34, 0x12), 0x1234);
  EXPECT_EQ(ToBytes(int32_t(-2)), Bytes({0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(BytesToInt64(ToBytes(int64_t(-1234567890123)), 0), -1234567890123);
  // The second argument is the start index. Skipping the leading 0 leaves 78 56 34 12, which reads
  // as 0x12345678.
  EXPECT_EQ(BytesToCardinal(Bytes({0, 0x78, 0x56, 0x34, 0x12}), 1), 0x12345678u);
  EXPECT_EQ(BytesToShort(ToBytes(int16_t(-300))), -300);
  EXPECT_EQ(BytesToChar(ToBytes('z')), 'z');

  TZnBytes LTwo(2);
  // ToBytesF writes into an array that already has room, so the two bytes are allocated first.
  ToBytesF(LTwo, int16_t(-2));
  EXPECT_EQ(LTwo, Bytes({0xFE, 0xFF}));

  const TZnIPv6Address LAddress = {1, 2, 3, 4, 5, 6, 7, 0xFFFF};
  // An address takes 16 bytes and is written from index 2, so 18 bytes are just enough.
  TZnBytes LSixteen(18);
  CopyTZnIPV6Address(LAddress, LSixteen, 2);
  EXPECT_EQ(BytesToIPv6(LSixteen, 2), LAddress);
}

TEST(ZnGlobalBytes, SizeChecksFailBeforeAnythingChanges) {
  TZnBytes LOne = {0xAA};
  // Four bytes do not fit into one. The check comes before the write, so the 0xAA must survive.
  EXPECT_THROW(ToBytesF(LOne, uint32_t(1)), EAssertionFailed);
  EXPECT_EQ(LOne, Bytes({0xAA}));
  EXPECT_THROW(BytesToWord(LOne, 0), EAssertionFailed);
  // Four bytes from index 5 would need a length of 9, one more than the array has.
  EXPECT_THROW(BytesToCardinal(TZnBytes(8), 5), EAssertionFailed);
  EXPECT_THROW(ToBytes(LOne, 2), EAssertionFailed);
  // Ranges outside the arrays are refused, never read or written.
  TZnBytes LDest(4);
  EXPECT_THROW(CopyTZnBytes(Bytes({1, 2}), 0, LDest, 3, 2), EZnRangeException);
  EXPECT_THROW(CopyTZnBytes(Bytes({1, 2}), 1, LDest, 0, 2), EZnRangeException);
  EXPECT_THROW(CopyTZnLongWord(1, LDest, 1), EZnRangeException);
  EXPECT_THROW(CopyTZnString("abc", LDest, 2), EZnRangeException);
  EXPECT_THROW(FillBytes(LDest, 5, 0), EZnRangeException);
  EXPECT_THROW(AppendString(LDest, "ab", 3), EZnRangeException);
  // A vector made with a size is filled with zeros, so equality shows that none of the refused
  // calls wrote a byte.
  EXPECT_EQ(LDest, TZnBytes(4));
}

TEST(ZnGlobalBytes, CopyAndAppend) {
  TZnBytes LDest(6, 0);
  // Starts at source index 1 and puts 8 and 7 at positions 4 and 5. The string then fills 0 and 1,
  // and the word fills 2 and 3 with its low byte 0xEF first.
  CopyTZnBytes(Bytes({9, 8, 7}), 1, LDest, 4, 2);
  CopyTZnString("xyz", LDest, 0, 2);
  CopyTZnWord(0xBEEF, LDest, 2);
  EXPECT_EQ(LDest, Bytes({'x', 'y', 0xEF, 0xBE, 8, 7}));
  // Fills only the first two bytes; 0x20 is a space, hence the two spaces below.
  FillBytes(LDest, 2, 0x20);
  EXPECT_EQ(BytesToString(LDest, 0, 2), "  ");

  TZnBytes LGrown;
  AppendByte(LGrown, 1);
  AppendBytes(LGrown, Bytes({2, 3}));
  AppendString(LGrown, "abc", 2);
  AppendString(LGrown, "Z");
  EXPECT_EQ(LGrown, Bytes({1, 2, 3, 'a', 'b', 'Z'}));

  uint8_t LPlain[4] = {};
  const uint8_t LSource[3] = {5, 6, 7};
  CopyTZnByteArray(LSource, 1, LPlain, 2, 2);
  EXPECT_EQ(LPlain[2], 6);
  EXPECT_EQ(LPlain[3], 7);
  // Two bytes from index 3 would pass the end of the four-byte array, whose size the call takes
  // from the array type.
  EXPECT_THROW(CopyTZnByteArray(LSource, 0, LPlain, 3, 2), EZnRangeException);
}

TEST(ZnGlobalBytes, BytesToStringBounds) {
  const TZnBytes LABC = {'A', 'B', 'C'};
  struct TCase {
    int32_t FStart, FCount;
    const char* FResult;
  };
  // A count beyond the end is cut to what is left, so MaxInt means the rest. A negative count
  // gives an empty string instead of an error.
  for (const TCase& C : {TCase{0, MaxInt, "ABC"}, TCase{1, 1, "B"}, TCase{1, MaxInt, "BC"}, TCase{1, -5, ""},
                         TCase{2, 0, ""}, TCase{2, 1, "C"}}) {
    EXPECT_EQ(BytesToString(LABC, C.FStart, C.FCount), C.FResult) << C.FStart << "," << C.FCount;
  }
  // Start 0 is accepted for an empty array although there is no byte at 0. For a filled array, a
  // start equal to the length, here 3, is refused.
  EXPECT_EQ(BytesToString(TZnBytes(), 0, MaxInt), "");
  for (int32_t LStart : {3, -1}) {
    EXPECT_THROW(BytesToString(LABC, LStart, 1), EZnRangeException) << LStart;
  }
  try {
    BytesToString(TZnBytes(), 1, 1);
    FAIL() << "no exception";
  } catch (const EZnRangeException& E) {
    EXPECT_EQ(E.Message(), "Index out of bounds.");
  }
}

TEST(ZnGlobalBytes, StringEncodings) {
  // 0xFF is not valid UTF-8 on its own, yet both encodings hand the bytes over unchanged: nothing
  // is validated or converted.
  EXPECT_EQ(ToBytes(std::string("a\xFF", 2), enANSI), Bytes({'a', 0xFF}));
  EXPECT_EQ(ToBytes(std::string("a\xFF", 2), enUTF8), Bytes({'a', 0xFF}));
  try {
    ToBytes("a", enDefault);
    FAIL() << "no exception";
  } catch (const EZnException& E) {
    EXPECT_EQ(E.Message(), "No encoding specified.");
  }
}

TEST(ZnGlobalBytes, ByteTests) {
  auto B = [](const std::string& AText) { return ToBytes(AText, enANSI); };
  EXPECT_TRUE(IsASCII(TZnBytes()));
  EXPECT_TRUE(IsASCII(B("abc~")));
  EXPECT_FALSE(IsASCII(Bytes({'a', 0x80})));

  EXPECT_TRUE(IsASCIILDH(TZnBytes()));
  EXPECT_TRUE(IsASCIILDH(B("a-1Z")));
  // The single-byte form accepts a byte above 0x7F, so a true result here does not mean that the
  // byte is ASCII.
  EXPECT_TRUE(IsASCIILDH(uint8_t(0x80)));
  // These include the direct neighbours of the allowed ranges, which catch bounds that are off by
  // one: '/' and ':' enclose the digits, '@' and '[' the capitals, '`' and '{' the small letters.
  for (char C : std::string(" ,./:@[`{\x7F")) EXPECT_FALSE(IsASCIILDH(uint8_t(C))) << C;

  struct TCase {
    const char* FText;
    bool FACE;
  };
  // The prefix is matched without regard to case and needs both hyphens and at least one character
  // after them, so "BQ--" alone fails and so does "bq-xabc".
  for (const TCase& C : {TCase{"xn--abc", false}, TCase{"bq--abc", true}, TCase{"BQ--abc", true},
                         TCase{"BQ--", false}, TCase{"zQ--x", true}, TCase{"bq-xabc", false}}) {
    EXPECT_EQ(StartsWithACE(B(C.FText)), C.FACE) << C.FText;
  }
}

TEST(ZnGlobalStreams, ReadLnOverEveryLineEnd) {
  TStringStream LStream("ab\r\ncd\rX\nY");
  // Each number is the position after the line end. "ab" plus CR LF ends at 4, "cd" plus a lone CR
  // at 7, "X" plus LF at 9, and "Y" has no line end, so it stops at the stream's end, 10.
  const std::vector<std::pair<std::string, int64_t>> LExpected = {{"ab", 4}, {"cd", 7}, {"X", 9}, {"Y", 10}};
  for (const auto& [LLine, LPosition] : LExpected) {
    EXPECT_EQ(ReadLnFromStream(&LStream), LLine);
    EXPECT_EQ(LStream.Position(), LPosition);
  }
  // At the end of the stream the last argument chooses between an empty string and an exception,
  // so with false the caller cannot tell the end from an empty line.
  EXPECT_EQ(ReadLnFromStream(&LStream, -1, false), "");
  try {
    ReadLnFromStream(&LStream, -1, true);
    FAIL() << "no exception";
  } catch (const EZnEndOfStream& E) {
    EXPECT_EQ(E.Message(), "End of stream: Class  at 10");
  }
}

TEST(ZnGlobalStreams, ReadLnKeepsTheRestOfALongLine) {
  TStringStream LStream("abcdef\nghi\n");
  EXPECT_EQ(ReadLnFromStream(&LStream, 3), "abc");
  // "def" reaches the limit just where the line ends, and the LF is consumed with it. Were it left
  // behind, the next read would return an empty line instead of "ghi".
  EXPECT_EQ(ReadLnFromStream(&LStream, 3), "def");
  EXPECT_EQ(ReadLnFromStream(&LStream, 3), "ghi");
  EXPECT_EQ(LStream.Position(), 11);

  // Across the 2048-byte chunks of the reader, with the limit inside the second chunk.
  TStringStream LLong(std::string(3000, 'x') + "\r\nend");
  // The first 2500 characters leave 500 of the 3000, so the reader must put the stream back to the
  // limit and not to the end of the chunk it has read.
  EXPECT_EQ(ReadLnFromStream(&LLong, 2500).size(), 2500u);
  EXPECT_EQ(ReadLnFromStream(&LLong, 2500), std::string(500, 'x'));
  EXPECT_EQ(ReadLnFromStream(&LLong, 2500), "end");
}

TEST(ZnGlobalStreams, ReadLnTakesCRLFSplitAcrossChunksAsOneLineEnd) {
  // The 2047 letters and the CR fill the first 2048-byte chunk, and the LF opens the next. If the
  // CR were taken as a whole line end, the second read would return an empty string instead of
  // "b".
  TStringStream LStream(std::string(2047, 'a') + "\r\nb\n");
  EXPECT_EQ(ReadLnFromStream(&LStream), std::string(2047, 'a'));
  EXPECT_EQ(ReadLnFromStream(&LStream), "b");
}

TEST(ZnGlobalStreams, BytesAndStrings) {
  TMemoryStream LStream;
  WriteTZnBytesToStream(&LStream, Bytes({'h', 'i'}));
  WriteStringToStream(&LStream, "!?");
  // The last argument limits the write to one of the three bytes. With the two writes above, that
  // makes 2 + 2 + 1 = 5 bytes in the stream.
  EXPECT_EQ(TZnStreamHelperVCL::Write(&LStream, Bytes({'1', '2', '3'}), 1), 1);
  EXPECT_EQ(TZnStreamHelperVCL::Write(&LStream, TZnBytes(), -1), 0);
  EXPECT_EQ(LStream.Size(), 5);

  LStream.SetPosition(1);
  TZnBytes LRead = {0xEE};
  // Reads two bytes into index 1. The one-byte array grows to three, and the 0xEE before the
  // offset is kept.
  EXPECT_EQ(TZnStreamHelperVCL::ReadBytes(&LStream, LRead, 2, 1), 2);
  EXPECT_EQ(LRead, Bytes({0xEE, 'i', '!'}));
  char LChar;
  EXPECT_EQ(ReadCharFromStream(&LStream, LChar), 1);
  EXPECT_EQ(LChar, '?');
  // Asks for ten characters and gets the single one left: a short read is no error here.
  EXPECT_EQ(ReadStringFromStream(&LStream, 10), "1");
  EXPECT_EQ(ReadCharFromStream(&LStream, LChar), 0);
  // At the end, reading the rest reads nothing and leaves the array alone.
  EXPECT_EQ(ReadTZnBytesFromStream(&LStream, LRead, -1), 0);
  EXPECT_EQ(LRead.size(), 3u);

  TStringStream LCopy;
  // The stream stands at its end at this point, yet "hi!" is copied: the count is taken from the
  // start of the memory, not from the current position. Asking for 6 of the 5 bytes raises.
  WriteMemoryStreamToStream(&LStream, &LCopy, 3);
  EXPECT_EQ(LCopy.DataString(), "hi!");
  EXPECT_THROW(WriteMemoryStreamToStream(&LStream, &LCopy, 6), EZnRangeException);
  EXPECT_THROW(ReadLnFromStream(nullptr), EAssertionFailed);
}

// A stream over a TZnBytes, as descendants of TZnBaseStream implement one.
class TBytesStream : public TZnBaseStream {
public:
  TZnBytes FData;
  int64_t FPosition = 0;

protected:
  int32_t ZnRead(TZnBytes& VBuffer, int32_t AOffset, int32_t ACount) override {
    // Limits the read to the bytes after the position, so reading at the end returns 0.
    const int32_t LCount = static_cast<int32_t>(std::min<int64_t>(ACount, Size() - FPosition));
    // VBuffer must already have room for AOffset + LCount bytes, because CopyTZnBytes raises on a
    // range outside the array and does not grow it.
    CopyTZnBytes(FData, static_cast<int32_t>(FPosition), VBuffer, AOffset, LCount);
    FPosition += LCount;
    return LCount;
  }
  int32_t ZnWrite(const TZnBytes& ABuffer, int32_t AOffset, int32_t ACount) override {
    // Grows only when the write passes the present end, so overwriting in the middle keeps the
    // bytes behind it.
    if (FData.size() < static_cast<size_t>(FPosition + ACount)) FData.resize(static_cast<size_t>(FPosition + ACount));
    CopyTZnBytes(ABuffer, AOffset, FData, static_cast<int32_t>(FPosition), ACount);
    FPosition += ACount;
    return ACount;
  }
  int64_t ZnSeek(int64_t AOffset, TSeekOrigin AOrigin) override {
    // Whatever is neither soBeginning nor soCurrent counts from the end, where AOffset is normally
    // zero or negative.
    const int64_t LBase = AOrigin == soBeginning ? 0 : AOrigin == soCurrent ? FPosition : static_cast<int64_t>(FData.size());
    // The new position is both stored and returned.
    return FPosition = LBase + AOffset;
  }
  void ZnSetSize(int64_t ANewSize) override { FData.resize(static_cast<size_t>(ANewSize)); }
};

TEST(ZnGlobalStreams, BaseStreamForwardsToItsByteOperations) {
  TBytesStream LStream;
  // Twelve bytes: five letters, CR LF, and five more.
  LStream.WriteBuffer("line1\r\nline2", 12);
  // A write of no bytes returns 0 and must not change the size checked next.
  EXPECT_EQ(LStream.Write("x", 0), 0);
  EXPECT_EQ(LStream.Size(), 12);
  LStream.SetPosition(0);
  EXPECT_EQ(ReadLnFromStream(&LStream), "line1");
  EXPECT_EQ(ReadStringFromStream(&LStream), "line2");
  LStream.SetSize(4);
  EXPECT_EQ(LStream.FData.size(), 4u);
}

TEST(ZnGlobalStreams, FileStreamModes) {
  // The process id in the name keeps test runs that happen at the same time from using one file.
  const std::string LFile = (std::filesystem::temp_directory_path() / ("zn-global-" + std::to_string(CurrentProcessId()))).string();
  std::filesystem::remove(LFile);
  {
    TAppendFileStream LNew(LFile);  // a missing file is created
    WriteStringToStream(&LNew, "old");
  }
  {
    TAppendFileStream LAppend(LFile);
    WriteStringToStream(&LAppend, "+new");
  }
  {
    TReadFileExclusiveStream LReader(LFile);
    EXPECT_EQ(ReadStringFromStream(&LReader), "old+new");
    // Others may still read, but not write.
    TReadFileNonExclusiveStream LSecond(LFile);
    EXPECT_EQ(ReadStringFromStream(&LSecond, 3), "old");
    // LReader and LSecond are both still open here. The refusal has to come before the file is
    // emptied, which the read below proves by finding the old text whole.
    EXPECT_THROW(TFileCreateStream LWriter(LFile), EStreamError);
    LSecond.SetPosition(0);
    EXPECT_EQ(ReadStringFromStream(&LSecond), "old+new") << "a refused writer must not truncate";
  }
  {
    // Both readers are closed now, so creation succeeds and cuts the existing file to nothing.
    TFileCreateStream LCreate(LFile);
    EXPECT_EQ(LCreate.Size(), 0);
  }
  EXPECT_THROW(TReadFileNonExclusiveStream(LFile + ".missing"), EFOpenError);
  std::filesystem::remove(LFile);
}

TEST(ZnStruct, LongWordReadsAndWritesAtAMovingIndex) {
  TZnLongWord LWord;
  LWord.Set_l(0x11223344);
  // Part 1 is the lowest: b1 is 0x44 and w1 is 0x3344, while b4 and w2 hold the high end. Setting
  // w2 below therefore replaces only the upper half.
  EXPECT_EQ(LWord.Gets_b1(), 0x44);
  EXPECT_EQ(LWord.Gets_b4(), 0x11);
  EXPECT_EQ(LWord.Gets_w1(), 0x3344);
  EXPECT_EQ(LWord.Gets_w2(), 0x1122);
  LWord.SetS_w2(0xAABB);
  EXPECT_EQ(LWord.Get_l(), 0xAABB3344u);

  TZnBytes LPacket = {0xFF};
  int32_t LIndex = 1;
  // Writing at the array's end appends: one byte becomes five, and the index moves on by four,
  // ready for the next field.
  LWord.WriteStruct(LPacket, LIndex);
  EXPECT_EQ(LIndex, 5);
  EXPECT_EQ(LPacket, Bytes({0xFF, 0x44, 0x33, 0xBB, 0xAA}));
  LIndex = 0;
  LWord.WriteStruct(LPacket, LIndex);  // overwrites in place, no growth
  EXPECT_EQ(LPacket.size(), 5u);
  // Index 6 lies beyond the five bytes, so writing there would leave a gap; it is refused.
  LIndex = 6;
  EXPECT_THROW(LWord.WriteStruct(LPacket, LIndex), EZnRangeException);

  TZnLongWord LRead;
  // After the overwrite at 0 the packet is 44 33 BB AA AA, so the four bytes from index 1 are 33
  // BB AA AA, low byte first.
  LIndex = 1;
  LRead.ReadStruct(LPacket, LIndex);
  EXPECT_EQ(LRead.Get_l(), 0xAAAABB33u);
  EXPECT_EQ(LIndex, 5);
  // The index is now 5, the end of the packet, with no four bytes left to read.
  EXPECT_THROW(LRead.ReadStruct(LPacket, LIndex), EAssertionFailed);
}

TEST(ZnGlobalSync, LocalEventIsAutoReset) {
  // The event starts signaled and is not manual-reset, so the first wait succeeds at once and uses
  // up the signal. The second wait, with no time allowed, must then time out.
  TZnLocalEvent LEvent(true, false);
  EXPECT_EQ(LEvent.WaitForEver(), wrSignaled);
  EXPECT_EQ(LEvent.WaitFor(0), wrTimeout);
}

}  // namespace
}  // namespace Zarn
