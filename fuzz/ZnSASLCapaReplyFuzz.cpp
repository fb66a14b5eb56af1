// Capability replies as a server sends them, through the SASL list's parser of the
// mechanisms offered.
//
// Input: the first line is the capability keyword (at most 16 bytes of it are used), the
// other lines the reply.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <Zarn/Protocols/Foundation/ZnSASLCollection.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  const std::string LInput(reinterpret_cast<const char*>(AData), ASize);
  size_t LEnd = LInput.find('\n');
  const std::string LAuthType = LInput.substr(0, std::min<size_t>(LEnd, 16));
  TStringList LReply;
  while (LEnd != std::string::npos) {
    const size_t LStart = LEnd + 1;
    LEnd = LInput.find('\n', LStart);
    LReply.Add(LInput.substr(LStart, LEnd == std::string::npos ? std::string::npos : LEnd - LStart));
  }
  const std::unique_ptr<TStrings> LOffered = TZnSASLEntries::ParseCapaReply(&LReply, LAuthType);
  if (!LOffered) __builtin_trap();
  // Every mechanism is one non-empty word, without blanks or "=", listed once.
  for (int I = 0; I < LOffered->Count(); ++I) {
    const std::string LWord = LOffered->Get(I);
    if (LWord.empty() || LWord.find_first_of(" =") != std::string::npos) __builtin_trap();
    if (LOffered->IndexOf(LWord) != I) __builtin_trap();
  }
  return 0;
}
