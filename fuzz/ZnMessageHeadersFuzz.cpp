// A header block from a peer read into a message's typed properties and written back: only
// the library's own exceptions, and what is written keeps the block whole.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <Zarn/Protocols/Mail/ZnMessage.h>
#include <Zarn/Protocols/Mail/ZnMessageCoder.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  static const bool GRegistered = [] {
    for (const char* LName : {"MIME", "UUE"}) {
      try {
        TZnMessageEncoderList::ByName(LName);
      } catch (const EZnException&) {
        TZnMessageEncoderList::RegisterEncoder(LName, std::make_unique<TZnMessageEncoderInfo>());
      }
    }
    return true;
  }();
  (void)GRegistered;
  TZnMessage LMsg;
  LMsg.Headers().SetText(std::string(reinterpret_cast<const char*>(AData), ASize));
  try {
    LMsg.ProcessHeaders();
  } catch (const EZnException&) {
    return 0;
  }
  try {
    LMsg.GenerateHeader();
  } catch (const EZnException&) {
    return 0;
  }
  const TZnHeaderList& L = LMsg.LastGeneratedHeaders();
  for (int I = 0; I < L.Count(); ++I)
    for (char C : L.Get(I))
      if (C == '\0') std::abort();
  return 0;
}
