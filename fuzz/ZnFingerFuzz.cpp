// Finger queries as a user or a peer gives them: CompleteQuery splits at the last "@" and
// joins back to what it split; the server's verbose check never fails.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/Names/ZnFinger.h>
#include <Zarn/Protocols/Names/ZnFingerServer.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  const std::string LInput(reinterpret_cast<const char*>(AData), ASize);
  TZnFinger LFinger;
  LFinger.SetHost("host");
  LFinger.SetCompleteQuery(LInput);
  const size_t LAt = LInput.rfind('@');
  if (LAt != std::string::npos && LAt + 1 < LInput.size() && LFinger.CompleteQuery() != LInput) std::abort();
  if (LFinger.Query().size() > LInput.size()) std::abort();
  std::string LUser;
  if (TZnFingerServer::IsVerboseQuery(LInput, LUser) && LUser.size() > LInput.size()) std::abort();
  return 0;
}
