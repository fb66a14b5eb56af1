/*
 * Sets the daytime port and a read timeout, then leaves the whole exchange to the shared answer
 * reader and trims its result.
 */
#include <Zarn/Protocols/Names/ZnDayTime.h>

#include <Zarn/Protocols/Names/ZnAnswerReader.h>
#include <Zarn/Rtl/SysUtils.h>

namespace Zarn {

TZnDayTime::TZnDayTime(TComponent* AOwner) : TZnTCPClientCustom(AOwner) {
  SetPort(ZN_PORT_DAYTIME);
  SetReadTimeout(ZnAnswerReadTimeout);
}

std::string TZnDayTime::GetDayTimeStr() { return Trim(ZnQueryAndReadAnswer(*this, std::string(), false)); }

}  // namespace Zarn
