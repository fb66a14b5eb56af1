// The stream I/O handler: reading lines from one stream and writing to another, the stream
// type chosen by the streams given, blocks of at most 32768 bytes, the end of the stream.

#include <Zarn/Core/ZnIOHandlerStream.h>

#include <gtest/gtest.h>

#include <vector>

namespace Zarn {
namespace {

TEST(IOHandlerStream, ReadsLinesFromOneStreamAndWritesToAnother) {
  auto LIn = new TStringStream("first\r\nsecond\nlast");
  auto LOut = new TStringStream();
  TZnIOHandlerStream LHandler(nullptr, LIn, LOut);
  EXPECT_EQ(LHandler.StreamType(), stReadWrite);
  LHandler.Open();
  EXPECT_TRUE(LHandler.Connected());
  EXPECT_EQ(LHandler.ReadLn(), "first");
  LHandler.WriteLn("one");
  EXPECT_EQ(LHandler.ReadLn(), "second");
  LHandler.Write(std::string("two"));
  EXPECT_EQ(LOut->DataString(), "one\r\ntwo");

  // The end of the receive stream is the peer's close: an unterminated line does not wait
  // forever, and its bytes stay readable.
  EXPECT_THROW(LHandler.ReadLn(), EZnConnClosedGracefully);
  EXPECT_EQ(LHandler.InputBufferAsString(), "last");
  LHandler.Close();  // frees both streams (FreeStreams)
  EXPECT_EQ(LHandler.ReceiveStream(), nullptr);
  EXPECT_FALSE(LHandler.Connected());
}

TEST(IOHandlerStream, ReceiveOnlyReadsInBlocks) {
  auto LIn = new TStringStream(std::string(70000, 'x'));
  TZnIOHandlerStream LHandler(nullptr, LIn, nullptr);
  EXPECT_EQ(LHandler.StreamType(), stRead);
  LHandler.Open();
  EXPECT_TRUE(LHandler.Connected());
  std::vector<int32_t> LCounts;
  while (LHandler.Readable(0)) LCounts.push_back(LHandler.ReadFromSource(false, -1, false));
  EXPECT_EQ(LCounts, (std::vector<int32_t>{32768, 32768, 4464}));
  EXPECT_EQ(LHandler.InputBuffer()->Size(), 70000);
}

TEST(IOHandlerStream, SendOnlyWritesEveryBlock) {
  TStringStream LOut;
  TZnIOHandlerStream LHandler(nullptr, nullptr, &LOut);
  LHandler.SetFreeStreams(false);
  EXPECT_EQ(LHandler.StreamType(), stWrite);
  LHandler.Open();
  EXPECT_TRUE(LHandler.Connected());
  LHandler.WriteLn("a");
  LHandler.Write(ToBytes("bc", enANSI));
  EXPECT_EQ(LOut.DataString(), "a\r\nbc");
  // Nothing to read from: a read ends instead of waiting.
  TZnBytes LBytes;
  EXPECT_THROW(LHandler.ReadBytes(LBytes, 1), EZnConnClosedGracefully);
  LHandler.Close();
  EXPECT_EQ(LHandler.SendStream(), &LOut);  // not freed
}

TEST(IOHandlerStream, OnGetStreamsSuppliesTheStreamsAtOpen) {
  TZnIOHandlerStream LHandler;
  LHandler.OnGetStreams = [](TZnIOHandlerStream*, TStream*& VReceive, TStream*& VSend) {
    VReceive = new TStringStream("hello\n");
    VSend = new TStringStream();
  };
  EXPECT_FALSE(LHandler.Connected());
  LHandler.Open();
  EXPECT_TRUE(LHandler.Connected());
  EXPECT_EQ(LHandler.ReadLn(), "hello");
  LHandler.WriteLn("back");
  EXPECT_EQ(static_cast<TStringStream*>(LHandler.SendStream())->DataString(), "back\r\n");
}

}  // namespace
}  // namespace Zarn
