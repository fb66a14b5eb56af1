#pragma once
// The Simple Network Paging Protocol client (RFC 1861, level 1 commands): connect, name
// the pager, give the one-line message and send it.
//
// Every command argument is checked before it is sent: CR, LF or NUL in a pager id or a
// message text raises EZnException "Line break or NUL in a command argument" (SendMessage
// raises EZnSNPPNoMultiLineMessages for a line break first).

#include <string>

#include <Zarn/Core/ZnTCPClient.h>

namespace Zarn {

ZN_EXCEPTION_CLASS(EZnSNPPException, EZnException);
ZN_EXCEPTION_CLASS(EZnSNPPNoMultiLineMessages, EZnSNPPException);

/// The greeting was not 220; ErrorCode is its code.
class EZnSNPPConnectionRefused : public EZnReplyRFCError {
public:
  using EZnReplyRFCError::EZnReplyRFCError;
};

/// A reply that the protocol does not allow here; ErrorCode is its code.
class EZnSNPPProtocolError : public EZnReplyRFCError {
public:
  using EZnReplyRFCError::EZnReplyRFCError;
};

class TZnSNPP : public TZnTCPClientCustom {
public:
  /// Port 7777.
  explicit TZnSNPP(TComponent* AOwner = nullptr);

  using TZnTCPClientCustom::Connect;
  /// Connects and reads the greeting; a code other than 220 raises EZnSNPPConnectionRefused
  /// with that code and text. Any failure disconnects first.
  void Connect() override;
  /// "PAGER id"; True for 250, otherwise the status event gets the reply's first line.
  bool Pager(const std::string& APagerId);
  /// "MESS text"; True for 250, otherwise the status event gets the reply text.
  bool SNPPMsg(const std::string& AMsg);
  /// "RESET", any reply.
  void Reset();
  /// Pager, SNPPMsg and, when both succeed, "SEND" requiring 250. A 4xx or 5xx answer to
  /// any step raises EZnReplyRFCError with its code and text (after the status event of
  /// Pager or SNPPMsg). An empty pager id or text sends nothing; a text holding CR or LF
  /// raises EZnSNPPNoMultiLineMessages before anything is sent.
  void SendMessage(const std::string& APagerId, const std::string& AMsg);

protected:
  /// "QUIT", expecting 221.
  void DisconnectNotifyPeer() override;
};

}  // namespace Zarn
