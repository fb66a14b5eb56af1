/*
 * Sends and receives mail messages over the client's I/O handler, or reads them from a stream or
 * file through a temporary handler. SendMsg writes the header and then the body in one of three
 * layouts: one encoded body, plain text with attachments in line, or MIME parts between
 * boundaries. On the way in, ReceiveHeader must run before ReceiveBody, which passes lines to a
 * chain of decoders that fill the message's body and parts. Both directions share the message's
 * MIME boundary stack, which tracks the open multipart level. Lines that begin with a dot are
 * stuffed, so that a lone dot can end a message.
 */
#include <Zarn/Protocols/Mail/ZnMessageClient.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fcntl.h>

#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/Core/ZnResourceStringsCore.h>
#include <Zarn/Core/ZnTCPStream.h>
#include <Zarn/Protocols/Foundation/ZnCoderQuotedPrintable.h>
#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Protocols/Mail/ZnAttachment.h>
#include <Zarn/Protocols/Mail/ZnCoderHeader.h>
#include <Zarn/Protocols/Mail/ZnMessageCoder.h>
#include <Zarn/Protocols/Mail/ZnMessageCoderMIME.h>
#include <Zarn/Protocols/Mail/ZnMessageCoderQuotedPrintable.h>
#include <Zarn/Protocols/Mail/ZnMessageCoderUUE.h>
#include <Zarn/Protocols/Mail/ZnText.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {

// Compares without regard to case, so "Multipart/Mixed" starts with "multipart/". The size test
// comes first because a text shorter than the prefix can never match.
bool StartsText(const std::string& AText, const std::string& APrefix) {
  return AText.size() >= APrefix.size() && SameText(AText.substr(0, APrefix.size()), APrefix);
}

// Doubles a leading dot: ".end" goes out as "..end", and a body line holding just "." becomes
// "..", which no reader takes for the end of the message. Apply it once per output line, since a
// second pass would add a dot that the reader keeps.
std::string Stuffed(const std::string& ALine) { return !ALine.empty() && ALine[0] == '.' ? "." + ALine : ALine; }

// Deletes at most one line, so when a text ends in several empty lines the others stay. An empty
// list is left alone.
void RemoveLastEmptyLine(TStrings& ALines) {
  if (ALines.Count() > 0 && ALines.Get(ALines.Count() - 1).empty()) ALines.Delete(ALines.Count() - 1);
}

// The lines of a text split at CR LF, LF or a lone CR; a final line end adds no empty line.
std::vector<std::string> SplitLines(const std::string& AText) {
  std::vector<std::string> LLines;
  std::string LLine;
  for (size_t I = 0; I < AText.size(); ++I) {
    const char C = AText[I];
    if (C == '\r' || C == '\n') {
      LLines.push_back(LLine);
      LLine.clear();
      // Skips the LF of a CR LF pair so that the pair counts as one line end. "a\r\nb\rc\n" gives
      // a, b and c; without the skip an empty line would appear between a and b.
      if (C == '\r' && I + 1 < AText.size() && AText[I + 1] == '\n') ++I;
    } else {
      LLine += C;
    }
  }
  // Text after the last line end still counts as a line, so "a\nb" gives two lines and an empty
  // text gives none.
  if (!LLine.empty()) LLines.push_back(LLine);
  return LLines;
}

// Returns the whole stream whatever its position was on entry, and leaves the position at the end.
// The size is taken up front to allocate the string, so the stream has to know its size.
std::string StreamText(TStream& AStream) {
  std::string LText(static_cast<size_t>(AStream.Size()), '\0');
  AStream.SetPosition(0);
  if (!LText.empty()) AStream.ReadBuffer(LText.data(), static_cast<int64_t>(LText.size()));
  return LText;
}

// Puts a backslash before each quote and backslash, so the value cannot end the quoted string
// early: a"b becomes "a\"b".
std::string QuotedParameter(const std::string& AValue) {
  std::string LOut = "\"";
  for (char C : AValue) {
    if (C == '"' || C == '\\') LOut += '\\';
    LOut += C;
  }
  return LOut + "\"";
}

/// The name parameter of a part header: quoted when it is ASCII, else in the extended form
/// of RFC 2231 (charset''percent-encoded bytes), which readers decode whole.
std::string NameParameter(const std::string& AParameter, const std::string& AName, const std::string& ACharSet) {
  const bool LAscii =
      std::all_of(AName.begin(), AName.end(), [](char C) { return static_cast<unsigned char>(C) < 0x80; });
  if (LAscii) return AParameter + "=" + QuotedParameter(AName);
  static const char* const cHex = "0123456789ABCDEF";
  std::string LOut = AParameter + "*=" + ACharSet + "''";
  for (const char C : AName) {
    const auto B = static_cast<unsigned char>(C);
    // These characters may stand unescaped in an extended parameter; the other bytes become a
    // percent sign and two hex digits. In the C locale a UTF-8 name é.txt with charset utf-8 gives
    // name*=utf-8''%C3%A9.txt, where é is the bytes C3 and A9. The cast to unsigned char is needed
    // because isalnum is undefined for negative values.
    if (std::isalnum(B) || std::strchr("!#$&+-.^_`|~", C) != nullptr) {
      LOut += C;
    } else {
      LOut += '%';
      LOut += cHex[B >> 4];
      LOut += cHex[B & 15];
    }
  }
  return LOut;
}

// Cuts at the last slash or backslash on every platform, so "C:\docs\a.txt" and "/tmp/a.txt" both
// give "a.txt" and the sender's folders stay out of the part header. A path that ends in a
// separator gives an empty name.
std::string NamePart(const std::string& AFileName) {
  const size_t P = AFileName.find_last_of("/\\");
  return P == std::string::npos ? AFileName : AFileName.substr(P + 1);
}

