#include <Zarn/Core/ZnIOHandler.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <typeinfo>
#include <vector>

#include <Zarn/Core/ZnResourceStringsCore.h>
#include <Zarn/System/ZnStack.h>
#include <Zarn/System/ZnStreamVCL.h>

namespace Zarn {

namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';
// The unterminated bytes at which a line read starts to gather the line outside the input
// buffer. Below it a line is cheaper left in the buffer and copied out once: gathering costs
// allocations and fresh memory of its own at every line.
constexpr int32_t CGatherSize = 1 << 20;

struct TZnIOHandlerRegistry {
  std::mutex FLock;
  std::vector<TZnIOHandlerClass> FClasses;  // in registration order
  TZnIOHandlerClass FDefault;
};

// Made on first use: descendants register from their own modules' start-up code.
TZnIOHandlerRegistry& Registry() {
  static TZnIOHandlerRegistry LRegistry;
  return LRegistry;
}

[[noreturn]] void RaiseNotInstalled(const char* AClassName) {
  EZnException::Toss(Format(RSIOHandlerTypeNotInstalled, AClassName));
}

// Whether the ACount bytes at AOffset may be the start of a line end still arriving: a
// proper prefix of the terminator or, for the LF terminator, the CR that precedes it.
bool MayStartLineEnd(const TZnBuffer& ABuffer, int32_t AOffset, int32_t ACount, const std::string& ATerminator,
                     bool ADropsCR) {
  if (ADropsCR) return ACount == 1 && ABuffer.PeekByte(AOffset) == uint8_t(CR);
  if (ACount >= static_cast<int32_t>(ATerminator.size())) return false;
  for (int32_t LIndex = 0; LIndex < ACount; ++LIndex) {
    if (ABuffer.PeekByte(AOffset + LIndex) != uint8_t(ATerminator[static_cast<size_t>(LIndex)])) return false;
  }
  return true;
}

// Appends ACount bytes to AText. Its storage grows as the input buffer's does, doubling
// while small and by a quarter once large, so that a long line gathered here holds little
// more than itself (and, while it moves to larger storage, little more than twice).
void AppendGathered(std::string& AText, const uint8_t* AData, int32_t ACount) {
  const size_t LNeeded = AText.size() + static_cast<size_t>(ACount);
  if (LNeeded > AText.capacity()) {
    constexpr size_t CLargeText = size_t(1) << 20;
    const size_t LCapacity = AText.capacity();
    // New storage of the size wanted, filled and swapped in: a string's own growth would at
    // least double it.
    std::string LLarger;
    LLarger.reserve(std::max(LNeeded, LCapacity + (LCapacity < CLargeText ? LCapacity : LCapacity / 4)));
    LLarger.append(AText);
    AText.swap(LLarger);
  }
  AText.append(reinterpret_cast<const char*>(AData), static_cast<size_t>(ACount));
}

// The memory of a plain memory or string stream for ACount bytes at APosition, grown to
// hold them; nullptr for any other stream (a class derived from them may watch its writes).
uint8_t* StreamMemoryAt(TStream* AStream, int64_t APosition, int32_t ACount) {
  const std::type_info& LClass = typeid(*AStream);
  if (LClass != typeid(TMemoryStream) && LClass != typeid(TStringStream)) return nullptr;
  if (AStream->Size() < APosition + ACount) AStream->SetSize(APosition + ACount);
  return LClass == typeid(TMemoryStream) ? static_cast<TMemoryStream*>(AStream)->Memory() + APosition
                                         : static_cast<TStringStream*>(AStream)->Memory() + APosition;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Registry

void TZnIOHandler::RegisterIOHandler(const TZnIOHandlerClass& AClass) {
  TZnIOHandlerRegistry& LRegistry = Registry();
  std::lock_guard LGuard(LRegistry.FLock);
  if (std::find(LRegistry.FClasses.begin(), LRegistry.FClasses.end(), AClass) == LRegistry.FClasses.end()) {
    LRegistry.FClasses.push_back(AClass);
  }
}

void TZnIOHandler::SetDefaultClass(const TZnIOHandlerClass& AClass) {
  {
    TZnIOHandlerRegistry& LRegistry = Registry();
    std::lock_guard LGuard(LRegistry.FLock);
    LRegistry.FDefault = AClass;
  }
  RegisterIOHandler(AClass);
}

TZnIOHandlerClass TZnIOHandler::DefaultClass() {
  TZnIOHandlerRegistry& LRegistry = Registry();
  std::lock_guard LGuard(LRegistry.FLock);
  return LRegistry.FDefault;
}

std::unique_ptr<TZnIOHandler> TZnIOHandler::MakeDefaultIOHandler(TComponent* AOwner) {
  const TZnIOHandlerClass LClass = DefaultClass();
  if (!LClass.Assigned()) RaiseNotInstalled("TZnIOHandler");
  return LClass.Create(AOwner);
}

std::unique_ptr<TZnIOHandler> TZnIOHandler::MakeIOHandler(const TZnIOHandlerClass& ABaseType, TComponent* AOwner) {
  TZnIOHandlerClass LFound;
  {
    TZnIOHandlerRegistry& LRegistry = Registry();
    std::lock_guard LGuard(LRegistry.FLock);
    // The most recently registered class of the wanted kind wins.
    for (auto LIt = LRegistry.FClasses.rbegin(); LIt != LRegistry.FClasses.rend(); ++LIt) {
      if (LIt->InheritsFrom(ABaseType)) {
        LFound = *LIt;
        break;
      }
    }
  }
  if (!LFound.Assigned()) RaiseNotInstalled(ABaseType.ClassName());
  return LFound.Create(AOwner);
}

// ---------------------------------------------------------------------------------------
// Life

TZnIOHandler::TZnIOHandler(TComponent* AOwner) : TZnComponent(AOwner) {}

TZnIOHandler::~TZnIOHandler() { TZnIOHandler::Close(); }

void TZnIOHandler::Notification(TComponent* AComponent, TOperation AOperation) {
  TZnComponent::Notification(AComponent, AOperation);
  if (AOperation == opRemove && AComponent == FIntercept) FIntercept = nullptr;
}

std::string TZnIOHandler::GetDestination() const { return FDestination; }

void TZnIOHandler::SetDestination(const std::string& AValue) { FDestination = AValue; }

void TZnIOHandler::SetHost(const std::string& AValue) { FHost = AValue; }

void TZnIOHandler::SetPort(int32_t AValue) { FPort = AValue; }

void TZnIOHandler::SetIntercept(TZnConnectionIntercept* AValue) {
  if (AValue == FIntercept) return;
  if (FIntercept != nullptr) RemoveFreeNotification(FIntercept);
  FIntercept = AValue;
  if (FIntercept != nullptr) FreeNotification(FIntercept);
}

bool TZnIOHandler::Readable(int32_t AMSec) {
  (void)AMSec;
  return false;
}

void TZnIOHandler::AfterAccept() {}

void TZnIOHandler::Open() {
  FOpened = false;
  FClosedGracefully = false;
  FRecvBuffer = std::make_unique<TZnBuffer>();
  // Read progress counts bytes as they are consumed, not as they arrive; while no work
  // block is open anywhere there is nothing to count (a line read touches no work state).
  FInputBuffer = std::make_unique<TZnBuffer>([this](TObject*, int32_t ABytes) {
    if (AnyWorkOpen()) DoWork(wmRead, ABytes);
  });
  FOpened = true;
}

void TZnIOHandler::Close() {
  // Once per open: a closed handler that is closed again (or destroyed, or closed by a
  // second thread at the same time) stays quiet.
  if (FOpened.exchange(false) && FIntercept != nullptr) FIntercept->Disconnect();
}

void TZnIOHandler::CloseGracefully() { FClosedGracefully = true; }

bool TZnIOHandler::Connected() {
  CheckForDisconnect(false, false);
  return FOpened && FInputBuffer && (FInputBuffer->Size() > 0 || !FClosedGracefully);
}

void TZnIOHandler::RaiseConnClosedGracefully() { throw EZnConnClosedGracefully(); }

void TZnIOHandler::InterceptReceive(TZnBytes& ABuffer) {
  if (FIntercept != nullptr) FIntercept->Receive(ABuffer);
}

// ---------------------------------------------------------------------------------------
// Writes

void TZnIOHandler::Write(TZnBytes ABuffer) {
  if (ABuffer.empty()) return;
  if (!FWriteBuffer) {
    WriteDirect(ABuffer);
    return;
  }
  FWriteBuffer->Write(std::move(ABuffer));
  // Every whole threshold goes at once, so the buffer holds less than the threshold after
  // any write and is compacted once per write, not once per threshold.
  if (FWriteBufferThreshold > 0 && FWriteBuffer->Size() >= FWriteBufferThreshold) {
    WriteBufferFlush(FWriteBuffer->Size() - FWriteBuffer->Size() % FWriteBufferThreshold);
  }
}

void TZnIOHandler::WriteDirect(TZnBytes& ABuffer) {
  // The source's orderly close ends reading only (the peer may still be reading the
  // replies to what it sent before its close): the check runs while the source is open.
  if (!FClosedGracefully) CheckForDisconnect(true, true);
  if (FIntercept != nullptr) FIntercept->Send(ABuffer);
}

int32_t TZnIOHandler::ReceiveDirect(void* ABuffer, int32_t ACount) {
  (void)ABuffer, (void)ACount;
  return -1;
}

int64_t TZnIOHandler::TransferStream(TStream* AStream, int64_t ACount, TZnBytes& VHead) {
  (void)AStream, (void)ACount, (void)VHead;
  return 0;
}

void TZnIOHandler::Write(const std::string& AOut) {
  if (!AOut.empty()) Write(ToBytes(AOut, enANSI));
}

void TZnIOHandler::WriteLn(const std::string& AOut) {
  // The line and its CR LF are made the bytes to send at once, with no string between.
  TZnBytes LBytes;
  LBytes.reserve(AOut.size() + 2);
  LBytes.assign(AOut.begin(), AOut.end());
  LBytes.push_back(uint8_t(CR));
  LBytes.push_back(uint8_t(LF));
  Write(std::move(LBytes));
}

void TZnIOHandler::Write(char AValue) { Write(ToBytes(AValue)); }

void TZnIOHandler::Write(int16_t AValue, bool AConvert) {
  if (AConvert) AValue = static_cast<int16_t>(GStack->HostToNetwork(static_cast<uint16_t>(AValue)));
  Write(ToBytes(AValue));
}

void TZnIOHandler::Write(int32_t AValue, bool AConvert) {
  if (AConvert) AValue = static_cast<int32_t>(GStack->HostToNetwork(static_cast<uint32_t>(AValue)));
  Write(ToBytes(AValue));
}

void TZnIOHandler::Write(uint32_t AValue, bool AConvert) {
  if (AConvert) AValue = GStack->HostToNetwork(AValue);
  Write(ToBytes(AValue));
}

void TZnIOHandler::Write(int64_t AValue, bool AConvert) {
  if (AConvert) AValue = GStack->HostToNetwork(AValue);
  Write(ToBytes(AValue));
}

void TZnIOHandler::Write(TStrings* AValue, bool AWriteLinesCount) {
  ZN_ASSERT(AValue != nullptr, "string list is not assigned");
  const auto LWriteLines = [&] {
    if (AWriteLinesCount) Write(static_cast<int32_t>(AValue->Count()), true);
    for (int LIndex = 0; LIndex < AValue->Count(); ++LIndex) WriteLn(AValue->Get(LIndex));
  };
  // Inside the caller's buffering the lines join its buffer; otherwise they are gathered
  // for this call and sent together.
  if (WriteBufferingActive()) {
    LWriteLines();
    return;
  }
  // The count and the lines, each with its CR LF, go in one send.
  const int LCount = AValue->Count();
  const auto* LList = typeid(*AValue) == typeid(TStringList) ? static_cast<const TStringList*>(AValue) : nullptr;
  TZnBytes LBytes;
  if (AWriteLinesCount) {
    LBytes = ToBytes(static_cast<int32_t>(GStack->HostToNetwork(static_cast<uint32_t>(LCount))));
  }
  const auto LAppend = [&LBytes](const std::string& ALine) {
    LBytes.insert(LBytes.end(), ALine.begin(), ALine.end());
    LBytes.push_back(uint8_t(CR));
    LBytes.push_back(uint8_t(LF));
  };
  if (LList != nullptr) {
    size_t LSize = LBytes.size();
    for (int LIndex = 0; LIndex < LCount; ++LIndex) LSize += LList->GetRef(LIndex).size() + 2;
    LBytes.reserve(LSize);
    for (int LIndex = 0; LIndex < LCount; ++LIndex) LAppend(LList->GetRef(LIndex));
  } else {
    for (int LIndex = 0; LIndex < AValue->Count(); ++LIndex) LAppend(AValue->Get(LIndex));
  }
  if (!LBytes.empty()) WriteDirect(LBytes);
}

void TZnIOHandler::Write(TStream* AStream, int64_t ASize, bool AWriteByteCount) {
  ZN_ASSERT(AStream != nullptr, "stream is not assigned");
  if (ASize < 0) {
    ASize = AStream->Size() - AStream->Position();
  } else if (ASize == 0) {
    AStream->SetPosition(0);
    ASize = AStream->Size();
  }
  if (ASize > MaxInt && !FLargeStream) throw EZnIoHandlerRequiresLargeStream();

  // The byte count, in network order, goes first.
  TZnBytes LCount;
  if (AWriteByteCount) {
    LCount = FLargeStream ? ToBytes(GStack->HostToNetwork(ASize))
                          : ToBytes(GStack->HostToNetwork(static_cast<uint32_t>(ASize)));
  }
  // Inside the caller's write buffering the bytes join its buffer; otherwise each chunk is
  // sent as it is read, so that the memory held stays one chunk whatever the stream's size.
  const bool LDirect = !WriteBufferingActive();
  BeginWork(wmWrite, ASize);
  try {
    int64_t LRemaining = ASize;
    const size_t LChunkSize = static_cast<size_t>(std::max(1, FSendBufferSize));
    if (!LDirect) {
      if (!LCount.empty()) Write(std::move(LCount));
      LCount.clear();
    } else if (LRemaining > static_cast<int64_t>(LChunkSize)) {
      // More than a chunk may go by the kernel's file transfer, after the count.
      LRemaining -= TransferStream(AStream, LRemaining, LCount);
    }
    TZnBytes LChunk;
    while (LRemaining > 0) {
      // The count shares the first chunk, so that a short stream goes in one send.
      const size_t LPrefix = LCount.size();
      const size_t LWanted = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(LChunkSize), LRemaining));
      LChunk.resize(LPrefix + LWanted);
      if (LPrefix > 0) {
        std::copy(LCount.begin(), LCount.end(), LChunk.begin());
        LCount.clear();
      }
      const int64_t LRead = AStream->Read(LChunk.data() + LPrefix, static_cast<int64_t>(LWanted));
      if (LRead <= 0) EZnNoDataToRead::Toss(RSNoDataToRead);
      LChunk.resize(LPrefix + static_cast<size_t>(LRead));
      if (LDirect) {
        WriteDirect(LChunk);
      } else {
        Write(std::move(LChunk));
      }
      LRemaining -= LRead;
    }
    // An empty stream still sends its count.
    if (!LCount.empty()) Write(std::move(LCount));
  } catch (...) {
    EndWork(wmWrite);
    throw;
  }
  EndWork(wmWrite);
}

