// LoginSASL through a TZnTCPClient against real SMTP servers on loopback, each started by
// the test with a private configuration: aiosmtpd (python3-aiosmtpd) with an authenticator
// of the test's own for PLAIN and LOGIN, and Dovecot's submission service
// (dovecot-submissiond) with a passwd-file for CRAM-MD5 and the order of candidates, read
// back from Dovecot's own auth log.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/Protocols/Foundation/ZnSASLCRAMMD5.h>
#include <Zarn/Protocols/Foundation/ZnSASLCollection.h>
#include <Zarn/Protocols/Foundation/ZnSASLLogin.h>
#include <Zarn/Protocols/Foundation/ZnSASLOTP.h>
#include <Zarn/Protocols/Foundation/ZnSASLPlain.h>
#include <Zarn/Protocols/Foundation/ZnSASLUserPass.h>
#include <Zarn/Protocols/Foundation/ZnUserPassProvider.h>
#include "Core/ZnLoopbackPeer.h"
#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestSupport.h"

using namespace Zarn;
using namespace ZnTest;

namespace {

constexpr const char* kUser = "tim";
constexpr const char* kPassword = "tanstaaftanstaaf";

std::string ReadFile(const std::string& AFileName) {
  std::ifstream LFile(AFileName, std::ios::binary);
  std::stringstream LText;
  LText << LFile.rdbuf();
  return LText.str();
}

/// For each APrefix in AText, what follows it up to the first of AStops (or the end).
std::vector<std::string> After(const std::string& AText, const std::string& APrefix, const char* AStops = "\n") {
  std::vector<std::string> LResult;
  for (size_t LPos = AText.find(APrefix); LPos != std::string::npos; LPos = AText.find(APrefix, LPos + 1)) {
    const size_t LStart = LPos + APrefix.size();
    const size_t LEnd = AText.find_first_of(AStops, LStart);
    LResult.push_back(AText.substr(LStart, LEnd == std::string::npos ? std::string::npos : LEnd - LStart));
  }
  return LResult;
}

/// A client connected to an SMTP server on 127.0.0.1 that has said EHLO: its capability
/// lines are kept for LoginSASL's filter.
class TZnSMTPSession {
public:
  explicit TZnSMTPSession(int APort) {
    FClient.SetReadTimeout(20000);
    FClient.Connect("127.0.0.1", APort);
    FClient.GetResponse(220);
    FClient.SendCmd("EHLO localhost", 250);
    FCapabilities.Assign(&FClient.LastCmdResult().Text());
  }
  ~TZnSMTPSession() {
    try {
      FClient.SendCmd("QUIT");
    } catch (const Exception&) {
      // The server may be gone already.
    }
    FClient.Disconnect();
  }
  TZnTCPClient& Client() { return FClient; }
  bool Login(TZnSASLEntries& AEntries) {
    return AEntries.LoginSASL("AUTH", {"235"}, {"334"}, &FClient, &FCapabilities, "AUTH");
  }
  bool Offers(const std::string& AMechanism) const {
    return TZnSASLEntries::ParseCapaReply(&FCapabilities, "AUTH")->IndexOf(AMechanism) >= 0;
  }

private:
  TZnTCPClient FClient;
  TStringList FCapabilities;
};

/// Mechanisms for the interop tests: each with a provider of the right or a wrong password.
class ZnSASLInterop : public ::testing::Test {
protected:
  ZnSASLInterop() {
    FRight.SetUsername(kUser);
    FRight.SetPassword(kPassword);
    FWrong.SetUsername(kUser);
    FWrong.SetPassword("not the password");
  }
  template <class T>
  T* Mechanism(TZnUserPassProvider* AProvider) {
    auto LMechanism = std::make_unique<T>();
    LMechanism->SetUserPassProvider(AProvider);
    T* LResult = LMechanism.get();
    FMechanisms.push_back(std::move(LMechanism));
    return LResult;
  }
  static std::unique_ptr<TZnSASLEntries> List(std::initializer_list<TZnSASL*> AMechanisms) {
    auto LEntries = std::make_unique<TZnSASLEntries>(nullptr);
    for (TZnSASL* LMechanism : AMechanisms) LEntries->Add()->SetSASL(LMechanism);
    return LEntries;
  }

