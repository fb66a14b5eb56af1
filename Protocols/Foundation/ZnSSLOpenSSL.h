#pragma once
// TLS over OpenSSL: the one start-up per process, the TLS context (method, certificates,
// key, cipher list, verification settings shared by connections), the TLS socket (one
// session over one connected socket, the handshake as client or server, reads and writes),
// and read-only views of certificates, names and ciphers. Every OpenSSL call goes through
// the bound globals of ZnSSLOpenSSLHeaders.
//
// Safe by default: a client handshake verifies the peer against the system's trust store and
// RootCertFile, checks the host name it is given and sends it as SNI, unless the context's
// AllowUnverifiedPeer says otherwise.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Protocols/Foundation/ZnSSLOpenSSLHeaders.h>
#include <Zarn/Rtl/Classes.h>
#include <Zarn/Rtl/SyncObjs.h>
#include <Zarn/System/ZnException.h>
#include <Zarn/System/ZnGlobal.h>
#include <Zarn/System/ZnStack.h>

namespace Zarn {

// ---------------------------------------------------------------------------------------
// Enumerations and events

/// Protocol family of a context's method. sslvSSLv23 is negotiated TLS with the system's
/// minimum version; sslvTLSv1 is TLS 1.0 only (which the system's policy may refuse);
/// sslvSSLv2 and sslvSSLv3 no longer exist and raise EZnOSSLGetMethodError.
enum TZnSSLVersion { sslvSSLv2, sslvSSLv23, sslvSSLv3, sslvTLSv1 };
enum TZnSSLMode { sslmUnassigned, sslmClient, sslmServer, sslmBoth };
enum TZnSSLVerifyMode { sslvrfPeer, sslvrfFailIfNoPeerCert, sslvrfClientOnce };
using TZnSSLVerifyModeSet = TSet<TZnSSLVerifyMode>;
enum TZnSSLCtxMode { sslCtxClient, sslCtxServer };
/// Declared, not used by the library.
enum TZnSSLAction { sslRead, sslWrite };

class TZnX509;

/// A status line.
using TCallbackEvent = std::function<void(const std::string& AMsg)>;
/// Asks for the key file's password.
using TPasswordEvent = std::function<void(std::string& VPassword)>;
/// Decides whether a peer certificate is accepted; AOk is OpenSSL's verdict.
using TVerifyPeerEvent = std::function<bool(TZnX509* ACertificate, bool AOk)>;

/// What the TLS callbacks ask of the object that owns a context or a socket (the TLS I/O
/// handlers): a Parent that implements it receives the status lines, the password question
/// and the certificate question; any other Parent receives nothing.
class IZnSSLEventTarget {
public:
  virtual void DoStatusInfo(const std::string& AMsg) = 0;
  virtual void DoGetPassword(std::string& VPassword) = 0;
  virtual bool DoVerifyPeer(TZnX509* ACertificate, bool AOk) = 0;

protected:
  ~IZnSSLEventTarget() = default;
};

// ---------------------------------------------------------------------------------------
// Exceptions

ZN_EXCEPTION_CLASS(EZnOpenSSLError, EZnException);
ZN_EXCEPTION_CLASS(EZnOpenSSLLoadError, EZnOpenSSLError);

/// An exception class whose message defaults to its own text.
#define ZN_SSL_EXCEPTION_CLASS(AName, AParent, AText)                                \
  class AName : public AParent {                                                     \
  public:                                                                            \
    explicit AName(const std::string& AMsg = AText) : AParent(AMsg) {}               \
    ZN_EXCEPTION_RAISERS(AName)                                                      \
  }

/// The reason is WhichFailedToLoad's.
ZN_SSL_EXCEPTION_CLASS(EZnOSSLCouldNotLoadSSLLibrary, EZnOpenSSLLoadError, RSOSSLCouldNotLoadSSLLibrary);
ZN_SSL_EXCEPTION_CLASS(EZnOSSLLoadingRootCertError, EZnOpenSSLLoadError, RSSSLLoadingRootCertError);
ZN_SSL_EXCEPTION_CLASS(EZnOSSLLoadingCertError, EZnOpenSSLLoadError, RSSSLLoadingCertError);
ZN_SSL_EXCEPTION_CLASS(EZnOSSLLoadingKeyError, EZnOpenSSLLoadError, RSSSLLoadingKeyError);
ZN_SSL_EXCEPTION_CLASS(EZnOSSLModeNotSet, EZnOpenSSLError, RSOSSLModeNotSet);
ZN_SSL_EXCEPTION_CLASS(EZnOSSLGetMethodError, EZnOpenSSLError, RSSSLGetMethodError);
ZN_SSL_EXCEPTION_CLASS(EZnOSSLCreatingContextError, EZnOpenSSLError, RSSSLCreatingContextError);
ZN_SSL_EXCEPTION_CLASS(EZnOSSLSettingCipherError, EZnOpenSSLError, RSSSLSettingCipherError);
ZN_SSL_EXCEPTION_CLASS(EZnOSSLDataBindingError, EZnOpenSSLError, RSSSLDataBindingError);
ZN_SSL_EXCEPTION_CLASS(EZnOSSLAcceptError, EZnOpenSSLError, RSSSLAcceptError);
ZN_SSL_EXCEPTION_CLASS(EZnOSSLConnectError, EZnOpenSSLError, RSSSLConnectError);

// ---------------------------------------------------------------------------------------
// Start-up

/// The number of TLS contexts ever created in the process; never decremented.
extern std::atomic<int32_t> SSLContextCount;
/// Serialize the state-change, key-password and certificate-verification callbacks; the
/// program's handlers run inside them.
extern TCriticalSection InfoCallbackLock;
extern TCriticalSection PasswordCallbackLock;
extern TCriticalSection VerifyCallbackLock;

/// Loads the binding (again after a failure) and starts OpenSSL once per process
/// (OPENSSL_init_ssl with the error texts), however many threads ask at once. False when
/// the binding did not load (WhichFailedToLoad says why) or OpenSSL did not start.
bool OpenSSLStartup();
/// A certificate time (UTCTime or GeneralizedTime) as the local date-time of that instant,
/// with the zone offset in force then; 0 when the time does not parse.
TDateTime CertTimeToDateTime(const ASN1_TIME* ATime);

// ---------------------------------------------------------------------------------------
// Options and context

/// The settings of a TLS I/O handler, copied into a context when one is made.
class TZnSSLOptions : public TPersistent {
public:
  /// PEM file of trusted certificates (beside the system's); also the CA names a server sends.
  const std::string& RootCertFile() const { return FRootCertFile; }
  void SetRootCertFile(const std::string& AValue) { FRootCertFile = AValue; }
  /// PEM file of the own certificate (chain).
  const std::string& CertFile() const { return FCertFile; }
  void SetCertFile(const std::string& AValue) { FCertFile = AValue; }
  /// PEM file of the own private key.
  const std::string& KeyFile() const { return FKeyFile; }
  void SetKeyFile(const std::string& AValue) { FKeyFile = AValue; }
  /// Default sslvSSLv23 (negotiated TLS).
  TZnSSLVersion Method() const { return FMethod; }
  void SetMethod(TZnSSLVersion AValue) { FMethod = AValue; }
  /// Default sslmUnassigned: the kind of context decides.
  TZnSSLMode Mode() const { return FMode; }
  void SetMode(TZnSSLMode AValue) { FMode = AValue; }
  /// 0: OpenSSL's default depth; positive: chain positions deeper than this fail.
  int32_t VerifyDepth() const { return FVerifyDepth; }
  void SetVerifyDepth(int32_t AValue) { FVerifyDepth = AValue; }
  /// Verification flags set on the context (the server role); empty = none.
  TZnSSLVerifyModeSet VerifyMode() const { return FVerifyMode; }
  void SetVerifyMode(TZnSSLVerifyModeSet AValue) { FVerifyMode = AValue; }
  /// Stored and copied, not used.
  const std::string& VerifyDirs() const { return FVerifyDirs; }
  void SetVerifyDirs(const std::string& AValue) { FVerifyDirs = AValue; }
  /// OpenSSL cipher list (TLS 1.2 and below); empty = OpenSSL's default list.
  const std::string& CipherList() const { return FCipherList; }
  void SetCipherList(const std::string& AValue) { FCipherList = AValue; }
  /// True: a client handshake checks neither the peer's chain nor its name (SNI is still
  /// sent). Default false; putting a self-signed peer's certificate in RootCertFile is the
  /// better answer.
  bool AllowUnverifiedPeer() const { return FAllowUnverifiedPeer; }
  void SetAllowUnverifiedPeer(bool AValue) { FAllowUnverifiedPeer = AValue; }

protected:
  /// Copies every property into another TZnSSLOptions; the inherited error otherwise.
  void AssignTo(TPersistent* ADest) const override;

private:
  std::string FRootCertFile;
  std::string FCertFile;
  std::string FKeyFile;
  TZnSSLVersion FMethod = sslvSSLv23;
  TZnSSLMode FMode = sslmUnassigned;
  int32_t FVerifyDepth = 0;
  TZnSSLVerifyModeSet FVerifyMode;
  std::string FVerifyDirs;
  std::string FCipherList;
  bool FAllowUnverifiedPeer = false;
};

/// One OpenSSL context (SSL_CTX), owned. The first context of the process starts OpenSSL.
/// After InitContext a context is only read and may be shared by many connections.
class TZnSSLContext : public TObject {
public:
  /// Starts OpenSSL when needed: EZnOSSLCouldNotLoadSSLLibrary when it cannot.
  TZnSSLContext();
  ~TZnSSLContext() override;

