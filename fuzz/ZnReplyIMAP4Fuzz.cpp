// IMAP4 responses as a server sends them: the input is cut into lines and parsed as one
// response, then the lines without an expected response word are moved aside. Only the
// reply's own parse error may escape, and no line may be lost on the way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/Mail/ZnReplyIMAP4.h>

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
  }
  TZnReplyIMAP4 LReply;
  try {
    LReply.SetFormattedReply(LLines);
  } catch (const EZnReplyIMAP4Error&) {
    return 0;
  }
  int LNonEmpty = 0;
  for (int I = 0; I < LReply.Text().Count(); ++I) LNonEmpty += LReply.Text()[I].empty() ? 0 : 1;
  const int LBefore = LReply.Extra().Count();
  LReply.RemoveUnsolicitedResponses({"EXISTS", "FETCH", "LIST", "SEARCH"});
  if (LReply.Text().Count() + LReply.Extra().Count() != LBefore + LNonEmpty) abort();
  return 0;
}
