/*
 * Checks which component classes each registration table puts on which page, and what can be done
 * with them once registered. Five Register calls fill one TZnDesignRegistry in a fixed order, and
 * small helpers flatten its pages into counts and names for comparison. Other tests create the
 * registered classes through the registry, look up component and property editors for the results,
 * and read /proc to show that construction opens no socket and loads no OpenSSL. The about
 * presenter lives outside the registry, so the test that sets it also clears it.
 */
#include <Zarn/DesignTime/ZnAbout.h>
#include <Zarn/DesignTime/ZnCoreDsnRegister.h>
#include <Zarn/DesignTime/ZnDesignRegistry.h>
#include <Zarn/DesignTime/ZnDsnCoreResourceStrings.h>
#include <Zarn/DesignTime/ZnDsnRegister.h>
#include <Zarn/DesignTime/ZnDsnSASLListEditor.h>
#include <Zarn/DesignTime/ZnRegister.h>
#include <Zarn/DesignTime/ZnRegisterCore.h>
#include <Zarn/DesignTime/ZnSuperCoreRegister.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <Zarn/Core/ZnCmdTCPServer.h>
#include <Zarn/Core/ZnIPMCastClient.h>
#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/Core/ZnUDPServer.h>
#include <Zarn/Protocols/Mail/ZnSMTP.h>
#include <Zarn/Protocols/Names/ZnDNSServer.h>

