#pragma once
// The ident client: asks the ident service of a host which user owns the TCP connection
// between two ports, and parses the one-line reply, a USERID or an ERROR answer.
//
// A reply line has the form "server-port , client-port : USERID : os[,charset] : user-id"
// or "server-port , client-port : ERROR : error-word".

#include <cstdint>
#include <string>

#include <Zarn/Core/ZnTCPClient.h>

namespace Zarn {

inline constexpr int32_t ZN_PORT_IDENT = 113;

enum TZnIdentErrorType { ieInvalidPort, ieNoUser, ieHiddenUser, ieUnknownError };

/// The error words on the wire, in the order of TZnIdentErrorType.
inline constexpr const char* IdentErrorText[] = {"INVALID-PORT", "NO-USER", "HIDDEN-USER", "UNKNOWN-ERROR"};

ZN_EXCEPTION_CLASS(EZnIdentException, EZnException);
ZN_EXCEPTION_CLASS(EZnIdentReply, EZnIdentException);
ZN_EXCEPTION_CLASS(EZnIdentInvalidPort, EZnIdentReply);
ZN_EXCEPTION_CLASS(EZnIdentNoUser, EZnIdentReply);
ZN_EXCEPTION_CLASS(EZnIdentHiddenUser, EZnIdentReply);
ZN_EXCEPTION_CLASS(EZnIdentUnknownError, EZnIdentReply);
ZN_EXCEPTION_CLASS(EZnIdentQueryTimeOut, EZnIdentReply);

class TZnIdent : public TZnTCPClientCustom {
public:
  /// Port 113, QueryTimeOut 60000 ms.
  explicit TZnIdent(TComponent* AOwner = nullptr);

  int32_t QueryTimeOut() const { return FQueryTimeOut; }
  void SetQueryTimeOut(int32_t AValue) { FQueryTimeOut = AValue; }
  /// The last reply line (kept until the next Query).
  const std::string& Reply() const { return FReply; }
  /// Sets the reply line, as Query does; the getters below parse it.
  void SetReply(const std::string& AValue) { FReply = AValue; }

  /// Asks for the owner of the connection APortOnServer (on Host) - APortOnClient (here).
  /// No reply within QueryTimeOut raises EZnIdentQueryTimeOut; an ERROR reply raises its
  /// EZnIdentReply class (ParseError). Disconnects in every case.
  void Query(uint16_t APortOnServer, uint16_t APortOnClient);

  /// The OS field of a USERID reply before any ","; '' otherwise.
  std::string ReplyOS() const { return GetReplyOS(); }
  /// The charset after the OS field's ","; "US-ASCII" when there is none.
  std::string ReplyCharset() const { return GetReplyCharset(); }
  /// The user id of a USERID reply whose OS is not "OTHER" (trailing blanks kept); ''
  /// otherwise.
  std::string ReplyUserName() const { return GetReplyUserName(); }
  /// The identification of a USERID reply whose OS is "OTHER"; '' otherwise.
  std::string ReplyOther() const { return GetReplyOther(); }

  /// Everything after "USERID :" (leading blanks removed) when Reply is a USERID reply.
  std::string FetchUserReply() const;
  /// The OS field (with any charset) of a USERID reply, trimmed.
  std::string FetchOS() const;
  /// Raises the EZnIdentReply class of an ERROR reply; nothing for any other reply.
  void ParseError() const;

protected:
  std::string GetReplyOS() const;
  std::string GetReplyCharset() const;
  std::string GetReplyUserName() const;
  std::string GetReplyOther() const;

private:
  int32_t FQueryTimeOut = 60000;
  std::string FReply;
};

}  // namespace Zarn