  TZnUserPassProvider FRight;
  TZnUserPassProvider FWrong;
  std::vector<std::unique_ptr<TZnSASL>> FMechanisms;
};

// -- aiosmtpd --------------------------------------------------------------------------------

constexpr const char* kPython = "/usr/bin/python3";

// The server: aiosmtpd's SMTP protocol on a port the OS picks, printed once it listens, and
// an authenticator that accepts one user and prints every attempt.
constexpr const char* kAiosmtpdScript = R"PY(
import asyncio
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

class Handler:
    async def handle_DATA(self, server, session, envelope):
        return '250 OK'

def authenticator(server, session, envelope, mechanism, auth_data):
    login = auth_data.login.decode() if isinstance(auth_data, LoginPassword) else '-'
    ok = isinstance(auth_data, LoginPassword) and login == 'tim' and auth_data.password == b'tanstaaftanstaaf'
    print('ATTEMPT', mechanism, login, 'ok' if ok else 'fail', flush=True)
    return AuthResult(success=ok, handled=False)

async def main():
    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        lambda: SMTP(Handler(), hostname='localhost', authenticator=authenticator, auth_require_tls=False),
        '127.0.0.1', 0)
    print('PORT', server.sockets[0].getsockname()[1], flush=True)
    await server.serve_forever()

asyncio.run(main())
)PY";

class ZnSASLAiosmtpd : public ZnSASLInterop {
protected:
  void SetUp() override {
    std::string LOutput;
    if (access(kPython, X_OK) != 0 || RunProgram({kPython, "-c", "import aiosmtpd"}, LOutput) != 0) {
      GTEST_SKIP() << "python3-aiosmtpd is not installed (" << kPython << " cannot import aiosmtpd)";
    }
    std::ofstream(FDir.File("server.py")) << kAiosmtpdScript;
    FServer = std::make_unique<TZnPeerProcess>(std::vector<std::string>{kPython, "-u", "-W", "ignore", "server.py"}, FDir.Path());
    ASSERT_TRUE(FServer->WaitForOutput("\n", 20000)) << FServer->Output();
    const std::vector<std::string> LPort = After(FServer->Output(), "PORT ");
    ASSERT_EQ(LPort.size(), 1u) << FServer->Output();
    FPort = std::stoi(LPort[0]);
  }
  /// The attempts the server's authenticator saw: "LOGIN tim fail", ...
  std::vector<std::string> Attempts() const { return After(FServer->Output(), "ATTEMPT "); }

  TZnTempDir FDir;
  std::unique_ptr<TZnPeerProcess> FServer;
  int FPort = 0;
};

}  // namespace

