#pragma once
// The HTTP/1.0 and 1.1 client: one method call (Get, Post, ...) becomes one or more
// request/response exchanges on the client's connection. TZnHTTPProtocol is the engine that
// writes a request head and reads the response head and body; TZnCustomHTTP is the component
// with its settings, events and request methods; TZnHTTP publishes them.
//
// Framing is strict: a body has a Content-Length (64-bit, one plain decimal number), is
// chunked, or runs until the server closes. Responses to HEAD and 1xx, 204 and 304 responses
// carry no body whatever they announce. A peer that closes inside a head, a counted body or a
// chunk raises; a close is a normal end only for a body read until the close.
//
// A connection is reused for the next request only when it goes to the same scheme, host,
// port and IP version and the last response was persistent (HTTP/1.1 without "close", or
// HTTP/1.0 with "keep-alive"), and only once its last response was read to the end.
//
// Everything runs on the caller's thread and blocks; every failure is an exception.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <Zarn/Core/ZnReplyRFC.h>
#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/Protocols/HTTP/ZnAuthentication.h>
#include <Zarn/Protocols/HTTP/ZnHTTPHeaderInfo.h>
#include <Zarn/Protocols/HTTP/ZnURI.h>
#include <Zarn/Rtl/Classes.h>

namespace Zarn {

class TZnCookieManager;
class TZnAuthenticationManager;
class TZnZLibCompressorBase;
class TZnMultiPartFormDataStream;
class TZnCustomHTTP;

enum TZnHTTPProtocolVersion { pv1_0, pv1_1 };
/// ctNormal: plain to the origin; ctSSL: TLS to the origin; ctProxy: plain through a proxy;
/// ctSSLProxy: a tunnel through a proxy.
enum TZnHTTPConnectionType { ctNormal, ctSSL, ctProxy, ctSSLProxy };
/// The verdict on one response.
enum TZnHTTPWhatsNext { wnGoToURL, wnJustExit, wnDontKnow, wnReadAndGo, wnAuthRequest };
/// hoInProcessAuth: repeat a request answered 401 or 407 at once with the new authorization
/// (without it the 401 or 407 raises EZnHTTPProtocolException, and the authorization goes
/// with the next request); hoKeepOrigProtocol: do not force HTTP/1.0 for POST; hoForceEncodeParams: form-encode the
/// values of a posted string list.
enum TZnHTTPOption { hoInProcessAuth, hoKeepOrigProtocol, hoForceEncodeParams };
using TZnHTTPOptions = TSet<TZnHTTPOption>;

/// A response the caller did not accept, or one that breaks the protocol: the message is the
/// status line (or what went wrong), ErrorCode the response code, ErrorMessage the first
/// 64 KiB of the response body.
class EZnHTTPProtocolException : public EZnReplyRFCError {
public:
  EZnHTTPProtocolException(int32_t AErrCode, const std::string& AReplyMessage, const std::string& AErrorMessage)
      : EZnReplyRFCError(AErrCode, AReplyMessage), FErrorMessage(AErrorMessage) {}
  const std::string& ErrorMessage() const { return FErrorMessage; }

private:
  std::string FErrorMessage;
};

/// A URL without a known protocol and port.
ZN_EXCEPTION_CLASS(EZnUnknownProtocol, EZnException);

/// The most bytes of a response head (status line and header lines with their line ends).
inline constexpr int32_t GZnHTTPMaxHeadSize = 65536;
/// The most bytes of an error body kept in ErrorMessage.
inline constexpr int32_t GZnHTTPMaxErrorBody = 65536;
/// The most bytes of a body the client reads only to throw away (an error body past what is
/// kept, a body nobody asked for); past it the connection is closed instead.
inline constexpr int64_t GZnHTTPMaxDrain = 1 << 20;

/// Resolves a redirect location against ABase (RFC 3986 §5.2, dot segments removed, never
/// above "/"): blanks and control bytes are percent-encoded, a fragment is dropped. Returns
/// false, VResult untouched, when the location names a scheme other than http or https.
/// Raises EZnHTTPProtocolException (code AResponseCode) for a CR, LF or NUL.
bool ZnResolveRedirectLocation(const TZnURI& ABase, const std::string& ALocation, std::string& VResult,
                               int32_t AResponseCode = -1);
/// "scheme://host:port" of a URI, lower case, with the scheme's default port filled in.
std::string ZnURIOrigin(const TZnURI& AURI);

class TZnHTTPRequest : public TZnRequestHeaderInfo {
public:
  explicit TZnHTTPRequest(TZnCustomHTTP* AHTTP);

