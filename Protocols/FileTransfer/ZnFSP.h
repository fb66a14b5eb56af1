#pragma once
// The FSP client: an anonymous file-access protocol over UDP in which every request is one
// datagram answered by one datagram, resent with a growing wait until the answer comes
// (within RequestTimeout).
// It lists directories, reads and writes files, reads file status and directory
// protection, creates, removes and renames, and reports every packet through OnSend and
// OnRecv. Calls block the caller's thread; AbortCmd may be called from another thread.
//
// Only datagrams from the server's address and port are read, and only a valid reply with
// the request's sequence number (and, for a file read, the position asked for) answers it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include <Zarn/Core/ZnThreadSafe.h>
#include <Zarn/Core/ZnUDPClient.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPList.h>
#include <Zarn/Rtl/Classes.h>

namespace Zarn {

ZN_EXCEPTION_CLASS(EZnFSPException, EZnException);
ZN_EXCEPTION_CLASS(EZnFSPFileAlreadyExists, EZnFSPException);
ZN_EXCEPTION_CLASS(EZnFSPFileNotFound, EZnFSPException);
/// The server's error reply; the message is its text.
ZN_EXCEPTION_CLASS(EZnFSPProtException, EZnFSPException);
ZN_EXCEPTION_CLASS(EZnFSPPacketTooSmall, EZnFSPException);
/// A request that no valid reply answered within RequestTimeout.
ZN_EXCEPTION_CLASS(EZnFSPTimeout, EZnFSPException);

// Command codes.
inline constexpr uint8_t CC_VERSION = 0x10;
inline constexpr uint8_t CC_ERR = 0x40;       // '@': the data is the message
inline constexpr uint8_t CC_GET_DIR = 0x41;   // 'A'
inline constexpr uint8_t CC_GET_FILE = 0x42;  // 'B'
inline constexpr uint8_t CC_UP_LOAD = 0x43;   // 'C'
inline constexpr uint8_t CC_INSTALL = 0x44;   // 'D'
inline constexpr uint8_t CC_DEL_FILE = 0x45;  // 'E'
inline constexpr uint8_t CC_DEL_DIR = 0x46;   // 'F'
inline constexpr uint8_t CC_GET_PRO = 0x47;   // 'G'
inline constexpr uint8_t CC_MAKE_DIR = 0x49;  // 'I'
inline constexpr uint8_t CC_BYE = 0x4A;       // 'J'
inline constexpr uint8_t CC_STAT = 0x4D;      // 'M'
inline constexpr uint8_t CC_RENAME = 0x4E;    // 'N'

// Directory entry types.
inline constexpr uint8_t RDTYPE_END = 0x00;
inline constexpr uint8_t RDTYPE_FILE = 0x01;
inline constexpr uint8_t RDTYPE_DIR = 0x02;
inline constexpr uint8_t RDTYPE_SKIP = 0x2A;

/// The header in front of a packet's data.
inline constexpr int32_t ZN_FSP_HEADER = 12;

/// One datagram. Numbers are big-endian; byte 1 is the checksum.
class TZnFSPPacket {
public:
  /// The datagram: Data as given (its size is the data length), then ExtraData. The
  /// checksum is seeded with the datagram's length.
  TZnBytes WritePacket() const;
  /// Reads ALength bytes of ABuffer; Valid tells whether the datagram holds a whole header,
  /// its data length fits and the checksum (not seeded with the length) matches.
  bool ReadPacket(const TZnBytes& ABuffer, int32_t ALength);

  uint8_t Cmd = 0;
  uint16_t Key = 0;
  uint16_t Sequence = 0;
  uint16_t DataLen = 0;
  uint32_t FilePosition = 0;
  TZnBytes Data;
  TZnBytes ExtraData;
  bool Valid = false;
};

/// Status of one file or directory.
class TZnFSPStatInfo : public TCollectionItem {
public:
  explicit TZnFSPStatInfo(TCollection* ACollection = nullptr) : TCollectionItem(ACollection) {}
  void Assign(const TPersistent* ASource) override;

