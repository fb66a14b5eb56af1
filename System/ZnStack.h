#pragma once
// The process-wide socket stack. No code outside the system layer calls the operating
// system's socket functions: everything goes through the virtual operations of GStack (and,
// for the BSD-level calls, GBSDStack, the same object). GStack exists while at least one
// component or byte buffer holds a usage of it (IncUsage / DecUsage).
//
// Addresses travel as text (IPv4 dotted decimal; IPv6 as eight upper-case hex groups without
// leading zeros, no "::" compression), ports as 0..65535, timeouts in milliseconds (-2: no
// limit). Socket error numbers are the stack's own table (10035 would block, 10054 reset,
// 10061 refused, 11001 host not found, ...), whatever the OS's errno values are; address
// families, option levels and option numbers are the OS's constants (<sys/socket.h>,
// <netinet/in.h>, <netinet/tcp.h>, included here for callers).

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Zarn/Rtl/Classes.h>
#include <Zarn/Rtl/SyncObjs.h>
#include <Zarn/System/ZnException.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

enum TZnIPVersion : uint8_t { Zn_IPv4 = 0, Zn_IPv6 = 1 };

/// A socket handle; -1 is the invalid handle and also the error result of low-level calls.
using TZnStackSocketHandle = int32_t;
inline constexpr TZnStackSocketHandle Zn_INVALID_SOCKET = -1;
inline constexpr int32_t Zn_SOCKET_ERROR = -1;

/// Option values for switching a socket option on or off.
inline constexpr int32_t Zn_SO_True = 1;
inline constexpr int32_t Zn_SO_False = 0;

/// A socket error: LastError is the stack's error number, the message
/// "Socket Error # <n>" CR LF and the error's text.
class EZnSocketError : public EZnException {
public:
  explicit EZnSocketError(const std::string& AMsg = std::string()) : EZnException(AMsg) {}
  EZnSocketError(int32_t AErr, const std::string& AMsg) : EZnException(AMsg), FLastError(AErr) {}
  int32_t LastError() const { return FLastError; }
  ZN_EXCEPTION_RAISERS(EZnSocketError)

private:
  int32_t FLastError = 0;
};

/// Error 10038: the handle is not a socket.
ZN_EXCEPTION_CLASS(EZnNotASocket, EZnSocketError);

ZN_EXCEPTION_CLASS(EZnStackError, EZnException);
ZN_EXCEPTION_CLASS(EZnStackInitializationFailed, EZnStackError);
/// "Set Size Exceeded.": a socket-list index out of range.
ZN_EXCEPTION_CLASS(EZnStackSetSizeExceeded, EZnStackError);
/// "The requested IPVersion / Address family is not supported."
ZN_EXCEPTION_CLASS(EZnIPVersionUnsupported, EZnStackError);
/// "%s is not a valid service." with the service name.
ZN_EXCEPTION_CLASS(EZnInvalidServiceName, EZnException);

/// What ReceiveMsg learns of one datagram.
class TZnPacketInfo : public TObject {
public:
  std::string SourceIP;
  int32_t SourcePort = 0;
  std::string DestIP;
  int32_t DestPort = 0;   // not set by the stack
  uint32_t SourceIF = 0;  // not set by the stack
  uint32_t DestIF = 0;    // index of the receiving interface
  uint8_t TTL = 0;        // the hop limit the datagram arrived with
};

class TZnStack;
class TZnSocketList;
using TZnStackClass = TClassRef<TZnStack>;
using TZnSocketListClass = TClassRef<TZnSocketList>;

/// The abstract socket stack. It has no lock of its own: its operations are called from many
/// threads at once.
class TZnStack : public TObject {
public:
  TZnStack() = default;
  ~TZnStack() override;

  /// The local host name, read once when the stack is made (ZnStackFactory).
  const std::string& HostName() const { return FHostName; }

  /// The first address of AHostName in the version's text form; failure raises EZnSocketError.
  virtual std::string HostByName(const std::string& AHostName, TZnIPVersion AIPVersion = Zn_IPv4) = 0;
  /// The host name of an address (reverse lookup); failure raises EZnSocketError.
  virtual std::string HostByAddress(const std::string& AAddress, TZnIPVersion AIPVersion = Zn_IPv4) = 0;
  virtual std::string ReadHostName() = 0;
  /// Refills the local address list.
  virtual void PopulateLocalAddresses() = 0;
  /// The first entry of GetLocalAddresses.
  virtual std::string GetLocalAddress();
  /// The stack-owned list of the local host's IPv4 addresses, refilled on every call.
  virtual TStrings* GetLocalAddresses();
  std::string LocalAddress() { return GetLocalAddress(); }
  TStrings* LocalAddresses() { return GetLocalAddresses(); }

