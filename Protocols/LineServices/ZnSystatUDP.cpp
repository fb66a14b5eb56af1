/*
 * Asks a systat server with one UDP datagram and gathers the replies until a wait brings nothing.
 */
#include <Zarn/Protocols/LineServices/ZnSystatUDP.h>

namespace Zarn {

namespace {

constexpr int CMaxDatagrams = 4096;

}  // namespace

TZnSystatUDP::TZnSystatUDP(TComponent* AOwner) : TZnUDPClient(AOwner) {
  SetPort(11);
  SetReceiveTimeout(1000);
}

void TZnSystatUDP::GetStat(TStrings* AResults) {
  AResults->Clear();
  const int32_t LTimeout = ReceiveTimeout();
  Send(" ");
  for (int I = 0; I < CMaxDatagrams; ++I) {
    const std::string LData = ReceiveString(LTimeout);
    // An empty datagram ends the list just as a timeout does.
    if (LData.empty()) break;
    AResults->Add(LData);
  }
}

}  // namespace Zarn
