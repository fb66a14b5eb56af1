// The FTP client's session against a scripted peer (python3): the greeting and multi-line
// replies, the login dialogues of every proxy type, AUTH with tAuto, FEAT and what it
// switches, one-time-password challenges, SITE ZONE, CCC, and the refusal of command
// arguments that hold CR, LF or NUL.
#include <Zarn/Protocols/FileTransfer/ZnFTP.h>

#include <gtest/gtest.h>

#include <Zarn/Core/ZnIOHandlerStream.h>
#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>
#include <Zarn/Protocols/Foundation/ZnCompressorZLibEx.h>

#include "Protocols/FileTransfer/ZnFTPScriptedServer.h"
#include "Protocols/Foundation/ZnSSLTestSupport.h"

namespace Zarn {
namespace {

using ZnTest::TFTPScriptedServer;
using TRows = std::vector<std::pair<std::string, std::string>>;
using TLines = std::vector<std::string>;

// The server is a function-local static, started by the first call and shared by all tests in the
// program, so a test has to script its own session before it connects.
TFTPScriptedServer& Server() {
  static TFTPScriptedServer LServer;
  return LServer;
}

// A server that accepts any login.
TRows Welcoming(TRows AExtra = {}) {
  // The caller's rows go in front of the base rows, and the tests rely on the earlier row winning:
  // {"PASS", "332 Need account"} has to be found before the base "230 Logged in", and "SITE ZONE"
  // before the shorter "SITE".
  TRows LRows = std::move(AExtra);
  // The doubled backslash leaves a backslash and an n in the row, which the scripted server sends
  // as a line break. The FEAT reply lists CLNT, but a client without a name sends no CLNT command,
  // so the expected logs do not show one.
  const TRows LBase = {{"greeting", "220 Scripted FTP"},
                       {"USER", "331 Password required"},
                       {"PASS", "230 Logged in"},
                       {"ACCT", "230 Account ok"},
                       {"SITE", "200 Site ok"},
                       {"OPEN", "200 Open ok"},
                       {"FEAT", "211-Features:\\n EPSV\\n EPRT\\n CLNT\\n211 End"},
                       {"SYST", "215 UNIX Type: L8"},
                       {"TYPE", "200 Type set"},
                       {"QUIT", "221 Bye"}};
  LRows.insert(LRows.end(), LBase.begin(), LBase.end());
  return LRows;
}

// Each test gets a new TZnFTP, while the server behind it is shared. Settings made on FTP
// therefore last for all connects of one test but do not reach the next test.
class ZnFTPTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A server that could not start skips the test instead of failing it. TearDown still runs
    // after a skip, so it has to cope with a client that never connected.
    if (!Server().Error().empty()) GTEST_SKIP() << Server().Error();
    FTP.SetHost("127.0.0.1");
    FTP.SetPort(Server().Port());
    FTP.SetUsername("user");
    FTP.SetPassword("pass");
    // A reply that never comes ends the read after 5 seconds instead of the default 60000 ms that
    // SettingRules checks.
    FTP.SetReadTimeout(5000);
  }
  void TearDown() override {
    // A test may leave the session broken, and an exception from Disconnect would then be reported
    // as a second failure that hides the first.
    try {
      if (FTP.Connected()) FTP.Disconnect();
    } catch (const std::exception&) {
    }
  }
  TLines Received() { return Server().Received(); }

  TZnFTP FTP;
};

TEST_F(ZnFTPTest, MultiLineRepliesEndOnlyAtTheirOwnCode) {
  // A middle line "230 x" and an indented line inside a 220 reply: neither ends it.
  Server().Script({{"greeting", "220-Welcome\\n230 x\\n  indented\\n220 Ready"}, {"NOOP", "200 ok"}, {"QUIT", "221 Bye"}});
  // Without the automatic login, Connect stops after the greeting, so the log holds just NOOP and
  // QUIT.
  FTP.SetAutoLogin(false);
  FTP.Connect();
  EXPECT_EQ(FTP.Greeting().NumericCode(), 220);
  // The code and its separator are removed from the first and last line, and "  indented" loses
  // its leading blanks. "230 x" stays whole, because 230 is not the code this reply was opened
  // with.
  EXPECT_EQ(ZnTest::Lines(FTP.Greeting().Text()), (TLines{"Welcome", "230 x", "indented", "Ready"}));
  EXPECT_EQ(FTP.Quote("NOOP"), 200);  // the next reply is read in step
  FTP.Disconnect();
  EXPECT_EQ(Received(), (TLines{"NOOP", "QUIT"}));

  // A bare code with neither separator nor text is a complete reply. Its text is one empty line,
  // not an empty list.
  Server().Script({{"greeting", "220"}, {"QUIT", "221 Bye"}});
  FTP.Connect();
  EXPECT_EQ(FTP.Greeting().NumericCode(), 220);
  EXPECT_EQ(ZnTest::Lines(FTP.Greeting().Text()), (TLines{""}));
}