  TZnCustomHTTP* HTTP() const { return FHTTP; }
  /// The request target as written on the request line.
  const std::string& URL() const { return FURL; }
  void SetURL(const std::string& AValue) { FURL = AValue; }
  const std::string& Method() const { return FMethod; }
  void SetMethod(const std::string& AValue) { FMethod = AValue; }
  /// The body to send; not owned.
  TStream* SourceStream() const { return FSourceStream; }
  void SetSourceStream(TStream* AValue) { FSourceStream = AValue; }
  TZnHTTPConnectionType UseProxy() const { return FUseProxy; }
  void SetUseProxy(TZnHTTPConnectionType AValue) { FUseProxy = AValue; }
  TZnIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TZnIPVersion AValue) { FIPVersion = AValue; }

private:
  TZnCustomHTTP* FHTTP;
  std::string FURL;
  std::string FMethod;
  TStream* FSourceStream = nullptr;
  TZnHTTPConnectionType FUseProxy = ctNormal;
  TZnIPVersion FIPVersion = Zn_IPv4;
};

class TZnHTTPResponse : public TZnResponseHeaderInfo {
public:
  explicit TZnHTTPResponse(TZnCustomHTTP* AHTTP);

  TZnCustomHTTP* HTTP() const { return FHTTP; }
  /// The status line as received.
  const std::string& ResponseText() const { return FResponseText; }
  void SetResponseText(const std::string& AValue);
  /// The three digits after the version; -1 when the status line has none.
  int32_t ResponseCode();
  TZnHTTPProtocolVersion ResponseVersion() const { return FResponseVersion; }
  void SetResponseVersion(TZnHTTPProtocolVersion AValue) { FResponseVersion = AValue; }
  /// The connection may carry the next request: it is open, its last response was read to
  /// its end and nothing ruled reuse out, and the response is persistent (RFC 9112 §9.3):
  /// HTTP/1.1 without "close", HTTP/1.0 with "keep-alive"; a request sent as HTTP/1.0
  /// without "keep-alive", or with "close", is not.
  bool KeepAlive();
  /// Where the body goes; not owned. nullptr: the body is not kept.
  TStream* ContentStream() const { return FContentStream; }
  void SetContentStream(TStream* AValue) { FContentStream = AValue; }
  /// Set when the framing of this response rules out reusing its connection (both framings,
  /// a body read to the close, an unread body, a refused head).
  bool ForceClose() const { return FForceClose; }
  void SetForceClose(bool AValue) { FForceClose = AValue; }

private:
  TZnCustomHTTP* FHTTP;
  std::string FResponseText;
  int32_t FResponseCode = -1;
  TZnHTTPProtocolVersion FResponseVersion = pv1_1;
  TStream* FContentStream = nullptr;
  bool FForceClose = false;
};

/// The engine of one client: its request and response, the head writer and the response reader.
class TZnHTTPProtocol : public TObject {
public:
  explicit TZnHTTPProtocol(TZnCustomHTTP* AHTTP);
  ~TZnHTTPProtocol() override;

  TZnCustomHTTP* HTTP() const { return FHTTP; }
  TZnHTTPRequest& Request() { return *FRequest; }
  TZnHTTPResponse& Response() { return *FResponse; }

