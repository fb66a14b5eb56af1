#pragma once
// The TLS I/O handlers over OpenSSL. TZnSSLIOHandlerSocketOpenSSL is a client's handler
// (TLS from the first byte inside Connect unless PassThrough is set, or switched on later by
// clearing PassThrough) and, as a peer, the handler of each connection a TLS server accepts.
// TZnServerIOHandlerSSLOpenSSL makes one TLS context when its server starts and hands every
// accepted socket a peer handler that shares it; the peer starts in plain text and runs the
// server handshake on the connection's own thread when the protocol clears PassThrough.
//
// Under TLS the handlers keep the stack handler's contract: the intercept sees each plain
// block once, work events count plain bytes, the peer's close_notify is an orderly close of
// the reading side, and a read waits no longer than a plain read would (ReadTimeout or the
// read's own time-out; the handshake is bounded by ReadTimeout too). What fails in TLS is
// raised as a TLS error: EZnOpenSSLError with OpenSSL's text, EZnOSSLUnexpectedEOF when the
// connection ends without close_notify (a body read until close must not pass as whole),
// the stack's socket error when the socket fails.
//
// Clearing PassThrough on an open connection first discards what was received in plain text
// and not yet read (in InputBuffer): bytes a peer sent before the handshake never pass as if
// they had come through TLS.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <Zarn/Protocols/Foundation/ZnSSL.h>
#include <Zarn/Protocols/Foundation/ZnSSLOpenSSL.h>

namespace Zarn {

/// The connection ended without the peer's close_notify.
ZN_SSL_EXCEPTION_CLASS(EZnOSSLUnexpectedEOF, EZnOpenSSLError, RSOSSLUnexpectedEOF);

class TZnSSLIOHandlerSocketOpenSSL;
class TZnServerIOHandlerSSLOpenSSL;

using TIOHandlerNotify = std::function<void(TZnSSLIOHandlerSocketOpenSSL* ASender)>;

class TZnSSLIOHandlerSocketOpenSSL : public TZnSSLIOHandlerSocketBase, public IZnSSLEventTarget {
public:
  explicit TZnSSLIOHandlerSocketOpenSSL(TComponent* AOwner = nullptr);
  /// Ends the TLS session; frees the options and the context it owns.
  ~TZnSSLIOHandlerSocketOpenSSL() override;

  // -- Properties

  /// The settings; a peer made by a server handler shares the server handler's.
  TZnSSLOptions* SSLOptions() const { return FSSLOptions; }
  /// The context; made by Init unless a server handler supplied its own.
  TZnSSLContext* SSLContext() const { return FSSLContext; }
  /// The TLS session of the current connection; nullptr before its handshake.
  TZnSSLSocket* SSLSocket() const { return FSSLSocket.get(); }
  /// The last client handshake resumed the session it offered (see Clone); kept after Close.
  bool SessionReused() const { return FSessionReused; }

  TCallbackEvent OnStatusInfo;
  TPasswordEvent OnGetPassword;
  TVerifyPeerEvent OnVerifyPeer;
  /// Fired between the plain connect and the TLS start (not copied by Clone).
  TIOHandlerNotify OnBeforeConnect;

  // -- Overrides

