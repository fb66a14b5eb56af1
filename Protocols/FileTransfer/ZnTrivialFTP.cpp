#include <Zarn/Protocols/FileTransfer/ZnTrivialFTP.h>

#include <chrono>
#include <cstdlib>

#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnStack.h>

namespace Zarn {

namespace {

/// Closes the client's binding when a transfer ends, also on failure.
template <class TClient>
struct TBindingCloser {
  TClient& FClient;
  ~TBindingCloser() {
    try {
      FClient.SetActive(false);
    } catch (...) {
    }
  }
};

/// The largest datagram the protocol can carry: received whole, so that an oversized one is
/// seen and refused rather than cut.
constexpr size_t ZnMaxDatagram = 65536;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

/// The decimal block size an option carries; -1 when it is not a plain number.
int32_t ParseBlockSize(const std::string& AValue) {
  if (AValue.empty() || AValue.size() > 6) return -1;
  int32_t LResult = 0;
  for (char C : AValue) {
    if (C < '0' || C > '9') return -1;
    LResult = LResult * 10 + (C - '0');
  }
  return LResult;
}

}  // namespace

TZnTrivialFTP::TZnTrivialFTP(TComponent* AOwner) : TZnUDPClient(AOwner) {
  SetPort(69);
  SetReceiveTimeout(4000);
}

void TZnTrivialFTP::BeginTransfer() {
  FBufferSize = ZN_TFTP_DEFAULT_BLOCKSIZE + ZN_TFTP_DATA_HEADER;
  FReceived.assign(ZnMaxDatagram, 0);
  FServerIP = TZnStack::IsIP(FHost) ? FHost : GStack->ResolveHost(FHost, FIPVersion);
  FPeerIP = FServerIP;
  FPeerPort = FPort;
  FPeerLocked = false;
}

void TZnTrivialFTP::SendPacket(const TZnBytes& APacket) {
  TZnUDPBase::SendBuffer(FPeerIP, FPeerPort, FIPVersion, APacket);
}

void TZnTrivialFTP::SendErrorQuietly(const std::exception& AException) {
  if (!FPeerLocked) return;
  try {
    SendPacket(MakeErrorPacket(AException));
  } catch (...) {
  }
}

bool TZnTrivialFTP::ReceivePacket(int64_t ADeadline, int32_t& VLength) {
  const int64_t LDeadline = ADeadline;
  for (;;) {
    const int64_t LLeft = LDeadline - NowMs();
    if (LLeft <= 0) return false;
    std::string LIP;
    int32_t LPort = 0;
    const int32_t LCount = ReceiveBuffer(FReceived, LIP, LPort, static_cast<int32_t>(LLeft));
    if (LIP.empty()) return false;  // nothing within the wait
    if (!FPeerLocked) {
      // The server answers from a port of its own, but from the address asked.
      if (LIP != FServerIP) continue;
      FPeerIP = LIP;
      FPeerPort = LPort;
      FPeerLocked = true;
    } else if (LIP != FPeerIP || LPort != FPeerPort) {
      try {
        TZnUDPBase::SendBuffer(LIP, LPort, FIPVersion, MakeErrorPacket(ErrUnknownTransferID, RSTFTPUnknownTransferID));
      } catch (...) {
      }
      continue;
    }
    VLength = LCount;
    return true;
  }
}

void TZnTrivialFTP::ApplyOptionAck(int32_t ALength) {
  int32_t LIndex = 2;
  const std::string LName = ZnTFTPReadText(FReceived, ALength, LIndex);
  const std::string LValue = ZnTFTPReadText(FReceived, ALength, LIndex);
  if (!SameText(LName, sBlockSize)) return;
  const int32_t LSize = ParseBlockSize(LValue);
  if (FRequestedBlockSize <= 0 || LSize < ZN_TFTP_MIN_BLOCKSIZE || LSize > FRequestedBlockSize) {
    EZnTFTPOptionNegotiationFailed LError(Format(RSTFTPBadBlockSize, LValue));
    SendErrorQuietly(LError);
    throw LError;
  }
  FBufferSize = LSize + ZN_TFTP_DATA_HEADER;
}

void TZnTrivialFTP::Get(const std::string& ARemoteFile, TStream& ADest) {
  TBindingCloser<TZnTrivialFTP> LCloser{*this};
  BeginWork(wmRead);
  struct TWorkEnder {
    TZnTrivialFTP& FClient;
    ~TWorkEnder() { FClient.EndWork(wmRead); }
  } LWorkEnder{*this};
  BeginTransfer();
  TZnBytes LLast = MakeRequestPacket(TFTP_RRQ, ARemoteFile, FMode, FRequestedBlockSize);
  SendPacket(LLast);
  int64_t LSentAt = NowMs();
  TZnTFTPDataReceiver LReceiver(ADest, FBufferSize - ZN_TFTP_DATA_HEADER);
  const std::string LUnexpected = Format(RSTFTPUnexpectedOp, FHost, FPort);
  bool LAnyData = false;
  bool LEnding = false;
  int32_t LRetries = 0;
  for (;;) {
    const int32_t LWait = LEnding ? std::min<int32_t>(FReceiveTimeout, 500) : FReceiveTimeout;
    int32_t LLength = 0;
    // The wait runs from the last send: packets that change nothing do not prolong it.
    if (!ReceivePacket(LSentAt + LWait, LLength)) {
      if (LEnding) return;  // nothing repeated after the last block: complete
      if (LRetries >= 3) throw EZnTFTPException(RSTFTPTimeout);
      ++LRetries;
      SendPacket(LLast);
      LSentAt = NowMs();
      continue;
    }
    switch (ZnTFTPOpcode(FReceived, LLength)) {
      case TFTP_DATA: {
        if (LEnding) {
          // The server did not hear the last acknowledgement.
          SendPacket(MakeAckPacket(ZnTFTPWord(FReceived, LLength, 2)));
          return;
        }
        TZnTFTPDataReceiver::TResult LResult;
        try {
          LResult = LReceiver.Accept(FReceived, LLength, LUnexpected);
        } catch (const std::exception& E) {
          // A malformed block or a failed write: the server hears why the transfer ends.
          SendErrorQuietly(E);
          throw;
        }
        if (LResult == TZnTFTPDataReceiver::drIgnored) continue;  // not answered
        if (LResult == TZnTFTPDataReceiver::drWritten) {
          DoWork(wmRead, LReceiver.LastCount());
          LAnyData = true;
          LEnding = LReceiver.Done();
        }
        LLast = MakeAckPacket(LReceiver.Block());
        LRetries = 0;
        SendPacket(LLast);
        LSentAt = NowMs();
        break;
      }
      case TFTP_ERROR:
        ZnRaiseTFTPErrorPacket(FReceived, LLength);
      case TFTP_OACK:
        if (LAnyData) continue;  // options are settled before the first block
        ApplyOptionAck(LLength);
        LReceiver.SetBlockSize(FBufferSize - ZN_TFTP_DATA_HEADER);
        LLast = MakeAckPacket(0);
        LRetries = 0;
        SendPacket(LLast);
        LSentAt = NowMs();
        break;
      default:
        throw EZnTFTPException(LUnexpected);
    }
  }
}

void TZnTrivialFTP::Get(const std::string& ARemoteFile, const std::string& ALocalFile) {
  TFileStream LStream(ALocalFile, fmCreate);
  Get(ARemoteFile, LStream);
}

void TZnTrivialFTP::Put(TStream& ASource, const std::string& ARemoteFile) {
  TBindingCloser<TZnTrivialFTP> LCloser{*this};
  BeginWork(wmWrite, ASource.Size() - ASource.Position());
  struct TWorkEnder {
    TZnTrivialFTP& FClient;
    ~TWorkEnder() { FClient.EndWork(wmWrite); }
  } LWorkEnder{*this};
  BeginTransfer();
  TZnBytes LLast = MakeRequestPacket(TFTP_WRQ, ARemoteFile, FMode, FRequestedBlockSize);
  SendPacket(LLast);
  int64_t LSentAt = NowMs();
  TZnTFTPDataSender LSender(ASource, FBufferSize - ZN_TFTP_DATA_HEADER);
  int32_t LRetries = 0;
  for (;;) {
    int32_t LLength = 0;
    if (!ReceivePacket(LSentAt + FReceiveTimeout, LLength)) {
      // Only an acknowledgement tells that the last block arrived: silence is a failure.
      if (LRetries >= 3) throw EZnTFTPException(RSTFTPTimeout);
      ++LRetries;
      SendPacket(LLast);
      LSentAt = NowMs();
      continue;
    }
    switch (ZnTFTPOpcode(FReceived, LLength)) {
      case TFTP_ACK:
        // A repeated or unexpected acknowledgement sends nothing: only a time-out resends.
        if (!LSender.IsAckOfCurrent(FReceived, LLength)) continue;
        if (LSender.Started() && LSender.Last()) return;
        break;
      case TFTP_ERROR:
        ZnRaiseTFTPErrorPacket(FReceived, LLength);
      case TFTP_OACK:
        if (LSender.Started()) continue;
        ApplyOptionAck(LLength);
        LSender.SetBlockSize(FBufferSize - ZN_TFTP_DATA_HEADER);
        break;
      default:
        continue;
    }
    DoWork(wmWrite, LSender.NextBlock());
    LLast = LSender.Packet();
    LRetries = 0;
    SendPacket(LLast);
    LSentAt = NowMs();
  }
}

void TZnTrivialFTP::Put(const std::string& ALocalFile, const std::string& ARemoteFile) {
  TFileStream LStream(ALocalFile, fmOpenRead | fmShareDenyWrite);
  Put(LStream, ARemoteFile);
}

}  // namespace Zarn
