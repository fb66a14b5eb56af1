#pragma once
// Helpers of the message reader and writer tests: saving and loading through streams, the
// bytes of an attachment, a byte pattern, and whether a peer program is installed.

#include <unistd.h>

#include <string>

#include <Zarn/Protocols/Mail/ZnAttachment.h>
#include <Zarn/Protocols/Mail/ZnMessage.h>

namespace ZnMailTest {

inline std::string Saved(Zarn::TZnMessage& AMsg) {
  Zarn::TStringStream LOut;
  AMsg.SaveToStream(LOut);
  return LOut.DataString();
}

inline void Load(Zarn::TZnMessage& AMsg, const std::string& AData) {
  Zarn::TStringStream LIn(AData);
  AMsg.LoadFromStream(LIn);
}

inline std::string AttachmentBytes(Zarn::TZnMessagePart* APart) {
  auto* LAtt = dynamic_cast<Zarn::TZnAttachment*>(APart);
  if (!LAtt) return "<not an attachment>";
  Zarn::TStream* LStream = LAtt->OpenLoadStream();
  LStream->SetPosition(0);
  std::string LData(static_cast<size_t>(LStream->Size()), '\0');
  if (!LData.empty()) LStream->ReadBuffer(LData.data(), static_cast<int64_t>(LData.size()));
  LAtt->CloseLoadStream();
  return LData;
}

/// ASize bytes in which every byte value occurs.
inline std::string Pattern(size_t ASize) {
  std::string LData(ASize, '\0');
  for (size_t I = 0; I < ASize; ++I) LData[I] = static_cast<char>((I * 131 + I / 7) & 0xFF);
  return LData;
}

inline bool HaveProgram(const char* APath) { return ::access(APath, X_OK) == 0; }

}  // namespace ZnMailTest
