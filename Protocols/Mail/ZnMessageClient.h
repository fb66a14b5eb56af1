#pragma once
// The message client: the common base of the mail and news clients. It writes a message to
// its connection in Internet message form (MIME, or plain text), dot-stuffed and without the
// final "." line, and reads one back, decoding its parts with the registered message
// decoders. A stream I/O handler lets it do the same with files and streams.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Zarn/Core/ZnIOHandlerStream.h>
#include <Zarn/Protocols/Foundation/ZnExplicitTLSClientServerBase.h>
#include <Zarn/Protocols/Mail/ZnMessage.h>

namespace Zarn {

class TZnMessageDecoder;
class TZnText;

/// A stream I/O handler that makes any stream read as a complete dot-terminated message: at
/// the end of the stream it adds the line "." (after a line end when the data lacks one).
class TZnIOHandlerStreamMsg : public TZnIOHandlerStream {
public:
  TZnIOHandlerStreamMsg(TComponent* AOwner, TStream* AReceiveStream, TStream* ASendStream = nullptr);

  int32_t ReadFromSource(bool ARaiseExceptionIfDisconnected, int32_t ATimeout,
                         bool ARaiseExceptionOnTimeout) override;
  bool Readable(int32_t AMSec) override;

private:
  bool FTerminatorWasRead = false;
  char FLastByteRecv = '\0';
};

/// A write-only stream that passes bytes on to ADest with the line starts changed: with
/// AStuff a line that starts with "." gets one more in front (the transfer form), without
/// it one leading "." of every line is removed (plain message bytes).
class TZnDotStuffingStream : public TStream {
public:
  TZnDotStuffingStream(TStream& ADest, bool AStuff) : FDest(ADest), FStuff(AStuff) {}
  /// Reads nothing.
  int64_t Read(void* ABuffer, int64_t ACount) override;
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  /// The count written so far: the stream cannot seek.
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  void SetSize(int64_t ANewSize) override { (void)ANewSize; }

private:
  TStream& FDest;
  bool FStuff;
  bool FAtLineStart = true;
  int64_t FWritten = 0;
};

class TZnMessageClient : public TZnExplicitTLSClient {
public:
  explicit TZnMessageClient(TComponent* AOwner = nullptr);

  /// Reads header lines into AMsg.Headers up to AAltTerm (or an empty line or "."), then
  /// ProcessHeaders; the result is the line that ended the header.
  virtual std::string ReceiveHeader(TZnMessage* AMsg, const std::string& AAltTerm = std::string());
  /// Reads the body up to the line ADelim, decoding its parts.
  virtual void ReceiveBody(TZnMessage* AMsg, const std::string& ADelim = ".");
  virtual void SendBody(TZnMessage* AMsg);
  virtual void SendHeader(TZnMessage* AMsg);
  virtual void WriteBodyText(TZnMessage* AMsg);
  /// Writes AMsg dot-stuffed, without the final "." line.
  virtual void SendMsg(TZnMessage* AMsg, bool AHeadersOnly = false);

  /// Reads one message over the client's I/O handler.
  void ProcessMessage(TZnMessage* AMsg, bool AHeaderOnly = false);
  /// Reads one message from AStream (not freed), in the dot-stuffed form; the end of the
  /// data ends the message when it has no "." line.
  void ProcessMessage(TZnMessage* AMsg, TStream& AStream, bool AHeaderOnly = false);
  /// Reads one message from the file.
  void ProcessMessage(TZnMessage* AMsg, const std::string& AFilename, bool AHeaderOnly = false);

  /// Writes the lines, each one starting with "." with one more "." in front; a line holding
  /// CR or LF is split there.
  void EncodeAndWriteText(const TStrings& ALines);
  /// Writes ALine folded at blanks to LineFoldWidth columns, continuation lines starting
  /// with LineFoldPrefix.
  void WriteFoldedLine(const std::string& ALine);

  int32_t LineFoldWidth() const { return FLineFoldWidth; }
  void SetLineFoldWidth(int32_t AValue) { FLineFoldWidth = AValue; }
  const std::string& LineFoldPrefix() const { return FLineFoldPrefix; }
  void SetLineFoldPrefix(const std::string& AValue) { FLineFoldPrefix = AValue; }

  /// The write buffer threshold SendBody writes through.
  static constexpr int32_t CSendBufferThreshold = 32 * 1024;

protected:
  /// Whether the way messages go carries 8-bit text (GenerateHeader's choice for a plain
  /// 8-bit body): true here; SMTP asks the server.
  virtual bool EightBitTransport() { return true; }

private:
  std::string ReadLnChecked();
  std::unique_ptr<TZnMessageDecoder> ReadText(TZnMessage* AMsg, std::unique_ptr<TZnMessageDecoder> ADecoder,
                                              bool AToBody, int AParentBefore, bool& VMsgEnd);
  std::unique_ptr<TZnMessageDecoder> ReadAttachment(TZnMessage* AMsg, std::unique_ptr<TZnMessageDecoder> ADecoder,
                                                    int AParentBefore, bool& VMsgEnd);
  void SetPartValues(TZnMessage* AMsg, TZnMessagePart* APart, TZnMessageDecoder* ADecoder, int AParentBefore, int AP2);
  void WriteTextPart(TZnText* APart, TTransfer ATransfer);
  /// ACharSet labels a file name that is not ASCII.
  void WriteAttachmentMIME(TZnAttachment* APart, const std::string& ACharSet);
  void WriteDataLines(TStream& AStream);
  void WritePartHeaderLine(const std::string& ALine);
  void AddPartHeaderTail(TZnMessagePart* APart, std::vector<std::string>& VLines);
  void WritePartHeader(const std::vector<std::string>& ALines);

  int32_t FLineFoldWidth = 79;
  std::string FLineFoldPrefix = "\t";
};

}  // namespace Zarn
