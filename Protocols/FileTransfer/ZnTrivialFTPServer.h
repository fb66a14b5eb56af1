#pragma once
// The trivial file transfer server: answers read and write requests (default port 69) and
// runs each transfer on a thread of its own with a UDP socket of its own, whose port is the
// transfer's identifier. The program chooses the stream of each transfer in OnReadFile /
// OnWriteFile; a request the events hand no stream for is served from RootPath.
//
// What a request may reach: a file the server opens itself is the requested name resolved
// beneath RootPath, never outside it (no absolute name, no ".." segment, no backslash or NUL,
// no symbolic link leading out); with RootPath empty the server opens nothing, so that an
// unconfigured server serves no file at all. Data passes unchanged in every mode
// ("netascii" is accepted, not converted).
//
// A transfer thread accepts packets of its requester alone (others get "Unknown transfer
// ID"); a request repeated while its transfer runs is ignored, a repeated DATA is
// acknowledged again and a repeated ACK answers nothing; a lost packet is sent again with
// growing waits until TransferTimeout. At most MaxTransfers run at once. The destructor stops every transfer and waits for
// its thread; in the main thread it runs queued calls meanwhile, as WaitFor does.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Zarn/Core/ZnUDPClient.h>
#include <Zarn/Core/ZnUDPServer.h>
#include <Zarn/Protocols/FileTransfer/ZnTrivialFTPBase.h>
#include <Zarn/Rtl/Classes.h>
#include <Zarn/Rtl/Threads.h>

namespace Zarn {

struct TPeerInfo {
  std::string PeerIP;
  int32_t PeerPort = 0;
};

using TAccessFileEvent = std::function<void(TObject* ASender, std::string& FileName, const TPeerInfo& PeerInfo,
                                            bool& GrantAccess, TStream*& AStream, bool& FreeStreamOnComplete)>;
using TTransferCompleteEvent = std::function<void(TObject* ASender, const bool Success, const TPeerInfo& PeerInfo,
                                                  TStream*& AStream, const bool WriteOperation)>;

class TZnTrivialFTPServer;

/// One transfer: its own UDP client aimed at the requester, the stream, its free flag and
/// the block size. The server owns the thread and frees it once it has ended.
class TZnTFTPServerThread : public TThread {
public:
  TZnTFTPServerThread(TZnTrivialFTPServer* AOwner, const TPeerInfo& APeerInfo, const std::string& ALocalIP,
                      TZnIPVersion AIPVersion, TStream* AStream, bool AFreeStream, int32_t ARequestedBlockSize);
  ~TZnTFTPServerThread() override;

  const TPeerInfo& PeerInfo() const { return FPeerInfo; }
  /// Tells the transfer to stop and waits until its thread has ended and is joined, so that
  /// the object can be freed (in the main thread, queued calls run meanwhile).
  void StopAndWait() { Shutdown(); }
  /// The port of the transfer's own socket.
  int32_t LocalPort();

protected:
  void Execute() override;
  /// The transfer proper; returns when it succeeded, raises when it failed.
  virtual void Transfer() = 0;
  /// The next packet of the requester before ADeadline; false when none came
  /// (or the thread was told to stop). Strangers get ERROR 5.
  bool ReceivePacket(int64_t ADeadline, int32_t& VLength);
  /// Sends APacket, first or again; returns when the wait for its answer ends (steady
  /// clock, ms). Each wait is twice the one before, from the server's ResendTimeout, and
  /// none goes past TransferTimeout after the last progress; once that has passed the
  /// transfer fails with "Timeout" instead.
  int64_t SendPending(const TZnBytes& APacket);
  void SendPacket(const TZnBytes& APacket);
  /// The transfer moved on (a block acknowledged or received): the waits start again.
  void Progress();
  /// The first packet: the option acknowledgement when a block size was asked for.
  bool HasOptionAck() const { return FRequestedBlockSize >= 1; }
  int32_t BlockDataSize() const { return FUDPClient->BufferSize() - ZN_TFTP_DATA_HEADER; }
  [[noreturn]] void RaiseUnexpected();
  /// Raises the ERROR packet just received; the transfer then ends without answering it.
  [[noreturn]] void RaisePeerError(int32_t ALength);

