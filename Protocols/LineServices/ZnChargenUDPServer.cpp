/*
 * Answers a datagram with generated filler text of random length, built afresh by
 * ZnChargenUDPPattern for each answer and sent back to the address it came from.
 */
#include <Zarn/Protocols/LineServices/ZnChargenUDPServer.h>

#include <Zarn/Core/ZnServerStop.h>

#include <random>

#include <Zarn/Protocols/LineServices/ZnUDPServiceGuard.h>

namespace Zarn {

std::string ZnChargenUDPPattern(int32_t ALength) {
  std::string LResult;
  LResult.reserve(ALength > 0 ? static_cast<size_t>(ALength) : 0);
  char LChar = '0';
  int32_t LBreaks = 0;
  for (int32_t I = 1; I <= ALength; ++I) {
    if (LChar > '_') LChar = '0';
    if (I % 76 == 0) {
      LResult += '\r';
      // The increment below still follows, so the first break (LBreaks 0) makes the next line
      // start at "1", the second at "2". The remainder keeps line starts within "1" to "_".
      LChar = static_cast<char>('0' + LBreaks % 47);
      ++LBreaks;
    } else {
      LResult += LChar;
    }
    ++LChar;
  }
  return LResult;
}

TZnChargenUDPServer::TZnChargenUDPServer(TComponent* AOwner) : TZnUDPServer(AOwner) { SetDefaultPort(19); }

TZnChargenUDPServer::~TZnChargenUDPServer() { ZnStopBeforeDestroy(*this); }

void TZnChargenUDPServer::DoUDPRead(const TZnBytes& AData, TZnSocketHandle* ABinding) {
  TZnUDPServer::DoUDPRead(AData, ABinding);
  if (!ZnUDPServiceAnswers(ABinding->PeerPort())) return;
  // One generator per thread, so threads need no lock to draw a length.
  thread_local std::minstd_rand LRandom(std::random_device{}());
  const int32_t LLength = static_cast<int32_t>(LRandom() % 512);
  ABinding->SendTo(ABinding->PeerIP(), ABinding->PeerPort(), ToBytes(ZnChargenUDPPattern(LLength), enANSI),
                   ABinding->IPVersion());
}

}  // namespace Zarn