// Begins a work bracket and ends it however the scope is left.
class TWorkBracket {
public:
  TWorkBracket(TZnComponent* AComponent, TWorkMode AMode) : FComponent(AComponent), FMode(AMode) {
    FComponent->BeginWork(FMode);
  }
  ~TWorkBracket() { FComponent->EndWork(FMode); }
  // A copy would call EndWork a second time for a single BeginWork. The component is only borrowed
  // and has to outlive the bracket.
  TWorkBracket(const TWorkBracket&) = delete;
  TWorkBracket& operator=(const TWorkBracket&) = delete;

private:
  TZnComponent* FComponent;
  TWorkMode FMode;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// TZnDotStuffingStream

int64_t TZnDotStuffingStream::Read(void* ABuffer, int64_t ACount) {
  (void)ABuffer, (void)ACount;
  // The stream is for writing only; a read reports zero bytes.
  return 0;
}

// Stuffs or unstuffs dots according to FStuff while passing the bytes on to FDest. FAtLineStart is
// kept between calls, so a dot is recognised even when the line end before it came in an earlier
// write. With stuffing, "a\n.b" becomes "a\n..b"; without it, "..b" at a line start becomes ".b",
// since only the first dot is dropped.
int64_t TZnDotStuffingStream::Write(const void* ABuffer, int64_t ACount) {
  const char* P = static_cast<const char*>(ABuffer);
  std::string LOut;
  LOut.reserve(static_cast<size_t>(ACount) + 16);
  for (int64_t I = 0; I < ACount; ++I) {
    const char C = P[I];
    if (FAtLineStart && C == '.') {
      if (FStuff) LOut += "..";  // stuffed; unstuffing drops the dot
    } else {
      LOut += C;
    }
    FAtLineStart = C == '\n';
  }
  if (!LOut.empty()) FDest.WriteBuffer(LOut.data(), static_cast<int64_t>(LOut.size()));
  // Counts and returns the bytes taken from the caller, not those sent to FDest, because a writer
  // that compares the result with its request would see any other number as a short or excessive
  // write.
  FWritten += ACount;
  return ACount;
}

// Does not move anything. It reports the bytes accepted so far, so code that asks for the position
// by seeking gets a usable answer.
int64_t TZnDotStuffingStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  (void)AOffset, (void)AOrigin;
  return FWritten;
}

// ---------------------------------------------------------------------------------------
// TZnIOHandlerStreamMsg

TZnIOHandlerStreamMsg::TZnIOHandlerStreamMsg(TComponent* AOwner, TStream* AReceiveStream, TStream* ASendStream)
    : TZnIOHandlerStream(AOwner, AReceiveStream, ASendStream) {}

// Reads a stored message as if it came from a server. Once the stream is used up, the closing dot
// line is put into the input buffer a single time, so ReceiveBody finds the same end mark as on a
// connection. After that, or without a receive stream, calls go straight to the base class.
int32_t TZnIOHandlerStreamMsg::ReadFromSource(bool ARaiseExceptionIfDisconnected, int32_t ATimeout,
                                              bool ARaiseExceptionOnTimeout) {
  TStream* LStream = ReceiveStream();
  if (FTerminatorWasRead || !LStream)
    return TZnIOHandlerStream::ReadFromSource(ARaiseExceptionIfDisconnected, ATimeout, ARaiseExceptionOnTimeout);
  if (LStream->Position() < LStream->Size()) {
    const int32_t LCount =
        TZnIOHandlerStream::ReadFromSource(ARaiseExceptionIfDisconnected, ATimeout, ARaiseExceptionOnTimeout);
    if (LCount > 0) {
      // Steps back one byte to note the last byte just read, then restores the position so the
      // next read goes on where this one ended. The noted byte decides how the end mark has to
      // begin.
      const int64_t LPos = LStream->Position();
      LStream->SetPosition(LPos - 1);
      LStream->ReadBuffer(&FLastByteRecv, 1);
      LStream->SetPosition(LPos);
    }
    return LCount;
  }
  // The dot must stand on a line of its own, so only the missing part of the line end is added. A
  // stream ending in "abc" gets CR LF, dot, CR LF (5 bytes); one ending in CR gets LF, dot, CR LF
  // (4 bytes); one ending in LF gets just dot, CR LF (3 bytes).
  std::string LEnd;
  if (FLastByteRecv == '\n') {
    LEnd = ".\r\n";
  } else if (FLastByteRecv == '\r') {
    LEnd = "\n.\r\n";
  } else {
    LEnd = "\r\n.\r\n";
  }
  InputBuffer()->Write(LEnd);
  FTerminatorWasRead = true;
  return static_cast<int32_t>(LEnd.size());
}

// Stays true at the end of the stream until the end mark has been delivered; otherwise a caller
// that polls first would stop before ReadFromSource could add it.
bool TZnIOHandlerStreamMsg::Readable(int32_t AMSec) {
  if (TZnIOHandlerStream::Readable(AMSec)) return true;
  return ReceiveStream() && !FTerminatorWasRead;
}

// ---------------------------------------------------------------------------------------
// TZnMessageClient: sending

TZnMessageClient::TZnMessageClient(TComponent* AOwner) : TZnExplicitTLSClient(AOwner) {}

