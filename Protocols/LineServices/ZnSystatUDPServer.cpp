/*
 * Answers a UDP query by packing the handler's lines into as few datagrams as their order allows
 * and sending them to the address the query came from.
 */
#include <Zarn/Protocols/LineServices/ZnSystatUDPServer.h>

#include <Zarn/Core/ZnServerStop.h>

#include <Zarn/Protocols/LineServices/ZnUDPServiceGuard.h>
#include <Zarn/Rtl/SysUtils.h>

namespace Zarn {

namespace {

constexpr size_t CMaxLine = 546;
constexpr size_t CMaxPacket = 548;

}  // namespace

std::vector<std::string> ZnSystatUDPPackets(const TStrings& ALines) {
  std::vector<std::string> LPackets;
  std::string LPacket;
  for (int I = 0; I < ALines.Count(); ++I) {
    const std::string LLine = ALines[I].substr(0, CMaxLine);
    // The separator goes in front even of the first line, which is why the limits differ by 2: a
    // line of 546 makes exactly 548 and fits.
    std::string LCandidate = LPacket + "\r\n" + LLine;
    if (LCandidate.size() <= CMaxPacket) {
      LPacket = std::move(LCandidate);
    } else {
      // TrimLeft drops the leading separator, and leading blanks of the first line with it. Two
      // lines of 300 would make 302 + 2 + 300 = 604, so they go out separately.
      LPackets.push_back(TrimLeft(LPacket));
      LPacket = LLine;
    }
  }
  if (!LPacket.empty()) LPackets.push_back(TrimLeft(LPacket));
  return LPackets;
}

TZnSystatUDPServer::TZnSystatUDPServer(TComponent* AOwner) : TZnUDPServer(AOwner) { SetDefaultPort(11); }

TZnSystatUDPServer::~TZnSystatUDPServer() { ZnStopBeforeDestroy(*this); }

void TZnSystatUDPServer::DoUDPRead(const TZnBytes& AData, TZnSocketHandle* ABinding) {
  TZnUDPServer::DoUDPRead(AData, ABinding);
  if (!OnSystat || !ZnUDPServiceAnswers(ABinding->PeerPort())) return;
  TStringList LResults;
  OnSystat(ABinding, &LResults);
  for (const std::string& LPacket : ZnSystatUDPPackets(LResults)) {
    ABinding->SendTo(ABinding->PeerIP(), ABinding->PeerPort(), ToBytes(LPacket, enANSI), ABinding->IPVersion());
  }
}

}  // namespace Zarn