TEST_F(ZnSASLAiosmtpd, LogsInWithPlainAndLoginInTheListsOrder) {
  const struct {
    const char* FName;
    std::unique_ptr<TZnSASLEntries> FList;
    bool FResult;
    std::vector<std::string> FAttempts;
  } LCases[] = {
      {"PLAIN", List({Mechanism<TZnSASLPlain>(&FRight)}), true, {"PLAIN tim ok"}},
      {"LOGIN", List({Mechanism<TZnSASLLogin>(&FRight)}), true, {"LOGIN tim ok"}},
      {"the last entry first, then the next",
       List({Mechanism<TZnSASLPlain>(&FRight), Mechanism<TZnSASLLogin>(&FWrong)}),
       true,
       {"LOGIN tim fail", "PLAIN tim ok"}},
      {"every candidate refused", List({Mechanism<TZnSASLPlain>(&FWrong)}), false, {"PLAIN tim fail"}},
      {"a mechanism the server does not offer is not tried", List({Mechanism<TZnSASLCRAMMD5>(&FRight)}), false, {}},
  };
  size_t LSeen = 0;
  for (const auto& LCase : LCases) {
    SCOPED_TRACE(LCase.FName);
    TZnSMTPSession LSession(FPort);
    EXPECT_TRUE(LSession.Offers("PLAIN") && LSession.Offers("LOGIN") && !LSession.Offers("CRAM-MD5"));
    try {
      EXPECT_EQ(LSession.Login(*LCase.FList), LCase.FResult);
      EXPECT_EQ(LSession.Client().SendCmd("NOOP", 250), 250);
    } catch (const Exception& E) {
      ADD_FAILURE() << E.Message() << "\n" << FServer->Output();
    }
    const std::vector<std::string> LAttempts = Attempts();
    ASSERT_GE(LAttempts.size(), LSeen);
    EXPECT_EQ(std::vector<std::string>(LAttempts.begin() + static_cast<long>(LSeen), LAttempts.end()),
              LCase.FAttempts);
    LSeen = LAttempts.size();
  }
}

TEST_F(ZnSASLAiosmtpd, AMechanismThatRaisesCancelsAndLeavesTheSessionUsable) {
  TZnSMTPSession LSession(FPort);
  TZnSASLLogin LWithoutProvider;
  auto LList = List({&LWithoutProvider});
  EXPECT_THROW(LSession.Login(*LList), EZnUserPassProviderUnassigned);
  EXPECT_EQ(LSession.Client().SendCmd("NOOP", 250), 250);
  // And the session can still log in.
  auto LGood = List({Mechanism<TZnSASLPlain>(&FRight)});
  EXPECT_TRUE(LSession.Login(*LGood));
  EXPECT_EQ(Attempts(), std::vector<std::string>{"PLAIN tim ok"});
}

// -- Dovecot submission --------------------------------------------------------------------

