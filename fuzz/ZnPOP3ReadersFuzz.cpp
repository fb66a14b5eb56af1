// The client's readers of STAT and LIST answers (CheckMessages, RetrieveMsgSize,
// RetrieveMailBoxSize) on arbitrary reply text from an in-memory server: the first byte
// picks the reader, the rest is what the server answers. A reader returns or raises one of
// the library's exceptions; the mailbox size is never below -1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Core/ZnIOHandlerStream.h>
#include <Zarn/Protocols/Mail/ZnPOP3.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  if (ASize == 0) return 0;
  auto* LHandler = new TZnIOHandlerStream(
      nullptr, new TStringStream(std::string(reinterpret_cast<const char*>(AData) + 1, ASize - 1)), new TStringStream());
  LHandler->SetMaxLineLength(512);
  TZnPOP3 LClient;
  LClient.SetIOHandler(LHandler);
  LClient.SetManagedIOHandler(true);
  LClient.SetMaxReplyLines(50);
  LHandler->Open();
  try {
    switch (AData[0] % 3) {
      case 0:
        LClient.CheckMessages();
        break;
      case 1:
        LClient.RetrieveMsgSize(1);
        break;
      default:
        if (LClient.RetrieveMailBoxSize() < -1) abort();
        break;
    }
  } catch (const Exception&) {
  }
  return 0;
}
