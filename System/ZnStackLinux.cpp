/*
 * Carries out the socket stack's operations with Linux system calls and translates errno and
 * resolver failures into the stack's own error numbers. FillSockAddr turns address text and port
 * into an OS record on the way in, and ReadSockAddr turns a record back on the way out. Failures
 * mostly become exceptions through CheckForSocketError or RaiseError, while some calls return the
 * raw -1. The last error is errno itself, so nothing that may change it can run before it is read.
 * Waits on socket lists copy the handles under the list's lock and poll with the lock released.
 */
#include <Zarn/System/ZnStackLinux.h>

#include <arpa/inet.h>
#include <endian.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Zarn {

namespace {

constexpr int32_t Zn_WSAEINVAL = 10022;
constexpr int32_t Zn_WSAENOTSOCK = 10038;
constexpr int32_t Zn_WSAHOST_NOT_FOUND = 11001;

// The resolver's failures in the stack's numbering.
constexpr int32_t Zn_WSATRY_AGAIN = 11002;
constexpr int32_t Zn_WSANO_RECOVERY = 11003;
constexpr int32_t Zn_WSANO_DATA = 11004;
constexpr int32_t Zn_WSATYPE_NOT_FOUND = 10109;

// errno values are small; the stack's own numbers start at 10000 and the resolver's are
// negative, so the three ranges never meet.
constexpr int32_t Zn_MaxErrno = 4095;

// The free helpers and static methods can run while no stack exists. The live stack's virtual
// message is used when there is one; otherwise the same two classes are thrown with the static
// message.
[[noreturn]] void RaiseError(int32_t AErr) {
  if (GBSDStack) GBSDStack->RaiseSocketError(AErr);
  if (AErr == Zn_WSAENOTSOCK) throw EZnNotASocket(AErr, TZnStackLinux::SocketErrorMessage(AErr));
  throw EZnSocketError(AErr, TZnStackLinux::SocketErrorMessage(AErr));
}

[[noreturn]] void RaiseErrno(int AErrno) { RaiseError(TZnStackLinux::ErrnoToSocketError(AErrno)); }

void CheckVersion(TZnIPVersion AIPVersion) {
  if (AIPVersion != Zn_IPv4 && AIPVersion != Zn_IPv6) TZnStackBSDBase::IPVersionUnsupported();
}

// The address record of AIP and APort; an empty AIP is the version's any-address.
socklen_t FillSockAddr(sockaddr_storage& VAddr, const std::string& AIP, int32_t APort, TZnIPVersion AIPVersion) {
  CheckVersion(AIPVersion);
  // The port arrives as a 32-bit number and is narrowed to 16 bits; unchecked, 65537 would become
  // port 1.
  if (APort < 0 || APort > 65535) RaiseError(Zn_WSAEINVAL);
  // Zeroing does the work for an empty AIP: all zero bytes are the any-address in both families.
  VAddr = sockaddr_storage{};
  if (AIPVersion == Zn_IPv4) {
    auto& LAddr = reinterpret_cast<sockaddr_in&>(VAddr);
    LAddr.sin_family = AF_INET;
    LAddr.sin_port = htons(static_cast<uint16_t>(APort));
    if (!AIP.empty()) TZnStackBSDBase::TranslateStringToTInAddr(AIP, &LAddr.sin_addr, Zn_IPv4);
    return sizeof(sockaddr_in);
  }
  auto& LAddr = reinterpret_cast<sockaddr_in6&>(VAddr);
  LAddr.sin6_family = AF_INET6;
  LAddr.sin6_port = htons(static_cast<uint16_t>(APort));
  if (!AIP.empty()) TZnStackBSDBase::TranslateStringToTInAddr(AIP, &LAddr.sin6_addr, Zn_IPv6);
  return sizeof(sockaddr_in6);
}

// The family comes from the record the OS filled in and not from the caller. A record left zeroed
// has no known family and ends in the default case, which raises.
void ReadSockAddr(const sockaddr_storage& AAddr, std::string& VIP, int32_t& VPort) {
  switch (AAddr.ss_family) {
    case AF_INET: {
      const auto& LAddr = reinterpret_cast<const sockaddr_in&>(AAddr);
      VIP = TZnStackBSDBase::TranslateTInAddrToString(&LAddr.sin_addr, Zn_IPv4);
      VPort = ntohs(LAddr.sin_port);
      return;
    }
    case AF_INET6: {
      const auto& LAddr = reinterpret_cast<const sockaddr_in6&>(AAddr);
      VIP = TZnStackBSDBase::TranslateTInAddrToString(&LAddr.sin6_addr, Zn_IPv6);
      VPort = ntohs(LAddr.sin6_port);
      return;
    }
    default:
      TZnStackBSDBase::IPVersionUnsupported();
  }
}

struct TZnAddrInfoFree {
  void operator()(addrinfo* AInfo) const { freeaddrinfo(AInfo); }
};
using TZnAddrInfo = std::unique_ptr<addrinfo, TZnAddrInfoFree>;

// The resolver's answer for AHost in one family; a failure raises the translated error.
TZnAddrInfo Resolve(const std::string& AHost, int AFamily, int AFlags = 0) {
  addrinfo LHints{};
  LHints.ai_family = AFamily;
  // Without a socket type the resolver would list an address once for each type.
  LHints.ai_socktype = SOCK_STREAM;
  LHints.ai_flags = AFlags;
  addrinfo* LResult = nullptr;
  const int LErr = getaddrinfo(AHost.c_str(), nullptr, &LHints, &LResult);
  // Ownership is taken before the checks so that a raise cannot leak the list. errno must also
  // survive up to the next line, where EAI_SYSTEM makes the translation read it.
  TZnAddrInfo LOwned(LResult);
  if (LErr != 0) RaiseError(TZnStackLinux::GaiErrorToSocketError(LErr));
  if (!LResult) RaiseError(Zn_WSAHOST_NOT_FOUND);
  return LOwned;
}

std::string AddrInfoIP(const addrinfo& AInfo) {
  sockaddr_storage LAddr{};
  std::memcpy(&LAddr, AInfo.ai_addr, std::min<size_t>(AInfo.ai_addrlen, sizeof(LAddr)));
  std::string LIP;
  int32_t LPort = 0;
  ReadSockAddr(LAddr, LIP, LPort);
  return LIP;
}

// poll that survives signals: an interrupted wait goes on for the time that is left.
// ATimeout < 0 waits without a limit.
int PollRetry(pollfd* AFds, nfds_t ACount, int32_t ATimeout) {
  const uint32_t LStart = Ticks();
  for (;;) {
    int32_t LWait = ATimeout;
    // With a limit of 1000 and a signal after 300 the next poll gets 700. Restarting with the full
    // limit would let regular signals stretch the wait without end. A limit of 0 stays 0 and just
    // looks.
    if (ATimeout > 0) {
      const uint32_t LElapsed = GetTickDiff(LStart, Ticks());
      LWait = LElapsed >= static_cast<uint32_t>(ATimeout) ? 0 : ATimeout - static_cast<int32_t>(LElapsed);
    } else if (ATimeout < 0) {
      LWait = -1;
    }
    const int LResult = poll(AFds, ACount, LWait);
    if (LResult != -1 || errno != EINTR) return LResult;
  }
}

// The outcome of an interrupted blocking connect: the connection goes on in the background,
// so wait for it to finish and read its result rather than calling connect again.
int FinishInterruptedConnect(int ASocket) {
  pollfd LFd{ASocket, POLLOUT, 0};
  if (PollRetry(&LFd, 1, -1) == -1) return -1;
  int LError = 0;
  socklen_t LLength = sizeof(LError);
  if (getsockopt(ASocket, SOL_SOCKET, SO_ERROR, &LError, &LLength) == -1) return -1;
  if (LError == 0) return 0;
  // SO_ERROR hands the failure over as a value. Storing it in errno lets the caller treat it like
  // a connect that failed at once, so a refused connection still ends up as 10061.
  errno = LError;
  return -1;
}

// The ready handles of one wait, with the events that count as ready for it.
struct TZnWatch {
  TZnSocketList* FList = nullptr;
  short FEvents = 0;
  short FReady = 0;
  size_t FFirst = 0;
  size_t FCount = 0;
};

// Polls AFds; a handle that is not open raises 10038 as select does. Returns the count
// of ready entries; with no handles at all only a limited wait is allowed, since nothing
// could ever end an unlimited one.
int WaitForHandles(pollfd* AFds, size_t ACount, int32_t ATimeout) {
  if (ACount == 0 && ATimeout < 0) RaiseError(Zn_WSAEINVAL);
  const int LResult = PollRetry(AFds, ACount, ATimeout);
  if (LResult == -1) RaiseErrno(errno);
  for (size_t I = 0; I < ACount; ++I) {
    // poll reports a handle that is not open in its entry and counts it as ready instead of
    // failing, so the entries have to be searched.
    if (AFds[I].revents & POLLNVAL) RaiseError(Zn_WSAENOTSOCK);
  }
  return LResult;
}

int WaitForHandles(std::vector<pollfd>& AFds, int32_t ATimeout) {
  return WaitForHandles(AFds.data(), AFds.size(), ATimeout);
}

// Hang-up and error count as readable, because a receive then returns at once and tells the caller
// what happened. poll reports both even though POLLIN alone is asked for.
constexpr short Zn_POLL_READABLE = POLLIN | POLLHUP | POLLERR;

// sendfile takes no MSG_NOSIGNAL: while one of these lives, SIGPIPE is held blocked in this
// thread and one the sends raised is taken away again, so that a reset peer gives a failed
// send rather than a killed process.
class TZnPipeSignalBlock {
public:
  TZnPipeSignalBlock() {
    sigemptyset(&FPipe);
    sigaddset(&FPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &FPipe, &FOldMask);
    sigset_t LPending;
    sigpending(&LPending);
    // A SIGPIPE that was already pending did not come from these sends, and the destructor must
    // then leave it.
    FWasPending = sigismember(&LPending, SIGPIPE) == 1;
  }
  ~TZnPipeSignalBlock() {
    // The pending signal has to be taken before the mask is restored, or unblocking would deliver
    // it and by default end the process. The zero time-out makes the call return at once when
    // there is none.
    if (!FWasPending) {
      const timespec LNoWait{};
      while (sigtimedwait(&FPipe, nullptr, &LNoWait) == -1 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &FOldMask, nullptr);
  }
  TZnPipeSignalBlock(const TZnPipeSignalBlock&) = delete;
  TZnPipeSignalBlock& operator=(const TZnPipeSignalBlock&) = delete;

private:
  sigset_t FPipe, FOldMask;
  bool FWasPending = false;
};

// Sends up to ACount bytes of AFile from *VOffset with sendfile, advancing *VOffset; the
// bytes sent (fewer only when the file ended), or -1 with errno set.
int64_t SendFileBytes(TZnStackSocketHandle ASocket, int AFile, off_t* VOffset, int64_t ACount) {
  TZnPipeSignalBlock LBlock;
  int64_t LSent = 0;
  while (LSent < ACount) {
    // sendfile may take fewer bytes than asked and moves *VOffset along itself, so each pass asks
    // just for the rest. The file's own position is not touched.
    const ssize_t LCount = sendfile(ASocket, AFile, VOffset, static_cast<size_t>(ACount - LSent));
    if (LCount > 0) {
      LSent += LCount;
      continue;
    }
    if (LCount == 0) break;  // the end of the file
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      pollfd LFd{ASocket, POLLOUT, 0};
      if (PollRetry(&LFd, 1, -1) != -1) continue;
    }
    return -1;
  }
  return LSent;
}

// Sends the whole file with sendfile.
int64_t ServeFileBySendfile(TZnStackSocketHandle ASocket, const std::string& AFileName) {
  // Failures are told by 0 and not raised. An empty file gives 0 as well, since there is nothing
  // to send.
  const int LFile = open(AFileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (LFile == -1) return 0;
  struct stat LStat {};
  if (fstat(LFile, &LStat) == -1) {
    close(LFile);
    return 0;
  }
  posix_fadvise(LFile, 0, 0, POSIX_FADV_SEQUENTIAL);
  off_t LOffset = 0;
  const int64_t LSent = SendFileBytes(ASocket, LFile, &LOffset, LStat.st_size);
  close(LFile);
  // An error, or the file shrank under us, is no whole file.
  return LSent == static_cast<int64_t>(LStat.st_size) ? LSent : 0;
}

}  // namespace

TZnServeFileProc GServeFileProc = &ServeFileBySendfile;

// ---------------------------------------------------------------------------------------
// Error numbers

int32_t TZnStackLinux::ErrnoToSocketError(int AErrno) {
  // Several errno values share one number, so the mapping cannot be turned round. A value without
  // a case is passed on as it is; it stays far below 10000, which lets SocketErrorMessage
  // recognise it and use the system's text.
  switch (AErrno) {
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES: case EPERM: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: case ENFILE: return 10024;
    case EAGAIN: return 10035;  // EWOULDBLOCK is the same value
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;  // ENOTSUP is the same value
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    // Linux reports a send to a peer that has reset (or closed and then reset) as EPIPE
    // where other stacks say "reset", which is what callers test for.
    case ECONNRESET: case EPIPE: return 10054;
    case ENOBUFS: case ENOMEM: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case ETOOMANYREFS: return 10059;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    case ENOTEMPTY: return 10066;
    default: return AErrno;
  }
}

int32_t TZnStackLinux::GaiErrorToSocketError(int AGaiError) {
  switch (AGaiError) {
    case 0: return 0;
    case EAI_AGAIN: return Zn_WSATRY_AGAIN;
    case EAI_BADFLAGS: return 10022;
    case EAI_FAIL: return Zn_WSANO_RECOVERY;
    case EAI_FAMILY: return 10047;
    case EAI_MEMORY: return 10055;
    case EAI_NODATA: case EAI_ADDRFAMILY: return Zn_WSANO_DATA;
    case EAI_NONAME: return Zn_WSAHOST_NOT_FOUND;
    case EAI_SERVICE: return Zn_WSATYPE_NOT_FOUND;
    case EAI_SOCKTYPE: return 10044;
    // The resolver's own code does not tell the cause here; errno does, so this must be called
    // directly after the failed lookup.
    case EAI_SYSTEM: return ErrnoToSocketError(errno);
    default: return AGaiError;  // negative: keeps the resolver's own text
  }
}

// AOffset is copied, so the caller has to add the result to it before sending a next piece. Less
// than ACount means that the file ended first.
int64_t TZnStackLinux::SendFile(TZnStackSocketHandle ASocket, int AFile, int64_t AOffset, int64_t ACount) {
  off_t LOffset = static_cast<off_t>(AOffset);
  const int64_t LSent = SendFileBytes(ASocket, AFile, &LOffset, ACount);
  if (LSent == -1) RaiseErrno(errno);
  return LSent;
}

// Three ranges have three sources: 1 to 4095 takes the system's text, a negative number the
// resolver's, and the rest the table, where 0 or an unknown number gets an empty text. Being
// static, it also serves RaiseError when there is no stack.
std::string TZnStackLinux::SocketErrorMessage(int32_t AErr) {
  if (AErr > 0 && AErr <= Zn_MaxErrno) return Format(RSStackError, AErr, SysErrorMessage(AErr));
  if (AErr < 0) return Format(RSStackError, AErr, gai_strerror(AErr));
  return Format(RSStackError, AErr, ErrorTableText(AErr));
}

std::string TZnStackLinux::WSTranslateSocketErrorMsg(int32_t AErr) { return SocketErrorMessage(AErr); }

int32_t TZnStackLinux::WSGetLastError() { return ErrnoToSocketError(errno); }

// ---------------------------------------------------------------------------------------
// Names

std::string TZnStackLinux::HostByName(const std::string& AHostName, TZnIPVersion AIPVersion) {
  CheckVersion(AIPVersion);
  const TZnAddrInfo LInfo = Resolve(AHostName, ZnIPFamily[AIPVersion]);
  return AddrInfoIP(*LInfo);
}

std::string TZnStackLinux::HostByAddress(const std::string& AAddress, TZnIPVersion AIPVersion) {
  sockaddr_storage LAddr;
  const socklen_t LLength = FillSockAddr(LAddr, AAddress, 0, AIPVersion);
  char LHost[NI_MAXHOST];
  // NI_NAMEREQD makes an address without a name an error; without the flag the digits themselves
  // would come back as the name.
  const int LErr = getnameinfo(reinterpret_cast<const sockaddr*>(&LAddr), LLength, LHost, sizeof(LHost), nullptr, 0,
                               NI_NAMEREQD);
  if (LErr != 0) RaiseError(GaiErrorToSocketError(LErr));
  return LHost;
}

std::string TZnStackLinux::ReadHostName() {
  // gethostname need not end a cut name with a zero; the zeroed buffer and the byte held back make
  // sure that one is there.
  char LName[256] = {};
  if (gethostname(LName, sizeof(LName) - 1) == -1) RaiseLastSocketError();
  return LName;
}

void TZnStackLinux::PopulateLocalAddresses() {
  // The list is emptied before the lookup, so it stays empty when Resolve raises. It gathers IPv4
  // addresses alone.
  FLocalAddresses->Clear();
  const TZnAddrInfo LInfo = Resolve(HostName(), AF_INET);
  for (const addrinfo* LEntry = LInfo.get(); LEntry; LEntry = LEntry->ai_next) {
    const std::string LIP = AddrInfoIP(*LEntry);
    if (FLocalAddresses->IndexOf(LIP) < 0) FLocalAddresses->Add(LIP);
  }
}

uint16_t TZnStackLinux::WSGetServByName(const std::string& AServiceName) {
  servent LEntry{};
  servent* LFound = nullptr;
  char LBuffer[4096];
  // A null protocol accepts an entry of any protocol. An unknown name can return 0 with LFound
  // null, so both have to be tested.
  if (getservbyname_r(AServiceName.c_str(), nullptr, &LEntry, LBuffer, sizeof(LBuffer), &LFound) == 0 && LFound) {
    return ntohs(static_cast<uint16_t>(LFound->s_port));
  }
  int32_t LPort = 0;
  // The name is now tried as a number: 8080 gives port 8080, while 65536 raises rather than being
  // cut to 16 bits.
  if (!TryStrToInt(AServiceName, LPort) || LPort < 0 || LPort > 65535) {
    EZnInvalidServiceName::Toss(Format(RSInvalidServiceName, AServiceName));
  }
  return static_cast<uint16_t>(LPort);
}

std::unique_ptr<TStrings> TZnStackLinux::WSGetServByPort(uint16_t APortNumber) {
  auto LResult = std::make_unique<TStringList>();
  servent LEntry{};
  servent* LFound = nullptr;
  char LBuffer[4096];
  // The lookup wants the port in network order. The main name goes first, followed by its aliases;
  // without an entry the caller gets an empty list and not a null one.
  if (getservbyport_r(htons(APortNumber), nullptr, &LEntry, LBuffer, sizeof(LBuffer), &LFound) == 0 && LFound) {
    LResult->Add(LFound->s_name);
    for (char** LAlias = LFound->s_aliases; LAlias && *LAlias; ++LAlias) LResult->Add(*LAlias);
  }
  return LResult;
}

// ---------------------------------------------------------------------------------------
// Sockets

TZnStackSocketHandle TZnStackLinux::WSSocket(int32_t AFamily, int32_t AStruct, int32_t AProtocol,
                                             bool /*AOverlapped*/) {
  // The close-on-exec flag is set in the same call, so a program started by another thread at this
  // moment cannot inherit the socket.
  const int LSocket = socket(AFamily, AStruct | SOCK_CLOEXEC, AProtocol);
  if (LSocket == -1) return Zn_SOCKET_ERROR;
  const int LOn = 1;
  // AStruct may carry creation flags in the same number; they are masked off so that the type
  // compares equal to SOCK_DGRAM or SOCK_RAW.
  const int LType = AStruct & ~(SOCK_NONBLOCK | SOCK_CLOEXEC);
  const bool LDatagrams = LType == SOCK_DGRAM || LType == SOCK_RAW;
  // The options below are requests the socket works without, so their results are not
  // checked.
  if (AFamily == AF_INET6) {
    // An IPv6 socket that takes IPv6 traffic alone leaves the same port free for a separate IPv4
    // socket.
    setsockopt(LSocket, IPPROTO_IPV6, IPV6_V6ONLY, &LOn, sizeof(LOn));
    if (LDatagrams) {
      // These make the OS attach the destination address, interface and hop count to received
      // datagrams, which ReceiveMsg reads back.
      setsockopt(LSocket, IPPROTO_IPV6, IPV6_RECVPKTINFO, &LOn, sizeof(LOn));
      setsockopt(LSocket, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &LOn, sizeof(LOn));
    }
  } else if (AFamily == AF_INET && LDatagrams) {
    setsockopt(LSocket, IPPROTO_IP, IP_PKTINFO, &LOn, sizeof(LOn));
    setsockopt(LSocket, IPPROTO_IP, IP_RECVTTL, &LOn, sizeof(LOn));
  }
  return LSocket;
}

bool TZnStackLinux::CheckIPVersionSupport(TZnIPVersion AIPVersion) {
  if (AIPVersion != Zn_IPv4 && AIPVersion != Zn_IPv6) return false;
  // The test is to open a socket and close it again, so a failure for another cause, such as too
  // many open handles, also reads as not supported.
  const int LSocket = WSSocket(ZnIPFamily[AIPVersion], SOCK_STREAM, 0);
  if (LSocket == -1) return false;
  WSCloseSocket(LSocket);
  return true;
}

bool TZnStackLinux::SupportsIPv6() { return CheckIPVersionSupport(Zn_IPv6); }

int32_t TZnStackLinux::WSCloseSocket(TZnStackSocketHandle ASocket) {
  // Not retried on EINTR: Linux has released the handle whatever close reports.
  return close(ASocket);
}

int32_t TZnStackLinux::WSShutdown(TZnStackSocketHandle ASocket, int32_t AHow) { return shutdown(ASocket, AHow); }

// Both directions: shutting sending down sends the end of the data, and shutting receiving
// down wakes a thread blocked on the socket in recv, poll or accept, which close alone does
// not do on Linux (a server stopping its connections from another thread relies on it).
void TZnStackLinux::Disconnect(TZnStackSocketHandle ASocket) {
  // The result is ignored, since a socket that is not connected fails here and still has to be
  // closed. The order matters: after the close the number may already name another socket.
  WSShutdown(ASocket, SHUT_RDWR);
  WSCloseSocket(ASocket);
}

void TZnStackLinux::Bind(TZnStackSocketHandle ASocket, const std::string& AIP, int32_t APort,
                         TZnIPVersion AIPVersion) {
  sockaddr_storage LAddr;
  const socklen_t LLength = FillSockAddr(LAddr, AIP, APort, AIPVersion);
  CheckForSocketError(bind(ASocket, reinterpret_cast<const sockaddr*>(&LAddr), LLength));
}

void TZnStackLinux::Connect(TZnStackSocketHandle ASocket, const std::string& AIP, int32_t APort,
                            TZnIPVersion AIPVersion) {
  sockaddr_storage LAddr;
  const socklen_t LLength = FillSockAddr(LAddr, AIP, APort, AIPVersion);
  int LResult = connect(ASocket, reinterpret_cast<const sockaddr*>(&LAddr), LLength);
  if (LResult == -1 && errno == EINTR) LResult = FinishInterruptedConnect(ASocket);
  CheckForSocketError(LResult);
}

void TZnStackLinux::Listen(TZnStackSocketHandle ASocket, int32_t ABackLog) {
  CheckForSocketError(listen(ASocket, ABackLog));
}

TZnStackSocketHandle TZnStackLinux::Accept(TZnStackSocketHandle ASocket, std::string& VIP, int32_t& VPort,
                                           TZnIPVersion /*AIPVersion*/) {
  sockaddr_storage LAddr{};
  int LResult;
  do {
    // accept4 overwrites the length with the size of the address it wrote, so it is set anew for
    // each try.
    socklen_t LLength = sizeof(LAddr);
    LResult = accept4(ASocket, reinterpret_cast<sockaddr*>(&LAddr), &LLength, SOCK_CLOEXEC);
  } while (LResult == -1 && errno == EINTR);
  // On failure VIP and VPort keep their old values and -1 goes back unchecked, for the caller to
  // test.
  if (LResult != -1) ReadSockAddr(LAddr, VIP, VPort);
  return LResult;
}

int32_t TZnStackLinux::IOControl(TZnStackSocketHandle ASocket, uint32_t ACmd, uint32_t& VArg) {
  return ioctl(ASocket, ACmd, &VArg);
}

void TZnStackLinux::GetPeerName(TZnStackSocketHandle ASocket, std::string& VIP, int32_t& VPort) {
  sockaddr_storage LAddr{};
  socklen_t LLength = sizeof(LAddr);
  CheckForSocketError(getpeername(ASocket, reinterpret_cast<sockaddr*>(&LAddr), &LLength));
  ReadSockAddr(LAddr, VIP, VPort);
}

void TZnStackLinux::GetSocketName(TZnStackSocketHandle ASocket, std::string& VIP, int32_t& VPort) {
  sockaddr_storage LAddr{};
  socklen_t LLength = sizeof(LAddr);
  CheckForSocketError(getsockname(ASocket, reinterpret_cast<sockaddr*>(&LAddr), &LLength));
  ReadSockAddr(LAddr, VIP, VPort);
}

uint16_t TZnStackLinux::HostToNetwork(uint16_t AValue) { return htons(AValue); }
uint32_t TZnStackLinux::HostToNetwork(uint32_t AValue) { return htonl(AValue); }
int64_t TZnStackLinux::HostToNetwork(int64_t AValue) {
  return static_cast<int64_t>(htobe64(static_cast<uint64_t>(AValue)));
}
uint16_t TZnStackLinux::NetworkToHost(uint16_t AValue) { return ntohs(AValue); }
uint32_t TZnStackLinux::NetworkToHost(uint32_t AValue) { return ntohl(AValue); }
int64_t TZnStackLinux::NetworkToHost(int64_t AValue) {
  return static_cast<int64_t>(be64toh(static_cast<uint64_t>(AValue)));
}

void TZnStackLinux::WSGetSockOpt(TZnStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName, void* AOptVal,
                                 int32_t& AOptLen) {
  socklen_t LLength = static_cast<socklen_t>(AOptLen);
  CheckForSocketError(getsockopt(ASocket, ALevel, AOptName, AOptVal, &LLength));
  AOptLen = static_cast<int32_t>(LLength);
}

void TZnStackLinux::GetSocketOption(TZnStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName,
                                    int32_t& VOptVal) {
  int32_t LValue = 0;
  int32_t LLength = sizeof(LValue);
  // The value goes through a local, so VOptVal keeps its old value if the option cannot be read.
  WSGetSockOpt(ASocket, ALevel, AOptName, &LValue, LLength);
  VOptVal = LValue;
}

void TZnStackLinux::SetSocketOption(TZnStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName,
                                    int32_t AOptVal) {
  SetSocketOption(ASocket, ALevel, AOptName, &AOptVal, sizeof(AOptVal));
}

void TZnStackLinux::SetSocketOption(TZnStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName,
                                    const void* AOptVal, int32_t AOptLen) {
  CheckForSocketError(setsockopt(ASocket, ALevel, AOptName, AOptVal, static_cast<socklen_t>(AOptLen)));
}

void TZnStackLinux::SetBlocking(TZnStackSocketHandle ASocket, bool ABlocking) {
  // The flags are read first and one bit is changed, because F_SETFL replaces the whole set. The
  // check passes the flags through as its result.
  const int LFlags = CheckForSocketError(fcntl(ASocket, F_GETFL));
  CheckForSocketError(fcntl(ASocket, F_SETFL, ABlocking ? (LFlags & ~O_NONBLOCK) : (LFlags | O_NONBLOCK)));
}

// ---------------------------------------------------------------------------------------
// Data

int32_t TZnStackLinux::WSRecv(TZnStackSocketHandle ASocket, void* ABuffer, int32_t ABufferLength, int32_t AFlags) {
  ssize_t LResult;
  // 0 means that the peer of a stream has ended its sending; -1 is returned unchecked, and Receive
  // raises it. A signal starts the receive anew, with a time-out set on the socket running from
  // the beginning again, which ReceiveWithin avoids.
  do {
    LResult = recv(ASocket, ABuffer, static_cast<size_t>(ABufferLength), AFlags);
  } while (LResult == -1 && errno == EINTR);
  return static_cast<int32_t>(LResult);
}

int32_t TZnStackLinux::ReceiveWithin(TZnStackSocketHandle ASocket, void* ABuffer, int32_t ALength,
                                     int32_t ATimeout) {
  const uint32_t LStart = Ticks();
  // This first receive is bounded by the socket's own receive time-out and not by ATimeout, which
  // comes into use after a signal. The two have to match for the limit to hold.
  ssize_t LResult = recv(ASocket, ABuffer, static_cast<size_t>(ALength), 0);
  // After a signal: the time left as a readable wait, then a receive that does not wait
  // (which a socket found readable may still refuse: the wait goes on).
  bool LTimed = true;  // the receive's own time-out ended it
  // With ATimeout 500 and a signal after 200, poll waits up to 300 and a receive that does not
  // wait follows. If that gives EWOULDBLOCK, LTimed is false by now and the loop goes on with the
  // time left. An EWOULDBLOCK from the first receive is a genuine time-out and ends the loop at
  // once.
  while (LResult == -1 && (errno == EINTR || (!LTimed && errno == EWOULDBLOCK))) {
    const uint32_t LElapsed = GetTickDiff(LStart, Ticks());
    pollfd LPoll{ASocket, POLLIN, 0};
    if (LElapsed >= static_cast<uint32_t>(ATimeout) ||
        PollRetry(&LPoll, 1, ATimeout - static_cast<int32_t>(LElapsed)) == 0) {
      // poll returning 0 sets no errno, so the time-out is given the same error as one from the
      // receive itself.
      errno = EWOULDBLOCK;
      return -1;
    }
    LResult = recv(ASocket, ABuffer, static_cast<size_t>(ALength), MSG_DONTWAIT);
    LTimed = false;
  }
  return static_cast<int32_t>(LResult);
}

int32_t TZnStackLinux::WSSend(TZnStackSocketHandle ASocket, const void* ABuffer, int32_t ABufferLength,
                              int32_t AFlags) {
  ssize_t LResult;
  do {
    // A send to a closed peer would raise SIGPIPE and by default end the process; the flag leaves
    // just the EPIPE error, which is translated to 10054.
    LResult = send(ASocket, ABuffer, static_cast<size_t>(ABufferLength), AFlags | MSG_NOSIGNAL);
  } while (LResult == -1 && errno == EINTR);
  return CheckForSocketError(static_cast<int32_t>(LResult));
}

int32_t TZnStackLinux::RecvFrom(TZnStackSocketHandle ASocket, void* ABuffer, int32_t ALength, int32_t AFlags,
                                std::string& VIP, int32_t& VPort, TZnIPVersion /*AIPVersion*/) {
  // A datagram longer than the buffer is cut to it; the result is then larger than ALength
  // (ALength + 1), so that the caller sees the cut and never takes a part for the whole.
  sockaddr_storage LAddr{};
  iovec LPart{ABuffer, static_cast<size_t>(ALength)};
  msghdr LMessage{};
  LMessage.msg_iov = &LPart;
  LMessage.msg_iovlen = 1;
  ssize_t LResult;
  do {
    LMessage.msg_name = &LAddr;
    LMessage.msg_namelen = sizeof(LAddr);
    LMessage.msg_flags = 0;
    LResult = recvmsg(ASocket, &LMessage, AFlags);
  } while (LResult == -1 && errno == EINTR);
  if (LResult == -1) return -1;
  ReadSockAddr(LAddr, VIP, VPort);
  // A 2000-byte datagram read into a 1500-byte buffer gives 1501 here, although 1500 bytes were
  // stored.
  if ((LMessage.msg_flags & MSG_TRUNC) != 0) LResult = static_cast<ssize_t>(ALength) + 1;
  return static_cast<int32_t>(LResult);
}

void TZnStackLinux::WSSendTo(TZnStackSocketHandle ASocket, const void* ABuffer, int32_t ABufferLength,
                             int32_t AFlags, const std::string& AIP, int32_t APort, TZnIPVersion AIPVersion) {
  sockaddr_storage LAddr;
  const socklen_t LLength = FillSockAddr(LAddr, AIP, APort, AIPVersion);
  ssize_t LResult;
  do {
    LResult = sendto(ASocket, ABuffer, static_cast<size_t>(ABufferLength), AFlags | MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&LAddr), LLength);
  } while (LResult == -1 && errno == EINTR);
  if (LResult == -1) {
    if (errno == EMSGSIZE) EZnPackageSizeTooBig::Toss(RSPackageSizeTooBig);
    RaiseLastSocketError();
  }
  if (LResult != ABufferLength) EZnNotAllBytesSent::Toss(RSNotAllBytesSent);
}

