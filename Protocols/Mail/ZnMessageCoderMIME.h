#pragma once
// The MIME message coders: the decoder that reads one part of a multipart message (its
// header, then its body up to the next boundary line), the encoder that writes an attachment
// as base64 lines, and their shared state, the process-wide top-level boundary.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/Protocols/Mail/ZnMessageCoder.h>
#include <Zarn/Rtl/Classes.h>

namespace Zarn {

/// A BinHex body that is no BinHex file (its colons missing, too short for its header or
/// forks): a format error, which drops the attachment.
ZN_EXCEPTION_CLASS(EZnMessageBinHexException, EZnMessageException);

/// Holds the boundary that every message of the process uses at its top level.
class TZnMIMEBoundaryStrings : public TObject {
public:
  /// The boundary, generated on the first call: 34 letters and digits, two neighbouring
  /// ones of which are "=" and "_" (a text that base64 and quoted-printable never produce).
  std::string ZarnMIMEBoundary();
  /// Generates the boundary (once per process; later calls keep it).
  void GenerateStrings();
  /// A random letter or digit; the random source is seeded once per process.
  static char GenerateRandomChar();

private:
  std::once_flag FOnce;
  std::string FBoundary;
};

/// The holder of the process-wide boundary.
TZnMIMEBoundaryStrings& ZnMIMEBoundaryStrings();

/// Reads one MIME part. Its owner is the message being read, whose boundary stack it
/// pushes (a multipart part header) and pops (an end line).
class TZnMessageDecoderMIME : public TZnMessageDecoder {
public:
  explicit TZnMessageDecoderMIME(TComponent* AOwner = nullptr);
  /// ALine is the first body line, read before anything from the source.
  TZnMessageDecoderMIME(TComponent* AOwner, const std::string& ALine);

  /// Reads the part header into Headers (name=value) and decides the part type; with
  /// BodyEncoded nothing is read and the type comes from the owner message's header.
  void ReadHeader() override;
  std::unique_ptr<TZnMessageDecoder> ReadBody(TStream& ABodyStream, bool& VMsgEnd) override;
  /// Sets PartType and Filename from the two header values.
  void CheckAndSetType(const std::string& AContentType, const std::string& AContentDisposition);
  /// The file name of the part, decoded and reduced to a safe last path component ('' when
  /// the header names none).
  static std::string GetAttachmentFilename(const std::string& AContentType, const std::string& AContentDisposition);

  const std::string& MIMEBoundary() const { return FMIMEBoundary; }
  void SetMIMEBoundary(const std::string& AValue) { FMIMEBoundary = AValue; }
  /// The whole message body is one encoded part.
  bool BodyEncoded() const { return FBodyEncoded; }
  void SetBodyEncoded(bool AValue) { FBodyEncoded = AValue; }

private:
  void InitFromOwner();

  std::string FMIMEBoundary;
  bool FBodyEncoded = false;
  std::string FFirstLine;
  bool FHasFirstLine = false;
};

class TZnMessageDecoderInfoMIME : public TZnMessageDecoderInfo {
public:
  std::unique_ptr<TZnMessageDecoder> CheckForStart(TZnMessage* ASender, const std::string& ALine) override;
};

/// Writes the source as base64 lines of 76 characters (57 bytes each), each ended by CR LF.
class TZnMessageEncoderMIME : public TZnMessageEncoder {
public:
  explicit TZnMessageEncoderMIME(TComponent* AOwner = nullptr) : TZnMessageEncoder(AOwner) {}
  using TZnMessageEncoder::Encode;
  void Encode(TStream& ASrc, TStream& ADest) override;
};

class TZnMessageEncoderInfoMIME : public TZnMessageEncoderInfo {
public:
  TZnMessageEncoderInfoMIME();
  /// An empty ContentType of AMsg becomes the multipart type its parts call for.
  void InitializeHeaders(TZnMessage* AMsg) override;
};

/// Removes one leading "." from a line of a dot-stuffed message that starts with "..".
std::string ZnUnstuffLine(const std::string& ALine);
/// The last path component of AName, whole (UTF-8 and blanks kept), without control bytes
/// and without a leading ".."; a name that is then empty or "." becomes "_".
std::string ZnCleanAttachmentFilename(const std::string& AName);
/// The value of the parameter AName (lower case, "name" or "filename") in its extended form
/// (RFC 2231), as modern mailers write names that are not plain ASCII, from AParams (keys
/// lower-cased, values unquoted): either "name*" = "charset'language'%XX..." or the pieces
/// "name*0*", "name*1", ... in order, those with a trailing "*" percent-encoded and the first
/// carrying the character set. The bytes are converted from their character set through the
/// encoded-word decoder; "" when there is no such parameter.
std::string ZnExtendedParameterValue(const std::vector<std::pair<std::string, std::string>>& AParams,
                                     const std::string& AName);
/// Registers the MIME decoder and encoder.
void RegisterMessageCoderMIME();

}  // namespace Zarn
