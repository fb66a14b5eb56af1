/*
 * Runs the reads, writes, captures, waits, intercept and class registry of TZnIOHandler against a
 * scripted source instead of a socket. A test fills a queue of steps through Script or Feed. The
 * handler's read methods then pull from it through the overridden ReadFromSource, which puts the
 * bytes in the input buffer. Sends end up in FSent, where the grouping into sends can be checked
 * as well as the bytes. Script opens the handler before it loads the steps, and a test that just
 * writes calls Open itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnResourceStringsCore.h>
#include <Zarn/System/ZnStack.h>

#include "Support/ZnTestSupport.h"

namespace Zarn {
namespace {

/// A handler over a script of receives: each step delivers a chunk, times out or closes
/// the source. An exhausted script times out, so no test can hang. Everything sent is
/// recorded, one entry per send.
class TZnScriptedIOHandler : public TZnIOHandler {
public:
  explicit TZnScriptedIOHandler(TComponent* AOwner = nullptr) : TZnIOHandler(AOwner) {}
  using TZnIOHandler::PerformCapture;

  // One scripted result of a receive. Bytes has a meaning for skData; the other two kinds leave it
  // empty.
  struct TStep {
    enum TKind { skData, skTimeout, skClose } Kind;
    std::string Bytes;
  };
  static TStep Chunk(std::string ABytes) { return {TStep::skData, std::move(ABytes)}; }
  static TStep Silence() { return {TStep::skTimeout, {}}; }
  static TStep PeerClose() { return {TStep::skClose, {}}; }

  /// Opens the handler over the chunks given.
  void Script(std::vector<TStep> ASteps) {
    // Opening again must leave FClosedGracefully false, because ReadFromSource delivers nothing
    // while it is set. Tests that load a second script after a PeerClose step depend on this.
    Open();
    // Replaces steps left over from an earlier script instead of queueing behind them.
    FSteps.assign(ASteps.begin(), ASteps.end());
  }
  // Shorthand for a script of data steps alone. Once the chunks are used up, further reads time
  // out; the source does not close.
  void Feed(std::initializer_list<std::string> AChunks) {
    std::vector<TStep> LSteps;
    for (const std::string& LChunk : AChunks) LSteps.push_back(Chunk(LChunk));
    Script(std::move(LSteps));
  }

  // Returns the bytes now added to the input buffer, 0 for a closed source and -1 for a time-out.
  // The time-out argument has no name because a scripted silence takes no time: it is reported at
  // once.
  int32_t ReadFromSource(bool ARaiseExceptionIfDisconnected, int32_t, bool ARaiseExceptionOnTimeout) override {
    // A read after the close takes no step and is not counted in FReads.
    if (FClosedGracefully) {
      if (ARaiseExceptionIfDisconnected) RaiseConnClosedGracefully();
      return 0;
    }
    ++FReads;
    // An exhausted script behaves like a skTimeout step, so the pop needs its own check for an
    // empty queue.
    if (FSteps.empty() || FSteps.front().Kind == TStep::skTimeout) {
      if (!FSteps.empty()) FSteps.pop_front();
      if (ARaiseExceptionOnTimeout) EZnReadTimeout::Toss(RSReadTimeout);
      return -1;
    }
    // Copied, not referenced, because pop_front destroys the step that front() refers to.
    const TStep LStep = FSteps.front();
    FSteps.pop_front();
    // The read that meets the close just reports 0, even if the caller asked for an exception. The
    // exception comes from the next read or from CheckForDisconnect.
    if (LStep.Kind == TStep::skClose) {
      FClosedGracefully = true;
      return 0;
    }
    TZnBytes LBlock(LStep.Bytes.begin(), LStep.Bytes.end());
    // The intercept runs before the bytes reach the input buffer and may change the block. The
    // count is therefore taken after it, and before the move that empties LBlock.
    InterceptReceive(LBlock);
    const int32_t LCount = static_cast<int32_t>(LBlock.size());
    InputBuffer()->Write(std::move(LBlock));
    return LCount;
  }
  // Stays quiet about a close while bytes are still buffered, so that callers can read them first.
  // AIgnoreBuffer drops that allowance.
  void CheckForDisconnect(bool ARaiseExceptionIfDisconnected, bool AIgnoreBuffer) override {
    if (FClosedGracefully && ARaiseExceptionIfDisconnected && (AIgnoreBuffer || InputBufferIsEmpty())) {
      RaiseConnClosedGracefully();
    }
  }
  // Tries one receive and ignores its outcome: a time-out raises nothing, and a close shows up
  // later through FClosedGracefully.
  void CheckForDataOnSource(int32_t ATimeout) override {
    if (!FClosedGracefully) ReadFromSource(false, ATimeout, false);
  }
  // The base goes first, so the bytes recorded are those in ABuffer after it has run. The
  // intercept test relies on this: it writes "out" and a line end, and finds "!" recorded.
  void WriteDirect(TZnBytes& ABuffer) override {
    TZnIOHandler::WriteDirect(ABuffer);
    FSent.emplace_back(ABuffer.begin(), ABuffer.end());
  }

  // Joins the sends for tests that check the bytes but not how they were divided.
  std::string AllSent() const {
    std::string LResult;
    for (const std::string& LSend : FSent) LResult += LSend;
    return LResult;
  }

  std::deque<TStep> FSteps;
  std::vector<std::string> FSent;
  // Receives attempted while the source was open, time-outs and the close itself included. Tests
  // use it to show how often a method went to the source.
  int FReads = 0;
};

using TStep = TZnScriptedIOHandler::TStep;

// Reads ACount lines without looking at the time-out flag. A line that does not arrive appears as
// an empty string in the result, so the comparison fails instead of hanging.
std::vector<std::string> ReadLines(TZnScriptedIOHandler& AHandler, const std::string& ATerminator, size_t ACount) {
  std::vector<std::string> LLines;
  for (size_t I = 0; I < ACount; ++I) LLines.push_back(AHandler.ReadLn(ATerminator));
  return LLines;
}

// Copies the list into a vector, which the test macros can compare and print as a whole.
std::vector<std::string> Lines(const TStrings& AStrings) {
  std::vector<std::string> LResult;
  for (int I = 0; I < AStrings.Count(); ++I) LResult.push_back(AStrings.Get(I));
  return LResult;
}

TEST(ZnIOHandler, ReadLnFindsTerminatorsAcrossReceives) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Chunks;
    std::string Terminator;
    std::vector<std::string> Lines;
  };
  // With LF as the terminator, a CR just before it belongs to the line end and is dropped, even if
  // it came in an earlier receive: "abc\r" then "\n" gives "abc". With "|" as the terminator the
  // same CR is content, so "abc\r|" gives "abc\r".
  const TCase LCases[] = {
      {"CR LF read with LF", {"abc\r\n"}, "\n", {"abc"}},
      {"CR LF read with CR LF", {"abc\r\n"}, "\r\n", {"abc"}},
      {"bare LF", {"abc\ndef\n"}, "\n", {"abc", "def"}},
      {"empty terminator means LF", {"abc\r\n"}, "", {"abc"}},
      {"a CR is kept before another terminator", {"abc\r|"}, "|", {"abc\r"}},
      {"a CR alone is no line end", {"a\rb\n"}, "\n", {"a\rb"}},
      {"empty lines", {"\r\n\n"}, "\n", {"", ""}},
      {"one line over three receives", {"ab", "cd", "ef\r\n"}, "\n", {"abcdef"}},
      {"CR LF split over two receives", {"abc\r", "\ndef\r\n"}, "\r\n", {"abc", "def"}},
      {"LF terminator after a split CR", {"abc\r", "\n"}, "\n", {"abc"}},
      {"multi-byte terminator split twice", {"one<E", "N", "D>two<END>"}, "<END>", {"one", "two"}},
      {"byte by byte", {"h", "i", "\r", "\n", "!", "\r", "\n"}, "\r\n", {"hi", "!"}},
  };
  for (const TCase& C : LCases) {
    TZnScriptedIOHandler LHandler;
    std::vector<TStep> LSteps;
    for (const std::string& LChunk : C.Chunks) LSteps.push_back(TZnScriptedIOHandler::Chunk(LChunk));
    LHandler.Script(LSteps);
    EXPECT_EQ(ReadLines(LHandler, C.Terminator, C.Lines.size()), C.Lines) << C.Name;
    // An empty buffer shows that the terminator was taken along with the line, and that nothing of
    // it is left to start the next one.
    EXPECT_TRUE(LHandler.InputBufferIsEmpty()) << C.Name;
  }
}

TEST(ZnIOHandler, MaxLineLengthUnderBothActions) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Chunks;
    TZnMaxLineAction Action;
    std::vector<std::string> Lines;  // the lines read before the limit is hit
    std::vector<bool> Split;
    bool Raises;
  };
  // The limit is 5 and the line end does not count towards it. After "abcde\r" six bytes are
  // buffered, but the CR may be half of a line end, so nothing may be raised yet. Under maSplit,
  // "abcdefgh" comes back as "abcde" marked as split, then "fgh" unmarked, because the last piece
  // ends at a real terminator.
  const TCase LCases[] = {
      {"exactly the limit", {"abcde\n"}, maException, {"abcde"}, {false}, false},
      {"exactly the limit with CR LF", {"abcde\r\n"}, maException, {"abcde"}, {false}, false},
      {"exactly the limit, CR and LF apart", {"abcde\r", "\nxy\n"}, maException, {"abcde", "xy"}, {false, false}, false},
      {"one byte more", {"abcdef\n"}, maException, {}, {}, true},
      {"unterminated and already too long", {"abc", "def"}, maException, {}, {}, true},
      {"split", {"abcdefgh\n"}, maSplit, {"abcde", "fgh"}, {true, false}, false},
      {"split one byte more", {"abcdef\r\n"}, maSplit, {"abcde", "f"}, {true, false}, false},
      {"split an unterminated line", {"abc", "defg", "\n"}, maSplit, {"abcde", "fg"}, {true, false}, false},
  };
  for (const TCase& C : LCases) {
    TZnScriptedIOHandler LHandler;
    LHandler.SetMaxLineLength(5);
    LHandler.SetMaxLineAction(C.Action);
    std::vector<TStep> LSteps;
    for (const std::string& LChunk : C.Chunks) LSteps.push_back(TZnScriptedIOHandler::Chunk(LChunk));
    LHandler.Script(LSteps);
    for (size_t I = 0; I < C.Lines.size(); ++I) {
      EXPECT_EQ(LHandler.ReadLn(), C.Lines[I]) << C.Name;
      EXPECT_EQ(LHandler.ReadLnWasSplit(), C.Split[I]) << C.Name;
      EXPECT_FALSE(LHandler.ReadLnTimedOut()) << C.Name;
    }
    if (C.Raises) {
      // Raised as soon as the buffer shows the line is too long: no waiting for more data.
      try {
        // For "abc" and "def" no terminator ever comes. If ReadLn asked for more data here, the
        // used-up script would time out, ReadLn would return an empty string, and the failure
        // below would be recorded.
        LHandler.ReadLn();
        // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the test.
        ADD_FAILURE() << C.Name << ": no exception";
      } catch (const EZnReadLnMaxLineLengthExceeded& E) {
        EXPECT_STREQ(E.what(), "Max line length exceeded.") << C.Name;
      }
    }
  }

  // A per-call limit of 0 lifts the handler's limit; ReadLnSplit restores the action.
  TZnScriptedIOHandler LHandler;
  LHandler.SetMaxLineLength(2);
  LHandler.Feed({"abcd\n", "xyz\n"});
  EXPECT_EQ(LHandler.ReadLn("\n", -1, 0), "abcd");
  bool LWasSplit = false;
  // The limit of 2 applies again after the unlimited call, so "xyz" is cut to "xy" and "z" stays
  // in the buffer.
  EXPECT_EQ(LHandler.ReadLnSplit(LWasSplit), "xy");
  EXPECT_TRUE(LWasSplit);
  // This handler's action was not set by the test, so maException is the value it had before
  // ReadLnSplit switched to splitting.
  EXPECT_EQ(LHandler.MaxLineAction(), maException);
}

TEST(ZnIOHandler, ReadLnTimeOutKeepsThePartialLine) {
  TZnScriptedIOHandler LHandler;
  LHandler.Script({TZnScriptedIOHandler::Chunk("par"), TZnScriptedIOHandler::Silence(),
                   TZnScriptedIOHandler::Chunk("tial\r\n")});
  // A time-out and an empty line both return an empty string; ReadLnTimedOut tells them apart.
  EXPECT_EQ(LHandler.ReadLn(), "");
  EXPECT_TRUE(LHandler.ReadLnTimedOut());
  EXPECT_EQ(LHandler.InputBuffer()->AsString(), "par");
  // The second read goes on from the kept "par" and clears the time-out flag of the first.
  EXPECT_EQ(LHandler.ReadLn(), "partial");
  EXPECT_FALSE(LHandler.ReadLnTimedOut());

  // A line that arrives with the read that used up the time-out is still returned.
  LHandler.Feed({"late\n"});
  EXPECT_EQ(LHandler.ReadLn("\n", 0), "late");
  EXPECT_FALSE(LHandler.ReadLnTimedOut());
}

// Lines longer than the buffer keeps for its receives leave it while they arrive; the
// line ends, the limit and what a failed read leaves behind are the same as for a short one.
TEST(ZnIOHandler, LongLinesKeepTheirEndsAndLimits) {
  // Bytes that differ from one to the next, so that a lost or doubled piece shows.
  const auto LText = [](size_t ALength, size_t AFrom = 0) {
    std::string LResult(ALength, ' ');
    // The letters repeat after 26 bytes, and none of the chunk sizes used below is a multiple of
    // 26. Losing one whole receive would thus shift all letters after it.
    for (size_t I = 0; I < ALength; ++I) LResult[I] = static_cast<char>('a' + (AFrom + I) % 26);
    return LResult;
  };
  const auto LChunks = [](const std::string& AText, size_t ASize) {
    std::vector<TStep> LSteps;
    // substr stops at the end of the text, so the last chunk may be shorter than ASize.
    for (size_t I = 0; I < AText.size(); I += ASize) LSteps.push_back(TZnScriptedIOHandler::Chunk(AText.substr(I, ASize)));
    return LSteps;
  };
  constexpr size_t CLong = 2'100'000;  // past twice the size at which a line gathers
  const std::string LLong = LText(CLong);
  struct TCase {
    const char* Name;
    std::string Terminator;
    std::string Wire;
    size_t ChunkSize;
    int32_t MaxLength;
    std::vector<std::string> Lines;
    std::vector<bool> Split;
  };
  // A chunk of CLong + 1 bytes holds the line and its CR, which leaves the LF to the next receive.
  // In the case with a limit of 1,500,000 the line of 2,100,000 bytes comes back as 1,500,000 and
  // 600,000. A MaxLength of 0 means no limit.
  const TCase LCases[] = {
      {"CR LF, the CR last in a receive", "\n", LLong + "\r\nnext\n", CLong + 1, 0, {LLong, "next"}, {false, false}},
      {"bare LF in small receives", "\n", LLong + "\nnext\n", 1000, 0, {LLong, "next"}, {false, false}},
      {"CR kept before another terminator", "<END>", LLong + "\r<END>x<END>", 7001, 0, {LLong + "\r", "x"},
       {false, false}},
      {"terminator split over receives", "<END>", LLong + "<END>x<END>", 4099, 0, {LLong, "x"}, {false, false}},
      {"split at the limit", "\n", LLong + "\n", 3000, 1'500'000, {LLong.substr(0, 1'500'000), LLong.substr(1'500'000)},
       {true, false}},
      {"exactly the limit, CR and LF apart", "\n", LLong + "\r\nz\n", CLong + 1, static_cast<int32_t>(CLong),
       {LLong, "z"}, {false, false}},
  };
  for (const TCase& C : LCases) {
    TZnScriptedIOHandler LHandler;
    LHandler.SetMaxLineLength(C.MaxLength);
    // With maSplit, a limit applied by mistake shows as a shorter line and a wrong split flag that
    // name the case, instead of an exception that ends the test.
    LHandler.SetMaxLineAction(maSplit);
    LHandler.Script(LChunks(C.Wire, C.ChunkSize));
    for (size_t I = 0; I < C.Lines.size(); ++I) {
      const std::string LLine = LHandler.ReadLn(C.Terminator);
      // Compares inside EXPECT_TRUE because EXPECT_EQ would print both strings on a failure, and
      // these are up to two million bytes long.
      EXPECT_TRUE(LLine == C.Lines[I]) << C.Name << ": line " << I << " of " << LLine.size() << " bytes";
      EXPECT_EQ(LHandler.ReadLnWasSplit(), C.Split[I]) << C.Name;
    }
    EXPECT_TRUE(LHandler.InputBufferIsEmpty()) << C.Name;
  }

  // A time-out or the peer's close in the middle of a long line leaves all of it in the
  // buffer, in order, for the next read.
  TZnScriptedIOHandler LHandler;
  // The default limit of 16384 would refuse this line long before the time-out is reached.
  LHandler.SetMaxLineLength(0);
  std::vector<TStep> LSteps = LChunks(LLong, 50000);
  LSteps.push_back(TZnScriptedIOHandler::Silence());
  LSteps.push_back(TZnScriptedIOHandler::Chunk("!\r\n"));
  LHandler.Script(LSteps);
  EXPECT_EQ(LHandler.ReadLn(), "");
  EXPECT_TRUE(LHandler.ReadLnTimedOut());
  EXPECT_TRUE(LHandler.InputBuffer()->AsString() == LLong);
  EXPECT_TRUE(LHandler.ReadLn() == LLong + "!");

  LSteps = LChunks(LLong, 50000);
  LSteps.push_back(TZnScriptedIOHandler::PeerClose());
  LHandler.Script(LSteps);
  EXPECT_THROW(LHandler.ReadLn(), EZnConnClosedGracefully);
  // InputBufferAsString also empties the buffer, so the next script starts with none of these
  // bytes in front of it.
  EXPECT_TRUE(LHandler.InputBufferAsString() == LLong);

  // A line refused by the limit is not taken from the buffer either.
  LHandler.SetMaxLineLength(1'500'000);
  LHandler.SetMaxLineAction(maException);
  LHandler.Script(LChunks(LLong, 50000));
  EXPECT_THROW(LHandler.ReadLn(), EZnReadLnMaxLineLengthExceeded);
  // After 30 receives of 50,000 bytes the buffer holds exactly 1,500,000, which the limit still
  // allows. The 31st receive goes past it, so 1,550,000 bytes have arrived when the exception is
  // raised.
  EXPECT_TRUE(LHandler.InputBufferAsString() == LLong.substr(0, 1'550'000)) << "the receives up to the one past the limit";
}

TEST(ZnIOHandler, PeerCloseEndsReadsOnlyOnceTheBufferIsRead) {
  TZnScriptedIOHandler LHandler;
  LHandler.Script({TZnScriptedIOHandler::Chunk("one\ntwo"), TZnScriptedIOHandler::PeerClose()});
  EXPECT_EQ(LHandler.ReadLn(), "one");
  EXPECT_THROW(LHandler.ReadLn(), EZnConnClosedGracefully) << "an unterminated rest is no line";
  EXPECT_TRUE(LHandler.Connected()) << "unread bytes keep the handler connected";
  // Taking the rest empties the buffer, and with the source already closed that is what turns
  // Connected to false.
  EXPECT_EQ(LHandler.InputBufferAsString(), "two");
  EXPECT_FALSE(LHandler.Connected());

  LHandler.Script({TZnScriptedIOHandler::Chunk("line\nxyz"), TZnScriptedIOHandler::PeerClose()});
  EXPECT_EQ(LHandler.ReadLnWait(), "line");
  // AllData reads up to the close and returns what came. Here the close is the expected end and
  // raises nothing, unlike in ReadLn.
  EXPECT_EQ(LHandler.AllData(), "xyz");
}

TEST(ZnIOHandler, ReadLnWaitSkipsBlankLinesAndStopsOnATimeOut) {
  TZnScriptedIOHandler LHandler;
  // A line of spaces and tabs counts as blank, and the line that is returned has its outer spaces
  // trimmed.
  LHandler.Feed({"\r\n \t\r\n", "  text  \r\n"});
  EXPECT_EQ(LHandler.ReadLnWait(), "text");
  LHandler.Feed({"\n\n\nlate\n"});
  // The argument limits how many lines are tried. Three blank ones use it up, so the result is
  // empty and "late" stays for the next read.
  EXPECT_EQ(LHandler.ReadLnWait(3), "");
  EXPECT_EQ(LHandler.ReadLn(), "late");
  LHandler.Feed({"\n"});
  LHandler.FReads = 0;
  EXPECT_EQ(LHandler.ReadLnWait(), "") << "the exhausted script times out";
  EXPECT_EQ(LHandler.FReads, 2) << "one blank line, then one time-out ends the wait";
}

TEST(ZnIOHandler, ReadBytesAndTypedValues) {
  TZnScriptedIOHandler LHandler;
  // The explicit lengths keep the zero bytes, since a string made from a plain literal ends at the
  // first one. The ten bytes are one 2-byte and two 4-byte values, most significant byte first.
  LHandler.Feed({"ab", "cdef", std::string("\xFF\xFE\x00\x00\x01\x00\x80\x00\x00\x00", 10),
                 std::string("\x00\x00\x00\x00\x00\x00\x01\x02", 8), "rest"});
  TZnBytes LBytes{'x'};
  // ReadBytes appends to what the array already holds, hence the leading "x". The three bytes come
  // from two receives.
  LHandler.ReadBytes(LBytes, 3);
  EXPECT_EQ(std::string(LBytes.begin(), LBytes.end()), "xabc");
  EXPECT_EQ(LHandler.ReadString(2), "de");
  EXPECT_EQ(LHandler.ReadChar(), 'f');
  EXPECT_EQ(LHandler.ReadSmallInt(), -2);
  EXPECT_EQ(LHandler.ReadInteger(), 0x100);
  EXPECT_EQ(LHandler.ReadCardinal(), 0x80000000u);
  EXPECT_EQ(LHandler.ReadInt64(), 0x0102);
  LBytes.clear();
  LHandler.ReadBytes(LBytes, -1);  // whatever one receive brings
  EXPECT_EQ(std::string(LBytes.begin(), LBytes.end()), "rest");
  // A fixed count that cannot be met raises on a time-out instead of returning fewer bytes.
  EXPECT_THROW(LHandler.ReadBytes(LBytes, 1), EZnReadTimeout);

  // Values written in network order read back through the same handler.
  TZnScriptedIOHandler LWriter;
  LWriter.Open();
  // The casts choose the overload, and with it how many bytes go out.
  LWriter.Write(int16_t(-2));
  LWriter.Write(int32_t(-3));
  LWriter.Write(uint32_t(0xDEADBEEF));
  LWriter.Write(int64_t(-4));
  LWriter.Write('z');
  // With false the bytes are not put in network order: 0x01020304 goes out as 04 03 02 01. The
  // reader must pass false as well to get the value back.
  LWriter.Write(int32_t(0x01020304), false);
  // Without write buffering each of these writes is a send of its own, so the index is the
  // position of the write: 1 is the int32_t -3 and 5 the last one.
  EXPECT_EQ(LWriter.FSent[1], std::string("\xFF\xFF\xFF\xFD"));
  EXPECT_EQ(LWriter.FSent[5], std::string("\x04\x03\x02\x01"));
  TZnScriptedIOHandler LReader;
  LReader.Feed({LWriter.AllSent()});
  EXPECT_EQ(LReader.ReadSmallInt(), -2);
  EXPECT_EQ(LReader.ReadInteger(), -3);
  EXPECT_EQ(LReader.ReadCardinal(), 0xDEADBEEFu);
  EXPECT_EQ(LReader.ReadInt64(), -4);
  EXPECT_EQ(LReader.ReadChar(), 'z');
  EXPECT_EQ(LReader.ReadInteger(false), 0x01020304);
}

TEST(ZnIOHandler, ReadStreamCountedSizedAndUntilClose) {
  {
    TZnScriptedIOHandler LHandler;
    // The length prefix 00 00 00 05 is itself split over two receives. Five bytes of content are
    // taken, and "+next" has to stay in the buffer for the next read.
    LHandler.Feed({std::string("\x00\x00", 2), std::string("\x00\x05he", 4), "l", "lo+next"});
    TStringStream LStream;
    LHandler.ReadStream(&LStream);
    EXPECT_EQ(LStream.DataString(), "hello");
    EXPECT_EQ(LHandler.InputBuffer()->AsString(), "+next");
  }
  {
    TZnScriptedIOHandler LHandler;
    // A large stream has an 8-byte count in place of the 4-byte one, so the eleven bytes are eight
    // of count and three of content.
    LHandler.SetLargeStream(true);
    LHandler.Feed({std::string("\x00\x00\x00\x00\x00\x00\x00\x03xyz", 11)});
    TStringStream LStream;
    LHandler.ReadStream(&LStream);
    EXPECT_EQ(LStream.DataString(), "xyz");
  }
  {
    // A count of the caller's: the stream is sized for it from its position, and nothing
    // is left beyond what was read.
    TZnScriptedIOHandler LHandler;
    LHandler.SetRecvBufferSize(4);
    LHandler.Feed({"0123456789"});
    TStringStream LStream("AB");
    // Writing starts at the stream's position: from 2, the ten bytes go behind "AB" and end at 12,
    // which must also be the size.
    LStream.SetPosition(2);
    LHandler.ReadStream(&LStream, 10);
    EXPECT_EQ(LStream.DataString(), "AB0123456789");
    EXPECT_EQ(LStream.Size(), LStream.Position());
  }
  {
    TZnScriptedIOHandler LHandler;
    LHandler.SetRecvBufferSize(4);
    LHandler.Script({TZnScriptedIOHandler::Chunk("abc"), TZnScriptedIOHandler::Chunk("defgh"),
                     TZnScriptedIOHandler::Chunk("ij"), TZnScriptedIOHandler::PeerClose()});
    TStringStream LStream;
    // With true as the last argument no count is read and the close is the normal end, so it
    // raises nothing.
    LHandler.ReadStream(&LStream, -1, true);
    EXPECT_EQ(LStream.DataString(), "abcdefghij") << "every byte up to the close";
  }
  {
    // A close before the count is complete: the bytes that came are kept, the close raised.
    TZnScriptedIOHandler LHandler;
    LHandler.Script({TZnScriptedIOHandler::Chunk("abc"), TZnScriptedIOHandler::PeerClose()});
    TStringStream LStream;
    EXPECT_THROW(LHandler.ReadStream(&LStream, 8), EZnConnClosedGracefully);
    EXPECT_EQ(LStream.DataString(), "abc");
    // The size must be cut back to what arrived, or the stream would keep room for the five bytes
    // that did not come.
    EXPECT_EQ(LStream.Size(), 3);
  }
  {
    // A huge count (a content length from a peer, say) is not allocated up front.
    TZnScriptedIOHandler LHandler;
    LHandler.Script({TZnScriptedIOHandler::Chunk("abc"), TZnScriptedIOHandler::PeerClose()});
    TMemoryStream LStream;
    // The count is 2 to the power of 40, one tebibyte. The exception expected is the one for the
    // close, so the stream must grow with the data instead of being sized for the count.
    EXPECT_THROW(LHandler.ReadStream(&LStream, int64_t(1) << 40), EZnConnClosedGracefully);
    EXPECT_EQ(LStream.Size(), 3);
  }
  for (const int64_t LCount : {int64_t(8), int64_t(-1)}) {
    // The same close already seen before the read: Connected() is false once the buffered
    // bytes are taken, and the short stream is still no success.
    TZnScriptedIOHandler LHandler;
    LHandler.Script({TZnScriptedIOHandler::Chunk(std::string("\x00\x00\x00\x08", 4) + "abc"),
                     TZnScriptedIOHandler::PeerClose()});
    // The first call buffers the chunk and the second meets the close, so both have happened
    // before ReadStream starts.
    LHandler.CheckForDataOnSource(0);
    LHandler.CheckForDataOnSource(0);
    ASSERT_TRUE(LHandler.ClosedGracefully());
    // With a count from the caller ReadStream does not look for a prefix, so the four bytes are
    // removed here. With -1 they stay, and ReadStream reads the same 8 from them.
    if (LCount == 8) LHandler.InputBuffer()->Remove(4);
    TStringStream LStream;
    EXPECT_THROW(LHandler.ReadStream(&LStream, LCount), EZnConnClosedGracefully) << LCount;
    EXPECT_EQ(LStream.DataString(), "abc") << LCount;
  }
  {
    TZnScriptedIOHandler LHandler;
    // As a signed 32-bit number these bytes are -16. The count is refused before the stream is
    // touched.
    LHandler.Feed({std::string("\xFF\xFF\xFF\xF0", 4)});
    TMemoryStream LStream;
    EXPECT_THROW(LHandler.ReadStream(&LStream), EZnIoHandler) << "a negative count from the peer";
    EXPECT_EQ(LStream.Size(), 0);
  }
}

TEST(ZnIOHandler, ReadProgressCountsConsumedBytes) {
  TZnScriptedIOHandler LHandler;
  std::vector<std::string> LEvents;
  LHandler.OnWorkBegin = [&](TObject*, TWorkMode M, int32_t AMax) {
    LEvents.push_back(Format("begin %d %d", int(M), AMax));
  };
  // ACount is a running total, not the size of the last block: "ab" reports 2, and "cdef" then
  // reports 6.
  LHandler.OnWork = [&](TObject*, TWorkMode M, int32_t ACount) { LEvents.push_back(Format("work %d %d", int(M), ACount)); };
  LHandler.OnWorkEnd = [&](TObject*, TWorkMode M) { LEvents.push_back(Format("end %d", int(M))); };
  LHandler.SetRecvBufferSize(4);
  LHandler.Feed({std::string("\x00\x00\x00\x06", 4) + "ab", "cdef"});
  TStringStream LStream;
  LHandler.ReadStream(&LStream);
  // The 4-byte count is read before the work block opens, so only the content counts.
  EXPECT_EQ(LEvents, (std::vector<std::string>{"begin 0 6", "work 0 2", "work 0 6", "end 0"}));
}

TEST(ZnIOHandler, CaptureUnstuffsDotsAndHonoursItsLimits) {
  {
    TZnScriptedIOHandler LHandler;
    // The first chunk ends right after a dot that belongs to ".c", so a dot may not be taken for
    // the end mark until its whole line has arrived. Of two leading dots one is removed, while the
    // single dot of ".c" stays.
    LHandler.Feed({"a\r\n..b\r\n.", "c\r\n.\r\nafter\r\n"});
    TStringList LList;
    int32_t LCount = -1;
    LHandler.Capture(&LList, LCount);
    EXPECT_EQ(Lines(LList), (std::vector<std::string>{"a", ".b", ".c"}));
    // The line with the end mark is not counted, and the starting value of -1 is overwritten.
    EXPECT_EQ(LCount, 3);
    EXPECT_EQ(LHandler.ReadLn(), "after");
  }
  {
    TZnScriptedIOHandler LHandler;
    LHandler.Feed({"x\r\n..\r\nEND\r\n"});
    TStringStream LStream;
    LHandler.Capture(&LStream, "END", false);
    EXPECT_EQ(LStream.DataString(), "x\r\n..\r\n") << "no unstuffing outside RFC messages";
  }
  {
    TZnScriptedIOHandler LHandler;
    LHandler.SetMaxCapturedLines(2);
    // The first message has exactly the two lines allowed, and its end mark does not count against
    // the limit. The second goes over it with "3".
    LHandler.Feed({"1\r\n2\r\n.\r\n1\r\n2\r\n3\r\n.\r\n"});
    TStringList LList;
    LHandler.Capture(&LList);
    EXPECT_EQ(LList.Count(), 2);
    try {
      LHandler.Capture(&LList);
      FAIL() << "no exception";
    } catch (const EZnMaxCaptureLineExceeded& E) {
      EXPECT_STREQ(E.what(), "Maximum number of line allowed exceeded");
    }
  }
  {
    TZnScriptedIOHandler LHandler;
    LHandler.Feed({"a\r\n"});
    TStringList LList;
    EXPECT_THROW(LHandler.Capture(&LList), EZnReadTimeout) << "a silent peer ends the capture";
    TZnBuffer LNeither;
    int32_t LCount;
    try {
      // PerformCapture chooses its output by the type of the object, and a buffer is neither a
      // string list nor a stream. The script is used up by now, so a read before the type check
      // would raise EZnReadTimeout instead.
      LHandler.PerformCapture(&LNeither, LCount, ".", true);
      FAIL() << "no exception";
    } catch (const EZnObjectTypeNotSupported& E) {
      EXPECT_STREQ(E.what(), "Object type not supported.");
    }
  }
}

TEST(ZnIOHandler, WriteBufferingAndItsThreshold) {
  TZnScriptedIOHandler LHandler;
  LHandler.Open();
  LHandler.WriteBufferOpen(10);
  LHandler.Write(std::string("aaaa"));
  LHandler.Write(std::string("bbbb"));
  EXPECT_TRUE(LHandler.FSent.empty());
  // Eight bytes were below the threshold of 10 and these make twelve. Ten go out and "cc" stays
  // buffered.
  LHandler.Write(std::string("cccc"));
  EXPECT_EQ(LHandler.FSent, (std::vector<std::string>{"aaaabbbbcc"})) << "exactly the threshold from the head";
  // Two bytes kept and 25 new ones make 27: twenty go out as one send, and seven wait for the
  // close.
  LHandler.Write(std::string(25, 'd'));
  ASSERT_EQ(LHandler.FSent.size(), 2u);
  EXPECT_EQ(LHandler.FSent[1], "cc" + std::string(18, 'd')) << "whole thresholds go at once";
  EXPECT_EQ(LHandler.WriteBuffer()->Size(), 7);
  LHandler.WriteBufferClose();
  EXPECT_EQ(LHandler.FSent.back(), "ddddddd");
  EXPECT_FALSE(LHandler.WriteBufferingActive());

  LHandler.FSent.clear();
  LHandler.WriteBufferOpen();
  LHandler.Write(std::string("lost"));
  LHandler.WriteBufferOpen();  // reopening discards
  LHandler.Write(std::string("kept"));
  TStringList LList;
  LList.Add("one");
  LList.Add("two");
  LHandler.Write(&LList, true);  // joins the caller's buffer
  EXPECT_TRUE(LHandler.FSent.empty());
  LHandler.WriteBufferClose();
  EXPECT_EQ(LHandler.FSent, (std::vector<std::string>{std::string("kept\x00\x00\x00\x02one\r\ntwo\r\n", 18)}));

  LHandler.FSent.clear();
  LHandler.WriteBufferOpen();
  LHandler.Write(std::string("gone"));
  // Cancelling drops "gone" and ends the buffering, so the next write does not carry it along.
  LHandler.WriteBufferCancel();
  LHandler.Write(&LList);  // buffered for the call only: one send
  EXPECT_EQ(LHandler.FSent, (std::vector<std::string>{"one\r\ntwo\r\n"}));
  LHandler.FSent.clear();
  LHandler.Write(&LList, true);  // the count shares the send
  TStringList LEmptyList;
  LHandler.Write(&LEmptyList);  // nothing to send
  EXPECT_EQ(LHandler.FSent, (std::vector<std::string>{std::string("\x00\x00\x00\x02one\r\ntwo\r\n", 14)}));
  EXPECT_FALSE(LHandler.WriteBufferingActive());

  // A buffer kept from an earlier buffering starts as a new one would.
  LHandler.WriteBufferOpen();
  // Changes the buffer's settings and attaches an event, so that the checks after the next open
  // can tell a reset buffer from one that was just emptied.
  LHandler.WriteBuffer()->SetGrowthFactor(7);
  LHandler.WriteBuffer()->SetDefaultEncoding(enUTF8);
  int32_t LRemovedBytes = 0;
  LHandler.WriteBuffer()->OnBytesRemoved = [&](TObject*, int32_t ABytes) { LRemovedBytes += ABytes; };
  LHandler.Write(std::string("left"));
  LHandler.WriteBufferClose();
  LHandler.WriteBufferOpen();
  EXPECT_EQ(LHandler.WriteBuffer()->Size(), 0);
  EXPECT_EQ(LHandler.WriteBuffer()->GrowthFactor(), TZnBuffer().GrowthFactor());
  EXPECT_EQ(LHandler.WriteBuffer()->DefaultEncoding(), TZnBuffer().DefaultEncoding());
  EXPECT_FALSE(LHandler.WriteBuffer()->OnBytesRemoved);
  LHandler.WriteBufferClose();
  // The four bytes of "left" were reported when the first close sent them. Reopening then detached
  // the event, which holds a reference to this local variable.
  EXPECT_EQ(LRemovedBytes, 4);
}

TEST(ZnIOHandler, WriteRFCStringsStuffsDots) {
  TZnScriptedIOHandler LHandler;
  LHandler.Open();
  TStringList LList;
  LList.Add(".x");
  LList.Add("y");
  LList.Add("");
  LHandler.WriteRFCStrings(&LList);
  // A line that starts with a dot gets a second one, so it cannot be mistaken for the single dot
  // that ends the message. The empty line stays as a bare line end.
  EXPECT_EQ(LHandler.AllSent(), "..x\r\ny\r\n\r\n.\r\n");
}


TEST(ZnIOHandler, StreamWrites) {
  TZnScriptedIOHandler LHandler;
  LHandler.Open();
  LHandler.SetSendBufferSize(3);
  TStringStream LStream("0123456789");
  // A size of 0 means the whole stream from its start, so this position must have no effect on the
  // bytes sent.
  LStream.SetPosition(5);
  // The whole stream with its count: sent as it is read, a chunk of SendBufferSize bytes at
  // a time, the count with the first chunk.
  LHandler.Write(&LStream, 0, true);
  EXPECT_EQ(LHandler.FSent, (std::vector<std::string>{std::string("\x00\x00\x00\x0A", 4) + "012", "345", "678", "9"}));

  // Inside the caller's write buffering the stream joins the caller's buffer.
  LHandler.FSent.clear();
  LHandler.WriteBufferOpen();
  LStream.SetPosition(0);
  LHandler.Write(&LStream, 4);
  EXPECT_TRUE(LHandler.FSent.empty());
  LHandler.WriteBufferClose();
  // Joined to the caller's buffer, the four bytes leave as one send, although SendBufferSize is 3.
  EXPECT_EQ(LHandler.FSent, (std::vector<std::string>{"0123"}));

  LHandler.FSent.clear();
  LHandler.SetLargeStream(true);
  LStream.SetPosition(7);
  // A size of -1 means the rest from the current position: from 7 that is "789", behind an 8-byte
  // count of 3.
  LHandler.Write(&LStream, -1, true);
  EXPECT_EQ(LHandler.AllSent(), std::string("\x00\x00\x00\x00\x00\x00\x00\x03", 8) + "789");
  LStream.SetPosition(1);
  LHandler.FSent.clear();
  LHandler.Write(&LStream, 2);
  EXPECT_EQ(LHandler.AllSent(), "12");

  LHandler.FSent.clear();
  // The stream gives out four bytes where ten are expected, so the write fails after its first
  // sends.
  ZnTest::TShortStream LShort("abcd", 10);
  try {
    LHandler.Write(&LShort, 0);
    FAIL() << "no exception";
  } catch (const EZnNoDataToRead& E) {
    EXPECT_STREQ(E.what(), "No data to read.");
  }
  EXPECT_EQ(LHandler.AllSent(), "abcd") << "what was read before the stream failed has gone";
  // A failed write must also end the buffering it opened for itself, or later writes would be held
  // back.
  EXPECT_FALSE(LHandler.WriteBufferingActive());

  LHandler.SetLargeStream(false);
  // One byte more than a 32-bit count can hold. It is refused without LargeStream even though this
  // call asks for no count to be sent.
  ZnTest::TShortStream LHuge("", int64_t(MaxInt) + 1);
  EXPECT_THROW(LHandler.Write(&LHuge, 0), EZnIoHandlerRequiresLargeStream);
}

TEST(ZnIOHandler, WriteFile) {
  TZnScriptedIOHandler LHandler;
  LHandler.Open();
  const std::string LMissing = "/nonexistent-dir/none.txt";
  try {
    LHandler.WriteFile(LMissing);
    FAIL() << "no exception";
  } catch (const EZnFileNotFound& E) {
    EXPECT_EQ(E.Message(), "File \"" + LMissing + "\" not found");
  }
  const std::string LFile = testing::TempDir() + "/ZnIOHandlerWriteFile.txt";
  {
    // The inner block destroys the stream, and so closes the file, before WriteFile opens it.
    TFileStream LOut(LFile, fmCreate);
    LOut.WriteBuffer("file body", 9);
  }
  EXPECT_EQ(LHandler.WriteFile(LFile), 9);
  EXPECT_EQ(LHandler.AllSent(), "file body");
  DeleteFile(LFile);
}

TEST(ZnIOHandler, WaitFor) {
  {
    TZnScriptedIOHandler LHandler;
    // "ABC" is spread over two receives, so the search has to find a match that begins in bytes it
    // has already looked at. By default the text is removed but not returned.
    LHandler.Feed({"xyAB", "Crest"});
    EXPECT_EQ(LHandler.WaitFor("ABC"), "xy");
    EXPECT_EQ(LHandler.InputBuffer()->AsString(), "rest");
  }
  struct TCase {
    bool Remove;
    bool Inclusive;
    std::string Result;
    std::string Left;
  };
  // Remove decides what stays in the buffer and Inclusive what is returned, independently of each
  // other. The bytes before the text are taken in all three cases. The fourth combination is the
  // default call above.
  const TCase LCases[] = {
      {true, true, "xyABC", "rest"},
      {false, true, "xyABC", "ABCrest"},
      {false, false, "xy", "ABCrest"},
  };
  for (const TCase& C : LCases) {
    TZnScriptedIOHandler LHandler;
    LHandler.Feed({"xyABCrest"});
    EXPECT_EQ(LHandler.WaitFor("ABC", C.Remove, C.Inclusive), C.Result);
    EXPECT_EQ(LHandler.InputBuffer()->AsString(), C.Left);
  }
  {
    // A slow peer is waited for; once it has closed, the text can no longer come.
    TZnScriptedIOHandler LHandler;
    LHandler.Script({TZnScriptedIOHandler::Silence(), TZnScriptedIOHandler::Silence(),
                     TZnScriptedIOHandler::Chunk("ab!"), TZnScriptedIOHandler::Chunk("cd"),
                     TZnScriptedIOHandler::PeerClose()});
    // The two silent steps do not end the wait, whereas ReadLn would have returned on the first.
    EXPECT_EQ(LHandler.WaitFor("!"), "ab");
    EXPECT_THROW(LHandler.WaitFor("!"), EZnConnClosedGracefully);
    EXPECT_EQ(LHandler.InputBuffer()->AsString(), "cd");
  }
  {
    // No text to wait for is refused at once, not after the peer's first bytes.
    TZnScriptedIOHandler LHandler;
    LHandler.Script({TZnScriptedIOHandler::Silence(), TZnScriptedIOHandler::Chunk("x")});
    try {
      LHandler.WaitFor("");
      FAIL() << "no exception";
    } catch (const EZnException& E) {
      EXPECT_STREQ(E.what(), "Buffer terminator must be specified.");
    }
    EXPECT_EQ(LHandler.FReads, 0);
  }
}

TEST(ZnIOHandler, InputLnEchoesAndEdits) {
  struct TCase {
    std::string Typed;
    std::string Mask;
    int32_t TabWidth;
    int32_t MaxLength;
    std::string Result;
    std::string Echo;
  };
  // With a tab width of 8, a tab after "abc" becomes five spaces, up to column 8; a width of 0
  // keeps the tab. A backspace is echoed as back, space, back, to wipe the character on the
  // screen, and the escape character is dropped. Input past the maximum is neither kept nor
  // echoed: with 6, the tab after "abc" shrinks to three spaces and "def" is lost.
  const TCase LCases[] = {
      {"secret\r\n", "*", 8, -1, "secret", "******\r\n"},
      {"abc\tX\n", "", 8, -1, "abc     X", "abc     X\r\n"},
      {"ab\t\n", "", 0, -1, "ab\t", "ab\t\r\n"},
      {"abx\b\bc\x1B\n", "", 8, -1, "ac", "abx\b \b\b \bc\r\n"},
      {"abcdefgh\n", "", 8, 5, "abcde", "abcde\r\n"},
      {"abc\tdef\n", "", 8, 6, "abc   ", "abc   \r\n"},
  };
  for (const TCase& C : LCases) {
    TZnScriptedIOHandler LHandler;
    LHandler.Feed({C.Typed});
    EXPECT_EQ(LHandler.InputLn(C.Mask, true, C.TabWidth, C.MaxLength), C.Result) << C.Typed;
    EXPECT_EQ(LHandler.AllSent(), C.Echo) << C.Typed;
  }
  TZnScriptedIOHandler LQuiet;
  LQuiet.Feed({"hush\n"});
  // Without echo even the line end is not sent back.
  EXPECT_EQ(LQuiet.InputLn("", false), "hush");
  EXPECT_TRUE(LQuiet.FSent.empty());
}

TEST(ZnIOHandler, InterceptSeesEveryBlockAndMayReplaceIt) {
  TZnConnectionIntercept LIntercept;
  std::vector<std::string> LSeen;
  LIntercept.OnSend = [&](TZnConnectionIntercept*, TZnBytes& ABuffer) {
    LSeen.push_back("send " + std::string(ABuffer.begin(), ABuffer.end()));
    // The buffer comes by reference, so the replacement is what goes out, and it may have a
    // different length.
    ABuffer = TZnBytes{'!'};
  };
  LIntercept.OnReceive = [&](TZnConnectionIntercept*, TZnBytes& ABuffer) {
    LSeen.push_back("recv " + std::string(ABuffer.begin(), ABuffer.end()));
    // Changed before the block enters the input buffer, so ReadLn returns "HI" while LSeen has
    // recorded the original "hi".
    for (uint8_t& LByte : ABuffer) LByte = static_cast<uint8_t>(toupper(LByte));
  };
  LIntercept.OnDisconnect = [&](TZnConnectionIntercept*) { LSeen.push_back("disconnect"); };
  {
    TZnScriptedIOHandler LHandler;
    LHandler.SetIntercept(&LIntercept);
    LHandler.Feed({"hi\n"});
    LHandler.WriteLn("out");
    EXPECT_EQ(LHandler.ReadLn(), "HI");
    EXPECT_EQ(LHandler.AllSent(), "!");
    LHandler.Close();
  }
  // Checked after the handler's block has ended, so a second disconnect from its destructor would
  // show here too. The send comes first because the chunk is not received until ReadLn asks for
  // it.
  EXPECT_EQ(LSeen, (std::vector<std::string>{"send out\r\n", "recv hi\n", "disconnect"}))
      << "closing disconnects the intercept, once per open";

  TZnScriptedIOHandler LHandler;
  {
    // Destroyed while the handler still refers to it. The handler has to drop its pointer then, or
    // its next read or write would call into a dead object.
    TZnConnectionIntercept LShortLived;
    LHandler.SetIntercept(&LShortLived);
  }
  EXPECT_EQ(LHandler.Intercept(), nullptr) << "a destroyed intercept is forgotten";
}

// Adds no behaviour; as a distinct type below TZnScriptedIOHandler it lets the registry test see
// which class was made.
class TZnOtherIOHandler : public TZnScriptedIOHandler {
public:
  using TZnScriptedIOHandler::TZnScriptedIOHandler;
};

// Never registered: the registry is process-wide and keeps what a test added, so only a
// class no test registers shows the missing-class error on every run.
class TZnUnregisteredIOHandler : public TZnScriptedIOHandler {
public:
  using TZnScriptedIOHandler::TZnScriptedIOHandler;
};

TEST(ZnIOHandler, RegistryMakesTheLatestClassOfTheWantedKind) {
  const auto LBase = TZnIOHandlerClass::Of<TZnScriptedIOHandler>("TZnScriptedIOHandler");
  const auto LOther = TZnIOHandlerClass::Of<TZnOtherIOHandler>("TZnOtherIOHandler");
  EXPECT_TRUE(LOther.InheritsFrom(LBase));
  EXPECT_FALSE(LBase.InheritsFrom(LOther));
  try {
    TZnIOHandler::MakeIOHandler(TZnIOHandlerClass::Of<TZnUnregisteredIOHandler>("TZnUnregisteredIOHandler"));
    FAIL() << "no exception";
  } catch (const EZnException& E) {
    EXPECT_STREQ(E.what(), "No IOHandler of type TZnUnregisteredIOHandler is installed.");
  }

  // This also enters LBase in the registry, ahead of LOther. Otherwise the later
  // RegisterIOHandler(LBase) would make it the newest entry, and the first MakeIOHandler check
  // would get the base class.
  TZnIOHandler::SetDefaultClass(LBase);
  TZnIOHandler::RegisterIOHandler(LOther);
  TZnIOHandler::RegisterIOHandler(LBase);  // already there: stays behind LOther
  // A request for a class is met by the latest registered class that is the same or inherits from
  // it, so asking for LBase yields the derived handler.
  EXPECT_NE(dynamic_cast<TZnOtherIOHandler*>(TZnIOHandler::MakeIOHandler(LBase).get()), nullptr);
  EXPECT_NE(dynamic_cast<TZnOtherIOHandler*>(TZnIOHandler::MakeIOHandler(LOther).get()), nullptr);

  TComponent LOwner;
  // Given up by the smart pointer because LOwner, as the owner, frees the handler; keeping both
  // would free it twice.
  TZnIOHandler* LMade = TZnIOHandler::MakeDefaultIOHandler(&LOwner).release();
  // The default class is made exactly as set, although a newer class that inherits from it is
  // registered.
  EXPECT_EQ(LMade->ClassName(), "TZnScriptedIOHandler");
  EXPECT_EQ(LMade->Owner(), &LOwner);
  EXPECT_EQ(LMade->MaxLineLength(), 16384);
  EXPECT_EQ(LMade->RecvBufferSize(), 32768);
}

}  // namespace
}  // namespace Zarn