uint32_t TZnStackLinux::ReceiveMsg(TZnStackSocketHandle ASocket, TZnBytes& VBuffer, TZnPacketInfo& APkt,
                                   TZnIPVersion AIPVersion) {
  CheckVersion(AIPVersion);
  sockaddr_storage LFrom{};
  iovec LData{VBuffer.data(), VBuffer.size()};
  alignas(cmsghdr) uint8_t LControl[256];
  msghdr LMsg{};
  LMsg.msg_name = &LFrom;
  LMsg.msg_namelen = sizeof(LFrom);
  LMsg.msg_iov = &LData;
  LMsg.msg_iovlen = 1;
  LMsg.msg_control = LControl;
  LMsg.msg_controllen = sizeof(LControl);
  ssize_t LResult;
  do {
    LResult = recvmsg(ASocket, &LMsg, 0);
  } while (LResult == -1 && errno == EINTR);
  CheckForSocketError(static_cast<int32_t>(LResult));

  ReadSockAddr(LFrom, APkt.SourceIP, APkt.SourcePort);
  // The records are those that WSSocket switched on. A record that does not come leaves its fields
  // of APkt as the caller passed them.
  for (cmsghdr* LEntry = CMSG_FIRSTHDR(&LMsg); LEntry; LEntry = CMSG_NXTHDR(&LMsg, LEntry)) {
    if (LEntry->cmsg_level == IPPROTO_IP && LEntry->cmsg_type == IP_PKTINFO) {
      in_pktinfo LInfo;
      // Copied out because the data behind a record header need not be aligned for the structure.
      std::memcpy(&LInfo, CMSG_DATA(LEntry), sizeof(LInfo));
      // ipi_addr is the destination in the packet's header; the structure's other address,
      // ipi_spec_dst, is the local one and can differ, for a multicast datagram for instance.
      APkt.DestIP = TranslateTInAddrToString(&LInfo.ipi_addr, Zn_IPv4);
      APkt.DestIF = static_cast<uint32_t>(LInfo.ipi_ifindex);
    } else if (LEntry->cmsg_level == IPPROTO_IPV6 && LEntry->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo LInfo;
      std::memcpy(&LInfo, CMSG_DATA(LEntry), sizeof(LInfo));
      APkt.DestIP = TranslateTInAddrToString(&LInfo.ipi6_addr, Zn_IPv6);
      APkt.DestIF = LInfo.ipi6_ifindex;
    } else if ((LEntry->cmsg_level == IPPROTO_IP && LEntry->cmsg_type == IP_TTL) ||
               (LEntry->cmsg_level == IPPROTO_IPV6 && LEntry->cmsg_type == IPV6_HOPLIMIT)) {
      int LHops = 0;
      std::memcpy(&LHops, CMSG_DATA(LEntry), sizeof(LHops));
      APkt.TTL = static_cast<uint8_t>(LHops);
    }
  }
  return static_cast<uint32_t>(LResult);
}