  /// A new socket of the version's address family; failure raised.
  virtual TZnStackSocketHandle NewSocketHandle(int32_t ASocketType, int32_t AProtocol,
                                               TZnIPVersion AIPVersion = Zn_IPv4, bool AOverlapped = false) = 0;
  /// A new connected handle with the peer's address and port; -1 (not raised) on failure.
  virtual TZnStackSocketHandle Accept(TZnStackSocketHandle ASocket, std::string& VIP, int32_t& VPort,
                                      TZnIPVersion AIPVersion = Zn_IPv4) = 0;
  /// An empty AIP binds to any address of the version; errors raised.
  virtual void Bind(TZnStackSocketHandle ASocket, const std::string& AIP, int32_t APort,
                    TZnIPVersion AIPVersion = Zn_IPv4) = 0;
  /// A blocking connect; errors raised.
  virtual void Connect(TZnStackSocketHandle ASocket, const std::string& AIP, int32_t APort,
                       TZnIPVersion AIPVersion = Zn_IPv4) = 0;
  /// Shuts sending down (the peer sees the end of the data), then closes the handle.
  virtual void Disconnect(TZnStackSocketHandle ASocket) = 0;
  virtual void Listen(TZnStackSocketHandle ASocket, int32_t ABackLog) = 0;
  /// The OS's socket I/O control call; its result returned, not raised.
  virtual int32_t IOControl(TZnStackSocketHandle ASocket, uint32_t ACmd, uint32_t& VArg) = 0;
  virtual void GetPeerName(TZnStackSocketHandle ASocket, std::string& VIP, int32_t& VPort) = 0;
  virtual void GetSocketName(TZnStackSocketHandle ASocket, std::string& VIP, int32_t& VPort) = 0;

  virtual uint16_t HostToNetwork(uint16_t AValue) = 0;
  virtual uint32_t HostToNetwork(uint32_t AValue) = 0;
  virtual int64_t HostToNetwork(int64_t AValue) = 0;
  TZnIPv6Address HostToNetwork(const TZnIPv6Address& AValue);
  virtual uint16_t NetworkToHost(uint16_t AValue) = 0;
  virtual uint32_t NetworkToHost(uint32_t AValue) = 0;
  virtual int64_t NetworkToHost(int64_t AValue) = 0;
  TZnIPv6Address NetworkToHost(const TZnIPv6Address& AValue);

  /// A 4-byte option; errors raised.
  virtual void GetSocketOption(TZnStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName, int32_t& VOptVal) = 0;
  virtual void SetSocketOption(TZnStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName, int32_t AOptVal) = 0;

  /// Up to Length(VBuffer) bytes into VBuffer; the count, 0 when the peer closed; errors raised.
  virtual int32_t Receive(TZnStackSocketHandle ASocket, TZnBytes& VBuffer) = 0;
  /// ASize bytes of ABuffer from AOffset (-1: to the end); the count the OS took; errors
  /// raised. A range outside ABuffer raises EZnRangeException.
  virtual int32_t Send(TZnStackSocketHandle ASocket, const TZnBytes& ABuffer, int32_t AOffset = 0,
                       int32_t ASize = -1) = 0;
  /// One datagram into VBuffer and its sender; errors raised. A datagram longer than
  /// VBuffer is cut to it, and the result is then larger than Length(VBuffer).
  virtual int32_t ReceiveFrom(TZnStackSocketHandle ASocket, TZnBytes& VBuffer, std::string& VIP, int32_t& VPort,
                              TZnIPVersion AIPVersion = Zn_IPv4) = 0;
  /// ABuffer from AOffset as one datagram; the count sent. Too big raises
  /// EZnPackageSizeTooBig, a short send EZnNotAllBytesSent.
  virtual int32_t SendTo(TZnStackSocketHandle ASocket, const TZnBytes& ABuffer, int32_t AOffset,
                         const std::string& AIP, int32_t APort, TZnIPVersion AIPVersion = Zn_IPv4) = 0;
  /// One datagram plus its sender, destination address, receiving interface and hop limit.
  virtual uint32_t ReceiveMsg(TZnStackSocketHandle ASocket, TZnBytes& VBuffer, TZnPacketInfo& APkt,
                              TZnIPVersion AIPVersion = Zn_IPv4) = 0;
  virtual bool SupportsIPv6() = 0;

  virtual void SetMulticastTTL(TZnStackSocketHandle ASocket, uint8_t AValue, TZnIPVersion AIPVersion) = 0;
  virtual void SetLoopBack(TZnStackSocketHandle ASocket, bool AValue, TZnIPVersion AIPVersion) = 0;
  virtual void AddMulticastMembership(TZnStackSocketHandle ASocket, const std::string& AGroupIP,
                                      const std::string& ALocalIP, TZnIPVersion AIPVersion) = 0;
  virtual void DropMulticastMembership(TZnStackSocketHandle ASocket, const std::string& AGroupIP,
                                       const std::string& ALocalIP, TZnIPVersion AIPVersion) = 0;

