/*
 * Reads and writes yEnc blocks, where each byte is shifted by 42 and a few critical results are
 * escaped with "=". CheckForStart turns the start line into a decoder holding the announced size;
 * ReadBody then consumes lines up to "=yend" or the message's "." line. Count and CRC are compared
 * only after the bytes have gone to the body stream, so an exception leaves partial output there.
 * Encode does the reverse in one pass over the source.
 */
#include <Zarn/Protocols/Mail/ZnMessageCoderYenc.h>

#include <zlib.h>

#include <cstdio>
#include <limits>

#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Protocols/Mail/ZnMessage.h>
#include <Zarn/Protocols/Mail/ZnMessageCoderMIME.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {

std::string LowerASCII(std::string AValue) {
  for (char& C : AValue)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  return AValue;
}

// The text after " " + AName + "=" (or at the line's start) up to the next blank; false when
// the parameter is absent.
bool FindParameter(const std::string& ALine, const std::string& AName, std::string& VValue) {
  const std::string LLower = LowerASCII(ALine);
  const std::string LKey = AName + "=";
  size_t P = 0;
  // A hit inside a longer word is passed over: in "=yend size=5 pcrc32=0a" the key "crc32="
  // follows a "p", so "crc32" counts as absent.
  while ((P = LLower.find(LKey, P)) != std::string::npos) {
    if (P == 0 || LLower[P - 1] == ' ') break;
    ++P;
  }
  if (P == std::string::npos) return false;
  const size_t LStart = P + LKey.size();
  const size_t LEnd = ALine.find(' ', LStart);
  VValue = ALine.substr(LStart, LEnd == std::string::npos ? std::string::npos : LEnd - LStart);
  return true;
}

}  // namespace

int64_t ZnYencParameter(const std::string& ALine, const std::string& AName) {
  std::string LValue;
  if (!FindParameter(ALine, AName, LValue)) return 0;
  while (!LValue.empty() && (LValue.back() == '\r' || LValue.back() == '\t')) LValue.pop_back();
  // Eighteen digits at most stay below the 64-bit limit, so the loop below cannot overflow. A
  // parameter that is present but empty throws, while an absent one gives 0.
  if (LValue.empty() || LValue.size() > 18) EZnMessageYencInvalidSizeException::Toss(RSYencInvalidSize);
  int64_t LResult = 0;
  for (char C : LValue) {
    if (C < '0' || C > '9') EZnMessageYencInvalidSizeException::Toss(RSYencInvalidSize);
    LResult = LResult * 10 + (C - '0');
  }
  return LResult;
}

std::unique_ptr<TZnMessageDecoder> TZnMessageDecoderInfoYenc::CheckForStart(TZnMessage* ASender, const std::string& ALine) {
  if (ALine.size() < 8 || !SameText(ALine.substr(0, 8), "=ybegin ")) return nullptr;
  auto LDecoder = std::make_unique<TZnMessageDecoderYenc>(ASender);
  // A malformed number makes the block unreadable; the reader then keeps the line as text.
  try {
    LDecoder->SetSize(ZnYencParameter(ALine, "size"));
    const int64_t LLine = ZnYencParameter(ALine, "line");
    const int64_t LPart = ZnYencParameter(ALine, "part");
    // Clamped before the narrowing cast: a line value of 3000000000 becomes 2147483647 instead of
    // a negative number.
    LDecoder->SetLineLength(static_cast<int32_t>(std::min<int64_t>(LLine, std::numeric_limits<int32_t>::max())));
    LDecoder->SetPart(static_cast<int32_t>(std::min<int64_t>(LPart, std::numeric_limits<int32_t>::max())));
  } catch (const EZnMessageYencException&) {
    return nullptr;
  }
  // The name runs to the end of the line, so "name=my file.bin" keeps its blank; FindParameter
  // would stop at "my".
  const size_t LName = LowerASCII(ALine).find("name=");
  // The name is the peer's: only a safe last path component is kept.
  LDecoder->SetFilename(ZnCleanAttachmentFilename(LName == std::string::npos ? std::string() : ALine.substr(LName + 5)));
  LDecoder->SetPartType(mcptAttachment);
  return LDecoder;
}