void TZnStackLinux::WriteChecksum(TZnStackSocketHandle /*ASocket*/, TZnBytes& VBuffer, int32_t AOffset,
                                  const std::string& AIP, int32_t APort, TZnIPVersion AIPVersion) {
  switch (AIPVersion) {
    case Zn_IPv4:
      // The packet is summed as it stands, without a pseudo-header. Nothing is cleared first,
      // unlike in the IPv6 case, so what is in the checksum field counts too.
      CopyTZnWord(CalcCheckSum(VBuffer), VBuffer, AOffset);
      return;
    case Zn_IPv6: {
      EZnRangeException::IfTrue(VBuffer.size() < 4, RSIndexOutOfBounds);
      // The source address is the one the OS would route from: the local name of a
      // datagram socket connected to the destination.
      sockaddr_storage LDest;
      const socklen_t LDestLength = FillSockAddr(LDest, AIP, APort, Zn_IPv6);
      const int LRoute = CheckForSocketError(WSSocket(AF_INET6, SOCK_DGRAM, 0));
      sockaddr_in6 LSource{};
      socklen_t LSourceLength = sizeof(LSource);
      // Connecting a datagram socket sends nothing; it makes the OS pick a route and with it the
      // source address.
      if (connect(LRoute, reinterpret_cast<const sockaddr*>(&LDest), LDestLength) == -1 ||
          getsockname(LRoute, reinterpret_cast<sockaddr*>(&LSource), &LSourceLength) == -1) {
        // Closing the socket can change errno, so the cause is saved before it.
        const int LErrno = errno;
        WSCloseSocket(LRoute);
        RaiseErrno(LErrno);
      }
      WSCloseSocket(LRoute);

      // The ICMPv6 pseudo-header: source, destination, upper-layer length, three zero
      // bytes and the next-header value 58, then the packet with its checksum zeroed.
      const auto& LDest6 = reinterpret_cast<const sockaddr_in6&>(LDest);
      // The source takes bytes 0 to 15, the destination 16 to 31, the length 32 to 35, the zeros
      // 36 to 38, the next header 39, and the packet starts at 40. An 8-byte packet gives 48 bytes
      // with 8 as the length. The zero fill supplies the three zero bytes.
      TZnBytes LWork(VBuffer.size() + 40, 0);
      std::memcpy(LWork.data(), &LSource.sin6_addr, 16);
      std::memcpy(LWork.data() + 16, &LDest6.sin6_addr, 16);
      CopyTZnLongWord(htonl(static_cast<uint32_t>(VBuffer.size())), LWork, 32);
      LWork[39] = 58;
      VBuffer[2] = 0;
      VBuffer[3] = 0;
      std::copy(VBuffer.begin(), VBuffer.end(), LWork.begin() + 40);
      CopyTZnWord(CalcCheckSum(LWork), VBuffer, AOffset);
      return;
    }
  }
  IPVersionUnsupported();
}