  TZnSSLVersion Method() const { return FMethod; }
  void SetMethod(TZnSSLVersion AValue) { FMethod = AValue; }
  TZnSSLMode Mode() const { return FMode; }
  void SetMode(TZnSSLMode AValue) { FMode = AValue; }
  const std::string& RootCertFile() const { return FRootCertFile; }
  void SetRootCertFile(const std::string& AValue) { FRootCertFile = AValue; }
  const std::string& CertFile() const { return FCertFile; }
  void SetCertFile(const std::string& AValue) { FCertFile = AValue; }
  const std::string& KeyFile() const { return FKeyFile; }
  void SetKeyFile(const std::string& AValue) { FKeyFile = AValue; }
  int32_t VerifyDepth() const { return FVerifyDepth; }
  void SetVerifyDepth(int32_t AValue) { FVerifyDepth = AValue; }
  TZnSSLVerifyModeSet VerifyMode() const { return FVerifyMode; }
  const std::string& VerifyDirs() const { return FVerifyDirs; }
  void SetVerifyDirs(const std::string& AValue) { FVerifyDirs = AValue; }
  const std::string& CipherList() const { return FCipherList; }
  void SetCipherList(const std::string& AValue) { FCipherList = AValue; }
  bool AllowUnverifiedPeer() const { return FAllowUnverifiedPeer; }
  void SetAllowUnverifiedPeer(bool AValue) { FAllowUnverifiedPeer = AValue; }
  /// Install the state-change callback (the owner has OnStatusInfo assigned).
  bool StatusInfoOn() const { return FStatusInfoOn; }
  void SetStatusInfoOn(bool AValue) { FStatusInfoOn = AValue; }
  /// Install the verification callback (the owner has OnVerifyPeer assigned).
  bool VerifyOn() const { return FVerifyOn; }
  void SetVerifyOn(bool AValue) { FVerifyOn = AValue; }
  /// The owning I/O handler (asked through IZnSSLEventTarget); not owned.
  TObject* Parent() const { return FParent; }
  void SetParent(TObject* AValue) { FParent = AValue; }
  /// The OpenSSL context, nullptr before InitContext.
  SSL_CTX* Context() const { return FContext; }

