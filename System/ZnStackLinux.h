#pragma once
// The Linux socket stack over POSIX sockets and getaddrinfo/getnameinfo, IPv4 and IPv6
// both. errno values and resolver results are mapped to the stack's error numbers; an errno
// without an entry of the table keeps its own number and the OS's text.
//
// Linux specifics kept here so that callers need not know them: every send passes
// MSG_NOSIGNAL (a send to a reset peer must not raise SIGPIPE); IPv6 sockets set
// IPV6_V6ONLY (so an IPv4 and an IPv6 binding can share a port); EINTR is retried by the
// blocking calls; sockets are made close-on-exec; datagram and raw sockets ask for the
// packet-information and hop-limit data that ReceiveMsg reports.

#include <poll.h>

#include <memory>
#include <string>
#include <vector>

#include <Zarn/System/ZnStackBSDBase.h>

namespace Zarn {

class TZnStackLinux : public TZnStackBSDBase {
public:
  TZnStackLinux() = default;

  using TZnStackBSDBase::SetSocketOption;

  std::string HostByName(const std::string& AHostName, TZnIPVersion AIPVersion = Zn_IPv4) override;
  std::string HostByAddress(const std::string& AAddress, TZnIPVersion AIPVersion = Zn_IPv4) override;
  std::string ReadHostName() override;
  /// The IPv4 addresses the resolver gives for HostName.
  void PopulateLocalAddresses() override;

  TZnStackSocketHandle Accept(TZnStackSocketHandle ASocket, std::string& VIP, int32_t& VPort,
                              TZnIPVersion AIPVersion = Zn_IPv4) override;
  void Bind(TZnStackSocketHandle ASocket, const std::string& AIP, int32_t APort,
            TZnIPVersion AIPVersion = Zn_IPv4) override;
  void Connect(TZnStackSocketHandle ASocket, const std::string& AIP, int32_t APort,
               TZnIPVersion AIPVersion = Zn_IPv4) override;
  void Disconnect(TZnStackSocketHandle ASocket) override;
  void Listen(TZnStackSocketHandle ASocket, int32_t ABackLog) override;
  int32_t IOControl(TZnStackSocketHandle ASocket, uint32_t ACmd, uint32_t& VArg) override;
  void GetPeerName(TZnStackSocketHandle ASocket, std::string& VIP, int32_t& VPort) override;
  void GetSocketName(TZnStackSocketHandle ASocket, std::string& VIP, int32_t& VPort) override;

  uint16_t HostToNetwork(uint16_t AValue) override;
  uint32_t HostToNetwork(uint32_t AValue) override;
  int64_t HostToNetwork(int64_t AValue) override;
  uint16_t NetworkToHost(uint16_t AValue) override;
  uint32_t NetworkToHost(uint32_t AValue) override;
  int64_t NetworkToHost(int64_t AValue) override;
  using TZnStack::HostToNetwork;
  using TZnStack::NetworkToHost;

  void GetSocketOption(TZnStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName, int32_t& VOptVal) override;
  void SetSocketOption(TZnStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName, int32_t AOptVal) override;
  void SetSocketOption(TZnStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName, const void* AOptVal,
                       int32_t AOptLen) override;

  uint32_t ReceiveMsg(TZnStackSocketHandle ASocket, TZnBytes& VBuffer, TZnPacketInfo& APkt,
                      TZnIPVersion AIPVersion = Zn_IPv4) override;
  bool SupportsIPv6() override;
  /// The IPv6 form asks the OS which local address routes to AIP (the local name of a
  /// datagram socket connected to it).
  void WriteChecksum(TZnStackSocketHandle ASocket, TZnBytes& VBuffer, int32_t AOffset, const std::string& AIP,
                     int32_t APort, TZnIPVersion AIPVersion = Zn_IPv4) override;

