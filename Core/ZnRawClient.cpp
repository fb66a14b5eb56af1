/*
 * Passes the owner on to TZnRawBase, which supplies all the behaviour.
 */
#include <Zarn/Core/ZnRawClient.h>

namespace Zarn {

TZnRawClient::TZnRawClient(TComponent* AOwner) : TZnRawBase(AOwner) {}

}  // namespace Zarn
