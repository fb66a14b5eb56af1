#pragma once
// What the trivial file transfer client and server share: the transfer mode, the packet
// layouts and builders, and the mapping between the protocol's error codes and the
// EZnTFTP... exception classes.
//
// Every number in a packet is 16-bit big-endian; every text ends with one zero byte.

#include <cstdint>
#include <string>

#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/Rtl/Classes.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

enum TZnTFTPMode { tfNetAscii, tfOctet };

// Opcodes.
inline constexpr uint16_t TFTP_RRQ = 1;
inline constexpr uint16_t TFTP_WRQ = 2;
inline constexpr uint16_t TFTP_DATA = 3;
inline constexpr uint16_t TFTP_ACK = 4;
inline constexpr uint16_t TFTP_ERROR = 5;
inline constexpr uint16_t TFTP_OACK = 6;

// Error codes.
inline constexpr uint16_t ErrUndefined = 0;
inline constexpr uint16_t ErrFileNotFound = 1;
inline constexpr uint16_t ErrAccessViolation = 2;
inline constexpr uint16_t ErrAllocationExceeded = 3;
inline constexpr uint16_t ErrIllegalOperation = 4;
inline constexpr uint16_t ErrUnknownTransferID = 5;
inline constexpr uint16_t ErrFileAlreadyExists = 6;
inline constexpr uint16_t ErrNoSuchUser = 7;
inline constexpr uint16_t ErrOptionNegotiationFailed = 8;

/// The block size without options, and the header in front of a DATA packet's bytes.
inline constexpr int32_t ZN_TFTP_DEFAULT_BLOCKSIZE = 512;
inline constexpr int32_t ZN_TFTP_DATA_HEADER = 4;
/// The option's bounds (RFC 2348): the server grants at most the maximum, the client
/// refuses an acknowledgement below the minimum.
inline constexpr int32_t ZN_TFTP_MIN_BLOCKSIZE = 8;
inline constexpr int32_t ZN_TFTP_MAX_BLOCKSIZE = 65464;
/// The name of the one option.
inline constexpr const char* sBlockSize = "blksize";

/// "netascii" or "octet".
std::string ZnTFTPModeToStr(TZnTFTPMode AMode);

/// The opcode of APacket; 0 when it is shorter than two bytes.
uint16_t ZnTFTPOpcode(const TZnBytes& APacket, int32_t ALength);
/// The 16-bit number at AIndex (the block of DATA and ACK, the code of ERROR); 0 beyond
/// ALength.
uint16_t ZnTFTPWord(const TZnBytes& APacket, int32_t ALength, int32_t AIndex);
/// The zero-terminated text beginning at VIndex within the first ALength bytes; VIndex moves
/// past its zero byte (or to ALength when the text has none).
std::string ZnTFTPReadText(const TZnBytes& APacket, int32_t ALength, int32_t& VIndex);

/// RRQ or WRQ: the file name, the mode and, with ABlockSize above 0, "blksize" and its value.
TZnBytes MakeRequestPacket(uint16_t AOpcode, const std::string& AFileName, TZnTFTPMode AMode, int32_t ABlockSize);
/// DATA with the block number and ACount bytes of AData (which may be nullptr when 0).
TZnBytes MakeDataPacket(uint16_t ABlock, const uint8_t* AData, int32_t ACount);
TZnBytes MakeAckPacket(uint16_t ABlock);
/// OACK with "blksize" and ABlockSize, ended by one zero byte.
TZnBytes MakeOptionAckPacket(int32_t ABlockSize);
TZnBytes MakeErrorPacket(uint16_t AErrorCode, const std::string& AMessage);
/// ERROR from an exception: the code of its class (0 for any other class) and its message.
TZnBytes MakeErrorPacket(const std::exception& AException);

