// Trivial file transfer from the command line: fetch or send one file, or serve a folder.
//   TFTPTransfer get HOST PORT REMOTE LOCAL [BLKSIZE]
//   TFTPTransfer put HOST PORT LOCAL REMOTE [BLKSIZE]
//   TFTPTransfer serve FOLDER [PORT]     (prints "PORT n", serves until SIGINT or SIGTERM)
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <Zarn/Protocols/FileTransfer/ZnTrivialFTP.h>
#include <Zarn/Protocols/FileTransfer/ZnTrivialFTPServer.h>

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

}  // namespace

int main(int argc, char** argv) {
  const std::string LCommand = argc > 1 ? argv[1] : "";
  try {
    if (LCommand == "serve" && argc >= 3) return Serve(argv[2], argc > 3 ? std::atoi(argv[3]) : 69);
    if ((LCommand == "get" || LCommand == "put") && argc >= 6) {
      TZnTrivialFTP LClient;
      LClient.SetHost(argv[2]);
      LClient.SetPort(std::atoi(argv[3]));
      if (argc > 6) LClient.SetRequestedBlockSize(std::atoi(argv[6]));
      if (LCommand == "get") {
        LClient.Get(argv[4], std::string(argv[5]));
      } else {
        LClient.Put(std::string(argv[4]), argv[5]);
      }
      return 0;
    }
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: %s get HOST PORT REMOTE LOCAL [BLKSIZE]\n"
               "       %s put HOST PORT LOCAL REMOTE [BLKSIZE]\n"
               "       %s serve FOLDER [PORT]\n",
               argv[0], argv[0], argv[0]);
  return 2;
}