// A message with NoEncode goes out with the headers and body lines it holds, without generating a
// header or encoding parts; its body is still dot-stuffed. Otherwise SendHeader generates the
// header, and SendBody or the first part header supplies the empty line that separates header from
// body.
void TZnMessageClient::SendMsg(TZnMessage* AMsg, bool AHeadersOnly) {
  EZnException::IfNotAssigned(IOHandler(), "No I/O handler");
  if (AMsg->NoEncode()) {
    TWorkBracket LWork(this, wmWrite);
    for (int I = 0; I < AMsg->Headers().Count(); ++I) IOHandler()->WriteLn(AMsg->Headers().Get(I));
    IOHandler()->WriteLn();
    if (!AHeadersOnly) EncodeAndWriteText(AMsg->Body());
    return;
  }
  SendHeader(AMsg);
  if (!AHeadersOnly) SendBody(AMsg);
}

void TZnMessageClient::SendHeader(TZnMessage* AMsg) {
  AMsg->GenerateHeader(EightBitTransport());
  const TZnHeaderList& LHeaders = AMsg->LastGeneratedHeaders();
  for (int I = 0; I < LHeaders.Count(); ++I) IOHandler()->WriteLn(LHeaders.Get(I));
}

void TZnMessageClient::WriteBodyText(TZnMessage* AMsg) { EncodeAndWriteText(AMsg->Body()); }

// Writes lines without any transfer encoding, each stuffed. A single entry such as ".a\n.b" goes
// out as the two lines "..a" and "..b"; stuffing the entry as a whole would miss the second dot.
void TZnMessageClient::EncodeAndWriteText(const TStrings& ALines) {
  EZnException::IfNotAssigned(IOHandler(), "No I/O handler");
  for (int I = 0; I < ALines.Count(); ++I) {
    const std::string& LLine = ALines.Get(I);
    if (LLine.find_first_of("\r\n") == std::string::npos) {
      IOHandler()->WriteLn(Stuffed(LLine));
      continue;
    }
    // A line holding a line break goes out as the lines it holds, each stuffed.
    std::vector<std::string> LPieces = SplitLines(LLine);
    if (LPieces.empty()) LPieces.emplace_back();
    for (const std::string& LPiece : LPieces) IOHandler()->WriteLn(Stuffed(LPiece));
  }
}

// Splits a long line at blanks, puts FLineFoldPrefix before each continuation, and drops the blank
// at each split. With width 10 and a one-character prefix, "aaaa bbbb cccc" is split at index 9:
// first "aaaa bbbb" goes out, then the prefix and "cccc". A fold width of zero or less counts as
// 1.
void TZnMessageClient::WriteFoldedLine(const std::string& ALine) {
  const size_t LWidth = FLineFoldWidth > 0 ? static_cast<size_t>(FLineFoldWidth) : 1;
  if (ALine.size() <= LWidth) {
    IOHandler()->WriteLn(ALine);
    return;
  }
  std::string LRest = ALine;
  std::string LPrefix;
  size_t LWindow = LWidth;
  for (;;) {
    if (LRest.size() <= LWindow) break;
    // A blank at index LWindow itself is accepted, because the text before it is then exactly
    // LWindow characters long. With no blank in reach, or only a leading one, splitting stops and
    // the rest goes out longer than the width.
    const size_t LBlank = LRest.rfind(' ', LWindow);
    if (LBlank == std::string::npos || LBlank == 0) break;  // no blank to split at: the rest goes as it is
    IOHandler()->WriteLn(LPrefix + LRest.substr(0, LBlank));
    LRest.erase(0, LBlank + 1);
    LPrefix = FLineFoldPrefix;
    // Later lines have less room, as the prefix counts towards the width. The minimum of 1 keeps
    // the unsigned subtraction from wrapping when the prefix is as wide as the line.
    LWindow = LWidth > FLineFoldPrefix.size() ? LWidth - FLineFoldPrefix.size() : 1;
  }
  // A rest of nothing but blanks is dropped, since a prefix with only white space after it would
  // add a line without content.
  if (LRest.find_first_not_of(" \t") != std::string::npos) IOHandler()->WriteLn(LPrefix + LRest);
}

// Appends the optional header lines without checking them; WritePartHeader does that for the
// complete list. ExtraHeaders also holds the lines that SetPartValues kept on receiving, so they
// go out again when a received message is sent on.
void TZnMessageClient::AddPartHeaderTail(TZnMessagePart* APart, std::vector<std::string>& VLines) {
  if (!APart->ContentID().empty()) VLines.push_back("Content-ID: " + APart->ContentID());
  if (!APart->ContentLocation().empty()) VLines.push_back("Content-Location: " + APart->ContentLocation());
  if (!APart->ContentDescription().empty()) VLines.push_back("Content-Description: " + APart->ContentDescription());
  for (int I = 0; I < APart->ExtraHeaders().Count(); ++I) VLines.push_back(APart->ExtraHeaders().Get(I));
}

// Writes a complete part header together with the empty line that ends it, so callers go straight
// on to the part's data. A value holding a line break would turn into further header lines or end
// the header early.
void TZnMessageClient::WritePartHeader(const std::vector<std::string>& ALines) {
  // Every value is checked before the first line goes out.
  for (const std::string& L : ALines)
    if (ZnHasLineBreakOrNul(L)) EZnException::Toss(RSMsgClientPartHeaderUnsafe);
  for (const std::string& L : ALines) IOHandler()->WriteLn(L);
  IOHandler()->WriteLn();
}

// Writes one checked line and no empty line after it, so that SendBody can still add the boundary
// parameter on the next line.
void TZnMessageClient::WritePartHeaderLine(const std::string& ALine) {
  if (ZnHasLineBreakOrNul(ALine)) EZnException::Toss(RSMsgClientPartHeaderUnsafe);
  IOHandler()->WriteLn(ALine);
}

