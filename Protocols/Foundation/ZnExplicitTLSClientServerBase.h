#pragma once
// The UseTLS setting of protocol clients and servers: no TLS, TLS from the first byte
// (implicit, on the protocol's TLS port), or TLS switched on by the protocol's start command
// (STARTTLS, STLS, AUTH TLS), either required or optional; the swap between the protocol's
// plain and implicit-TLS ports, and what happens when the server does not offer TLS,
// refuses the start command, or the handshake fails.
//
// utUseExplicitTLS means "TLS when the server offers it": a client so set goes on in plain
// text when the server lacks TLS (unless OnTLSNotAvailable stops it). A program that logs in
// or sends anything private uses utUseRequireTLS, which never falls back to plain text: it
// refuses to connect without a TLS I/O handler and disconnects when TLS does not start.

#include <cstdint>
#include <functional>
#include <memory>

#include <Zarn/Core/ZnCmdTCPServer.h>
#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Protocols/Foundation/ZnSSL.h>
#include <Zarn/Rtl/Classes.h>

namespace Zarn {

enum TZnUseTLS { utNoTLSSupport, utUseImplicitTLS, utUseRequireTLS, utUseExplicitTLS };

/// Asked when TLS cannot start; VContinue true goes on in plain text.
using TZnOnTLSNegotiationFailure = std::function<void(TObject* ASender, bool& VContinue)>;

#define ZN_TLS_EXCEPTION_CLASS(AName, AParent, AText)                  \
  class AName : public AParent {                                       \
  public:                                                              \
    explicit AName(const std::string& AMsg = AText) : AParent(AMsg) {} \
    ZN_EXCEPTION_RAISERS(AName)                                        \
  }

ZN_EXCEPTION_CLASS(EZnTLSClientException, EZnException);
ZN_TLS_EXCEPTION_CLASS(EZnTLSClientSSLIOHandlerRequred, EZnTLSClientException, RSTLSSSLIOHandlerRequired);
ZN_TLS_EXCEPTION_CLASS(EZnTLSClientCanNotSetWhileConnected, EZnTLSClientException, RSTLSSLCanNotSetWhileConnected);
ZN_TLS_EXCEPTION_CLASS(EZnTLSClientCanNotSetWhileActive, EZnTLSClientException, RSTLSSSLCanNotSetWhileActive);
ZN_TLS_EXCEPTION_CLASS(EZnTLSClientTLSNotAvailable, EZnTLSClientException, RSTLSSLSSLNotAvailable);
ZN_TLS_EXCEPTION_CLASS(EZnTLSClientTLSNegCmdFailed, EZnTLSClientException, RSTLSSLSSLCmdFailed);
ZN_TLS_EXCEPTION_CLASS(EZnTLSClientTLSHandShakeFailed, EZnTLSClientException, RSTLSSLHandShakeFailed);
ZN_EXCEPTION_CLASS(EZnTLSServerException, EZnException);
ZN_TLS_EXCEPTION_CLASS(EZnTLSServerSSLIOHandlerRequired, EZnTLSServerException, RSTLSSSLIOHandlerRequired);

class TZnExplicitTLSClient : public TZnTCPClientCustom {
public:
  explicit TZnExplicitTLSClient(TComponent* AOwner = nullptr);
  ~TZnExplicitTLSClient() override;

  /// The protocol's plain and implicit-TLS ports (set by the descendant).
  int32_t PlainPort() const { return FPlainPort; }
  int32_t ImplicitTLSPort() const { return FImplicitTLSPort; }
  /// utNoTLSSupport by default. Changing it moves Port between PlainPort and ImplicitTLSPort
  /// (a port set to anything else stays). Raises EZnTLSClientCanNotSetWhileConnected while
  /// connected, and EZnTLSClientSSLIOHandlerRequred for a TLS value without a TLS I/O handler.
  TZnUseTLS UseTLS() const { return FUseTLS; }
  virtual void SetUseTLS(TZnUseTLS AValue);
  /// The server's capability lines, filled by descendants; owned.
  TStrings* CapabilityList() const { return FCapabilityList.get(); }

