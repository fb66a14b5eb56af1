// Every waiting read (WaitFor, ReadLn, ReadBytes, Capture, ReadStream) on each I/O handler
// class: the stack handler over loopback, whose peer sends a text and closes, and the
// stream handler reading the same text from a stream. Each read finds what it waits for,
// and a read for what never comes ends with the peer's orderly close instead of waiting
// (or spinning) for ever.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <Zarn/Core/ZnIOHandlerStack.h>
#include <Zarn/Core/ZnIOHandlerStream.h>
#include "Core/ZnLoopbackPeer.h"

namespace Zarn {
namespace {

enum THandlerKind { hkStack, hkStream };

// A handler whose source holds ASource and then ends.
class THandlerOver {
public:
  THandlerOver(THandlerKind AKind, const std::string& ASource) {
    if (AKind == hkStream) {
      FHandler = std::make_unique<TZnIOHandlerStream>(nullptr, new TStringStream(ASource), new TStringStream());
    } else {
      FPeer = std::make_unique<ZnTest::TLoopbackPeer>([ASource](int AFd) { ZnTest::WriteAll(AFd, ASource); });
      auto LStack = std::make_unique<TZnIOHandlerStack>();
      LStack->SetHost("127.0.0.1");
      LStack->SetPort(FPeer->Port());
      LStack->SetReadTimeout(10000);  // a read that would hang fails the test instead
      FHandler = std::move(LStack);
    }
    FHandler->Open();
  }
  TZnIOHandler& operator*() const { return *FHandler; }
  TZnIOHandler* operator->() const { return FHandler.get(); }

private:
  std::unique_ptr<ZnTest::TLoopbackPeer> FPeer;  // outlives the handler's connection
  std::unique_ptr<TZnIOHandler> FHandler;
};

class IOHandlerReadsTest : public ::testing::TestWithParam<THandlerKind> {
protected:
  THandlerOver Over(const std::string& ASource) { return THandlerOver(GetParam(), ASource); }
};

TEST_P(IOHandlerReadsTest, WaitFor) {
  THandlerOver LHandler = Over("abcXYZdef");
  EXPECT_EQ(LHandler->WaitFor("XYZ"), "abc");
  EXPECT_THROW(LHandler->WaitFor("QQQ"), EZnConnClosedGracefully) << "the text cannot come any more";
  EXPECT_EQ(LHandler->InputBufferAsString(), "def");
}

TEST_P(IOHandlerReadsTest, ReadLn) {
  THandlerOver LHandler = Over("one\r\ntwo");
  EXPECT_EQ(LHandler->ReadLn(), "one");
  EXPECT_THROW(LHandler->ReadLn(), EZnConnClosedGracefully);
  EXPECT_EQ(LHandler->InputBufferAsString(), "two") << "the unterminated rest stays readable";
}

TEST_P(IOHandlerReadsTest, ReadBytes) {
  THandlerOver LHandler = Over("abcdef");
  TZnBytes LBytes;
  LHandler->ReadBytes(LBytes, 4, false);
  EXPECT_EQ(BytesToString(LBytes), "abcd");
  EXPECT_THROW(LHandler->ReadBytes(LBytes, 4, false), EZnConnClosedGracefully);
  EXPECT_EQ(LHandler->InputBufferAsString(), "ef");
}

TEST_P(IOHandlerReadsTest, Capture) {
  {
    THandlerOver LHandler = Over("a\r\n..b\r\n.\r\nafter\r\n");
    TStringList LLines;
    LHandler->Capture(&LLines);
    EXPECT_EQ(LLines.Text(), "a\r\n.b\r\n");
    EXPECT_EQ(LHandler->ReadLn(), "after");
  }
  THandlerOver LHandler = Over("a\r\nb\r\n");  // no terminating line
  TStringList LLines;
  EXPECT_THROW(LHandler->Capture(&LLines), EZnConnClosedGracefully);
}

TEST_P(IOHandlerReadsTest, ReadStream) {
  {
    const std::string LSource(100000, 'x');
    THandlerOver LHandler = Over(LSource);
    TStringStream LOut;
    LHandler->ReadStream(&LOut, -1, true);  // until the peer closes
    EXPECT_EQ(LOut.DataString(), LSource);
  }
  THandlerOver LHandler = Over(std::string("\x00\x00\x00\x0A", 4) + "12345");  // a count of 10, 5 bytes
  TStringStream LOut;
  EXPECT_THROW(LHandler->ReadStream(&LOut), EZnConnClosedGracefully);
  EXPECT_EQ(LOut.DataString(), "12345") << "what did arrive is kept";
}

INSTANTIATE_TEST_SUITE_P(EachHandlerClass, IOHandlerReadsTest, ::testing::Values(hkStack, hkStream),
                         [](const ::testing::TestParamInfo<THandlerKind>& AInfo) {
                           return std::string(AInfo.param == hkStack ? "Stack" : "Stream");
                         });

}  // namespace
}  // namespace Zarn