TEST_F(ZnFTPTest, AReplyBeyondTheLineBoundIsRefused) {
  // A row that starts with an exclamation mark is an instruction to the scripted server, not reply
  // text.
  Server().Script({{"greeting", "!FLOOD 100001"}});
  FTP.SetAutoLogin(false);
  EXPECT_THROW(FTP.Connect(), EZnReplyRFCTooLong);
  // The exception comes out of Connect itself, so Connect has to close the connection; the caller
  // has had no chance to.
  EXPECT_FALSE(FTP.Connected());
}

// One row of the proxy table: the settings to apply and the exact login lines they must produce.
// An empty ProxyUser leaves out the proxy's own USER and PASS lines.
struct TProxyCase {
  const char* Name;
  TZnFtpProxyType Type;
  const char* ProxyUser;
  // Zero means that the client connects straight to the scripted server. Any other value is the
  // port of the target "ftp.example", with the scripted server acting as the proxy in front of it.
  int32_t TargetPort;
  TLines Login;  // the lines before FEAT
};

TEST_F(ZnFTPTest, ProxyDialogues) {
  // The target's port is written only when it differs from 21: 2121 gives "ftp.example:2121",
  // while 21 gives plain "ftp.example". The first row has a proxy user as well, to show that
  // fpcmNone ignores it.
  const TProxyCase LCases[] = {
      {"none", fpcmNone, "puser", 0, {"USER user", "PASS pass"}},
      {"user-site", fpcmUserSite, "puser", 2121,
       {"USER puser", "PASS ppass", "USER user@ftp.example:2121", "PASS pass"}},
      {"user-site without proxy user", fpcmUserSite, "", 2121, {"USER user@ftp.example:2121", "PASS pass"}},
      {"user-site port 21", fpcmUserSite, "", 21, {"USER user@ftp.example", "PASS pass"}},
      {"site", fpcmSite, "puser", 2121, {"USER puser", "PASS ppass", "SITE ftp.example:2121", "USER user", "PASS pass"}},
      {"open", fpcmOpen, "puser", 2121, {"USER puser", "PASS ppass", "OPEN ftp.example:2121", "USER user", "PASS pass"}},
      {"user-pass", fpcmUserPass, "puser", 2121, {"USER user@puser@ftp.example:2121", "PASS pass@ppass"}},
      {"transparent", fpcmTransparent, "puser", 0, {"USER puser", "PASS ppass", "USER user", "PASS pass"}},
      {"firewall id", fpcmUserHostFireWallID, "puser", 2121,
       {"USER user@ftp.example:2121 puser", "PASS pass", "ACCT ppass"}},
      {"novell border", fpcmNovellBorder, "puser", 2121, {"USER puser$user$ftp.example:2121", "PASS ppass$pass"}},
  };
  // The same client object serves all rows, so each pass must set the host, port and proxy again
  // or it would inherit those of the row before.
  for (const TProxyCase& C : LCases) {
    SCOPED_TRACE(C.Name);
    // The firewall-id dialogue answers its own account step.
    Server().Script(Welcoming(C.Type == fpcmUserHostFireWallID ? TRows{{"PASS", "332 Need account"}} : TRows{}));
    TZnFtpProxySettings LProxy;
    LProxy.ProxyType = C.Type;
    LProxy.UserName = C.ProxyUser;
    LProxy.Password = "ppass";
    if (C.TargetPort != 0) {
      LProxy.Host = "127.0.0.1";
      LProxy.Port = Server().Port();
      // This name is only ever passed on to the proxy inside a command. The connect can succeed
      // only if the client dials LProxy.Host and does not try to reach the target itself.
      FTP.SetHost("ftp.example");
      FTP.SetPort(C.TargetPort);
    } else {
      FTP.SetHost("127.0.0.1");
      FTP.SetPort(Server().Port());
    }
    FTP.SetProxySettings(LProxy);
    FTP.Connect();
    EXPECT_EQ(FTP.Host(), C.TargetPort != 0 ? "ftp.example" : "127.0.0.1");  // restored after the proxy connect
    FTP.Disconnect();
    TLines LExpected = C.Login;
    // After the login, the session runs the same way for each type. The "none" row, for example,
    // must log USER user, PASS pass, FEAT, TYPE I, SYST, QUIT.
    for (const char* L : {"FEAT", "TYPE I", "SYST", "QUIT"}) LExpected.push_back(L);
    EXPECT_EQ(Received(), LExpected);
  }
}

