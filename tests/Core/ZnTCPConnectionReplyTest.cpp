/*
 * Tests the limit on the number of lines in one reply, with a peer that never sends a last line
 * and with one whose reply is exactly as long as allowed. Running past the limit raises an error
 * that keeps the reply's code, and closes the connection.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>

#include <Zarn/Core/ZnReplyRFC.h>
#include <Zarn/Core/ZnTCPClient.h>
#include "ZnLoopbackPeer.h"

namespace Zarn {
namespace {

using ZnTest::TLoopbackPeer;

// Sends continuation lines of one reply until the client goes away.
void EndlessReply(int AFd) {
  std::string LBlock;
  for (int I = 0; I < 512; ++I) LBlock += "200-more\r\n";
  // MSG_NOSIGNAL makes a send to a closed connection return an error, which ends the loop; without
  // it the signal would by default end the whole test program.
  while (send(AFd, LBlock.data(), LBlock.size(), MSG_NOSIGNAL) > 0) {
  }
}

TEST(ZnTCPConnectionReply, AReplyWithoutEndStopsAtTheBoundAndClosesTheConnection) {
  for (const int32_t LBound : {TZnTCPConnection::DefaultMaxReplyLines, 1000}) {
    TLoopbackPeer LPeer(EndlessReply);
    TZnTCPClient LClient;
    EXPECT_EQ(LClient.MaxReplyLines(), TZnTCPConnection::DefaultMaxReplyLines);
    LClient.SetMaxReplyLines(LBound);
    LClient.SetReadTimeout(5000);
    LClient.Connect("127.0.0.1", LPeer.Port());
    try {
      LClient.GetResponse(200);
      ADD_FAILURE() << "a reply without end was taken";
    } catch (const EZnReplyRFCTooLong& E) {
      EXPECT_EQ(E.ErrorCode(), 200);
      EXPECT_EQ(std::string(E.what()), "The reply ran past " + std::to_string(LBound) +
                                           " lines without its last line; the connection was closed.");
    }
    EXPECT_FALSE(LClient.Connected());
  }
}

TEST(ZnTCPConnectionReply, AReplyOfExactlyTheBoundIsRead) {
  TLoopbackPeer LPeer([](int AFd) {
    std::string LReply;
    for (int I = 1; I < 50; ++I) LReply += "250-line " + std::to_string(I) + "\r\n";
    ZnTest::WriteAll(AFd, LReply + "250 last\r\n251-one\r\n251 two\r\n");
    std::string LIgnored;
    // Holds the connection open until the client leaves.
    ZnTest::ReadLine(AFd, LIgnored);
  });
  TZnTCPClient LClient;
  LClient.SetMaxReplyLines(50);
  LClient.SetReadTimeout(5000);
  LClient.Connect("127.0.0.1", LPeer.Port());
  EXPECT_EQ(LClient.GetResponse(250), 250);
  EXPECT_EQ(LClient.LastCmdResult().Text().Count(), 50);
  EXPECT_EQ(LClient.GetResponse(251), 251);
  // 0 is no bound.
  LClient.SetMaxReplyLines(0);
  EXPECT_EQ(LClient.MaxReplyLines(), 0);
}

}  // namespace
}  // namespace Zarn
