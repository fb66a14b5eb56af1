// Numeric replies as a peer sends them: the input is cut into lines, a reply is read the
// way a connection reads one (up to its end marker), parsed, and formatted back.
#include <cstddef>
#include <cstdint>
#include <string>

#include <Zarn/Core/ZnReplyRFC.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  const std::string LInput(reinterpret_cast<const char*>(AData), ASize);
  TZnReplyRFC LReply;
  TStringList LLines;
  size_t LStart = 0;
  while (LStart <= LInput.size()) {
    size_t LEnd = LInput.find('\n', LStart);
    if (LEnd == std::string::npos) LEnd = LInput.size();
    LLines.Add(LInput.substr(LStart, LEnd - LStart));
    LStart = LEnd + 1;
    if (!LReply.IsEndMarker(LLines.Get(LLines.Count() - 1))) continue;
    try {
      LReply.SetFormattedReply(LLines);
      (void)LReply.FormattedReply();
      (void)LReply.DisplayName();
    } catch (const EZnException&) {
      // An invalid code is refused with the reply's own error.
    }
    LLines.Clear();
  }
  return 0;
}