TEST_F(ZnFTPTest, ProxyTypesWithoutADialogue) {
  Server().Script(Welcoming());
  // This type has no FTP login dialogue, so Connect must raise and leave no open connection
  // behind.
  FTP.ProxySettings().ProxyType = fpcmHttpProxyWithFtp;
  EXPECT_THROW(FTP.Connect(), EZnSocksServerCommandError);
  EXPECT_FALSE(FTP.Connected());
  Server().Received();
  Server().Script(Welcoming());
  FTP.ProxySettings().ProxyType = fpcmCustomProxy;
  // The custom type leaves the whole login to the event, so without a handler Connect cannot go
  // on.
  EXPECT_THROW(FTP.Connect(), EZnFTPOnCustomFTPProxyRequired);
  Server().Received();
  Server().Script(Welcoming());
  // The handler replaces the built-in login: the client adds no USER or PASS of its own, and the
  // log starts with "USER custom".
  FTP.OnCustomFTPProxy = [this](TObject*) { FTP.SendCmd("USER custom", 230); };
  // The handler asks for reply code 230, but the base row answers USER with 331, so USER needs a
  // row of its own here.
  Server().Script(Welcoming({{"USER", "230 ok"}}));
  FTP.Connect();
  FTP.Disconnect();
  EXPECT_EQ(Received(), (TLines{"USER custom", "FEAT", "TYPE I", "SYST", "QUIT"}));
}

TEST_F(ZnFTPTest, FeaturesSwitchTheSessionOnAndOff) {
  Server().Script(Welcoming({{"FEAT",
                              "211-Features:\\n EPSV\\n EPRT\\n MLSD\\n CLNT\\n LANG EN*;FR\\n AUTH TLS;SSL\\n "
                              "MODE Z\\n SITE ZONE;CHMOD\\n211 End"},
                             {"CLNT", "200 Noted"},
                             {"SITE ZONE", "210 UTC+120"}}));
  // These two settings are only wishes. A feature becomes active when it is both asked for here
  // and listed in the FEAT reply, which the second connect below shows with the same settings and
  // a failed FEAT.
  FTP.SetUseExtensionDataPort(true);
  FTP.SetUseMLIS(true);
  // Blanks around the name and its second word do not reach the server: the command in the log is
  // "CLNT Zarn 1.0".
  FTP.ClientInfo().SetClientName(" Zarn client ");
  FTP.ClientInfo().SetClientVersion("1.0");
  std::string LStatus;
  FTP.OnStatus = [&](TObject*, TZnStatus AStatus, const std::string& AText) {
    // Other status changes reach this handler too, so only the text that belongs to ftpReady is
    // kept.
    if (AStatus == ftpReady) LStatus = AText;
  };
  FTP.Connect();
  EXPECT_EQ(LStatus, "Connection established");
  EXPECT_TRUE(FTP.ExtendedPortsActive());
  EXPECT_TRUE(FTP.MachineListsActive());
  EXPECT_TRUE(FTP.SupportsTLS());
  // The one line "LANG EN*;FR" is split at the semicolon into two languages.
  EXPECT_EQ(ZnTest::Lines(FTP.ServerLanguages()), (TLines{"EN*", "FR"}));
  // The index counts from zero and leaves out the "211-Features:" line: EPSV is 0, EPRT 1, MLSD 2,
  // and MODE Z comes out at 6. Case does not matter, and a line that is not listed gives -1.
  EXPECT_EQ(FTP.IndexOfFeatLine("mlsd"), 2);
  EXPECT_EQ(FTP.IndexOfFeatLine("MODE Z"), 6);
  EXPECT_EQ(FTP.IndexOfFeatLine("MODE X"), -1);
  EXPECT_TRUE(FTP.IsSiteZONESupported());
  EXPECT_EQ(FTP.ServerSystemText(), "UNIX Type: L8");
  // Machine listings in use: no SITE ZONE.
  EXPECT_FALSE(FTP.TZInfo().GMTOffsetAvailable);
  FTP.Disconnect();
  EXPECT_EQ(Received(), (TLines{"USER user", "PASS pass", "FEAT", "CLNT Zarn 1.0", "TYPE I", "SYST", "QUIT"}));

  // A one-line FEAT (an error) leaves nothing on.
  Server().Script(Welcoming({{"FEAT", "500 Unknown"}}));
  FTP.Connect();
  EXPECT_EQ(FTP.CapabilityList()->Count(), 0);
  EXPECT_FALSE(FTP.ExtendedPortsActive());
  EXPECT_FALSE(FTP.MachineListsActive());
  EXPECT_FALSE(FTP.SupportsTLS());
  FTP.Disconnect();
  EXPECT_EQ(Received(), (TLines{"USER user", "PASS pass", "FEAT", "TYPE I", "SYST", "QUIT"}));
}

