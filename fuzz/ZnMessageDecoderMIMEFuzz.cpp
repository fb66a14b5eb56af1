// The MIME part decoder alone, on a part of a multipart message: the first byte picks the
// transfer encoding (base64 lines, quoted-printable, BinHex with its header and fork lengths,
// binary, 7bit), the rest is the part's header tail and body up to the boundary lines.
#include "ZnMessagePartFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 1) return 0;
  static const char* const cTransfers[] = {"base64", "quoted-printable", "binhex40", "binary", "7bit"};
  // Every line end comes out as CR LF: a lone CR or LF grows to two bytes (also where the
  // header tail changes the transfer encoding to none).
  static const uint64_t cGrowth[] = {2, 2, 128, 2, 2};
  const size_t LKind = AData[0] % 5;
  const std::string LRest(reinterpret_cast<const char*>(AData) + 1, ASize - 1);
  Zarn::TZnMessage LMsg;
  LMsg.MIMEBoundary().Push("b", -1);
  const std::string LHeader = std::string("Content-Type: application/octet-stream; name=\"n\"\r\n") +
                              "Content-Transfer-Encoding: " + cTransfers[LKind] + "\r\n";
  ZnFuzz::ReadPart(LMsg, "MIME", "--b", LHeader + LRest, cGrowth[LKind]);
  return 0;
}