  /// The plain connect, DoBeforeConnect, then StartSSL.
  void ConnectClient() override;
  /// Init (a missing OpenSSL is tolerated while PassThrough is set), then the handshake
  /// unless PassThrough.
  void StartSSL() override;
  /// The inherited work, then StartSSL; a failure closes the handler and passes on.
  void AfterAccept() override;
  /// Ends the TLS session (close_notify), then closes the socket. The context it made is
  /// kept for the next connection, which takes it when SSLOptions and the events' presence
  /// are unchanged and makes a new one otherwise.
  void Close() override;
  /// Clearing it on a connected handler runs the handshake now, after the plain bytes not
  /// yet read were discarded; without a context raises EZnOSSLCouldNotLoadSSLLibrary.
  void SetPassThrough(bool AValue) override;
  /// The TLS close exchange within ReadTimeout, keeping the socket; then plain bytes. A
  /// failure closes the handler and raises as a failed read would.
  void EndTLS() override;
  /// close_notify sent, the session freed, plain bytes from now on; nothing is read.
  void EndTLSOneSided() override;
  /// A handler without owner with a copy of the options and the three TLS events. When this
  /// handler holds a live session, the clone offers it at its own client handshake (an FTP
  /// data connection resumes its control connection's session); while this handler stays
  /// open, its session as it is at that moment is offered (TLS 1.3 tickets arrive after
  /// the handshake). The clone's handshake must not run while another thread uses this one.
  std::unique_ptr<TZnSSLIOHandlerSocketBase> Clone() override;
  /// Bytes that OpenSSL already holds count as readable.
  bool Readable(int32_t AMSec) override;
  int32_t ReadFromSource(bool ARaiseExceptionIfDisconnected, int32_t ATimeout,
                         bool ARaiseExceptionOnTimeout) override;
  void WriteDirect(TZnBytes& ABuffer) override;

  /// Makes the context from SSLOptions and the events when there is none, or takes the one
  /// an earlier connection used while the settings are the same (the first context of the
  /// process starts OpenSSL).
  virtual void Init();

  // -- What the TLS callbacks ask (IZnSSLEventTarget): the events when assigned
  void DoStatusInfo(const std::string& AMsg) override;
  void DoGetPassword(std::string& VPassword) override;
  /// OnVerifyPeer's answer when assigned, else true.
  bool DoVerifyPeer(TZnX509* ACertificate, bool AOk) override;

protected:
  virtual void DoBeforeConnect(TZnSSLIOHandlerSocketOpenSSL* ASender);
  /// One TLS read of up to ALength plain bytes into ABuffer within ATimeout ms (-1: no limit).
  virtual TZnSSLIOResult RecvEnc(void* ABuffer, int32_t ALength, int32_t ATimeout);
  /// Sends ALength bytes at ABuffer through TLS (waiting as long as a plain write would).
  virtual TZnSSLIOResult SendEnc(const void* ABuffer, size_t ALength);
  /// The handshake on the connected socket: the server side for a peer, else the client
  /// side (an existing session is kept); then PassThrough is false.
  virtual void OpenEncodedConnection();
  /// The kernel's file transfer would bypass TLS: used only while PassThrough.
  int64_t TransferStream(TStream* AStream, int64_t ACount, TZnBytes& VHead) override;
  /// A receive past the input buffer would bypass TLS too: only while PassThrough.
  int32_t ReceiveDirect(void* ABuffer, int32_t ACount) override;

private:
  friend class TZnServerIOHandlerSSLOpenSSL;

  // What a clone needs of its source's session: the socket while the source holds one.
  struct TSessionSource {
    TZnSSLSocket* Socket = nullptr;
  };

  /// A TLS session carries the bytes (PassThrough is clear and a handshake began).
  bool TLSActive() const {
    if (FPassThrough) return false;
    // A look under the lock needs no reference of its own: the session cannot go while it is held.
    std::lock_guard<std::mutex> LLock(FSSLSocketLock);
    return FSSLSocket && FSSLSocket->Session() != nullptr;
  }
  /// The handler holds a session (a look, without keeping it alive for the caller).
  bool HasSSLSocket() const {
    std::lock_guard<std::mutex> LLock(FSSLSocketLock);
    return FSSLSocket != nullptr;
  }
  /// The session as it is now, kept alive for the caller: a close in another thread may free
  /// the handler's reference meanwhile.
  std::shared_ptr<TZnSSLSocket> HeldSSLSocket() const {
    std::lock_guard<std::mutex> LLock(FSSLSocketLock);
    return FSSLSocket;
  }
  void SetSSLSocket(std::shared_ptr<TZnSSLSocket> ASocket);
  /// The host a client handshake verifies and sends as SNI.
  std::string HostToCheck() const;
  /// ReadTimeout as a TLS wait: -1 (no limit) for -1 and 0.
  int32_t HandshakeTimeout() const;
  void FreeSSLSocket();
  /// After the close exchange (or its first half): the session goes, and the bytes it had
  /// received but not taken in join the input buffer as plain ones.
  void EndSession();
  /// Closes the handler and raises what a failed TLS read or write reported.
  [[noreturn]] void RaiseTLSFailure(const TZnSSLIOResult& AResult);
  /// Raises a failed handshake's exception E with OpenSSL's reason added to its text.
  template <class E>
  [[noreturn]] void RaiseHandshakeFailure(const E& AError);
  void SetSessionToOffer(SSL_SESSION* ASession);