TEST_F(ZnFTPTest, SiteZoneAnswers) {
  // The readable answer must come first. It leaves GMTOffsetAvailable true in the shared client,
  // so the second pass also proves that a new connect clears the old value.
  for (const char* LAnswer : {"210 UTC+120", "210 garbage"}) {
    SCOPED_TRACE(LAnswer);
    Server().Script(Welcoming({{"FEAT", "211-Features:\\n SITE ZONE\\n211 End"}, {"SITE ZONE", LAnswer}}));
    FTP.Connect();  // an unreadable answer does not fail the connect
    const bool LReadable = std::string(LAnswer) == "210 UTC+120";
    EXPECT_EQ(FTP.TZInfo().GMTOffsetAvailable, LReadable);
    if (LReadable) {
      // The expected offset is computed by MDTMOffset from the part after "UTC", so both ways of
      // reading an offset have to agree.
      EXPECT_DOUBLE_EQ(FTP.TZInfo().GMTOffset, MDTMOffset("+120"));
    }
    FTP.Disconnect();
    EXPECT_EQ(Received(), (TLines{"USER user", "PASS pass", "FEAT", "TYPE I", "SYST", "SITE ZONE", "QUIT"}));
  }
}

TEST_F(ZnFTPTest, OneTimePasswordChallenges) {
  FTP.SetPassword("This is a test.");
  // The challenge stands in the middle of the reply text and must be found there: the algorithm
  // otp-md5, the count 99 and the seed TeSt.
  Server().Script(Welcoming({{"USER", "331 Response to otp-md5 99 TeSt required"}}));
  FTP.Connect();
  FTP.Disconnect();
  // Index 1 is the line after USER. It carries the six words computed from password, seed and
  // count, a published test value for one-time passwords, and not the password itself.
  EXPECT_EQ(Received()[1], "PASS BAIL TUFT BITS GANG CHEF THY");

  // Another algorithm name: the password as it is.
  Server().Script(Welcoming({{"USER", "331 Response to otp-rot13 99 TeSt required"}}));
  FTP.Connect();
  FTP.Disconnect();
  EXPECT_EQ(Received()[1], "PASS This is a test.");

  // A count the server picked to keep the client hashing: refused, nothing sent.
  Server().Script(Welcoming({{"USER", "331 otp-md5 400000000 seed"}}));
  EXPECT_THROW(FTP.Connect(), EZnFTPException);
  // The login breaks off between USER and PASS, but the session is still closed in order with
  // QUIT.
  EXPECT_EQ(Received(), (TLines{"USER user", "QUIT"}));

  // A count that is not a number raises a conversion error instead of falling back to the plain
  // password, so here too no PASS line goes out.
  Server().Script(Welcoming({{"USER", "331 otp-md5 many seed"}}));
  EXPECT_THROW(FTP.Connect(), EConvertError);
  EXPECT_EQ(Received(), (TLines{"USER user", "QUIT"}));
}