  int32_t WSCloseSocket(TZnStackSocketHandle ASocket) override;
  int32_t WSRecv(TZnStackSocketHandle ASocket, void* ABuffer, int32_t ABufferLength, int32_t AFlags) override;
  int32_t WSSend(TZnStackSocketHandle ASocket, const void* ABuffer, int32_t ABufferLength, int32_t AFlags) override;
  int32_t WSShutdown(TZnStackSocketHandle ASocket, int32_t AHow) override;
  bool CheckIPVersionSupport(TZnIPVersion AIPVersion) override;
  uint16_t WSGetServByName(const std::string& AServiceName) override;
  std::unique_ptr<TStrings> WSGetServByPort(uint16_t APortNumber) override;
  int32_t RecvFrom(TZnStackSocketHandle ASocket, void* ABuffer, int32_t ALength, int32_t AFlags, std::string& VIP,
                   int32_t& VPort, TZnIPVersion AIPVersion) override;
  void WSSendTo(TZnStackSocketHandle ASocket, const void* ABuffer, int32_t ABufferLength, int32_t AFlags,
                const std::string& AIP, int32_t APort, TZnIPVersion AIPVersion) override;
  TZnStackSocketHandle WSSocket(int32_t AFamily, int32_t AStruct, int32_t AProtocol, bool AOverlapped = false) override;
  /// The table's text, the OS's text for errno values without a table entry, and the
  /// resolver's for its own (negative) numbers.
  std::string WSTranslateSocketErrorMsg(int32_t AErr) override;
  int32_t WSGetLastError() override;
  void WSGetSockOpt(TZnStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName, void* AOptVal,
                    int32_t& AOptLen) override;
  void SetBlocking(TZnStackSocketHandle ASocket, bool ABlocking) override;

  /// Sends ACount bytes of the open file AFile from AOffset over a connected stream socket
  /// with the kernel's file transfer (the file's own offset is not moved); returns the bytes
  /// sent, fewer only when the file ended. A failed send raises EZnSocketError.
  static int64_t SendFile(TZnStackSocketHandle ASocket, int AFile, int64_t AOffset, int64_t ACount);
  /// One receive on a socket whose receive time-out (SO_RCVTIMEO) is the wait wanted, ATimeout
  /// ms: -1 with errno EWOULDBLOCK once it has passed. A signal that cuts the wait short
  /// leaves the rest of ATimeout to a readable wait, so the whole wait is never longer.
  static int32_t ReceiveWithin(TZnStackSocketHandle ASocket, void* ABuffer, int32_t ALength, int32_t ATimeout);
  /// The message of WSTranslateSocketErrorMsg, for code that raises without a stack.
  static std::string SocketErrorMessage(int32_t AErr);
  /// The stack's error number of an errno value (10035 for EAGAIN, 10061 for ECONNREFUSED,
  /// ...); errno values without an entry are returned unchanged.
  static int32_t ErrnoToSocketError(int AErrno);
  /// The stack's error number of a getaddrinfo/getnameinfo result (11001 for EAI_NONAME, ...).
  static int32_t GaiErrorToSocketError(int AGaiError);
};

/// A socket list waited on with poll: any number of handles.
class TZnSocketListLinux : public TZnSocketList {
public:
  TZnStackSocketHandle GetItem(int32_t AIndex) override;
  void Add(TZnStackSocketHandle AHandle) override;
  void Remove(TZnStackSocketHandle AHandle) override;
  void Clear() override;
  int32_t Count() override;
  bool Contains(TZnStackSocketHandle AHandle) override;
  std::unique_ptr<TZnSocketList> Clone() override;
  bool SelectRead(int32_t ATimeout = -2) override;
  bool SelectReadList(std::unique_ptr<TZnSocketList>& VSocketList, int32_t ATimeout = -2) override;

private:
  /// Copies the handles into VFds under the lock and waits on the copy without it; the
  /// count of ready entries.
  int WaitReadable(std::vector<pollfd>& VFds, int32_t ATimeout);

  std::vector<TZnStackSocketHandle> FHandles;
};

}  // namespace Zarn
