// The FTP client's session against Debian's vsftpd on a loopback port with a private
// configuration: login in plain text and with AUTH TLS required, FEAT, SYST, TYPE, the
// data-connection settings (PBSZ, PROT) and REIN.
#include <Zarn/Protocols/FileTransfer/ZnFTP.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>

#include "Protocols/Foundation/ZnSSLTestSupport.h"
#include "Support/ZnVsftpd.h"

namespace Zarn {
namespace {

/// vsftpd offering TLS to anonymous logins without requiring it.
class TVsftpd : public ZnTest::TZnVsftpd {
public:
  TVsftpd()
      : ZnTest::TZnVsftpd("ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=NO\nforce_anon_data_ssl=NO\n"
                          "ssl_ciphers=HIGH\n") {}
};

TVsftpd& Vsftpd() {
  static TVsftpd LServer;
  return LServer;
}

class ZnFTPInteropTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!ZnTest::TLSSkipReason().empty()) GTEST_SKIP() << ZnTest::TLSSkipReason();
    if (!Vsftpd().Error().empty()) GTEST_SKIP() << Vsftpd().Error();
    FTP.SetHost("127.0.0.1");
    FTP.SetPort(Vsftpd().Port());
    FTP.SetUsername("anonymous");
    FTP.SetPassword("zarn@example.org");
    FTP.SetReadTimeout(5000);
    FHandler = ZnTest::TrustingHandler();
    FHandler->SetReadTimeout(5000);
    FTP.SetIOHandler(FHandler.get());
  }
  void TearDown() override {
    try {
      if (FTP.Connected()) FTP.Disconnect();
    } catch (const std::exception&) {
    }
    FTP.SetIOHandler(nullptr);
  }

  TZnFTP FTP;
  std::unique_ptr<TZnSSLIOHandlerSocketOpenSSL> FHandler;
};

TEST_F(ZnFTPInteropTest, PlainLogin) {
  std::string LBanner;
  FTP.OnBannerBeforeLogin = [&](TObject*, const std::string& AMsg) { LBanner = AMsg; };
  FTP.Connect();
  EXPECT_EQ(LBanner.substr(0, 3), "220");
  EXPECT_EQ(FTP.LoginReply().NumericCode(), 230);
  EXPECT_FALSE(FTP.ControlTLSActive());
  EXPECT_TRUE(FTP.SupportsTLS());  // "AUTH TLS" in FEAT
  EXPECT_TRUE(FTP.IsExtSupported("EPSV"));
  EXPECT_GE(FTP.IndexOfFeatLine("REST STREAM"), 0);
  EXPECT_EQ(FTP.ServerSystemText(), "UNIX Type: L8");
  FTP.SetTransferType(ftASCII);
  EXPECT_EQ(FTP.LastCmdResult().NumericCode(), 200);
  EXPECT_TRUE(FTP.ResumeSupported());
  FTP.Quit();
  EXPECT_FALSE(FTP.Connected());
}

TEST_F(ZnFTPInteropTest, RequiredTLSLogin) {
  FTP.SetUseTLS(utUseRequireTLS);
  FTP.SetDataPortProtection(ftpdpsPrivate);
  FTP.Connect();
  EXPECT_TRUE(FTP.ControlTLSActive());
  EXPECT_EQ(FTP.LoginReply().NumericCode(), 230);
  EXPECT_TRUE(FTP.IsExtSupported("PBSZ"));
  FTP.SendDataSettings();  // PBSZ 0, PROT P (200)
  EXPECT_EQ(FTP.LastCmdResult().NumericCode(), 200);
  EXPECT_EQ(FTP.Quote("NOOP"), 200);
  FTP.Disconnect();
}

TEST_F(ZnFTPInteropTest, Reinitialize) {
  FTP.Connect();
  // vsftpd does not implement REIN: its refusal is the reply's error, and the session goes on.
  try {
    FTP.ReInitialize(0);
    EXPECT_EQ(FTP.Username(), "");
  } catch (const EZnReplyRFCError& E) {
    EXPECT_EQ(E.ErrorCode() / 100, 5) << E.what();
  }
  EXPECT_EQ(FTP.Quote("NOOP"), 200);
}

}  // namespace
}  // namespace Zarn