int64_t TZnIOHandler::WriteFile(const std::string& AFile, bool AEnableTransferFile) {
  (void)AEnableTransferFile;
  if (!FileExists(AFile)) EZnFileNotFound::Toss(Format(RSFileNotFound, AFile));
  TReadFileExclusiveStream LStream(AFile);
  Write(&LStream, 0, false);
  return LStream.Size();
}

void TZnIOHandler::WriteRFCStrings(TStrings* AStrings, bool AWriteTerminator) {
  ZN_ASSERT(AStrings != nullptr, "string list is not assigned");
  for (int LIndex = 0; LIndex < AStrings->Count(); ++LIndex) {
    const std::string LLine = AStrings->Get(LIndex);
    // A line that starts with the terminator's dot gets a second one (dot-stuffing).
    WriteLn(!LLine.empty() && LLine[0] == '.' ? "." + LLine : LLine);
  }
  if (AWriteTerminator) WriteLn(".");
}

// ---------------------------------------------------------------------------------------
// Write buffering

void TZnIOHandler::WriteBufferOpen(int32_t AThreshold) {
  if (FWriteBuffer) {
    FWriteBuffer->Clear();
  } else if (FSpareWriteBuffer) {
    FWriteBuffer = std::move(FSpareWriteBuffer);
  } else {
    FWriteBuffer = std::make_unique<TZnBuffer>();
  }
  FWriteBufferThreshold = AThreshold;
}

