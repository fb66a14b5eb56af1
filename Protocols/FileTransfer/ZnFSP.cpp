/*
 * Transfers files over UDP, where a request is one datagram that is sent again until a fitting
 * reply comes. The public commands fill a TZnFSPPacket and pass it to SendCmd, which stamps it,
 * sends it and takes replies through ReceiveReply and ReadPacket; Version goes through
 * SendCmdOnce, without resends. An accepted reply brings the key for the next request, so the
 * commands share FKey and FSequence and have to run one at a time. Connect must come first, since
 * it sets the server address and the receive buffer.
 */
#include <Zarn/Protocols/FileTransfer/ZnFSP.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnStack.h>
#include <Zarn/System/ZnSysVCL.h>

namespace Zarn {

namespace {

// Milliseconds until the first resend. Each wait without a reply is multiplied by 1.5 and rounded:
// 1340, 2010, 3015, 4523. SendCmdOnce uses it as the limit of one receive.
constexpr int32_t ZnFSPFirstWait = 1340;
constexpr int32_t ZnFSPMaxWait = 300000;
/// How often a waiting request looks at the abort flag.
constexpr int32_t ZnFSPAbortPollMs = 20;
/// The longest Version listens for replies in all.
constexpr int32_t ZnFSPVersionListenLimit = 10000;
// The length field of UDP has 16 bits, so a datagram always fits in a buffer of this size.
constexpr size_t ZnMaxDatagram = 65536;

// The steady clock keeps the deadlines right when the system time is changed during a request.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The caller must have checked that four bytes follow AIndex. Each byte is widened before the
// shift, because a byte promoted to int and shifted by 24 would run into the sign bit.
uint32_t ReadBE32(const TZnBytes& AData, size_t AIndex) {
  return (static_cast<uint32_t>(AData[AIndex]) << 24) | (static_cast<uint32_t>(AData[AIndex + 1]) << 16) |
         (static_cast<uint32_t>(AData[AIndex + 2]) << 8) | AData[AIndex + 3];
}

uint16_t ReadBE16(const TZnBytes& AData, size_t AIndex) {
  return static_cast<uint16_t>((AData[AIndex] << 8) | AData[AIndex + 1]);
}

void AppendBE16(TZnBytes& VData, uint16_t AValue) {
  VData.push_back(static_cast<uint8_t>(AValue >> 8));
  VData.push_back(static_cast<uint8_t>(AValue));
}

void AppendBE32(TZnBytes& VData, uint32_t AValue) {
  for (int I = 3; I >= 0; --I) VData.push_back(static_cast<uint8_t>(AValue >> (8 * I)));
}

// A name travels with a closing zero that counts as data: "ab" becomes the three bytes 97, 98, 0.
TZnBytes NameData(const std::string& AName) {
  TZnBytes LData(AName.begin(), AName.end());
  LData.push_back(0);
  return LData;
}

// Adds the carry above the low byte back in: 0x1234 gives 0x1234 + 0x12 = 0x1246, and so 0x46.
uint8_t FoldSum(uint32_t ASum) { return static_cast<uint8_t>((ASum + (ASum >> 8)) & 0xFF); }

}  // namespace

// Without a zero byte the whole data is the text, so a reply that is not terminated is still read
// within its bounds.
std::string ZnFSPDataText(const TZnBytes& AData) {
  const auto LEnd = std::find(AData.begin(), AData.end(), uint8_t(0));
  return std::string(AData.begin(), LEnd);
}

// The place of the packet size depends on bit 0x10. With it, bytes 1 to 4 are the throughput and 5
// to 6 the size: 10 00 00 27 10 04 00 (hex) gives 10000 and 1024. Without it, the size follows the
// flags directly. Fields cut off by a short reply keep the caller's values.
void ZnFSPReadVersionExtras(const TZnBytes& AExtra, TZnFSPServerFlags& VFlags, uint32_t& VMaxThruput,
                            uint16_t& VMaxPacketSize) {
  if (AExtra.empty()) return;
  const uint8_t LFlags = AExtra[0];
  VFlags.Logging = LFlags & 0x01;
  VFlags.ReadOnly = LFlags & 0x02;
  VFlags.ReverseLookup = LFlags & 0x04;
  VFlags.PrivateMode = LFlags & 0x08;
  VFlags.ThruputLimit = LFlags & 0x10;
  VFlags.AcceptsExtra = LFlags & 0x20;
  uint16_t LPacketSize = 0;
  if (LFlags & 0x10) {
    if (AExtra.size() > 4) VMaxThruput = ReadBE32(AExtra, 1);
    if (AExtra.size() > 6) LPacketSize = ReadBE16(AExtra, 5);
  } else if (AExtra.size() > 2) {
    LPacketSize = ReadBE16(AExtra, 1);
  }
  // A size below the smallest packet would leave no room for data: it is not taken.
  if (LPacketSize >= 512) VMaxPacketSize = LPacketSize;
}

// ---------------------------------------------------------------------------------------

TZnBytes TZnFSPPacket::WritePacket() const {
  // The header is 12 bytes, high byte first: command, checksum, key, sequence, data length,
  // position. Extra data has no length field of its own; the receiver takes whatever follows the
  // data as extra.
  TZnBytes LResult;
  LResult.reserve(ZN_FSP_HEADER + Data.size() + ExtraData.size());
  LResult.push_back(Cmd);
  LResult.push_back(0);
  AppendBE16(LResult, Key);
  AppendBE16(LResult, Sequence);
  AppendBE16(LResult, static_cast<uint16_t>(Data.size()));
  AppendBE32(LResult, FilePosition);
  LResult.insert(LResult.end(), Data.begin(), Data.end());
  LResult.insert(LResult.end(), ExtraData.begin(), ExtraData.end());
  // A request's sum starts with the datagram length, while byte 1 is still zero. ReadPacket adds
  // no length to the sum of a reply, so a packet written here is not meant to be read back there.
  uint32_t LSum = static_cast<uint32_t>(LResult.size());
  for (uint8_t B : LResult) LSum += B;
  LResult[1] = FoldSum(LSum);
  return LResult;
}

// The fields are assigned only after all the checks have passed, so a refused datagram changes
// nothing but Valid. ALength counts the bytes received; ABuffer may be much longer and hold
// remains of earlier datagrams.
bool TZnFSPPacket::ReadPacket(const TZnBytes& ABuffer, int32_t ALength) {
  Valid = false;
  const size_t LLength = std::min(static_cast<size_t>(std::max(ALength, 0)), ABuffer.size());
  if (LLength < static_cast<size_t>(ZN_FSP_HEADER)) return false;
  uint32_t LSum = 0;
  for (size_t I = 0; I < LLength; ++I) LSum += I == 1 ? 0 : ABuffer[I];
  const uint16_t LDataLen = ReadBE16(ABuffer, 6);
  // The subtraction cannot wrap, because shorter buffers were refused above. The check also keeps
  // the copies below inside the received bytes.
  if (LDataLen > LLength - ZN_FSP_HEADER) return false;
  if (FoldSum(LSum) != ABuffer[1]) return false;
  Cmd = ABuffer[0];
  Key = ReadBE16(ABuffer, 2);
  Sequence = ReadBE16(ABuffer, 4);
  DataLen = LDataLen;
  FilePosition = ReadBE32(ABuffer, 8);
  const auto LData = ABuffer.begin() + ZN_FSP_HEADER;
  Data.assign(LData, LData + LDataLen);
  ExtraData.assign(LData + LDataLen, ABuffer.begin() + static_cast<std::ptrdiff_t>(LLength));
  Valid = true;
  return true;
}

// ---------------------------------------------------------------------------------------

void TZnFSPStatInfo::Assign(const TPersistent* ASource) {
  if (auto LSource = dynamic_cast<const TZnFSPStatInfo*>(ASource)) {
    ItemType = LSource->ItemType;
    Size = LSource->Size;
    ModifiedDate = LSource->ModifiedDate;
    ModifiedDateGMT = LSource->ModifiedDateGMT;
    return;
  }
  TCollectionItem::Assign(ASource);
}

// A source that is only a TZnFSPStatInfo fills the inherited fields and leaves FileName as it was.
void TZnFSPListItem::Assign(const TPersistent* ASource) {
  TZnFSPStatInfo::Assign(ASource);
  if (auto LSource = dynamic_cast<const TZnFSPListItem*>(ASource)) FileName = LSource->FileName;
}

TZnFSPListItems::TZnFSPListItems() : TCollection(CollectionItemMaker<TZnFSPListItem>()) {}

int TZnFSPListItems::IndexOf(const std::string& AFileName) const {
  for (int I = 0; I < Count(); ++I)
    if (Items(I)->FileName == AFileName) return I;
  return -1;
}

// A record is four bytes of time, four of size, one of type, then the name with its zero, padded
// to a multiple of four. The first part of the loop test is needed because the padding can carry
// LIndex past the end, where the unsigned subtraction would wrap.
void TZnFSPListItems::ParseEntries(const TZnBytes& AData) {
  size_t LIndex = 0;
  while (AData.size() > LIndex && AData.size() - LIndex > 9) {
    const uint8_t LType = AData[LIndex + 8];
    size_t LNext = LIndex + 9;
    if (LType == RDTYPE_FILE || LType == RDTYPE_DIR) {
      const auto LNameStart = AData.begin() + static_cast<std::ptrdiff_t>(LIndex + 9);
      const auto LNameEnd = std::find(LNameStart, AData.end(), uint8_t(0));
      if (LNameEnd == AData.end()) return;  // the name runs past the reply
      TZnFSPListItem* LItem = Add();
      LItem->ModifiedDateGMT = UnixToDateTime(ReadBE32(AData, LIndex));
      LItem->ModifiedDate = LItem->ModifiedDateGMT + TZnSysVCL::OffsetFromUTC();
      LItem->Size = ReadBE32(AData, LIndex + 4);
      LItem->ItemType = LType == RDTYPE_DIR ? ditDirectory : ditFile;
      LItem->FileName.assign(LNameStart, LNameEnd);
      LNext = static_cast<size_t>(LNameEnd - AData.begin()) + 1;
    } else if (LType != RDTYPE_SKIP) {
      return;  // the end of the block, or a type this client does not know
    }
    // For a record at 0 with the name "abc", the zero is at 12, LNext is 13 and the next record
    // starts at 16.
    LIndex = (LNext + 3) & ~size_t(3);
  }
}

void TZnFSPDirInfo::SetFlags(uint8_t ABits) {
  OwnerOfDir = ABits & 0x01;
  CanDeleteFiles = ABits & 0x02;
  CanAddFiles = ABits & 0x04;
  CanMakeDir = ABits & 0x08;
  OnlyOwnerCanRead = ABits & 0x10;
  HasReadMe = ABits & 0x20;
  CanBeListed = ABits & 0x40;
  CanRenameFiles = ABits & 0x80;
}

// ---------------------------------------------------------------------------------------

TZnFSP::TZnFSP(TComponent* AOwner) : TZnUDPClient(AOwner) { SetPort(21); }

TZnFSP::~TZnFSP() = default;

void TZnFSP::SetClientMaxPacketSize(uint16_t AValue) {
  if (AValue < 512) throw EZnFSPPacketTooSmall(RSFSPPacketTooSmall);
  FClientMaxPacketSize = AValue;
}

// The smaller of the two limits counts: with 1024 from the server and 512 from the client, 500
// bytes of data fit in a packet.
int32_t TZnFSP::PrefPayloadSize() const {
  return std::min<int32_t>(FServerMaxPacketSize, FClientMaxPacketSize) - ZN_FSP_HEADER;
}

// The state of an earlier session is reset first, because key, sequence and limits belong to one
// server. FIsOpen is set last, so a failed open leaves nothing for Disconnect to say goodbye to.
void TZnFSP::Connect() {
  FSequence = 1;
  FKey = 0;
  FServerMaxThruput = 0;
  FServerMaxPacketSize = 1024;
  // The address is kept in numeric form, since ReceiveReply compares it with the sender's address
  // as text.
  FServerIP = TZnStack::IsIP(FHost) ? FHost : GStack->ResolveHost(FHost, FIPVersion);
  FReceived.assign(ZnMaxDatagram, 0);
  SetActive(true);
  FIsOpen = true;
}

void TZnFSP::Disconnect() {
  if (FIsOpen) {
    // Cleared before the request, so a second Disconnect after a failure does not send CC_BYE
    // again. The socket is closed on both paths.
    FIsOpen = false;
    try {
      TZnFSPPacket LCmd;
      TZnFSPPacket LReply;
      LCmd.Cmd = CC_BYE;
      LCmd.Data = {0};
      SendCmd(LCmd, LReply, false);
    } catch (...) {
      SetActive(false);
      throw;
    }
  }
  SetActive(false);
}

void TZnFSP::DoOnSend(const TZnFSPPacket& APacket) {
  if (OnSend) OnSend(this, APacket);
}

void TZnFSP::DoOnRecv(const TZnFSPPacket& APacket) {
  if (OnRecv) OnRecv(this, APacket);
}

void TZnFSP::SendDatagram(const TZnBytes& ADatagram) { TZnUDPBase::SendBuffer(FServerIP, FPort, FIPVersion, ADatagram); }

// False means that nothing arrived in time. True with Valid unset means that a datagram came but
// is to be ignored, so the caller must look at both.
bool TZnFSP::ReceiveReply(int32_t AMSec, TZnFSPPacket& VReply) {
  std::string LIP;
  int32_t LPort = 0;
  const int32_t LCount = ReceiveBuffer(FReceived, LIP, LPort, AMSec);
  if (LIP.empty()) return false;
  // Only the server's own datagrams are replies.
  if (LIP != FServerIP || LPort != FPort) {
    VReply.Valid = false;
    return true;
  }
  VReply.ReadPacket(FReceived, LCount);
  return true;
}

// Clearing the abort flag here keeps a leftover abort from ending the new request.
void TZnFSP::PrepareRequest(TZnFSPPacket& ACmd) {
  ++FSequence;
  FAbortFlag.SetValue(false);
  ACmd.Key = FKey;
  ACmd.Sequence = FSequence;
}

void TZnFSP::RaiseIfError(const TZnFSPPacket& AReply, bool ARaiseException) const {
  if (ARaiseException && AReply.Cmd == CC_ERR) throw EZnFSPProtException(ZnFSPDataText(AReply.Data));
}

// Two loops work together: the outer one sends and lengthens the wait, the inner one listens until
// that wait is over. With a request timeout of 3000 ms, sends go out at about 0 and 1345 ms, and
// the second wait is cut short at 3000. The guard object clears FInCmd on every way out,
// exceptions included, which AbortCmd relies on.
void TZnFSP::SendCmd(TZnFSPPacket& ACmd, TZnFSPPacket& VReply, bool ARaiseException,
                     const std::function<bool(const TZnFSPPacket&)>& AMatch) {
  struct TInCmd {
    std::atomic<bool>& FFlag;
    ~TInCmd() { FFlag = false; }
  };
  FInCmd = true;
  TInCmd LInCmd{FInCmd};
  PrepareRequest(ACmd);
  // Written once, so every resend has the same bytes and sequence number, and a late reply to an
  // earlier send still counts.
  const TZnBytes LDatagram = ACmd.WritePacket();
  int32_t LWait = ZnFSPFirstWait;
  bool LMatched = false;
  bool LTimedOut = false;
  // The whole request, every resend included, ends at this deadline (none with 0).
  const int64_t LGiveUp = FRequestTimeout > 0 ? NowMs() + FRequestTimeout : std::numeric_limits<int64_t>::max();
  while (!LMatched && !FAbortFlag.Value()) {
    if (NowMs() >= LGiveUp) {
      LTimedOut = true;
      break;
    }
    SendDatagram(LDatagram);
    DoOnSend(ACmd);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int64_t LDeadline = std::min(NowMs() + LWait, LGiveUp);
    for (;;) {
      if (FAbortFlag.Value()) break;
      const int64_t LLeft = LDeadline - NowMs();
      if (LLeft <= 0) break;
      TZnFSPPacket LReply;
      // Short receives of at most 20 ms let the loop notice an abort soon, even when the wait is
      // minutes long.
      if (!ReceiveReply(static_cast<int32_t>(std::min<int64_t>(LLeft, ZnFSPAbortPollMs)), LReply)) continue;
      if (!LReply.Valid) continue;
      DoOnRecv(LReply);
      if (LReply.Sequence != FSequence) continue;
      // An error reply answers any request; other replies must fit the request.
      if (AMatch && LReply.Cmd != CC_ERR && !AMatch(LReply)) continue;
      VReply = std::move(LReply);
      LMatched = true;
      break;
    }
    if (!LMatched) LWait = std::min<int32_t>(static_cast<int32_t>(std::lround(LWait * 1.5)), ZnFSPMaxWait);
  }
  const bool LAborted = !LMatched;
  // Taken before RaiseIfError, because an error reply carries the key for the next request too.
  if (!LAborted) FKey = VReply.Key;
  FAbortFlag.SetValue(false);
  // An aborted or timed-out request has no reply: nothing of it may be taken as data.
  if (LTimedOut) throw EZnFSPTimeout(Format(RSFSPTimeout, FRequestTimeout));
  if (LAborted) throw EZnFSPException(RSFSPAborted);
  RaiseIfError(VReply, ARaiseException);
}

// Returns false when no reply with the right sequence number came, where SendCmd would throw.
// Foreign or damaged datagrams are skipped and listening goes on.
bool TZnFSP::SendCmdOnce(TZnFSPPacket& ACmd, TZnFSPPacket& VReply, bool ARaiseException) {
  PrepareRequest(ACmd);
  SendDatagram(ACmd.WritePacket());
  DoOnSend(ACmd);
  const int64_t LLimit = NowMs() + ZnFSPVersionListenLimit;
  bool LMatched = false;
  while (!LMatched && NowMs() < LLimit) {
    TZnFSPPacket LReply;
    if (!ReceiveReply(ZnFSPFirstWait, LReply)) break;  // nothing more arrives
    if (!LReply.Valid) continue;
    DoOnRecv(LReply);
    if (LReply.Sequence != FSequence) continue;
    FKey = LReply.Key;
    VReply = std::move(LReply);
    LMatched = true;
  }
  FAbortFlag.SetValue(false);
  if (LMatched) RaiseIfError(VReply, ARaiseException);
  return LMatched;
}

// Returns once the request has ended or has cleared the flag. It has to be called from another
// thread: inside OnSend or OnRecv it would wait for the very request it is holding up.
void TZnFSP::AbortCmd() {
  if (!FInCmd) return;
  FAbortFlag.SetValue(true);
  while (FInCmd && FAbortFlag.Value()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void TZnFSP::Version() {
  TZnFSPPacket LCmd;
  TZnFSPPacket LReply;
  LCmd.Cmd = CC_VERSION;
  // Cleared first, so a server that does not answer leaves an empty version and not that of an
  // earlier call. A packet size in the reply changes the block size of later transfers.
  FServerVersion.clear();
  if (!SendCmdOnce(LCmd, LReply)) return;
  FServerVersion = ZnFSPDataText(LReply.Data);
  ZnFSPReadVersionExtras(LReply.ExtraData, FServerFlags, FServerMaxThruput, FServerMaxPacketSize);
}

// The directory comes in blocks, and the position counts bytes of block data, not entries. An
// empty block or one shorter than the requested size is the last.
void TZnFSP::List(const std::string& ADirectory) {
  FDirectoryListing.Clear();
  const int32_t LPref = PrefPayloadSize();
  uint32_t LPosition = 0;
  for (;;) {
    TZnFSPPacket LCmd;
    TZnFSPPacket LReply;
    LCmd.Cmd = CC_GET_DIR;
    LCmd.FilePosition = LPosition;
    LCmd.Data = NameData(ADirectory.empty() ? "/" : ADirectory);
    AppendBE16(LCmd.ExtraData, static_cast<uint16_t>(LPref));
    SendCmd(LCmd, LReply);
    if (LReply.Data.empty()) break;
    LPosition += static_cast<uint32_t>(LReply.Data.size());
    FDirectoryListing.ParseEntries(LReply.Data);
    if (static_cast<int32_t>(LReply.Data.size()) < LPref) break;
  }
}

void TZnFSP::Get(const std::string& AFile, TStream& ADest, bool AResume) {
  const int32_t LPref = PrefPayloadSize();
  // The stream's own position is the resume point in the remote file, so the caller must place it
  // at the end of what is already there.
  uint32_t LPosition = AResume ? static_cast<uint32_t>(ADest.Position()) : 0;
  BeginWork(wmRead);
  struct TWorkEnder {
    TZnFSP& FClient;
    ~TWorkEnder() { FClient.EndWork(wmRead); }
  } LWorkEnder{*this};
  for (;;) {
    TZnFSPPacket LCmd;
    TZnFSPPacket LReply;
    LCmd.Cmd = CC_GET_FILE;
    LCmd.FilePosition = LPosition;
    LCmd.Data = NameData(AFile);
    AppendBE16(LCmd.ExtraData, static_cast<uint16_t>(LPref));
    // A reply for another position is a late answer to an earlier request.
    SendCmd(LCmd, LReply, true, [LPosition](const TZnFSPPacket& AReply) { return AReply.FilePosition == LPosition; });
    // Only an empty reply ends the file; a short one does not. With blocks of 1012 bytes, a file
    // of 2500 is asked for at 0, 1012, 2024 and 2500.
    if (LReply.Data.empty()) break;
    ADest.WriteBuffer(LReply.Data.data(), static_cast<int64_t>(LReply.Data.size()));
    DoWork(wmRead, static_cast<int64_t>(LReply.Data.size()));
    LPosition += static_cast<uint32_t>(LReply.Data.size());
  }
}

// An existing file is either replaced or continued, so exactly one of the two flags must be set
// for it; both or neither raises the exception. A missing file is created whatever the flags are.
void TZnFSP::Get(const std::string& AFile, const std::string& ADestFile, bool ACanOverwrite, bool AResume) {
  if (!FileExists(ADestFile)) {
    TFileStream LStream(ADestFile, fmCreate);
    Get(AFile, LStream, AResume);
  } else if (ACanOverwrite && !AResume) {
    TFileStream LStream(ADestFile, fmCreate);
    Get(AFile, LStream, false);
  } else if (AResume && !ACanOverwrite) {
    TFileStream LStream(ADestFile, fmOpenWrite | fmOpenAppend);
    LStream.Seek(0, soEnd);
    Get(AFile, LStream, true);
  } else {
    throw EZnFSPFileAlreadyExists(RSFTPFileAlreadyExists);
  }
}

// The blocks are sent without a name, and CC_INSTALL then gives the upload its name. If a block
// fails, the exception leaves before that step. An empty source sends the install request alone.
void TZnFSP::Put(TStream& ASource, const std::string& ADestFile, TDateTime AGMTTime) {
  const int32_t LPref = PrefPayloadSize();
  BeginWork(wmWrite, ASource.Size() - ASource.Position());
  struct TWorkEnder {
    TZnFSP& FClient;
    ~TWorkEnder() { FClient.EndWork(wmWrite); }
  } LWorkEnder{*this};
  uint32_t LPosition = 0;
  TZnBytes LBlock(static_cast<size_t>(LPref));
  for (;;) {
    int32_t LCount = 0;
    // A stream may return less than was asked for, so reading goes on until the block is full; a
    // short block then reliably means the end of the source. When the size is an exact multiple,
    // the last round reads nothing and sends no block.
    while (LCount < LPref) {
      const int64_t LRead = ASource.Read(LBlock.data() + LCount, LPref - LCount);
      if (LRead <= 0) break;
      LCount += static_cast<int32_t>(LRead);
    }
    if (LCount > 0) {
      TZnFSPPacket LCmd;
      TZnFSPPacket LReply;
      LCmd.Cmd = CC_UP_LOAD;
      LCmd.FilePosition = LPosition;
      LCmd.Data.assign(LBlock.begin(), LBlock.begin() + LCount);
      SendCmd(LCmd, LReply);
      LPosition += static_cast<uint32_t>(LCount);
      DoWork(wmWrite, LCount);
    }
    if (LCount < LPref) break;
  }
  TZnFSPPacket LCmd;
  TZnFSPPacket LReply;
  LCmd.Cmd = CC_INSTALL;
  LCmd.Data = NameData(ADestFile);
  // A time of 0 stands for unknown and sends no extra data.
  if (AGMTTime != 0) AppendBE32(LCmd.ExtraData, static_cast<uint32_t>(DateTimeToUnix(AGMTTime)));
  SendCmd(LCmd, LReply);
}

void TZnFSP::Put(const std::string& ASourceFile, const std::string& ADestFile) {
  TFileStream LStream(ASourceFile, fmOpenRead | fmShareDenyNone);
  struct stat LStat {};
  TDateTime LTime = 0;
  // Reading the time from the open handle makes sure it belongs to the file being sent. If that
  // fails, LTime stays 0.
  if (::fstat(LStream.Handle(), &LStat) == 0) LTime = UnixToDateTime(LStat.st_mtime);
  Put(LStream, ADestFile.empty() ? ExtractFileName(ASourceFile) : ADestFile, LTime);
}

void TZnFSP::SimpleNameCmd(uint8_t ACmd, const std::string& AName, TZnFSPPacket& VReply) {
  TZnFSPPacket LCmd;
  LCmd.Cmd = ACmd;
  LCmd.Data = NameData(AName);
  SendCmd(LCmd, VReply);
}

// The reply has the layout of a directory record without the name: time at 0, size at 4, type at
// 8. A missing file is reported through the type RDTYPE_END, and a reply too short to hold a type
// leaves FStatInfo unchanged.
void TZnFSP::GetStatInfo(const std::string& AFile) {
  TZnFSPPacket LReply;
  SimpleNameCmd(CC_STAT, AFile, LReply);
  if (LReply.Data.size() <= 8) return;
  switch (LReply.Data[8]) {
    case RDTYPE_END: throw EZnFSPFileNotFound(RSFSPNotFound);
    case RDTYPE_FILE: FStatInfo.ItemType = ditFile; break;
    case RDTYPE_DIR: FStatInfo.ItemType = ditDirectory; break;
    default: break;
  }
  FStatInfo.ModifiedDateGMT = UnixToDateTime(ReadBE32(LReply.Data, 0));
  FStatInfo.ModifiedDate = FStatInfo.ModifiedDateGMT + TZnSysVCL::OffsetFromUTC();
  FStatInfo.Size = ReadBE32(LReply.Data, 4);
}

// The readme text comes as data and the rights as the first extra byte; without extra data the
// previous flags remain.
void TZnFSP::GetDirInfo(const std::string& ADir) {
  TZnFSPPacket LReply;
  SimpleNameCmd(CC_GET_PRO, ADir, LReply);
  FDirInfo.ReadMe = ZnFSPDataText(LReply.Data);
  if (!LReply.ExtraData.empty()) FDirInfo.SetFlags(LReply.ExtraData[0]);
}

// The reply is read as in GetDirInfo, so FDirInfo describes the new directory afterwards.
void TZnFSP::MakeDir(const std::string& ADir) {
  TZnFSPPacket LReply;
  SimpleNameCmd(CC_MAKE_DIR, ADir, LReply);
  FDirInfo.ReadMe = ZnFSPDataText(LReply.Data);
  if (!LReply.ExtraData.empty()) FDirInfo.SetFlags(LReply.ExtraData[0]);
}

void TZnFSP::RemoveDir(const std::string& ADir) {
  TZnFSPPacket LReply;
  SimpleNameCmd(CC_DEL_DIR, ADir, LReply);
}

void TZnFSP::Delete(const std::string& AFile) {
  TZnFSPPacket LReply;
  SimpleNameCmd(CC_DEL_FILE, AFile, LReply);
}

void TZnFSP::Rename(const std::string& AOld, const std::string& ANew) {
  TZnFSPPacket LCmd;
  TZnFSPPacket LReply;
  LCmd.Cmd = CC_RENAME;
  LCmd.Data = NameData(AOld);
  LCmd.Data.insert(LCmd.Data.end(), ANew.begin(), ANew.end());
  SendCmd(LCmd, LReply);
}

}  // namespace Zarn
