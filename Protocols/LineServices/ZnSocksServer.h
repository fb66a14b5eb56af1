#pragma once
// A SOCKS proxy server for versions 4 (IPv4 addresses, no 4A names) and 5 (RFC 1928, with
// the user name and password method of RFC 1929). Each accepted client sends one request,
// CONNECT or BIND; the server checks it through its events, opens the connection (an
// outbound client, or a one-connection listener for BIND), answers with the protocol's
// reply and relays the data both ways until both sides have closed.
//
// Closed by default: TZnSocksServer refuses every CONNECT while OnBeforeConnect is
// unassigned and every BIND while OnBeforeBind is unassigned (the refusal reply, then
// "Access Denied"); no outbound connection or listener is made. To allow, assign the
// handler: AAllowed starts True, so an empty handler allows every target and a handler that
// only rewrites the target keeps working. OnBeforeConnect sees a host name as the client
// sent it; a program that allows by address resolves the name itself and sets AHost to the
// address it approved, which is then the one connected.
//
// With Socks5NeedsAuthentication set, version 4 requests are refused like a disallowed
// version (no reply), whatever AllowSocks4 says: SOCKS 4 carries no password. An unassigned
// OnAuthenticate refuses every login. User names and passwords never appear in exception
// texts.
//
// The events named OnBeforeConnect here take the SOCKS request; the connection-level event
// of the TCP server stays reachable as TZnCustomTCPServer::OnBeforeConnect.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <Zarn/Core/ZnContext.h>
#include <Zarn/Core/ZnCustomTCPServer.h>
#include <Zarn/System/ZnException.h>

namespace Zarn {

class TZnIOHandlerSocket;
class TZnTCPClient;

ZN_EXCEPTION_CLASS(EZnSocksSvrException, EZnException);
ZN_EXCEPTION_CLASS(EZnSocksSvrNotSupported, EZnSocksSvrException);
ZN_EXCEPTION_CLASS(EZnSocksSvrInvalidLogin, EZnSocksSvrException);
ZN_EXCEPTION_CLASS(EZnSocksSvrSocks5WrongATYP, EZnSocksSvrException);
ZN_EXCEPTION_CLASS(EZnSocksSvrWrongSocksVer, EZnSocksSvrException);
ZN_EXCEPTION_CLASS(EZnSocksSvrWrongSocksCmd, EZnSocksSvrException);
ZN_EXCEPTION_CLASS(EZnSocksSvrAccessDenied, EZnSocksSvrException);
ZN_EXCEPTION_CLASS(EZnSocksSvrUnexpectedClose, EZnSocksSvrException);

/// One client of the SOCKS server; records the version byte of its request.
class TZnSocksServerContext : public TZnContext {
public:
  TZnSocksServerContext(TZnTCPConnection* AConnection, TZnYarn* AYarn, TThreadList* AList = nullptr)
      : TZnContext(AConnection, AYarn, AList) {}

  /// The SOCKS version byte of the request; 0 until it is read.
  uint8_t SocksVersion() const { return FSocksVersion; }
  void SetSocksVersion(uint8_t AValue) { FSocksVersion = AValue; }

private:
  uint8_t FSocksVersion = 0;
};

using TZnOnAuthenticate = std::function<void(TZnSocksServerContext* AThread, const std::string& AUsername,
                                             const std::string& APassword, bool& AAuthenticated)>;
using TZnOnBeforeConnect = std::function<void(TZnSocksServerContext* AThread, const std::string& AUserId,
                                              std::string& AHost, int32_t& APort, bool& AAllowed)>;
using TZnOnBeforeBind = TZnOnBeforeConnect;
using TZnOnCommandConnect = std::function<void(TZnSocksServerContext* AThread, const std::string& AUserId,
                                               const std::string& AHost, int32_t APort)>;
using TZnOnCommandBind = TZnOnCommandConnect;

class TZnCustomSocksServer : public TZnCustomTCPServer {
public:
  static constexpr int32_t DefaultSocksPort = 1080;
  /// The longest SOCKS 4 user id read; a longer one closes the connection without a reply.
  static constexpr int32_t MaxUserIdLength = 255;

  explicit TZnCustomSocksServer(TComponent* AOwner = nullptr);
  /// Stops the server while its commands can still run.
  ~TZnCustomSocksServer() override;

  // -- Properties

  bool AllowSocks4() const { return FAllowSocks4; }
  void SetAllowSocks4(bool AValue) { FAllowSocks4 = AValue; }
  bool AllowSocks5() const { return FAllowSocks5; }
  void SetAllowSocks5(bool AValue) { FAllowSocks5 = AValue; }
  /// Version 5 clients must log in with user name and password (and version 4 is refused).
  bool Socks5NeedsAuthentication() const { return FSocks5NeedsAuthentication; }
  void SetSocks5NeedsAuthentication(bool AValue) { FSocks5NeedsAuthentication = AValue; }

