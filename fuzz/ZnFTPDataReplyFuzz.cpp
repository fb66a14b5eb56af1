// The readers of the replies that open data connections and answer file commands: 227
// (PASV, CPSV), 229 (EPSV), SIZE, MDTM, PWD and XCRC. The first byte picks the reader, the
// rest is the reply text. A passive reader either gives a port of 1..65535 (and for 227 a
// dotted host of four numbers 0..255) or raises EZnFTPServerSentInvalidPort, or, for a
// non-numeric PASV port field, EConvertError; nothing else may escape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/FileTransfer/ZnFTP.h>
#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>

namespace {

bool IsDottedQuad(const std::string& AHost) {
  int LParts = 0;
  size_t LStart = 0;
  while (true) {
    const size_t LDot = AHost.find('.', LStart);
    const std::string LPart = AHost.substr(LStart, LDot == std::string::npos ? std::string::npos : LDot - LStart);
    if (LPart.empty() || LPart.size() > 3) return false;
    for (char C : LPart)
      if (C < '0' || C > '9') return false;
    if (std::stoi(LPart) > 255) return false;
    ++LParts;
    if (LDot == std::string::npos) break;
    LStart = LDot + 1;
  }
  return LParts == 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  if (ASize == 0) return 0;
  const std::string LText(reinterpret_cast<const char*>(AData) + 1, ASize - 1);
  std::string LHost;
  int32_t LPort = -1;
  switch (AData[0] % 6) {
    case 0:
      try {
        FTPParsePASVReply(LText, LHost, LPort);
        if (LPort < 1 || LPort > 65535 || !IsDottedQuad(LHost)) abort();
      } catch (const EZnFTPServerSentInvalidPort&) {
      } catch (const EConvertError&) {
      }
      break;
    case 1:
      try {
        FTPParseEPSVReply(LText, LHost, LPort);
        if (LPort < 1 || LPort > 65535) abort();
      } catch (const EZnFTPServerSentInvalidPort&) {
      }
      break;
    case 2:
      if (FTPParseSizeReply(LText) < -1) abort();
      break;
    case 3:
      if (FTPParsePWDReply(LText).size() > LText.size()) abort();
      break;
    case 4:
      if (FTPParseCRCReply(LText) < -1) abort();
      break;
    default:
      try {
        (void)FTPMLSToGMTDateTime(LText);
        (void)FTPMLSToLocalDateTime(LText);
      } catch (const EConvertError&) {
      }
      break;
  }
  return 0;
}