  /// The server does not offer TLS (ProcessTLSNotAvail): preset to continue.
  TZnOnTLSNegotiationFailure OnTLSNotAvailable;
  /// The server refused the start command (ProcessTLSNegCmdFailed): preset to stop.
  TZnOnTLSNegotiationFailure OnTLSNegCmdFailed;
  /// The handshake failed (ProcessTLSHandShakeFailed): preset to stop.
  TZnOnTLSNegotiationFailure OnTLSHandShakeFailed;

  /// False; descendants answer from CapabilityList.
  virtual bool GetSupportsTLS();
  /// Raises EZnTLSClientSSLIOHandlerRequred unless the I/O handler is a TLS handler.
  virtual void CheckIfCanUseTLS();
  /// PassThrough is cleared for utUseImplicitTLS (the handshake runs inside the connect)
  /// and set otherwise; then the inherited Connect. Under utUseRequireTLS without a TLS
  /// I/O handler raises EZnTLSClientSSLIOHandlerRequred before anything is sent.
  void Connect() override;
  using TZnTCPClientCustom::Connect;
  /// A handler that is not a TLS handler resets UseTLS to utNoTLSSupport, except under
  /// utUseRequireTLS, which stays (and Connect then refuses).
  void SetIOHandler(TZnIOHandler* AValue) override;

protected:
  void Loaded() override;
  /// Switches the connection to TLS now; any failure goes to ProcessTLSHandShakeFailed.
  virtual void TLSHandshake();
  /// Called by descendants at the matching protocol step; each disconnects and raises, or
  /// returns to go on without TLS, as UseTLS and the event decide.
  void ProcessTLSNotAvail();
  void ProcessTLSNegCmdFailed();
  /// AReason: what the TLS layer reported ('' when nothing), carried into the message.
  void ProcessTLSHandShakeFailed(const std::string& AReason);
  /// Fire the events with VContinue preset; the result is VContinue.
  virtual bool DoOnTLSNotAvailable();
  virtual bool DoOnTLSNegCmdFailed();
  virtual bool DoOnTLSHandShakeFailed();
  /// Disconnect when connected, then raise.
  [[noreturn]] void TLSNotAvailable();
  [[noreturn]] void TLSNegCmdFailed();
  [[noreturn]] void TLSHandShakeFailed(const std::string& AReason);

  int32_t FPlainPort = 0;
  int32_t FImplicitTLSPort = 0;
  TZnUseTLS FUseTLS = utNoTLSSupport;

private:
  std::unique_ptr<TStrings> FCapabilityList;
};

class TZnExplicitTLSServer : public TZnCmdTCPServer {
public:
  explicit TZnExplicitTLSServer(TComponent* AOwner = nullptr) : TZnCmdTCPServer(AOwner) {}

  int32_t PlainPort() const { return FPlainPort; }
  int32_t ImplicitTLSPort() const { return FImplicitTLSPort; }
  /// utNoTLSSupport by default. Changing it moves DefaultPort between PlainPort and
  /// ImplicitTLSPort. Raises EZnTLSClientCanNotSetWhileActive while active at run time, and
  /// EZnTLSServerSSLIOHandlerRequired for a TLS value without a TLS server I/O handler.
  TZnUseTLS UseTLS() const { return FUseTLS; }
  virtual void SetUseTLS(TZnUseTLS AValue);
  /// A handler that is not a TLS server handler resets UseTLS to utNoTLSSupport, except
  /// under utUseRequireTLS, which stays (and the server then refuses to start).
  void SetIOHandler(TZnServerIOHandler* AValue) override;

protected:
  void Loaded() override;
  /// Under utUseRequireTLS without a TLS server I/O handler raises
  /// EZnTLSServerSSLIOHandlerRequired.
  void CheckOkToBeActive() override;
  /// Under utUseImplicitTLS the connection's handshake runs first, then the greeting.
  void DoConnect(TZnContext* AContext) override;

  int32_t FPlainPort = 0;
  int32_t FImplicitTLSPort = 0;
  TZnUseTLS FUseTLS = utNoTLSSupport;
};

}  // namespace Zarn