TEST_F(ZnFTPTest, AccountStep) {
  Server().Script(Welcoming({{"PASS", "332 Need account"}}));
  EXPECT_THROW(FTP.Connect(), EZnReplyRFCError);  // no account to give
  Received();
  Server().Script(Welcoming({{"PASS", "332 Need account"}}));
  // The handler fills in the account through its reference parameter. The base row then answers
  // ACCT with 230, which completes the login.
  FTP.OnNeedAccount = [](TObject*, std::string& VAcct) { VAcct = "acct1"; };
  FTP.Connect();
  FTP.Disconnect();
  EXPECT_EQ(Received(), (TLines{"USER user", "PASS pass", "ACCT acct1", "FEAT", "TYPE I", "SYST", "QUIT"}));
}

TEST_F(ZnFTPTest, SessionCommands) {
  Server().Script(Welcoming({{"FEAT", "211-Features:\\n LANG EN\\n MODE Z\\n EPSV\\n211 End"},
                             {"REST 1", "350 Restarting"},
                             {"REST 0", "350 Restarting"},
                             {"OPTS", "200 ok"},
                             {"LANG", "200 ok"},
                             {"MODE", "200 ok"},
                             {"EPSV ALL", "229 ok"},
                             {"ABOR", "226 ok"},
                             {"REIN", "220 Ready"}}));
  FTP.SetTryNATFastTrack(true);
  EXPECT_TRUE(FTP.Passive());
  EXPECT_THROW(FTP.SetPassive(false), EZnFTPPassiveMustBeTrueWithNATFT);
  EXPECT_THROW(FTP.SetUseExtensionDataPort(false), EZnFTPMustUseExtWithNATFastTrack);
  FTP.Connect();
  EXPECT_TRUE(FTP.NATFastTrackActive());
  // The probe sends REST 1 to see whether the server accepts a restart point, then REST 0 to put
  // it back, so that the next transfer starts at the beginning.
  EXPECT_TRUE(FTP.ResumeSupported());
  EXPECT_TRUE(FTP.ResumeSupported());  // remembered: no second probe
  FTP.SetCMDOpt("UTF8", "ON");
  FTP.SetLang("EN");
  FTP.TransferMode(dmDeflate);  // no compressor: nothing sent
  EXPECT_EQ(FTP.ActiveTransferMode(), dmStream);
  {
    // The inner block frees the compressor while the session is still open. The client must then
    // drop its pointer and send MODE S, or both sides would disagree about the format of the next
    // transfer.
    TZnCompressorZLibEx LCompressor;
    FTP.SetCompressor(&LCompressor);
    FTP.TransferMode(dmDeflate);
    EXPECT_EQ(FTP.ActiveTransferMode(), dmDeflate);
  }  // freeing the compressor switches back to MODE S
  EXPECT_EQ(FTP.Compressor(), nullptr);
  EXPECT_EQ(FTP.ActiveTransferMode(), dmStream);
  FTP.SetTransferType(ftASCII);
  FTP.ReInitialize(0);
  EXPECT_EQ(FTP.Username(), "");
  EXPECT_FALSE(FTP.ResumeProbed());
  EXPECT_EQ(FTP.TransferType(), ftBinary);
  FTP.Disconnect();
  EXPECT_EQ(Received(), (TLines{"USER user", "PASS pass", "FEAT", "TYPE I", "EPSV ALL", "ABOR", "SYST", "REST 1",
                                "REST 0", "OPTS UTF8 ON", "LANG EN", "MODE Z", "MODE S", "TYPE A", "REIN", "QUIT"}));
}

