// A URI from a peer split and rebuilt: no crash, the rebuilt text splits into the same
// text again, and decoding an encoded path gives the path back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/HTTP/ZnURI.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  const std::string LInput(reinterpret_cast<const char*>(AData), ASize);
  TZnURI LURI(LInput);
  std::string LRebuilt;
  try {
    LRebuilt = LURI.GetFullURI({ofAuthInfo, ofBookmark});
  } catch (const EZnURIException&) {
    LRebuilt.clear();
  }
  if (!LRebuilt.empty()) {
    TZnURI LAgain(LRebuilt);
    if (LAgain.GetFullURI({ofAuthInfo, ofBookmark}) != LRebuilt) std::abort();
    if (LAgain.Host() != LURI.Host()) std::abort();
  }
  const std::string LPath = LURI.Path() + LURI.Document();
  if (TZnURI::URLDecode(TZnURI::PathEncode(LPath)) != LPath) std::abort();
  if (TZnURI::URLDecode(TZnURI::PathEncode(LInput)) != LInput) std::abort();
  TZnURI::URLDecode(LInput);
  try {
    TZnURI::URLEncode(LInput);
  } catch (const EZnURIException&) {
  }
  return 0;
}
