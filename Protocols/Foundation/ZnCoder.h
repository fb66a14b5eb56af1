#pragma once
// The base encoder and decoder components and the one-call helpers EncodeString and
// DecodeString. Text is one byte per character throughout.

#include <cstdint>
#include <string>

#include <Zarn/Rtl/Classes.h>
#include <Zarn/System/ZnComponent.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

/// Turns bytes into text.
class TZnEncoder : public TZnBaseComponent {
public:
  explicit TZnEncoder(TComponent* AOwner = nullptr) : TZnBaseComponent(AOwner) {}

  /// Encodes up to ABytes bytes of ASrc from its position.
  virtual std::string Encode(TStream& ASrc, int32_t ABytes = MaxInt) = 0;
  /// Encodes the bytes of AIn.
  std::string Encode(const std::string& AIn);
};

/// Turns text back into bytes, written to the destination stream given to DecodeBegin.
class TZnDecoder : public TZnBaseComponent {
public:
  explicit TZnDecoder(TComponent* AOwner = nullptr) : TZnBaseComponent(AOwner) {}

  /// Decodes AIn from the 1-based position AStartPos; ABytes limits the bytes produced
  /// (-1: all that the text holds).
  virtual void Decode(const std::string& AIn, int32_t AStartPos = 1, int32_t ABytes = -1) = 0;
  /// Sets the destination stream (not owned) of the following Decode calls.
  virtual void DecodeBegin(TStream* ADestStream) { FStream = ADestStream; }
  virtual void DecodeEnd() {}

  /// Decodes the whole of AIn into a string (one character per byte).
  std::string DecodeString(const std::string& AIn);

protected:
  /// Writes decoded bytes to the destination stream; raises EZnException when Decode is
  /// called without one.
  void WriteDecoded(const void* ABytes, size_t ACount);

  TStream* FStream = nullptr;  // assigned by DecodeBegin, not owned
};

using TZnEncoderClass = TClassRef<TZnEncoder, TComponent*>;
using TZnDecoderClass = TClassRef<TZnDecoder, TComponent*>;

/// Encodes AIn with a new instance of AClass (which must be assigned).
std::string EncodeString(const TZnEncoderClass& AClass, const std::string& AIn);
/// Decodes AIn with a new instance of AClass (which must be assigned).
std::string DecodeString(const TZnDecoderClass& AClass, const std::string& AIn);

}  // namespace Zarn
