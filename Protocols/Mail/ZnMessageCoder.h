#pragma once
// The message coder framework: the process-wide registries in which every coder kind is
// registered by name, and the decoder and encoder base classes. Decoders read one part of a
// message from a line source and hand over the decoder of the part that follows; encoders
// turn a stream into the transfer form of an attachment.
//
// The registries are filled once, on the first use of either, by one start-up routine that
// registers the library's coder kinds in a fixed order (UUE, XXE, MIME, QP, yEnc), so the
// decoders are asked in that order whatever order the program's objects are made in.

#include <cstdint>
#include <memory>
#include <string>

#include <Zarn/Rtl/Classes.h>
#include <Zarn/System/ZnComponent.h>

namespace Zarn {

class TZnMessage;
class TZnMessageDecoder;
class TZnMessageEncoder;

enum TZnMessageCoderPartType { mcptUnknown, mcptText, mcptAttachment };

/// One registered decoder kind.
class TZnMessageDecoderInfo : public TObject {
public:
  TZnMessageDecoderInfo() = default;
  /// A new decoder when ALine starts a part of this kind, else nullptr. The message is
  /// passed through to the decoder (its owner).
  virtual std::unique_ptr<TZnMessageDecoder> CheckForStart(TZnMessage* ASender, const std::string& ALine) = 0;
};

/// The process-wide decoder registry.
class TZnMessageDecoderList {
public:
  /// Appends an info (owned by the registry from then on).
  static void RegisterDecoder(const std::string& AMessageCoderName, std::unique_ptr<TZnMessageDecoderInfo> ADecoderInfo);
  /// The info registered under AName (case ignored); EZnException "Message decoder not
  /// found: AName" when none is.
  static TZnMessageDecoderInfo* ByName(const std::string& AName);
  /// The first decoder that a registered info gives for ALine, asked in registration order;
  /// nullptr when none recognises it.
  static std::unique_ptr<TZnMessageDecoder> CheckForStart(TZnMessage* ASender, const std::string& ALine);
};

using TZnMessageEncoderClass = TClassRef<TZnMessageEncoder, TComponent*>;

/// One registered encoder kind: the encoder class it makes and the header preparation of
/// a message that is sent with it.
class TZnMessageEncoderInfo : public TObject {
public:
  TZnMessageEncoderInfo() = default;
  const TZnMessageEncoderClass& MessageEncoderClass() const { return FMessageEncoderClass; }
  /// Prepares the message's headers for this encoding; the base does nothing.
  virtual void InitializeHeaders(TZnMessage* AMsg);

protected:
  TZnMessageEncoderClass FMessageEncoderClass;
};

/// The process-wide encoder registry.
class TZnMessageEncoderList {
public:
  static void RegisterEncoder(const std::string& AMessageEncoderName, std::unique_ptr<TZnMessageEncoderInfo> AEncoderInfo);
  /// The info registered under AName (case ignored); EZnException "Message encoder not
  /// found: AName" when none is.
  static TZnMessageEncoderInfo* ByName(const std::string& AName);
};

/// Decodes one part of a message. Its owner is the message being read.
class TZnMessageDecoder : public TZnComponent {
public:
  explicit TZnMessageDecoder(TComponent* AOwner = nullptr);
  ~TZnMessageDecoder() override;

  /// Decodes the part's body into ABodyStream; returns the decoder of the next part or
  /// nullptr; sets VMsgEnd when the end-of-message line was met.
  virtual std::unique_ptr<TZnMessageDecoder> ReadBody(TStream& ABodyStream, bool& VMsgEnd) = 0;
  /// Reads the part's header; the base does nothing.
  virtual void ReadHeader() {}
  /// One line from InputStream, without its end. Over a connection stream the I/O
  /// handler's split reads are joined until the whole line has been read; over any other
  /// stream the next line ended by LF, CR or CR LF, and EZnEndOfStream at the stream's end.
  /// A line longer than MaxLineLength raises EZnReadLnMaxLineLengthExceeded. Errors of the
  /// source pass to the caller.
  std::string ReadLn(const std::string& ATerminator = "\n");

  const std::string& Filename() const { return FFilename; }
  void SetFilename(const std::string& AValue) { FFilename = AValue; }
  /// The destructor frees InputStream when True (True at creation).
  bool FreeSourceStream() const { return FFreeSourceStream; }
  void SetFreeSourceStream(bool AValue) { FFreeSourceStream = AValue; }
  /// The part's header lines in the form name=value.
  TStrings& Headers() { return FHeaders; }
  TZnMessageCoderPartType PartType() const { return FPartType; }
  void SetPartType(TZnMessageCoderPartType AValue) { FPartType = AValue; }
  /// Where lines are read from; freed by the destructor when FreeSourceStream.
  TStream* InputStream() const { return FInputStream; }
  void SetInputStream(TStream* AValue) { FInputStream = AValue; }
  /// The longest line ReadLn joins (16 MiB by default; 0: no limit).
  int32_t MaxLineLength() const { return FMaxLineLength; }
  void SetMaxLineLength(int32_t AValue) { FMaxLineLength = AValue; }
  /// After ReadBody raised a format error that drops the part: the decoder of the part that
  /// follows when the error came once its start line had been read, else nullptr.
  std::unique_ptr<TZnMessageDecoder> TakeNextAfterFormatError() { return std::move(FNextAfterFormatError); }

protected:
  std::string FFilename;
  bool FFreeSourceStream = true;
  TStringList FHeaders;
  TZnMessageCoderPartType FPartType = mcptUnknown;
  TStream* FInputStream = nullptr;
  int32_t FMaxLineLength = 16 * 1024 * 1024;
  std::unique_ptr<TZnMessageDecoder> FNextAfterFormatError;
};

/// Encodes a stream into the transfer form of an attachment.
class TZnMessageEncoder : public TZnComponent {
public:
  explicit TZnMessageEncoder(TComponent* AOwner = nullptr);

  virtual void Encode(TStream& ASrc, TStream& ADest) = 0;
  /// Opens the file read-only and encodes it.
  void Encode(const std::string& AFilename, TStream& ADest);

  const std::string& Filename() const { return FFilename; }
  void SetFilename(const std::string& AValue) { FFilename = AValue; }
  /// The Unix permission written with the file (660 at creation, written in decimal).
  int32_t PermissionCode() const { return FPermissionCode; }
  void SetPermissionCode(int32_t AValue) { FPermissionCode = AValue; }

protected:
  std::string FFilename;
  int32_t FPermissionCode = 660;
};

}  // namespace Zarn