void TZnIOHandler::WriteBufferFlush(int32_t AByteCount) {
  if (!FWriteBuffer || FWriteBuffer->Size() == 0) return;
  TZnBytes LBytes;
  FWriteBuffer->ExtractToBytes(LBytes, AByteCount < 0 ? -1 : std::min(AByteCount, FWriteBuffer->Size()));
  WriteDirect(LBytes);
}

void TZnIOHandler::WriteBufferClose() {
  try {
    WriteBufferFlush(-1);
  } catch (...) {
    FWriteBuffer.reset();
    throw;
  }
  ParkWriteBuffer();
}

void TZnIOHandler::ParkWriteBuffer() {
  if (!FWriteBuffer) return;
  // Emptied, back to a new buffer's settings, and kept for the next open.
  FWriteBuffer->OnBytesRemoved = nullptr;
  FWriteBuffer->Clear();
  FWriteBuffer->SetGrowthFactor(TZnBuffer::CDefaultGrowthFactor);
  FWriteBuffer->SetDefaultEncoding(TZnBuffer::CDefaultEncoding);
  FSpareWriteBuffer = std::move(FWriteBuffer);
}

void TZnIOHandler::WriteBufferCancel() {
  WriteBufferClear();
  WriteBufferClose();
}

void TZnIOHandler::WriteBufferClear() {
  if (FWriteBuffer) FWriteBuffer->Clear();
}