  /// Frees the OpenSSL context when there is one.
  void DestroyContext();
  /// (Re)creates the OpenSSL context: method, password callback, trust store and
  /// RootCertFile, certificate, key, status callback, cipher list, verification flags, the
  /// server's session id context and CA list. Raises the load and setting errors in that
  /// order; an exception raised by the program's password handler is raised as it is.
  void InitContext(TZnSSLCtxMode ACtxMode);
  /// Stores AMode as VerifyMode; with a context also sets AMode's flags on it, with
  /// VerifyCallback when ACheckRoutine, and a positive VerifyDepth.
  void SetVerifyMode(TZnSSLVerifyModeSet AMode, bool ACheckRoutine);
  TZnSSLVerifyModeSet GetVerifyMode() const { return FVerifyMode; }
  /// The OpenSSL method for Method and Mode: EZnOSSLModeNotSet for sslmUnassigned,
  /// EZnOSSLGetMethodError for the versions that no longer exist.
  const SSL_METHOD* SetSSLMethod();
  bool LoadRootCert();
  bool LoadCert();
  /// The key, then its match with the certificate.
  bool LoadKey();
  /// A new, uninitialised context with the same StatusInfoOn, VerifyOn, Method, Mode,
  /// RootCertFile, CertFile, KeyFile, VerifyMode, VerifyDepth and AllowUnverifiedPeer.
  std::unique_ptr<TZnSSLContext> Clone() const;

private:
  friend int PasswordCallback(char* ABuffer, int ASize, int ARWFlag, void* AUserData);

