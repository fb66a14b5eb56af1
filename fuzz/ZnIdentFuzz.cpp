// Ident reply lines from a peer, and the query lines an ident server reads: no crash, the
// getters agree with each other, and the only exceptions are the documented ones.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/Names/ZnIdent.h>
#include <Zarn/Protocols/Names/ZnIdentServer.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  const std::string LInput(reinterpret_cast<const char*>(AData), ASize);

  static TZnIdent* LIdent = new TZnIdent();  // one component for every run
  LIdent->SetReply(LInput);
  const std::string LOS = LIdent->ReplyOS();
  const std::string LCharset = LIdent->ReplyCharset();
  const std::string LUser = LIdent->ReplyUserName();
  const std::string LOther = LIdent->ReplyOther();
  // A reply names a user or an "other" identification, never both.
  if (!LUser.empty() && !LOther.empty()) std::abort();
  if (LCharset.empty() && LIdent->FetchOS().find(',') == std::string::npos) std::abort();
  if (LInput.find(LOS) == std::string::npos || LInput.find(LUser) == std::string::npos) std::abort();
  try {
    LIdent->ParseError();
  } catch (const EZnIdentReply&) {
  }

  int32_t LServerPort = 0;
  int32_t LClientPort = 0;
  try {
    TZnIdentServer::ParsePortPair(LInput, LServerPort, LClientPort);
  } catch (const EConvertError&) {
  }
  return 0;
}
