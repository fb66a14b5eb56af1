/*
 * Sends a port pair, stores the one-line reply and takes it apart on demand. Query disconnects
 * before it judges the reply, so a timeout or an error answer raises after the connection is
 * closed. The getters store no parsed result: they work on copies of the reply, cutting off one
 * field at a time at its colon.
 */
#include <Zarn/Protocols/Names/ZnIdent.h>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

TZnIdent::TZnIdent(TComponent* AOwner) : TZnTCPClientCustom(AOwner) { SetPort(ZN_PORT_IDENT); }

void TZnIdent::Query(uint16_t APortOnServer, uint16_t APortOnClient) {
  FReply.clear();
  Connect();
  bool LTimedOut = false;
  try {
    IOHandler()->WriteLn(std::to_string(APortOnServer) + ", " + std::to_string(APortOnClient));
    FReply = IOHandler()->ReadLn("\n", FQueryTimeOut);
    LTimedOut = IOHandler()->ReadLnTimedOut();
  } catch (...) {
    Disconnect();
    throw;
  }
  Disconnect();
  if (LTimedOut) EZnIdentQueryTimeOut::Toss(RSIdentReplyTimeout);
  ParseError();
}

std::string TZnIdent::FetchUserReply() const {
  std::string LReply = FReply;
  Fetch(LReply, ":");
  // The port pair is already cut off, and this removes the reply type. "113, 4000 : USERID :
  // UNIX,UTF-8 : bob" leaves "UNIX,UTF-8 : bob".
  if (UpperCase(Trim(Fetch(LReply, ":"))) != "USERID") return std::string();
  return TrimLeft(LReply);
}

std::string TZnIdent::FetchOS() const {
  std::string LUser = FetchUserReply();
  return Trim(Fetch(LUser, ":"));
}

void TZnIdent::ParseError() const {
  std::string LReply = FReply;
  Fetch(LReply, ":");
  if (Trim(Fetch(LReply, ":")) != "ERROR") return;
  const std::string LWord = UpperCase(Trim(LReply));
  if (LWord == IdentErrorText[ieInvalidPort]) EZnIdentInvalidPort::Toss(RSIdentInvalidPort);
  if (LWord == IdentErrorText[ieNoUser]) EZnIdentNoUser::Toss(RSIdentNoUser);
  if (LWord == IdentErrorText[ieHiddenUser]) EZnIdentHiddenUser::Toss(RSIdentHiddenUser);
  // Both the listed "UNKNOWN-ERROR" and words outside the table end here, so an ERROR reply never
  // returns normally.
  EZnIdentUnknownError::Toss(RSIdentUnknownError);
}

std::string TZnIdent::GetReplyOS() const {
  std::string LOS = FetchOS();
  return Trim(Fetch(LOS, ","));
}

std::string TZnIdent::GetReplyCharset() const {
  std::string LOS = FetchOS();
  if (LOS.find(',') == std::string::npos) return "US-ASCII";
  Fetch(LOS, ",");
  return Trim(LOS);
}

std::string TZnIdent::GetReplyUserName() const {
  if (FetchOS() == "OTHER") return std::string();
  std::string LUser = FetchUserReply();
  if (LUser.empty()) return std::string();
  // Only the text up to the first colon is cut, so a user id such as "a:b" comes back whole.
  Fetch(LUser, ":");
  return TrimLeft(LUser);
}

std::string TZnIdent::GetReplyOther() const {
  if (FetchOS() != "OTHER") return std::string();
  std::string LUser = FetchUserReply();
  Fetch(LUser, ":");
  return TrimLeft(LUser);
}

}  // namespace Zarn