  // -- Events, fired in the client's own thread

  /// Decides a version 5 login; unassigned, every login is refused.
  TZnOnAuthenticate OnAuthenticate;
  /// Decides (and may rewrite) a CONNECT target; unassigned, TZnSocksServer refuses it.
  TZnOnBeforeConnect OnBeforeConnect;
  /// Decides (and may rewrite) a BIND; unassigned, TZnSocksServer refuses it.
  TZnOnBeforeBind OnBeforeBind;

  // -- The request reader

  /// The rest of a version 4 request (the version byte read): command, port, IPv4 address
  /// as dotted text and the user id. Raises for a user id past MaxUserIdLength.
  void HandleConnectV4(TZnSocksServerContext* AContext, uint8_t& VCommand, std::string& VUserId,
                       std::string& VHost, int32_t& VPort);
  /// The rest of a version 5 request: method negotiation (with the RFC 1929 login when
  /// required), then command, address and port; the user id is empty.
  void HandleConnectV5(TZnSocksServerContext* AContext, uint8_t& VCommand, std::string& VUserId,
                       std::string& VHost, int32_t& VPort);

protected:
  virtual void CommandConnect(TZnSocksServerContext* AContext, const std::string& AUserId, const std::string& AHost,
                              int32_t APort) = 0;
  virtual void CommandBind(TZnSocksServerContext* AContext, const std::string& AUserId, const std::string& AHost,
                           int32_t APort) = 0;

  virtual void DoAuthenticate(TZnSocksServerContext* AContext, const std::string& AUsername,
                              const std::string& APassword, bool& AAuthenticated);
  /// Fires OnBeforeConnect; unassigned, AAllowed becomes False.
  virtual void DoBeforeConnectUser(TZnSocksServerContext* AContext, const std::string& AUserId, std::string& AHost,
                                   int32_t& APort, bool& AAllowed);
  /// Fires OnBeforeBind; unassigned, AAllowed becomes False.
  virtual void DoBeforeBind(TZnSocksServerContext* AContext, const std::string& AUserId, std::string& AHost,
                            int32_t& APort, bool& AAllowed);
  /// One request: version, request, command.
  bool DoExecute(TZnContext* AContext) override;

  /// Writes a version 4 (8 bytes) or version 5 (10 bytes) reply carrying AIP:APort.
  static void SendReply(TZnSocksServerContext* AContext, uint8_t ACode, const std::string& AIP = "0.0.0.0",
                        int32_t APort = 0);

private:
  bool FAllowSocks4 = true;
  bool FAllowSocks5 = true;
  bool FSocks5NeedsAuthentication = false;
};

/// Serves CONNECT and BIND itself.
class TZnSocksServer : public TZnCustomSocksServer {
public:
  /// The most bytes a client may send after its BIND request before the peer connects;
  /// they are passed on to the peer.
  static constexpr int32_t MaxEarlyBindData = 65536;

  explicit TZnSocksServer(TComponent* AOwner = nullptr);
  ~TZnSocksServer() override;

  /// The least a relay reads at once from a ready side (more when a handler's
  /// RecvBufferSize is larger): one block per wakeup keeps a bulk transfer's system calls few.
  static constexpr int32_t RelayBlockSize = 131072;

  /// Passes data both ways between two socket connections until both have closed: every
  /// side that is ready is read once (up to RelayBlockSize or the larger RecvBufferSize of
  /// the two handlers, one block allocated per relay) and the bytes are written whole to the
  /// other side; the end of one side's data shuts down writing towards the other. Bytes
  /// already buffered on either handler go first.
  static void Relay(TZnIOHandlerSocket* AClient, TZnIOHandlerSocket* ATarget);

protected:
  void CommandConnect(TZnSocksServerContext* AContext, const std::string& AUserId, const std::string& AHost,
                      int32_t APort) override;
  void CommandBind(TZnSocksServerContext* AContext, const std::string& AUserId, const std::string& AHost,
                   int32_t APort) override;
  /// Opens the outbound connection of an allowed CONNECT; raises when it fails.
  virtual std::unique_ptr<TZnTCPClient> ConnectTarget(TZnSocksServerContext* AContext, const std::string& AHost,
                                                      int32_t APort);
};

/// Leaves CONNECT and BIND to the program's events, which make the connection and reply.
class TZnEventSocksServer : public TZnCustomSocksServer {
public:
  using TZnCustomSocksServer::TZnCustomSocksServer;
  ~TZnEventSocksServer() override;

  TZnOnCommandConnect OnCommandConnect;
  TZnOnCommandBind OnCommandBind;

protected:
  void CommandConnect(TZnSocksServerContext* AContext, const std::string& AUserId, const std::string& AHost,
                      int32_t APort) override;
  void CommandBind(TZnSocksServerContext* AContext, const std::string& AUserId, const std::string& AHost,
                   int32_t APort) override;
};

}  // namespace Zarn