  /// Writes the request line, the header lines and the empty line as one block, with the
  /// first block of Request.SourceStream (sent whole, from its start). With AURI the cookie
  /// header for it is added first. On failure nothing buffered is sent.
  virtual void BuildAndSendRequest(TZnURI* AURI);
  /// Reads the header lines up to the empty line into Response.RawHeaders, then
  /// ProcessHeaders. More than AMaxHeaderCount lines (when above 0) or a head over
  /// GZnHTTPMaxHeadSize bytes raises EZnHTTPProtocolException and disconnects, as does a
  /// close inside the head.
  virtual void RetrieveHeaders(int32_t AMaxHeaderCount);
  /// The verdict on the response just read, reading or discarding its body.
  virtual TZnHTTPWhatsNext ProcessResponse(const std::vector<int16_t>& AIgnoreReplies);

  /// The response has no body whatever its head announces (HEAD, 1xx, 204, 304).
  bool ResponseHasNoBody();
  /// The last response was read to its end (or is known to be abandoned with its connection).
  bool MessageComplete() const { return FMessageComplete; }
  void SetMessageComplete(bool AValue) { FMessageComplete = AValue; }

protected:
  /// A 3xx response other than 304, or a response other than 2xx with a Location. Without
  /// redirect handling it is checked: it raises unless its code is ignored. With it, the
  /// redirect after RedirectMaximum followed ones raises EZnHTTPProtocolException (its code,
  /// the text RSHTTPTooManyRedirects, its page kept), whatever codes are ignored.
  virtual TZnHTTPWhatsNext ProcessRedirect(const std::vector<int16_t>& AIgnoreReplies);
  /// A 401 or 407 response. With hoInProcessAuth and an authorization retry the request
  /// goes again; otherwise it is checked, so that the error page is never taken for the
  /// document (a prepared authorization goes out with the next request).
  virtual TZnHTTPWhatsNext ProcessAuthorization(const std::vector<int16_t>& AIgnoreReplies);
  /// Reads the body (the first GZnHTTPMaxErrorBody bytes kept); returns normally when the
  /// code is ignored, else raises EZnHTTPProtocolException with the body.
  void CheckResponse(const std::vector<int16_t>& AIgnoreReplies);
  /// Reads the body of an error answer into a bounded sink and returns what it kept.
  std::string ReadErrorPage();
  /// Reads the body and throws it away; past GZnHTTPMaxDrain the connection is closed instead.
  void DiscardBody();

  TZnCustomHTTP* FHTTP;
  std::unique_ptr<TZnHTTPRequest> FRequest;
  std::unique_ptr<TZnHTTPResponse> FResponse;
  bool FMessageComplete = true;
};

/// The HTTP client.
class TZnCustomHTTP : public TZnTCPClientCustom {
public:
  explicit TZnCustomHTTP(TComponent* AOwner = nullptr);
  ~TZnCustomHTTP() override;

  // -- Settings

