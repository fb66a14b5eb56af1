#include <Zarn/Protocols/LineServices/ZnEcho.h>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

TZnEcho::TZnEcho(TComponent* AOwner) : TZnTCPClientCustom(AOwner) { SetPort(7); }

std::string TZnEcho::Echo(const std::string& AText) {
  CheckConnected();
  TZnIOHandler* LIOHandler = IOHandler();
  BeginWork(wmWrite, static_cast<int64_t>(AText.size()) + 2);
  const uint32_t LStarted = Ticks();
  try {
    LIOHandler->Write(ToBytes(AText, enANSI));
  } catch (...) {
    EndWork(wmWrite);
    throw;
  }
  EndWork(wmWrite);
  // The whole answer, however many segments it comes in: as many bytes as were sent.
  BeginWork(wmRead);
  TZnBytes LAnswer;
  try {
    LIOHandler->ReadBytes(LAnswer, static_cast<int32_t>(AText.size()), false);
  } catch (...) {
    EndWork(wmRead);
    throw;
  }
  FRoundTripTime = GetTickDiff(LStarted, Ticks());
  EndWork(wmRead);
  return BytesToString(LAnswer);
}

}  // namespace Zarn
