/*
 * Tests the text form of a server's bindings and the two editors built on it. FillHandleList
 * parses comma text into a TZnSocketHandles collection and GetListValues writes it back; the
 * property editor and the dialog both carry bindings through that text. One test activates a real
 * server and compares its listening sockets with the text. The dialog is driven through its
 * methods without a GUI, and an execute handler stands in for the user's OK or Cancel.
 */
#include <Zarn/DesignTime/ZnCoreDsnRegister.h>
#include <Zarn/DesignTime/ZnDsnPropEdBinding.h>
#include <Zarn/DesignTime/ZnDsnPropEdBindingVCL.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <Zarn/Core/ZnTCPServer.h>
#include <Zarn/System/ZnStack.h>

#include "Support/ZnTestSupport.h"

namespace Zarn {
namespace {

// Returns what the command wrote to standard output, or an empty string if the pipe could not be
// opened. The tests take empty output as a missing tool or entry and skip.
std::string RunCommand(const std::string& ACommand) {
  std::string LOutput;
  if (FILE* LPipe = popen(ACommand.c_str(), "r")) {
    char LBuffer[4096];
    size_t LRead;
    while ((LRead = fread(LBuffer, 1, sizeof(LBuffer), LPipe)) > 0) LOutput.append(LBuffer, LRead);
    pclose(LPipe);
  }
  return LOutput;
}

// "v4 a:p" / "v6 a:p" per binding, to compare whole collections.
std::vector<std::string> Described(const TZnSocketHandles& AHandles) {
  std::vector<std::string> LResult;
  for (int i = 0; i < AHandles.Count(); ++i) {
    const TZnSocketHandle* LHandle = AHandles.Items(i);
    // No brackets are added here, so the address :: on port 65535 reads "v6 :::65535".
    LResult.push_back(std::string(LHandle->IPVersion() == Zn_IPv6 ? "v6 " : "v4 ") + LHandle->IP() + ":" +
                      std::to_string(LHandle->Port()));
  }
  return LResult;
}

// Each call starts from an empty collection, so no case sees the bindings of the one before.
std::vector<std::string> Filled(const std::string& AText) {
  TZnSocketHandles LHandles(nullptr);
  FillHandleList(AText, LHandles);
  return Described(LHandles);
}

TEST(ZnDsnPropEdBindingTest, CommaTextRules) {
  // Items split at commas and blanks, quotes doubled inside a quoted item, and an empty item
  // after a trailing comma.
  TStringList LList;
  // Without the C++ escapes the text is a b,"c ""d""", and the last comma opens a fourth, empty
  // item.
  LList.SetCommaText("a b,\"c \"\"d\"\"\",");
  ASSERT_EQ(LList.Count(), 4);
  EXPECT_EQ(LList[0], "a");
  EXPECT_EQ(LList[1], "b");
  EXPECT_EQ(LList[2], "c \"d\"");
  EXPECT_EQ(LList[3], "");
}

TEST(ZnDsnPropEdBindingTest, FillHandleList) {
  // The case with an embedded null passes its length, 25, because a string built from the bare
  // literal would end at the null. Its result shows that parsing stops there: port 6 is kept and
  // port 7 is lost.
  const struct {
    std::string Text;
    std::vector<std::string> Bindings;
  } LCases[] = {
      {"127.0.0.1:8080", {"v4 127.0.0.1:8080"}},
      {"127.0.0.1", {}},
      {":80", {}},
      {"127.0.0.1:65536", {}},
      {"127.0.0.1:-1", {}},
      {"127.0.0.1:x", {}},
      {"[::1]", {}},
      {"[]:80", {}},
      {"::1:80", {}},
      {"[::1]:25", {"v6 ::1:25"}},
      {"a,127.0.0.1:1", {"v4 127.0.0.1:1"}},
      {",,", {}},
      {"", {}},
      // IPv4 bindings take a dotted quad only; brackets an IPv6 address only.
      {"[127.0.0.1]:80", {}},
      {"1.2.3:80", {}},
      {"10.0.0.300:80", {}},
      {"127.1:80", {}},
      {"[::ffff:10.0.0.1]:80", {"v6 ::ffff:10.0.0.1:80"}},
      {"0.0.0.0:0,[::]:65535", {"v4 0.0.0.0:0", "v6 :::65535"}},
      {"\"127.0.0.1:1\" 127.0.0.1:2", {"v4 127.0.0.1:1", "v4 127.0.0.1:2"}},
      {" 127.0.0.1:3 , ", {"v4 127.0.0.1:3"}},
      {"\"127.0.0.1:4,127.0.0.1:5\"", {}},
      {std::string("127.0.0.1:6,\0,127.0.0.1:7", 25), {"v4 127.0.0.1:6"}},
      {"\"[.0,:]:0\"", {}},  // no address literal holds a comma
  };
  for (const auto& LCase : LCases) {
    SCOPED_TRACE(LCase.Text);
    EXPECT_EQ(Filled(LCase.Text), LCase.Bindings);
  }
  // The forwarders give the same.
  TZnSocketHandles LHandles(nullptr);
  ZnDsnPropEdBinding::FillHandleList("[::1]:25,127.0.0.1:7", LHandles);
  // Only the IPv6 address gets brackets, which keep its own colons apart from the one before the
  // port.
  EXPECT_EQ(ZnDsnPropEdBinding::GetListValues(LHandles), "[::1]:25,127.0.0.1:7");
}

TEST(ZnDsnPropEdBindingTest, TextRoundTripKeepsBindingsWithoutAnAddress) {
  TZnSocketHandles LHandles(nullptr);
  EXPECT_EQ(GetListValues(LHandles), "");
  LHandles.Add()->SetPort(80);  // made in code: no address
  TZnSocketHandle* LIPv6 = LHandles.Add();
  LIPv6->SetIPVersion(Zn_IPv6);
  LIPv6->SetPort(81);
  TZnSocketHandle* LLoop = LHandles.Add();
  LLoop->SetIPVersion(Zn_IPv6);
  LLoop->SetIP("::1");
  LLoop->SetPort(0);
  const std::string LText = GetListValues(LHandles);
  EXPECT_EQ(LText, "0.0.0.0:80,[::]:81,[::1]:0");
  EXPECT_EQ(Filled(LText), (std::vector<std::string>{"v4 0.0.0.0:80", "v6 :::81", "v6 ::1:0"}));
}

// The expected text comes from the machine's own services data. A getent line such as "smtp 25/tcp
// mail" must give "25: smtp,mail": the name, then the aliases, without the port and protocol
// field.
TEST(ZnDsnPropEdBindingTest, PortDescriptionsAreTheServiceNames) {
  EXPECT_EQ(PortDescription(0), "0: Any");
  for (int LPort : {21, 25}) {
    SCOPED_TRACE(LPort);
    std::istringstream LLine(RunCommand("getent services " + std::to_string(LPort)));
    std::string LName, LPortProto, LAlias, LNames;
    if (!(LLine >> LName >> LPortProto)) GTEST_SKIP() << "getent knows no service on port " << LPort;
    LNames = LName;
    while (LLine >> LAlias) LNames += "," + LAlias;
    EXPECT_EQ(PortDescription(LPort), std::to_string(LPort) + ": " + LNames);
  }
  // Turns a port list entry back into its number; text without a leading digit counts as port 0.
  EXPECT_EQ(LeadingDigits("21: ftp"), "21");
  EXPECT_EQ(LeadingDigits("x21"), "0");
  EXPECT_EQ(LeadingDigits(""), "0");
}

TEST(ZnDsnPropEdBindingTest, AServerListensOnExactlyTheBindingsOfItsText) {
  if (RunCommand("command -v ss").empty()) GTEST_SKIP() << "ss (package iproute2) is not installed";
  TZnTCPServer LServer;
  LServer.OnExecute = [](TZnContext*) {};
  TZnPropEdBinding LEditor;
  LEditor.SetTarget(&LServer, LServer.Bindings());
  // Port 0 lets the system choose a free port, so the test cannot collide with a running service.
  LEditor.SetValue("127.0.0.1:0,[::1]:0");
  ASSERT_EQ(LServer.Bindings()->Count(), 2);
  LServer.SetActive(true);
  // Listening TCP sockets only, with numeric addresses and ports and no header line.
  const std::string LListening = RunCommand("ss -ltnH");
  for (int i = 0; i < 2; ++i) {
    const TZnSocketHandle* LBinding = LServer.Bindings()->Items(i);
    // Activation must write the chosen port back into the binding; the lookups below depend on it.
    ASSERT_GT(LBinding->Port(), 0);
    // The trailing blank ends the port, so :4012 does not match a listener on :40123.
    const std::string LPort = ":" + std::to_string(LBinding->Port()) + " ";
    const std::string LExpected = (i == 0 ? "127.0.0.1" : "[::1]") + LPort;
    EXPECT_NE(LListening.find(LExpected), std::string::npos) << LListening;
    // A listener on a wildcard address would also accept connections from outside the loopback, so
    // each way ss can print one is ruled out for this port.
    EXPECT_EQ(LListening.find("0.0.0.0" + LPort), std::string::npos);
    EXPECT_EQ(LListening.find("*" + LPort), std::string::npos);
    EXPECT_EQ(LListening.find("[::]" + LPort), std::string::npos);
  }
  // The editor reads the live collection, so its text now shows the chosen ports instead of 0.
  EXPECT_EQ(LEditor.GetValue(), GetListValues(*LServer.Bindings()));
  LServer.SetActive(false);
}

// The execute handler is static and outlives a test, while a handler may refer to a test's local
// variables, so it is cleared after each one.
class ZnBindingEditorTest : public ::testing::Test {
protected:
  void TearDown() override { TZnDsnPropEdBindingVCL::SetExecuteHandler(nullptr); }
};

TEST_F(ZnBindingEditorTest, NewSwitchAndDelete) {
  TZnDsnPropEdBindingVCL LDialog;
  // Set before New(), which gives each new binding this port.
  LDialog.SetDefaultPort(8080);
  EXPECT_EQ(LDialog.Selected(), nullptr);
  EXPECT_FALSE(LDialog.EditControlsEnabled());
  EXPECT_FALSE(LDialog.DeleteEnabled());
  EXPECT_EQ(LDialog.PortItems()[0], "0: Any");
  EXPECT_EQ(LDialog.IPv4Addresses()[0], "0.0.0.0");
  EXPECT_EQ(LDialog.IPv4Addresses()[1], "127.0.0.1");
  EXPECT_EQ(LDialog.IPv6Addresses()[0], "::");
  EXPECT_EQ(LDialog.IPv6Addresses()[1], "::1");
  TStringList LGiven;
  LGiven.SetCommaText("10.0.0.1,127.0.0.1");
  LDialog.SetIPv4Addresses(&LGiven);
  EXPECT_EQ(ZnTest::Lines(LDialog.IPv4Addresses()), (std::vector<std::string>{"0.0.0.0", "10.0.0.1", "127.0.0.1"}));

  LDialog.New();
  EXPECT_EQ(ZnTest::Lines(LDialog.BindingItems()), (std::vector<std::string>{"0.0.0.0:8080"}));
  EXPECT_EQ(LDialog.ItemIndex(), 0);
  EXPECT_TRUE(LDialog.EditControlsEnabled());
  EXPECT_TRUE(LDialog.DeleteEnabled());
  EXPECT_EQ(LDialog.AddressIndex(), 0);
  EXPECT_EQ(LDialog.IPVersionIndex(), 0);

  // Index 0 is IPv4 and 1 is IPv6. A switch swaps the address list and resets the binding to the
  // any address of the new version, as the old address would not fit; the port stays 8080.
  LDialog.SetIPVersionIndex(1);
  EXPECT_EQ(LDialog.BindingItems()[0], "[::]:8080");
  EXPECT_EQ(LDialog.AddressItems()[0], "::");
  EXPECT_EQ(LDialog.IPVersionIndex(), 1);
  // Indexes the list now on show, so 1 means ::1 here and not an IPv4 entry.
  LDialog.SelectAddress(1);
  EXPECT_EQ(LDialog.BindingItems()[0], "[::1]:8080");
  LDialog.SetIPVersionIndex(0);
  EXPECT_EQ(LDialog.BindingItems()[0], "0.0.0.0:8080");

  // With the first binding this makes three, and New() selects what it adds, so the port choice
  // below lands on index 2.
  LDialog.New();
  LDialog.New();
  LDialog.SelectPortItem(0);  // 0: Any
  EXPECT_EQ(LDialog.BindingItems()[2], "0.0.0.0:0");
  ASSERT_EQ(LDialog.ItemIndex(), 2);
  LDialog.Delete();  // the last: the new last is selected
  EXPECT_EQ(LDialog.BindingItems().Count(), 2);
  EXPECT_EQ(LDialog.ItemIndex(), 1);
  EXPECT_EQ(LDialog.Selected(), LDialog.Bindings().Items(1));
  // Deleting the first of two keeps index 0, which now names the binding that moved up.
  LDialog.Select(0);
  LDialog.Delete();
  EXPECT_EQ(LDialog.ItemIndex(), 0);
  LDialog.Delete();  // the only one: nothing selected
  EXPECT_EQ(LDialog.ItemIndex(), -1);
  EXPECT_EQ(LDialog.Selected(), nullptr);
  EXPECT_FALSE(LDialog.EditControlsEnabled());
  EXPECT_EQ(LDialog.GetList(), "");
}

// The selected binding follows the box at every key: 8 and then 0 give port 80, and a backspace
// gives 8 again. A refused key returns false and leaves the text alone.
TEST_F(ZnBindingEditorTest, PortBoxTakesLeadingDigits) {
  TZnDsnPropEdBindingVCL LDialog;
  LDialog.New();
  LDialog.SetPortText("");
  EXPECT_TRUE(LDialog.PortKeyPress('8'));
  EXPECT_FALSE(LDialog.PortKeyPress('a'));
  EXPECT_TRUE(LDialog.PortKeyPress('0'));
  EXPECT_EQ(LDialog.PortText(), "80");
  EXPECT_EQ(LDialog.Selected()->Port(), 80);
  EXPECT_TRUE(LDialog.PortKeyPress('\b'));
  EXPECT_EQ(LDialog.Selected()->Port(), 8);
  LDialog.SetPortText("21: ftp");
  EXPECT_EQ(LDialog.Selected()->Port(), 21);
  // A port beyond the range is held but dropped when the text is read back.
  LDialog.SetPortText("99999999999");
  TZnSocketHandles LTarget(nullptr);
  // An existing binding, so that a count of 0 after Apply() shows the target is replaced, not
  // added to.
  LTarget.Add();
  LDialog.Apply(LTarget);
  EXPECT_EQ(LTarget.Count(), 0);
}

TEST_F(ZnBindingEditorTest, EditKeepsEverythingOnCancelAndAppliesOnOK) {
  TZnTCPServer LServer;
  LServer.SetName("Server1");
  LServer.SetDefaultPort(2525);
  LServer.Bindings()->Add();  // the any address, made in code
  TZnPropEdBinding LEditor;
  LEditor.SetTarget(&LServer, LServer.Bindings());
  EXPECT_EQ(LEditor.GetAttributes(), TZnPropertyAttributes{paDialog});
  EXPECT_EQ(LEditor.GetValue(), "0.0.0.0:2525");

  std::string LCaption;
  std::vector<std::string> LShown;
  // Returning false is Cancel. The binding added just before must not reach the server.
  TZnDsnPropEdBindingVCL::SetExecuteHandler([&](TZnDsnPropEdBindingVCL& ADialog) {
    LCaption = ADialog.Caption();
    LShown = ZnTest::Lines(ADialog.BindingItems());
    ADialog.New();
    return false;
  });
  LEditor.Edit();
  EXPECT_EQ(LCaption, "Server1");
  EXPECT_EQ(LShown, (std::vector<std::string>{"0.0.0.0:2525"}));
  ASSERT_EQ(LServer.Bindings()->Count(), 1);
  EXPECT_EQ(LServer.Bindings()->Items(0)->IP(), "");  // untouched, not rewritten

  // Returning true is OK. The dialog starts again from the server's one binding, so the one added
  // before Cancel is gone and the result is two, not three.
  TZnDsnPropEdBindingVCL::SetExecuteHandler([](TZnDsnPropEdBindingVCL& ADialog) {
    ADialog.New();
    ADialog.SetIPVersionIndex(1);
    return true;
  });
  LEditor.Edit();
  EXPECT_EQ(LEditor.GetValue(), "0.0.0.0:2525,[::]:2525");

  TZnDsnPropEdBindingVCL::SetExecuteHandler(nullptr);  // no GUI: nothing changes
  LEditor.Edit();
  EXPECT_EQ(LServer.Bindings()->Count(), 2);
}

}  // namespace
}  // namespace Zarn
