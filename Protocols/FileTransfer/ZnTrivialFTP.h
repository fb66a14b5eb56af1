#pragma once
// The trivial file transfer client: one file read or written per call over UDP, blocking
// the caller's thread. It asks for the "blksize" option and follows the server's answer
// (an option acknowledgement, or plain 512-byte blocks when the server ignores options).
//
// The transfer is locked onto the address and port of the server's first reply (whose
// address must be the requested host's): packets from anyone else are answered with
// "Unknown transfer ID" and change nothing. A packet lost on the way is sent again when the
// wait for the answer runs out, up to three times.

#include <cstdint>
#include <string>

#include <Zarn/Core/ZnUDPClient.h>
#include <Zarn/Protocols/FileTransfer/ZnTrivialFTPBase.h>
#include <Zarn/Rtl/Classes.h>

namespace Zarn {

class TZnTrivialFTP : public TZnUDPClient {
public:
  /// Port 69, ReceiveTimeout 4000 ms.
  explicit TZnTrivialFTP(TComponent* AOwner = nullptr);

  TZnTFTPMode TransferMode() const { return FMode; }
  void SetTransferMode(TZnTFTPMode AValue) { FMode = AValue; }
  /// The block size asked for; 0 or less sends no option.
  int32_t RequestedBlockSize() const { return FRequestedBlockSize; }
  void SetRequestedBlockSize(int32_t AValue) { FRequestedBlockSize = AValue; }

  /// Reads ARemoteFile into ADest from its position on.
  void Get(const std::string& ARemoteFile, TStream& ADest);
  /// Reads ARemoteFile into ALocalFile, which is created (replacing an existing one).
  void Get(const std::string& ARemoteFile, const std::string& ALocalFile);
  /// Writes ASource from its position to its end as ARemoteFile.
  void Put(TStream& ASource, const std::string& ARemoteFile);
  /// Writes ALocalFile (opened for reading, other writers excluded) as ARemoteFile.
  void Put(const std::string& ALocalFile, const std::string& ARemoteFile);

private:
  /// One packet of the locked peer (or, before the lock, of the server's address) before
  /// ADeadline (steady clock, ms); false when none came. Strangers get ERROR 5.
  bool ReceivePacket(int64_t ADeadline, int32_t& VLength);
  void SendPacket(const TZnBytes& APacket);
  /// Checks an OACK's first option and applies it; raises (after sending ERROR 8) on a
  /// block size above the one asked for or below the minimum.
  void ApplyOptionAck(int32_t ALength);
  void BeginTransfer();
  /// Sends ERROR from AException to the locked peer (when there is one); never raises.
  void SendErrorQuietly(const std::exception& AException);

  TZnTFTPMode FMode = tfOctet;
  int32_t FRequestedBlockSize = 1500;
  // The transfer in progress.
  TZnBytes FReceived;
  std::string FServerIP;
  std::string FPeerIP;
  int32_t FPeerPort = 0;
  bool FPeerLocked = false;
};

}  // namespace Zarn
