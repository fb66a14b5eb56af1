#pragma once
// The HTTP server base: for every connection a loop reads requests, turns each into a
// TZnHTTPRequestInfo, lets the program fill a TZnHTTPResponseInfo in its events and writes
// the answer. Sessions bound to the cookie "ZNHTTPSESSIONID" are kept by a session list
// and purged by a low-priority cleaner thread.
//
// The server is meant to face untrusted clients, so every read it makes is bounded: each
// line by the connection's MaxLineLength, the head by MaximumHeaderLineCount and
// MaximumHeaderSize (400 and close), the body by MaximumContentLength (413 and close), the
// head from its first byte and each read of the body by RequestTimeout, and the wait
// between two requests by KeepAliveTimeout. Each connection still holds one thread for
// its life: MaxConnections (of the TCP server, 0 = no limit) bounds how many threads
// clients can hold at once, and a server open to many clients sets it.
//
// Framing follows RFC 9112: a body is framed by one valid Content-Length or by
// "Transfer-Encoding: chunked" (both together, or a malformed length, is answered 400);
// another transfer coding is answered 501; a request with neither has no body. A response
// on a connection that stays open always carries its length; HEAD answers carry the
// length of the GET and no body; 1xx, 204 and 304 answers carry neither. A field line whose
// name is not a token followed at once by ":" (a blank before the colon, a folded line) is
// answered 400 and the connection closed, so no front end can read the same bytes as
// another request. Connections send without Nagle's delay, and a head goes out with the
// first block of its body.
//
// Document is URL-decoded and cleared of dot segments; a NUL, or ".." above "/", is
// answered 400. The server maps no Document to a file by itself: a program serving a
// folder calls MapDocumentToFile before ServeFile.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <Zarn/Core/ZnCustomTCPServer.h>
#include <Zarn/Core/ZnThread.h>
#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Protocols/HTTP/ZnCookie.h>
#include <Zarn/Protocols/HTTP/ZnHTTPHeaderInfo.h>
#include <Zarn/Rtl/SyncObjs.h>
#include <Zarn/System/ZnComponent.h>

namespace Zarn {

enum THTTPCommandType { hcUnknown, hcHEAD, hcGET, hcPOST, hcDELETE, hcPUT, hcTRACE, hcOPTION };

/// The command type of a method word (case ignored); hcUnknown for any other word.
THTTPCommandType ZnHTTPCommandType(const std::string& AMethod);

ZN_EXCEPTION_CLASS(EZnHTTPServerError, EZnException);
ZN_EXCEPTION_CLASS(EZnHTTPHeaderAlreadyWritten, EZnHTTPServerError);
ZN_EXCEPTION_CLASS(EZnHTTPErrorParsingCommand, EZnHTTPServerError);
ZN_EXCEPTION_CLASS(EZnHTTPUnsupportedAuthorisationScheme, EZnHTTPServerError);
ZN_EXCEPTION_CLASS(EZnHTTPCannotSwitchSessionStateWhenActive, EZnHTTPServerError);

/// The session cookie's name.
inline constexpr const char* GZnHTTPSessionCookieName = "ZNHTTPSESSIONID";
/// The length of a session identifier and the characters it is drawn from.
inline constexpr int GZnHTTPSessionIDLength = 15;
inline constexpr const char* GZnHTTPSessionIDChars = "qwertzuiopasdfghjklyxcvbnmQWERTZUIOPASDFGHJKLYXCVBNM1234567890";

/// A new session identifier: GZnHTTPSessionIDLength characters of GZnHTTPSessionIDChars,
/// each uniform, from the system's random generator (getrandom).
std::string ZnHTTPNewSessionID();

class TZnHTTPCustomSessionList;
class TZnCustomHTTPServer;
class TZnHTTPSession;
using TZnHTTPSessionPtr = std::shared_ptr<TZnHTTPSession>;

// ---------------------------------------------------------------------------------------
// Sessions

/// One client's session. Shared: the list holds it, and so does every request that found
/// it, so a session that ends (time-out, EndSession, CloseSession, the server stopping)
/// while a request still uses it stays valid until that request is done with it.
class TZnHTTPSession : public TObject {
public:
  /// No identifier, host or time stamp (LastTimeStamp stays 0 until a lookup finds it).
  explicit TZnHTTPSession(TZnHTTPCustomSessionList* AOwner);
  /// LastTimeStamp := now. Fires the owner's OnSessionStart.
  TZnHTTPSession(TZnHTTPCustomSessionList* AOwner, const std::string& ASessionID, const std::string& ARemoteHost);
  ~TZnHTTPSession() override;