  /// The Internet checksum (RFC 1071) of AData, 16-bit words read in host order; stored back
  /// with CopyTZnWord it gives the checksum bytes in network order.
  uint16_t CalcCheckSum(const TZnBytes& AData);
  /// Stores the packet's checksum at AOffset: IPv4 over VBuffer as it stands (the caller
  /// zeroes the field first); IPv6 over the ICMPv6 pseudo-header with the routed source
  /// address.
  virtual void WriteChecksum(TZnStackSocketHandle ASocket, TZnBytes& VBuffer, int32_t AOffset, const std::string& AIP,
                             int32_t APort, TZnIPVersion AIPVersion = Zn_IPv4) = 0;

  /// IPv4: "LOCALHOST" (any case) gives 127.0.0.1 and an address is returned as given;
  /// IPv6: the canonical form of an address; anything else is looked up (HostByName).
  std::string ResolveHost(const std::string& AHost, TZnIPVersion AIPVersion = Zn_IPv4);
  /// Exactly four "."-separated parts, each (trimmed) a decimal number 0..255.
  static bool IsIP(const std::string& AIP);
  static std::string MakeCanonicalIPv6Address(const std::string& AAddr);
  static bool IsValidIPv4MulticastGroup(const std::string& AIP);
  static bool IsValidIPv6MulticastGroup(const std::string& AIP);

  /// The usage count: the first usage makes GStack, the last one frees it.
  static void IncUsage();
  static void DecUsage();
  /// GStack := ZnStackFactory(); EZnException when GStackClass is unset or GStack exists.
  static void Make();

protected:
  std::unique_ptr<TStringList> FLocalAddresses;  // made on the first GetLocalAddresses

private:
  friend std::unique_ptr<TZnStack> ZnStackFactory();
  std::string FHostName;
};

/// The live stack, or nullptr; owned by the usage count.
extern TZnStack* GStack;
/// The class ZnStackFactory makes (the Linux stack unless changed).
extern TZnStackClass GStackClass;
/// The class CreateSocketList makes (the Linux, poll-based list).
extern TZnSocketListClass GSocketListClass;

void SetStackClass(const TZnStackClass& AStackClass);
/// A new stack of GStackClass with its HostName read; GStack is not touched.
std::unique_ptr<TZnStack> ZnStackFactory();

/// A lockable set of socket handles for readiness waits. Every operation takes the list's
/// lock; the waits copy the handles under it and wait without holding it. A wait on a
/// handle that is not open raises EZnNotASocket; a wait on no handles at all sleeps its
/// time, and without a limit raises EZnSocketError 10022, since nothing could end it.
class TZnSocketList : public TObject {
public:
  TZnSocketList() = default;

  /// The handle at AIndex (0-based); out of range raises EZnStackSetSizeExceeded.
  virtual TZnStackSocketHandle GetItem(int32_t AIndex) = 0;
  TZnStackSocketHandle Items(int32_t AIndex) { return GetItem(AIndex); }
  /// Appends; a handle already present is added again.
  virtual void Add(TZnStackSocketHandle AHandle) = 0;
  /// Removes the first equal entry; nothing when absent.
  virtual void Remove(TZnStackSocketHandle AHandle) = 0;
  virtual void Clear() = 0;
  virtual int32_t Count() = 0;
  virtual bool Contains(TZnStackSocketHandle AHandle) = 0;
  /// A new list of the same class with the same handles.
  virtual std::unique_ptr<TZnSocketList> Clone() = 0;

  /// True when any handle is readable within ATimeout ms; the list is not changed.
  virtual bool SelectRead(int32_t ATimeout = -2) = 0;
  /// As SelectRead; when True, VSocketList (made through CreateSocketList when empty) holds
  /// just the readable handles.
  virtual bool SelectReadList(std::unique_ptr<TZnSocketList>& VSocketList, int32_t ATimeout = -2) = 0;
  /// One wait on the lists given (nullptr: not watched) for readability, writability and
  /// exceptional conditions; each given list keeps only its ready handles. True when any is
  /// ready.
  static bool Select(TZnSocketList* AReadList, TZnSocketList* AWriteList, TZnSocketList* AExceptList,
                     int32_t ATimeout = -2);

  void Lock() { FLock.Enter(); }
  void Unlock() { FLock.Leave(); }
  // BasicLockable, for std::lock_guard.
  void lock() { Lock(); }
  void unlock() { Unlock(); }
  /// A new, empty list of GSocketListClass.
  static std::unique_ptr<TZnSocketList> CreateSocketList();

private:
  TZnCriticalSection FLock;
};

}  // namespace Zarn
