#pragma once
// A small forwarding proxy for browsers: a command server whose handlers answer the request
// methods GET, POST, HEAD and CONNECT. GET, POST and HEAD go to the origin server as HTTP/1.0
// requests and the answer is relayed back, with an event that may inspect or replace each
// document; CONNECT opens a raw tunnel. Every handled request ends its connection.
//
// Not an open proxy: only clients in AllowedClients (127.0.0.0/8 and ::1 by default) are
// served, and CONNECT reaches only the ports in AllowedConnectPorts (443 by default); anything
// else is answered "HTTP/1.0 403 Forbidden" and closed. "0.0.0.0/0" and "::/0" open the proxy
// to every client.
//
// What goes to the origin: the request line "GET <path> HTTP/1.0" of an absolute-form target
// (http only, with a host), Host rewritten to the target's authority, the browser's other
// header lines without the hop-by-hop ones (Connection and every header it names,
// Proxy-Connection, Keep-Alive, Proxy-Authorization, TE, Trailer, Upgrade), then
// "Connection: close". Every line passes the head guard, so nothing the browser sent can add
// a line. A POST body is relayed by its strict Content-Length, in pieces.
//
// What comes back: the origin's status line and header lines (hop-by-hop ones dropped,
// "Connection: close" added), then the body: streamed through as it arrives when
// OnHTTPDocument is unassigned, otherwise buffered up to MaxDocumentSize, handed to the event
// and sent with a Content-Length that fits what is sent. An origin that cannot be reached is
// answered "502 Bad Gateway", one that does not answer in time "504 Gateway timeout".
//
// HEAD is relayed as GET is, and only the origin's head comes back (its Content-Length
// kept: it is the length a GET would get). Both sides of every relay, and of a tunnel, send
// without Nagle's delay.
// A request line whose method has no handler gets the command server's unknown-command reply
// with an empty text, so only the line itself is quoted.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <Zarn/Core/ZnCmdTCPServer.h>
#include <Zarn/Protocols/Foundation/ZnHeaderList.h>
#include <Zarn/Rtl/Classes.h>

namespace Zarn {

class TZnCommand;
class TZnHTTPProxyServer;
class TZnIOHandler;
class TZnIOHandlerSocket;
class TZnTCPClient;
class TZnTCPConnection;

/// A request or an origin answer the proxy cannot pass on; carries the HTTP status the
/// browser is answered with.
class EZnHTTPProxyServerError : public EZnException {
public:
  EZnHTTPProxyServerError(int32_t AStatus, const std::string& AMessage) : EZnException(AMessage), FStatus(AStatus) {}
  int32_t Status() const { return FStatus; }

private:
  int32_t FStatus;
};

/// Fired with the whole body of an origin answer. The handler may read or replace VStream;
/// a replacement must be a new stream, which the proxy sends from its start and frees (the
/// proxy frees its own stream too). AHeaders holds the origin's status line and header lines.
using TOnHTTPDocument = std::function<void(TZnHTTPProxyServer* ASender, const std::string& ADocument,
                                           TStream*& VStream, const TZnHeaderList& AHeaders)>;

class TZnHTTPProxyServer : public TZnCmdTCPServer {
public:
  static constexpr int32_t DefaultProxyPort = 8080;
  /// The Proxy-agent line of CONNECT answers and error answers.
  static constexpr const char* ProxyAgent = "Zarn-Proxy/1.1";
  /// The size of the pieces in which bodies are relayed.
  static constexpr int32_t RelayBlockSize = 65536;

  explicit TZnHTTPProxyServer(TComponent* AOwner = nullptr);
  /// Stops the server while its commands can still run.
  ~TZnHTTPProxyServer() override;

  // -- Published settings; read by the connection threads, so set them before Active

  /// Client addresses served: "a.b.c.d", "a.b.c.d/len", an IPv6 address or "addr/len".
  /// Default "127.0.0.0/8" and "::1". Checked when the server is activated (an entry that
  /// cannot be read raises EZnHTTPProxyServerError then).
  TStrings& AllowedClients() { return FAllowedClients; }
  void SetAllowedClients(const TStrings& AValue) { FAllowedClients.Assign(&AValue); }
  /// The ports CONNECT may reach; default 443.
  const std::vector<int32_t>& AllowedConnectPorts() const { return FAllowedConnectPorts; }
  void SetAllowedConnectPorts(std::vector<int32_t> AValue) { FAllowedConnectPorts = std::move(AValue); }
  /// The most header lines of a request or an origin answer; default 100.
  int32_t MaxCapturedLines() const { return FMaxCapturedLines; }
  void SetMaxCapturedLines(int32_t AValue) { FMaxCapturedLines = AValue; }
  /// The most bytes of a head (request or status line and header lines with their line
  /// ends); default 65536.
  int32_t MaxHeadSize() const { return FMaxHeadSize; }
  void SetMaxHeadSize(int32_t AValue) { FMaxHeadSize = AValue; }
  /// The most bytes of a body buffered for OnHTTPDocument; a longer one is answered
  /// "502 Bad Gateway" (or cut off when its head was sent). Default 16 MiB.
  int64_t MaxDocumentSize() const { return FMaxDocumentSize; }
  void SetMaxDocumentSize(int64_t AValue) { FMaxDocumentSize = AValue; }
  /// ms to connect to an origin (0: the stack's own limit); default 30000. Past it: 504.
  int32_t OriginConnectTimeout() const { return FOriginConnectTimeout; }
  void SetOriginConnectTimeout(int32_t AValue) { FOriginConnectTimeout = AValue; }
  /// ms each read from an origin may wait; default 60000. Before the answer's head: 504.
  int32_t OriginReadTimeout() const { return FOriginReadTimeout; }
  void SetOriginReadTimeout(int32_t AValue) { FOriginReadTimeout = AValue; }
  /// ms each read from a browser may wait (request line, head, POST body); default 60000.
  int32_t ClientReadTimeout() const { return FClientReadTimeout; }
  void SetClientReadTimeout(int32_t AValue) { FClientReadTimeout = AValue; }
  /// ms a CONNECT tunnel may stay without data in either direction before it is closed;
  /// 0 = no limit. Default 300000.
  int32_t TunnelIdleTimeout() const { return FTunnelIdleTimeout; }
  void SetTunnelIdleTimeout(int32_t AValue) { FTunnelIdleTimeout = AValue; }

