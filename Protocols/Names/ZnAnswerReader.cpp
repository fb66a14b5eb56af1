/*
 * Sends one checked line over a client's connection and gathers the reply until the peer closes.
 * The text is checked before connecting, so a refused line opens no connection.
 */
#include <Zarn/Protocols/Names/ZnAnswerReader.h>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Core/ZnBuffer.h>
#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Rtl/SysUtils.h>

namespace Zarn {

void ZnCheckQueryText(const std::string& AText) {
  if (ZnHasLineBreakOrNul(AText)) EZnException::Toss(RSQueryLineUnsafe);
}

std::string ZnReadAnswer(TZnTCPClientCustom& AClient, int32_t AMaxSize) {
  TZnIOHandler* LHandler = AClient.IOHandler();
  if (!LHandler) return std::string();
  // ReadFromSource returns 0 once the peer has closed; a silent peer raises EZnReadTimeout.
  while (LHandler->InputBuffer()->Size() <= AMaxSize) {
    if (LHandler->ReadFromSource(false, -1, true) == 0) break;
  }
  // The loop ends on a close or on passing the limit, and the size tells which; exactly AMaxSize
  // bytes are still accepted.
  if (LHandler->InputBuffer()->Size() > AMaxSize) {
    LHandler->InputBuffer()->Clear();
    EZnException::Toss(Format(RSQueryAnswerTooLong, AMaxSize));
  }
  return LHandler->InputBufferAsString();
}

std::string ZnQueryAndReadAnswer(TZnTCPClientCustom& AClient, const std::string& ALine, bool AWriteLine) {
  ZnCheckQueryText(ALine);
  AClient.Connect();
  std::string LResult;
  try {
    if (AWriteLine) AClient.IOHandler()->WriteLn(ALine);
    LResult = ZnReadAnswer(AClient);
  } catch (...) {
    // A time-out or an oversized answer must not leave the connection open.
    AClient.Disconnect();
    throw;
  }
  AClient.Disconnect();
  return LResult;
}

}  // namespace Zarn
