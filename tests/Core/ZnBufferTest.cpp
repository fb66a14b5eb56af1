/*
 * Drives TZnBuffer through its public calls and checks both the bytes it holds and the storage
 * behind them. Bytes enter at the tail, by Write or by ReserveTail and CommitTail, and leave from
 * the head, so Size counts the unread bytes while Capacity reveals when storage was moved, shrunk
 * or given away. Several tests pass a callback to the constructor and collect the counts it
 * receives, which shows how removals are reported. Capacities are compared with exact sums built
 * on 2048, so another growth factor would change the expected numbers throughout.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <Zarn/Core/ZnBuffer.h>

namespace Zarn {
namespace {

// A literal passed here becomes a std::string first and so ends at its first zero byte; text with
// zeros inside needs a string built with a length.
TZnBytes Bytes(const std::string& AText) { return TZnBytes(AText.begin(), AText.end()); }

TEST(ZnBuffer, AppendTakesAnEmptyBuffersArrayAndGrowsOncePerGrowthFactor) {
  TZnBuffer LBuffer;
  TZnBytes LBlock(10, 'a');
  LBuffer.Write(std::move(LBlock));
  // Looking at the moved-from array is intended: it is empty only if Write took its storage over,
  // and the capacity of exactly 10 shows that no spare room was added.
  EXPECT_TRUE(LBlock.empty()) << "the caller's array becomes the storage";
  EXPECT_EQ(LBuffer.Capacity(), 10);
  LBuffer.Write(TZnBytes(5, 'b'));
  EXPECT_EQ(LBuffer.Capacity(), 10 + 5 + 2048);
  // Fills the spare room exactly: 15 + 2048 = 2063 bytes, so size meets capacity without growing.
  LBuffer.Write(TZnBytes(2048, 'c'));
  EXPECT_EQ(LBuffer.Capacity(), 10 + 5 + 2048) << "spare room is used before growing";
  EXPECT_EQ(LBuffer.Size(), 10 + 5 + 2048);

  // A copied array leaves the caller's bytes alone.
  TZnBuffer LCopy;
  // Being const, the array cannot be taken over, so Write has to copy it.
  const TZnBytes LKept = Bytes("xyz");
  LCopy.Write(LKept);
  EXPECT_EQ(LKept, Bytes("xyz"));
  EXPECT_EQ(LCopy.AsString(), "xyz");
}

TEST(ZnBuffer, RemovingMovesTheHeadAndCompactsOnlyPastTheGrowthFactor) {
  std::vector<int32_t> LRemoved;
  TZnBuffer LBuffer([&](TObject*, int32_t ABytes) { LRemoved.push_back(ABytes); });
  LBuffer.Write(Bytes("0123456789"));
  LBuffer.Remove(3);
  EXPECT_EQ(LBuffer.PeekByte(0), '3');
  EXPECT_EQ(LBuffer.AsString(), "3456789");
  EXPECT_EQ(LBuffer.Capacity(), 10) << "no bytes moved";

  TZnBuffer LLarge;
  LLarge.Write(TZnBytes(5000, 'x'));
  // The consumed part, 2049, is one past the growth factor, but 5000 - 2049 = 2951 bytes are
  // unread, so the storage stays as it is.
  LLarge.Remove(2049);
  EXPECT_EQ(LLarge.Capacity(), 5000) << "past the growth factor, but the unread part is larger";
  LLarge.Remove(452);  // now the consumed part outweighs it: compacted and shrunk
  // Consumed is now 2049 + 452 = 2501 against 2499 unread, which tips the balance; the new storage
  // is the unread bytes plus 2048.
  EXPECT_EQ(LLarge.Size(), 2499);
  EXPECT_EQ(LLarge.Capacity(), 2499 + 2048);
  LLarge.Write(TZnBytes(10, 'y'));
  EXPECT_EQ(LLarge.Capacity(), 2499 + 2048) << "appended into the spare room";
  EXPECT_EQ(LLarge.PeekByte(2499), 'y');

  LBuffer.Remove(100);  // more than it holds: emptied, and the asked count reported
  EXPECT_EQ(LBuffer.Size(), 0);
  EXPECT_EQ(LBuffer.Capacity(), 10) << "small storage stays for the next bytes";
  // The second entry is 100 although just 7 bytes were left: the callback gets the asked count,
  // not the removed one.
  EXPECT_EQ(LRemoved, (std::vector<int32_t>{3, 100}));
  LBuffer.Clear();
  EXPECT_EQ(LBuffer.Capacity(), 0);

  // Large storage goes back once the buffer is emptied.
  TZnBuffer LHuge;
  // One byte above the constant, so emptying the buffer releases the storage, where the 10-byte
  // buffer above kept its own.
  LHuge.Write(TZnBytes(TZnBuffer::CRetainedCapacity + 1, 'z'));
  LHuge.Remove(-1);
  EXPECT_EQ(LHuge.Capacity(), 0);
}

TEST(ZnBuffer, ReceivesIntoItsFreeTail) {
  TZnBuffer LBuffer;
  uint8_t* LTail = LBuffer.ReserveTail(8);
  std::memcpy(LTail, "abc", 3);
  // The reserved tail counts as data only once committed, and fewer bytes may be committed than
  // were reserved: 3 of 8 here.
  LBuffer.CommitTail(3);
  EXPECT_EQ(LBuffer.AsString(), "abc");
  const int32_t LCapacity = LBuffer.Capacity();
  EXPECT_GE(LCapacity, 8);
  LBuffer.Remove(3);
  // An emptied buffer takes the next bytes at the start of the storage it kept.
  EXPECT_EQ(LBuffer.ReserveTail(8), LTail);
  EXPECT_EQ(LBuffer.Capacity(), LCapacity);

}

TEST(ZnBuffer, ExtractsAndTheirShortfall) {
  std::vector<int32_t> LRemoved;
  TZnBuffer LBuffer([&](TObject*, int32_t ABytes) { LRemoved.push_back(ABytes); });
  EXPECT_EQ(LBuffer.Extract(-1), "");
  EXPECT_TRUE(LRemoved.empty());

  LBuffer.Write(Bytes("0123456789"));
  TZnBytes LOut;
  try {
    LBuffer.ExtractToBytes(LOut, 12);
    FAIL() << "no exception";
  } catch (const EZnNotEnoughDataInBuffer& E) {
    // The message gives the asked count first, then the count held.
    EXPECT_STREQ(E.what(), "Not enough data in buffer. (12/10)");
  }
  EXPECT_EQ(LBuffer.Size(), 10);
  // Four bytes from offset 8 would need 12, and the buffer holds 10.
  EXPECT_THROW(LBuffer.ExtractToCardinal(8), EZnNotEnoughDataInBuffer) << "a typed value needs its width";

  LOut = Bytes("ABCDEFGH");
  LBuffer.ExtractToBytes(LOut, 3, false);  // written from position 0, never shrunk
  EXPECT_EQ(LOut, Bytes("012DEFGH"));
  LBuffer.ExtractToBytes(LOut, 2, true);
  EXPECT_EQ(LOut, Bytes("012DEFGH34"));
  // The unread bytes are 56789 here, so offset 1 yields 67 and leaves all five in place.
  LBuffer.ExtractToBytes(LOut, 2, true, 1);  // from an offset: copied, not removed
  EXPECT_EQ(LOut, Bytes("012DEFGH3467"));
  EXPECT_EQ(LBuffer.AsString(), "56789");

  TZnBuffer LOther;
  LBuffer.ExtractToZnBuffer(LOther, 2);
  TStringStream LStream;
  LBuffer.ExtractToStream(&LStream);
  EXPECT_EQ(LOther.AsString(), "56");
  EXPECT_EQ(LStream.DataString(), "789");
  EXPECT_EQ(LBuffer.Size(), 0);
  // The offset extract and the failed ones left no entry; the four real removals add up to the 10
  // bytes written.
  EXPECT_EQ(LRemoved, (std::vector<int32_t>{3, 2, 2, 3}));
}

TEST(ZnBuffer, LinesLeaveWithOneSearchAndOneCopy) {
  std::vector<int32_t> LRemoved;
  TZnBuffer LBuffer([&](TObject*, int32_t ABytes) { LRemoved.push_back(ABytes); });
  EXPECT_EQ(LBuffer.IndexOfByte('\n'), -1) << "an empty buffer has nothing to search";
  // The line feeds sit at offsets 3 and 6 of 9 bytes, so start 9 is the end and start 10 lies
  // outside.
  LBuffer.Write(Bytes("ab\r\ncd\nef"));
  EXPECT_EQ(LBuffer.IndexOfByte('\n'), 3);
  EXPECT_EQ(LBuffer.IndexOfByte('\n', 4), 6);
  EXPECT_EQ(LBuffer.IndexOfByte('\n', 7), -1);
  EXPECT_EQ(LBuffer.IndexOfByte('\n', 9), -1) << "the end itself is a valid start";
  EXPECT_THROW(LBuffer.IndexOfByte('\n', 10), EZnException);
  EXPECT_THROW(LBuffer.IndexOfByte('\n', -1), EZnException);
  EXPECT_EQ(LBuffer.UnreadBytes()[2], '\r');
  // The first argument is the length of the text returned, the second the bytes removed: 2 of text
  // plus CR and LF make 4.
  EXPECT_EQ(LBuffer.ExtractText(2, 4), "ab") << "the text without its line end, the line end removed too";
  EXPECT_EQ(LBuffer.ExtractText(2, 3), "cd");
  EXPECT_EQ(LBuffer.AsString(), "ef");
  EXPECT_EQ(LRemoved, (std::vector<int32_t>{4, 3}));
  EXPECT_THROW(LBuffer.ExtractText(2, 3), EAssertionFailed) << "more than the buffer holds";
  EXPECT_THROW(LBuffer.ExtractText(2, 1), EAssertionFailed) << "text longer than what is removed";
  EXPECT_EQ(LBuffer.AsString(), "ef");
}

TEST(ZnBuffer, LinesTakenPastTheSlackLeaveTheStorageAndTheNextReceiveMovesOnlyTheRest) {
  // Lines handed out of one receive move the head alone; the receive after them moves the
  // partial line left over to the front, and no byte is lost or shifted on the way.
  TZnBuffer LBuffer;
  std::string LData;
  for (int I = 0; I < 120; ++I) LData += std::string(39, char('a' + I % 26)) + "\n";
  LBuffer.Write(Bytes(LData + "partial"));
  const int32_t LCapacity = LBuffer.Capacity();
  // 4800 bytes are consumed and 7 are unread at the end. Remove would have compacted long before
  // that; ExtractText moves the head alone.
  for (int I = 0; I < 120; ++I) ASSERT_EQ(LBuffer.ExtractText(39, 40), std::string(39, char('a' + I % 26)));
  EXPECT_EQ(LBuffer.Capacity(), LCapacity) << "past the growth factor, yet nothing moved";
  EXPECT_EQ(LBuffer.AsString(), "partial");
  // The 7 bytes left over plus a tail of capacity - 3 exceed the capacity by 4, so the storage
  // must be rearranged and enlarged while the partial line survives.
  uint8_t* LTail = LBuffer.ReserveTail(LCapacity - 3);
  std::memcpy(LTail, " line\n", 6);
  LBuffer.CommitTail(6);
  EXPECT_EQ(LBuffer.ExtractText(12, 13), "partial line");
  EXPECT_EQ(LBuffer.Size(), 0);
}

TEST(ZnBuffer, StorageShrunkByACompactionIsReusedAndAFullExtractHandsItOver) {
  TZnBuffer LBuffer;
  LBuffer.Write(TZnBytes(5000, 'x'));
  LBuffer.Remove(2501);  // compacted and shrunk to the unread bytes and the growth factor
  EXPECT_EQ(LBuffer.Capacity(), 2499 + 2048);
  // 2499 + 2400 = 4899 bytes do not fit the 4547 of the shrunk capacity but do fit the 5000 first
  // allocated.
  uint8_t* LTail = LBuffer.ReserveTail(2400);  // grows again within the storage it had
  EXPECT_GE(LBuffer.TailRoom(), 2400);
  std::memset(LTail, 'y', 2400);
  LBuffer.CommitTail(2400);
  EXPECT_EQ(LBuffer.Size(), 4899);
  EXPECT_EQ(LBuffer.PeekByte(2498), 'x');
  EXPECT_EQ(LBuffer.PeekByte(2499), 'y');

  // Every byte into an empty array: the array holds exactly the unread bytes, the buffer
  // is empty, and the removal is reported.
  int32_t LReported = 0;
  TZnBuffer LWhole([&](TObject*, int32_t ABytes) { LReported += ABytes; });
  LWhole.Write(Bytes("abcdef"));
  // A second write adds spare room behind the data, so the array handed over below must be cut to
  // its 8 bytes.
  LWhole.Write(Bytes("gh"));
  TZnBytes LOut;
  LWhole.ExtractToBytes(LOut);
  EXPECT_EQ(LOut, Bytes("abcdefgh"));
  EXPECT_EQ(LWhole.Size(), 0);
  EXPECT_EQ(LWhole.Capacity(), 0);
  EXPECT_EQ(LReported, 8);
  LWhole.Write(Bytes("ij"));
  EXPECT_EQ(LWhole.AsString(), "ij");
}

TEST(ZnBuffer, TypedValuesTravelInNetworkOrder) {
  TZnBuffer LBuffer;
  // The casts choose the overload and with it the width on the wire: 1, 2, 4 and 8 bytes, then 16
  // for the address.
  LBuffer.Write(uint8_t(0xAB));
  LBuffer.Write(uint16_t(0x0102));
  LBuffer.Write(uint32_t(0x03040506));
  LBuffer.Write(int64_t(0x0708090A0B0C0D0E));
  LBuffer.Write(TZnIPv6Address{0x2001, 0x0DB8, 0, 0, 0, 0, 0, 1});
  EXPECT_EQ(LBuffer.Capacity(), LBuffer.Size()) << "values append without spare room";
  const std::string LWire = LBuffer.AsString();
  EXPECT_EQ(LWire.substr(0, 15), std::string("\xAB\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E"));
  EXPECT_EQ(LWire.substr(15, 4), std::string("\x20\x01\x0D\xB8"));

  EXPECT_EQ(LBuffer.ExtractToWord(1), 0x0102) << "at an offset: read, not removed";
  EXPECT_EQ(LBuffer.ExtractToByte(), 0xAB);
  EXPECT_EQ(LBuffer.ExtractToWord(), 0x0102);
  EXPECT_EQ(LBuffer.ExtractToCardinal(), 0x03040506u);
  EXPECT_EQ(LBuffer.ExtractToInt64(), 0x0708090A0B0C0D0E);
  EXPECT_EQ(LBuffer.ExtractToIPv6(), (TZnIPv6Address{0x2001, 0x0DB8, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(LBuffer.Size(), 0);
}

TEST(ZnBuffer, WritesInPlacePatchAPacket) {
  TZnBuffer LBuffer;
  LBuffer.Write(Bytes("abcd"));
  LBuffer.Write(uint32_t(0x01020304), 0);
  EXPECT_EQ(LBuffer.Size(), 4);
  EXPECT_EQ(LBuffer.AsString(), "\x01\x02\x03\x04");

  // Offset 3 replaces the last byte, 04, with x, and y extends the data to 5 bytes.
  LBuffer.Write(Bytes("xy"), 3);  // starts inside, reaches past the end: the data grows
  EXPECT_EQ(LBuffer.AsString(), std::string("\x01\x02\x03xy"));
  LBuffer.Write(Bytes("z"), 7);  // past the end: the gap is zeros
  // The explicit length 8 is needed because the expected text holds two zeros, at offsets 5 and 6.
  EXPECT_EQ(LBuffer.AsString(), std::string("\x01\x02\x03xy\0\0z", 8));

  TZnBuffer LEmpty;
  LEmpty.Write(uint16_t(0x0A0B), 2);
  EXPECT_EQ(LEmpty.AsString(), std::string("\0\0\x0A\x0B", 4));

  // Offsets count from the first unread byte, as IndexOf and PeekByte do.
  LBuffer.Remove(3);
  LBuffer.Write(Bytes("Q"), 0);
  EXPECT_EQ(LBuffer.AsString(), std::string("Qy\0\0z", 5));
}

TEST(ZnBuffer, WriteFromAStream) {
  TStringStream LStream("0123456789");
  LStream.SetPosition(6);
  TZnBuffer LBuffer;
  // A count of -1 takes what lies between the stream's position and its end, here 6789.
  LBuffer.Write(&LStream, -1);
  EXPECT_EQ(LBuffer.AsString(), "6789");
  LStream.SetPosition(8);
  LBuffer.Write(&LStream, 0);  // the whole stream, whatever its position
  EXPECT_EQ(LBuffer.AsString(), "67890123456789");
  LStream.SetPosition(7);
  LBuffer.Write(&LStream, 100);  // at most what is left
  EXPECT_EQ(LBuffer.AsString(), "67890123456789789");

  TStringStream LSaved;
  LBuffer.Remove(4);
  LBuffer.SaveToStream(&LSaved);
  EXPECT_EQ(LSaved.DataString(), "0123456789789");
  // Saving copies: 17 - 4 = 13 unread bytes are still there.
  EXPECT_EQ(LBuffer.Size(), 13);
}

TEST(ZnBuffer, IndexOf) {
  TZnBuffer LEmpty;
  EXPECT_EQ(LEmpty.IndexOf(TZnBytes()), -1) << "an empty buffer checks nothing";

  TZnBuffer LBuffer;
  LBuffer.Write(Bytes("xxabc\r\nab\r\n"));
  LBuffer.Remove(2);
  struct TCase {
    std::string Pattern;
    int32_t Start;
    int32_t Expected;
  };
  // After the removal the buffer holds abc, CR LF, ab, CR LF: 9 bytes with line ends at 3 and 7.
  // The last pattern has 10 bytes, more than there are to search.
  const TCase LCases[] = {
      {"\r\n", 0, 3}, {"\r\n", 4, 7}, {"\r\n", 8, -1}, {"abc", 0, 0},
      {"ab", 1, 5},   {"b\r\n", 0, 6}, {"zz", 0, -1},  {"abc\r\nab\r\nX", 0, -1},
  };
  for (const TCase& C : LCases) {
    EXPECT_EQ(LBuffer.IndexOf(C.Pattern, C.Start), C.Expected) << C.Pattern << " from " << C.Start;
  }
  try {
    LBuffer.IndexOf(TZnBytes());
    FAIL() << "no exception";
  } catch (const EZnException& E) {
    EXPECT_STREQ(E.what(), "Buffer terminator must be specified.");
  }
  // Start 9 equals the size and is refused here, whereas IndexOfByte accepts the end as a start.
  for (int32_t LStart : {-1, 9}) {
    try {
      LBuffer.IndexOf("a", LStart);
      FAIL() << "no exception";
    } catch (const EZnException& E) {
      EXPECT_STREQ(E.what(), "Buffer start position is invalid.");
    }
  }
}

TEST(ZnBuffer, FailedChecksChangeNothing) {
  struct TCase {
    const char* Name;
    std::function<void(TZnBuffer&)> Call;
    std::string Message;
  };
  const TCase LCases[] = {
      {"peek outside", [](TZnBuffer& B) { B.PeekByte(4); }, "Index out of bounds."},
      {"capacity below size", [](TZnBuffer& B) { B.SetCapacity(3); }, "Capacity cannot be smaller than Size"},
      {"past 2 GB", [](TZnBuffer& B) { B.Write(Bytes("abc"), MaxInt - 5); }, "Too much data in buffer."},
  };
  for (const TCase& C : LCases) {
    TZnBuffer LBuffer;
    LBuffer.Write(Bytes("abcd"));
    try {
      C.Call(LBuffer);
      // ADD_FAILURE does not leave the test, so the content check and the remaining cases still
      // run.
      ADD_FAILURE() << C.Name << ": no exception";
    } catch (const EZnException& E) {
      EXPECT_EQ(E.Message(), C.Message) << C.Name;
    }
    EXPECT_EQ(LBuffer.AsString(), "abcd") << C.Name;
  }
  TZnBuffer LEmpty;
  EXPECT_THROW(LEmpty.PeekByte(0), EZnException);

  TZnBuffer LBuffer;
  LBuffer.Write(Bytes("abcd"));
  LBuffer.Remove(1);
  LBuffer.SetCapacity(10);
  EXPECT_EQ(LBuffer.Capacity(), 10);
  EXPECT_EQ(LBuffer.AsString(), "bcd");
}

TEST(ZnBuffer, TextUsesTheBuffersDefaultEncoding) {
  TZnBuffer LBuffer;
  LBuffer.Write(std::string("h\xE9llo"));
  EXPECT_EQ(LBuffer.Extract(2), "h\xE9");
  EXPECT_EQ(LBuffer.Extract(), "llo");

  // The count limits how much of the array is unread data: 3 of its 6 bytes.
  TZnBuffer LFromArray(Bytes("abcdef"), 3);
  EXPECT_EQ(LFromArray.AsString(), "abc");
}

}  // namespace
}  // namespace Zarn