  /// A lock for the program's handlers, which may use one session on several connections
  /// at once; the library never takes it.
  void Lock() { FLock.Enter(); }
  void Unlock() { FLock.Leave(); }

  /// True when the time since the last lookup (on a monotonic clock) exceeds the owner's
  /// SessionTimeout; an ended session is always stale.
  virtual bool IsSessionStale() const;
  /// Whether the session has ended (left its list).
  bool Ended() const { return FEnded.load(); }

  const std::string& SessionID() const { return FSessionID; }
  const std::string& RemoteHost() const { return FRemoteHost; }
  /// The local time of the last lookup that found the session.
  TDateTime LastTimeStamp() const { return FLastTimeStamp.load(); }
  /// The program's data; guard it with Lock/Unlock.
  TStringList& Content() { return FContent; }
  void SetContent(const TStrings& AValue) { FContent.Assign(&AValue); }
  TZnHTTPCustomSessionList* Owner() const { return FOwner.load(); }

protected:
  friend class TZnHTTPCustomSessionList;
  friend class TZnHTTPDefaultSessionList;
  /// Fires the owner's OnSessionEnd, once in the session's life, and forgets the owner.
  virtual void DoSessionEnd();
  /// LastTimeStamp := now.
  void Touch();

  std::string FSessionID;
  std::string FRemoteHost;
  std::atomic<TDateTime> FLastTimeStamp{0};
  std::atomic<int64_t> FLastTick{0};  // monotonic ms of the last lookup
  TStringList FContent;
  TCriticalSection FLock;
  std::atomic<TZnHTTPCustomSessionList*> FOwner;
  std::atomic<bool> FEnded{false};
};

using TOnSessionStartEvent = std::function<void(TZnHTTPSession* ASender)>;
using TOnSessionEndEvent = std::function<void(TZnHTTPSession* ASender)>;

/// The sessions of a server. Every operation is thread-safe; OnSessionStart and
/// OnSessionEnd fire outside the list's lock, on the thread that starts or ends the session.
class TZnHTTPCustomSessionList : public TZnBaseComponent {
public:
  explicit TZnHTTPCustomSessionList(TComponent* AOwner = nullptr) : TZnBaseComponent(AOwner) {}

  /// Milliseconds of idleness after which a session is stale.
  int32_t SessionTimeout() const { return FSessionTimeout.load(); }
  void SetSessionTimeout(int32_t AValue) { FSessionTimeout = AValue; }
  /// The most sessions kept (10000); a new one past it ends the longest-idle session.
  /// <= 0: no limit.
  int32_t MaxSessions() const { return FMaxSessions.load(); }
  void SetMaxSessions(int32_t AValue) { FMaxSessions = AValue; }

  TOnSessionStartEvent OnSessionStart;
  TOnSessionEndEvent OnSessionEnd;

  /// Takes ASession out of the list and ends it; false when it was not in the list.
  virtual bool RemoveSession(TZnHTTPSession* ASession) = 0;
  /// Ends every session.
  virtual void Clear() = 0;
  /// Ends every stale session (every session with APurgeAll).
  virtual void PurgeStaleSessions(bool APurgeAll = false) = 0;
  /// A session with an identifier no session of the list has.
  virtual TZnHTTPSessionPtr CreateUniqueSession(const std::string& ARemoteHost) = 0;
  virtual TZnHTTPSessionPtr CreateSession(const std::string& ARemoteHost, const std::string& ASessionID) = 0;
  /// The session with exactly this identifier and, when ARemoteHost is not empty, created
  /// for that host; its time stamp is refreshed. nullptr when there is none.
  virtual TZnHTTPSessionPtr GetSession(const std::string& ASessionID, const std::string& ARemoteHost) = 0;
  virtual void Add(TZnHTTPSessionPtr ASession) = 0;
  /// The sessions in the list.
  virtual int32_t Count() = 0;

protected:
  friend class TZnHTTPSession;
  void FireSessionStart(TZnHTTPSession* ASession) {
    if (OnSessionStart) OnSessionStart(ASession);
  }
  void FireSessionEnd(TZnHTTPSession* ASession) {
    if (OnSessionEnd) OnSessionEnd(ASession);
  }
  /// Ends sessions taken out of the list, outside the lock.
  static void EndSessions(std::vector<TZnHTTPSessionPtr>& ASessions);

