/*
 * Holds the process-wide tables of decoder and encoder kinds, and the line reading that the
 * decoders share. Registration and lookup calls first pass through EnsureMessageCodersRegistered,
 * which enters the library's own kinds once, and then work on a table under its lock. A decoder is
 * found either by name or by showing a line to the registered kinds in turn until one accepts it.
 * The decoder so made pulls its lines through ReadLn, which reads from a connection or from a
 * plain stream and applies the same length limit to both.
 */
#include <Zarn/Protocols/Mail/ZnMessageCoder.h>

#include <mutex>
#include <utility>
#include <vector>

#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnResourceStringsCore.h>
#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Core/ZnTCPStream.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Protocols/Mail/ZnMessageCoderMIME.h>
#include <Zarn/Protocols/Mail/ZnMessageCoderQuotedPrintable.h>
#include <Zarn/Protocols/Mail/ZnMessageCoderUUE.h>
#include <Zarn/Protocols/Mail/ZnMessageCoderXXE.h>
#include <Zarn/Protocols/Mail/ZnMessageCoderYenc.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {

// Entries are added and not removed, and each info sits behind its own unique_ptr. The raw
// pointers given out by Find and Snapshot therefore stay valid after the lock is released, even
// when the vector grows and moves its items.
template <class TInfo>
struct TRegistry {
  std::mutex FLock;
  std::vector<std::pair<std::string, std::unique_ptr<TInfo>>> FItems;

  // A name that is already present is not refused: Find goes on returning the earlier entry, while
  // Snapshot lists both.
  void Add(const std::string& AName, std::unique_ptr<TInfo> AInfo) {
    std::lock_guard<std::mutex> LGuard(FLock);
    FItems.emplace_back(AName, std::move(AInfo));
  }
  TInfo* Find(const std::string& AName) {
    std::lock_guard<std::mutex> LGuard(FLock);
    for (auto& LItem : FItems)
      if (SameText(LItem.first, AName)) return LItem.second.get();
    return nullptr;
  }
  // The pointers are copied so that callers can run virtual methods of the infos without holding
  // the lock; an info that registered something from there would otherwise block on FLock.
  std::vector<TInfo*> Snapshot() {
    std::lock_guard<std::mutex> LGuard(FLock);
    std::vector<TInfo*> LResult;
    for (auto& LItem : FItems) LResult.push_back(LItem.second.get());
    return LResult;
  }
};

// Being local to the function, the table is built on first use, so a registration made from
// another file's static initialiser finds it ready.
TRegistry<TZnMessageDecoderInfo>& Decoders() {
  static TRegistry<TZnMessageDecoderInfo> GDecoders;
  return GDecoders;
}

TRegistry<TZnMessageEncoderInfo>& Encoders() {
  static TRegistry<TZnMessageEncoderInfo> GEncoders;
  return GEncoders;
}

// True on the thread that runs the start-up routine, whose registrations must not wait
// for the start-up itself.
thread_local bool GRegistering = false;

/// Registers the library's coder kinds, in this order: UUE, XXE, MIME, QP, yEnc. Each coder
/// module adds its registration call here.
void RegisterStandardMessageCoders() {
  RegisterMessageCoderUUE();
  RegisterMessageCoderXXE();
  RegisterMessageCoderMIME();
  RegisterMessageCoderQuotedPrintable();
  RegisterMessageCoderYenc();
}