TEST_F(ZnFTPTest, ArgumentsWithLineBreaksAreRefusedBeforeAnythingIsSent) {
  // The length is given because a constructor taking only the literal would stop at the NUL and
  // make an empty string.
  const std::string LNul("\0", 1);
  for (const std::string& LBreak : {std::string("\r"), std::string("\n"), std::string("\r\n"), LNul}) {
    // Sent as it is, the CR LF variant would reach the server as two lines, the second being a
    // DELE command of its own.
    const std::string LEvil = "x" + LBreak + "DELE victim";
    // Login fields: Connect refuses before connecting.
    const std::vector<std::function<void(TZnFTP&)>> LFields = {
        [&](TZnFTP& F) { F.SetUsername(LEvil); },
        [&](TZnFTP& F) { F.SetPassword(LEvil); },
        [&](TZnFTP& F) { F.SetAccount(LEvil); },
        [&](TZnFTP& F) { F.ProxySettings().UserName = LEvil; },
        [&](TZnFTP& F) { F.ProxySettings().Password = LEvil; },
        [&](TZnFTP& F) { F.ProxySettings().Host = LEvil; },
        [&](TZnFTP& F) { F.ClientInfo().SetClientName("zarn"); F.ClientInfo().SetClientVersion("1");
                         F.ClientInfo().SetPlatformDescription(LEvil); },
    };
    for (size_t I = 0; I < LFields.size(); ++I) {
      SCOPED_TRACE(I);
      Server().Script(Welcoming());
      // A new client for each field makes sure that the refusal comes from the field under test
      // and not from a bad value left by an earlier pass.
      TZnFTP LFTP;
      LFTP.SetHost("127.0.0.1");
      LFTP.SetPort(Server().Port());
      LFTP.SetUsername("user");
      // With a proxy type set, the proxy's user name, password and host belong to the login as
      // well and have to be checked.
      LFTP.ProxySettings().ProxyType = fpcmUserSite;
      LFields[I](LFTP);
      // Other failures raise EZnFTPException too, a refused one-time-password count for example,
      // so the message is compared as well as the type.
      try {
        LFTP.Connect();
        ADD_FAILURE() << "connected";
      } catch (const EZnFTPException& E) {
        EXPECT_STREQ(E.what(), RSFTPCmdArgumentUnsafe);
      }
      EXPECT_EQ(Server().Log(), "");  // not even a connection
    }
    // Commands after the login: refused, the session goes on.
    Server().Script(Welcoming({{"LANG", "200 ok"}, {"OPTS", "200 ok"}, {"NOOP", "200 ok"},
                               {"FEAT", "211-Features:\\n LANG EN\\n211 End"}}));
    FTP.Connect();
    EXPECT_THROW(FTP.Quote(LEvil), EZnFTPException);
    EXPECT_THROW(FTP.SetLang(LEvil), EZnFTPException);
    // Both the option name and its value go into the OPTS line, so each is tried with the bad
    // text.
    EXPECT_THROW(FTP.SetCMDOpt("UTF8", LEvil), EZnFTPException);
    EXPECT_THROW(FTP.SetCMDOpt(LEvil, "ON"), EZnFTPException);
    EXPECT_EQ(FTP.Quote("NOOP"), 200);
    FTP.Disconnect();
    EXPECT_EQ(Received(), (TLines{"USER user", "PASS pass", "FEAT", "TYPE I", "SYST", "NOOP", "QUIT"}));
  }
}