void TZnMessageClient::WriteTextPart(TZnText* APart, TTransfer ATransfer) {
  if (APart->ContentType().empty()) APart->SetContentType("text/plain");
  if (APart->ContentTransfer().empty()) APart->SetContentTransfer("quoted-printable");
  std::string LType = APart->ContentType();
  // Any charset already in the content type is removed first, so the header does not name two.
  if (!APart->CharSet().empty()) LType = RemoveHeaderEntry(LType, "charset") + " ; charset=\"" + APart->CharSet() + "\"";
  std::string LTransfer = APart->ContentTransfer();
  // A body that needs encoding but has neither of the two encodings is declared as 8bit, and the
  // part keeps that value. This has to happen before the header lines are built, or the header
  // would not match the data.
  if (!SameText(LTransfer, "quoted-printable") && !SameText(LTransfer, "base64") && APart->IsBodyEncodingRequired()) {
    LTransfer = "8bit";
    APart->SetContentTransfer(LTransfer);
  }
  std::vector<std::string> LLines = {"Content-Type: " + LType, "Content-Transfer-Encoding: " + LTransfer};
  AddPartHeaderTail(APart, LLines);
  WritePartHeader(LLines);

  if (SameText(LTransfer, "quoted-printable")) {
    TZnEncoderQuotedPrintable LEncoder;
    TZnTCPStream LTCP(this);
    // One stuffing stream serves all lines of the body, so its line-start state carries over from
    // one write to the next. It also catches a dot that comes first after a line break inserted by
    // the encoder.
    TZnDotStuffingStream LDest(LTCP, true);
    std::string LLast;
    for (int I = 0; I < APart->Body().Count(); ++I) {
      // Encoded first, then stuffed: a stuffing dot that went through the encoder would be
      // data to the reader.
      std::string LText = LEncoder.Encode(APart->Body().Get(I) + "\r\n");
      if (ATransfer == iso2022jp) LText = Encode2022JP(LText);
      if (!LText.empty()) LDest.WriteBuffer(LText.data(), static_cast<int64_t>(LText.size()));
      LLast = LText;
    }
    // Ensures that the body ends with a line end, so what the caller writes next starts on a new
    // line. An empty body gives one empty line.
    if (LLast.empty() || LLast.back() != '\n') IOHandler()->WriteLn();
  } else if (SameText(LTransfer, "base64")) {
    TMemoryStream LData;
    APart->Body().SaveToStream(LData);
    TZnTCPStream LTCP(this);
    TZnDotStuffingStream LDest(LTCP, true);
    TZnMessageEncoderMIME().Encode(LData, LDest);
  } else {
    EncodeAndWriteText(APart->Body());
  }
}

void TZnMessageClient::WriteDataLines(TStream& AStream) {
  // Unencoded data: every line end (CR LF, LF or a lone CR) goes out as CR LF, and each
  // line is stuffed.
  const std::string LText = StreamText(AStream);
  for (const std::string& LLine : SplitLines(LText)) IOHandler()->WriteLn(Stuffed(LLine));
}

// Writes the part header and then the data of one attachment. The transfer encoding is defaulted
// before the content type, because the default type depends on it: base64 gives
// application/octet-stream, anything else text/plain. These defaults are stored in the part and
// remain after sending.
void TZnMessageClient::WriteAttachmentMIME(TZnAttachment* APart, const std::string& ACharSet) {
  if (APart->ContentTransfer().empty()) APart->SetContentTransfer("base64");
  if (APart->ContentDisposition().empty()) APart->SetContentDisposition("attachment");
  if (APart->ContentType().empty())
    APart->SetContentType(SameText(APart->ContentTransfer(), "base64") ? "application/octet-stream" : "text/plain");
  const std::string LName = NamePart(APart->FileName());
  const std::string LTransfer = APart->ContentTransfer();
  std::vector<std::string> LLines;
  std::string LType = RemoveHeaderEntry(APart->ContentType(), "charset");
  // For binhex40 the content type itself names the encoding, so the type is replaced and the
  // transfer encoding and disposition lines below are left out. SetPartValues recognises the same
  // type on receiving and restores binhex40.
  if (SameText(LTransfer, "binhex40")) {
    APart->SetContentType("application/mac-binhex40");
    LType = "application/mac-binhex40";
  }
  LLines.push_back("Content-Type: " + LType +
                   (!APart->CharSet().empty() ? "; charset=\"" + APart->CharSet() + "\";" : std::string(";")));
  // The leading blanks make this a continuation of the Content-Type line above, which ends in a
  // semicolon for that reason.
  LLines.push_back("        " + NameParameter("name", LName, ACharSet));
  if (!SameText(LTransfer, "binhex40")) {
    LLines.push_back("Content-Transfer-Encoding: " + LTransfer);
    LLines.push_back("Content-Disposition: " + APart->ContentDisposition() + ";");
    LLines.push_back("        " + NameParameter("filename", LName, ACharSet));
  }
  AddPartHeaderTail(APart, LLines);
  WritePartHeader(LLines);

  // The part opens the stream and the part has to close it, so CloseLoadStream is called on both
  // the normal and the failing path.
  TStream* LStream = APart->OpenLoadStream();
  try {
    TZnTCPStream LTCP(this);
    TZnDotStuffingStream LDest(LTCP, true);
    if (SameText(LTransfer, "base64")) {
      TZnMessageEncoderMIME LEncoder;
      LEncoder.SetFilename(APart->FileName());
      LEncoder.Encode(*LStream, LDest);
    } else if (SameText(LTransfer, "quoted-printable")) {
      LStream->SetPosition(0);
      TZnMessageEncoderQuotedPrintable().Encode(*LStream, LDest);
    } else {
      LStream->SetPosition(0);
      WriteDataLines(*LStream);
    }
  } catch (...) {
    APart->CloseLoadStream();
    throw;
  }
  APart->CloseLoadStream();
}

