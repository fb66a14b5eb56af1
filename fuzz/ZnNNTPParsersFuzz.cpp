// The news client's line parsers (group listings, overview lines, header lines, the GROUP
// reply) and the server's NEWGROUPS/NEWNEWS date reading on arbitrary text. The oracle: no
// crash; only the conversion error may leave the date reading.
#include <cstddef>
#include <cstdint>
#include <string>

#include <Zarn/Protocols/Mail/ZnNNTP.h>
#include <Zarn/Protocols/Mail/ZnNNTPServer.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  const std::string LText(reinterpret_cast<const char*>(AData), ASize);
  const TZnNNTPGroupLine LGroup = ZnNNTPParseGroupLine(LText);
  (void)LGroup;
  const TZnNNTPOverviewLine LOver = ZnNNTPParseOverviewLine(LText);
  (void)LOver;
  std::string LArticle, LValue;
  ZnNNTPParseHeaderLine(LText, LArticle, LValue);
  if (LArticle.size() + LValue.size() > LText.size()) __builtin_trap();
  uint32_t LCount, LFirst, LLast;
  ZnNNTPParseGroupReply(LText, LCount, LFirst, LLast);
  const size_t LBlank = LText.find(' ');
  try {
    TZnNNTPServer::NNTPDateTime(LText.substr(0, LBlank),
                                LBlank == std::string::npos ? std::string() : LText.substr(LBlank + 1),
                                EncodeDate(2026, 6, 1));
  } catch (const EConvertError&) {
    // An impossible date: the server answers it with the exception reply.
  }
  return 0;
}
