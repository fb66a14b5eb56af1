// FTP replies as a server sends them: the input is cut into lines, each reply is read the
// way the FTP client reads one (a "NNN-" reply up to "NNN " of its own code, any other up
// to the first end marker), parsed and written back; what was written reads back to the
// same code and lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/FileTransfer/ZnReplyFTP.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  const std::string LInput(reinterpret_cast<const char*>(AData), ASize);
  TStringList LLines;
  size_t LStart = 0;
  while (LStart <= LInput.size()) {
    size_t LEnd = LInput.find('\n', LStart);
    if (LEnd == std::string::npos) LEnd = LInput.size();
    LLines.Add(LInput.substr(LStart, LEnd - LStart));
    LStart = LEnd + 1;
    if (!TZnReplyFTP::IsReplyEnd(LLines[0], LLines[LLines.Count() - 1], LLines.Count() == 1)) continue;
    try {
      TZnReplyFTP LReply;
      LReply.SetFormattedReply(LLines);
      if (LReply.NumericCode() >= 100) {
        TStringList LWritten;
        LWritten.AddStrings(LReply.FormattedReply());
        TZnReplyFTP LAgain;
        LAgain.SetFormattedReply(LWritten);
        if (LAgain.NumericCode() != LReply.NumericCode() || LAgain.Text().Count() != LReply.Text().Count()) abort();
        for (int I = 0; I < LReply.Text().Count(); ++I) {
          // Indented middle lines are written with one blank and read left-trimmed.
          const bool LIndented = LReply.ReplyFormat() == rfIndentMidLines;
          const std::string A = LIndented ? TrimLeft(LReply.Text()[I]) : LReply.Text()[I];
          const std::string B = LIndented ? TrimLeft(LAgain.Text()[I]) : LAgain.Text()[I];
          if (A != B) abort();
        }
      }
    } catch (const EZnException&) {
      // An invalid code is refused with the reply's own error.
    }
    LLines.Clear();
  }
  return 0;
}
