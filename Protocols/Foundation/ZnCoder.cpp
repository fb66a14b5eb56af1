/*
 * Adapts strings to the stream-based coders: encoding wraps the text in a stream, and decoding
 * points FStream at a local one while the virtual Decode delivers its bytes. The free functions do
 * the same with an instance created for the one call.
 */
#include <Zarn/Protocols/Foundation/ZnCoder.h>

#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>

namespace Zarn {

std::string TZnEncoder::Encode(const std::string& AIn) {
  TStringStream LStream(AIn);
  return Encode(LStream, MaxInt);
}

std::string TZnDecoder::DecodeString(const std::string& AIn) {
  // The local stream dies with this call: the caller's destination comes back afterwards.
  TStream* const LPrevious = FStream;
  TStringStream LStream;
  DecodeBegin(&LStream);
  try {
    Decode(AIn, 1, -1);
  } catch (...) {
    DecodeEnd();
    FStream = LPrevious;
    throw;
  }
  DecodeEnd();
  FStream = LPrevious;
  return LStream.DataString();
}

void TZnDecoder::WriteDecoded(const void* ABytes, size_t ACount) {
  // The check comes before the count, so a missing destination is reported even when there is
  // nothing to write.
  if (FStream == nullptr) EZnException::Toss(Format(RSCoderNoDestination, ClassName()));
  if (ACount > 0) FStream->WriteBuffer(ABytes, static_cast<int64_t>(ACount));
}

std::string EncodeString(const TZnEncoderClass& AClass, const std::string& AIn) {
  ZN_ASSERT(AClass.Assigned(), "EncodeString: no encoder class");
  return AClass.Create(nullptr)->Encode(AIn);
}

std::string DecodeString(const TZnDecoderClass& AClass, const std::string& AIn) {
  ZN_ASSERT(AClass.Assigned(), "DecodeString: no decoder class");
  return AClass.Create(nullptr)->DecodeString(AIn);
}

}  // namespace Zarn
