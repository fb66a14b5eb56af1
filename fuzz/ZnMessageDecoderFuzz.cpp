// A message from a peer read through the message reader and every registered decoder:
// only the library's own exceptions, no temporary attachment file left once the message
// is freed, and a message that was read is written and read again.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <string>

#include <Zarn/Protocols/Mail/ZnAttachmentFile.h>
#include <Zarn/Protocols/Mail/ZnMessage.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  static const std::string GTempDir = [] {
    const std::string LDir = (std::filesystem::temp_directory_path() / ("zn-msgfuzz-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(LDir);
    return LDir;
  }();
  const std::string LInput(reinterpret_cast<const char*>(AData), ASize);
  {
    TZnMessage LMsg;
    LMsg.SetAttachmentTempDirectory(GTempDir);
    TStringStream LIn(LInput);
    bool LRead = true;
    try {
      LMsg.LoadFromStream(LIn);
    } catch (const EZnException&) {
      LRead = false;
    }
    if (LRead) {
      try {
        TStringStream LOut;
        LMsg.SaveToStream(LOut);
        TZnMessage LAgain;
        LAgain.SetAttachmentTempDirectory(GTempDir);
        TStringStream LIn2(LOut.DataString());
        LAgain.LoadFromStream(LIn2);
      } catch (const EZnException&) {
      }
    }
  }
  if (!std::filesystem::is_empty(GTempDir)) std::abort();  // a temporary file outlived its message
  return 0;
}