  std::atomic<int32_t> FSessionTimeout{0};
  std::atomic<int32_t> FMaxSessions{10000};
};

/// The sessions in a hash index by identifier, under one mutex.
class TZnHTTPDefaultSessionList : public TZnHTTPCustomSessionList {
public:
  explicit TZnHTTPDefaultSessionList(TComponent* AOwner = nullptr);
  /// Ends every session.
  ~TZnHTTPDefaultSessionList() override;

  bool RemoveSession(TZnHTTPSession* ASession) override;
  void Clear() override;
  void PurgeStaleSessions(bool APurgeAll = false) override;
  TZnHTTPSessionPtr CreateUniqueSession(const std::string& ARemoteHost) override;
  TZnHTTPSessionPtr CreateSession(const std::string& ARemoteHost, const std::string& ASessionID) override;
  TZnHTTPSessionPtr GetSession(const std::string& ASessionID, const std::string& ARemoteHost) override;
  void Add(TZnHTTPSessionPtr ASession) override;
  int32_t Count() override;

private:
  /// Under the lock: enters ASession (false when its identifier is taken) and, past
  /// MaxSessions, takes the longest-idle session out into VEnded.
  bool AddLocked(const TZnHTTPSessionPtr& ASession, std::vector<TZnHTTPSessionPtr>& VEnded);

  std::mutex FMutex;
  std::unordered_map<std::string, TZnHTTPSessionPtr> FSessions;
};

/// Purges the stale sessions of its list once a second at the lowest priority; purges them
/// all when told to stop.
class TZnHTTPSessionCleanerThread : public TZnThread {
public:
  explicit TZnHTTPSessionCleanerThread(TZnHTTPCustomSessionList* ASessionList);
  ~TZnHTTPSessionCleanerThread() override;
  /// Wakes the thread from its wait as well.
  void Terminate() override;

protected:
  void Run() override;
  void AfterExecute() override;

private:
  TZnHTTPCustomSessionList* FSessionList;
  TSimpleEvent FWake;
};

// ---------------------------------------------------------------------------------------
// Request and response

class TZnHTTPRequestInfo : public TZnRequestHeaderInfo {
public:
  TZnHTTPRequestInfo();
  ~TZnHTTPRequestInfo() override;

  /// Empties Params and adds every "&"-separated piece of AValue ("+" as a blank,
  /// URL-decoded), empty pieces included.
  virtual void DecodeAndSetParams(const std::string& AValue);

  const std::string& RawHTTPCommand() const { return FRawHTTPCommand; }
  const std::string& Command() const { return FCommand; }
  THTTPCommandType CommandType() const { return FCommandType; }
  /// The decoded path without dot segments, or "*".
  const std::string& Document() const { return FDocument; }
  void SetDocument(const std::string& AValue) { FDocument = AValue; }
  const std::string& Version() const { return FVersion; }
  const std::string& RemoteIP() const { return FRemoteIP; }
  TStringList& Params() { return FParams; }
  const std::string& UnparsedParams() const { return FUnparsedParams; }
  const std::string& QueryParams() const { return FQueryParams; }
  const std::string& FormParams() const { return FFormParams; }
  /// The body; owned.
  TStream* PostStream() const { return FPostStream.get(); }
  void SetPostStream(std::unique_ptr<TStream> AValue) { FPostStream = std::move(AValue); }
  TZnServerCookies& Cookies() { return FCookies; }
  bool AuthExists() const { return FAuthExists; }
  const std::string& AuthUsername() const { return FAuthUsername; }
  const std::string& AuthPassword() const { return FAuthPassword; }
  /// The session found or created; nullptr without one.
  TZnHTTPSession* Session() const { return FSession.get(); }
  const TZnHTTPSessionPtr& SessionPtr() const { return FSession; }
  void SetSession(TZnHTTPSessionPtr AValue) { FSession = std::move(AValue); }

private:
  friend class TZnCustomHTTPServer;
  /// Back to the state of a new request object, for the connection's next request; false
  /// when a list's settings were changed (then a new object is made).
  bool ResetForNextRequest();

