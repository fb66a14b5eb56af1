// A Telnet server's bytes through the client's negotiation, cut into reads where the input
// says, and a client's bytes through the server's login line reader: no crash; every answer
// is an IAC verb option triple or the TERMINAL-TYPE IS form; the data does not depend on
// where the reads were cut; data escaped for the wire reads back unchanged; login lines are
// bounded and hold no line end.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/LineServices/ZnTelnet.h>
#include <Zarn/Protocols/LineServices/ZnTelnetServer.h>

namespace {

using namespace Zarn;

// The end of the input, thrown out of the line reader.
struct TEndOfInput {
  int Unused = 0;
};

class TFuzzTelnet : public TZnTelnet {
public:
  TFuzzTelnet() {
    SetThreadedEvent(true);
    OnDataAvailable = [this](TZnTelnet*, const std::string& AData) { Data += AData; };
  }
  void SendNegotiationResp(std::string& AText) override {
    const bool LTriple = AText.size() == 3 && static_cast<uint8_t>(AText[0]) == TNC_IAC &&
                         static_cast<uint8_t>(AText[1]) >= TNC_WILL;
    const std::string LTermType = std::string{char(TNC_IAC), char(TNC_SB), char(TNO_TERMTYPE), '\0'};
    const bool LIs = AText.rfind(LTermType, 0) == 0 && AText.size() >= 6 &&
                     AText.compare(AText.size() - 2, 2, std::string{char(TNC_IAC), char(TNC_SE)}) == 0;
    if (!LTriple && !LIs) std::abort();
    AText.clear();
  }
  std::string Data;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 1) return 0;
  const std::string LInput(reinterpret_cast<const char*>(AData) + 1, ASize - 1);
  TFuzzTelnet LWhole;
  LWhole.Negotiate(LInput);
  // Cut into reads of 1 to 16 bytes, the first byte giving the pattern.
  TFuzzTelnet LCut;
  uint32_t LSeed = AData[0];
  for (size_t LPos = 0; LPos < LInput.size();) {
    LSeed = LSeed * 1103515245u + 12345u;
    const size_t LLength = 1 + (LSeed >> 16) % 16;
    LCut.Negotiate(LInput.substr(LPos, LLength));
    LPos += LLength;
  }
  if (LCut.Data != LWhole.Data) std::abort();
  // Data escaped for the wire reads back as it was, whatever bytes it holds.
  TFuzzTelnet LEscaped;
  LEscaped.Negotiate(ZnTelnetEscapeData(LInput));
  if (LEscaped.Data != LInput) std::abort();

  size_t LPos = 0;
  TZnTelnetLineReader LReader(
      [&]() -> uint8_t {
        if (LPos >= LInput.size()) throw TEndOfInput();
        return static_cast<uint8_t>(LInput[LPos++]);
      },
      [](const std::string&) {});
  try {
    for (;;) {
      const std::string LLine = LReader.ReadLine(AData[0] & 1, (AData[0] & 2) ? "*" : "");
      if (LLine.size() > 1024 || LLine.find_first_of("\r\n") != std::string::npos) std::abort();
    }
  } catch (const TEndOfInput&) {
  }
  return 0;
}
