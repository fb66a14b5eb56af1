#pragma once
// The uuencode message coders: the decoder that reads a "begin" ... "end" block inside a
// plain body (uuencoded or xxencoded), and the encoder that writes one.

#include <memory>
#include <string>

#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/Protocols/Foundation/ZnCoder.h>
#include <Zarn/Protocols/Mail/ZnMessageCoder.h>

namespace Zarn {

/// A block whose first line fits neither uuencode nor xxencode.
ZN_EXCEPTION_CLASS(EZnMessageUUEException, EZnMessageException);

class TZnMessageDecoderInfoUUE : public TZnMessageDecoderInfo {
public:
  /// A decoder for a line "begin MODE NAME" (MODE a number above 0).
  std::unique_ptr<TZnMessageDecoder> CheckForStart(TZnMessage* ASender, const std::string& ALine) override;
};

/// Reads a uuencoded or xxencoded block up to its "end" line, or to the message's "." line.
class TZnMessageDecoderUUE : public TZnMessageDecoder {
public:
  explicit TZnMessageDecoderUUE(TComponent* AOwner = nullptr) : TZnMessageDecoder(AOwner) {}
  std::unique_ptr<TZnMessageDecoder> ReadBody(TStream& ABodyStream, bool& VMsgEnd) override;
  /// "UUE" or "XXE", set by ReadBody.
  const std::string& CodingType() const { return FCodingType; }

private:
  std::string FCodingType;
};

/// Writes "begin MODE NAME", lines of 45 bytes by the line coder, the fill character alone
/// and "end".
class TZnMessageEncoderUUEBase : public TZnMessageEncoder {
public:
  explicit TZnMessageEncoderUUEBase(TComponent* AOwner = nullptr) : TZnMessageEncoder(AOwner) {}
  using TZnMessageEncoder::Encode;
  void Encode(TStream& ASrc, TStream& ADest) override;

protected:
  TZnEncoderClass FEncoderClass;
};

class TZnMessageEncoderUUE : public TZnMessageEncoderUUEBase {
public:
  explicit TZnMessageEncoderUUE(TComponent* AOwner = nullptr);
};

class TZnMessageEncoderInfoUUE : public TZnMessageEncoderInfo {
public:
  TZnMessageEncoderInfoUUE();
};

/// Registers the UUE decoder and encoder.
void RegisterMessageCoderUUE();

}  // namespace Zarn