// Writes what follows the message header. The parts may be changed on the way, as missing
// encodings and types are filled in. The message must already have its Encoding and
// BodyTransferEncoding set, since these choose the layout.
void TZnMessageClient::SendBody(TZnMessage* AMsg) {
  TTransfer LTransfer;
  char LHeaderEncoding;
  std::string LCharSet;
  AMsg->InitializeISO(LTransfer, LHeaderEncoding, LCharSet);
  TWorkBracket LWork(this, wmWrite);
  // Lines are gathered in the write buffer and sent in large blocks.
  const bool LOwnBuffer = IOHandler()->WriteBuffer() == nullptr;
  if (LOwnBuffer) IOHandler()->WriteBufferOpen(CSendBufferThreshold);
  try {
    TZnMessageParts& LParts = AMsg->MessageParts();
    const std::string& LBodyTransfer = AMsg->BodyTransferEncoding();
    if (!AMsg->IsMsgSinglePartMime() &&
        (SameText(LBodyTransfer, "base64") || SameText(LBodyTransfer, "quoted-printable"))) {
      // Here a single transfer encoding covers the entire body, which leaves no place for separate
      // parts.
      if (LParts.Count() > 0) EZnException::Toss(RSMsgClientInvalidForTransferEncoding);
      IOHandler()->WriteLn();
      DoStatus(hsStatusText, {std::string(RSMsgClientEncodingText)});
      TMemoryStream LData;
      AMsg->Body().SaveToStream(LData);
      if (SameText(LBodyTransfer, "base64")) {
        TZnTCPStream LTCP(this);
        TZnDotStuffingStream LDest(LTCP, true);
        TZnMessageEncoderMIME().Encode(LData, LDest);
      } else {
        LData.SetPosition(0);
        TZnTCPStream LTCP(this);
        TZnDotStuffingStream LDest(LTCP, true);
        TZnMessageEncoderQuotedPrintable().Encode(LData, LDest);
      }
    } else if (AMsg->Encoding() == mePlainText) {
      IOHandler()->WriteLn();
      DoStatus(hsStatusText, {std::string(RSMsgClientEncodingText)});
      if (LTransfer == iso2022jp) {
        // Converted first and stuffed afterwards, so the test for a leading dot sees the bytes
        // that are really sent.
        for (int I = 0; I < AMsg->Body().Count(); ++I) IOHandler()->WriteLn(Stuffed(Encode2022JP(AMsg->Body().Get(I))));
      } else {
        WriteBodyText(AMsg);
      }
      IOHandler()->WriteLn();
      for (int I = 0; I < LParts.Count(); ++I) {
        TZnMessagePart* LPart = LParts.Items(I);
        if (auto* LText = dynamic_cast<TZnText*>(LPart)) {
          IOHandler()->WriteLn();
          IOHandler()->WriteLn("------- Start of text attachment -------");
          DoStatus(hsStatusText, {std::string(RSMsgClientEncodingText)});
          WriteTextPart(LText, LTransfer);
          IOHandler()->WriteLn("------- End of text attachment -------");
        } else if (auto* LAtt = dynamic_cast<TZnAttachment*>(LPart)) {
          DoStatus(hsStatusText, {std::string(RSMsgClientEncodingAttachment)});
          // The encoder below is looked up by this name, so it has to be set first. Without a
          // choice on the part, XXE is used if the message asks for it, otherwise UUE.
          if (LAtt->ContentTransfer().empty())
            LAtt->SetContentTransfer(SameText(AMsg->AttachmentEncoding(), "XXE") ? "XXE" : "UUE");
          TZnMessageEncoderInfo* LInfo = TZnMessageEncoderList::ByName(LAtt->ContentTransfer());
          std::unique_ptr<TZnMessageEncoder> LEncoder = LInfo->MessageEncoderClass().Create(nullptr);
          LEncoder->SetFilename(LAtt->FileName());
          TStream* LStream = LAtt->OpenLoadStream();
          try {
            TZnTCPStream LTCP(this);
            TZnDotStuffingStream LDest(LTCP, true);
            LEncoder->Encode(*LStream, LDest);
          } catch (...) {
            LAtt->CloseLoadStream();
            throw;
          }
          LAtt->CloseLoadStream();
        }
        IOHandler()->WriteLn();
      }
    } else {
      TZnMIMEBoundary& LStack = AMsg->MIMEBoundary();
      TZnText* LFromBody = nullptr;
      std::string B;
      if (!AMsg->IsMsgSinglePartMime()) {
        IOHandler()->WriteLn();
        if (!AMsg->IsBodyEmpty()) {
          LParts.CountParts();
          // With parts but no text part among them, the body text would be only a preamble, which
          // MIME readers normally do not show. With ConvertPreamble it is therefore sent as a text
          // part of its own, ahead of the others, and the loop below skips it so that it does not
          // go out twice.
          if (AMsg->ConvertPreamble() && LParts.TextPartCount() == 0 && LParts.Count() > 0) {
            LFromBody = new TZnText(&LParts, &AMsg->Body());
            LFromBody->SetContentType("text/plain");
            LFromBody->SetContentTransfer("7bit");
            IOHandler()->WriteLn(RSMsgClientMIMEPreamble);
          } else {
            WriteBodyText(AMsg);
          }
        } else if (LParts.Count() > 0) {
          IOHandler()->WriteLn(RSMsgClientMIMEPreamble);
        }
        IOHandler()->WriteLn();
        // Boundaries left from an earlier receive or send are discarded. The outermost level gets
        // parent -1, the value of parts that belong to no other part.
        LStack.Clear();
        B = ZnMIMEBoundaryStrings().ZarnMIMEBoundary();
        LStack.Push(B, -1);
      }
      if (LFromBody) {
        IOHandler()->WriteLn("--" + B);
        DoStatus(hsStatusText, {std::string(RSMsgClientEncodingText)});
        WriteTextPart(LFromBody, LTransfer);
        IOHandler()->WriteLn();
      }
      for (int I = 0; I < LParts.Count(); ++I) {
        TZnMessagePart* LPart = LParts.Items(I);
        if (LPart == LFromBody) continue;
        if (StartsText(LPart->ContentType(), "multipart/")) {
          IOHandler()->WriteLn("--" + B);
          // Each nested level gets a boundary of its own: one that extended the outer
          // boundary would match the outer delimiter as a prefix.
          std::string LNested;
          do {
            LNested.clear();
            for (int K = 0; K < 34; ++K) LNested += TZnMIMEBoundaryStrings::GenerateRandomChar();
          } while (LNested == B);
          B = LNested;
          // The level is stored with the index of its multipart part, which is what its children
          // hold as ParentPart. Take part 0 as multipart, 1 and 2 with parent 0, and 3 with parent
          // -1: parts 1 and 2 go under the new boundary, and before part 3 this level is closed
          // and the outer boundary is used again.
          LStack.Push(B, I);
          WritePartHeaderLine("Content-Type: " + LPart->ContentType() + ";");
          IOHandler()->WriteLn("        boundary=\"" + B + "\"");
          IOHandler()->WriteLn();
          continue;
        }
        if (!AMsg->IsMsgSinglePartMime()) {
          // Close inner levels until the part's parent is on top; a parent that is on no
          // level stops at the top level.
          while (LPart->ParentPart() != LStack.ParentPart() && LStack.Count() > 1) {
            IOHandler()->WriteLn("--" + B + "--");
            IOHandler()->WriteLn();
            LStack.Pop();
            B = LStack.Boundary();
          }
          IOHandler()->WriteLn("--" + B);
        }
        if (auto* LText = dynamic_cast<TZnText*>(LPart)) {
          DoStatus(hsStatusText, {std::string(RSMsgClientEncodingText)});
          WriteTextPart(LText, LTransfer);
          IOHandler()->WriteLn();
        } else if (auto* LAtt = dynamic_cast<TZnAttachment*>(LPart)) {
          DoStatus(hsStatusText, {std::string(RSMsgClientEncodingAttachment)});
          WriteAttachmentMIME(LAtt, LCharSet);
          IOHandler()->WriteLn();
        }
      }
      if (LParts.Count() > 0 && !AMsg->IsMsgSinglePartMime()) {
        // Closes the levels still open from the innermost outwards, as nested multiparts require.
        while (LStack.Count() > 0) {
          IOHandler()->WriteLn("--" + LStack.Boundary() + "--");
          IOHandler()->WriteLn();
          LStack.Pop();
        }
      }
    }
  } catch (...) {
    if (LOwnBuffer) IOHandler()->WriteBufferClose();
    throw;
  }
  if (LOwnBuffer) IOHandler()->WriteBufferClose();
}

