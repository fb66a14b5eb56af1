// A header block from a peer read into the request and response objects and written back:
// no crash, a length only when one plain number was read, and what is written keeps the
// head whole.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/HTTP/ZnHTTPHeaderInfo.h>
#include <Zarn/Protocols/HTTP/ZnHTTPRoutines.h>

namespace {

template <class TInfo>
void Check(const std::string& AText) {
  using namespace Zarn;
  TInfo LInfo;
  LInfo.RawHeaders().SetText(AText);
  LInfo.ProcessHeaders();
  if (LInfo.HasContentLength() != (LInfo.ContentLength() >= 0)) std::abort();
  if (LInfo.ContentLengthInvalid() && LInfo.HasContentLength()) std::abort();
  try {
    LInfo.SetHeaders();
  } catch (const EZnException&) {
    return;  // a refused field
  }
  ZnCheckHeaderLines(LInfo.RawHeaders());  // raises (and so fails) if a line would break the head
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string LInput(reinterpret_cast<const char*>(AData), ASize);
  Check<Zarn::TZnRequestHeaderInfo>(LInput);
  Check<Zarn::TZnResponseHeaderInfo>(LInput);
  return 0;
}
