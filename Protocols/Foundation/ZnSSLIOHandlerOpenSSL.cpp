#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>

#include <algorithm>
#include <utility>

#include <Zarn/Core/ZnResourceStringsCore.h>
#include <Zarn/Core/ZnServerIOHandlerSocket.h>
#include <Zarn/System/ZnAntiFreezeBase.h>
#include <Zarn/System/ZnStackBSDBase.h>

namespace Zarn {

namespace {

constexpr int32_t CErrConnAborted = 10053;
constexpr int32_t CErrConnReset = 10054;
constexpr int32_t CErrShutdown = 10058;

// What a read or write finds once this side has closed the socket: shut down.
TZnSSLIOResult ClosedByThisSide() {
  TZnSSLIOResult LResult;
  LResult.Status = sslioSocketError;
  LResult.SocketError = CErrShutdown;
  return LResult;
}

/// The host part of a URI ("https://user@[::1]:8443/path" gives "::1"); a text without a
/// scheme is taken as "host[:port][/...]".
std::string HostOfURI(const std::string& AURI) {
  std::string LRest = AURI;
  const size_t LScheme = LRest.find("://");
  if (LScheme != std::string::npos) LRest.erase(0, LScheme + 3);
  LRest = LRest.substr(0, LRest.find_first_of("/?#"));
  const size_t LAt = LRest.rfind('@');
  if (LAt != std::string::npos) LRest.erase(0, LAt + 1);
  if (!LRest.empty() && LRest[0] == '[') {
    const size_t LClose = LRest.find(']');
    return LRest.substr(1, LClose == std::string::npos ? std::string::npos : LClose - 1);
  }
  return LRest.substr(0, LRest.find(':'));
}

/// Fills a new context from the options and the owner's events.
std::unique_ptr<TZnSSLContext> MakeContext(TObject* AParent, const TZnSSLOptions& AOptions, bool AStatusInfoOn,
                                           bool AVerifyOn, TZnSSLCtxMode ACtxMode) {
  auto LContext = std::make_unique<TZnSSLContext>();
  LContext->SetParent(AParent);
  LContext->SetRootCertFile(AOptions.RootCertFile());
  LContext->SetCertFile(AOptions.CertFile());
  LContext->SetKeyFile(AOptions.KeyFile());
  LContext->SetVerifyDepth(AOptions.VerifyDepth());
  LContext->SetVerifyMode(AOptions.VerifyMode(), false);
  LContext->SetVerifyDirs(AOptions.VerifyDirs());
  LContext->SetCipherList(AOptions.CipherList());
  LContext->SetMethod(AOptions.Method());
  LContext->SetMode(AOptions.Mode());
  LContext->SetAllowUnverifiedPeer(AOptions.AllowUnverifiedPeer());
  LContext->SetVerifyOn(AVerifyOn);
  LContext->SetStatusInfoOn(AStatusInfoOn);
  LContext->InitContext(ACtxMode);
  return LContext;
}

/// The settings a context is made from, with the two event flags.
bool SameSettings(const TZnSSLOptions& A, const TZnSSLOptions& B) {
  return A.RootCertFile() == B.RootCertFile() && A.CertFile() == B.CertFile() && A.KeyFile() == B.KeyFile() &&
         A.Method() == B.Method() && A.Mode() == B.Mode() && A.VerifyDepth() == B.VerifyDepth() &&
         A.VerifyMode() == B.VerifyMode() && A.VerifyDirs() == B.VerifyDirs() && A.CipherList() == B.CipherList() &&
         A.AllowUnverifiedPeer() == B.AllowUnverifiedPeer();
}

// The OpenSSL implementation in the registry.
const bool GRegistered = [] {
  RegisterSSL("OpenSSL", "The OpenSSL Project", "OpenSSL is licensed under the Apache License 2.0.",
              "TLS over the system's OpenSSL 3 libraries, loaded at run time.", "https://www.openssl.org/",
              TZnSSLIOHandlerSocketClass::Of<TZnSSLIOHandlerSocketOpenSSL>("TZnSSLIOHandlerSocketOpenSSL"),
              TZnServerIOHandlerSSLClass::Of<TZnServerIOHandlerSSLOpenSSL>("TZnServerIOHandlerSSLOpenSSL"));
  return true;
}();

}  // namespace

// ---------------------------------------------------------------------------------------
// TZnSSLIOHandlerSocketOpenSSL

TZnSSLIOHandlerSocketOpenSSL::TZnSSLIOHandlerSocketOpenSSL(TComponent* AOwner)
    : TZnSSLIOHandlerSocketBase(AOwner), FOwnedOptions(std::make_unique<TZnSSLOptions>()) {
  FSSLOptions = FOwnedOptions.get();
  (void)GRegistered;
}

TZnSSLIOHandlerSocketOpenSSL::~TZnSSLIOHandlerSocketOpenSSL() {
  FreeSSLSocket();  // close_notify goes out while the socket is still open
  SetSessionToOffer(nullptr);
}

void TZnSSLIOHandlerSocketOpenSSL::SetSSLSocket(std::shared_ptr<TZnSSLSocket> ASocket) {
  std::lock_guard<std::mutex> LLock(FSSLSocketLock);
  FSSLSocket = std::move(ASocket);
  FSessionSource->Socket = FSSLSocket.get();
}

void TZnSSLIOHandlerSocketOpenSSL::FreeSSLSocket() {
  std::shared_ptr<TZnSSLSocket> LSocket;
  {
    std::lock_guard<std::mutex> LLock(FSSLSocketLock);
    LSocket.swap(FSSLSocket);
    FSessionSource->Socket = nullptr;
  }
  // close_notify goes out here, while the socket is open, and not at the session's end: a
  // read or write in another thread may hold the session until after this handler has
  // closed the socket, whose number may by then belong to another socket. Sent without
  // waiting, under the binding's use lock.
  if (LSocket && LSocket->Established()) {
    if (Binding() == nullptr) {
      LSocket->ForgoCloseNotify();
      return;
    }
    Binding()->Use([&](int32_t AHandle) {
      if (AHandle != Zn_INVALID_SOCKET) {
        LSocket->SendCloseNotify();
      } else {
        LSocket->ForgoCloseNotify();
      }
    });
  }
}

void TZnSSLIOHandlerSocketOpenSSL::SetSessionToOffer(SSL_SESSION* ASession) {
  if (FSessionToOffer != nullptr) ZnSslSessionFree(FSessionToOffer);
  FSessionToOffer = ASession;
}

void TZnSSLIOHandlerSocketOpenSSL::ConnectClient() {
  TZnSSLIOHandlerSocketBase::ConnectClient();
  DoBeforeConnect(this);
  StartSSL();
}

void TZnSSLIOHandlerSocketOpenSSL::StartSSL() {
  try {
    Init();
  } catch (const EZnOSSLCouldNotLoadSSLLibrary&) {
    // A connection that starts plain may go on without OpenSSL; switching it to TLS later
    // then raises the same error.
    if (!FPassThrough) throw;
  }
  if (!FPassThrough) OpenEncodedConnection();
}

void TZnSSLIOHandlerSocketOpenSSL::Init() {
  const bool LStatusInfoOn = static_cast<bool>(OnStatusInfo);
  const bool LVerifyOn = static_cast<bool>(OnVerifyPeer);
  if (FSSLContext != nullptr && !FOwnedContext) return;  // a server handler's
  // The context made for an earlier connection serves the next one while the settings it
  // was made from hold: making a context reads the system's trust store, which costs far
  // more than a handshake.
  if (FOwnedContext && FContextMadeOpen) return;
  if (FOwnedContext && SameSettings(FContextSettings, *FSSLOptions) && FOwnedContext->StatusInfoOn() == LStatusInfoOn &&
      FOwnedContext->VerifyOn() == LVerifyOn) {
    FSSLContext = FOwnedContext.get();
    FContextMadeOpen = true;
    return;
  }
  FSSLContext = nullptr;
  FOwnedContext.reset();
  FOwnedContext = MakeContext(this, *FSSLOptions, LStatusInfoOn, LVerifyOn, sslCtxClient);
  FContextSettings.Assign(FSSLOptions);
  FSSLContext = FOwnedContext.get();
  FContextMadeOpen = true;
}

int32_t TZnSSLIOHandlerSocketOpenSSL::HandshakeTimeout() const {
  return FReadTimeout > 0 ? FReadTimeout : ZnSSLNoTimeout;
}

std::string TZnSSLIOHandlerSocketOpenSSL::HostToCheck() const {
  if (!FURIToCheck.empty()) {
    std::string LHost = HostOfURI(FURIToCheck);
    if (!LHost.empty()) return LHost;
  }
  return FHost;
}

template <class E>
void TZnSSLIOHandlerSocketOpenSSL::RaiseHandshakeFailure(const E& AError) {
  const TZnSSLIOResult LResult = FSSLSocket ? FSSLSocket->LastResult() : TZnSSLIOResult();
  // The failed session is of no further use; the connection stays as it was.
  FreeSSLSocket();
  switch (LResult.Status) {
    case sslioTimeout:
      EZnReadTimeout::Toss(RSReadTimeout);
    case sslioSocketError:
      if (LResult.SocketError != 0) GBSDStack->RaiseSocketError(LResult.SocketError);
      break;
    case sslioEndOfStream:
      throw E(std::string(AError.Message()) + " " + RSOSSLUnexpectedEOF);
    default:
      break;
  }
  if (!LResult.ErrorText.empty()) throw E(std::string(AError.Message()) + " " + LResult.ErrorText);
  throw AError;
}

void TZnSSLIOHandlerSocketOpenSSL::OpenEncodedConnection() {
  if (!BindingAllocated()) EZnException::Toss(RSNotConnected);
  if (FIsPeer) {
    if (!FSSLSocket) SetSSLSocket(std::make_shared<TZnSSLSocket>(FSocketParent));
    if (!FSSLSocket->Established()) {
      try {
        FSSLSocket->Accept(Binding()->Handle(), FSSLContext, HandshakeTimeout());
      } catch (const EZnOSSLAcceptError& E) {
        RaiseHandshakeFailure(E);
      }
    }
  } else if (!FSSLSocket) {
    SetSSLSocket(std::make_shared<TZnSSLSocket>(FSocketParent));
    // A clone offers its source's session: as the source holds it now when it is still
    // open (TLS 1.3 tickets arrive after the handshake), else as it was when cloned.
    if (FResumeFrom && FResumeFrom->Socket != nullptr && FResumeFrom->Socket->Established()) {
      if (SSL_SESSION* LLatest = FResumeFrom->Socket->GetSession1()) SetSessionToOffer(LLatest);
    }
    FSSLSocket->SetSessionToResume(FSessionToOffer);
    FSessionReused = false;
    try {
      FSSLSocket->Connect(Binding()->Handle(), FSSLContext, HostToCheck(), HandshakeTimeout());
    } catch (const EZnOSSLConnectError& E) {
      RaiseHandshakeFailure(E);
    }
    FSessionReused = FSSLSocket->SessionReused();
  }
  FPassThrough = false;
}

void TZnSSLIOHandlerSocketOpenSSL::SetPassThrough(bool AValue) {
  if (AValue == FPassThrough) return;
  if (!AValue && BindingAllocated()) {
    if (FSSLContext == nullptr) throw EZnOSSLCouldNotLoadSSLLibrary();
    // What came in plain text and was not read is not part of the TLS conversation: a
    // forged reply or a pipelined command sent before the handshake must not pass as if
    // it had come through TLS.
    if (FInputBuffer) FInputBuffer->Clear();
    OpenEncodedConnection();
  }
  FPassThrough = AValue;
}

void TZnSSLIOHandlerSocketOpenSSL::EndTLS() {
  if (TLSActive()) {
    const TZnSSLIOResult LResult = HeldSSLSocket()->Shutdown(HandshakeTimeout());
    if (LResult.Status != sslioOk) {
      // Half through the exchange neither plain nor TLS bytes can follow.
      if (LResult.Status == sslioTimeout) {
        Close();
        EZnReadTimeout::Toss(RSReadTimeout);
      }
      RaiseTLSFailure(LResult);
    }
    EndSession();
  }
  FPassThrough = true;
}

void TZnSSLIOHandlerSocketOpenSSL::EndTLSOneSided() {
  if (TLSActive()) {
    HeldSSLSocket()->SendCloseNotify();
    EndSession();
  }
  FPassThrough = true;
}

void TZnSSLIOHandlerSocketOpenSSL::EndSession() {
  // What one receive took in past the session's last record is the start of the plain
  // conversation: it goes to the input buffer as a plain receive would put it there.
  TZnBytes LRest = HeldSSLSocket()->TakeUnreadBytes();
  FreeSSLSocket();
  if (LRest.empty()) return;
  InterceptReceive(LRest);
  if (!LRest.empty() && FInputBuffer) FInputBuffer->Write(std::move(LRest));
}

void TZnSSLIOHandlerSocketOpenSSL::AfterAccept() {
  try {
    TZnSSLIOHandlerSocketBase::AfterAccept();
    StartSSL();
  } catch (...) {
    Close();
    throw;
  }
}

void TZnSSLIOHandlerSocketOpenSSL::Close() {
  FreeSSLSocket();
  // The context this handler made is put aside, not freed: the next connection's Init takes
  // it again when the settings have not changed meanwhile.
  if (FOwnedContext) {
    std::lock_guard<std::mutex> LLock(FSSLSocketLock);  // the reader and the writer may both close
    FSSLContext = nullptr;
    FContextMadeOpen = false;
  }
  TZnSSLIOHandlerSocketBase::Close();
}

std::unique_ptr<TZnSSLIOHandlerSocketBase> TZnSSLIOHandlerSocketOpenSSL::Clone() {
  auto LClone = std::make_unique<TZnSSLIOHandlerSocketOpenSSL>();
  LClone->FSSLOptions->Assign(FSSLOptions);
  LClone->OnStatusInfo = OnStatusInfo;
  LClone->OnGetPassword = OnGetPassword;
  LClone->OnVerifyPeer = OnVerifyPeer;
  const std::shared_ptr<TZnSSLSocket> LSocket = HeldSSLSocket();
  if (LSocket && LSocket->Established()) {
    LClone->SetSessionToOffer(LSocket->GetSession1());
    LClone->FResumeFrom = FSessionSource;
  }
  return LClone;
}

bool TZnSSLIOHandlerSocketOpenSSL::Readable(int32_t AMSec) {
  // OpenSSL may hold a whole record's tail already decrypted: the socket knows nothing of it.
  if (!FPassThrough) {
    const std::shared_ptr<TZnSSLSocket> LSocket = HeldSSLSocket();
    if (LSocket && LSocket->Session() != nullptr && LSocket->HasPending()) return true;
  }
  return TZnSSLIOHandlerSocketBase::Readable(AMSec);
}

// The TLS reads and writes run under the binding's use lock, as the plain handler's do: a
// close from another thread (the usual way to stop a connection's reading thread) shuts the
// socket down, which ends the wait, and releases the handle number only once the call is out.
TZnSSLIOResult TZnSSLIOHandlerSocketOpenSSL::RecvEnc(void* ABuffer, int32_t ALength, int32_t ATimeout) {
  return Binding()->Use([&](int32_t AHandle) {
    const std::shared_ptr<TZnSSLSocket> LSocket = HeldSSLSocket();
    if (AHandle == Zn_INVALID_SOCKET || !LSocket) return ClosedByThisSide();
    return LSocket->Recv(ABuffer, ALength, ATimeout);
  });
}

TZnSSLIOResult TZnSSLIOHandlerSocketOpenSSL::SendEnc(const void* ABuffer, size_t ALength) {
  return Binding()->Use([&](int32_t AHandle) {
    const std::shared_ptr<TZnSSLSocket> LSocket = HeldSSLSocket();
    if (AHandle == Zn_INVALID_SOCKET || !LSocket) return ClosedByThisSide();
    return LSocket->Send(ABuffer, ALength, ZnSSLNoTimeout);
  });
}

void TZnSSLIOHandlerSocketOpenSSL::RaiseTLSFailure(const TZnSSLIOResult& AResult) {
  switch (AResult.Status) {
    case sslioSocketError: {
      Close();
      GBSDStack->RaiseSocketError(AResult.SocketError);
    }
    case sslioEndOfStream:
      Close();
      throw EZnOSSLUnexpectedEOF();
    case sslioClosed:
      FClosedGracefully = true;
      Close();
      RaiseConnClosedGracefully();
    case sslioTimeout:
      EZnReadTimeout::Toss(RSReadTimeout);
    default:
      Close();
      throw EZnOpenSSLError(AResult.ErrorText.empty() ? std::string(RSSSLDataBindingError) : AResult.ErrorText);
  }
}

int32_t TZnSSLIOHandlerSocketOpenSSL::ReadFromSource(bool ARaiseExceptionIfDisconnected, int32_t ATimeout,
                                                     bool ARaiseExceptionOnTimeout) {
  // Plain bytes (also before a handshake began) take the stack handler's way.
  if (!TLSActive()) {
    return TZnSSLIOHandlerSocketBase::ReadFromSource(ARaiseExceptionIfDisconnected, ATimeout,
                                                     ARaiseExceptionOnTimeout);
  }
  if (ATimeout == -1) ATimeout = (FReadTimeout == -1 || FReadTimeout == 0) ? -2 : FReadTimeout;
  CheckForDisconnect(ARaiseExceptionIfDisconnected, false);
  if (!BindingAllocated()) {
    if (ARaiseExceptionIfDisconnected) EZnException::Toss(RSNotConnected);
    return 0;
  }
  // The peer has closed TLS; its unread bytes are all there is.
  const std::shared_ptr<TZnSSLSocket> LSocket = HeldSSLSocket();
  if (FClosedGracefully || !LSocket) return 0;
  const int32_t LBlockSize = std::max(FRecvBufferSize, 1);
  const int32_t LWait = ATimeout < 0 ? ZnSSLNoTimeout : ATimeout;
  for (;;) {
    // An active anti-freeze is served by the socket's readable wait; bytes OpenSSL already
    // holds need none.
    if (TZnAntiFreezeBase::ShouldUse() && !LSocket->HasPending() && !Readable(ATimeout)) {
      if (ARaiseExceptionOnTimeout) EZnReadTimeout::Toss(RSReadTimeout);
      return -1;
    }
    if (!BindingAllocated()) EZnClosedSocket::Toss(RSStatusDisconnected);
    int32_t LCount = 0;
    TZnSSLIOResult LResult;
    if (FIntercept == nullptr) {
      LResult = RecvEnc(FInputBuffer->ReserveTail(LBlockSize), LBlockSize, LWait);
      if (LResult.Status == sslioOk) {
        FInputBuffer->CommitTail(LResult.Count);
        LCount = LResult.Count;
      }
    } else {
      // The intercept sees (and may replace) each plain block before it joins the buffer.
      TZnBytes LBlock(static_cast<size_t>(LBlockSize));
      LResult = RecvEnc(LBlock.data(), LBlockSize, LWait);
      if (LResult.Status == sslioOk) {
        LBlock.resize(static_cast<size_t>(LResult.Count));
        InterceptReceive(LBlock);
        LCount = static_cast<int32_t>(LBlock.size());
        if (LCount > 0) FInputBuffer->Write(std::move(LBlock));
      }
    }
    switch (LResult.Status) {
      case sslioOk:
        break;
      case sslioTimeout:
        if (ARaiseExceptionOnTimeout) EZnReadTimeout::Toss(RSReadTimeout);
        return -1;
      case sslioClosed:
        // close_notify: the orderly close of a plain connection.
        FClosedGracefully = true;
        break;
      case sslioSocketError:
        if (LResult.SocketError == CErrShutdown || LResult.SocketError == CErrConnAborted) {
          // Shut down or aborted: closed; the error is held back while unread bytes remain.
          Close();
          if (InputBufferIsEmpty()) GBSDStack->RaiseSocketError(LResult.SocketError);
          return 0;
        }
        RaiseTLSFailure(LResult);
      default:
        RaiseTLSFailure(LResult);
    }
    CheckForDisconnect(ARaiseExceptionIfDisconnected, false);
    // An intercept that holds a block back is no close: the loop waits for more.
    if (LCount > 0 || FClosedGracefully || !BindingAllocated()) return LCount;
  }
}

void TZnSSLIOHandlerSocketOpenSSL::WriteDirect(TZnBytes& ABuffer) {
  if (!TLSActive()) {
    TZnSSLIOHandlerSocketBase::WriteDirect(ABuffer);
    return;
  }
  TZnIOHandler::WriteDirect(ABuffer);  // the connection check, then the intercept once
  if (!BindingAllocated() || !HasSSLSocket()) RaiseConnClosedGracefully();
  const size_t LLength = ABuffer.size();
  const size_t LChunk = static_cast<size_t>(std::max(FSendBufferSize, 1));
  size_t LOffset = 0;
  while (LOffset < LLength) {
    const size_t LSize = std::min(LChunk, LLength - LOffset);
    const TZnSSLIOResult LResult = SendEnc(ABuffer.data() + LOffset, LSize);
    TZnAntiFreezeBase::DoProcess(false, false);
    if (LResult.Status != sslioOk) {
      if (LResult.Status == sslioSocketError &&
          (LResult.SocketError == CErrShutdown || LResult.SocketError == CErrConnAborted ||
           LResult.SocketError == CErrConnReset))
        FClosedGracefully = true;
      RaiseTLSFailure(LResult);
    }
    DoWork(wmWrite, static_cast<int32_t>(LSize));
    LOffset += LSize;
  }
}

int64_t TZnSSLIOHandlerSocketOpenSSL::TransferStream(TStream* AStream, int64_t ACount, TZnBytes& VHead) {
  if (TLSActive()) return 0;
  return TZnSSLIOHandlerSocketBase::TransferStream(AStream, ACount, VHead);
}

int32_t TZnSSLIOHandlerSocketOpenSSL::ReceiveDirect(void* ABuffer, int32_t ACount) {
  if (TLSActive()) return -1;
  return TZnSSLIOHandlerSocketBase::ReceiveDirect(ABuffer, ACount);
}

void TZnSSLIOHandlerSocketOpenSSL::DoBeforeConnect(TZnSSLIOHandlerSocketOpenSSL* ASender) {
  if (OnBeforeConnect) OnBeforeConnect(ASender);
}

void TZnSSLIOHandlerSocketOpenSSL::DoStatusInfo(const std::string& AMsg) {
  if (OnStatusInfo) OnStatusInfo(AMsg);
}

void TZnSSLIOHandlerSocketOpenSSL::DoGetPassword(std::string& VPassword) {
  if (OnGetPassword) OnGetPassword(VPassword);
}

bool TZnSSLIOHandlerSocketOpenSSL::DoVerifyPeer(TZnX509* ACertificate, bool AOk) {
  return OnVerifyPeer ? OnVerifyPeer(ACertificate, AOk) : true;
}

// ---------------------------------------------------------------------------------------
// TZnServerIOHandlerSSLOpenSSL

TZnServerIOHandlerSSLOpenSSL::TZnServerIOHandlerSSLOpenSSL(TComponent* AOwner)
    : TZnServerIOHandlerSSLBase(AOwner), FSSLOptions(std::make_unique<TZnSSLOptions>()) {}

TZnServerIOHandlerSSLOpenSSL::~TZnServerIOHandlerSSLOpenSSL() = default;

void TZnServerIOHandlerSSLOpenSSL::Init() {
  FSSLContext.reset();
  FInitialized = false;
  FSSLContext = MakeContext(this, *FSSLOptions, static_cast<bool>(OnStatusInfo), static_cast<bool>(OnVerifyPeer),
                            sslCtxServer);
  FInitialized = true;
}

std::unique_ptr<TZnIOHandler> TZnServerIOHandlerSSLOpenSSL::Accept(TZnSocketHandle* ABinding,
                                                                   TZnThread* AListenerThread, TZnYarn*) {
  ZN_ASSERT(ABinding, "ZnServerIOHandlerSSLOpenSSL: no binding to accept on");
  ZN_ASSERT(AListenerThread, "ZnServerIOHandlerSSLOpenSSL: no listener thread");
  if (!FInitialized) Init();
  auto LHandler = std::make_unique<TZnSSLIOHandlerSocketOpenSSL>();
  LHandler->FPassThrough = true;
  LHandler->FIsPeer = true;
  LHandler->Open();
  while (!AListenerThread->Stopped()) {
    if (!ABinding->HandleAllocated()) break;
    if (LHandler->Binding()->Accept(*ABinding)) {
      // The peer shares this handler's options and context and frees neither; its
      // session's status and certificate questions come here.
      LHandler->FOwnedOptions.reset();
      LHandler->FSSLOptions = FSSLOptions.get();
      LHandler->FSSLContext = FSSLContext.get();
      LHandler->FSocketParent = this;
      LHandler->SetSSLSocket(std::make_shared<TZnSSLSocket>(this));
      return LHandler;
    }
    if (!AListenerThread->Stopped()) ABinding->Select(TZnServerIOHandlerSocket::AcceptWait);
  }
  return nullptr;
}

std::unique_ptr<TZnSSLIOHandlerSocketBase> TZnServerIOHandlerSSLOpenSSL::MakeClientIOHandler() {
  auto LHandler = std::make_unique<TZnSSLIOHandlerSocketOpenSSL>();
  LHandler->SetPassThrough(true);
  LHandler->SSLOptions()->Assign(FSSLOptions.get());
  LHandler->OnGetPassword = OnGetPassword;
  return LHandler;
}

std::unique_ptr<TZnSSLIOHandlerSocketBase> TZnServerIOHandlerSSLOpenSSL::MakeFTPSvrPort() {
  std::unique_ptr<TZnSSLIOHandlerSocketBase> LResult = MakeClientIOHandler();
  auto* LHandler = static_cast<TZnSSLIOHandlerSocketOpenSSL*>(LResult.get());
  LHandler->SSLOptions()->SetMode(sslmBoth);
  LHandler->SetIsPeer(true);
  LHandler->FSSLContext = FSSLContext.get();
  return LResult;
}

std::unique_ptr<TZnSSLIOHandlerSocketBase> TZnServerIOHandlerSSLOpenSSL::MakeFTPSvrPasv() {
  std::unique_ptr<TZnSSLIOHandlerSocketBase> LResult = MakeClientIOHandler();
  auto* LHandler = static_cast<TZnSSLIOHandlerSocketOpenSSL*>(LResult.get());
  LHandler->SSLOptions()->SetMode(sslmBoth);
  LHandler->SetIsPeer(true);
  return LResult;
}

void TZnServerIOHandlerSSLOpenSSL::DoStatusInfo(const std::string& AMsg) {
  if (OnStatusInfo) OnStatusInfo(AMsg);
}

void TZnServerIOHandlerSSLOpenSSL::DoGetPassword(std::string& VPassword) {
  if (OnGetPassword) OnGetPassword(VPassword);
}

bool TZnServerIOHandlerSSLOpenSSL::DoVerifyPeer(TZnX509* ACertificate, bool AOk) {
  return OnVerifyPeer ? OnVerifyPeer(ACertificate, AOk) : true;
}

}  // namespace Zarn