// ---------------------------------------------------------------------------------------
// TZnMessageClient: receiving

std::string TZnMessageClient::ReadLnChecked() {
  std::string LLine = IOHandler()->ReadLn();
  // An expired read is no empty line: a stalled peer must not end a header or add lines.
  if (IOHandler()->ReadLnTimedOut()) EZnReadTimeout::Toss(RSReadTimeout);
  return LLine;
}

// Reads header lines into the message and returns the line that ended them. Without AAltTerm an
// empty line or a lone dot ends the header; with it only that exact line does, and empty lines are
// skipped. The result tells ProcessMessage whether a body follows: empty means yes, "." means the
// message is already over.
std::string TZnMessageClient::ReceiveHeader(TZnMessage* AMsg, const std::string& AAltTerm) {
  EZnException::IfNotAssigned(IOHandler(), "No I/O handler");
  std::string LResult;
  {
    TWorkBracket LWork(this, wmRead);
    for (;;) {
      const std::string LLine = ReadLnChecked();
      if (AAltTerm.empty() ? (LLine.empty() || LLine == ".") : LLine == AAltTerm) {
        LResult = LLine;
        break;
      }
      if (!LLine.empty()) AMsg->Headers().Add(LLine);
    }
  }
  AMsg->ProcessHeaders();
  return LResult;
}

