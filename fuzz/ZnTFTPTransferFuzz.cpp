// Datagrams a trivial file transfer peer may send: the server's request reader raises only
// its own exceptions, names and modes stay inside the datagram; the receiving state
// machine writes only the block after the last one, never more than the block size, and
// nothing once the transfer is done; the sending machine's packets stay within the block
// size and only the acknowledgement of the current block moves it on.
//
// Input: one request datagram, then datagrams fed to both machines, each prefixed by one
// length byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <Zarn/Protocols/FileTransfer/ZnTrivialFTPBase.h>

namespace {

using namespace Zarn;

TZnBytes NextDatagram(const uint8_t*& VData, size_t& VSize) {
  if (VSize == 0) return {};
  const size_t LLength = std::min<size_t>(VData[0], VSize - 1);
  TZnBytes LResult(VData + 1, VData + 1 + LLength);
  VData += 1 + LLength;
  VSize -= 1 + LLength;
  return LResult;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const uint8_t* LData = AData;
  size_t LSize = ASize;
  const TZnBytes LRequestBytes = NextDatagram(LData, LSize);
  try {
    const TZnTFTPRequest LRequest =
        ZnReadTFTPRequest(LRequestBytes, static_cast<int32_t>(LRequestBytes.size()), "10.0.0.1", 69);
    if (LRequest.FileName.size() > LRequestBytes.size()) abort();
    if (LRequest.BlockSize < 0 || LRequest.BlockSize > 999999) abort();
  } catch (const EZnTFTPException&) {
  } catch (...) {
    abort();
  }

  // A small block size, so that short inputs reach every state.
  const int32_t LBlockSize = 8;
  TMemoryStream LReceived;
  TZnTFTPDataReceiver LReceiver(LReceived, LBlockSize);
  TStringStream LSource(std::string(40, 's'));
  TZnTFTPDataSender LSender(LSource, LBlockSize);
  LSender.NextBlock();
  while (LSize > 0) {
    const TZnBytes LPacket = NextDatagram(LData, LSize);
    const int64_t LBefore = LReceived.Size();
    const uint16_t LBlockBefore = LReceiver.Block();
    const bool LDoneBefore = LReceiver.Done();
    try {
      const auto LResult = LReceiver.Accept(LPacket, static_cast<int32_t>(LPacket.size()), "unexpected");
      const int64_t LGrown = LReceived.Size() - LBefore;
      if (LResult == TZnTFTPDataReceiver::drWritten) {
        if (LDoneBefore || LGrown != static_cast<int64_t>(LPacket.size()) - 4 || LGrown > LBlockSize) abort();
        if (LGrown > 0 && std::memcmp(LReceived.Memory() + LBefore, LPacket.data() + 4, size_t(LGrown)) != 0) abort();
        if (LReceiver.Block() == LBlockBefore) abort();
      } else if (LGrown != 0 || LReceiver.Block() != LBlockBefore) {
        abort();
      }
    } catch (const EZnTFTPIllegalOperation&) {
      if (LReceived.Size() != LBefore) abort();
    } catch (...) {
      abort();
    }
    const uint16_t LSent = LSender.Block();
    if (LSender.IsAckOfCurrent(LPacket, static_cast<int32_t>(LPacket.size()))) {
      if (LPacket.size() < 4 || LPacket[1] != 4) abort();
      if (!LSender.Last()) LSender.NextBlock();
    } else if (LSender.Block() != LSent) {
      abort();
    }
    if (LSender.Packet().size() > size_t(LBlockSize) + 4) abort();
  }
  return 0;
}
