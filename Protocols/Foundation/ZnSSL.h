#pragma once
// What protocols see of TLS: a stack I/O handler with a PassThrough switch (true: bytes go
// to the socket as they are; false: through TLS), a server I/O handler that makes
// TLS-capable handlers for accepted connections and for FTP data channels, and a registry of
// TLS implementations. ZnSSLIOHandlerOpenSSL implements both over OpenSSL.

#include <memory>
#include <string>

#include <Zarn/Core/ZnIOHandlerStack.h>
#include <Zarn/Core/ZnServerIOHandler.h>
#include <Zarn/Rtl/Classes.h>

namespace Zarn {

class TZnSSLIOHandlerSocketBase : public TZnIOHandlerStack {
public:
  explicit TZnSSLIOHandlerSocketBase(TComponent* AOwner = nullptr) : TZnIOHandlerStack(AOwner) {}

  /// True: plain bytes; false (the default): TLS. Clearing it on an open connection starts
  /// TLS at once (the STARTTLS switch); setting it stores only: TLS is not shut down, later
  /// bytes are simply plain.
  bool PassThrough() const { return FPassThrough; }
  virtual void SetPassThrough(bool AValue) { FPassThrough = AValue; }
  /// Returns an open connection from TLS to plain bytes with the TLS close exchange
  /// (close_notify sent and the peer's awaited), keeping the socket: FTP's CCC and REIN.
  /// Then PassThrough is true. The base only sets PassThrough.
  virtual void EndTLS() { FPassThrough = true; }
  /// As EndTLS, but close_notify is only sent, the peer's not awaited: FTP's CCC, whose
  /// clients (curl among them) read the server's close_notify, send none, and go on in plain
  /// text at once. The base calls EndTLS.
  virtual void EndTLSOneSided() { EndTLS(); }
  /// The handler takes the accepting side of the handshake. Made so by a server handler;
  /// an FTP server clears it to put a data channel in the client role.
  bool IsPeer() const { return FIsPeer; }
  void SetIsPeer(bool AValue) { FIsPeer = AValue; }
  /// When set, the URI whose host a client handshake verifies and sends as SNI (the HTTP
  /// client sets the origin while the connection may go to a proxy); else Host is used.
  const std::string& URIToCheck() const { return FURIToCheck; }
  virtual void SetURIToCheck(const std::string& AValue) { FURIToCheck = AValue; }

  /// A new handler without owner with the same TLS settings and events.
  virtual std::unique_ptr<TZnSSLIOHandlerSocketBase> Clone() = 0;
  /// Makes ready for TLS and, unless PassThrough, runs the handshake.
  virtual void StartSSL() = 0;

protected:
  bool FPassThrough = false;
  bool FIsPeer = false;
  std::string FURIToCheck;
};

class TZnServerIOHandlerSSLBase : public TZnServerIOHandler {
public:
  explicit TZnServerIOHandlerSSLBase(TComponent* AOwner = nullptr) : TZnServerIOHandler(AOwner) {}

  /// MakeClientIOHandler(); the yarn is not used.
  std::unique_ptr<TZnIOHandler> MakeClientIOHandler(TZnYarn* AYarn) override;
  /// A handler that connects out as a client, sharing this handler's settings.
  virtual std::unique_ptr<TZnSSLIOHandlerSocketBase> MakeClientIOHandler() = 0;
  /// A handler for an FTP server's active data connection (the server connects out).
  virtual std::unique_ptr<TZnSSLIOHandlerSocketBase> MakeFTPSvrPort() = 0;
  /// A handler for an FTP server's passive data connection (the server accepts).
  virtual std::unique_ptr<TZnSSLIOHandlerSocketBase> MakeFTPSvrPasv() = 0;
};

using TZnSSLIOHandlerSocketClass = TClassRef<TZnSSLIOHandlerSocketBase, TComponent*>;
using TZnServerIOHandlerSSLClass = TClassRef<TZnServerIOHandlerSSLBase, TComponent*>;

/// One registered TLS implementation.
class TZnSSLRegEntry : public TCollectionItem {
public:
  using TCollectionItem::TCollectionItem;

  std::string ProductName;
  std::string VendorName;
  std::string LegalNotice;
  std::string Description;
  std::string WebAddress;
  TZnSSLIOHandlerSocketClass ClientClass;
  TZnServerIOHandlerSSLClass ServerClass;
};

/// The registered TLS implementations, in the order of registration. Nothing in the library
/// reads it; programs may list or pick from it.
class TZnSSLRegistry : public TCollection {
public:
  TZnSSLRegistry();
  TZnSSLRegEntry* Add() { return static_cast<TZnSSLRegEntry*>(TCollection::Add()); }
  TZnSSLRegEntry* Items(int AIndex) const { return ItemAs<TZnSSLRegEntry>(AIndex); }
};

/// The registry; exists from the library's start-up to its end.
extern TZnSSLRegistry* GSSLRegistry;

/// Appends one entry with these values. Implementations register during start-up.
void RegisterSSL(const std::string& AProduct, const std::string& AVendor, const std::string& ALegalNotice,
                 const std::string& ADescription, const std::string& AWebAddress,
                 const TZnSSLIOHandlerSocketClass& AClientClass, const TZnServerIOHandlerSSLClass& AServerClass);

}  // namespace Zarn