// ---------------------------------------------------------------------------------------
// Reads

std::string TZnIOHandler::ReadLn(const std::string& ATerminator, int32_t ATimeout, int32_t AMaxLineLength) {
  ZN_ASSERT(FInputBuffer != nullptr, "the I/O handler is not open");
  // The common case first: a whole LF-terminated line within the limit is in the buffer,
  // found with one search and copied once, straight into the result. A line read whole
  // leaves the buffer empty, so the next one comes with the next read: as in the waiting
  // read, the source is checked and read once, then searched. Without an overall time-out
  // the waiting read, starting over, finds whatever that read left.
  if (ATerminator.size() <= 1 && (ATerminator.empty() || ATerminator[0] == LF)) {
    for (bool LRead = false;; LRead = true) {
      TZnBuffer& LBuffer = *FInputBuffer;
      const int32_t LSize = LBuffer.Size();
      const char* const LData = reinterpret_cast<const char*>(LBuffer.UnreadBytes());
      const void* const LHit = LSize > 0 ? std::memchr(LData, LF, static_cast<size_t>(LSize)) : nullptr;
      if (LHit != nullptr) {
        const int32_t LFeed = static_cast<int32_t>(static_cast<const char*>(LHit) - LData);
        const int32_t LLength = LFeed > 0 && LData[LFeed - 1] == CR ? LFeed - 1 : LFeed;
        const int32_t LMax = AMaxLineLength < 0 ? FMaxLineLength : AMaxLineLength;
        if (LMax <= 0 || LLength <= LMax) {
          FReadLnWasSplit = false;
          FReadLnTimedOut = false;
          return LBuffer.ExtractText(LLength, LFeed + 1);
        }
      }
      if (LRead || LSize != 0 || ATimeout >= 0) break;
      FReadLnWasSplit = false;
      FReadLnTimedOut = false;
      CheckForDisconnect(true, true);
      if (ReadFromSource(true, ATimeout, false) == -1 && FInputBuffer->Size() == 0) {
        FReadLnTimedOut = true;
        return std::string();
      }
    }
  }
  return ReadLnWaiting(ATerminator, ATimeout, AMaxLineLength);
}