/// The error code of AException's class; 0 for a class that has none.
uint16_t ZnTFTPErrorCodeOf(const std::exception& AException);
/// Raises the EZnTFTP... class of AErrorCode (EZnTFTPException itself for other codes)
/// with AMessage.
[[noreturn]] void ZnRaiseTFTPError(uint16_t AErrorCode, const std::string& AMessage);
/// Raises the error that the ERROR packet APacket carries.
[[noreturn]] void ZnRaiseTFTPErrorPacket(const TZnBytes& APacket, int32_t ALength);


/// A read or write request as the server reads it.
struct TZnTFTPRequest {
  uint16_t Opcode = 0;
  std::string FileName;
  TZnTFTPMode Mode = tfOctet;
  /// The "blksize" asked for (any letter case, any place among the options); 0 when none
  /// or not a plain number.
  int32_t BlockSize = 0;
};

/// Reads an RRQ or WRQ of ALength bytes. Another opcode raises EZnTFTPIllegalOperation
/// "Unexpected operation from APeerIP:APeerPort"; a mode other than "octet", "binary" or
/// "netascii" (any letter case) raises it with 'Unsupported transfer mode: "..."'.
TZnTFTPRequest ZnReadTFTPRequest(const TZnBytes& APacket, int32_t ALength, const std::string& APeerIP,
                                 int32_t APeerPort);

/// The receiving end of a transfer: which DATA packets reach the stream. Only the block
/// after the last one written is written (after 65535 the next is 0, or 1 for peers that
/// count so), and once a short block has ended the transfer nothing more is.
class TZnTFTPDataReceiver {
public:
  enum TResult {
    /// The next block: written, to be acknowledged.
    drWritten,
    /// The block written last, sent again (its acknowledgement was lost): acknowledged again.
    drRepeat,
    /// Any other block: left unanswered.
    drIgnored
  };
  TZnTFTPDataReceiver(TStream& AStream, int32_t ABlockSize) : FStream(AStream), FBlockSize(ABlockSize) {}

  /// A DATA packet of ALength bytes; a packet shorter than its header or with more than
  /// BlockSize data bytes raises EZnTFTPIllegalOperation with AUnexpected.
  TResult Accept(const TZnBytes& APacket, int32_t ALength, const std::string& AUnexpected);
  /// The block written last (0 before the first).
  uint16_t Block() const { return FBlock; }
  /// The data bytes of the block written last.
  int32_t LastCount() const { return FLastCount; }
  /// A block shorter than BlockSize has been written: the transfer's data is complete.
  bool Done() const { return FDone; }
  int32_t BlockSize() const { return FBlockSize; }
  void SetBlockSize(int32_t AValue) { FBlockSize = AValue; }

private:
  TStream& FStream;
  int32_t FBlockSize;
  uint16_t FBlock = 0;
  int32_t FLastCount = 0;
  bool FAnyData = false;
  bool FDone = false;
};

/// The sending end: the DATA packets of a stream, one block at a time.
class TZnTFTPDataSender {
public:
  TZnTFTPDataSender(TStream& AStream, int32_t ABlockSize) : FStream(AStream), FBlockSize(ABlockSize) {}

  /// Reads the next block (up to BlockSize bytes) into Packet; Last tells whether it was
  /// short. Returns its data byte count.
  int32_t NextBlock();
  /// Whether APacket is the ACK of the block sent last (of block 0 before the first).
  bool IsAckOfCurrent(const TZnBytes& APacket, int32_t ALength) const;
  const TZnBytes& Packet() const { return FPacket; }
  uint16_t Block() const { return FBlock; }
  bool Started() const { return FStarted; }
  bool Last() const { return FLast; }
  int32_t BlockSize() const { return FBlockSize; }
  void SetBlockSize(int32_t AValue) { FBlockSize = AValue; }

private:
  TStream& FStream;
  int32_t FBlockSize;
  uint16_t FBlock = 0;
  bool FStarted = false;
  bool FLast = false;
  TZnBytes FData;
  TZnBytes FPacket;
};

}  // namespace Zarn