// ---------------------------------------------------------------------------------------
// Socket lists

int TZnSocketListLinux::WaitReadable(std::vector<pollfd>& VFds, int32_t ATimeout) {
  {
    // The guard ends before the wait: holding it would block Add and Remove in other threads for
    // as long as poll waits. The wait works on a snapshot, so later changes to the list do not
    // affect it.
    std::lock_guard<TZnSocketList> LGuard(*this);
    VFds.reserve(FHandles.size());
    for (TZnStackSocketHandle LHandle : FHandles) VFds.push_back(pollfd{LHandle, POLLIN, 0});
  }
  return WaitForHandles(VFds, ATimeout);
}

// An index is good just while the list stays unchanged, since Remove moves entries; hold the
// list's lock around Count and GetItem as Select does.
TZnStackSocketHandle TZnSocketListLinux::GetItem(int32_t AIndex) {
  std::lock_guard<TZnSocketList> LGuard(*this);
  EZnStackSetSizeExceeded::IfTrue(AIndex < 0 || AIndex >= static_cast<int32_t>(FHandles.size()),
                                  RSStackSetSizeExceeded);
  return FHandles[static_cast<size_t>(AIndex)];
}

void TZnSocketListLinux::Add(TZnStackSocketHandle AHandle) {
  std::lock_guard<TZnSocketList> LGuard(*this);
  FHandles.push_back(AHandle);
}