std::string TZnIOHandler::ReadLnWaiting(const std::string& ATerminator, int32_t ATimeout, int32_t AMaxLineLength) {
  if (AMaxLineLength < 0) AMaxLineLength = FMaxLineLength;
  const std::string& LTerminator = ATerminator.empty() ? CLineFeed : ATerminator;
  const int32_t LTermLength = static_cast<int32_t>(LTerminator.size());
  // With the LF terminator a CR before it belongs to the line end, not to the line.
  const bool LDropsCR = LTermLength == 1 && LTerminator[0] == LF;
  FReadLnWasSplit = false;
  FReadLnTimedOut = false;
  const uint32_t LStart = ATimeout >= 0 ? Ticks() : 0;

  // A long line leaves the input buffer while it arrives: its bytes gather in LHead, so the
  // buffer stays the size of a few receives and the line is never held twice (once in the
  // buffer, once as the result). The last bytes stay behind, as they may start the line
  // end. A line that may end in an exception is not moved: it stays in the buffer whole.
  const bool LMayGather = AMaxLineLength <= 0 || FMaxLineAction == maSplit;
  const int32_t LKeep = std::max(LTermLength - 1, LDropsCR ? 1 : 0);
  std::string LHead;
  // Bytes gathered for a line that is not read after all (a time-out, a failure) go back to
  // the head of the buffer, where the next read finds them.
  struct TGathered {
    TZnIOHandler& FHandler;
    std::string& FHead;
    bool FTaken = false;
    ~TGathered() {
      if (FTaken || FHead.empty() || !FHandler.FInputBuffer) return;
      FHandler.FInputBuffer->Prepend(FHead.data(), static_cast<int32_t>(FHead.size()));
    }
  } LGathered{*this, LHead};
  const auto LTake = [&](std::string&& AResult) {
    LGathered.FTaken = true;
    return std::move(AResult);
  };

  int32_t LSearchStart = 0;
  int32_t LSearchedSize = 0;
  int32_t LTermPos = -1;
  bool LTimedOut = false;
  for (;;) {
    TZnBuffer& LBuffer = *FInputBuffer;
    const int32_t LSize = LBuffer.Size();
    const int32_t LGatheredSize = static_cast<int32_t>(LHead.size());
    // Only the bytes that arrived since the last search are scanned, plus the few before
    // them that may hold the start of a terminator split over two receives.
    if (LSize > LSearchedSize) {
      LTermPos = LTermLength == 1 ? LBuffer.IndexOfByte(uint8_t(LTerminator[0]), LSearchStart)
                                  : LBuffer.IndexOf(LTerminator, LSearchStart);
      LSearchStart = std::max(0, LSize - (LTermLength - 1));
      LSearchedSize = LSize;
    }
    const bool LCRBeforeTerm = LDropsCR && LTermPos > 0 && LBuffer.UnreadBytes()[LTermPos - 1] == uint8_t(CR);
    if (AMaxLineLength > 0) {
      // The limit is on the line's text: bytes past it are allowed only as its line end.
      // (Gathered bytes never pass the limit: the bytes kept behind hold any excess.)
      const int32_t LRoom = AMaxLineLength - LGatheredSize;
      const bool LTooLong =
          LTermPos >= 0 ? LTermPos - (LCRBeforeTerm ? 1 : 0) > LRoom
                        : LSize > LRoom && !MayStartLineEnd(LBuffer, LRoom, LSize - LRoom, LTerminator, LDropsCR);
      if (LTooLong) {
        if (FMaxLineAction == maException) {
          EZnReadLnMaxLineLengthExceeded::Toss(RSReadLnMaxLineLengthExceeded);
        }
        FReadLnWasSplit = true;
        if (LHead.empty()) return LBuffer.Extract(LRoom);
        AppendGathered(LHead, LBuffer.UnreadBytes(), LRoom);
        LBuffer.Remove(LRoom);
        return LTake(std::move(LHead));
      }
    }
    if (LTermPos >= 0) {
      const int32_t LTextLength = LTermPos - (LCRBeforeTerm ? 1 : 0);
      if (LHead.empty()) return LBuffer.ExtractText(LTextLength, LTermPos + LTermLength);
      AppendGathered(LHead, LBuffer.UnreadBytes(), LTextLength);
      LBuffer.Remove(LTermPos + LTermLength);
      return LTake(std::move(LHead));
    }
    // Decided only after the bytes of the last read were searched: a line that arrived
    // just as the time ran out is still returned.
    if (LTimedOut) {
      FReadLnTimedOut = true;
      return std::string();
    }
    if (LMayGather && LSize - LKeep >= CGatherSize) {
      const int32_t LMoved = LSize - LKeep;
      AppendGathered(LHead, LBuffer.UnreadBytes(), LMoved);
      LBuffer.Remove(LMoved);
      LSearchStart -= LMoved;
      LSearchedSize -= LMoved;
    }
    CheckForDisconnect(true, true);
    LTimedOut = ReadFromSource(true, ATimeout, false) == -1 ||
                (ATimeout >= 0 && GetTickDiff(LStart, Ticks()) >= static_cast<uint32_t>(ATimeout));
  }
}