// The registrations made by the start-up routine come back here through RegisterDecoder and
// RegisterEncoder. GRegistering lets them pass, since entering call_once again with the same flag
// on the same thread would deadlock. Other threads wait in call_once until the tables are filled.
void EnsureMessageCodersRegistered() {
  static std::once_flag GOnce;
  if (GRegistering) return;
  std::call_once(GOnce, [] {
    GRegistering = true;
    try {
      RegisterStandardMessageCoders();
    } catch (...) {
      // An exception leaves GOnce unset, so the next call runs the routine again; with the mark
      // still set, this thread would skip it.
      GRegistering = false;
      throw;
    }
    GRegistering = false;
  });
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Registries

void TZnMessageDecoderList::RegisterDecoder(const std::string& AMessageCoderName,
                                            std::unique_ptr<TZnMessageDecoderInfo> ADecoderInfo) {
  // The library's kinds go in first, so a decoder registered by the program is asked after them.
  EnsureMessageCodersRegistered();
  Decoders().Add(AMessageCoderName, std::move(ADecoderInfo));
}

TZnMessageDecoderInfo* TZnMessageDecoderList::ByName(const std::string& AName) {
  EnsureMessageCodersRegistered();
  TZnMessageDecoderInfo* LInfo = Decoders().Find(AName);
  if (!LInfo) EZnException::Toss(std::string(RSMessageDecoderNotFound) + ": " + AName);
  return LInfo;
}

std::unique_ptr<TZnMessageDecoder> TZnMessageDecoderList::CheckForStart(TZnMessage* ASender, const std::string& ALine) {
  EnsureMessageCodersRegistered();
  // The first match wins, so a kind that accepts almost any line hides the ones registered after
  // it.
  for (TZnMessageDecoderInfo* LInfo : Decoders().Snapshot())
    if (auto LDecoder = LInfo->CheckForStart(ASender, ALine)) return LDecoder;
  return nullptr;
}

void TZnMessageEncoderInfo::InitializeHeaders(TZnMessage* AMsg) { (void)AMsg; }

void TZnMessageEncoderList::RegisterEncoder(const std::string& AMessageEncoderName,
                                            std::unique_ptr<TZnMessageEncoderInfo> AEncoderInfo) {
  EnsureMessageCodersRegistered();
  Encoders().Add(AMessageEncoderName, std::move(AEncoderInfo));
}

TZnMessageEncoderInfo* TZnMessageEncoderList::ByName(const std::string& AName) {
  EnsureMessageCodersRegistered();
  TZnMessageEncoderInfo* LInfo = Encoders().Find(AName);
  if (!LInfo) EZnException::Toss(std::string(RSMessageEncoderNotFound) + ": " + AName);
  return LInfo;
}

// ---------------------------------------------------------------------------------------
// TZnMessageDecoder

TZnMessageDecoder::TZnMessageDecoder(TComponent* AOwner) : TZnComponent(AOwner) {}

TZnMessageDecoder::~TZnMessageDecoder() {
  // Decoders that share one source stream must not both keep this flag set, or the stream is
  // deleted twice.
  if (FFreeSourceStream) delete FInputStream;
}

std::string TZnMessageDecoder::ReadLn(const std::string& ATerminator) {
  EZnException::IfNotAssigned(FInputStream, "No input stream");
  if (auto* LTCP = dynamic_cast<TZnTCPStream*>(FInputStream)) {
    TZnIOHandler* LHandler = LTCP->Connection()->IOHandler();
    EZnException::IfNotAssigned(LHandler, "No I/O handler");
    std::string LLine;
    // Starts as true so that at least one piece is read.
    bool LWasSplit = true;
    while (LWasSplit) {
      LLine += LHandler->ReadLnSplit(LWasSplit, ATerminator);
      // An expired read is no empty line: a stalled peer must not end a part early.
      if (LHandler->ReadLnTimedOut()) EZnReadTimeout::Toss(RSReadTimeout);
      // The pieces are joined only up to the limit, so a peer that never ends its line
      // cannot grow it without bound.
      if (FMaxLineLength > 0 && LLine.size() > static_cast<size_t>(FMaxLineLength))
        EZnReadLnMaxLineLengthExceeded::Toss(RSReadLnMaxLineLengthExceeded);
    }
    return LLine;
  }
  // One byte more than the limit is requested, so an overlong line shows up as too long below
  // instead of being cut silently: with a limit of 10, 11 bytes come back and are refused. MaxInt
  // is left out because adding one would overflow.
  const int32_t LLimit = FMaxLineLength > 0 && FMaxLineLength < MaxInt ? FMaxLineLength + 1 : -1;
  // The end of the data ends a reader that is still waiting for its end line.
  std::string LLine = ReadLnFromStream(FInputStream, LLimit, true);
  if (FMaxLineLength > 0 && LLine.size() > static_cast<size_t>(FMaxLineLength))
    EZnReadLnMaxLineLengthExceeded::Toss(RSReadLnMaxLineLengthExceeded);
  return LLine;
}

// ---------------------------------------------------------------------------------------
// TZnMessageEncoder

TZnMessageEncoder::TZnMessageEncoder(TComponent* AOwner) : TZnComponent(AOwner) {}

void TZnMessageEncoder::Encode(const std::string& AFilename, TStream& ADest) {
  TFileStream LStream(AFilename, fmOpenRead);
  Encode(LStream, ADest);
}

}  // namespace Zarn