  TZnSSLOptions* FSSLOptions = nullptr;  // FOwnedOptions, or a server handler's
  std::unique_ptr<TZnSSLOptions> FOwnedOptions;
  TZnSSLContext* FSSLContext = nullptr;  // FOwnedContext, or a server handler's
  std::unique_ptr<TZnSSLContext> FOwnedContext;
  TZnSSLOptions FContextSettings;  // what FOwnedContext was made from
  bool FContextMadeOpen = false;   // FOwnedContext is the current connection's context
  // Shared with the reads and writes in flight: a reading thread and a writing thread may
  // both be inside the session when either of them closes the connection, and the session
  // (whose end sends close_notify) goes when the last of them is done with it.
  std::shared_ptr<TZnSSLSocket> FSSLSocket;
  mutable std::mutex FSSLSocketLock;  // guards the FSSLSocket pointer (not the session) and Close
  TObject* FSocketParent = this;  // asked the TLS questions of the session: a server handler for its peers
  std::shared_ptr<TSessionSource> FSessionSource = std::make_shared<TSessionSource>();
  std::shared_ptr<TSessionSource> FResumeFrom;  // the source of a clone
  SSL_SESSION* FSessionToOffer = nullptr;       // owned reference
  bool FSessionReused = false;
};

class TZnServerIOHandlerSSLOpenSSL : public TZnServerIOHandlerSSLBase, public IZnSSLEventTarget {
public:
  explicit TZnServerIOHandlerSSLOpenSSL(TComponent* AOwner = nullptr);
  ~TZnServerIOHandlerSSLOpenSSL() override;

  /// The settings of the server context and its peers.
  TZnSSLOptions* SSLOptions() const { return FSSLOptions.get(); }
  /// The one server context; nullptr until Init.
  TZnSSLContext* SSLContext() const { return FSSLContext.get(); }

  /// Status lines, the key password and the certificate questions of every connection this
  /// handler accepted; they run on the connection threads, one at a time process-wide.
  TCallbackEvent OnStatusInfo;
  TPasswordEvent OnGetPassword;
  TVerifyPeerEvent OnVerifyPeer;

  /// A new server context (replacing an earlier one); called by the server each time it
  /// starts, so certificate, key and cipher errors surface then.
  void Init() override;
  /// Accepts the next connection into a peer handler with PassThrough set that shares this
  /// handler's options and context; no handshake happens here. nullptr when the listener
  /// was stopped first.
  std::unique_ptr<TZnIOHandler> Accept(TZnSocketHandle* ABinding, TZnThread* AListenerThread,
                                       TZnYarn* AYarn) override;
  using TZnServerIOHandlerSSLBase::MakeClientIOHandler;
  /// A client-role handler with a copy of the options and no context.
  std::unique_ptr<TZnSSLIOHandlerSocketBase> MakeClientIOHandler() override;
  /// An accepting-role handler sharing this handler's context (it connects out).
  std::unique_ptr<TZnSSLIOHandlerSocketBase> MakeFTPSvrPort() override;
  /// An accepting-role handler that makes its own context when TLS starts.
  std::unique_ptr<TZnSSLIOHandlerSocketBase> MakeFTPSvrPasv() override;

  void DoStatusInfo(const std::string& AMsg) override;
  void DoGetPassword(std::string& VPassword) override;
  bool DoVerifyPeer(TZnX509* ACertificate, bool AOk) override;

private:
  std::unique_ptr<TZnSSLContext> FSSLContext;
  std::unique_ptr<TZnSSLOptions> FSSLOptions;
  bool FInitialized = false;
};

}  // namespace Zarn
