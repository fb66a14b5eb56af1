/*
 * Reads the numbers and the chunk framing of HTTP messages, vets text bound for a message head,
 * and sends heads together with bodies. The functions share no state: the number parsers report
 * bad input by returning false, while the chunked reader and the guards raise. ZnReadChunkedBody
 * must start with the handler at the first size line and leaves it just past the empty line that
 * ends the trailers. ZnWriteHeadAndBody expects the caller to have opened write buffering and
 * written the head into it.
 */
#include <Zarn/Protocols/HTTP/ZnHTTPRoutines.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Protocols/Foundation/ZnHeaderList.h>
#include <Zarn/Protocols/HTTP/ZnResourceStringsHTTP.h>
#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnGlobal.h>
#include <Zarn/System/ZnSysVCL.h>

namespace Zarn {

namespace {

constexpr int64_t CMaxValue = std::numeric_limits<int64_t>::max();

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// The -1 for a character that is no hexadecimal digit doubles as the stop signal of the digit loop
// in ZnTryStrToChunkSize.
int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

bool IsLineBreakOrNul(char C) { return C == '\r' || C == '\n' || C == '\0'; }
// The cast matters where char is signed: bytes from 0x80 up would be negative there and count as
// controls, which would refuse UTF-8 text in a request target.
bool IsControl(char C) { return static_cast<unsigned char>(C) < 0x20 || C == 0x7F; }

// Reads a line of the chunked framing; the end of data or a time-out inside the body is
// an error of the body, not an orderly end.
std::string ReadFramingLine(TZnIOHandler& AIOHandler) {
  std::string LLine;
  try {
    LLine = AIOHandler.ReadLn("\n", -1, -1);
  } catch (const EZnConnClosedGracefully&) {
    EZnHTTPChunkedError::Toss(RSHTTPChunkedBodyTruncated);
  } catch (const EZnReadLnMaxLineLengthExceeded&) {
    EZnHTTPChunkedError::Toss(RSHTTPChunkedLineTooLong);
  }
  // ReadLn reports a time-out by this flag instead of an exception, so without the check an
  // unfinished line would pass for a real one, and an empty one for the end of the trailers.
  if (AIOHandler.ReadLnTimedOut()) EZnReadTimeout::Toss(RSHTTPChunkedBodyTruncated);
  return LLine;
}

}  // namespace

bool ZnTryStrToDecimal(const std::string& AText, int64_t& VValue) {
  if (AText.empty()) return false;
  int64_t LValue = 0;
  for (char C : AText) {
    if (!IsDigit(C)) return false;
    const int LDigit = C - '0';
    // Tested before the multiplication, because signed overflow is undefined. At
    // 922337203685477580 a further 7 still fits and gives INT64_MAX, while an 8 lowers the bound
    // to 922337203685477579 and is refused.
    if (LValue > (CMaxValue - LDigit) / 10) return false;
    LValue = LValue * 10 + LDigit;
  }
  VValue = LValue;
  return true;
}

bool ZnTryStrToStatusCode(const std::string& AText, int32_t& VValue) {
  int64_t LValue = 0;
  // The length test bounds the result to 0..999, so the narrowing cast loses nothing; "099" is
  // accepted as 99, since no range of codes is enforced.
  if (AText.size() != 3 || !ZnTryStrToDecimal(AText, LValue)) return false;
  VValue = static_cast<int32_t>(LValue);
  return true;
}

bool ZnTryStrToChunkSize(const std::string& ALine, int64_t& VSize) {
  size_t I = 0;
  int64_t LValue = 0;
  for (; I < ALine.size() && HexValue(ALine[I]) >= 0; ++I) {
    // A value up to CMaxValue >> 4 can move left by four bits without reaching the sign bit, and
    // the new digit fills the cleared bits. Leading zeros therefore never count against the limit.
    if (LValue > (CMaxValue >> 4)) return false;
    LValue = (LValue << 4) | HexValue(ALine[I]);
  }
  if (I == 0) return false;
  // Blanks may stand before an extension (RFC 7230's BWS); nothing else may follow.
  while (I < ALine.size() && (ALine[I] == ' ' || ALine[I] == '\t')) ++I;
  // "1A;x=1" gives 26 and so does "1A ", but "1A x" is refused.
  if (I < ALine.size() && ALine[I] != ';') return false;
  VSize = LValue;
  return true;
}

int64_t ZnReadChunkedBody(TZnIOHandler& AIOHandler, TStream* ADest, TStrings* ATrailers, int32_t AMaxTrailerLines) {
  int64_t LTotal = 0;
  for (;;) {
    const std::string LSizeLine = ReadFramingLine(AIOHandler);
    int64_t LSize = 0;
    if (!ZnTryStrToChunkSize(LSizeLine, LSize)) EZnHTTPChunkedError::Toss(Format(RSHTTPInvalidChunkSize, LSizeLine));
    // The last chunk has no data and no line end of its own; the next line is already a trailer or
    // the closing empty line.
    if (LSize == 0) break;
    // The data in pieces, so that a huge announced size costs only what arrives.
    int64_t LLeft = LSize;
    TZnBytes LPiece;
    while (LLeft > 0) {
      const int32_t LCount = static_cast<int32_t>(std::min<int64_t>(LLeft, 32768));
      try {
        AIOHandler.ReadBytes(LPiece, LCount, false);
      } catch (const EZnConnClosedGracefully&) {
        EZnHTTPChunkedError::Toss(RSHTTPChunkedBodyTruncated);
      }
      // Without a destination the data is still read and dropped, so the handler stays in step
      // with the framing.
      if (ADest) ADest->WriteBuffer(LPiece.data(), LCount);
      LLeft -= LCount;
    }
    LTotal += LSize;
    // Data longer than its announced size shows up here: size 3 followed by "abcd" leaves "d"
    // where an empty line is due.
    if (!ReadFramingLine(AIOHandler).empty()) EZnHTTPChunkedError::Toss(RSHTTPChunkWithoutLineEnd);
  }
  for (int32_t LCount = 0;; ++LCount) {
    const std::string LLine = ReadFramingLine(AIOHandler);
    if (LLine.empty()) break;
    // Checked after the empty-line test, so exactly AMaxTrailerLines lines pass and one more
    // raises, even when ATrailers is null.
    if (LCount >= AMaxTrailerLines) EZnHTTPChunkedError::Toss(Format(RSHTTPTooManyTrailerLines, AMaxTrailerLines));
    if (ATrailers) ATrailers->Add(LLine);
  }
  return LTotal;
}

void ZnCheckHeaderName(const std::string& AName) {
  for (char C : AName) {
    // Bytes from 0x80 up fail either way: they are negative where char is signed and above 0x7F
    // where it is not.
    if (C <= ' ' || C >= 0x7F || C == ':') EZnException::Toss(Format(RSHTTPInvalidHeaderName, AName));
  }
  if (AName.empty()) EZnException::Toss(Format(RSHTTPInvalidHeaderName, AName));
}

void ZnCheckHeaderValue(std::string_view AName, const std::string& AValue) {
  for (char C : AValue) {
    if (IsLineBreakOrNul(C)) EZnException::Toss(Format(RSHTTPInvalidHeaderValue, std::string(AName)));
  }
}

void ZnCheckRequestTarget(const std::string& ATarget) {
  bool LValid = !ATarget.empty();
  for (char C : ATarget) LValid = LValid && C != ' ' && !IsControl(C);
  if (!LValid) EZnException::Toss(RSHTTPInvalidRequestTarget);
}

void ZnCheckReasonPhrase(const std::string& APhrase) {
  for (char C : APhrase) {
    if (IsLineBreakOrNul(C)) EZnException::Toss(RSHTTPInvalidReasonPhrase);
  }
}

void ZnCheckHeaderLines(const TStrings& ALines) {
  for (int I = 0; I < ALines.Count(); ++I) {
    const std::string LLine = ALines[I];
    bool LValid = !LLine.empty();
    for (char C : LLine) LValid = LValid && !IsLineBreakOrNul(C);
    if (LValid && (LLine[0] == ' ' || LLine[0] == '\t')) {
      // A continuation line of a folded value; one of blanks only would read as the end
      // of the head.
      LValid = I > 0 && LLine.find_first_not_of(" \t") != std::string::npos;
    } else if (LValid) {
      const size_t LColon = LLine.find(':');
      LValid = LColon != std::string::npos && LColon > 0;
      // The name runs right up to the colon, so "Host : a" is refused for its blank.
      for (size_t J = 0; LValid && J < LColon; ++J) LValid = LLine[J] > ' ' && LLine[J] < 0x7F;
    }
    if (!LValid) EZnException::Toss(Format(RSHTTPInvalidHeaderLine, LLine));
  }
}

void ZnWriteHeadAndBody(TZnIOHandler& AIOHandler, TStream& ABody, int64_t ACount) {
  int64_t LLeft = ACount < 0 ? ABody.Size() - ABody.Position() : ACount;
  try {
    // With a send buffer of 32768 and 100000 bytes to send, 32768 join the head and 67232 follow
    // after the buffer is closed. The floor of 1 keeps the count positive for any buffer size.
    const int64_t LFirst = std::min<int64_t>(LLeft, std::max(AIOHandler.SendBufferSize(), 1));
    if (LFirst > 0) AIOHandler.Write(&ABody, LFirst, false);
    LLeft -= LFirst;
  } catch (...) {
    // The head is still waiting in the write buffer; discarding it keeps a later write from
    // sending a head whose body failed.
    AIOHandler.WriteBufferCancel();
    throw;
  }
  AIOHandler.WriteBufferClose();
  if (LLeft > 0) AIOHandler.Write(&ABody, LLeft, false);
}

bool ZnHTTPConnectionHasOption(const TZnHeaderList& AHeaders, const std::string& AOption) {
  TStringList LFields;
  AHeaders.Extract("Connection", &LFields);
  for (int I = 0; I < LFields.Count(); ++I) {
    std::string LValue = LFields[I];
    while (!LValue.empty()) {
      // Fetch takes one item off the front, so LValue shrinks until it is empty: "close, TE" is
      // compared as "close", then as "TE".
      if (SameText(Trim(Fetch(LValue, ",")), AOption)) return true;
    }
  }
  return false;
}

TDateTime ZnLocalDateTimeToGMT(TDateTime ALocal) { return LocalDateTimeToUTC(ALocal); }

std::string ZnLocalDateTimeToHttpStr(TDateTime ALocal) {
  return TZnSys::DateTimeGMTToHttpStr(ZnLocalDateTimeToGMT(ALocal));
}

}  // namespace Zarn