std::string TZnIOHandler::ReadLnSplit(bool& AWasSplit, const std::string& ATerminator, int32_t ATimeout,
                                      int32_t AMaxLineLength) {
  struct TActionRestore {
    TZnIOHandler& FHandler;
    TZnMaxLineAction FSaved;
    ~TActionRestore() { FHandler.FMaxLineAction = FSaved; }
  } LRestore{*this, FMaxLineAction};
  FMaxLineAction = maSplit;
  std::string LResult = ReadLn(ATerminator, ATimeout, AMaxLineLength);
  AWasSplit = FReadLnWasSplit;
  return LResult;
}

std::string TZnIOHandler::ReadLnWait(int32_t AFailCount) {
  for (int32_t LAttempt = 0; LAttempt < AFailCount; ++LAttempt) {
    std::string LLine = ReadLn();
    // Most lines have nothing to trim: they are not copied for it.
    if (!LLine.empty() && (uint8_t(LLine.front()) <= ' ' || uint8_t(LLine.back()) <= ' ')) LLine = Trim(LLine);
    if (!LLine.empty()) return LLine;
    // A silent peer would otherwise cost AFailCount time-outs.
    if (FReadLnTimedOut) break;
  }
  return std::string();
}

void TZnIOHandler::ReadBytes(TZnBytes& VBuffer, int32_t AByteCount, bool AAppend) {
  ZN_ASSERT(FInputBuffer != nullptr, "the I/O handler is not open");
  if (AByteCount > 0) {
    while (FInputBuffer->Size() < AByteCount) {
      ReadFromSource(false, -1, true);
      CheckForDisconnect(true, true);
    }
    FInputBuffer->ExtractToBytes(VBuffer, AByteCount, AAppend);
  } else if (AByteCount == -1) {
    ReadFromSource(false, FReadTimeout, false);
    CheckForDisconnect(true, true);
    FInputBuffer->ExtractToBytes(VBuffer, -1, AAppend);
  }
}

std::string TZnIOHandler::ReadString(int32_t ABytes) {
  if (ABytes <= 0) return std::string();
  TZnBytes LBytes;
  ReadBytes(LBytes, ABytes, false);
  return BytesToString(LBytes, 0, ABytes);
}

void TZnIOHandler::ReadStrings(TStrings* AValue, int32_t AReadLinesCount) {
  ZN_ASSERT(AValue != nullptr, "string list is not assigned");
  if (AReadLinesCount <= 0) AReadLinesCount = ReadInteger(true);
  for (int32_t LIndex = 0; LIndex < AReadLinesCount; ++LIndex) AValue->Add(ReadLn());
}

char TZnIOHandler::ReadChar() {
  TZnBytes LBytes;
  ReadBytes(LBytes, 1, false);
  return static_cast<char>(LBytes[0]);
}

int16_t TZnIOHandler::ReadSmallInt(bool AConvert) {
  TZnBytes LBytes;
  ReadBytes(LBytes, 2, false);
  const uint16_t LValue = BytesToWord(LBytes);
  return static_cast<int16_t>(AConvert ? GStack->NetworkToHost(LValue) : LValue);
}

int32_t TZnIOHandler::ReadInteger(bool AConvert) { return static_cast<int32_t>(ReadCardinal(AConvert)); }

uint32_t TZnIOHandler::ReadCardinal(bool AConvert) {
  TZnBytes LBytes;
  ReadBytes(LBytes, 4, false);
  const uint32_t LValue = BytesToCardinal(LBytes);
  return AConvert ? GStack->NetworkToHost(LValue) : LValue;
}

int64_t TZnIOHandler::ReadInt64(bool AConvert) {
  TZnBytes LBytes;
  ReadBytes(LBytes, 8, false);
  const int64_t LValue = BytesToInt64(LBytes);
  return AConvert ? GStack->NetworkToHost(LValue) : LValue;
}

