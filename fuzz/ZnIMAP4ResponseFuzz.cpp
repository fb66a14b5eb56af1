// The IMAP4 client's response reader over a stream I/O handler: the input is what a server
// sends, literals included. Responses are read until the data ends; every read must end
// with a response or with one of the library's errors, never a crash or a wait.
#include <cstddef>
#include <cstdint>
#include <string>

#include <Zarn/Core/ZnIOHandlerStream.h>
#include <Zarn/Protocols/Mail/ZnIMAP4.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  auto* LIn = new TMemoryStream();
  LIn->Write(AData, static_cast<int64_t>(ASize));
  LIn->SetPosition(0);
  TZnIOHandlerStream LHandler(nullptr, LIn, new TMemoryStream());
  TZnIMAP4 LClient;
  LClient.SetMaxResponseLineLength(4096);
  LClient.SetIOHandler(&LHandler);
  LHandler.Open();
  try {
    LClient.GetResponse();
    for (int I = 0; I < 64 && LClient.Connected(); ++I) {
      LClient.GetInternalResponse("C1", {"FETCH", "LIST"}, (I & 1) != 0, (I & 2) != 0);
    }
  } catch (const EZnException&) {
  } catch (const EConvertError&) {
  }
  return 0;
}