// The last handle fills the gap, so nothing is shifted and the order is not kept: removing 5 from
// 5, 7, 9 leaves 9, 7. A handle held twice loses one entry, and one that is not in the list is
// ignored.
void TZnSocketListLinux::Remove(TZnStackSocketHandle AHandle) {
  std::lock_guard<TZnSocketList> LGuard(*this);
  const auto LFound = std::find(FHandles.begin(), FHandles.end(), AHandle);
  if (LFound == FHandles.end()) return;
  *LFound = FHandles.back();
  FHandles.pop_back();
}

void TZnSocketListLinux::Clear() {
  std::lock_guard<TZnSocketList> LGuard(*this);
  FHandles.clear();
}

int32_t TZnSocketListLinux::Count() {
  std::lock_guard<TZnSocketList> LGuard(*this);
  return static_cast<int32_t>(FHandles.size());
}

bool TZnSocketListLinux::Contains(TZnStackSocketHandle AHandle) {
  std::lock_guard<TZnSocketList> LGuard(*this);
  return std::find(FHandles.begin(), FHandles.end(), AHandle) != FHandles.end();
}

std::unique_ptr<TZnSocketList> TZnSocketListLinux::Clone() {
  auto LClone = std::make_unique<TZnSocketListLinux>();
  // Locking the source is enough, as no other thread can know the new list yet. The numbers are
  // copied, not the sockets, so closing a socket concerns both lists.
  std::lock_guard<TZnSocketList> LGuard(*this);
  LClone->FHandles = FHandles;
  return LClone;
}

