// POP3 status lines as a server sends them: the input is cut into lines, each reply is read
// the way the client reads one (up to the first end marker), parsed and written back. Every
// reply gets a valid status; a "+OK" or "+" reply reads back to the same code and lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/Mail/ZnReplyPOP3.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  const std::string LInput(reinterpret_cast<const char*>(AData), ASize);
  TZnReplyPOP3 LReply;  // reused, as the connection reuses its reply
  TStringList LLines;
  size_t LStart = 0;
  while (LStart <= LInput.size()) {
    size_t LEnd = LInput.find('\n', LStart);
    if (LEnd == std::string::npos) LEnd = LInput.size();
    const std::string LLine = LInput.substr(LStart, LEnd - LStart);
    LStart = LEnd + 1;
    LLines.Add(LLine);
    const int32_t LPos = TZnReplyPOP3::FindCodeTextDelin(LLine);
    if (LPos < 1 || static_cast<size_t>(LPos) > LLine.size() + 1) abort();
    if (!LReply.IsEndMarker(LLine)) continue;
    try {
      LReply.SetFormattedReply(LLines);
      const std::string LCode = LReply.Code();
      if (LCode != "+OK" && LCode != "-ERR" && LCode != "+" && !LCode.empty()) abort();
      if (LCode == "+OK" || LCode == "+") {
        TStringList LWritten;
        LWritten.AddStrings(LReply.FormattedReply());
        TZnReplyPOP3 LAgain;
        LAgain.SetFormattedReply(LWritten);
        if (LAgain.Code() != LCode || LAgain.Text().Count() != LReply.Text().Count()) abort();
        for (int I = 0; I < LReply.Text().Count(); ++I) {
          if (LAgain.Text()[I] != LReply.Text()[I]) abort();
        }
      }
      LReply.SetEnhancedCode(LLine.substr(0, 20));
    } catch (const EZnPOP3ReplyInvalidEnhancedCode&) {
    }
    LLines.Clear();
  }
  return 0;
}