  TZnTrivialFTPServer* const FOwner;
  const TPeerInfo FPeerInfo;
  std::unique_ptr<TZnUDPClient> FUDPClient;
  TStream* FStream = nullptr;
  bool FFreeStream = true;
  int32_t FRequestedBlockSize = 0;
  const int32_t FResendTimeout;
  const int32_t FTransferTimeout;
  int64_t FLastProgress = 0;
  int32_t FWait = 0;
  /// The transfer reached its end (the Success of the completion event).
  bool FEOT = false;
  bool FPeerFailed = false;
  TZnBytes FReceived;
};

class TZnTFTPServerSendFileThread : public TZnTFTPServerThread {
public:
  using TZnTFTPServerThread::TZnTFTPServerThread;

protected:
  void Transfer() override;
};

class TZnTFTPServerReceiveFileThread : public TZnTFTPServerThread {
public:
  using TZnTFTPServerThread::TZnTFTPServerThread;

protected:
  void Transfer() override;
};

class TZnTrivialFTPServer : public TZnUDPServer {
public:
  explicit TZnTrivialFTPServer(TComponent* AOwner = nullptr);
  /// Stops the listener, then every transfer, and waits for their threads.
  ~TZnTrivialFTPServer() override;

  /// The transfers running now.
  int32_t ActiveThreads();
  /// The folder files are served from and received into when the events give no stream;
  /// empty (the default): no file is opened by the server.
  std::string RootPath() const;
  void SetRootPath(const std::string& AValue);
  /// Transfers at once (default 64); a request beyond gets ERROR 0 "Too many transfers".
  int32_t MaxTransfers() const { return FMaxTransfers.load(); }
  void SetMaxTransfers(int32_t AValue) { FMaxTransfers = AValue; }
  /// ms a transfer waits for an answer before it sends its last packet again (default
  /// 1500); each further wait is twice the one before, up to 8 s.
  int32_t ResendTimeout() const { return FResendTimeout.load(); }
  void SetResendTimeout(int32_t AValue) { FResendTimeout = std::max(AValue, 1); }
  /// ms without progress after which a transfer fails with "Timeout" (default 30000, more
  /// than common clients take to send a lost packet again).
  int32_t TransferTimeout() const { return FTransferTimeout.load(); }
  void SetTransferTimeout(int32_t AValue) { FTransferTimeout = std::max(AValue, 1); }

  TAccessFileEvent OnReadFile;
  TAccessFileEvent OnWriteFile;
  TTransferCompleteEvent OnTransferComplete;

protected:
  friend class TZnTFTPServerThread;

  void DoUDPRead(const TZnBytes& AData, TZnSocketHandle* ABinding) override;
  /// Fires OnReadFile, opens the stream when the event gave none, and starts a send thread.
  /// Every failure is raised as EZnTFTPFileNotFound.
  virtual void DoReadFile(std::string AFileName, TZnTFTPMode AMode, const TPeerInfo& APeerInfo,
                          int32_t ABlockSize);
  /// The same with OnWriteFile, a created (replaced) file and a receive thread; failures are
  /// raised as EZnTFTPAllocationExceeded.
  virtual void DoWriteFile(std::string AFileName, TZnTFTPMode AMode, const TPeerInfo& APeerInfo,
                           int32_t ABlockSize);
  /// Fires OnTransferComplete; without a handler the stream is freed.
  virtual void DoTransferComplete(bool ASuccess, const TPeerInfo& APeerInfo, TStream*& AStream,
                                  bool AWriteOperation);

private:
  /// AFileName opened beneath RootPath for reading or for writing (created or replaced);
  /// raises "Access to %s denied" for a name that is refused or leads outside the root.
  std::unique_ptr<TStream> OpenBeneathRoot(const std::string& AFileName, bool AWrite);
  /// The access event, the stream (opened beneath RootPath when the event gave none) and
  /// the transfer's thread; a failure frees what is to be freed and is raised.
  void StartTransfer(std::string AFileName, const TPeerInfo& APeerInfo, int32_t ABlockSize, bool AWrite);
  void StartThread(std::unique_ptr<TZnTFTPServerThread> AThread);
  /// Frees the threads that have ended.
  void ReapThreads();
  /// A transfer for APeer (address and port) is running.
  bool IsRunningFor(const TPeerInfo& APeer);
  void StopTransfers();

  std::mutex FThreadsLock;
  std::vector<std::unique_ptr<TZnTFTPServerThread>> FThreads;
  mutable std::mutex FRootLock;
  std::string FRootPath;
  std::atomic<int32_t> FMaxTransfers{64};
  std::atomic<int32_t> FResendTimeout{1500};
  std::atomic<int32_t> FTransferTimeout{30000};
  /// The local address of the binding the request came in on, for the transfer's socket.
  std::string FRequestLocalIP;
  TZnIPVersion FRequestIPVersion = Zn_IPv4;
};

}  // namespace Zarn