TEST_F(ZnFTPTest, SettingRules) {
  // Defaults are read from a temporary client, because SetUp has already changed the port and read
  // timeout of FTP.
  EXPECT_EQ(TZnFTP().Port(), 21);
  EXPECT_EQ(TZnFTP().ReadTimeout(), 60000);
  EXPECT_EQ(FTP.ModeZLevel(), 7);
  EXPECT_EQ(FTP.ModeZWindowBits(), 15);
  EXPECT_EQ(FTP.ModeZMemLevel(), 8);
  EXPECT_EQ(FTP.ModeZStrategy(), 0);
  // No TLS handler is assigned yet, so each setting that needs an encrypted control connection is
  // refused at once, not at the next connect.
  EXPECT_THROW(FTP.SetDataPortProtection(ftpdpsPrivate), EZnFTPNoDataPortProtectionWOEncryption);
  EXPECT_THROW(FTP.SetAUTHCmd(tAuthTLS), EZnFTPNoAUTHWOSSL);
  EXPECT_THROW(FTP.SetUseCCC(true), EZnFTPNoCCCWOEncryption);
  try {
    FTP.SetUseCCC(true);
  } catch (const Exception& E) {
    // The text is compared letter for letter, so a change to the message must be made here as
    // well.
    EXPECT_STREQ(E.what(), "Can not set CCC without encyption.");
  }
  TZnIOHandlerStream LStream;
  EXPECT_THROW(FTP.SetIOHandler(&LStream), EZnFTPWrongIOHandler);
  // The PORT command has room only for an IPv4 address, so choosing IPv6 switches the extended
  // commands on and keeps them on until the version is changed back.
  FTP.SetIPVersion(Zn_IPv6);
  EXPECT_TRUE(FTP.UseExtensionDataPort());
  EXPECT_THROW(FTP.SetUseExtensionDataPort(false), EZnFTPMustUseExtWithIPv6);
  FTP.SetIPVersion(Zn_IPv4);

  // A plain return, not a skip: the checks above have already run and should count as passed.
  if (!ZnTest::TLSSkipReason().empty()) return;
  auto LTLS = ZnTest::TrustingHandler();
  FTP.SetIOHandler(LTLS.get());
  // TLS must be switched on before the three settings that follow, since their setters raise
  // without it.
  FTP.SetUseTLS(utUseExplicitTLS);
  FTP.SetDataPortProtection(ftpdpsPrivate);
  FTP.SetUseCCC(true);
  FTP.SetAUTHCmd(tAuthTLS);
  FTP.SetUseTLS(utNoTLSSupport);  // resets the three
  EXPECT_EQ(FTP.DataPortProtection(), ftpdpsClear);
  EXPECT_FALSE(FTP.UseCCC());
  EXPECT_EQ(FTP.AUTHCmd(), tAuto);
  // LTLS is freed at the end of this function, before the fixture's FTP, so the client has to let
  // go of it first.
  FTP.SetIOHandler(nullptr);
}

class ZnFTPTLSTest : public ZnFTPTest {
protected:
  void SetUp() override {
    ZnFTPTest::SetUp();
    // GTEST_SKIP in the base SetUp returns only from that function, so this one has to check for
    // the skip itself.
    if (IsSkipped()) return;
    if (!ZnTest::TLSSkipReason().empty()) GTEST_SKIP() << ZnTest::TLSSkipReason();
    FHandler = ZnTest::TrustingHandler();
    FHandler->SetReadTimeout(5000);
    FTP.SetIOHandler(FHandler.get());
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << Server().Output();
    // The order matters: the base class disconnects while the handler is still attached, and only
    // then is the handler taken away. FHandler is destroyed before the base's FTP, which would
    // otherwise keep a pointer to a freed object.
    ZnFTPTest::TearDown();
    FTP.SetIOHandler(nullptr);
  }
  /// An explicit-TLS session with private data that asks for CCC, answered with ACCCReply.
  void ConnectAskingCCC(const std::string& ACCCReply) {
    // UseTLS comes first, because the other setters refuse their values while TLS is off. Connect
    // then runs up to SYST; PBSZ, PROT and CCC wait for SendDataSettings.
    FTP.SetUseTLS(utUseExplicitTLS);
    FTP.SetAUTHCmd(tAuthTLS);
    FTP.SetDataPortProtection(ftpdpsPrivate);
    FTP.SetUseCCC(true);
    Server().Script(Welcoming({{"AUTH TLS", "!TLS 234 Go ahead"},
                               {"PBSZ", "200 PBSZ=0"},
                               {"PROT", "200 Protection set"},
                               {"CCC", ACCCReply},
                               {"NOOP", "200 ok"}}));
    FTP.Connect();
  }
  std::unique_ptr<TZnSSLIOHandlerSocketOpenSSL> FHandler;
};

