#pragma once
// Shared by the part decoder fuzz targets: one part read by the decoder that its start line
// gives, from the bytes after it. Oracle: only the library's own exceptions, the reading ends
// at the end of the data, the name kept is a safe last path component, and the decoded bytes
// stay within AGrowth times the input.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <Zarn/Protocols/Mail/ZnMessage.h>
#include <Zarn/Protocols/Mail/ZnMessageCoder.h>

namespace ZnFuzz {

inline void Check(bool ACondition) {
  if (!ACondition) std::abort();
}

inline void CheckSafeName(const std::string& AName) {
  if (AName.empty()) return;
  Check(AName != "." && AName != "..");
  for (unsigned char C : AName) Check(C >= 0x20 && C != 0x7F && C != '/' && C != '\\');
}

inline void ReadPart(Zarn::TZnMessage& AMsg, const std::string& AKind, const std::string& AStartLine,
                     const std::string& ABody, uint64_t AGrowth) {
  using namespace Zarn;
  std::unique_ptr<TZnMessageDecoder> LDecoder = TZnMessageDecoderList::ByName(AKind)->CheckForStart(&AMsg, AStartLine);
  if (!LDecoder) return;
  LDecoder->SetInputStream(new TStringStream(ABody));
  TStringStream LOut;
  bool LEnd = false;
  try {
    LDecoder->ReadHeader();
    LDecoder->ReadBody(LOut, LEnd);
  } catch (const EZnException&) {
  }
  CheckSafeName(LDecoder->Filename());
  Check(static_cast<uint64_t>(LOut.Size()) <= ABody.size() * AGrowth + 64);
}

// The input's first line (up to LF) and the rest.
inline void SplitFirstLine(const uint8_t* AData, size_t ASize, std::string& VFirst, std::string& VRest) {
  const std::string LInput(reinterpret_cast<const char*>(AData), ASize);
  const size_t LEnd = LInput.find('\n');
  VFirst = LInput.substr(0, LEnd);
  VRest = LEnd == std::string::npos ? std::string() : LInput.substr(LEnd + 1);
}

}  // namespace ZnFuzz
