/*
 * Picks the concrete handler class that the inherited Accept instantiates; MakeClientIOHandler
 * creates from the same field, so SetIOHandlerSocketClass changes both.
 */
#include <Zarn/Core/ZnServerIOHandlerStack.h>

#include <Zarn/Core/ZnIOHandlerStack.h>

namespace Zarn {

TZnServerIOHandlerStack::TZnServerIOHandlerStack(TComponent* AOwner) : TZnServerIOHandlerSocket(AOwner) {
  FIOHandlerSocketClass = TZnIOHandlerSocketClass::Of<TZnIOHandlerStack>("TZnIOHandlerStack");
}

std::unique_ptr<TZnIOHandler> TZnServerIOHandlerStack::MakeClientIOHandler(TZnYarn*) {
  return FIOHandlerSocketClass.Create(nullptr);
}

}  // namespace Zarn