  TZnSSLVersion FMethod = sslvSSLv23;
  TZnSSLMode FMode = sslmUnassigned;
  std::string FRootCertFile;
  std::string FCertFile;
  std::string FKeyFile;
  int32_t FVerifyDepth = 0;
  TZnSSLVerifyModeSet FVerifyMode;
  std::string FVerifyDirs;
  std::string FCipherList;
  bool FAllowUnverifiedPeer = false;
  SSL_CTX* FContext = nullptr;  // owned
  bool FStatusInfoOn = false;
  bool FVerifyOn = false;
  int32_t FSessionIdContext = 1;  // its four bytes are the server's session id context
  TObject* FParent = nullptr;
  std::exception_ptr FPasswordError;  // what the password handler raised during LoadKey
};

// ---------------------------------------------------------------------------------------
// Certificates, names, ciphers

/// A certificate name; the pointer may be nullptr.
class TZnX509Name : public TObject {
public:
  explicit TZnX509Name(X509_NAME* AX509Name) : FX509Name(AX509Name) {}
  /// "/C=../CN=.." (at most 2048 characters); '' for no name.
  std::string CertInOneLine() const;
  /// The name's hash as `openssl x509 -subject_hash` gives it; 0 for no name or when the
  /// hash is not bound.
  uint32_t GetHash() const;
  /// GetHash as eight upper-case hexadecimal digits.
  std::string GetHashAsString() const;

private:
  X509_NAME* FX509Name;
};

/// A fingerprint: Length bytes of Data.
struct TZnSSLEVP_MD {
  uint32_t Length = 0;
  uint8_t Data[EVP_MAX_MD_SIZE] = {};
};

/// A view of a certificate the library does not own.
class TZnX509 : public TObject {
public:
  explicit TZnX509(X509* AX509) : FX509(AX509) {}
  X509* Certificate() const { return FX509; }
  TZnX509Name* RSubject();
  TZnX509Name* RIssuer();
  /// The MD5 digest of the certificate; Length 0 without one.
  TZnSSLEVP_MD RFingerprint() const;
  /// "AB:CD:..." (47 characters for MD5); '' without a fingerprint.
  std::string RFingerprintAsString() const;
  /// Validity as local date-times; 0 without a certificate.
  TDateTime RnotBefore() const;
  TDateTime RnotAfter() const;

private:
  X509* FX509;
  std::unique_ptr<TZnX509Name> FSubject;
  std::unique_ptr<TZnX509Name> FIssuer;
};

class TZnSSLSocket;

/// The cipher in use on a socket's session.
class TZnSSLCipher : public TObject {
public:
  explicit TZnSSLCipher(TZnSSLSocket* AOwner) : FSSLSocket(AOwner) {}
  std::string Description() const;
  std::string Name() const;
  int32_t Bits() const;
  std::string Version() const;

private:
  TZnSSLSocket* FSSLSocket;
};

// ---------------------------------------------------------------------------------------
// TLS socket

/// No time-out: wait as long as it takes.
inline constexpr int32_t ZnSSLNoTimeout = -1;

/// How a handshake, read or write ended.
enum TZnSSLIOStatus {
  sslioOk,           // done: Count bytes (a handshake: complete)
  sslioClosed,       // the peer closed TLS (close_notify)
  sslioEndOfStream,  // the connection ended without close_notify
  sslioTimeout,      // the time-out passed first
  sslioTLSError,     // TLS failed: ErrorText is OpenSSL's
  sslioSocketError   // the socket failed: SocketError is the stack's error number
};

struct TZnSSLIOResult {
  int32_t Count = 0;
  TZnSSLIOStatus Status = sslioOk;
  int32_t SocketError = 0;
  std::string ErrorText;
};

/// A session id: Length bytes at Data (owned by the session).
struct TZnSSLByteArray {
  int32_t Length = 0;
  const uint8_t* Data = nullptr;
};

/// One TLS session over one connected socket, through a BIO of our own over GStack's receive
/// and send: the socket's own blocking mode is never changed, OpenSSL never blocks, and
/// every wait is a poll within the caller's time-out. One thread may receive while another
/// sends (a command client's listening thread and the program): every call into the
/// session holds the socket's lock, the waits between them do not.
class TZnSSLSocket : public TObject {
public:
  /// AParent receives the status line and the certificate question when it is an
  /// IZnSSLEventTarget.
  explicit TZnSSLSocket(TObject* AParent);
  /// Sends close_notify (without waiting) when the handshake completed and the session did
  /// not fail, and frees the session.
  ~TZnSSLSocket() override;