namespace {

constexpr const char* kDovecot = "/usr/sbin/dovecot";
constexpr const char* kSubmissionLogin = "/usr/lib/dovecot/submission-login";

/// A relay for the submission service to hand mail on to: answers every command with 250.
void RelayScript(int AFd) {
  WriteAll(AFd, "220 relay ready\r\n");
  std::string LLine;
  while (ReadLine(AFd, LLine)) {
    if (LLine.rfind("QUIT", 0) == 0) {
      WriteAll(AFd, "221 bye\r\n");
      return;
    }
    WriteAll(AFd, "250 OK\r\n");
  }
}

class ZnSASLDovecot : public ZnSASLInterop {
protected:
  void SetUp() override {
    if (access(kDovecot, X_OK) != 0 || access(kSubmissionLogin, X_OK) != 0) {
      GTEST_SKIP() << "dovecot-submissiond is not installed (" << kSubmissionLogin << ")";
    }
    if (geteuid() != 0) GTEST_SKIP() << "Dovecot's private instance needs root (it switches to its own users)";
    FPort = ClosedPort();
    std::ofstream(FDir.File("passwd")) << kUser << ":{PLAIN}" << kPassword << "::::::\n";
    mkdir(FDir.File("home").c_str(), 0755);
    if (chown(FDir.File("home").c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot prepare the user's home";
    std::ofstream(FDir.File("dovecot.conf"))
        << "protocols = submission\n"
        << "listen = 127.0.0.1\n"
        << "base_dir = " << FDir.File("run") << "\n"
        << "state_dir = " << FDir.File("state") << "\n"
        << "instance_name = zn-sasl-" << getpid() << "\n"
        << "log_path = " << FDir.File("dovecot.log") << "\n"
        << "ssl = no\n"
        << "disable_plaintext_auth = no\n"
        << "auth_mechanisms = plain login cram-md5\n"
        << "auth_verbose = yes\n"
        << "auth_debug = yes\n"
        << "auth_failure_delay = 0\n"
        << "hostname = localhost\n"
        << "mail_location = maildir:~/Maildir\n"
        << "submission_relay_host = 127.0.0.1\n"
        << "submission_relay_port = " << FRelay.Port() << "\n"
        << "passdb {\n  driver = passwd-file\n  args = " << FDir.File("passwd") << "\n}\n"
        << "userdb {\n  driver = static\n  args = uid=65534 gid=65534 home=" << FDir.File("home") << "\n}\n"
        << "service submission-login {\n  inet_listener submission {\n    address = 127.0.0.1\n    port = " << FPort
        << "\n  }\n}\n";
    FServer = std::make_unique<TZnPeerProcess>(
        std::vector<std::string>{kDovecot, "-F", "-c", FDir.File("dovecot.conf")}, FDir.Path());
    ASSERT_TRUE(WaitUntil(
        [&] {
          const int LFd = ConnectTo(FPort);
          if (LFd >= 0) close(LFd);
          return LFd >= 0;
        },
        20000))
        << FServer->Output() << ReadFile(FDir.File("dovecot.log"));
  }
  /// The mechanisms Dovecot's auth process was asked for, in order.
  std::vector<std::string> AuthRequests() const {
    // "client in: AUTH<tab><request id><tab><mechanism><tab>..."
    std::vector<std::string> LResult;
    for (const std::string& LRequest : After(ReadFile(FDir.File("dovecot.log")), "client in: AUTH\t")) {
      LResult.push_back(After(LRequest, "\t", "\t").at(0));
    }
    return LResult;
  }
  /// The mechanisms users logged in with, in order.
  std::vector<std::string> Logins() const {
    return After(ReadFile(FDir.File("dovecot.log")), "Login: user=<tim>, method=", ",");
  }

  TZnTempDir FDir;
  TLoopbackPeer FRelay{RelayScript};
  std::unique_ptr<TZnPeerProcess> FServer;
  int FPort = 0;
};

}  // namespace

TEST_F(ZnSASLDovecot, LogsInWithCRAMMD5) {
  TZnSMTPSession LSession(FPort);
  EXPECT_TRUE(LSession.Offers("CRAM-MD5"));
  auto LList = List({Mechanism<TZnSASLCRAMMD5>(&FRight)});
  EXPECT_TRUE(LSession.Login(*LList));
  EXPECT_EQ(LSession.Client().SendCmd("NOOP", 250), 250);
  ASSERT_TRUE(WaitUntil([&] { return !Logins().empty(); }));
  EXPECT_EQ(AuthRequests(), std::vector<std::string>{"CRAM-MD5"});
  EXPECT_EQ(Logins(), std::vector<std::string>{"CRAM-MD5"});
}

// Dovecot slows every attempt after a failed one (its auth penalty), so this test takes a
// few seconds.
TEST_F(ZnSASLDovecot, TriesTheLastEntryFirstAndEachOfferedMechanismOnce) {
  TZnSMTPSession LSession(FPort);
  // OTP is listed but not offered: never asked for. LOGIN is listed twice: tried once.
  auto LList = List({Mechanism<TZnSASLCRAMMD5>(&FRight), Mechanism<TZnSASLOTP>(&FRight),
                     Mechanism<TZnSASLPlain>(&FWrong), Mechanism<TZnSASLLogin>(&FWrong)});
  LList->Add()->SetSASL(LList->Items(3)->SASL());
  EXPECT_TRUE(LSession.Login(*LList));
  ASSERT_TRUE(WaitUntil([&] { return !Logins().empty(); }, 30000));
  EXPECT_EQ(AuthRequests(), (std::vector<std::string>{"LOGIN", "PLAIN", "CRAM-MD5"}));
  EXPECT_EQ(Logins(), std::vector<std::string>{"CRAM-MD5"});
}