  /// Runs on the connection's thread, concurrently for different connections.
  TOnHTTPDocument OnHTTPDocument;

  /// Whether AIP (IPv4 or IPv6 text) is in one of AEntries ("addr" or "addr/len"). Raises
  /// EZnHTTPProxyServerError for an entry that cannot be read.
  static bool AddressAllowed(const std::string& AIP, const TStrings& AEntries);

  /// The origin's head (status line first) to the destination, then the body: ASize bytes
  /// exactly, or everything until the source closes when ASize is -1. Streams it through
  /// when OnHTTPDocument is unassigned; otherwise buffers it (at most MaxDocumentSize),
  /// fires DoHTTPDocument and sends the (possibly replaced) stream whole, its
  /// Content-Length set to its size.
  void TransferData(TZnTCPConnection* ASource, TZnTCPConnection* ADestination, TZnHeaderList& AHeaders,
                    int64_t ASize, const std::string& ADocument);

protected:
  /// Four handlers, each parsing its parameters and closing the connection afterwards:
  /// GET, POST, HEAD, CONNECT; no greeting.
  void InitializeCommandHandlers() override;
  /// Reads AllowedClients.
  void CheckOkToBeActive() override;
  /// A client outside AllowedClients is answered 403 and closed; others get
  /// ClientReadTimeout and the command server's connect.
  void DoConnect(TZnContext* AContext) override;

  virtual void CommandGET(TZnCommand* ACommand);
  virtual void CommandPOST(TZnCommand* ACommand);
  /// Relayed as GET is; only the origin's head comes back.
  virtual void CommandHEAD(TZnCommand* ACommand);
  virtual void CommandConnect(TZnCommand* ACommand);
  /// Fires OnHTTPDocument.
  virtual void DoHTTPDocument(const std::string& ADocument, TStream*& VStream, const TZnHeaderList& AHeaders);
  /// A connected client to AHost:APort with the origin time-outs; raises when the connect
  /// fails. Descendants may supply other connections (a test, a fuzzer).
  virtual std::unique_ptr<TZnTCPClient> ConnectOrigin(const std::string& AHost, int32_t APort);
  /// Passes bytes both ways between the two sockets, waiting on both at once, until either
  /// side closes, the server stops, or TunnelIdleTimeout passes without data.
  void RelayTunnel(TZnIOHandlerSocket* ABrowser, TZnIOHandlerSocket* AOrigin);

private:
  /// GET and POST: relays the request to the origin and the answer back.
  void RelayRequest(TZnCommand* ACommand, const std::string& AMethod);
  /// The request's header lines up to the empty line, within MaxCapturedLines and
  /// MaxHeadSize (AFailStatus names the status of a breach).
  void ReadHead(TZnIOHandler* AIOHandler, TZnHeaderList& VHeaders, int32_t AFailStatus);

  /// One AllowedClients entry, read: the address bytes (4 or 16) and the prefix length.
  struct TAllowedNet {
    int Family = 0;
    uint8_t Bytes[16] = {};
    int32_t PrefixLength = 0;
  };
  static TAllowedNet ReadAllowedNet(const std::string& AEntry);
  static bool InNet(const TAllowedNet& ANet, const std::string& AIP);

  TStringList FAllowedClients;
  std::vector<TAllowedNet> FAllowedNets;  // AllowedClients as read at activation
  std::vector<int32_t> FAllowedConnectPorts{443};
  int32_t FMaxCapturedLines = 100;
  int32_t FMaxHeadSize = 65536;
  int64_t FMaxDocumentSize = 16 * 1024 * 1024;
  int32_t FOriginConnectTimeout = 30000;
  int32_t FOriginReadTimeout = 60000;
  int32_t FClientReadTimeout = 60000;
  int32_t FTunnelIdleTimeout = 300000;
};

}  // namespace Zarn