  std::string FRawHTTPCommand;
  std::string FCommand;
  THTTPCommandType FCommandType = hcUnknown;
  std::string FDocument;
  std::string FVersion;
  std::string FRemoteIP;
  TStringList FParams;
  std::string FUnparsedParams;
  std::string FQueryParams;
  std::string FFormParams;
  std::unique_ptr<TStream> FPostStream;
  TZnServerCookies FCookies;
  bool FAuthExists = false;
  std::string FAuthUsername;
  std::string FAuthPassword;
  TZnHTTPSessionPtr FSession;
};

class TZnHTTPResponseInfo : public TZnResponseHeaderInfo {
public:
  /// Writes to AConnection; AServer (may be nullptr) gives the MIME table and the sessions.
  TZnHTTPResponseInfo(TZnTCPConnection* AConnection, TZnCustomHTTPServer* AServer);
  ~TZnHTTPResponseInfo() override;

  /// The response-header lines, then Server, Content-Type, Location, Content-Length and
  /// Last-Modified, and WWW-Authenticate for AuthRealm; all through the head guard.
  void SetHeaders() override;
  /// The status line, the head lines and the Set-Cookie lines in one write. Raises
  /// EZnHTTPHeaderAlreadyWritten the second time. Without CustomHeaders lines the head is
  /// written straight from the fields and RawHeaders is left empty; with them it is made in
  /// RawHeaders (SetHeaders) first.
  void WriteHeader();
  /// The head when not yet written, then ContentText, else ContentStream, else a page
  /// naming the status; none of it for a HEAD request or a status without a body.
  void WriteContent();
  /// Sends AFile (type from the MIME table when ContentType is empty); the byte count.
  virtual int64_t ServeFile(TZnContext* AContext, const std::string& AFile);
  /// 304 (nothing written, result 0) when the file's time, to the second, is not later
  /// than the request's If-Modified-Since; otherwise ServeFile with Last-Modified := the
  /// file's time.
  int64_t SmartServeFile(TZnContext* AContext, TZnHTTPRequestInfo* ARequestInfo, const std::string& AFile);
  /// 302 to AURL.
  void Redirect(const std::string& AURL);
  void SetCookies(const TZnServerCookies& AValue);
  /// Replaces the session cookie with an empty one and ends Session.
  void CloseSession();

  int32_t ResponseNo() const { return FResponseNo; }
  /// Also sets ResponseText from the status table; 404 also sets CloseConnection.
  void SetResponseNo(int32_t AValue);
  const std::string& ResponseText() const { return FResponseText; }
  void SetResponseText(const std::string& AValue) { FResponseText = AValue; }
  const std::string& ContentText() const { return FContentText; }
  void SetContentText(const std::string& AValue) { FContentText = AValue; }
  TStream* ContentStream() const { return FContentStream; }
  /// Frees the stream before when FreeContentStream is set.
  void SetContentStream(TStream* AValue);
  bool FreeContentStream() const { return FFreeContentStream; }
  void SetFreeContentStream(bool AValue) { FFreeContentStream = AValue; }
  bool CloseConnection() const { return FCloseConnection; }
  /// Also sets Connection to "close" or "keep-alive".
  void SetCloseConnection(bool AValue);
  bool HeaderHasBeenWritten() const { return FHeaderHasBeenWritten; }
  const std::string& AuthRealm() const { return FAuthRealm; }
  void SetAuthRealm(const std::string& AValue) { FAuthRealm = AValue; }
  const std::string& ServerSoftware() const { return Server(); }
  void SetServerSoftware(const std::string& AValue) { SetServer(AValue); }
  TZnServerCookies& Cookies() { return FCookies; }
  TZnHTTPSession* Session() const { return FSession.get(); }
  void SetSession(TZnHTTPSessionPtr AValue) { FSession = std::move(AValue); }

private:
  friend class TZnCustomHTTPServer;
  /// Back to the state of a new response object on the same connection and server (the
  /// content stream released as the destructor would); false as the request's.
  bool ResetForNextRequest();
  void ReleaseContentStream();
  /// WriteHeader into write buffering opened here: the caller sends it with a body.
  void WriteHeaderBuffered();
  /// The head WriteHeader sends, checked and assembled; nothing is written.
  std::string HeadText();
  /// Whether this answer may carry a body (not HEAD, not 1xx, 204 or 304).
  bool BodyAllowed() const;
  bool NoLengthStatus() const;

