/*
 * Drives the SNPP paging client against scripted peers on loopback and, where Perl has the module,
 * against a real paging server in its own process. A scripted peer answers each command line
 * through a callback and keeps the lines it received, so a test can compare what the client
 * reported with what went over the wire. Tests connect, send and disconnect before they compare
 * the lines, because QUIT belongs to the expected list.
 */
#include <Zarn/Protocols/LineServices/ZnSNPP.h>

#include <gtest/gtest.h>

#include <fstream>

#include <string>
#include <vector>

#include "Protocols/LineServices/ZnLineScriptPeer.h"
#include "Support/ZnPeerProcess.h"

using namespace Zarn;
using ZnTest::TLineScriptPeer;

namespace {

// A paging server: pager ids of seven digits or more are known.
std::string Answer(const std::string& ALine, bool& AClose) {
  // The prefix takes 6 characters, so a length of 13 leaves seven for the id: "PAGER 5551234" is
  // accepted, while "PAGER 12" has 8 and gets the 550.
  if (ALine.rfind("PAGER ", 0) == 0) return ALine.size() >= 13 ? "250 Pager ID Accepted\r\n" : "550 Error, Invalid Pager ID\r\n";
  // Has to stand before the general MESS test, which matches the same lines and would accept them.
  if (ALine.rfind("MESS REJECT", 0) == 0) return "554 Error, failed\r\n";
  if (ALine.rfind("MESS ", 0) == 0) return "250 Message OK\r\n";
  if (ALine == "SEND") return "250 Message Sent Successfully\r\n";
  if (ALine == "RESET") return "250 Reset OK\r\n";
  if (ALine == "QUIT") {
    AClose = true;
    return "221 OK, Goodbye\r\n";
  }
  return "500 Command Not Implemented\r\n";
}

struct TFixture {
  // Members are built in declaration order, so the peer exists before the constructor body asks it
  // for its port.
  TLineScriptPeer Peer{"220 SNPP (V3) Gateway Ready\r\n", Answer};
  TZnSNPP Client;
  std::vector<std::string> Status;
  TFixture() {
    Client.SetHost("127.0.0.1");
    Client.SetPort(Peer.Port());
    Client.SetReadTimeout(5000);
    // Keeps only hsStatusText events, so other status changes don't disturb the counts. The
    // handler captures this, so a fixture must not be copied or moved.
    Client.OnStatus = [this](TObject*, TZnStatus AStatus, const std::string& AText) {
      if (AStatus == hsStatusText) Status.push_back(AText);
    };
  }
};

TEST(ZnSNPP, Defaults) {
  TZnSNPP LClient;
  EXPECT_EQ(LClient.Port(), 7777);
}

TEST(ZnSNPP, SendsAMessage) {
  TFixture F;
  F.Client.Connect();
  F.Client.SendMessage("5551234", "Hello pager");
  F.Client.Reset();
  F.Client.Disconnect();
  EXPECT_FALSE(F.Client.Connected());
  EXPECT_EQ(F.Peer.Lines(), (std::vector<std::string>{"PAGER 5551234", "MESS Hello pager", "SEND", "RESET", "QUIT"}));
  // Accepted replies produce no status text; a refused one does, as the next test shows.
  EXPECT_TRUE(F.Status.empty());
}

// A refused pager id or text is never reported as sent: the reply's exception, after one
// status event; the Boolean steps themselves only answer False.
TEST(ZnSNPP, RefusedStepsRaiseTheReply) {
  // Lines ends at the refused step: a bad pager id stops the client before MESS, a bad text before
  // SEND.
  struct TRow {
    std::string Pager;
    std::string Text;
    int Code;
    std::string Reply;
    std::vector<std::string> Lines;
  } LRows[] = {
      {"12", "Hello", 550, "Error, Invalid Pager ID", {"PAGER 12", "QUIT"}},
      {"5551234", "REJECT this", 554, "Error, failed", {"PAGER 5551234", "MESS REJECT this", "QUIT"}},
  };
  for (const TRow& LRow : LRows) {
    TFixture F;
    F.Client.Connect();
    try {
      F.Client.SendMessage(LRow.Pager, LRow.Text);
      // Records the failure without leaving the test, so the connection is still closed and the
      // next row still runs.
      ADD_FAILURE() << "a refused page returned as sent";
    } catch (const EZnReplyRFCError& E) {
      EXPECT_EQ(E.ErrorCode(), LRow.Code);
      EXPECT_EQ(std::string(E.what()), LRow.Reply);
    }
    EXPECT_EQ(F.Status, (std::vector<std::string>{LRow.Reply}));
    // A refusal leaves the session open, which is why QUIT can still be sent and counted.
    EXPECT_TRUE(F.Client.Connected());
    F.Client.Disconnect();
    EXPECT_EQ(F.Peer.Lines(), LRow.Lines);
  }
  TFixture F;
  F.Client.Connect();
  EXPECT_FALSE(F.Client.Pager("12"));
  F.Client.SendMessage("", "Hello");  // nothing sent
  // The empty text is noticed before the pager id goes out, so no second PAGER line appears below.
  F.Client.SendMessage("5551234", "");
  F.Client.Disconnect();
  EXPECT_EQ(F.Peer.Lines(), (std::vector<std::string>{"PAGER 12", "QUIT"}));
}

TEST(ZnSNPP, RefusedGreetingRaisesAndDisconnects) {
  // The 421 greeting alone makes Connect raise; the callback just ends the session should a line
  // still arrive.
  TLineScriptPeer LPeer("421 Too busy\r\n", [](const std::string&, bool& AClose) {
    AClose = true;
    return std::string();
  });
  TZnSNPP LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(LPeer.Port());
  LClient.SetReadTimeout(5000);
  try {
    LClient.Connect();
    FAIL() << "connected";
  } catch (const EZnSNPPConnectionRefused& E) {
    EXPECT_EQ(E.ErrorCode(), 421);
    EXPECT_STREQ(E.what(), "Too busy");
  }
  EXPECT_FALSE(LClient.Connected());
}

TEST(ZnSNPP, LineBreaksRaiseBeforeAnythingIsSent) {
  TFixture F;
  F.Client.Connect();
  // A lone CR or LF counts as a line break too. The text is checked before PAGER is sent, so the
  // peer sees nothing but QUIT.
  for (const std::string& LText : {std::string("two\r\nlines"), std::string("one\nmore"), std::string("cr\r")}) {
    try {
      F.Client.SendMessage("5551234", LText);
      FAIL() << "sent";
    } catch (const EZnSNPPNoMultiLineMessages& E) {
      EXPECT_STREQ(E.what(), "TZnSNPP Mess command only supports single line Messages.");
    }
  }
  // The length 5 keeps the NUL inside the string, and the split literal stops "\0" and "1" from
  // being read as one octal escape.
  for (const std::string& LPager : {std::string("555\r1234"), std::string("555\n1234"), std::string("555\0" "1", 5)}) {
    try {
      F.Client.SendMessage(LPager, "text");
      FAIL() << "sent";
    } catch (const EZnException& E) {
      EXPECT_STREQ(E.what(), "Line break or NUL in a command argument");
    }
    EXPECT_THROW(F.Client.Pager(LPager), EZnException);
  }
  EXPECT_THROW(F.Client.SNPPMsg(std::string("a\0b", 3)), EZnException);
  F.Client.Disconnect();
  EXPECT_EQ(F.Peer.Lines(), (std::vector<std::string>{"QUIT"}));
}

TEST(ZnSNPP, SendNotAcceptedRaises) {
  TLineScriptPeer LPeer("220 ready\r\n", [](const std::string& ALine, bool& AClose) {
    // PAGER and MESS get 250 here, so the failure comes from the last step alone.
    if (ALine == "SEND") return std::string("554 Failed\r\n");
    if (ALine == "QUIT") AClose = true;
    return std::string(ALine == "QUIT" ? "221 bye\r\n" : "250 ok\r\n");
  });
  TZnSNPP LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(LPeer.Port());
  LClient.SetReadTimeout(5000);
  LClient.Connect();
  try {
    LClient.SendMessage("5551234", "x");
    FAIL();
  } catch (const EZnReplyRFCError& E) {
    EXPECT_EQ(E.ErrorCode(), 554);
  }
  LClient.Disconnect();
}

}  // namespace

