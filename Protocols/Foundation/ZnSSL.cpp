#include <Zarn/Protocols/Foundation/ZnSSL.h>

namespace Zarn {

TZnSSLRegistry* GSSLRegistry = nullptr;

namespace {

// Implementations register from their own start-up, which may run before this file's: the
// registry is made by whichever comes first and freed when the library ends.
TZnSSLRegistry* EnsureRegistry() {
  static const std::unique_ptr<TZnSSLRegistry> LRegistry = [] {
    auto LResult = std::make_unique<TZnSSLRegistry>();
    GSSLRegistry = LResult.get();
    return LResult;
  }();
  return LRegistry.get();
}

[[maybe_unused]] TZnSSLRegistry* const GRegistryAtStartup = EnsureRegistry();

}  // namespace

std::unique_ptr<TZnIOHandler> TZnServerIOHandlerSSLBase::MakeClientIOHandler(TZnYarn*) {
  return MakeClientIOHandler();
}

TZnSSLRegistry::TZnSSLRegistry() : TCollection(CollectionItemMaker<TZnSSLRegEntry>()) {}

void RegisterSSL(const std::string& AProduct, const std::string& AVendor, const std::string& ALegalNotice,
                 const std::string& ADescription, const std::string& AWebAddress,
                 const TZnSSLIOHandlerSocketClass& AClientClass, const TZnServerIOHandlerSSLClass& AServerClass) {
  TZnSSLRegEntry* LEntry = EnsureRegistry()->Add();
  LEntry->ProductName = AProduct;
  LEntry->VendorName = AVendor;
  LEntry->LegalNotice = ALegalNotice;
  LEntry->Description = ADescription;
  LEntry->WebAddress = AWebAddress;
  LEntry->ClientClass = AClientClass;
  LEntry->ServerClass = AServerClass;
}

}  // namespace Zarn