  TZnTCPConnection* FConnection;
  TZnCustomHTTPServer* FServer;
  int32_t FResponseNo = 200;
  std::string FResponseText;
  std::string FContentText;
  TStream* FContentStream = nullptr;
  bool FFreeContentStream = true;
  bool FCloseConnection = false;
  bool FHeaderHasBeenWritten = false;
  std::string FAuthRealm;
  TZnServerCookies FCookies;
  TZnHTTPSessionPtr FSession;
  bool FRequestIsHead = false;  // a HEAD request: the head tells the GET's length, no body
  bool FSecureConnection = false;
};

using TZnHTTPCommandEvent =
    std::function<void(TZnContext* AContext, TZnHTTPRequestInfo* ARequestInfo, TZnHTTPResponseInfo* AResponseInfo)>;
using TOnCreatePostStream = std::function<void(TZnContext* AContext, std::unique_ptr<TStream>& VPostStream)>;
using TOnCreateSession = std::function<void(TZnContext* ASender, TZnHTTPSessionPtr& VHTTPSession)>;
using TZnHTTPInvalidSessionEvent =
    std::function<void(TZnContext* AContext, TZnHTTPRequestInfo* ARequestInfo, TZnHTTPResponseInfo* AResponseInfo,
                       bool& VContinueProcessing, const std::string& AInvalidSessionID)>;

// ---------------------------------------------------------------------------------------
// The server

class TZnCustomHTTPServer : public TZnCustomTCPServer {
public:
  explicit TZnCustomHTTPServer(TComponent* AOwner = nullptr);
  /// Stops the server, then frees the MIME table and the session list.
  ~TZnCustomHTTPServer() override;

  /// Activating copies SessionTimeOut and the session events to the list (a SessionTimeOut
  /// of 0 turns sessions off) and starts the cleaner; deactivating stops it and ends every
  /// session.
  void SetActive(bool AValue) override;

  /// Persistent connections (RFC 9112 §9.3): when on, an HTTP/1.1 request keeps its
  /// connection unless a Connection field of it or the answer lists close; an HTTP/1.0 one
  /// only with keep-alive. Off: every answer closes.
  bool KeepAlive() const { return FKeepAlive; }
  void SetKeepAlive(bool AValue) { FKeepAlive = AValue; }
  int32_t MaximumHeaderLineCount() const { return FMaximumHeaderLineCount; }
  void SetMaximumHeaderLineCount(int32_t AValue) { FMaximumHeaderLineCount = AValue; }
  /// Bytes of the whole request head (request line and header lines); 65536.
  int32_t MaximumHeaderSize() const { return FMaximumHeaderSize; }
  void SetMaximumHeaderSize(int32_t AValue) { FMaximumHeaderSize = AValue; }
  /// Bytes of a request body; 64 MiB; <= 0: no limit.
  int64_t MaximumContentLength() const { return FMaximumContentLength; }
  void SetMaximumContentLength(int64_t AValue) { FMaximumContentLength = AValue; }
  /// Milliseconds for the whole head from its first byte and for each read of the body
  /// (and for a TLS handshake); 30000.
  int32_t RequestTimeout() const { return FRequestTimeout; }
  void SetRequestTimeout(int32_t AValue) { FRequestTimeout = AValue; }
  /// Milliseconds a kept-alive connection may stay idle between requests; 15000.
  int32_t KeepAliveTimeout() const { return FKeepAliveTimeout; }
  void SetKeepAliveTimeout(int32_t AValue) { FKeepAliveTimeout = AValue; }
  bool ParseParams() const { return FParseParams; }
  void SetParseParams(bool AValue) { FParseParams = AValue; }
  const std::string& ServerSoftware() const { return FServerSoftware; }
  void SetServerSoftware(const std::string& AValue) { FServerSoftware = AValue; }
  bool SessionState() const { return FSessionState; }
  /// EZnHTTPCannotSwitchSessionStateWhenActive while active.
  void SetSessionState(bool AValue);
  int32_t SessionTimeOut() const { return FSessionTimeOut; }
  void SetSessionTimeOut(int32_t AValue) { FSessionTimeOut = AValue; }
  bool AutoStartSession() const { return FAutoStartSession; }
  void SetAutoStartSession(bool AValue) { FAutoStartSession = AValue; }
  /// The session list's MaxSessions.
  int32_t MaxSessions() const { return FSessionList->MaxSessions(); }
  void SetMaxSessions(int32_t AValue) { FSessionList->SetMaxSessions(AValue); }

