// The stream over a connection: writes go out through the connection's I/O handler,
// reads take exactly the count asked, and it has no position.

#include <Zarn/Core/ZnTCPStream.h>

#include <gtest/gtest.h>

#include <Zarn/Core/ZnIOHandlerStream.h>
#include <Zarn/Core/ZnTCPConnection.h>

namespace Zarn {
namespace {

TEST(TCPStream, ReadsAndWritesThroughTheConnection) {
  TStringStream LIn("abcdefgh"), LOut;
  TZnIOHandlerStream LHandler(nullptr, &LIn, &LOut);
  LHandler.SetFreeStreams(false);
  LHandler.Open();
  TZnTCPConnection LConnection;
  LConnection.SetIOHandler(&LHandler);

  TZnTCPStream LStream(&LConnection);
  EXPECT_EQ(LStream.Write("xyz", 3), 3);
  EXPECT_EQ(LOut.DataString(), "xyz");
  char LBuffer[6] = {};
  EXPECT_EQ(LStream.Read(LBuffer, 5), 5);
  EXPECT_EQ(std::string(LBuffer), "abcde");
  EXPECT_EQ(LStream.Seek(2, soBeginning), 0);
  EXPECT_EQ(LStream.Seek(-1, soEnd), 0);
  // More than the connection will ever bring: the peer's end, not a short read.
  EXPECT_THROW(LStream.Read(LBuffer, 4), EZnConnClosedGracefully);
  LConnection.SetIOHandler(nullptr);
}

}  // namespace
}  // namespace Zarn