bool TZnSocketListLinux::SelectRead(int32_t ATimeout) {
  // A binding waits on a list of its one handle for every timed read: a short list is
  // copied to the stack, so that a wait allocates nothing.
  constexpr size_t CInlineHandles = 8;
  pollfd LInline[CInlineHandles];
  std::vector<pollfd> LMany;
  pollfd* LFds = LInline;
  size_t LCount;
  {
    std::lock_guard<TZnSocketList> LGuard(*this);
    LCount = FHandles.size();
    // Eight handles still fit the array, nine go to the vector. Size and contents are taken under
    // one lock, so they agree.
    if (LCount > CInlineHandles) {
      LMany.resize(LCount);
      LFds = LMany.data();
    }
    for (size_t I = 0; I < LCount; ++I) LFds[I] = pollfd{FHandles[I], POLLIN, 0};
  }
  return WaitForHandles(LFds, LCount, ATimeout) > 0;
}

bool TZnSocketListLinux::SelectReadList(std::unique_ptr<TZnSocketList>& VSocketList, int32_t ATimeout) {
  std::vector<pollfd> LFds;
  // A time-out returns here and leaves VSocketList as it was, so its contents tell the ready
  // handles just after a true result.
  if (WaitReadable(LFds, ATimeout) <= 0) return false;
  if (!VSocketList) VSocketList = CreateSocketList();
  // Clear and Add lock the same list again while this guard is held, so the list's lock has to be
  // recursive. The guard keeps other threads from seeing a half-filled result.
  std::lock_guard<TZnSocketList> LGuard(*VSocketList);
  VSocketList->Clear();
  for (const pollfd& LFd : LFds) {
    if (LFd.revents & Zn_POLL_READABLE) VSocketList->Add(LFd.fd);
  }
  return true;
}