  TZnHTTPCustomSessionList* SessionList() const { return FSessionList.get(); }
  TZnMimeTable& MIMETable() { return *FMIMETable; }
  TZnHTTPSessionCleanerThread* SessionCleanerThread() const { return FSessionCleanerThread.get(); }

  TZnHTTPCommandEvent OnCommandOther;
  TOnCreateSession OnCreateSession;
  TZnHTTPInvalidSessionEvent OnInvalidSession;
  TOnSessionStartEvent OnSessionStart;
  TOnSessionEndEvent OnSessionEnd;

  /// nullptr when SessionState is off; else a new session (from OnCreateSession or the
  /// list), its cookie added to the response (HttpOnly, SameSite=Lax, Secure under TLS).
  TZnHTTPSessionPtr CreateSession(TZnContext* AContext, TZnHTTPResponseInfo* AResponseInfo,
                                  TZnHTTPRequestInfo* ARequestInfo);
  /// Ends the session with this identifier (any host); true when there was one.
  bool EndSession(const std::string& ASessionName);
  /// The session the request's cookie names (see the class note); sets Session of both.
  TZnHTTPSessionPtr GetSessionFromCookie(TZnContext* AContext, TZnHTTPRequestInfo* ARequestInfo,
                                         TZnHTTPResponseInfo* AResponseInfo, bool& VContinueProcessing);

  /// Maps a request's Document to a file under ARoot, accepted only inside ARoot. A document
  /// whose components are no symbolic links is ARoot joined with it as named (an absolute
  /// ARoot is not resolved, so a root that is a link is followed as it is when the file is
  /// opened); one that goes through a link is the real path of both, compared. False for
  /// anything outside the root, a NUL, or a path that cannot be resolved (a missing file).
  static bool MapDocumentToFile(const std::string& ARoot, const std::string& ADocument, std::string& VFileName);

  /// Clears "." and ".." segments of an absolute path (RFC 3986 §5.2.4); false when a
  /// ".." would climb above "/".
  static bool RemoveDotSegments(const std::string& APath, std::string& VResult);

protected:
  virtual void DoOnCreateSession(TZnContext* AContext, TZnHTTPSessionPtr& VNewSession);
  virtual void DoInvalidSession(TZnContext* AContext, TZnHTTPRequestInfo* ARequestInfo,
                                TZnHTTPResponseInfo* AResponseInfo, bool& VContinueProcessing,
                                const std::string& AInvalidSessionID);
  virtual void DoCommandGet(TZnContext* AContext, TZnHTTPRequestInfo* ARequestInfo,
                            TZnHTTPResponseInfo* AResponseInfo);
  virtual void DoCommandOther(TZnContext* AContext, TZnHTTPRequestInfo* ARequestInfo,
                              TZnHTTPResponseInfo* AResponseInfo);
  virtual void CreatePostStream(TZnContext* AContext, std::unique_ptr<TStream>& VPostStream);

  /// With a TLS handler: the handshake, bounded by RequestTimeout; then OnConnect.
  void DoConnect(TZnContext* AContext) override;
  /// The request loop; the connection is closed when it ends.
  bool DoExecute(TZnContext* AContext) override;

private:
  /// One request; false when the connection must close. VRequest and VResponse are the
  /// connection's objects: made when empty, reset after an answer that keeps the connection.
  bool ServeRequest(TZnContext* AContext, TZnTCPConnection& AConnection, bool AFirst,
                    std::unique_ptr<TZnHTTPRequestInfo>& VRequest, std::unique_ptr<TZnHTTPResponseInfo>& VResponse);

  bool FKeepAlive = false;
  int32_t FMaximumHeaderLineCount = 1024;
  int32_t FMaximumHeaderSize = 65536;
  int64_t FMaximumContentLength = 64LL * 1024 * 1024;
  int32_t FRequestTimeout = 30000;
  int32_t FKeepAliveTimeout = 15000;
  bool FParseParams = true;
  std::string FServerSoftware;
  bool FSessionState = false;
  int32_t FSessionTimeOut = 0;
  bool FAutoStartSession = false;
  std::unique_ptr<TZnHTTPCustomSessionList> FSessionList;
  std::unique_ptr<TZnMimeTable> FMIMETable;
  std::unique_ptr<TZnHTTPSessionCleanerThread> FSessionCleanerThread;
};

}  // namespace Zarn
