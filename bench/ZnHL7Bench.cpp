// HL7 synchronous round trips per second on loopback: a client sender against a server
// listener that answers every message at once. The server role listens on every address,
// so the benchmark runs in a private network namespace (root) and skips otherwise.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <Zarn/Protocols/LineServices/ZnHL7.h>

namespace {

using namespace Zarn;

class TBenchHL7 : public TZnHL7 {
public:
  TBenchHL7() : TZnHL7(TWorking{}) {}
};

void BM_HL7SynchronousRoundTrip(benchmark::State& AState) {
  static const bool LIsolated = geteuid() == 0 && unshare(CLONE_NEWNET) == 0 && std::system("ip link set lo up") == 0;
  if (!LIsolated) {
    AState.SkipWithError("needs root for a private network namespace");
    return;
  }
  TBenchHL7 LServer;
  LServer.SetCommunicationMode(cmSynchronous);
  LServer.SetPort(2575);
  LServer.OnMessageReceive = [](TObject*, TZnTCPConnection*, const std::string& AMsg, bool& VHandled,
                                std::string& VReply) {
    VHandled = true;
    VReply = "MSH|^~\\&|ACK\rMSA|AA|" + std::to_string(AMsg.size());
  };
  LServer.Start();
  TBenchHL7 LClient;
  LClient.SetCommunicationMode(cmSynchronous);
  LClient.SetIsListener(false);
  LClient.SetAddress("127.0.0.1");
  LClient.SetPort(2575);
  LClient.SetReconnectDelay(100);
  LClient.Start();
  LClient.WaitForConnection(5000);
  const std::string LMessage = "MSH|^~\\&|LAB|||||||ORU^R01|42|P|2.5\rPID|1||12345\rOBX|1|NM|GLU||5.4|mmol/L\r";
  std::string LReply;
  for (auto _ : AState) {
    if (LClient.SynchronousSend(LMessage, LReply) != srOK) {
      AState.SkipWithError("no answer");
      break;
    }
  }
  AState.SetItemsProcessed(AState.iterations());
  LClient.Stop();
  LServer.Stop();
}
BENCHMARK(BM_HL7SynchronousRoundTrip)->UseRealTime();

}  // namespace