  /// Create a private cookie manager on the first response when none is assigned.
  bool AllowCookies() const { return FAllowCookies; }
  void SetAllowCookies(bool AValue) { FAllowCookies = AValue; }
  /// Not owned unless this client made it; a free notification clears it. Assigning another
  /// manager frees one this client owns.
  TZnCookieManager* CookieManager() const { return FCookieManager; }
  void SetCookieManager(TZnCookieManager* AValue);
  /// Enables gzip and deflate bodies; not owned, a free notification clears it. Its
  /// MaxDecompressedSize bounds every decoded body, and is 0 (no bound) unless set: a 1 MiB
  /// gzip answer that inflates to 1 GiB is then read whole (into a string, about 2 GiB of
  /// memory while it grows). Set it before fetching from peers you do not trust.
  TZnZLibCompressorBase* Compressor() const { return FCompressor; }
  void SetCompressor(TZnZLibCompressorBase* AValue);
  /// Not owned; a free notification clears it.
  TZnAuthenticationManager* AuthenticationManager() const { return FAuthenticationManager; }
  void SetAuthenticationManager(TZnAuthenticationManager* AValue);
  bool HandleRedirects() const { return FHandleRedirects; }
  void SetHandleRedirects(bool AValue) { FHandleRedirects = AValue; }
  /// The redirects followed in one call; one more raises EZnHTTPProtocolException.
  int32_t RedirectMaximum() const { return FRedirectMaximum; }
  void SetRedirectMaximum(int32_t AValue) { FRedirectMaximum = AValue; }
  int32_t MaxAuthRetries() const { return FMaxAuthRetries; }
  void SetMaxAuthRetries(int32_t AValue) { FMaxAuthRetries = AValue; }
  TZnHTTPProtocolVersion ProtocolVersion() const { return FProtocolVersion; }
  void SetProtocolVersion(TZnHTTPProtocolVersion AValue) { FProtocolVersion = AValue; }
  TZnHTTPOptions HTTPOptions() const { return FHTTPOptions; }
  void SetHTTPOptions(TZnHTTPOptions AValue) { FHTTPOptions = AValue; }
  TZnProxyConnectionInfo& ProxyParams() { return *FProxyParams; }
  void SetProxyParams(const TZnProxyConnectionInfo& AValue) { FProxyParams->Assign(&AValue); }
  TZnHTTPRequest& Request() { return FHTTPProto->Request(); }
  /// Copies the request fields of AValue.
  void SetRequest(const TZnHTTPRequest& AValue) { FHTTPProto->Request().Assign(&AValue); }
  TZnHTTPResponse& Response() { return FHTTPProto->Response(); }
  int32_t ResponseCode() { return Response().ResponseCode(); }
  const std::string& ResponseText() { return Response().ResponseText(); }
  /// The last target; the next URL is resolved against it.
  TZnURI& URL() { return *FURL; }
  int32_t RedirectCount() const { return FRedirectCount; }
  void SetRedirectCount(int32_t AValue) { FRedirectCount = AValue; }
  int32_t AuthRetries() const { return FAuthRetries; }
  void SetAuthRetries(int32_t AValue) { FAuthRetries = AValue; }
  int32_t AuthProxyRetries() const { return FAuthProxyRetries; }
  void SetAuthProxyRetries(int32_t AValue) { FAuthProxyRetries = AValue; }
  /// The most header lines of one response head (default 255); 0 or less: no line limit.
  /// The head's byte limit (GZnHTTPMaxHeadSize) always holds.
  int32_t MaxHeaderLines() const { return FMaxHeaderLines; }
  void SetMaxHeaderLines(int32_t AValue) { FMaxHeaderLines = AValue; }
  TZnHTTPProtocol& HTTPProto() { return *FHTTPProto; }

  // -- Events

  /// After every response head; VContinue false leaves the body unread and closes the
  /// connection when the request ends.
  std::function<void(TObject* ASender, TZnHeaderList* AHeaders, bool& VContinue)> OnHeadersAvailable;
  std::function<void(TObject* ASender, std::string& VDest, int32_t& VNumRedirect, bool& VHandled,
                     std::string& VMethod)>
      OnRedirect;
  std::function<void(TObject* ASender, TZnAuthenticationClass& VAuthenticationClass, TZnHeaderList* AAuthInfo)>
      OnSelectAuthorization;
  std::function<void(TObject* ASender, TZnAuthenticationClass& VAuthenticationClass, TZnHeaderList* AAuthInfo)>
      OnSelectProxyAuthorization;
  std::function<void(TObject* ASender, TZnAuthentication* AAuthentication, bool& VHandled)> OnAuthorization;
  std::function<void(TObject* ASender, TZnAuthentication* AAuthentication, bool& VHandled)> OnProxyAuthorization;

  // -- Request methods (ignored codes: response codes that return normally, body discarded)

