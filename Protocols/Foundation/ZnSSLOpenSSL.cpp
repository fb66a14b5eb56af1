// TLS over OpenSSL: start-up, context, socket, certificate views and the callbacks.
#include <Zarn/Protocols/Foundation/ZnSSLOpenSSL.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <ctime>
#include <mutex>

#include <Zarn/Core/ZnSocketWaitHook.h>
#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnStackBSDBase.h>

namespace Zarn {

std::atomic<int32_t> SSLContextCount{0};
TCriticalSection InfoCallbackLock;
TCriticalSection PasswordCallbackLock;
TCriticalSection VerifyCallbackLock;

namespace {

// The stack's error numbers the TLS socket tells apart.
constexpr int32_t ZnErrWouldBlock = 10035;
constexpr int32_t ZnErrNotASocket = 10038;

std::once_flag GStartupOnce;
bool GStarted = false;

IZnSSLEventTarget* TargetOf(TObject* AParent) { return dynamic_cast<IZnSSLEventTarget*>(AParent); }

/// OpenSSL's queued errors of this thread as one text, oldest first; the queue is emptied.
std::string TakeErrorText() {
  std::string LResult;
  for (unsigned long LError = ZnSSLERR_get_err(); LError != 0; LError = ZnSSLERR_get_err()) {
    char LBuffer[256];
    ZnSSLERR_error_string_n(LError, LBuffer, sizeof LBuffer);
    if (!LResult.empty()) LResult += "; ";
    LResult += LBuffer;
  }
  return LResult;
}

std::string HexBytes(const uint8_t* AData, size_t ALength, const char* ASeparator) {
  std::string LResult;
  static const char LDigits[] = "0123456789ABCDEF";
  for (size_t I = 0; I < ALength; ++I) {
    if (I > 0) LResult += ASeparator;
    LResult += LDigits[AData[I] >> 4];
    LResult += LDigits[AData[I] & 0x0F];
  }
  return LResult;
}

}  // namespace

bool OpenSSLStartup() {
  if (!Load()) return false;
  std::call_once(GStartupOnce, [] {
    InitializeRandom();
    ZnSslLoadErrorStrings();
    GStarted = ZnSslAddSslAlgorithms() > 0;
  });
  return GStarted;
}

TDateTime CertTimeToDateTime(const ASN1_TIME* ATime) {
  // ASN1_TIME_to_tm reads both UTCTime and GeneralizedTime (validity past 2049) and takes a
  // nullptr time as "now": that is no certificate time here.
  if (ATime == nullptr || ZnASN1TimeToTm == nullptr) return 0;
  struct tm LUTC {};
  if (ZnASN1TimeToTm(ATime, &LUTC) != 1) return 0;
  const time_t LInstant = timegm(&LUTC);
  struct tm LLocal {};
  if (localtime_r(&LInstant, &LLocal) == nullptr) return 0;
  TDateTime LDate = 0;
  TDateTime LTime = 0;
  if (!TryEncodeDate(static_cast<uint16_t>(LLocal.tm_year + 1900), static_cast<uint16_t>(LLocal.tm_mon + 1),
                     static_cast<uint16_t>(LLocal.tm_mday), LDate) ||
      !TryEncodeTime(static_cast<uint16_t>(LLocal.tm_hour), static_cast<uint16_t>(LLocal.tm_min),
                     static_cast<uint16_t>(LLocal.tm_sec), 0, LTime))
    return 0;
  return LDate >= 0 ? LDate + LTime : LDate - LTime;
}

// ---------------------------------------------------------------------------------------
// TZnSSLOptions

void TZnSSLOptions::AssignTo(TPersistent* ADest) const {
  auto* LDest = dynamic_cast<TZnSSLOptions*>(ADest);
  if (LDest == nullptr || LDest == this) {
    if (LDest == this) return;
    TPersistent::AssignTo(ADest);
    return;
  }
  LDest->FRootCertFile = FRootCertFile;
  LDest->FCertFile = FCertFile;
  LDest->FKeyFile = FKeyFile;
  LDest->FMethod = FMethod;
  LDest->FMode = FMode;
  LDest->FVerifyDepth = FVerifyDepth;
  LDest->FVerifyMode = FVerifyMode;
  LDest->FVerifyDirs = FVerifyDirs;
  LDest->FCipherList = FCipherList;
  LDest->FAllowUnverifiedPeer = FAllowUnverifiedPeer;
}

// ---------------------------------------------------------------------------------------
// TZnSSLContext

TZnSSLContext::TZnSSLContext() {
  if (!OpenSSLStartup()) throw EZnOSSLCouldNotLoadSSLLibrary();
  ++SSLContextCount;
}

TZnSSLContext::~TZnSSLContext() { DestroyContext(); }

void TZnSSLContext::DestroyContext() {
  if (FContext != nullptr) ZnSslCtxFree(FContext);
  FContext = nullptr;
}

void TZnSSLContext::InitContext(TZnSSLCtxMode ACtxMode) {
  DestroyContext();
  if (FMode == sslmUnassigned) FMode = ACtxMode == sslCtxServer ? sslmServer : sslmClient;
  // Errors OpenSSL queues here are reported by the exceptions, not by a later handshake.
  struct TQueueCleaner {
    ~TQueueCleaner() { ZnSSLERR_clear_error(); }
  } LCleaner;
  const SSL_METHOD* LMethod = SetSSLMethod();
  FContext = ZnSslCtxNew(LMethod);
  if (FContext == nullptr) throw EZnOSSLCreatingContextError();
  ZnSslCtxSetDefaultPasswdCb(FContext, PasswordCallback);
  ZnSslCtxSetDefaultPasswdCbUserdata(FContext, this);
  ZnSSLCtxSetDefaultVerifyPaths(FContext);
  if (!FRootCertFile.empty() && !LoadRootCert()) throw EZnOSSLLoadingRootCertError();
  if (!FCertFile.empty() && !LoadCert()) throw EZnOSSLLoadingCertError();
  if (!FKeyFile.empty() && !LoadKey()) {
    if (FPasswordError) {
      std::exception_ptr LError = FPasswordError;
      FPasswordError = nullptr;
      std::rethrow_exception(LError);
    }
    throw EZnOSSLLoadingKeyError();
  }
  if (FStatusInfoOn) ZnSslCtxSetInfoCallback(FContext, InfoCallback);
  // An empty list leaves OpenSSL's default, which follows the system's policy.
  if (!FCipherList.empty() && ZnSslCtxSetCipherList(FContext, FCipherList.c_str()) <= 0)
    throw EZnOSSLSettingCipherError();
  if (!FVerifyMode.Empty()) SetVerifyMode(FVerifyMode, FVerifyOn);
  if (ACtxMode == sslCtxServer) {
    const uint8_t LId[4] = {static_cast<uint8_t>(FSessionIdContext), static_cast<uint8_t>(FSessionIdContext >> 8),
                            static_cast<uint8_t>(FSessionIdContext >> 16),
                            static_cast<uint8_t>(FSessionIdContext >> 24)};
    ZnSSLCtxSetSessionIdContext(FContext, LId, sizeof LId);
  }
  if (!FRootCertFile.empty()) {
    STACK_OF(X509_NAME)* LNames = ZnSSLLoadClientCAFile(FRootCertFile.c_str());
    if (LNames != nullptr) ZnSSLCtxSetClientCAList(FContext, LNames);
  }
}

void TZnSSLContext::SetVerifyMode(TZnSSLVerifyModeSet AMode, bool ACheckRoutine) {
  FVerifyMode = AMode;
  if (FContext == nullptr) return;
  int LFlags = 0;
  if (AMode.Contains(sslvrfPeer)) LFlags |= SSL_VERIFY_PEER;
  if (AMode.Contains(sslvrfFailIfNoPeerCert)) LFlags |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
  if (AMode.Contains(sslvrfClientOnce)) LFlags |= SSL_VERIFY_CLIENT_ONCE;
  ZnSslCtxSetVerify(FContext, LFlags, ACheckRoutine ? VerifyCallback : nullptr);
  // 0 keeps OpenSSL's default depth: a depth of 0 would refuse every CA-issued chain.
  if (FVerifyDepth > 0) ZnSslCtxSetVerifyDepth(FContext, FVerifyDepth);
}

const SSL_METHOD* TZnSSLContext::SetSSLMethod() {
  if (FMode == sslmUnassigned) throw EZnOSSLModeNotSet();
  switch (FMethod) {
    case sslvSSLv23:
      return FMode == sslmClient ? ZnSslMethodClientV23() : FMode == sslmServer ? ZnSslMethodServerV23()
                                                                                  : ZnSslMethodV23();
    case sslvTLSv1:
      return FMode == sslmClient ? ZnSslMethodClientTLSV1() : FMode == sslmServer ? ZnSslMethodServerTLSV1()
                                                                                    : ZnSslMethodTLSV1();
    default:  // SSL 2 and SSL 3 no longer exist
      throw EZnOSSLGetMethodError();
  }
}

bool TZnSSLContext::LoadRootCert() {
  return ZnSslCtxLoadVerifyLocations(FContext, FRootCertFile.c_str(), nullptr) > 0;
}

bool TZnSSLContext::LoadCert() {
  // The whole chain of the file, so that a server can send its intermediates.
  return ZnSslCtxUseCertificateFile(FContext, FCertFile.c_str(), SSL_FILETYPE_PEM) > 0;
}

bool TZnSSLContext::LoadKey() {
  FPasswordError = nullptr;
  return ZnSslCtxUsePrivateKeyFile(FContext, FKeyFile.c_str(), SSL_FILETYPE_PEM) > 0 &&
         ZnSslCtxCheckPrivateKeyFile(FContext) > 0;
}

std::unique_ptr<TZnSSLContext> TZnSSLContext::Clone() const {
  auto LResult = std::make_unique<TZnSSLContext>();
  LResult->FStatusInfoOn = FStatusInfoOn;
  LResult->FVerifyOn = FVerifyOn;
  LResult->FMethod = FMethod;
  LResult->FMode = FMode;
  LResult->FRootCertFile = FRootCertFile;
  LResult->FCertFile = FCertFile;
  LResult->FKeyFile = FKeyFile;
  LResult->FVerifyMode = FVerifyMode;
  LResult->FVerifyDepth = FVerifyDepth;
  LResult->FAllowUnverifiedPeer = FAllowUnverifiedPeer;
  return LResult;
}

// ---------------------------------------------------------------------------------------
// Certificates, names, ciphers

std::string TZnX509Name::CertInOneLine() const {
  if (FX509Name == nullptr) return std::string();
  char LBuffer[2049];
  LBuffer[0] = '\0';
  if (ZnSslX509NameOneline(FX509Name, LBuffer, sizeof LBuffer) == nullptr) return std::string();
  return LBuffer;
}

uint32_t TZnX509Name::GetHash() const {
  if (FX509Name == nullptr || ZnSslX509NameHash == nullptr) return 0;
  return static_cast<uint32_t>(ZnSslX509NameHash(FX509Name));
}

std::string TZnX509Name::GetHashAsString() const {
  char LBuffer[16];
  snprintf(LBuffer, sizeof LBuffer, "%08X", static_cast<unsigned>(GetHash()));
  return LBuffer;
}

TZnX509Name* TZnX509::RSubject() {
  if (!FSubject) FSubject = std::make_unique<TZnX509Name>(FX509 ? ZnSslX509GetSubjectName(FX509) : nullptr);
  return FSubject.get();
}

TZnX509Name* TZnX509::RIssuer() {
  if (!FIssuer) FIssuer = std::make_unique<TZnX509Name>(FX509 ? ZnSslX509GetIssuerName(FX509) : nullptr);
  return FIssuer.get();
}

TZnSSLEVP_MD TZnX509::RFingerprint() const {
  TZnSSLEVP_MD LResult;
  if (FX509 == nullptr || ZnSslX509Digest == nullptr || ZnSslEvpMd5 == nullptr) return LResult;
  unsigned int LLength = 0;
  if (ZnSslX509Digest(FX509, ZnSslEvpMd5(), LResult.Data, &LLength) != 1) {
    ZnSSLERR_clear_error();
    return TZnSSLEVP_MD();
  }
  LResult.Length = LLength;
  return LResult;
}

std::string TZnX509::RFingerprintAsString() const {
  const TZnSSLEVP_MD LPrint = RFingerprint();
  return HexBytes(LPrint.Data, LPrint.Length, ":");
}

TDateTime TZnX509::RnotBefore() const { return FX509 ? CertTimeToDateTime(ZnSslX509GetNotBefore(FX509)) : 0; }

TDateTime TZnX509::RnotAfter() const { return FX509 ? CertTimeToDateTime(ZnSslX509GetNotAfter(FX509)) : 0; }

std::string TZnSSLCipher::Description() const {
  const SSL_CIPHER* LCipher = FSSLSocket->Session() ? ZnSSLGetCurrentCipher(FSSLSocket->Session()) : nullptr;
  if (LCipher == nullptr) return std::string();
  char LBuffer[1024];
  LBuffer[0] = '\0';
  ZnSSLCipherDescription(LCipher, LBuffer, sizeof LBuffer);
  return LBuffer;
}

std::string TZnSSLCipher::Name() const {
  const SSL_CIPHER* LCipher = FSSLSocket->Session() ? ZnSSLGetCurrentCipher(FSSLSocket->Session()) : nullptr;
  const char* LName = LCipher ? ZnSSLCipherGetName(LCipher) : nullptr;
  return LName ? LName : "";
}

int32_t TZnSSLCipher::Bits() const {
  const SSL_CIPHER* LCipher = FSSLSocket->Session() ? ZnSSLGetCurrentCipher(FSSLSocket->Session()) : nullptr;
  int LAlgBits = 0;
  if (LCipher) ZnSSLCipherGetBits(LCipher, &LAlgBits);
  return LAlgBits;
}

std::string TZnSSLCipher::Version() const {
  const SSL_CIPHER* LCipher = FSSLSocket->Session() ? ZnSSLGetCurrentCipher(FSSLSocket->Session()) : nullptr;
  const char* LVersion = LCipher ? ZnSSLCipherGetVersion(LCipher) : nullptr;
  return LVersion ? LVersion : "";
}

// ---------------------------------------------------------------------------------------
// The BIO: our socket layer under OpenSSL

/// BIO callbacks over GStack's receive and send. MSG_DONTWAIT keeps every call from
/// blocking without touching the socket's own mode; the send path passes MSG_NOSIGNAL, so a
/// reset peer gives an error, never SIGPIPE. Nothing may unwind into OpenSSL from here.
struct TZnSSLSocketBio {
  static int Write(BIO* ABio, const char* AData, int ALength) {
    auto* LSocket = static_cast<TZnSSLSocket*>(ZnBIOGetData(ABio));
    ZnBIOClearFlags(ABio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    try {
      const int32_t LSent = GBSDStack->WSSend(LSocket->FSocket, AData, ALength, MSG_DONTWAIT);
      return LSent;
    } catch (const EZnSocketError& E) {
      if (E.LastError() == ZnErrWouldBlock) {
        ZnBIOSetFlags(ABio, BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY);
      } else {
        LSocket->FSocketError = E.LastError();
      }
    } catch (...) {
      LSocket->FSocketError = ZnErrNotASocket;
    }
    return -1;
  }

  // OpenSSL asks for a record's header, then for its body: one receive of what the socket
  // holds into the session's read buffer serves both, and often the next records too.
  static int Read(BIO* ABio, char* AData, int ALength) {
    auto* LSocket = static_cast<TZnSSLSocket*>(ZnBIOGetData(ABio));
    ZnBIOClearFlags(ABio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    if (ALength <= 0) return 0;
    if (LSocket->FReadStart == LSocket->FReadEnd) {
      if (!LSocket->FReadBuffer) LSocket->FReadBuffer = std::make_unique<uint8_t[]>(TZnSSLSocket::ReadBufferSize);
      const int32_t LCount = GBSDStack->WSRecv(LSocket->FSocket, LSocket->FReadBuffer.get(),
                                               TZnSSLSocket::ReadBufferSize, MSG_DONTWAIT);
      if (LCount <= 0) return ReadFailed(ABio, LSocket, LCount);
      LSocket->FReadStart = 0;
      LSocket->FReadEnd = static_cast<uint32_t>(LCount);
    }
    const uint32_t LCount = std::min<uint32_t>(static_cast<uint32_t>(ALength), LSocket->FReadEnd - LSocket->FReadStart);
    std::memcpy(AData, LSocket->FReadBuffer.get() + LSocket->FReadStart, LCount);
    LSocket->FReadStart += LCount;
    return static_cast<int>(LCount);
  }

  // A receive that gave nothing: the end of the data, no data yet (retry) or an error.
  static int ReadFailed(BIO* ABio, TZnSSLSocket* ASocket, int32_t ACount) {
    if (ACount == 0) {
      ASocket->FPeerEOF = true;
      return 0;
    }
    const int32_t LError = GBSDStack->WSGetLastError();
    if (LError == ZnErrWouldBlock) {
      ZnBIOSetFlags(ABio, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
    } else {
      ASocket->FSocketError = LError;
    }
    return -1;
  }

  static long Ctrl(BIO*, int ACmd, long, void*) {
    // OpenSSL flushes after writing a flight; our writes go straight to the socket.
    return ACmd == BIO_CTRL_FLUSH ? 1 : 0;
  }

  static int Create(BIO* ABio) {
    ZnBIOSetInit(ABio, 1);
    return 1;
  }

  static int Destroy(BIO*) { return 1; }

  /// Made once per process, after the binding is loaded; lives as long as the process.
  static BIO_METHOD* Method() {
    static BIO_METHOD* const LMethod = [] {
      BIO_METHOD* LResult = ZnBIOMethNew(ZnBIOGetNewIndex() | BIO_TYPE_SOURCE_SINK, "zarn socket");
      if (LResult != nullptr) {
        ZnBIOMethSetWrite(LResult, Write);
        ZnBIOMethSetRead(LResult, Read);
        ZnBIOMethSetCtrl(LResult, Ctrl);
        ZnBIOMethSetCreate(LResult, Create);
        ZnBIOMethSetDestroy(LResult, Destroy);
      }
      return LResult;
    }();
    return LMethod;
  }
};

// ---------------------------------------------------------------------------------------
// TZnSSLSocket

TZnSSLSocket::TZnSSLSocket(TObject* AParent) : FParent(AParent) { TZnStack::IncUsage(); }

TZnSSLSocket::~TZnSSLSocket() {
  if (FSession != nullptr) {
    // One close_notify without waiting for the peer's; never after a fatal error, which
    // OpenSSL forbids.
    if (!FFatal && FEstablished) {
      FSocketError = 0;
      ZnSslShutdown(FSession);
    }
    ZnSSLERR_clear_error();
    ZnSslFree(FSession);  // frees the BIO too
  }
  FCipher.reset();
  FPeerCert.reset();
  TZnStack::DecUsage();
}

void TZnSSLSocket::StartSession(TZnStackSocketHandle ASocket, TZnSSLContext* AContext) {
  if (FSession != nullptr) {
    ZnSslFree(FSession);
    FSession = nullptr;
  }
  FCipher.reset();
  FPeerCert.reset();
  FContext = AContext;
  FSocket = ASocket;
  FSocketError = 0;
  FPeerEOF = false;
  FReadStart = FReadEnd = 0;
  FFatal = false;
  FEstablished = false;
  FLastResult = TZnSSLIOResult();
  if (AContext == nullptr || AContext->Context() == nullptr) throw EZnOSSLCreatingContextError();
  FSession = ZnSslNew(AContext->Context());
  if (FSession == nullptr) {
    ZnSSLERR_clear_error();
    throw EZnOSSLCreatingContextError();
  }
  if (ZnSslSetAppData(FSession, this) < 1) throw EZnOSSLDataBindingError();
  BIO* const LBio = TZnSSLSocketBio::Method() ? ZnBIONew(TZnSSLSocketBio::Method()) : nullptr;
  if (LBio == nullptr) {
    ZnSSLERR_clear_error();
    throw EZnOSSLDataBindingError();
  }
  ZnBIOSetData(LBio, this);
  ZnSslSetBio(FSession, LBio, LBio);  // the session owns the BIO from here
}

void TZnSSLSocket::Connect(TZnStackSocketHandle ASocket, TZnSSLContext* AContext, const std::string& AHostName,
                           int32_t ATimeout) {
  StartSession(ASocket, AContext);
  in6_addr LAddress;
  const bool LIsAddress = inet_pton(AF_INET, AHostName.c_str(), &LAddress) == 1 ||
                          inet_pton(AF_INET6, AHostName.c_str(), &LAddress) == 1;
  if (!AContext->AllowUnverifiedPeer()) {
    // Per connection rather than on the context: a client-kind context that accepts asks
    // no certificate of its peer.
    ZnSslSetVerify(FSession, SSL_VERIFY_PEER, AContext->VerifyOn() ? VerifyCallback : nullptr);
    bool LNameSet = true;
    if (LIsAddress)
      LNameSet = ZnX509VerifyParamSet1IpAsc(ZnSslGet0Param(FSession), AHostName.c_str()) == 1;
    else if (!AHostName.empty())
      LNameSet = ZnSslSet1Host(FSession, AHostName.c_str()) == 1;
    if (!LNameSet) {
      Record({0, sslioTLSError, 0, TakeErrorText()});
      FFatal = true;
      throw EZnOSSLConnectError();
    }
  }
  if (!AHostName.empty() && !LIsAddress)
    ZnSslCtrl(FSession, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
              const_cast<char*>(AHostName.c_str()));
  // A session OpenSSL cannot use here is simply not offered: a full handshake follows.
  if (FSessionToResume != nullptr && ZnSslSetSession(FSession, FSessionToResume) != 1) ZnSSLERR_clear_error();
  if (Record(Run(Operation([this] { return ZnSslConnect(FSession); }), ATimeout)).Status != sslioOk) throw EZnOSSLConnectError();
  FEstablished = true;
  ReportCipher();
}

void TZnSSLSocket::Accept(TZnStackSocketHandle ASocket, TZnSSLContext* AContext, int32_t ATimeout) {
  StartSession(ASocket, AContext);
  if (Record(Run(Operation([this] { return ZnSslAccept(FSession); }), ATimeout)).Status != sslioOk) throw EZnOSSLAcceptError();
  FEstablished = true;
  ReportCipher();
}

void TZnSSLSocket::ReportCipher() {
  IZnSSLEventTarget* LTarget = TargetOf(FParent);
  if (LTarget == nullptr) return;
  TZnSSLCipher* LCipher = GetSSLCipher();
  // As with every status line, an exception of the program's handler drops the line.
  try {
    LTarget->DoStatusInfo("Cipher: name = " + LCipher->Name() + "; description = " + LCipher->Description() +
                        "; bits = " + std::to_string(LCipher->Bits()) + "; version = " + LCipher->Version() + "; ");
  } catch (...) {
  }
}

TZnSSLIOResult TZnSSLSocket::Run(TOperation AOperation, int32_t ATimeout) {
  using LClock = std::chrono::steady_clock;
  const auto LDeadline = LClock::now() + std::chrono::milliseconds(ATimeout < 0 ? 0 : ATimeout);
  auto LRemaining = [&]() -> int32_t {
    if (ATimeout < 0) return -1;
    const auto LLeft = std::chrono::duration_cast<std::chrono::milliseconds>(LDeadline - LClock::now()).count();
    return LLeft > 0 ? static_cast<int32_t>(LLeft) : 0;
  };
  for (;;) {
    int LError;
    {
      // The session is called under the lock (OpenSSL takes one call at a time on it); the
      // wait below is not, so a receive waiting for data never holds up a send.
      std::lock_guard<std::mutex> LLock(FCallLock);
      FSocketError = 0;
      // SSL_get_error reads the thread's error queue, which must hold nothing older than the
      // call. It is almost always empty already (a failure's text is taken off it), and a
      // look at it costs a fraction of clearing it, which walks every slot.
      if (ZnSSLERR_peek_err() != 0) ZnSSLERR_clear_error();
      const int LResult = AOperation.Call(AOperation.State);
      if (LResult > 0) return {LResult, sslioOk, 0, std::string()};
      LError = ZnSslGetError(FSession, LResult);
      if (LError != SSL_ERROR_WANT_READ && LError != SSL_ERROR_WANT_WRITE) return Failure(LError);
    }
    const bool LWrite = LError != SSL_ERROR_WANT_READ;
    if (TZnSocketWaitHook* LHook = GetSocketWaitHook()) {
      // The wait plain sockets make: a fiber parks in it and the other fibers of its thread
      // run meanwhile. An error or a hang-up counts as ready; the next call reports it. The
      // session wants to read (write) only after the socket's receive (send) would block.
      if (!LHook->WaitAfterWouldBlock(FSocket, LWrite, LRemaining())) return {0, sslioTimeout, 0, std::string()};
      continue;
    }
    pollfd LPoll{FSocket, static_cast<short>(LWrite ? POLLOUT : POLLIN), 0};
    for (;;) {
      const int LReady = poll(&LPoll, 1, LRemaining());
      if (LReady > 0) break;
      if (LReady == 0) return {0, sslioTimeout, 0, std::string()};
      if (errno != EINTR) {
        const int32_t LSocketError = GBSDStack->WSGetLastError();
        FFatal = true;
        return {0, sslioSocketError, LSocketError, std::string()};
      }
    }
    if ((LPoll.revents & POLLNVAL) != 0) {
      FFatal = true;
      return {0, sslioSocketError, ZnErrNotASocket, std::string()};
    }
  }
}

TZnSSLIOResult TZnSSLSocket::Record(const TZnSSLIOResult& AResult) {
  std::lock_guard<std::mutex> LLock(FCallLock);
  FLastResult = AResult;
  return AResult;
}

TZnSSLIOResult TZnSSLSocket::LastResult() const {
  std::lock_guard<std::mutex> LLock(FCallLock);
  return FLastResult;
}

TZnSSLIOResult TZnSSLSocket::Failure(int AError) {
  TZnSSLIOResult LResult;
  if (AError == SSL_ERROR_ZERO_RETURN) {
    LResult.Status = sslioClosed;
    return LResult;
  }
  FFatal = true;
  std::string LText = TakeErrorText();
  if (FSocketError != 0) {
    LResult.Status = sslioSocketError;
    LResult.SocketError = FSocketError;
    LResult.ErrorText = LText;
  } else if (FPeerEOF) {
    // OpenSSL 3 reports the end of the data without close_notify as a TLS error.
    LResult.Status = sslioEndOfStream;
  } else {
    LResult.Status = sslioTLSError;
    const long LVerify = ZnSslGetVerifyResult(FSession);
    if (LVerify != X509_V_OK) {
      const char* LWhy = ZnX509VerifyCertErrorString(LVerify);
      if (LWhy != nullptr) LText += std::string(LText.empty() ? "" : "; ") + LWhy;
    }
    LResult.ErrorText = LText.empty() ? "TLS error " + std::to_string(AError) : LText;
  }
  return LResult;
}

TZnSSLIOResult TZnSSLSocket::Shutdown(int32_t ATimeout) {
  if (FSession == nullptr || FFatal || !FEstablished) return Record({0, sslioTLSError, 0, "no TLS session"});
  int LFirst;
  {
    std::lock_guard<std::mutex> LLock(FCallLock);
    FSocketError = 0;
    ZnSSLERR_clear_error();
    // The first call sends close_notify (0: sent, the peer's still to come); later calls read
    // until the peer's close_notify has arrived (1).
    LFirst = ZnSslShutdown(FSession);
  }
  const TZnSSLIOResult LResult =
      LFirst == 1 ? TZnSSLIOResult() : Run(Operation([&] { return ZnSslShutdown(FSession); }), ATimeout);
  if (LResult.Status == sslioOk) FEstablished = false;
  return Record(LResult);
}

TZnSSLIOResult TZnSSLSocket::SendCloseNotify() {
  if (FSession == nullptr || FFatal || !FEstablished) return Record({0, sslioTLSError, 0, "no TLS session"});
  int LResult;
  {
    std::lock_guard<std::mutex> LLock(FCallLock);
    FSocketError = 0;
    ZnSSLERR_clear_error();
    LResult = ZnSslShutdown(FSession);
  }
  FEstablished = false;
  return Record(LResult >= 0 ? TZnSSLIOResult() : TZnSSLIOResult{0, sslioTLSError, 0, "close_notify not sent"});
}

TZnSSLIOResult TZnSSLSocket::Recv(TZnBytes& VBuffer, int32_t ATimeout) {
  return Recv(VBuffer.data(), static_cast<int32_t>(std::min<size_t>(VBuffer.size(), 0x7FFFFFFF)), ATimeout);
}

TZnSSLIOResult TZnSSLSocket::Recv(void* ABuffer, int32_t ALength, int32_t ATimeout) {
  if (FSession == nullptr) return Record({0, sslioTLSError, 0, "no TLS session"});
  if (ALength <= 0) return Record(TZnSSLIOResult());
  return Record(Run(Operation([&] { return ZnSslRead(FSession, ABuffer, ALength); }), ATimeout));
}

TZnSSLIOResult TZnSSLSocket::Send(const TZnBytes& ABuffer, int32_t ATimeout) {
  return Send(ABuffer.data(), ABuffer.size(), ATimeout);
}

TZnSSLIOResult TZnSSLSocket::Send(const void* ABuffer, size_t ALength, int32_t ATimeout) {
  if (FSession == nullptr) return Record({0, sslioTLSError, 0, "no TLS session"});
  // SSL_write sends a whole buffer (partial writes are off); chunks keep each under int.
  const auto* LBytes = static_cast<const uint8_t*>(ABuffer);
  size_t LSent = 0;
  while (LSent < ALength) {
    const int LChunk = static_cast<int>(std::min<size_t>(ALength - LSent, 1 << 30));
    TZnSSLIOResult LResult = Run(Operation([&] { return ZnSslWrite(FSession, LBytes + LSent, LChunk); }), ATimeout);
    if (LResult.Status != sslioOk) {
      LResult.Count = static_cast<int32_t>(LSent);
      return Record(LResult);
    }
    LSent += static_cast<size_t>(LResult.Count);
  }
  return Record({static_cast<int32_t>(LSent), sslioOk, 0, std::string()});
}

SSL_SESSION* TZnSSLSocket::GetSession1() const {
  return FSession != nullptr ? ZnSslGet1Session(FSession) : nullptr;
}

bool TZnSSLSocket::SessionReused() const { return FSession != nullptr && ZnSslSessionReused(FSession) == 1; }

bool TZnSSLSocket::HasPending() const {
  if (FSession == nullptr) return false;
  std::lock_guard<std::mutex> LLock(FCallLock);
  return FReadStart != FReadEnd || ZnSslPending(FSession) > 0;
}

TZnBytes TZnSSLSocket::TakeUnreadBytes() {
  std::lock_guard<std::mutex> LLock(FCallLock);
  TZnBytes LResult;
  if (FReadStart != FReadEnd) LResult.assign(FReadBuffer.get() + FReadStart, FReadBuffer.get() + FReadEnd);
  FReadStart = FReadEnd = 0;
  return LResult;
}

int32_t TZnSSLSocket::GetSSLError(int32_t ARetCode) const { return ZnSslGetError(FSession, ARetCode); }

TZnX509* TZnSSLSocket::GetPeerCert() {
  // A borrowed reference (get0): it lives as long as the session.
  if (!FPeerCert && FSession != nullptr) {
    X509* LCert = ZnSslGet0PeerCertificate(FSession);
    if (LCert != nullptr) FPeerCert = std::make_unique<TZnX509>(LCert);
  }
  return FPeerCert.get();
}

TZnSSLCipher* TZnSSLSocket::GetSSLCipher() {
  if (!FCipher && FSession != nullptr) FCipher = std::make_unique<TZnSSLCipher>(this);
  return FCipher.get();
}

TZnSSLByteArray TZnSSLSocket::GetSessionID() const {
  TZnSSLByteArray LResult;
  if (FSession == nullptr) return LResult;
  const SSL_SESSION* LSession = ZnSslGetSession(FSession);
  if (LSession == nullptr) return LResult;
  unsigned int LLength = 0;
  LResult.Data = ZnSslSessionGetId(LSession, &LLength);
  LResult.Length = static_cast<int32_t>(LLength);
  if (LResult.Length == 0) LResult.Data = nullptr;
  return LResult;
}

std::string TZnSSLSocket::GetSessionIDAsString() const {
  const TZnSSLByteArray LId = GetSessionID();
  return LId.Data ? HexBytes(LId.Data, static_cast<size_t>(LId.Length), "") : std::string();
}

// ---------------------------------------------------------------------------------------
// Callbacks

int PasswordCallback(char* ABuffer, int ASize, int /*ARWFlag*/, void* AUserData) {
  std::lock_guard<TCriticalSection> LLock(PasswordCallbackLock);
  if (ABuffer == nullptr || ASize <= 0) return 0;
  auto* LContext = static_cast<TZnSSLContext*>(AUserData);
  std::string LPassword;
  try {
    if (IZnSSLEventTarget* LTarget = LContext ? TargetOf(LContext->Parent()) : nullptr)
      LTarget->DoGetPassword(LPassword);
  } catch (...) {
    // Raised again by InitContext once OpenSSL has failed the key load.
    if (LContext) LContext->FPasswordError = std::current_exception();
    ABuffer[0] = '\0';
    return -1;
  }
  const size_t LCount = std::min(LPassword.size(), static_cast<size_t>(ASize - 1));
  LPassword.copy(ABuffer, LCount);
  ABuffer[LCount] = '\0';
  return static_cast<int>(LCount);
}

void InfoCallback(const SSL* ASSL, int /*AWhere*/, int /*ARet*/) {
  std::lock_guard<TCriticalSection> LLock(InfoCallbackLock);
  try {
    auto* LSocket = static_cast<TZnSSLSocket*>(ZnSslGetAppData(ASSL));
    IZnSSLEventTarget* LTarget = LSocket ? TargetOf(LSocket->Parent()) : nullptr;
    if (LTarget == nullptr) return;
    const char* LState = ZnSslStateStringLong(ASSL);
    LTarget->DoStatusInfo(Format(RSOSSLStatusString, std::string(LState ? LState : "")));
  } catch (...) {
    // the status line is dropped
  }
}

int VerifyCallback(int AOk, X509_STORE_CTX* ACtx) {
  std::lock_guard<TCriticalSection> LLock(VerifyCallbackLock);
  try {
    auto* LSession = static_cast<SSL*>(ZnSslX509StoreCtxGetAppData(ACtx));
    if (LSession == nullptr) return AOk;
    auto* LSocket = static_cast<TZnSSLSocket*>(ZnSslGetAppData(LSession));
    if (LSocket == nullptr) return AOk;
    const int LDepth = ZnSslX509StoreCtxGetErrorDepth(ACtx);
    int LOk = AOk > 0 ? 1 : 0;
    if (LSocket->Context() != nullptr && LSocket->Context()->VerifyDepth() > 0 &&
        LSocket->Context()->VerifyDepth() < LDepth)
      LOk = 0;
    bool LAccepted = LOk == 1;
    if (IZnSSLEventTarget* LTarget = TargetOf(LSocket->Parent())) {
      TZnX509 LCertificate(ZnSslX509StoreCtxGetCurrentCert(ACtx));
      LAccepted = LTarget->DoVerifyPeer(&LCertificate, LOk == 1);
    }
    // A certificate OpenSSL passed but the program refused still needs a reason.
    if (!LAccepted && LOk == 1) ZnSslX509StoreCtxSetError(ACtx, X509_V_ERR_APPLICATION_VERIFICATION);
    return LAccepted ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace Zarn