  /// Client handshake. Unless the context allows an unverified peer, the peer's chain is
  /// verified and AHostName (when given) is checked: a name by name, an IP literal by
  /// address. A host name (not an address) is sent as SNI. Failure raises
  /// EZnOSSLConnectError; LastResult says what happened.
  void Connect(TZnStackSocketHandle ASocket, TZnSSLContext* AContext, const std::string& AHostName = "",
               int32_t ATimeout = ZnSSLNoTimeout);
  /// Server handshake with the context's own settings; failure raises EZnOSSLAcceptError.
  void Accept(TZnStackSocketHandle ASocket, TZnSSLContext* AContext, int32_t ATimeout = ZnSSLNoTimeout);
  /// Up to Length(VBuffer) decrypted bytes; Count > 0 with sslioOk, or why none came.
  /// Records that carry no data (TLS 1.3 session tickets) are taken in and waited past.
  TZnSSLIOResult Recv(TZnBytes& VBuffer, int32_t ATimeout = ZnSSLNoTimeout);
  /// All of ABuffer (Count = its length with sslioOk), or why not (Count = bytes sent).
  TZnSSLIOResult Send(const TZnBytes& ABuffer, int32_t ATimeout = ZnSSLNoTimeout);
  /// Recv and Send over ALength bytes at ABuffer.
  TZnSSLIOResult Recv(void* ABuffer, int32_t ALength, int32_t ATimeout);
  TZnSSLIOResult Send(const void* ABuffer, size_t ALength, int32_t ATimeout);
  /// The TLS close exchange on the open socket: close_notify is sent, then the peer's is
  /// awaited within ATimeout; sslioOk when both went. The socket stays open, and the
  /// session sends nothing more (also not when it is destroyed).
  TZnSSLIOResult Shutdown(int32_t ATimeout = ZnSSLNoTimeout);
  /// Only the first half of that exchange: close_notify is sent and nothing is read (the
  /// peer may answer with plain bytes at once); sslioOk when it went.
  TZnSSLIOResult SendCloseNotify();
  /// The session's end sends no close_notify: its socket is closed already.
  void ForgoCloseNotify() { FEstablished = false; }
  /// Bytes a Recv goes on with without reading the socket: OpenSSL holds decrypted ones, or
  /// the read buffer holds received ones not yet taken in.
  bool HasPending() const;
  /// The received bytes the session has not taken in, which leave the read buffer: after
  /// the close exchange, what the peer sent past its close_notify (plain bytes).
  TZnBytes TakeUnreadBytes();
  /// SSL_get_error of the session for ARetCode.
  int32_t GetSSLError(int32_t ARetCode) const;
  /// The peer's certificate (owned by the socket, made once); nullptr when it sent none.
  TZnX509* GetPeerCert();
  /// The cipher object (owned by the socket, made once); nullptr without a session.
  TZnSSLCipher* GetSSLCipher();
  TZnSSLByteArray GetSessionID() const;
  /// Every byte as two upper-case hexadecimal digits; '' for none.
  std::string GetSessionIDAsString() const;
  /// No effect: the context's cipher list applies.
  void SetCipherList(const std::string& /*AValue*/) {}
  /// A session of an earlier connection that the next Connect offers for resumption; not
  /// owned (the session takes its own reference in Connect); nullptr offers none.
  void SetSessionToResume(SSL_SESSION* ASession) { FSessionToResume = ASession; }
  /// A counted reference to the session in use (release it with ZnSslSessionFree); nullptr
  /// before a handshake.
  SSL_SESSION* GetSession1() const;
  /// The last handshake resumed an earlier session.
  bool SessionReused() const;
  /// The handshake completed and the session has not failed since.
  bool Established() const { return FEstablished && !FFatal; }

