// Trivial file transfer from the command line: fetch or send one file, or serve a folder.
//   TFTPTransfer get HOST PORT REMOTE LOCAL [BLKSIZE]
//   TFTPTransfer put HOST PORT LOCAL REMOTE [BLKSIZE]
//   TFTPTransfer serve FOLDER [PORT]     (prints "PORT n", serves until SIGINT or SIGTERM)
#include <signal.h>

#include <cstdio>
#include <string>

#include <Zarn/Protocols/FileTransfer/ZnTrivialFTP.h>
#include <Zarn/Protocols/FileTransfer/ZnTrivialFTPServer.h>
#include <Zarn/Rtl/SysUtils.h>

#include "ExampleMain.h"

using namespace Zarn;

namespace {

int Serve(const std::string& AFolder, int APort) {
  // The signals are taken by sigwait below, not by a handler.
  sigset_t LSignals;
  sigemptyset(&LSignals);
  sigaddset(&LSignals, SIGINT);
  sigaddset(&LSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &LSignals, nullptr);

  TZnTrivialFTPServer LServer;
  TZnSocketHandle* LBinding = LServer.Bindings()->Add();
  LBinding->SetIP("127.0.0.1");
  LBinding->SetPort(APort);
  // Files are served from the folder alone: names leading outside it are refused.
  LServer.SetRootPath(AFolder);
  LServer.SetThreadedEvent(true);
  LServer.OnTransferComplete = [](TObject*, const bool ASuccess, const TPeerInfo& APeer, TStream*& AStream,
                                  const bool AWrite) {
    std::fprintf(stderr, "%s %s:%d %s\n", AWrite ? "received from" : "sent to", APeer.PeerIP.c_str(), APeer.PeerPort,
                 ASuccess ? "ok" : "failed");
    delete AStream;
    AStream = nullptr;
  };
  LServer.SetActive(true);
  std::printf("PORT %d\n", LBinding->Port());
  std::fflush(stdout);
  int LSignal = 0;
  sigwait(&LSignals, &LSignal);
  return 0;
}

int Main(const ZnExample::TArgs& AArgs) {
  const std::string& LCommand = AArgs[0];
  if (LCommand == "serve" && AArgs.Count() <= 3) {
    if (!DirectoryExists(AArgs[1])) throw ZnExample::EUsage("no such folder: " + AArgs[1]);
    return Serve(AArgs[1], ZnExample::Port(AArgs.Or(2, "69"), true));
  }
  if ((LCommand != "get" && LCommand != "put") || AArgs.Count() < 5) throw ZnExample::EUsage("unknown command");
  TZnTrivialFTP LClient;
  LClient.SetHost(AArgs[1]);
  LClient.SetPort(ZnExample::Port(AArgs[2]));
  if (AArgs.Count() > 5)
    LClient.SetRequestedBlockSize(static_cast<int>(ZnExample::Number(AArgs[5], 8, 65464, "BLKSIZE")));
  if (LCommand == "get") {
    LClient.Get(AArgs[3], AArgs[4]);
  } else {
    LClient.Put(AArgs[3], AArgs[4]);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return ZnExample::Run(argc, argv,
                        {"get HOST PORT REMOTE LOCAL [BLKSIZE] | put HOST PORT LOCAL REMOTE [BLKSIZE] | "
                         "serve FOLDER [PORT]",
                         2, 6},
                        Main);
}