  TZnDirItemType ItemType = ditFile;
  int64_t Size = 0;
  /// Local time, and the same moment in UTC.
  TDateTime ModifiedDate = 0;
  TDateTime ModifiedDateGMT = 0;
};

class TZnFSPListItem : public TZnFSPStatInfo {
public:
  explicit TZnFSPListItem(TCollection* ACollection = nullptr) : TZnFSPStatInfo(ACollection) {}
  void Assign(const TPersistent* ASource) override;

  std::string FileName;
};

class TZnFSPListItems : public TCollection {
public:
  TZnFSPListItems();
  TZnFSPListItem* Add() { return static_cast<TZnFSPListItem*>(TCollection::Add()); }
  TZnFSPListItem* Items(int AIndex) const { return ItemAs<TZnFSPListItem>(AIndex); }
  /// The position of the entry named AFileName (exact case); -1 when none.
  int IndexOf(const std::string& AFileName) const;
  /// Adds the entries of one directory-read reply's data: an entry is read while more than
  /// 9 bytes remain from its start, every entry starts at a multiple of 4, a skip entry is
  /// passed over, an end entry (or an unknown type, or a name without its zero byte) ends
  /// the block.
  void ParseEntries(const TZnBytes& AData);
};

/// A directory's read-me and its eight protection bits, bit 0 first.
class TZnFSPDirInfo : public TObject {
public:
  void SetFlags(uint8_t ABits);

  std::string ReadMe;
  bool OwnerOfDir = false;      // bit 0
  bool CanDeleteFiles = false;  // bit 1
  bool CanAddFiles = false;     // bit 2
  bool CanMakeDir = false;      // bit 3
  bool OnlyOwnerCanRead = false;  // bit 4
  bool HasReadMe = false;       // bit 5
  bool CanBeListed = false;     // bit 6
  bool CanRenameFiles = false;  // bit 7
};

/// The server flags of the version reply, bits 0 to 5 of its first extra byte.
struct TZnFSPServerFlags {
  bool Logging = false;         // bit 0
  bool ReadOnly = false;        // bit 1
  bool ReverseLookup = false;   // bit 2
  bool PrivateMode = false;     // bit 3
  bool ThruputLimit = false;    // bit 4: a throughput limit is announced
  bool AcceptsExtra = false;    // bit 5
};

/// Reads the extra data of a version reply: the flags from its first byte; with the
/// throughput flag, bytes 1 to 4 the limit (when more than 4 bytes) and 5 to 6 the packet
/// size (when more than 6), else bytes 1 to 2 the packet size (when more than 2). A packet
/// size below 512 is not taken; what is not read keeps its value.
void ZnFSPReadVersionExtras(const TZnBytes& AExtra, TZnFSPServerFlags& VFlags, uint32_t& VMaxThruput,
                            uint16_t& VMaxPacketSize);

using TZnFSPLogEvent = std::function<void(TObject* ASender, const TZnFSPPacket& APacket)>;

/// The text of reply data: up to the first zero byte or the end.
std::string ZnFSPDataText(const TZnBytes& AData);

class TZnFSP : public TZnUDPClient {
public:
  /// Port 21.
  explicit TZnFSP(TComponent* AOwner = nullptr);
  ~TZnFSP() override;

  /// Sequence 1, key 0, the server's limits reset; opens the socket and the session.
  void Connect() override;
  /// Says goodbye ("J") when the session is open, then closes the socket.
  void Disconnect() override;
  /// Asks once for the server's version text, flags and limits; no answer changes nothing
  /// but ServerVersion (then empty).
  void Version();
  void List(const std::string& ADirectory = "/");
  /// Reads AFile into ADest from its position on; with AResume the read starts at the
  /// stream's position in the file, else at 0.
  void Get(const std::string& AFile, TStream& ADest, bool AResume = false);
  /// Into a file: a new one is created; an existing one is replaced with ACanOverwrite
  /// alone, continued with AResume alone; otherwise EZnFSPFileAlreadyExists.
  void Get(const std::string& AFile, const std::string& ADestFile, bool ACanOverwrite = false, bool AResume = false);
  /// Sends ASource from its position as ADestFile, stamped with AGMTTime when it is not 0.
  void Put(TStream& ASource, const std::string& ADestFile, TDateTime AGMTTime = 0);
  /// Sends a file (opened for reading, others allowed) with its last-write time; ADestFile
  /// '' takes the source's file name.
  void Put(const std::string& ASourceFile, const std::string& ADestFile = "");
  void GetStatInfo(const std::string& AFile);
  void GetDirInfo(const std::string& ADir);
  void MakeDir(const std::string& ADir);
  void RemoveDir(const std::string& ADir);
  void Delete(const std::string& AFile);
  void Rename(const std::string& AOld, const std::string& ANew);
  /// Stops the request in progress (which then raises "Operation aborted") and waits until
  /// it has seen the stop; returns at once when none is in progress.
  void AbortCmd();