  std::string Get(const std::string& AURL);
  void Get(const std::string& AURL, TStream* AResponseContent);
  std::string Get(const std::string& AURL, const std::vector<int16_t>& AIgnoreReplies);
  void Get(const std::string& AURL, TStream* AResponseContent, const std::vector<int16_t>& AIgnoreReplies);
  void Head(const std::string& AURL);
  void Options(const std::string& AURL);
  std::string Trace(const std::string& AURL);
  void Trace(const std::string& AURL, TStream* AResponseContent);
  void Put(const std::string& AURL, TStream* ASource, TStream* AResponseContent);
  std::string Put(const std::string& AURL, TStream* ASource);
  /// Every post starts on a fresh connection, as HTTP/1.0 unless hoKeepOrigProtocol. NTLM
  /// keeps its connection through its handshake: an NTLM-protected post needs
  /// hoKeepOrigProtocol or a server that keeps HTTP/1.0 connections alive.
  void Post(const std::string& AURL, TStream* ASource, TStream* AResponseContent);
  std::string Post(const std::string& AURL, TStream* ASource);
  /// The form (SetRequestParams of the list) as "application/x-www-form-urlencoded" when
  /// ContentType is '' or "text/html".
  void Post(const std::string& AURL, TStrings* ASource, TStream* AResponseContent);
  std::string Post(const std::string& AURL, TStrings* ASource);
  void Post(const std::string& AURL, TZnMultiPartFormDataStream* ASource, TStream* AResponseContent);
  std::string Post(const std::string& AURL, TZnMultiPartFormDataStream* ASource);

  /// The one entry of every request method: any method text, the body to send (or nullptr),
  /// where the body goes (or nullptr) and the ignored codes.
  virtual void DoRequest(const std::string& AMethod, const std::string& AURL, TStream* ASource,
                         TStream* AResponseContent, const std::vector<int16_t>& AIgnoreReplies);

  // -- Steps of DoRequest

  /// Resolves the request's URL against URL and fills the request's target, Host, length.
  /// Raises EZnUnknownProtocol, or EZnException for a method that needs HTTP/1.1.
  virtual void PrepareRequest(TZnHTTPRequest& ARequest);
  /// Chooses the target and drops a connection that cannot be reused for it.
  virtual TZnHTTPConnectionType SetHostAndPort();
  /// Connects when needed and sends the request head and body.
  virtual void ConnectToHost(TZnHTTPRequest& ARequest, TZnHTTPResponse& AResponse);
  virtual void CheckAndConnect(TZnHTTPResponse& AResponse);
  /// Sends the request and reads the response head; an idempotent request whose kept
  /// connection closes before any answer goes out once more on a new connection.
  void SendRequestAndReadHead();
  /// Reads the body into ContentStream (decoded with a Compressor), or throws it away within
  /// GZnHTTPMaxDrain when there is no ContentStream.
  virtual void ReadResult(TZnHTTPResponse& AResponse);

  /// Form-encodes the value of every "name=value" line in place (names stay as they are).
  void EncodeRequestParams(TStrings* AParams);
  /// The form text of the lines, joined with "&".
  std::string SetRequestParams(TStrings* AParams);
  /// A form value: ALPHA, DIGIT and "*-._" as they are, every other byte as %XX.
  static std::string FormEncode(const std::string& AValue);

  /// Cookie steps: after every response head, and while the request head is built.
  /// Credentials (user name, password and every scheme built from them) belong to the
  /// scheme, host and port they were given for: the URL's user information binds to its
  /// own origin, a user name and password set on the request to the origin of the first
  /// request that uses them. No Authorization goes to, and no 401 is answered for, another
  /// origin (an https to http redirect included); back on their origin they are used again.
  /// To give the same credentials to another origin, put them in its URL.
  virtual void ProcessCookies(TZnHTTPRequest& ARequest, TZnHTTPResponse& AResponse);
  virtual void SetCookies(TZnURI* AURL, TZnHTTPRequest& ARequest);

  /// The I/O handler is open and connected (a handler that has not been opened is not).
  bool Connected() override;

protected:
  friend class TZnHTTPProtocol;
  friend class TZnHTTPResponse;

