#pragma once
// The yEnc message coders: the decoder that reads an "=ybegin" ... "=yend" block inside a
// body (checking its size and CRC-32), and the encoder that writes one.

#include <cstdint>
#include <memory>
#include <string>

#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/Protocols/Mail/ZnMessageCoder.h>

namespace Zarn {

ZN_EXCEPTION_CLASS(EZnMessageYencException, EZnMessageException);
ZN_EXCEPTION_CLASS(EZnMessageYencInvalidSizeException, EZnMessageYencException);
ZN_EXCEPTION_CLASS(EZnMessageYencInvalidCRCException, EZnMessageYencException);
ZN_EXCEPTION_CLASS(EZnMessageYencCorruptionException, EZnMessageYencException);

class TZnMessageDecoderInfoYenc : public TZnMessageDecoderInfo {
public:
  /// A decoder for a line "=ybegin ..." with its size, line and part parameters.
  std::unique_ptr<TZnMessageDecoder> CheckForStart(TZnMessage* ASender, const std::string& ALine) override;
};

class TZnMessageDecoderYenc : public TZnMessageDecoder {
public:
  explicit TZnMessageDecoderYenc(TComponent* AOwner = nullptr) : TZnMessageDecoder(AOwner) {}
  std::unique_ptr<TZnMessageDecoder> ReadBody(TStream& ABodyStream, bool& VMsgEnd) override;

  /// The byte count the start line announces.
  int64_t Size() const { return FSize; }
  void SetSize(int64_t AValue) { FSize = AValue; }
  int32_t LineLength() const { return FLineLength; }
  void SetLineLength(int32_t AValue) { FLineLength = AValue; }
  int32_t Part() const { return FPart; }
  void SetPart(int32_t AValue) { FPart = AValue; }

private:
  int64_t FSize = 0;
  int32_t FLineLength = 0;
  int32_t FPart = 0;
};

/// Writes the source as a yEnc block of 128-character lines.
class TZnMessageEncoderYenc : public TZnMessageEncoder {
public:
  explicit TZnMessageEncoderYenc(TComponent* AOwner = nullptr) : TZnMessageEncoder(AOwner) {}
  using TZnMessageEncoder::Encode;
  void Encode(TStream& ASrc, TStream& ADest) override;
};

class TZnMessageEncoderInfoYenc : public TZnMessageEncoderInfo {
public:
  TZnMessageEncoderInfoYenc();
};

/// The value of the parameter AName ("size", "line", ...) in a yEnc control line: the text
/// after AName + "=" up to the next blank, as a 64-bit number; 0 when absent.
/// EZnMessageYencInvalidSizeException when the value is not a number.
int64_t ZnYencParameter(const std::string& ALine, const std::string& AName);

/// Registers the yEnc decoder and encoder.
void RegisterMessageCoderYenc();

}  // namespace Zarn