bool TZnSocketList::Select(TZnSocketList* AReadList, TZnSocketList* AWriteList, TZnSocketList* AExceptList,
                           int32_t ATimeout) {
  // Each row gives what poll is asked for and which results count as ready. Hang-up and error
  // count for writing too, because a send then fails at once instead of waiting.
  TZnWatch LWatches[3] = {{AReadList, POLLIN, Zn_POLL_READABLE},
                          {AWriteList, POLLOUT, POLLOUT | POLLHUP | POLLERR},
                          {AExceptList, POLLPRI, POLLPRI}};
  std::vector<pollfd> LFds;
  for (TZnWatch& LWatch : LWatches) {
    if (!LWatch.FList) continue;
    std::lock_guard<TZnSocketList> LGuard(*LWatch.FList);
    // With two handles to read and one to write, the read list gets entries 0 and 1 and the write
    // list entry 2. A handle in two lists has two entries, so each role is judged by itself.
    LWatch.FFirst = LFds.size();
    LWatch.FCount = static_cast<size_t>(LWatch.FList->Count());
    for (size_t I = 0; I < LWatch.FCount; ++I) {
      LFds.push_back(pollfd{LWatch.FList->GetItem(static_cast<int32_t>(I)), LWatch.FEvents, 0});
    }
  }
  // No lock is held here. An error raises before the lists are touched, while a time-out gives
  // false and leaves the lists that were passed empty.
  const bool LReady = WaitForHandles(LFds, ATimeout) > 0;
  for (const TZnWatch& LWatch : LWatches) {
    if (!LWatch.FList) continue;
    std::lock_guard<TZnSocketList> LGuard(*LWatch.FList);
    // The list is rebuilt from the ready handles of the snapshot, so callers have to fill it again
    // before the next wait. Each role needs a list of its own, as a second pass over the same one
    // would clear the first result.
    LWatch.FList->Clear();
    for (size_t I = LWatch.FFirst; I < LWatch.FFirst + LWatch.FCount; ++I) {
      if (LFds[I].revents & LWatch.FReady) LWatch.FList->Add(LFds[I].fd);
    }
  }
  return LReady;
}

}  // namespace Zarn