std::unique_ptr<TZnMessageDecoder> TZnMessageDecoderYenc::ReadBody(TStream& ABodyStream, bool& VMsgEnd) {
  VMsgEnd = false;
  int64_t LExpected = FSize;
  int64_t LCount = 0;
  uLong LCRC = crc32(0L, Z_NULL, 0);
  std::string LBuffer;
  LBuffer.reserve(4096);
  // The CRC and the output stream take the same decoded bytes here, so the checksum covers exactly
  // what was written.
  auto LFlush = [&] {
    if (LBuffer.empty()) return;
    LCRC = crc32(LCRC, reinterpret_cast<const Bytef*>(LBuffer.data()), static_cast<uInt>(LBuffer.size()));
    ABodyStream.WriteBuffer(LBuffer.data(), static_cast<int64_t>(LBuffer.size()));
    LBuffer.clear();
  };
  std::string LEndLine;
  for (;;) {
    const std::string LLine = ReadLn("\n");
    // The end of the message ends the block too: a block without "=yend" never reads on.
    if (LLine == ".") {
      VMsgEnd = true;
      break;
    }
    if (LowerASCII(LLine).find("=yend") != std::string::npos) {
      LEndLine = LLine;
      break;
    }
    if (LLine.size() >= 7 && SameText(LLine.substr(0, 7), "=ypart ")) {
      const int64_t LBegin = ZnYencParameter(LLine, "begin");
      const int64_t LEnd = ZnYencParameter(LLine, "end");
      if (LBegin > LEnd) EZnMessageYencInvalidSizeException::Toss(RSYencInvalidSize);
      // Both ends are inclusive: begin=1 end=100 expects 100 bytes. This replaces the start line's
      // size, which in a multipart post counts the whole file.
      LExpected = LEnd - LBegin + 1;
      continue;
    }
    // A leading ".." is a dot-stuffed line, so its first dot is skipped and not decoded as data.
    size_t I = LLine.size() >= 2 && LLine[0] == '.' && LLine[1] == '.' ? 1 : 0;
    for (; I < LLine.size(); ++I) {
      uint8_t C = static_cast<uint8_t>(LLine[I]);
      if (C == '=') {
        if (++I >= LLine.size()) EZnMessageYencCorruptionException::Toss(RSYencFileCorrupted);
        // Undoes the escape first, then the shift, both modulo 256: "=@" gives 64 - 64 = 0, then 0
        // - 42 = 214.
        C = static_cast<uint8_t>(static_cast<uint8_t>(LLine[I]) - 64);
      }
      LBuffer += static_cast<char>(static_cast<uint8_t>(C - 42));
      ++LCount;
      if (LBuffer.size() >= 4096) LFlush();
    }
  }
  // The remainder must be flushed before the checks, or LCRC would lack the last bytes.
  LFlush();
  if (LCount != LExpected) EZnMessageYencInvalidSizeException::Toss(RSYencInvalidSize);
  std::string LCRCText;
  // The checksum is optional: without a "crc32" parameter, or when "." ended the block, only the
  // byte count is checked.
  if (FindParameter(LEndLine, "crc32", LCRCText)) {
    while (!LCRCText.empty() && (LCRCText.back() == '\r' || LCRCText.back() == '\t')) LCRCText.pop_back();
    uint32_t LValue = 0;
    // Eight hex digits fill 32 bits exactly, so LValue cannot overflow; shorter values pass too,
    // "1f" giving 1 * 16 + 15 = 31.
    bool LValid = !LCRCText.empty() && LCRCText.size() <= 8;
    for (char C : LCRCText) {
      const int D = C >= '0' && C <= '9' ? C - '0' : (C | 0x20) >= 'a' && (C | 0x20) <= 'f' ? (C | 0x20) - 'a' + 10 : -1;
      if (D < 0) {
        LValid = false;
        break;
      }
      LValue = LValue * 16 + static_cast<uint32_t>(D);
    }
    if (!LValid || LValue != static_cast<uint32_t>(LCRC)) EZnMessageYencInvalidCRCException::Toss(RSYencInvalidCRC);
  }
  return nullptr;
}

void TZnMessageEncoderYenc::Encode(TStream& ASrc, TStream& ADest) {
  ASrc.SetPosition(0);
  // The size goes into the start line ahead of the data, so it must be known before reading.
  const int64_t LSize = ASrc.Size();
  std::string LOut = "=ybegin line=128 size=" + std::to_string(LSize) + " name=" + FFilename + "\r\n";
  uLong LCRC = crc32(0L, Z_NULL, 0);
  uint8_t LBlock[4096];
  int LColumn = 0;
  for (;;) {
    const int64_t LGot = ASrc.Read(LBlock, sizeof(LBlock));
    if (LGot <= 0) break;
    LCRC = crc32(LCRC, LBlock, static_cast<uInt>(LGot));
    for (int64_t I = 0; I < LGot; ++I) {
      uint8_t C = static_cast<uint8_t>(LBlock[I] + 42);
      // Tested after the shift: byte 4 becomes 46, a ".", and is written as "=n" (46 + 64 = 110).
      // With dots escaped, no data line can be mistaken for the message's "." line.
      if (C == 0 || C == '\t' || C == '\n' || C == '\r' || C == '.' || C == '=') {
        LOut += '=';
        ++LColumn;
        C = static_cast<uint8_t>(C + 64);
      }
      LOut += static_cast<char>(C);
      if (++LColumn > 127) {
        LOut += "\r\n";
        LColumn = 0;
      }
    }
    if (LOut.size() >= 4096) {
      ADest.WriteBuffer(LOut.data(), static_cast<int64_t>(LOut.size()));
      LOut.clear();
    }
  }
  char LHex[16];
  std::snprintf(LHex, sizeof(LHex), "%08x", static_cast<unsigned>(LCRC));
  // The leading CR LF closes a partly filled last data line, so that "=yend" starts a line of its
  // own.
  LOut += "\r\n=yend size=" + std::to_string(LSize) + " crc32=" + LHex + "\r\n";
  ADest.WriteBuffer(LOut.data(), static_cast<int64_t>(LOut.size()));
}

TZnMessageEncoderInfoYenc::TZnMessageEncoderInfoYenc() {
  FMessageEncoderClass = TZnMessageEncoderClass::Of<TZnMessageEncoderYenc>("TZnMessageEncoderYenc");
}

void RegisterMessageCoderYenc() {
  TZnMessageDecoderList::RegisterDecoder("yEnc", std::make_unique<TZnMessageDecoderInfoYenc>());
  TZnMessageEncoderList::RegisterEncoder("yEnc", std::make_unique<TZnMessageEncoderInfoYenc>());
}

}  // namespace Zarn
