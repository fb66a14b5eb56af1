#pragma once
// The BSD layer of the socket stack: thin virtual calls named after the BSD socket
// functions, the address-text translation and the error contract, with the generic stack
// operations built on them. A back end implements the WS... calls for its OS.

#include <initializer_list>
#include <memory>
#include <string>

#include <Zarn/System/ZnStack.h>

namespace Zarn {

/// The OS address family of each IP version (AF_INET, AF_INET6).
inline constexpr int32_t ZnIPFamily[2] = {AF_INET, AF_INET6};

/// Sends a whole file over a connected socket; the bytes sent (the file size), 0 on failure.
using TZnServeFileProc = int64_t (*)(TZnStackSocketHandle ASocket, const std::string& AFileName);
/// The back end's whole-file sender; no code of the library calls it.
extern TZnServeFileProc GServeFileProc;

class TZnStackBSDBase : public TZnStack {
public:
  /// Sets GBSDStack.
  TZnStackBSDBase();
  ~TZnStackBSDBase() override;

  using TZnStack::SetSocketOption;

  TZnStackSocketHandle NewSocketHandle(int32_t ASocketType, int32_t AProtocol, TZnIPVersion AIPVersion = Zn_IPv4,
                                       bool AOverlapped = false) override;
  int32_t Receive(TZnStackSocketHandle ASocket, TZnBytes& VBuffer) override;
  int32_t Send(TZnStackSocketHandle ASocket, const TZnBytes& ABuffer, int32_t AOffset = 0,
               int32_t ASize = -1) override;
  int32_t ReceiveFrom(TZnStackSocketHandle ASocket, TZnBytes& VBuffer, std::string& VIP, int32_t& VPort,
                      TZnIPVersion AIPVersion = Zn_IPv4) override;
  int32_t SendTo(TZnStackSocketHandle ASocket, const TZnBytes& ABuffer, int32_t AOffset, const std::string& AIP,
                 int32_t APort, TZnIPVersion AIPVersion = Zn_IPv4) override;
  void SetMulticastTTL(TZnStackSocketHandle ASocket, uint8_t AValue, TZnIPVersion AIPVersion) override;
  void SetLoopBack(TZnStackSocketHandle ASocket, bool AValue, TZnIPVersion AIPVersion) override;
  /// Joins AGroupIP (IPv4 or IPv6 by the kind of address; anything else is ignored) on the
  /// default interface; ALocalIP and AIPVersion are not used.
  void AddMulticastMembership(TZnStackSocketHandle ASocket, const std::string& AGroupIP, const std::string& ALocalIP,
                              TZnIPVersion AIPVersion) override;
  void DropMulticastMembership(TZnStackSocketHandle ASocket, const std::string& AGroupIP, const std::string& ALocalIP,
                               TZnIPVersion AIPVersion) override;

  // The error contract.
  /// 0 when AResult is not -1; otherwise the last socket error, returned when it is one of
  /// AIgnore and raised (RaiseSocketError) when not.
  int32_t CheckForSocketError(int32_t AResult, std::initializer_list<int32_t> AIgnore);
  /// AResult when it is not -1; otherwise the last socket error is raised.
  int32_t CheckForSocketError(int32_t AResult);
  /// EZnNotASocket for 10038, EZnSocketError otherwise; LastError = AErr and the message of
  /// WSTranslateSocketErrorMsg.
  [[noreturn]] void RaiseSocketError(int32_t AErr);
  [[noreturn]] void RaiseLastSocketError();
  /// "Socket Error # <AErr>" CR LF and the error's text (empty for numbers without one).
  virtual std::string WSTranslateSocketErrorMsg(int32_t AErr);
  /// The table's text of an error number; empty for numbers without one.
  static std::string ErrorTableText(int32_t AErr);
  /// False when AResult is not -1; True when the last error is 10035 (would block); any
  /// other error is raised.
  virtual bool WouldBlock(int32_t AResult);
  [[noreturn]] static void IPVersionUnsupported();

  /// The address bytes of an in_addr (IPv4) or in6_addr (IPv6) as text.
  static std::string TranslateTInAddrToString(const void* AInAddr, TZnIPVersion AIPVersion);
  /// The text as an in_addr / in6_addr. IPv4 text must be four decimal parts 0..255
  /// (EZnSocketError 10022 otherwise); IPv6 text raises EZnInvalidIPv6Address.
  static void TranslateStringToTInAddr(const std::string& AIP, void* VInAddr, TZnIPVersion AIPVersion);

  // The BSD calls.
  virtual int32_t WSCloseSocket(TZnStackSocketHandle ASocket) = 0;
  virtual int32_t WSRecv(TZnStackSocketHandle ASocket, void* ABuffer, int32_t ABufferLength, int32_t AFlags) = 0;
  /// -1 raises the last socket error.
  virtual int32_t WSSend(TZnStackSocketHandle ASocket, const void* ABuffer, int32_t ABufferLength, int32_t AFlags) = 0;
  virtual int32_t WSShutdown(TZnStackSocketHandle ASocket, int32_t AHow) = 0;
  /// Whether a stream socket of the version's family can be opened.
  virtual bool CheckIPVersionSupport(TZnIPVersion AIPVersion) = 0;
  /// The raw form: AOptLen bytes at AOptVal; errors raised.
  virtual void SetSocketOption(TZnStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName, const void* AOptVal,
                               int32_t AOptLen) = 0;
  /// The port of a service name, or the name read as a number; EZnInvalidServiceName when it
  /// is neither.
  virtual uint16_t WSGetServByName(const std::string& AServiceName) = 0;
  /// The service name of a port and its aliases; empty when the port has none.
  virtual std::unique_ptr<TStrings> WSGetServByPort(uint16_t APortNumber) = 0;
  /// One datagram and its sender; the result returned unchecked. A datagram cut to ALength
  /// gives a result larger than ALength.
  virtual int32_t RecvFrom(TZnStackSocketHandle ASocket, void* ABuffer, int32_t ALength, int32_t AFlags,
                           std::string& VIP, int32_t& VPort, TZnIPVersion AIPVersion) = 0;
  /// One datagram; too big raises EZnPackageSizeTooBig, a short send EZnNotAllBytesSent.
  virtual void WSSendTo(TZnStackSocketHandle ASocket, const void* ABuffer, int32_t ABufferLength, int32_t AFlags,
                        const std::string& AIP, int32_t APort, TZnIPVersion AIPVersion) = 0;
  virtual TZnStackSocketHandle WSSocket(int32_t AFamily, int32_t AStruct, int32_t AProtocol,
                                        bool AOverlapped = false) = 0;
  /// The last socket error as the stack's error number.
  virtual int32_t WSGetLastError() = 0;
  /// AOptLen in: the buffer size, out: the option's size; errors raised.
  virtual void WSGetSockOpt(TZnStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName, void* AOptVal,
                            int32_t& AOptLen) = 0;
  virtual void SetBlocking(TZnStackSocketHandle ASocket, bool ABlocking) = 0;

private:
  void SetMulticastMembership(TZnStackSocketHandle ASocket, const std::string& AGroupIP, bool AJoin);
};

/// The live stack seen at the BSD layer (the same object as GStack), or nullptr.
extern TZnStackBSDBase* GBSDStack;

}  // namespace Zarn