void TZnIOHandler::ReadStream(TStream* AStream, int64_t AByteCount, bool AReadUntilDisconnect) {
  ZN_ASSERT(AStream != nullptr, "stream is not assigned");
  const bool LCountFromPeer = AByteCount == -1 && !AReadUntilDisconnect;
  if (LCountFromPeer) {
    AByteCount = FLargeStream ? ReadInt64(true) : ReadInteger(true);
    if (AByteCount < 0) EZnIoHandler::Toss(Format(RSIOHandlerInvalidByteCount, AByteCount));
  } else if (AByteCount >= 0) {
    // Pre-sizing spares the stream its growth steps. A count the peer sent is not trusted
    // with it, and a caller's count often comes from a peer too (a content length): past
    // CPreSizeLimit the stream grows only with the bytes that actually arrive.
    constexpr int64_t CPreSizeLimit = 1 << 20;
    const int64_t LPosition = AStream->Position();
    AStream->SetSize(LPosition + std::min(AByteCount, CPreSizeLimit));
    AStream->SetPosition(LPosition);
  }

  int64_t LRemaining = AReadUntilDisconnect ? std::numeric_limits<int64_t>::max() : AByteCount;
  BeginWork(wmRead, AReadUntilDisconnect ? 0 : AByteCount);
  const auto LFinish = [&] {
    EndWork(wmRead);
    if (AStream->Size() > AStream->Position()) AStream->SetSize(AStream->Position());
  };
  // What has arrived goes from the input buffer straight to the stream, one receive at a
  // time: no staging block between them. The bytes that did arrive before a read failed
  // still belong to the stream.
  const auto LMoveBuffered = [&] {
    const int32_t LArrived = static_cast<int32_t>(std::min<int64_t>(FInputBuffer->Size(), LRemaining));
    if (LArrived <= 0) return;
    FInputBuffer->ExtractToStream(AStream, LArrived);
    LRemaining -= LArrived;
  };
  // Once the input buffer is drained, the bytes need not pass through it: each receive goes
  // straight into the memory of a memory or string stream, or into one block that the
  // stream then takes in one write.
  const int32_t LChunk = std::max(FRecvBufferSize, 1);
  TZnBytes LBlock;
  bool LDirect = true;
  const auto LReceiveDirect = [&]() -> int32_t {
    const int32_t LWanted = static_cast<int32_t>(std::min<int64_t>(LChunk, LRemaining));
    const int64_t LPosition = AStream->Position();
    uint8_t* LTarget = StreamMemoryAt(AStream, LPosition, LWanted);
    if (LTarget == nullptr) {
      if (LBlock.size() < static_cast<size_t>(LWanted)) LBlock.resize(static_cast<size_t>(LWanted));
      LTarget = LBlock.data();
    }
    const int32_t LReceived = ReceiveDirect(LTarget, LWanted);
    if (LReceived <= 0) return LReceived;
    if (LTarget == LBlock.data()) {
      AStream->WriteBuffer(LTarget, LReceived);
    } else {
      AStream->SetPosition(LPosition + LReceived);
    }
    LRemaining -= LReceived;
    DoWork(wmRead, LReceived);  // bytes read, though they never joined the input buffer
    return LReceived;
  };
  try {
    LMoveBuffered();
    // A receive that arrives straight in the stream tells of the peer's close itself: the
    // loop asks Connected (a receive of its own) only when it reads through the buffer.
    bool LGoOn = LRemaining > 0 && Connected();
    while (LGoOn) {
      try {
        if (FInputBuffer->Size() == 0) {
          const int32_t LReceived = LDirect ? LReceiveDirect() : -1;
          LDirect = LReceived != -1;
          if (!LDirect) ReadFromSource(false, -1, true);
          CheckForDisconnect(true, true);
        }
      } catch (const EZnConnClosedGracefully&) {
        LMoveBuffered();
        if (AReadUntilDisconnect) break;
        throw;
      } catch (...) {
        LMoveBuffered();
        throw;
      }
      LMoveBuffered();
      LGoOn = LRemaining > 0 && (LDirect || Connected());
    }
    // The loop also ends when the connection was already seen closed: a counted stream
    // that came short is the peer's close, not a complete read.
    if (LRemaining > 0 && !AReadUntilDisconnect) RaiseConnClosedGracefully();
  } catch (...) {
    LFinish();
    throw;
  }
  LFinish();
}

std::string TZnIOHandler::AllData() {
  BeginWork(wmRead, 0);
  std::string LResult;
  try {
    if (Connected()) {
      while (ReadFromSource(false, 250, false) != 0) {
      }
    }
  } catch (const Exception&) {
    // The peer's close, or any failure, ends the read; what arrived is the answer.
  }
  try {
    LResult = InputBufferAsString();
  } catch (...) {
    EndWork(wmRead);
    throw;
  }
  EndWork(wmRead);
  return LResult;
}

