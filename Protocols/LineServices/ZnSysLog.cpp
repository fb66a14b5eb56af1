/*
 * Fills a message from plain arguments and sends it as one UDP datagram; both text overloads build
 * a local message and end in the pointer overload, which stamps, encodes and sends it.
 */
#include <Zarn/Protocols/LineServices/ZnSysLog.h>

namespace Zarn {

TZnSysLog::TZnSysLog(TComponent* AOwner) : TZnUDPClient(AOwner) { SetPort(TZnSysLogMessage::DefaultSyslogPort); }

void TZnSysLog::SendLogMessage(TZnSysLogMessage* AMessage, bool AAutoTimeStamp) {
  if (AAutoTimeStamp) AMessage->SetTimeStamp(Now());
  Send(AMessage->EncodeMessage());
}

void TZnSysLog::SendLogMessage(const std::string& AText, TZnSyslogFacility AFacility, TZnSyslogSeverity ASeverity) {
  TZnSysLogMessage LMessage;
  LMessage.Msg()->SetText(AText);
  LMessage.SetFacility(AFacility);
  LMessage.SetSeverity(ASeverity);
  SendLogMessage(&LMessage, true);
}

void TZnSysLog::SendLogMessage(const std::string& AProcess, const std::string& AText, TZnSyslogFacility AFacility,
                               TZnSyslogSeverity ASeverity, bool AUsePID, int32_t APID) {
  TZnSysLogMessage LMessage;
  // The order matters: SetPID drops its number while PIDs are off, and SetProcess shortens the tag
  // by the PID already in the text.
  LMessage.Msg()->SetPIDAvailable(AUsePID);
  if (AUsePID) LMessage.Msg()->SetPID(APID);
  LMessage.Msg()->SetContent(AText);
  LMessage.Msg()->SetProcess(AProcess);
  LMessage.SetFacility(AFacility);
  LMessage.SetSeverity(ASeverity);
  SendLogMessage(&LMessage, true);
}

}  // namespace Zarn
