/*
 * Sends a one-line page over TCP: after a 220 greeting, PAGER, MESS and SEND go out in that order,
 * each only if the one before got 250. The steps share LastCmdResult, from which failures are
 * reported.
 */
#include <Zarn/Protocols/LineServices/ZnSNPP.h>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>

namespace Zarn {

TZnSNPP::TZnSNPP(TComponent* AOwner) : TZnTCPClientCustom(AOwner) { SetPort(7777); }

void TZnSNPP::Connect() {
  try {
    TZnTCPClientCustom::Connect();
    // The empty list leaves the code unchecked here, so that a greeting other than 220 raises the
    // refusal exception below.
    GetResponse(std::vector<int16_t>{});
    if (LastCmdResult().NumericCode() != 220)
      throw EZnSNPPConnectionRefused(LastCmdResult().NumericCode(), ZnJoinReplyLines(LastCmdResult().Text()));
  } catch (...) {
    Disconnect(false);
    throw;
  }
}

void TZnSNPP::DisconnectNotifyPeer() {
  TZnTCPClientCustom::DisconnectNotifyPeer();
  SendCmd("QUIT", int16_t(221));
}

bool TZnSNPP::Pager(const std::string& APagerId) {
  ZnCheckedCommandArgument(APagerId);
  if (SendCmd("PAGER " + APagerId, std::vector<int16_t>{}) == 250) return true;
  const TStrings& LText = LastCmdResult().Text();
  DoStatus(hsStatusText, {LText.Count() > 0 ? LText.Get(0) : std::string()});
  return false;
}

bool TZnSNPP::SNPPMsg(const std::string& AMsg) {
  ZnCheckedCommandArgument(AMsg);
  if (SendCmd("MESS " + AMsg, std::vector<int16_t>{}) == 250) return true;
  DoStatus(hsStatusText, {ZnJoinReplyLines(LastCmdResult().Text())});
  return false;
}

// A refusal raises nothing here and shows only in LastCmdResult.
void TZnSNPP::Reset() { SendCmd("RESET", std::vector<int16_t>{}); }

void TZnSNPP::SendMessage(const std::string& APagerId, const std::string& AMsg) {
  // Tested before the empty check, so a message with a line break raises even without a pager id.
  if (AMsg.find_first_of("\r\n") != std::string::npos) EZnSNPPNoMultiLineMessages::Toss(RSSNPPNoMultiLine);
  ZnCheckedCommandArgument(APagerId);
  ZnCheckedCommandArgument(AMsg);
  // Returns silently, with nothing sent.
  if (APagerId.empty() || AMsg.empty()) return;
  // A step the server refuses (4xx or 5xx) ends the page with the reply's exception: a
  // refused page is never taken for a sent one.
  auto LRaiseIfRefused = [this] {
    if (LastCmdResult().NumericCode() >= 400) RaiseExceptionForLastCmdResult();
  };
  // With a 550 to PAGER, Pager returns false and the lambda raises before MESS is sent.
  if (!Pager(APagerId)) return LRaiseIfRefused();
  if (!SNPPMsg(AMsg)) return LRaiseIfRefused();
  SendCmd("SEND", int16_t(250));
}

}  // namespace Zarn