  const std::string& ServerVersion() const { return FServerVersion; }
  const TZnFSPServerFlags& ServerFlags() const { return FServerFlags; }
  uint32_t ServerMaxThruput() const { return FServerMaxThruput; }
  uint16_t ServerMaxPacketSize() const { return FServerMaxPacketSize; }
  uint16_t ClientMaxPacketSize() const { return FClientMaxPacketSize; }
  /// Below 512 raises EZnFSPPacketTooSmall and keeps the old value.
  void SetClientMaxPacketSize(uint16_t AValue);
  /// The longest one request is resent before it raises EZnFSPTimeout, in milliseconds
  /// (default 60000); 0 resends until a reply comes or AbortCmd stops it.
  int32_t RequestTimeout() const { return FRequestTimeout; }
  void SetRequestTimeout(int32_t AValue) { FRequestTimeout = AValue < 0 ? 0 : AValue; }
  TZnFSPListItems& DirectoryListing() { return FDirectoryListing; }
  TZnFSPDirInfo& DirInfo() { return FDirInfo; }
  TZnFSPStatInfo& StatInfo() { return FStatInfo; }

  TZnFSPLogEvent OnSend;
  TZnFSPLogEvent OnRecv;

protected:
  /// The preferred payload: the smaller packet limit minus the header.
  int32_t PrefPayloadSize() const;
  /// The reliable request: resent with a growing wait until a matching reply arrives,
  /// RequestTimeout passes (EZnFSPTimeout) or AbortCmd stops it. AMatch may refuse replies
  /// beyond the sequence check.
  void SendCmd(TZnFSPPacket& ACmd, TZnFSPPacket& VReply, bool ARaiseException = true,
               const std::function<bool(const TZnFSPPacket&)>& AMatch = nullptr);
  /// One send, then replies read until one matches or nothing comes within 1340 ms.
  /// Returns whether one matched.
  bool SendCmdOnce(TZnFSPPacket& ACmd, TZnFSPPacket& VReply, bool ARaiseException = true);
  virtual void DoOnSend(const TZnFSPPacket& APacket);
  virtual void DoOnRecv(const TZnFSPPacket& APacket);

private:
  /// One datagram of the server within AMSec, read into VReply; false on a time-out.
  bool ReceiveReply(int32_t AMSec, TZnFSPPacket& VReply);
  void SendDatagram(const TZnBytes& ADatagram);
  void PrepareRequest(TZnFSPPacket& ACmd);
  void RaiseIfError(const TZnFSPPacket& AReply, bool ARaiseException) const;
  void SimpleNameCmd(uint8_t ACmd, const std::string& AName, TZnFSPPacket& VReply);

  std::string FServerVersion;
  TZnFSPServerFlags FServerFlags;
  uint32_t FServerMaxThruput = 0;
  uint16_t FServerMaxPacketSize = 1024;
  uint16_t FClientMaxPacketSize = 1024;
  int32_t FRequestTimeout = 60000;
  TZnFSPListItems FDirectoryListing;
  TZnFSPDirInfo FDirInfo;
  TZnFSPStatInfo FStatInfo;

  uint16_t FSequence = 0;
  uint16_t FKey = 0;
  bool FIsOpen = false;
  std::string FServerIP;
  TZnBytes FReceived;
  TZnThreadSafeBoolean FAbortFlag;
  std::atomic<bool> FInCmd{false};
};

}  // namespace Zarn