  TObject* Parent() const { return FParent; }
  TZnSSLContext* Context() const { return FContext; }
  void SetContext(TZnSSLContext* AValue) { FContext = AValue; }
  /// The OpenSSL session, nullptr before Connect or Accept.
  SSL* Session() const { return FSession; }
  /// How the last handshake, Recv or Send ended.
  TZnSSLIOResult LastResult() const;

private:
  friend struct TZnSSLSocketBio;

  void StartSession(TZnStackSocketHandle ASocket, TZnSSLContext* AContext);
  /// The call Run makes, and makes again after each wait: a function over state it does not
  /// own. Unlike a std::function it never allocates, whatever a lambda captures, and a
  /// receive or send runs it for every record.
  struct TOperation {
    int (*Call)(const void* AState);
    const void* State;
  };
  /// AFunction as an operation; it must outlive the Run it is given to.
  template <class F>
  static TOperation Operation(const F& AFunction) {
    return {[](const void* AState) { return (*static_cast<const F*>(AState))(); }, &AFunction};
  }
  TZnSSLIOResult Run(TOperation AOperation, int32_t ATimeout);
  TZnSSLIOResult Failure(int AError);
  // Records AResult as the last result and returns it.
  TZnSSLIOResult Record(const TZnSSLIOResult& AResult);
  void ReportCipher();

  TObject* FParent;
  TZnSSLContext* FContext = nullptr;  // not owned
  SSL* FSession = nullptr;            // owned
  TZnStackSocketHandle FSocket = Zn_INVALID_SOCKET;
  SSL_SESSION* FSessionToResume = nullptr;  // not owned
  std::unique_ptr<TZnX509> FPeerCert;
  std::unique_ptr<TZnSSLCipher> FCipher;
  // Held by every call into the session and by what those calls leave behind (the last
  // result, the socket error the BIO saw), never across a wait.
  mutable std::mutex FCallLock;
  TZnSSLIOResult FLastResult;
  int32_t FSocketError = 0;  // the stack's error of the last failed receive or send
  bool FPeerEOF = false;     // the socket gave the end of the data
  // What one receive took from the socket, handed to OpenSSL as it asks (a record's header,
  // then its body): [FReadStart, FReadEnd) is not yet taken in. Made at the first read.
  static constexpr int32_t ReadBufferSize = 17 * 1024;  // a full-size record with its header
  std::unique_ptr<uint8_t[]> FReadBuffer;
  uint32_t FReadStart = 0;
  uint32_t FReadEnd = 0;
  std::atomic<bool> FFatal{false};        // the session failed: no close_notify on destruction
  std::atomic<bool> FEstablished{false};  // the handshake completed
};

// ---------------------------------------------------------------------------------------
// Callbacks handed to OpenSSL. None lets an exception reach OpenSSL.

/// Asks the context's Parent for the key password; copies at most ASize - 1 characters.
int PasswordCallback(char* ABuffer, int ASize, int ARWFlag, void* AUserData);
/// Hands "SSL status: "<state>"" to the socket's Parent.
void InfoCallback(const SSL* ASSL, int AWhere, int ARet);
/// Starts from OpenSSL's verdict (failed when VerifyDepth is positive and exceeded); the
/// socket's Parent may overrule it either way; an exception rejects.
int VerifyCallback(int AOk, X509_STORE_CTX* ACtx);

/// Every bit of B is set in A.
inline bool LogicalAnd(int32_t A, int32_t B) { return (A & B) == B; }

}  // namespace Zarn