  /// Connected as far as is known without a receive: the handler is open and has not seen
  /// the peer's close (or still holds bytes to read). The one check per request that asks
  /// the socket is Connected, just before the request goes out.
  bool StillOpen() const;

  /// True when the request may be repeated with new credentials.
  virtual bool DoOnAuthorization(TZnHTTPRequest& ARequest, TZnHTTPResponse& AResponse);
  virtual bool DoOnProxyAuthorization(TZnHTTPRequest& ARequest, TZnHTTPResponse& AResponse);
  /// The Handled verdict on a redirect: HandleRedirects, then OnRedirect.
  virtual bool DoOnRedirect(std::string& VLocation, std::string& VMethod, int32_t ARedirectCount);
  /// Opens a tunnel through the proxy for an https request (ctSSLProxy).
  virtual void ConnectThroughProxyTunnel(TZnHTTPRequest& ARequest);
  /// Reads the status line and head, skipping 100, 102 and 103 heads; a 101 is accepted only
  /// when the request asked for an upgrade.
  virtual void ReadResponseHead();

  void Notification(TComponent* AComponent, TOperation AOperation) override;
  void DoOnDisconnected() override;

  bool FAllowCookies = true;
  TZnCookieManager* FCookieManager = nullptr;
  TZnZLibCompressorBase* FCompressor = nullptr;
  TZnAuthenticationManager* FAuthenticationManager = nullptr;
  bool FHandleRedirects = false;
  int32_t FRedirectMaximum = 15;
  int32_t FMaxAuthRetries = 3;
  TZnHTTPProtocolVersion FProtocolVersion = pv1_1;
  TZnHTTPOptions FHTTPOptions{hoForceEncodeParams};
  std::unique_ptr<TZnURI> FURL;
  std::unique_ptr<TZnProxyConnectionInfo> FProxyParams;
  std::unique_ptr<TZnHTTPProtocol> FHTTPProto;
  int32_t FRedirectCount = 0;
  int32_t FAuthRetries = 0;
  int32_t FAuthProxyRetries = 0;
  int32_t FMaxHeaderLines = 255;
  /// What the open connection was made for: scheme (lower case), host, port, IP version.
  std::string FConnectedScheme;
  /// Whether the request in progress went out on a connection kept from an earlier one.
  bool FReusedConnection = false;
  /// The origin a tunnel of the open connection leads to ('' when it is no tunnel).
  std::string FTunnelOrigin;
  /// The origin the request's user name and password belong to, and the pair that was bound
  /// (a new pair set by the program binds to the origin of the request it is used in).
  std::string FCredentialOrigin;
  std::string FCredentialUser;
  std::string FCredentialPassword;
  /// The origin and URL the request's Authentication scheme was made for.
  std::string FAuthOrigin;
  std::string FAuthURL;

  /// The origin of the current target.
  std::string CurrentOrigin() const { return ZnURIOrigin(*FURL); }
  /// The request's credentials may be used for the current target.
  bool CredentialsAllowed() const;

private:
  /// Reads the body into ATarget (nullptr: drained within GZnHTTPMaxDrain) without decoding.
  void ReadBody(TZnHTTPResponse& AResponse, TStream* ATarget);
  void DisconnectQuietly();
  /// Drops a closed handler's leftovers and connects for URL's IP version.
  void OpenConnection();
  /// A request scheme that has taken all its steps goes to the AuthenticationManager and is freed.
  void HandOffAuthentication();
  /// Picks, makes and steps a scheme for a 401 (AProxy false) or a 407.
  bool DoAuthorization(bool AProxy, TZnHTTPRequest& ARequest, TZnHTTPResponse& AResponse);
};

/// The HTTP client component.
class TZnHTTP : public TZnCustomHTTP {
public:
  explicit TZnHTTP(TComponent* AOwner = nullptr) : TZnCustomHTTP(AOwner) {}
};

}  // namespace Zarn
