/*
 * Builds and reads trivial file transfer packets and decides, block by block, what a transfer
 * writes or sends next. The readers take the received length beside the buffer and stop at the
 * smaller of that and the buffer's size, so one large buffer can serve many datagrams without old
 * bytes being read. Sender and receiver count blocks in 16 bits that wrap, and both take a block
 * shorter than the block size as the end of the data. The size must therefore be settled before
 * the first block moves.
 */
#include <Zarn/Protocols/FileTransfer/ZnTrivialFTPBase.h>

#include <algorithm>

#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Rtl/SysUtils.h>

namespace Zarn {

namespace {

// The high byte goes first: 258 is stored as 1, 2.
void AppendWord(TZnBytes& VPacket, uint16_t AValue) {
  VPacket.push_back(static_cast<uint8_t>(AValue >> 8));
  VPacket.push_back(static_cast<uint8_t>(AValue & 0xFF));
}

void AppendText(TZnBytes& VPacket, const std::string& AText) {
  VPacket.insert(VPacket.end(), AText.begin(), AText.end());
  VPacket.push_back(0);
}

}  // namespace

std::string ZnTFTPModeToStr(TZnTFTPMode AMode) { return AMode == tfNetAscii ? "netascii" : "octet"; }

uint16_t ZnTFTPOpcode(const TZnBytes& APacket, int32_t ALength) { return ZnTFTPWord(APacket, ALength, 0); }

// The result 0 also stands for a missing number, while block 0 and error code 0 are real values. A
// caller that must tell them apart checks the length itself, as IsAckOfCurrent does.
uint16_t ZnTFTPWord(const TZnBytes& APacket, int32_t ALength, int32_t AIndex) {
  const int32_t LLength = std::min<int32_t>(ALength, static_cast<int32_t>(APacket.size()));
  if (AIndex < 0 || AIndex + 2 > LLength) return 0;
  return static_cast<uint16_t>((APacket[static_cast<size_t>(AIndex)] << 8) | APacket[static_cast<size_t>(AIndex) + 1]);
}

std::string ZnTFTPReadText(const TZnBytes& APacket, int32_t ALength, int32_t& VIndex) {
  const int32_t LLength = std::min<int32_t>(ALength, static_cast<int32_t>(APacket.size()));
  std::string LResult;
  if (VIndex < 0) VIndex = 0;
  // Text without a terminator is returned as far as it goes. From an index inside the packet at
  // least one byte is consumed, even for an empty text, which is what lets the option loop in
  // ZnReadTFTPRequest come to an end.
  while (VIndex < LLength && APacket[static_cast<size_t>(VIndex)] != 0) {
    LResult.push_back(static_cast<char>(APacket[static_cast<size_t>(VIndex)]));
    ++VIndex;
  }
  if (VIndex < LLength) ++VIndex;  // the zero byte
  return LResult;
}

TZnBytes MakeRequestPacket(uint16_t AOpcode, const std::string& AFileName, TZnTFTPMode AMode, int32_t ABlockSize) {
  TZnBytes LPacket;
  LPacket.reserve(AFileName.size() + 32);
  AppendWord(LPacket, AOpcode);
  AppendText(LPacket, AFileName);
  AppendText(LPacket, ZnTFTPModeToStr(AMode));
  if (ABlockSize > 0) {
    AppendText(LPacket, sBlockSize);
    AppendText(LPacket, std::to_string(ABlockSize));
  }
  return LPacket;
}

TZnBytes MakeDataPacket(uint16_t ABlock, const uint8_t* AData, int32_t ACount) {
  TZnBytes LPacket;
  // A negative count is taken as 0, since the cast to size_t could turn a negative sum into a huge
  // reservation.
  LPacket.reserve(static_cast<size_t>(ZN_TFTP_DATA_HEADER + std::max(ACount, 0)));
  AppendWord(LPacket, TFTP_DATA);
  AppendWord(LPacket, ABlock);
  // Without data the packet is the bare 4-byte header, which ends a transfer whose length is a
  // multiple of the block size.
  if (ACount > 0) LPacket.insert(LPacket.end(), AData, AData + ACount);
  return LPacket;
}

TZnBytes MakeAckPacket(uint16_t ABlock) {
  TZnBytes LPacket;
  AppendWord(LPacket, TFTP_ACK);
  AppendWord(LPacket, ABlock);
  return LPacket;
}

TZnBytes MakeOptionAckPacket(int32_t ABlockSize) {
  TZnBytes LPacket;
  AppendWord(LPacket, TFTP_OACK);
  AppendText(LPacket, sBlockSize);
  AppendText(LPacket, std::to_string(ABlockSize));
  return LPacket;
}

TZnBytes MakeErrorPacket(uint16_t AErrorCode, const std::string& AMessage) {
  TZnBytes LPacket;
  AppendWord(LPacket, TFTP_ERROR);
  AppendWord(LPacket, AErrorCode);
  // A zero byte inside the text would end it early for the peer: the text stops there.
  AppendText(LPacket, AMessage.substr(0, AMessage.find('\0')));
  return LPacket;
}

TZnBytes MakeErrorPacket(const std::exception& AException) {
  return MakeErrorPacket(ZnTFTPErrorCodeOf(AException), AException.what());
}

// The casts also match classes derived from the ones named. This is the inverse of
// ZnRaiseTFTPError: a new code needs an entry in both, or its exception goes out as code 0.
uint16_t ZnTFTPErrorCodeOf(const std::exception& AException) {
  if (dynamic_cast<const EZnTFTPFileNotFound*>(&AException)) return ErrFileNotFound;
  if (dynamic_cast<const EZnTFTPAccessViolation*>(&AException)) return ErrAccessViolation;
  if (dynamic_cast<const EZnTFTPAllocationExceeded*>(&AException)) return ErrAllocationExceeded;
  if (dynamic_cast<const EZnTFTPIllegalOperation*>(&AException)) return ErrIllegalOperation;
  if (dynamic_cast<const EZnTFTPUnknownTransferID*>(&AException)) return ErrUnknownTransferID;
  if (dynamic_cast<const EZnTFTPFileAlreadyExists*>(&AException)) return ErrFileAlreadyExists;
  if (dynamic_cast<const EZnTFTPNoSuchUser*>(&AException)) return ErrNoSuchUser;
  if (dynamic_cast<const EZnTFTPOptionNegotiationFailed*>(&AException)) return ErrOptionNegotiationFailed;
  return ErrUndefined;
}

void ZnRaiseTFTPError(uint16_t AErrorCode, const std::string& AMessage) {
  switch (AErrorCode) {
    case ErrFileNotFound: throw EZnTFTPFileNotFound(AMessage);
    case ErrAccessViolation: throw EZnTFTPAccessViolation(AMessage);
    case ErrAllocationExceeded: throw EZnTFTPAllocationExceeded(AMessage);
    case ErrIllegalOperation: throw EZnTFTPIllegalOperation(AMessage);
    case ErrUnknownTransferID: throw EZnTFTPUnknownTransferID(AMessage);
    case ErrFileAlreadyExists: throw EZnTFTPFileAlreadyExists(AMessage);
    case ErrNoSuchUser: throw EZnTFTPNoSuchUser(AMessage);
    case ErrOptionNegotiationFailed: throw EZnTFTPOptionNegotiationFailed(AMessage);
    default: throw EZnTFTPException(AMessage);
  }
}

void ZnRaiseTFTPErrorPacket(const TZnBytes& APacket, int32_t ALength) {
  // The message follows the opcode and the error code, two bytes each. A packet cut off before the
  // code yields 0 and an empty text, and so a plain EZnTFTPException.
  int32_t LIndex = 4;
  const std::string LMessage = ZnTFTPReadText(APacket, ALength, LIndex);
  ZnRaiseTFTPError(ZnTFTPWord(APacket, ALength, 2), LMessage);
}

TZnTFTPRequest ZnReadTFTPRequest(const TZnBytes& APacket, int32_t ALength, const std::string& APeerIP,
                                 int32_t APeerPort) {
  TZnTFTPRequest LRequest;
  const int32_t LLength = std::min<int32_t>(ALength, static_cast<int32_t>(APacket.size()));
  LRequest.Opcode = ZnTFTPOpcode(APacket, LLength);
  // A packet too short for an opcode reads as 0 and is refused here too.
  if (LRequest.Opcode != TFTP_RRQ && LRequest.Opcode != TFTP_WRQ)
    throw EZnTFTPIllegalOperation(Format(RSTFTPUnexpectedOp, APeerIP, APeerPort));
  int32_t LIndex = 2;
  LRequest.FileName = ZnTFTPReadText(APacket, LLength, LIndex);
  // A request that ends after the file name gives an empty mode, which is refused below.
  const std::string LMode = ZnTFTPReadText(APacket, LLength, LIndex);
  if (SameText(LMode, "octet") || SameText(LMode, "binary")) {
    LRequest.Mode = tfOctet;
  } else if (SameText(LMode, "netascii")) {
    LRequest.Mode = tfNetAscii;
  } else {
    throw EZnTFTPIllegalOperation(Format(RSTFTPUnsupportedTrxMode, LMode));
  }
  // Options come as name and value pairs; only "blksize" is known, the others are left
  // unanswered, as the option rules ask.
  while (LIndex < LLength) {
    const std::string LName = ZnTFTPReadText(APacket, LLength, LIndex);
    const std::string LValue = ZnTFTPReadText(APacket, LLength, LIndex);
    if (!SameText(LName, sBlockSize)) continue;
    // A repeated option replaces the earlier one even when its value is unusable: "1024" followed
    // by "abc" leaves 0.
    LRequest.BlockSize = 0;
    // At most six digits keep std::stoi in range (999999 at the most), and the digit test keeps
    // out the signs and blanks it would accept. The protocol's bounds are not applied here.
    if (!LValue.empty() && LValue.size() <= 6 &&
        std::all_of(LValue.begin(), LValue.end(), [](char C) { return C >= '0' && C <= '9'; }))
      LRequest.BlockSize = std::stoi(LValue);
  }
  return LRequest;
}

TZnTFTPDataReceiver::TResult TZnTFTPDataReceiver::Accept(const TZnBytes& APacket, int32_t ALength,
                                                         const std::string& AUnexpected) {
  const int32_t LLength = std::min<int32_t>(ALength, static_cast<int32_t>(APacket.size()));
  const int32_t LCount = LLength - ZN_TFTP_DATA_HEADER;
  if (LCount < 0 || LCount > FBlockSize) throw EZnTFTPIllegalOperation(AUnexpected);
  const uint16_t LNumber = ZnTFTPWord(APacket, LLength, 2);
  // Some peers go on from 65535 to 1 rather than 0.
  const bool LNext = LNumber == static_cast<uint16_t>(FBlock + 1) || (FBlock == 65535 && LNumber == 1 && FAnyData);
  if (LNext && !FDone) {
    // The write comes before the state changes, so a write that raises leaves the block uncounted.
    if (LCount > 0) FStream.WriteBuffer(APacket.data() + ZN_TFTP_DATA_HEADER, LCount);
    FBlock = LNumber;
    FLastCount = LCount;
    FAnyData = true;
    // With 512-byte blocks, 1024 bytes arrive as 512, 512 and 0, and only the empty third block
    // sets FDone.
    FDone = LCount < FBlockSize;
    return drWritten;
  }
  // FBlock is 0 before anything is written, so without FAnyData a stray block 0 would pass for a
  // repeat and be acknowledged.
  return FAnyData && LNumber == FBlock ? drRepeat : drIgnored;
}

int32_t TZnTFTPDataSender::NextBlock() {
  // Sized on each call, because SetBlockSize may have changed the size since construction.
  FData.resize(static_cast<size_t>(std::max(FBlockSize, 0)));
  int32_t LCount = 0;
  // A stream may return less than was asked for. Stopping there would send a short block, which
  // the peer takes for the end of the data, so reading goes on until the block is full or the
  // stream gives nothing more.
  while (LCount < FBlockSize) {
    const int64_t LRead = FStream.Read(FData.data() + LCount, FBlockSize - LCount);
    if (LRead <= 0) break;
    LCount += static_cast<int32_t>(LRead);
  }
  // Wraps from 65535 to 0, the number the receiver's 16-bit cast expects next.
  ++FBlock;
  FStarted = true;
  // A stream that ends exactly on a block boundary is not known to be finished yet: the next call
  // makes an empty block, and that one is the last.
  FLast = LCount < FBlockSize;
  FPacket = MakeDataPacket(FBlock, FData.data(), LCount);
  return LCount;
}

bool TZnTFTPDataSender::IsAckOfCurrent(const TZnBytes& APacket, int32_t ALength) const {
  // The length test matters while FBlock is 0, before the first block or after a wrap: a truncated
  // ACK would read as block 0 and match.
  return ZnTFTPOpcode(APacket, ALength) == TFTP_ACK && ALength >= 4 && ZnTFTPWord(APacket, ALength, 2) == FBlock;
}

}  // namespace Zarn