// Copies the header values of a part just read into its properties and sets its parent and
// boundary. AParentBefore is the parent on the boundary stack before the decoder read the part
// header, AP2 the one after it.
void TZnMessageClient::SetPartValues(TZnMessage* AMsg, TZnMessagePart* APart, TZnMessageDecoder* ADecoder,
                                     int AParentBefore, int AP2) {
  // A single-part message has no part header of its own, so its values come from the message
  // header.
  auto LValue = [&](const char* AName) {
    return AMsg->IsMsgSinglePartMime() ? AMsg->Headers().GetValue(AName) : ADecoder->Headers().Values(AName);
  };
  const std::string LType = LValue("Content-Type");
  if (!LType.empty()) {
    if (dynamic_cast<TZnText*>(APart)) {
      // A text part keeps the bare type, so "text/plain; charset=utf-8" is stored as "text/plain"
      // and the charset goes to its own property below. Other parts keep the parameters.
      APart->SetContentType(LType.substr(0, LType.find(';')));
    } else {
      APart->SetContentType(LType);
    }
  } else if (dynamic_cast<TZnMessageDecoderMIME*>(ADecoder)) {
    // A MIME part without a type has the one RFC 2046 gives it.
    APart->SetContentType(AMsg->ResolveContentType(LType, AP2));
  }
  const std::string LCharSet = ExtractHeaderSubItem(LType, "CHARSET=");
  if (!LCharSet.empty()) APart->SetCharSet(LCharSet);
  auto* LUUE = dynamic_cast<TZnMessageDecoderUUE*>(ADecoder);
  if (StartsText(LType, "application/mac-binhex40")) {
    APart->SetContentTransfer("binhex40");
  } else if (LUUE) {
    APart->SetContentTransfer(LUUE->CodingType() == "XXE" ? "XXE" : "UUE");
  } else if (!LValue("Content-Transfer-Encoding").empty()) {
    APart->SetContentTransfer(LValue("Content-Transfer-Encoding"));
  }
  if (!LValue("Content-ID").empty()) APart->SetContentID(LValue("Content-ID"));
  if (!LValue("Content-Location").empty()) APart->SetContentLocation(LValue("Content-Location"));
  if (!LValue("Content-Description").empty()) APart->SetContentDescription(LValue("Content-Description"));
  if (auto* LAtt = dynamic_cast<TZnAttachment*>(APart)) {
    if (!LValue("Content-Disposition").empty()) LAtt->SetContentDisposition(LValue("Content-Disposition"));
    LAtt->SetFileName(ADecoder->Filename());
  }
  if (!AMsg->IsMsgSinglePartMime()) {
    // Part header lines that no property holds stay with the part as "Name: value".
    TStrings& LHeaders = ADecoder->Headers();
    for (int I = 0; I < LHeaders.Count(); ++I) {
      const std::string LName = LHeaders.Names(I);
      if (LName.empty() || APart->Headers().IndexOfName(LName) >= 0) continue;
      APart->ExtraHeaders().SetValue(LName, LHeaders.ValueFromIndex(I));
    }
  }
  // A multipart part belongs to the level that was open before its own header was read; other
  // parts belong to the level open after it.
  const int LParent = StartsText(APart->ContentType(), "multipart/") ? AParentBefore : AP2;
  APart->SetParentPart(LParent);
  // A parent index outside the list means the top level, whose boundary is in the message header.
  // Otherwise the boundary comes from the parent part's content type.
  if (LParent < 0 || LParent >= AMsg->MessageParts().Count()) {
    APart->SetBoundary(TZnMIMEBoundary::FindBoundary(AMsg->Headers().GetValue("Content-Type")));
  } else {
    APart->SetBoundary(TZnMIMEBoundary::FindBoundary(AMsg->MessageParts().Items(LParent)->Headers().GetValue("Content-Type")));
  }
}

// Takes over the decoder, reads its text, and returns the decoder for whatever follows, or null.
// With AToBody the text replaces the message body and no part is created.
std::unique_ptr<TZnMessageDecoder> TZnMessageClient::ReadText(TZnMessage* AMsg,
                                                              std::unique_ptr<TZnMessageDecoder> ADecoder, bool AToBody,
                                                              int AParentBefore, bool& VMsgEnd) {
  // Taken before ReadBody, because the part belongs to the level that is open now, whatever the
  // decoder does to the stack while it reads on.
  const int LP2 = AMsg->MIMEBoundary().Count() > 0 ? AMsg->MIMEBoundary().ParentPart() : -1;
  TMemoryStream LData;
  std::unique_ptr<TZnMessageDecoder> LNext = ADecoder->ReadBody(LData, VMsgEnd);
  const std::string LText = StreamText(LData);
  if (AToBody) {
    AMsg->Body().SetText(LText);
  } else {
    auto* LPart = new TZnText(&AMsg->MessageParts());
    LPart->Body().SetText(LText);
    // Removes the empty line that stands between a part's text and the next boundary; SendBody
    // writes such a line after each MIME text part.
    RemoveLastEmptyLine(LPart->Body());
    SetPartValues(AMsg, LPart, ADecoder.get(), AParentBefore, LP2);
  }
  return LNext;
}

// Works like ReadText but decodes into the temporary stream of a part created by the message. If
// reading fails, the part is deleted, so no half-filled attachment remains.
std::unique_ptr<TZnMessageDecoder> TZnMessageClient::ReadAttachment(TZnMessage* AMsg,
                                                                    std::unique_ptr<TZnMessageDecoder> ADecoder,
                                                                    int AParentBefore, bool& VMsgEnd) {
  const int LP2 = AMsg->MIMEBoundary().Count() > 0 ? AMsg->MIMEBoundary().ParentPart() : -1;
  TZnAttachment* LPart = nullptr;
  AMsg->DoCreateAttachment(&ADecoder->Headers(), LPart);
  std::unique_ptr<TZnMessageDecoder> LNext;
  try {
    TStream* LStream = LPart->PrepareTempStream();
    LNext = ADecoder->ReadBody(*LStream, VMsgEnd);
    SetPartValues(AMsg, LPart, ADecoder.get(), AParentBefore, LP2);
    ADecoder.reset();
    LPart->FinishTempStream();
  } catch (const EZnMessageException&) {
    // A format error drops only this attachment; reading goes on with the next part or line.
    delete LPart;
    return ADecoder ? ADecoder->TakeNextAfterFormatError() : nullptr;
  } catch (...) {
    delete LPart;
    throw;
  }
  return LNext;
}

