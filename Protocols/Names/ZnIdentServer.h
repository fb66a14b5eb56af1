#pragma once
// The ident server: reads one "server-port , client-port" line per call of DoExecute and
// hands the two ports to OnIdentQuery, whose handler answers with ReplyIdent, ReplyOther or
// ReplyError; a line that names no valid port pair is answered with INVALID-PORT without
// it. The connection stays open for further queries until a read times out, the
// peer closes or the handler disconnects. Without a handler every query is answered with
// UNKNOWN-ERROR and the connection closed.

#include <cstdint>
#include <functional>
#include <string>

#include <Zarn/Core/ZnContext.h>
#include <Zarn/Core/ZnCustomTCPServer.h>
#include <Zarn/Protocols/Names/ZnIdent.h>

namespace Zarn {

using TZnIdentQueryEvent = std::function<void(TZnContext* AContext, int32_t AServerPort, int32_t AClientPort)>;

class TZnIdentServer : public TZnCustomTCPServer {
public:
  /// DefaultPort 113, QueryTimeOut 60000 ms.
  explicit TZnIdentServer(TComponent* AOwner = nullptr);
  /// Stops the server while its handler can still run.
  ~TZnIdentServer() override;

  /// How long a connection may stay silent before it is closed, in ms.
  int32_t QueryTimeOut() const { return FQueryTimeOut; }
  void SetQueryTimeOut(int32_t AValue) { FQueryTimeOut = AValue; }

  TZnIdentQueryEvent OnIdentQuery;

  /// Writes "sp, cp : USERID : os[,charset] : user" (no comma without ACharset).
  void ReplyIdent(TZnContext* AContext, int32_t AServerPort, int32_t AClientPort, const std::string& AOS,
                  const std::string& AUserName, const std::string& ACharset = std::string());
  /// Writes "sp, cp : USERID : OTHER : other".
  void ReplyOther(TZnContext* AContext, int32_t AServerPort, int32_t AClientPort, const std::string& AOther);
  /// Writes "sp, cp : ERROR : word".
  void ReplyError(TZnContext* AContext, int32_t AServerPort, int32_t AClientPort, TZnIdentErrorType AErrorType);

  /// The two numbers of a query line: the text before the first "," and the rest, each
  /// trimmed; text that is not a number raises EConvertError.
  static void ParsePortPair(const std::string& ALine, int32_t& VServerPort, int32_t& VClientPort);

protected:
  /// One query per call. True.
  bool DoExecute(TZnContext* AContext) override;

private:
  int32_t FQueryTimeOut = 60000;
};

}  // namespace Zarn
