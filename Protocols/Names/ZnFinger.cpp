/*
 * Keeps the user part of a finger query apart from the host, and checks it before the shared
 * answer reader sends it.
 */
#include <Zarn/Protocols/Names/ZnFinger.h>

#include <Zarn/Protocols/Names/ZnAnswerReader.h>

namespace Zarn {

TZnFinger::TZnFinger(TComponent* AOwner) : TZnTCPClientCustom(AOwner) {
  SetPort(ZN_PORT_FINGER);
  SetReadTimeout(ZnAnswerReadTimeout);
}

std::string TZnFinger::CompleteQuery() const { return FQuery + "@" + Host(); }

void TZnFinger::SetCompleteQuery(const std::string& AValue) {
  // Searching from the end leaves earlier "@" signs in the query: "bob@a@b" gives query "bob@a"
  // and host "b".
  const size_t LAt = AValue.rfind('@');
  if (LAt == std::string::npos) {
    FQuery = AValue;
    return;
  }
  FQuery = AValue.substr(0, LAt);
  if (LAt + 1 < AValue.size()) SetHost(AValue.substr(LAt + 1));
}

std::string TZnFinger::Finger() {
  // The verbose switch goes first, as the protocol has it: "/W user".
  ZnCheckQueryText(FQuery);
  return ZnQueryAndReadAnswer(*this, FVerboseOutput ? "/W " + FQuery : FQuery);
}

}  // namespace Zarn
