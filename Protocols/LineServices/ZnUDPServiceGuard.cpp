/*
 * Turns away the listed peer ports and lets every other value, negative ones included, through.
 */
#include <Zarn/Protocols/LineServices/ZnUDPServiceGuard.h>

namespace Zarn {

bool ZnUDPServiceAnswers(int32_t APeerPort) {
  switch (APeerPort) {
    case 0:
    case 7:
    case 11:
    case 13:
    case 17:
    case 19:
    case 37:
      return false;
    default:
      return true;
  }
}

}  // namespace Zarn
