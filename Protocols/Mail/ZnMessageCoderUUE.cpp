#include <Zarn/Protocols/Mail/ZnMessageCoderUUE.h>

#include <algorithm>
#include <cstring>

#include <Zarn/Protocols/Foundation/ZnCoderUUE.h>
#include <Zarn/Protocols/Foundation/ZnCoderXXE.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Protocols/Mail/ZnMessage.h>
#include <Zarn/Protocols/Mail/ZnMessageCoderMIME.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {

std::string Trimmed(const std::string& AValue) {
  size_t LStart = 0, LEnd = AValue.size();
  while (LStart < LEnd && static_cast<unsigned char>(AValue[LStart]) <= ' ') ++LStart;
  while (LEnd > LStart && static_cast<unsigned char>(AValue[LEnd - 1]) <= ' ') --LEnd;
  return AValue.substr(LStart, LEnd - LStart);
}

// The coding of a block is told by its first line. A full xxencoded line starts with "h";
// a shorter one starts with a count character that uuencode could also use, so its other
// characters decide: uuencode never uses lower-case letters, and the line's length must fit
// the count. An empty block is its fill character alone ("`" or "+").
size_t EncodedLength(int ACount) { return 1 + static_cast<size_t>((ACount + 2) / 3) * 4; }

bool IsXXEFirstLine(const std::string& ALine) {
  const std::string LLine = Trimmed(ALine);
  if (LLine == "+" || ALine[0] == 'h') return true;
  const char* LTable = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  const char* P = std::strchr(LTable, ALine[0]);
  if (!P || ALine[0] == '\0') return false;
  const int LCount = static_cast<int>(P - LTable);
  const bool LHasLower = std::any_of(LLine.begin(), LLine.end(), [](char C) { return C >= 'a' && C <= 'z'; });
  const unsigned char C = static_cast<unsigned char>(ALine[0]);
  if (C < 32 || C > 'U') return true;  // not a uuencode count: xxencode or nothing
  const bool LFitsXXE = LLine.size() == EncodedLength(LCount);
  const bool LFitsUUE = LLine.size() == EncodedLength(C - 32);
  return LHasLower || (LFitsXXE && !LFitsUUE);
}

bool IsUUEFirstLine(const std::string& ALine) {
  const unsigned char C = static_cast<unsigned char>(ALine[0]);
  return (C >= 32 && C <= 'U') || Trimmed(ALine) == "`";
}

}  // namespace

std::unique_ptr<TZnMessageDecoder> TZnMessageDecoderInfoUUE::CheckForStart(TZnMessage* ASender, const std::string& ALine) {
  if (ALine.size() < 10 || !SameText(ALine.substr(0, 6), "begin ") || ALine[9] != ' ') return nullptr;
  int LMode = 0;
  for (size_t I = 6; I < 9; ++I) {
    if (ALine[I] < '0' || ALine[I] > '9') {
      LMode = 0;
      break;
    }
    LMode = LMode * 10 + (ALine[I] - '0');
  }
  if (LMode <= 0) return nullptr;
  auto LDecoder = std::make_unique<TZnMessageDecoderUUE>(ASender);
  // The name is the peer's: only a safe last path component is kept.
  LDecoder->SetFilename(ZnCleanAttachmentFilename(ALine.substr(10)));
  LDecoder->SetPartType(mcptAttachment);
  return LDecoder;
}

std::unique_ptr<TZnMessageDecoder> TZnMessageDecoderUUE::ReadBody(TStream& ABodyStream, bool& VMsgEnd) {
  VMsgEnd = false;
  std::string LLine = ReadLn("\n");
  if (LLine == ".") {
    VMsgEnd = true;
    return nullptr;
  }
  LLine = ZnUnstuffLine(LLine);
  if (LLine.empty()) return nullptr;
  std::unique_ptr<TZnDecoder> LDecoder;
  char LFill;
  if (IsXXEFirstLine(LLine)) {
    FCodingType = "XXE";
    LDecoder = std::make_unique<TZnDecoderXXE>();
    LFill = '+';
  } else if (IsUUEFirstLine(LLine)) {
    FCodingType = "UUE";
    LDecoder = std::make_unique<TZnDecoderUUE>();
    LFill = '`';
  } else {
    EZnMessageUUEException::Toss(RSUnrecognizedUUEEncodingScheme);
  }
  LDecoder->DecodeBegin(&ABodyStream);
  for (;;) {
    const std::string LTrimmed = Trimmed(LLine);
    if (!LTrimmed.empty() && LTrimmed != std::string(1, LFill)) LDecoder->Decode(LLine);
    LLine = ReadLn("\n");
    // The end of the message ends the block too: a "begin" without "end" never reads on.
    if (LLine == ".") {
      VMsgEnd = true;
      break;
    }
    LLine = ZnUnstuffLine(LLine);
    if (SameText(Trimmed(LLine), "end")) break;
  }
  LDecoder->DecodeEnd();
  return nullptr;
}

void TZnMessageEncoderUUEBase::Encode(TStream& ASrc, TStream& ADest) {
  ASrc.SetPosition(0);
  std::unique_ptr<TZnEncoder> LEncoder = FEncoderClass.Create(nullptr);
  auto* L3to4 = dynamic_cast<TZnEncoder3to4*>(LEncoder.get());
  std::string LOut = "begin " + std::to_string(FPermissionCode) + " " + FFilename + "\r\n";
  while (ASrc.Position() < ASrc.Size()) {
    LOut += LEncoder->Encode(ASrc, 45) + "\r\n";
    if (LOut.size() >= 32768) {
      ADest.WriteBuffer(LOut.data(), static_cast<int64_t>(LOut.size()));
      LOut.clear();
    }
  }
  LOut += std::string(1, L3to4 ? L3to4->FillChar() : '`') + "\r\nend\r\n";
  ADest.WriteBuffer(LOut.data(), static_cast<int64_t>(LOut.size()));
}

TZnMessageEncoderUUE::TZnMessageEncoderUUE(TComponent* AOwner) : TZnMessageEncoderUUEBase(AOwner) {
  FEncoderClass = TZnEncoderClass::Of<TZnEncoderUUE>("TZnEncoderUUE");
}

TZnMessageEncoderInfoUUE::TZnMessageEncoderInfoUUE() {
  FMessageEncoderClass = TZnMessageEncoderClass::Of<TZnMessageEncoderUUE>("TZnMessageEncoderUUE");
}

void RegisterMessageCoderUUE() {
  TZnMessageDecoderList::RegisterDecoder("UUE", std::make_unique<TZnMessageDecoderInfoUUE>());
  TZnMessageEncoderList::RegisterEncoder("UUE", std::make_unique<TZnMessageEncoderInfoUUE>());
}

}  // namespace Zarn
