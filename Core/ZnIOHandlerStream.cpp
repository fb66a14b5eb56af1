#include <Zarn/Core/ZnIOHandlerStream.h>

#include <algorithm>

namespace Zarn {

namespace {
constexpr int64_t CStreamBlockSize = 32768;
}

TZnIOHandlerStream::TZnIOHandlerStream(TComponent* AOwner) : TZnIOHandler(AOwner) {}

TZnIOHandlerStream::TZnIOHandlerStream(TComponent* AOwner, TStream* AReceiveStream, TStream* ASendStream)
    : TZnIOHandler(AOwner) {
  if (AReceiveStream && !ASendStream) {
    FStreamType = stRead;
  } else if (ASendStream && !AReceiveStream) {
    FStreamType = stWrite;
  }
  SetReceiveStream(AReceiveStream);
  SetSendStream(ASendStream);
}

TZnIOHandlerStream::~TZnIOHandlerStream() {
  if (FFreeStreams) FreeStreamObjects();
}

void TZnIOHandlerStream::FreeStreamObjects() {
  if (FSendStream != FReceiveStream) delete FSendStream;
  delete FReceiveStream;
  FReceiveStream = nullptr;
  FSendStream = nullptr;
}

void TZnIOHandlerStream::SetReceiveStream(TStream* AValue) {
  if (AValue) FReceiveStream = AValue;
}

void TZnIOHandlerStream::SetSendStream(TStream* AValue) {
  if (AValue) FSendStream = AValue;
}

void TZnIOHandlerStream::Open() {
  TZnIOHandler::Open();
  if (!OnGetStreams) return;
  TStream* LReceive = FReceiveStream;
  TStream* LSend = FSendStream;
  OnGetStreams(this, LReceive, LSend);
  // Streams the handler owns and the event replaced would otherwise be lost.
  if (FFreeStreams) {
    if (FReceiveStream != LReceive && FReceiveStream != LSend) delete FReceiveStream;
    if (FSendStream != LSend && FSendStream != LReceive && FSendStream != FReceiveStream) delete FSendStream;
  }
  FReceiveStream = LReceive;
  FSendStream = LSend;
}

void TZnIOHandlerStream::Close() {
  TZnIOHandler::Close();
  if (FFreeStreams) FreeStreamObjects();
}

bool TZnIOHandlerStream::Connected() {
  switch (FStreamType) {
    case stRead:
      return FReceiveStream != nullptr;
    case stWrite:
      return FSendStream != nullptr;
    case stReadWrite:
      break;
  }
  return FReceiveStream != nullptr && FSendStream != nullptr;
}

bool TZnIOHandlerStream::Readable(int32_t AMSec) {
  (void)AMSec;
  return FReceiveStream && FReceiveStream->Position() < FReceiveStream->Size();
}

int32_t TZnIOHandlerStream::ReadFromSource(bool ARaiseExceptionIfDisconnected, int32_t ATimeout,
                                           bool ARaiseExceptionOnTimeout) {
  (void)ARaiseExceptionIfDisconnected, (void)ATimeout, (void)ARaiseExceptionOnTimeout;
  int32_t LCount = 0;
  if (FReceiveStream) {
    const int64_t LLeft = FReceiveStream->Size() - FReceiveStream->Position();
    const int32_t LWanted = static_cast<int32_t>(std::clamp<int64_t>(LLeft, 0, CStreamBlockSize));
    if (LWanted > 0 && FIntercept == nullptr) {
      // Straight into the input buffer's free tail.
      const int64_t LRead = FReceiveStream->Read(FInputBuffer->ReserveTail(LWanted), LWanted);
      LCount = static_cast<int32_t>(std::clamp<int64_t>(LRead, 0, LWanted));
      FInputBuffer->CommitTail(LCount);
    } else if (LWanted > 0) {
      TZnBytes LBlock(static_cast<size_t>(LWanted));
      LBlock.resize(static_cast<size_t>(std::max<int64_t>(0, FReceiveStream->Read(LBlock.data(), LWanted))));
      if (!LBlock.empty()) {
        InterceptReceive(LBlock);
        LCount = static_cast<int32_t>(LBlock.size());
        if (LCount > 0) FInputBuffer->Write(std::move(LBlock));
      }
    }
  }
  // The end of the receive stream (or having none) is the peer's orderly close: reads that
  // wait for more data then end with EZnConnClosedGracefully instead of waiting forever.
  if (LCount == 0 && (!FReceiveStream || FReceiveStream->Position() >= FReceiveStream->Size())) {
    FClosedGracefully = true;
  }
  return LCount;
}

void TZnIOHandlerStream::CheckForDisconnect(bool ARaiseExceptionIfDisconnected, bool AIgnoreBuffer) {
  if (!FReceiveStream && !FSendStream) FClosedGracefully = true;
  if (FClosedGracefully && ARaiseExceptionIfDisconnected && (AIgnoreBuffer || InputBufferIsEmpty())) {
    RaiseConnClosedGracefully();
  }
}

void TZnIOHandlerStream::CheckForDataOnSource(int32_t ATimeout) {
  // What the stream holds is all there will be: a read takes the next block of it, and one
  // at its end reports the orderly close, so that a wait for text that never comes ends.
  if (FReceiveStream && !FClosedGracefully) ReadFromSource(false, ATimeout, false);
}

void TZnIOHandlerStream::WriteDirect(TZnBytes& ABuffer) {
  if (!FReceiveStream && !FSendStream) RaiseConnClosedGracefully();
  TZnIOHandler::WriteDirect(ABuffer);
  if (FSendStream && !ABuffer.empty()) FSendStream->WriteBuffer(ABuffer.data(), static_cast<int64_t>(ABuffer.size()));
}

}  // namespace Zarn