TEST_F(ZnFTPTLSTest, AutomaticAUTHRefusedEverywhere) {
  bool LAsked = false;
  // Setting VContinue to true accepts a session without encryption, so the login goes on in clear
  // text.
  FTP.OnTLSNotAvailable = [&](TObject*, bool& VContinue) {
    LAsked = true;
    VContinue = true;
  };
  FTP.SetUseTLS(utUseExplicitTLS);
  // One "AUTH" row refuses all variants, so the log shows the full order in which tAuto tries
  // them: TLS, SSL, TLS-C, TLS-P.
  Server().Script(Welcoming({{"AUTH", "504 Not here"}}));
  FTP.Connect();
  EXPECT_TRUE(LAsked);
  EXPECT_FALSE(FTP.ControlTLSActive());
  FTP.Disconnect();
  EXPECT_EQ(Received(), (TLines{"AUTH TLS", "AUTH SSL", "AUTH TLS-C", "AUTH TLS-P", "USER user", "PASS pass", "FEAT",
                                "TYPE I", "SYST", "QUIT"}));

  // Without TLS support no AUTH is sent and nobody is asked.
  LAsked = false;
  FTP.SetUseTLS(utNoTLSSupport);
  Server().Script(Welcoming({{"AUTH", "504 Not here"}}));
  FTP.Connect();
  FTP.Disconnect();
  EXPECT_FALSE(LAsked);
  EXPECT_EQ(Received()[0], "USER user");

  // Required TLS: refused AUTH ends the session.
  FTP.SetUseTLS(utUseRequireTLS);
  Server().Script(Welcoming({{"AUTH", "504 Not here"}}));
  EXPECT_THROW(FTP.Connect(), EZnTLSClientTLSNotAvailable);
  EXPECT_FALSE(FTP.Connected());
}

TEST_F(ZnFTPTLSTest, CCCReturnsTheControlConnectionToClearText) {
  // The instruction makes the server leave TLS along with its 200 reply. The client has to leave
  // it at the same point, or the next reply could not be read.
  ConnectAskingCCC("!CLEAR 200 Clear again");
  EXPECT_TRUE(FTP.ControlTLSActive());
  FTP.SendDataSettings();
  EXPECT_TRUE(FTP.CCCIssued());
  EXPECT_EQ(FTP.Quote("NOOP"), 200);  // read in clear text
  // Once CCC has been issued, the data protection level is fixed for the session.
  EXPECT_THROW(FTP.SetDataPortProtection(ftpdpsClear), EZnFTPNoDataPortProtectionAfterCCC);
  FTP.SendDataSettings();  // nothing more
  FTP.Disconnect();
  EXPECT_EQ(Received(), (TLines{"AUTH TLS", "USER user", "PASS pass", "FEAT", "TYPE I", "SYST", "PBSZ 0", "PROT P",
                                "CCC", "NOOP", "QUIT"}));
}

TEST_F(ZnFTPTLSTest, RefusedCCCRaisesAndKeepsTheConnectionEncrypted) {
  ConnectAskingCCC("534 CCC not permitted");
  try {
    FTP.SendDataSettings();
    ADD_FAILURE() << "a refused CCC passed";
  } catch (const EZnReplyRFCError& E) {
    EXPECT_EQ(E.ErrorCode(), 534);
  }
  // The server goes on under TLS after its refusal, so a client that had already switched to clear
  // text would lose step with it.
  EXPECT_FALSE(FTP.CCCIssued());
  EXPECT_TRUE(FTP.ControlTLSActive());
  EXPECT_EQ(FTP.Quote("NOOP"), 200);  // still read under TLS
  FTP.Disconnect();
}

TEST_F(ZnFTPTLSTest, ReinitializeAfterAUTHReturnsToClearText) {
  FTP.SetUseTLS(utUseExplicitTLS);
  FTP.SetAUTHCmd(tAuthTLS);
  // REIN takes the server back to clear text here. The client must drop TLS with it, and it does
  // not log in again by itself: NOOP directly follows REIN in the log.
  Server().Script(Welcoming({{"AUTH TLS", "!TLS 234 Go ahead"}, {"REIN", "!CLEAR 220 Ready"}, {"NOOP", "200 ok"}}));
  FTP.Connect();
  EXPECT_TRUE(FTP.ControlTLSActive());
  FTP.ReInitialize(0);
  EXPECT_FALSE(FTP.ControlTLSActive());
  EXPECT_EQ(FTP.Quote("NOOP"), 200);
  FTP.Disconnect();
  EXPECT_EQ(Received(),
            (TLines{"AUTH TLS", "USER user", "PASS pass", "FEAT", "TYPE I", "SYST", "REIN", "NOOP", "QUIT"}));
}

}  // namespace
}  // namespace Zarn