void TZnMessageClient::ReceiveBody(TZnMessage* AMsg, const std::string& ADelim) {
  EZnException::IfNotAssigned(IOHandler(), "No I/O handler");
  if (AMsg->NoDecode()) {
    // With NoDecode the lines up to ADelim go into the body without looking for parts or decoding
    // them.
    IOHandler()->Capture(&AMsg->Body(), ADelim, true);
    return;
  }
  TWorkBracket LWork(this, wmRead);
  bool LMsgEnd = false;
  // Covers a MIME message without any boundary and a plain message whose whole body is base64 or
  // quoted-printable. Both have one content described by the message header, so there is no part
  // start to search for.
  const bool LSinglePart = (AMsg->Encoding() == meMIME && AMsg->MIMEBoundary().Count() == 0) ||
                           (AMsg->Encoding() == mePlainText && (SameText(AMsg->ContentTransferEncoding(), "base64") ||
                                                               SameText(AMsg->ContentTransferEncoding(), "quoted-printable")));
  if (LSinglePart) {
    AMsg->SetIsMsgSinglePartMime(true);
    auto LDecoder = std::make_unique<TZnMessageDecoderMIME>(AMsg);
    LDecoder->SetInputStream(new TZnTCPStream(this));
    // The header values keep their parameters (the file name among them).
    const std::string LType = AMsg->Headers().GetValue("Content-Type");
    const std::string LDisposition = AMsg->Headers().GetValue("Content-Disposition");
    // Takes the place of ReadHeader, as the header has already been read into the message. The
    // type and disposition decide whether the content becomes the body text or an attachment.
    LDecoder->CheckAndSetType(LType.empty() ? AMsg->ContentType() : LType,
                              LDisposition.empty() ? AMsg->ContentDisposition() : LDisposition);
    switch (LDecoder->PartType()) {
      case mcptText:
        ReadText(AMsg, std::move(LDecoder), true, -1, LMsgEnd);
        break;
      case mcptAttachment:
        ReadAttachment(AMsg, std::move(LDecoder), -1, LMsgEnd);
        break;
      default:
        EZnException::Toss(RSMsgClientUnkownMessagePartType);
    }
    return;
  }
  while (!LMsgEnd) {
    const std::string LLine = ReadLnChecked();
    // Compared before any dot is removed, so a stuffed ".." in the text does not match a "."
    // delimiter.
    if (LLine == ADelim) break;
    std::unique_ptr<TZnMessageDecoder> LDecoder = TZnMessageDecoderList::CheckForStart(AMsg, LLine);
    if (!LDecoder) {
      // A line that starts no part is body text; the stuffing dot comes off here, so "..x" is
      // stored as ".x".
      AMsg->Body().Add(!LLine.empty() && LLine[0] == '.' ? LLine.substr(1) : LLine);
      continue;
    }
    RemoveLastEmptyLine(AMsg->Body());
    // Each read hands back the decoder for the part that follows directly. When there is none, the
    // outer loop goes back to testing single lines, until the delimiter arrives or a decoder
    // reports the end of the message.
    while (LDecoder) {
      LDecoder->SetInputStream(new TZnTCPStream(this));
      // Must be read before ReadHeader, so that SetPartValues can tell the level around a
      // multipart from the level inside it.
      const int LParent = AMsg->MIMEBoundary().Count() > 0 ? AMsg->MIMEBoundary().ParentPart() : -1;
      LDecoder->ReadHeader();
      switch (LDecoder->PartType()) {
        case mcptText:
          LDecoder = ReadText(AMsg, std::move(LDecoder), false, LParent, LMsgEnd);
          break;
        case mcptAttachment:
          LDecoder = ReadAttachment(AMsg, std::move(LDecoder), LParent, LMsgEnd);
          break;
        default:
          EZnException::Toss(RSMsgClientUnkownMessagePartType);
      }
    }
  }
  RemoveLastEmptyLine(AMsg->Body());
}

void TZnMessageClient::ProcessMessage(TZnMessage* AMsg, bool AHeaderOnly) {
  if (!IOHandler()) return;
  // The body is read only if an empty line ended the header. After a lone dot nothing more is to
  // come, and reading on would wait for lines of a message that is already complete.
  if (ReceiveHeader(AMsg).empty() && !AHeaderOnly) ReceiveBody(AMsg, ".");
}

void TZnMessageClient::ProcessMessage(TZnMessage* AMsg, TStream& AStream, bool AHeaderOnly) {
  auto* LHandler = new TZnIOHandlerStreamMsg(nullptr, &AStream);
  // The stream stays the caller's; without this the handler would free it when deleted.
  LHandler->SetFreeStreams(false);
  try {
    SetIOHandler(LHandler);
    LHandler->Open();
    ProcessMessage(AMsg, AHeaderOnly);
  } catch (...) {
    // The client lets go of the handler before it is deleted, here and on the normal path, so it
    // never holds a pointer to a freed object. After the call the client has no I/O handler.
    SetIOHandler(nullptr);
    delete LHandler;
    throw;
  }
  SetIOHandler(nullptr);
  delete LHandler;
}

// The file stays open only for the duration of the call, as the local stream closes it on return
// or on an exception.
void TZnMessageClient::ProcessMessage(TZnMessage* AMsg, const std::string& AFilename, bool AHeaderOnly) {
  TFileStream LStream(AFilename, fmOpenRead);
  ProcessMessage(AMsg, LStream, AHeaderOnly);
}

}  // namespace Zarn