// -- A real paging server: Net::SNPP::Server in a private script on a loopback port.

namespace {

// Serves a single client and prints a line per page. Setting $| turns off output buffering,
// without which "ready" could stay in the script's buffer while the test waits for it.
const char* SNPPServerScript = R"(use strict; use Net::SNPP::Server;
my $s = Net::SNPP::Server->new(Port => $ARGV[0]);
$| = 1; print "ready\n";
my $c = $s->client();
for my $p ($s->handle_client($c)) { print "page $p->[0][0] mess=$p->[1]{mess}\n"; }
print "done\n";
)";

TEST(ZnSNPPInterop, AgainstNetSNPPServer) {
  const std::string LPerl = ZnTest::FindProgram("perl");
  std::string LOut;
  if (LPerl.empty() || ZnTest::RunProgram({LPerl, "-MNet::SNPP::Server", "-e", "1"}, LOut) != 0)
    GTEST_SKIP() << "Net::SNPP::Server not installed (package libnet-snpp-perl)";
  ZnTest::TZnTempDir LDir;
  {
    // The inner block closes the stream, so the whole script is on disk before Perl opens it.
    std::ofstream LScript(LDir.File("snpp.pl"));
    LScript << SNPPServerScript;
  }
  const int LPort = ZnTest::ClosedPort();
  ZnTest::TZnPeerProcess LPeer({LPerl, LDir.File("snpp.pl"), std::to_string(LPort)}, LDir.Path());
  ASSERT_TRUE(LPeer.WaitForOutput("ready")) << LPeer.Output();
  TZnSNPP LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(LPort);
  LClient.SetReadTimeout(5000);
  std::vector<std::string> LStatus;
  LClient.OnStatus = [&](TObject*, TZnStatus AStatus, const std::string& AText) {
    if (AStatus == hsStatusText) LStatus.push_back(AText);
  };
  LClient.Connect();
  EXPECT_THROW(LClient.SendMessage("12", "refused"), EZnReplyRFCError);
  EXPECT_EQ(LStatus.size(), 1U);
  // The client rejects the CR itself, so this call adds nothing to the server's session.
  EXPECT_THROW(LClient.SendMessage("555\r1234", "x"), EZnException);
  LClient.SendMessage("5551234", "Hello from the test");
  LClient.Disconnect();
  // The script prints "done" after the client's session has ended, so the output is complete when
  // it is searched below.
  ASSERT_TRUE(LPeer.WaitForOutput("done")) << LPeer.Output();
  EXPECT_NE(LPeer.Output().find("page 5551234 mess=Hello from the test"), std::string::npos) << LPeer.Output();
  EXPECT_EQ(LPeer.Output().find("mess=refused"), std::string::npos) << LPeer.Output();
}

}  // namespace
