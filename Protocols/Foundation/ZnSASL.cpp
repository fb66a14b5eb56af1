#include <Zarn/Protocols/Foundation/ZnSASL.h>

namespace Zarn {

TThreadList& GlobalSASLList() {
  // Made by the first mechanism (or caller) that asks, so it outlives every mechanism made
  // after it, static ones included.
  static TThreadList LList;
  return LList;
}

TZnSASL::TZnSASL(TComponent* AOwner) : TZnBaseComponent(AOwner) { GlobalSASLList().Add(this); }

TZnSASL::~TZnSASL() { GlobalSASLList().Remove(this); }

std::string TZnSASL::ContinueAuthenticate(const std::string& ALastResponse) {
  (void)ALastResponse;
  return std::string();
}

void TZnSASL::FinishAuthenticate() {}

bool TZnSASL::IsAuthProtocolAvailable(const TStrings* AFeatStrings) const {
  return AFeatStrings != nullptr && AFeatStrings->IndexOf(ServiceName()) >= 0;
}

TZnSASLServiceName TZnSASL::ServiceName() const { return TZnSASLServiceName(); }

}  // namespace Zarn
