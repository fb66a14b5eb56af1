// A small SMTP server that accepts mail for one domain and writes each message to a file of
// its own in a folder, as a mail sink for testing a program that sends mail.
//
//   SMTPServer [port] [domain] [folder]     e.g.  SMTPServer 2525 example.test /tmp/mail
//   swaks --server 127.0.0.1 --port 2525 --to someone@example.test
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include <unistd.h>

#include <Zarn/Protocols/Mail/ZnSMTPServer.h>
#include <Zarn/Rtl/SysUtils.h>

#include "ExampleMain.h"

using namespace Zarn;

namespace {
volatile std::sig_atomic_t GStop = 0;
void OnSignal(int) { GStop = 1; }

/// The domain part of AAddress, lower-cased.
std::string DomainOf(const std::string& AAddress) {
  const size_t LAt = AAddress.rfind('@');
  return LAt == std::string::npos ? std::string() : LowerCase(AAddress.substr(LAt + 1));
}

int Main(const ZnExample::TArgs& AArgs) {
  const int LPort = ZnExample::Port(AArgs.Or(0, "2525"), true);
  const std::string LDomain = LowerCase(AArgs.Or(1, "example.test"));
  const std::string LFolder = AArgs.Or(2, ".");
  if (!DirectoryExists(LFolder)) throw ZnExample::EUsage("no such folder: " + LFolder);
  TZnSMTPServer LServer;
  std::mutex LLock;
  int LCount = 0;

  // Events run on the connections' threads: set them all before Active.
  LServer.OnRcptTo = [&](TZnSMTPServerContext*, const std::string& AAddress, TZnRCPToReply& VAction,
                         std::string&) { VAction = DomainOf(AAddress) == LDomain ? rAddressOk : rRelayDenied; };
  LServer.OnMsgReceive = [&](TZnSMTPServerContext* AContext, TStream* AMsg, TZnDataReply& VAction) {
    std::string LText(static_cast<size_t>(AMsg->Size()), '\0');
    AMsg->Seek(0, soBeginning);  // the stream comes positioned at its end
    AMsg->ReadBuffer(LText.data(), AMsg->Size());
    std::lock_guard<std::mutex> L(LLock);
    const std::string LName = LFolder + "/message-" + std::to_string(++LCount) + ".eml";
    std::ofstream LFile(LName, std::ios::binary);
    LFile << LText;
    if (!LFile) {
      VAction = dLocalProcessingError;  // 451: the sender tries again later
      return;
    }
    std::printf("%s from <%s> to %s (%zu bytes)\n", LName.c_str(), AContext->MailFromAddress().c_str(),
                AContext->AcceptedRecipients().EMailAddresses().c_str(), LText.size());
    std::fflush(stdout);
  };
  TZnSocketHandle* LBinding = LServer.Bindings()->Add();
  LBinding->SetIP("127.0.0.1");
  LBinding->SetPort(LPort);
  LServer.SetActive(true);
  std::printf("accepting mail for %s on 127.0.0.1:%d into %s (Ctrl-C stops)\n", LDomain.c_str(),
              LServer.Bindings()->Items(0)->Port(), LFolder.c_str());
  std::fflush(stdout);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  while (!GStop) usleep(200 * 1000);  // any thread may take the signal
  LServer.SetActive(false);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return ZnExample::Run(argc, argv, {"[port] [domain] [folder]", 0, 3}, Main); }
