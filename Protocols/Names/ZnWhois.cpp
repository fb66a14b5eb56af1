/*
 * Sets the whois defaults on a TCP client and leaves the whole query exchange to
 * ZnQueryAndReadAnswer.
 */
#include <Zarn/Protocols/Names/ZnWhois.h>

#include <Zarn/Protocols/Names/ZnAnswerReader.h>

namespace Zarn {

TZnWhois::TZnWhois(TComponent* AOwner) : TZnTCPClientCustom(AOwner) {
  SetPort(ZN_PORT_WHOIS);
  SetHost(ZnDefaultWhoisHost);
  SetReadTimeout(ZnAnswerReadTimeout);
}

std::string TZnWhois::WhoIs(const std::string& ADomain) { return ZnQueryAndReadAnswer(*this, ADomain); }

}  // namespace Zarn