std::string TZnIOHandler::InputLn(const std::string& AMask, bool AEcho, int32_t ATabWidth, int32_t AMaxLineLength) {
  if (AMaxLineLength < 0) AMaxLineLength = FMaxLineLength;
  const size_t LLimit = AMaxLineLength > 0 ? static_cast<size_t>(AMaxLineLength) : std::string::npos;
  constexpr char BS = 8;
  constexpr char TAB = 9;
  constexpr char ESC = 27;
  std::string LResult;
  for (;;) {
    const char LChar = ReadChar();
    if (LChar == LF) break;
    if (LResult.size() >= LLimit) continue;  // a full line ignores everything up to its end
    switch (LChar) {
      case BS:
        if (!LResult.empty()) {
          LResult.pop_back();
          if (AEcho) Write(std::string("\b \b"));
        }
        break;
      case TAB:
        if (ATabWidth < 1) {
          LResult += TAB;
          if (AEcho) Write(TAB);
        } else {
          const size_t LSpaces = std::min(ATabWidth - LResult.size() % static_cast<size_t>(ATabWidth),
                                          LLimit - LResult.size());
          LResult.append(LSpaces, ' ');
          if (AEcho) Write(std::string(LSpaces, ' '));
        }
        break;
      case CR:
      case ESC:
        break;
      default:
        LResult += LChar;
        if (AEcho) Write(AMask.empty() ? std::string(1, LChar) : AMask);
        break;
    }
  }
  if (AEcho) WriteLn();
  return LResult;
}

std::string TZnIOHandler::WaitFor(const std::string& AString, bool ARemoveFromBuffer, bool AInclusive) {
  ZN_ASSERT(FInputBuffer != nullptr, "the I/O handler is not open");
  // Refused before any wait: the search would refuse it only once bytes arrive, and a silent
  // peer would leave the caller waiting for ever.
  if (AString.empty()) EZnException::Toss(RSBufferMissingTerminator);
  const TZnBytes LBytes = ToBytes(AString, enANSI);
  const int32_t LLength = static_cast<int32_t>(LBytes.size());
  int32_t LSearchStart = 0;
  int32_t LFound = -1;
  for (;;) {
    CheckForDataOnSource(250);
    const int32_t LSize = FInputBuffer->Size();
    if (LSize > LSearchStart) {
      LFound = FInputBuffer->IndexOf(LBytes, LSearchStart);
      if (LFound >= 0) break;
      LSearchStart = std::max(0, LSize - LLength + 1);
    }
    // Once the source has closed the text can no longer arrive, whatever is buffered.
    CheckForDisconnect(true, true);
  }
  if (ARemoveFromBuffer && AInclusive) return FInputBuffer->Extract(LFound + LLength);
  std::string LResult = FInputBuffer->Extract(LFound);
  if (AInclusive) LResult += AString;
  if (ARemoveFromBuffer) FInputBuffer->Remove(LLength);
  return LResult;
}

void TZnIOHandler::Capture(TStream* ADest, const std::string& ADelim, bool AIsRFCMessage) {
  int32_t LLineCount;
  PerformCapture(ADest, LLineCount, ADelim, AIsRFCMessage);
}

void TZnIOHandler::Capture(TStrings* ADest, const std::string& ADelim, bool AIsRFCMessage) {
  int32_t LLineCount;
  PerformCapture(ADest, LLineCount, ADelim, AIsRFCMessage);
}

void TZnIOHandler::Capture(TStream* ADest, int32_t& VLineCount, const std::string& ADelim, bool AIsRFCMessage) {
  PerformCapture(ADest, VLineCount, ADelim, AIsRFCMessage);
}

void TZnIOHandler::Capture(TStrings* ADest, int32_t& VLineCount, const std::string& ADelim, bool AIsRFCMessage) {
  PerformCapture(ADest, VLineCount, ADelim, AIsRFCMessage);
}

void TZnIOHandler::PerformCapture(TObject* ADest, int32_t& VLineCount, const std::string& ADelim,
                                  bool AIsRFCMessage) {
  VLineCount = 0;
  TStrings* LStrings = dynamic_cast<TStrings*>(ADest);
  TStream* LStream = dynamic_cast<TStream*>(ADest);
  if (LStrings == nullptr && LStream == nullptr) EZnObjectTypeNotSupported::Toss(RSObjectTypeNotSupported);
  BeginWork(wmRead, 0);
  try {
    for (;;) {
      std::string LLine = ReadLn();
      // A time-out would otherwise read as an endless run of empty lines.
      if (FReadLnTimedOut) EZnReadTimeout::Toss(RSReadTimeout);
      if (LLine == ADelim) break;
      if (FMaxCapturedLines > 0 && VLineCount >= FMaxCapturedLines) {
        EZnMaxCaptureLineExceeded::Toss(RSMaximumNumberOfCaptureLineExceeded);
      }
      if (AIsRFCMessage && LLine.compare(0, 2, "..") == 0) LLine.erase(0, 1);
      ++VLineCount;
      if (LStrings != nullptr) {
        LStrings->Add(LLine);
      } else {
        LLine += "\r\n";
        LStream->WriteBuffer(LLine.data(), static_cast<int64_t>(LLine.size()));
      }
    }
  } catch (...) {
    EndWork(wmRead);
    throw;
  }
  EndWork(wmRead);
}

std::string TZnIOHandler::InputBufferAsString() {
  return FInputBuffer ? FInputBuffer->Extract(-1) : std::string();
}

void TZnIOHandler::InputBufferToStream(TStream* AStream, int32_t AByteCount) {
  if (FInputBuffer) FInputBuffer->ExtractToStream(AStream, AByteCount);
}

}  // namespace Zarn