namespace Zarn {
namespace {

using TPageCounts = std::vector<std::pair<std::string, size_t>>;

// Keeps the registry's page order, so a comparison fails on a moved page as well as on a wrong
// count.
TPageCounts Counts(const TZnDesignRegistry& ARegistry) {
  TPageCounts LResult;
  for (const auto& LPage : ARegistry.Pages()) LResult.emplace_back(LPage.Name, LPage.Classes.size());
  return LResult;
}

// The call order matters: a page takes its place when it is first registered, and later tables
// append to it. Core has I/O Handlers before Intercepts and the protocol table has them the other
// way round; the merged registry follows core.
TZnDesignRegistry Everything() {
  TZnDesignRegistry LRegistry;
  ZnRegisterCore::Register(LRegistry);
  ZnCoreDsnRegister::Register(LRegistry);
  ZnRegister::Register(LRegistry);
  ZnDsnRegister::Register(LRegistry);
  ZnSuperCoreRegister::Register(LRegistry);
  return LRegistry;
}

// Names stay in registration order, which lets the tests pin single classes by index.
std::vector<std::string> Names(const TZnDesignRegistry::TPage& APage) {
  std::vector<std::string> LResult;
  for (const auto& LClass : APage.Classes) LResult.push_back(LClass.ClassName());
  return LResult;
}

// Each table is first registered alone, then all go into one registry, where the counts of a
// shared page must add up: Zarn Clients holds 5 core and 36 protocol classes, 41 together, and
// Zarn Misc 5 + 24 = 29. A class added to a shared page changes both its table's count and the
// merged one.
TEST(ZnDesignRegistryTest, EachTableHasItsPagesInOrder) {
  TZnDesignRegistry LCore;
  ZnRegisterCore::Register(LCore);
  EXPECT_EQ(Counts(LCore), (TPageCounts{{"Zarn Clients", 5},
                                        {"Zarn Servers", 5},
                                        {"Zarn I/O Handlers", 3},
                                        {"Zarn Intercepts", 7},
                                        {"Zarn Misc", 5}}));
  TZnDesignRegistry LProtocols;
  ZnRegister::Register(LProtocols);
  EXPECT_EQ(Counts(LProtocols), (TPageCounts{{"Zarn Clients", 36},
                                             {"Zarn Servers", 41},
                                             {"Zarn Intercepts", 2},
                                             {"Zarn I/O Handlers", 2},
                                             {"Zarn SASL", 8},
                                             {"Zarn Misc", 24}}));
  TZnDesignRegistry LSuperCore;
  ZnSuperCoreRegister::Register(LSuperCore);
  // An ASSERT, because Pages()[0] below would be out of range in an empty registry.
  ASSERT_EQ(LSuperCore.Pages().size(), 1u);
  EXPECT_EQ(Names(LSuperCore.Pages()[0]),
            (std::vector<std::string>{"TZnSchedulerOfFiber", "TZnFiberWeaverInline", "TZnFiberWeaverThreaded"}));
  EXPECT_EQ(LSuperCore.Pages()[0].Name, "Zarn Super Core");

  // Both deliverables share the five common pages; the core classes come first.
  TZnDesignRegistry LAll = Everything();
  EXPECT_EQ(Counts(LAll), (TPageCounts{{"Zarn Clients", 41},
                                       {"Zarn Servers", 46},
                                       {"Zarn I/O Handlers", 5},
                                       {"Zarn Intercepts", 9},
                                       {"Zarn Misc", 29},
                                       {"Zarn SASL", 8},
                                       {"Zarn Super Core", 3}}));
  const auto LServers = Names(*LAll.FindPage(RSRegZarnServers));
  EXPECT_EQ(LServers.front(), "TZnUDPServer");
  // Index 5 is the first protocol server, since the five core servers hold 0 to 4. The later
  // indexes are written as 5 plus the position in the protocol table, so 5 + 26 is its 27th
  // server.
  EXPECT_EQ(LServers[5], "TZnChargenServer");
  EXPECT_EQ(LServers.back(), "TZnWhoIsServer");
  EXPECT_EQ(LServers[5 + 5], "TZnDISCARDServer");
  EXPECT_EQ(LServers[5 + 26], "TZnQotdUDPServer");
  const auto LMisc = Names(*LAll.FindPage(RSRegZarnMisc));
  EXPECT_EQ(LMisc[1], "TZnAntiFreeze");
  EXPECT_EQ(LMisc.back(), "TZnVCard");
}

// Registering the same table twice leaves Zarn Clients at 5, not 10. Duplicates are judged per
// page: TZnTCPClient is new to Zarn Misc, which grows from 5 to 6.
TEST(ZnDesignRegistryTest, ASecondRegistrationOnOnePageIsIgnored) {
  TZnDesignRegistry LRegistry;
  ZnRegisterCore::Register(LRegistry);
  ZnRegisterCore::Register(LRegistry);
  LRegistry.RegisterComponents(RSRegZarnMisc, {ZnComponentClass<TZnTCPClient>("TZnTCPClient")});
  EXPECT_EQ(Counts(LRegistry)[0].second, 5u);
  EXPECT_EQ(Counts(LRegistry)[4].second, 6u);  // another page may hold it too
}

// The vectors are compared element by element, so Pending() must give its names in page order and,
// within a page, in registration order.
TEST(ZnDesignRegistryTest, TheClassesWithoutAMakerAreThePendingOnes) {
  TZnDesignRegistry LAll = Everything();
  std::vector<std::string> LWithout;
  for (const auto& LPage : LAll.Pages())
    for (const auto& LClass : LPage.Classes)
      if (!LClass.Assigned()) LWithout.push_back(LClass.ClassName());
  EXPECT_EQ(LWithout, ZnRegister::Pending());
}

// Each descriptor in /proc/self/fd is a symbolic link, and a socket's target reads like
// socket:[12345]. The entries . and .. are no links, so readlink fails on them and they are not
// counted.
int OpenSockets() {
  int LCount = 0;
  if (DIR* LDir = opendir("/proc/self/fd")) {
    while (dirent* LEntry = readdir(LDir)) {
      char LTarget[256];
      const std::string LPath = std::string("/proc/self/fd/") + LEntry->d_name;
      const ssize_t LLen = readlink(LPath.c_str(), LTarget, sizeof(LTarget) - 1);
      // readlink writes no terminating null, so the string is built from the returned length.
      if (LLen > 0 && std::string(LTarget, static_cast<size_t>(LLen)).rfind("socket:", 0) == 0) ++LCount;
    }
    closedir(LDir);
  }
  return LCount;
}

// The memory map names the file behind a mapped region, so a library loaded at run time shows up
// as well as one linked in.
bool OpenSSLLoaded() {
  std::ifstream LMaps("/proc/self/maps");
  std::string LLine;
  while (std::getline(LMaps, LLine))
    if (LLine.find("libssl") != std::string::npos || LLine.find("libcrypto") != std::string::npos) return true;
  return false;
}

TEST(ZnDesignRegistryTest, EveryClassConstructsWithoutSocketsAndGetsTheAboutVerb) {
  std::vector<std::pair<std::string, std::string>> LShown;
  SetAboutPresenter([&](const TfrmAbout& ABox) { LShown.emplace_back(ABox.ProductName(), ABox.Version()); });
  TZnDesignRegistry LAll = Everything();
  // Some components keep files in the working directory when destroyed (the address
  // watcher's history): they are made in a directory of their own.
  char LDir[] = "/tmp/ZnDesignRegistryTest.XXXXXX";
  // mkdtemp replaces the X's in place, so from here on LDir holds the real path.
  ASSERT_NE(mkdtemp(LDir), nullptr);
  char LOldDir[4096];
  ASSERT_NE(getcwd(LOldDir, sizeof(LOldDir)), nullptr);
  ASSERT_EQ(chdir(LDir), 0);
  // A baseline, so that sockets already open in the test process do not count against the
  // components.
  const int LSocketsBefore = OpenSockets();
  size_t LMade = 0, LRegistered = 0;
  for (const auto& LPage : LAll.Pages())
    for (const auto& LClass : LPage.Classes) {
      // Counted before the skip, so the total includes the classes without a maker.
      ++LRegistered;
      if (!LClass.Assigned()) continue;
      SCOPED_TRACE(LClass.ClassName());
      std::unique_ptr<TComponent> LComponent = LClass.Create(nullptr);
      ASSERT_NE(LComponent, nullptr);
      EXPECT_EQ(OpenSockets(), LSocketsBefore);
      const TZnComponentEditorClass LEditorClass = LAll.ComponentEditorFor(LComponent.get());
      ASSERT_TRUE(LEditorClass.Assigned());
      // Declared after the component, so the editor, which was given a pointer to it, is destroyed
      // first.
      std::unique_ptr<TZnComponentEditor> LEditor = LEditorClass.Create(LComponent.get());
      EXPECT_EQ(LEditor->GetVerbCount(), 1);
      EXPECT_EQ(LEditor->GetVerb(0), "About &Velmora (Zarn) 10.1.5...");
      EXPECT_EQ(LEditor->GetVerb(1), "");
      // Every component with bindings gets their editor.
      TComponent* LMadeOne = LComponent.get();
      // Compared for equality, so the check works both ways: a component outside these four
      // families must get no Bindings editor.
      const bool LHasBindings = dynamic_cast<TZnCustomTCPServer*>(LMadeOne) || dynamic_cast<TZnUDPServer*>(LMadeOne) ||
                                dynamic_cast<TZnIPMCastClient*>(LMadeOne) || dynamic_cast<TZnDNSServer*>(LMadeOne);
      EXPECT_EQ(LAll.PropertyEditorFor("TZnSocketHandles", LMadeOne, "Bindings").Assigned(), LHasBindings);
      ++LMade;
    }
  // The merged pages hold 141 entries, so 141 less the pending ones must have been made.
  EXPECT_EQ(LMade, LRegistered - ZnRegister::Pending().size());
  EXPECT_FALSE(OpenSSLLoaded());
  // Leaves the temporary directory before it is removed; the process would otherwise stay in a
  // deleted one.
  EXPECT_EQ(chdir(LOldDir), 0);
  std::filesystem::remove_all(LDir);

  TZnTCPClient LClient;
  auto LEditor = LAll.ComponentEditorFor(&LClient).Create(&LClient);
  // There is one verb, number 0, so number 1 must do nothing.
  LEditor->ExecuteVerb(1);
  EXPECT_TRUE(LShown.empty());
  LEditor->ExecuteVerb(0);
  EXPECT_EQ(LShown, (std::vector<std::pair<std::string, std::string>>{{"Velmora (Zarn)", "Version 10.1.5"}}));
  // The presenter holds a reference to LShown, so it is cleared while that vector still exists.
  SetAboutPresenter(nullptr);
  LEditor->ExecuteVerb(0);  // no presenter: nothing shown, nothing raised
  EXPECT_EQ(LShown.size(), 1u);
}

// Never registered itself, so an editor found for it can only come through its base class.
class TSMTPOfOurOwn : public TZnSMTP {
public:
  using TZnSMTP::TZnSMTP;
};

TEST(ZnDesignRegistryTest, PropertyEditorsServeTheirClassesAndDescendants) {
  TZnDesignRegistry LAll = Everything();
  TZnCmdTCPServer LCmdServer;
  TZnUDPServer LUDPServer;
  TZnTCPClient LClient;
  TSMTPOfOurOwn LSMTP;
  EXPECT_STREQ(LAll.PropertyEditorFor("TZnSocketHandles", &LCmdServer, "Bindings").ClassName(), "TZnPropEdBinding");
  EXPECT_STREQ(LAll.PropertyEditorFor("TZnSocketHandles", &LUDPServer, "Bindings").ClassName(), "TZnPropEdBinding");
  // Property type and component must both fit: a client gets no bindings editor, and a TCP server
  // gets none for SASL entries.
  EXPECT_FALSE(LAll.PropertyEditorFor("TZnSocketHandles", &LClient, "Bindings").Assigned());
  EXPECT_FALSE(LAll.PropertyEditorFor("TZnSASLEntries", &LCmdServer).Assigned());
  const TZnPropertyEditorClass LSASL = LAll.PropertyEditorFor("TZnSASLEntries", &LSMTP, "SASLMechanisms");
  ASSERT_TRUE(LSASL.Assigned());
  auto LEditor = LSASL.Create();
  LEditor->SetTarget(&LSMTP, &LSMTP.SASLMechanisms());
  EXPECT_EQ(LEditor->GetAttributes(), TZnPropertyAttributes{paDialog});
  EXPECT_EQ(LEditor->GetValue(), "");
  EXPECT_EQ(dynamic_cast<TZnPropEdSASL*>(LEditor.get()) != nullptr, true);
}

}  // namespace
}  // namespace Zarn
