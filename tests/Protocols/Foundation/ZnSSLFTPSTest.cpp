// TLS session reuse for FTPS data connections against Debian's vsftpd with a private
// configuration that requires it (require_ssl_reuse): AUTH TLS, the login, PBSZ, PROT P,
// PASV and LIST through a TCP client with the TLS handler, the data connection on a Clone
// of the control connection's handler. A data connection from a fresh handler (no session
// to offer) is refused with 522, which shows that the server checks.
#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "Protocols/Foundation/ZnSSLTestSupport.h"
#include "Support/ZnVsftpd.h"

namespace Zarn {
namespace {

/// vsftpd on 127.0.0.1 with TLS required for anonymous logins and data, and session reuse
/// required on data connections.
class TVsftpd : public ZnTest::TZnVsftpd {
public:
  TVsftpd()
      : ZnTest::TZnVsftpd("ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n"
                          "require_ssl_reuse=YES\nssl_ciphers=HIGH\n",
                          {{"hello.txt", "hello over FTPS\n"}}) {}
};

/// The data port of a 227 reply "Entering Passive Mode (h1,h2,h3,h4,p1,p2)."
int PasvPort(const std::string& AReply) {
  int H1, H2, H3, H4, P1, P2;
  const size_t LOpen = AReply.find('(');
  if (LOpen == std::string::npos ||
      std::sscanf(AReply.c_str() + LOpen, "(%d,%d,%d,%d,%d,%d)", &H1, &H2, &H3, &H4, &P1, &P2) != 6)
    return 0;
  return P1 * 256 + P2;
}

class ZnSSLFTPS : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string LWhy = ZnTest::TLSSkipReason();
    if (!LWhy.empty()) GTEST_SKIP() << LWhy;
  }
};

TEST_F(ZnSSLFTPS, DataConnectionResumesTheControlSessionWithVsftpd) {
  TVsftpd LServer;
  if (!LServer.Error().empty()) GTEST_SKIP() << LServer.Error();
  auto LControl = ZnTest::TrustingHandler();
  LControl->SetPassThrough(true);  // AUTH TLS switches it
  TZnTCPClient LFtp;
  LFtp.SetIOHandler(LControl.get());
  LFtp.SetHost("127.0.0.1");
  LFtp.SetPort(LServer.Port());
  LFtp.SetReadTimeout(5000);
  LFtp.Connect();
  ASSERT_EQ(220, LFtp.GetResponse(220)) << LServer.Output();
  LFtp.SendCmd("AUTH TLS", 234);
  LControl->SetPassThrough(false);
  // Whichever version vsftpd picks (TLS 1.3 tickets come after the handshake).
  RecordProperty("TLSVersion", LControl->SSLSocket()->GetSSLCipher()->Version());
  LFtp.SendCmd("USER anonymous", 331);
  LFtp.SendCmd("PASS test@example.org", 230);
  LFtp.SendCmd("PBSZ 0", 200);
  LFtp.SendCmd("PROT P", 200);

  // Lists the directory over a data connection on AData; the control reply after the
  // transfer, and the listing in VListing.
  auto List = [&](TZnSSLIOHandlerSocketOpenSSL* AData, std::string& VListing) {
    LFtp.SendCmd("PASV", 227);
    const int LPort = PasvPort(LFtp.LastCmdResult().Text().Get(0));
    EXPECT_NE(0, LPort) << LFtp.LastCmdResult().Text().Get(0);
    TZnTCPClient LDataClient;
    AData->SetPassThrough(true);
    LDataClient.SetIOHandler(AData);
    LDataClient.SetHost("127.0.0.1");
    LDataClient.SetPort(LPort);
    LDataClient.SetReadTimeout(5000);
    LDataClient.Connect();
    LFtp.SendCmd("LIST", 150);
    try {
      AData->SetPassThrough(false);
      VListing = AData->AllData();
    } catch (const EZnException&) {
    }
    LDataClient.Disconnect(false);
    return LFtp.GetResponse({226, 425, 522});
  };

  std::unique_ptr<TZnSSLIOHandlerSocketBase> LClone = LControl->Clone();
  auto* LData = static_cast<TZnSSLIOHandlerSocketOpenSSL*>(LClone.get());
  std::string LListing;
  EXPECT_EQ(226, List(LData, LListing)) << LFtp.LastCmdResult().Text().Text();
  EXPECT_TRUE(LData->SessionReused());
  EXPECT_NE(std::string::npos, LListing.find("hello.txt")) << LListing;

  // A fresh handler has no session to offer: vsftpd refuses the transfer.
  auto LFresh = ZnTest::TrustingHandler();
  std::string LNothing;
  EXPECT_EQ(522, List(LFresh.get(), LNothing)) << LFtp.LastCmdResult().Text().Text();
  EXPECT_FALSE(LFresh->SessionReused());
  EXPECT_EQ(std::string::npos, LNothing.find("hello.txt"));

  // vsftpd ends the session after a refused data connection.
  LFtp.Disconnect(false);
}

}  // namespace
}  // namespace Zarn
