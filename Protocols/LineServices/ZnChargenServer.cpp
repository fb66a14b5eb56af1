#include <Zarn/Protocols/LineServices/ZnChargenServer.h>

#include <Zarn/Core/ZnServerStop.h>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnTCPConnection.h>

namespace Zarn {

namespace {

constexpr int CPatternChars = 94;  // blank (32) to "}" (125)
constexpr int CLineChars = 71;
// About 64 KiB of whole lines per write.
constexpr int CLinesPerWrite = 65536 / (CLineChars + 2);

// Line ALine (from 0) of the pattern into VOut: the first two lines start at the blank,
// each further one a character later, returning to the blank after 94.
void AppendLine(std::string& VOut, int64_t ALine) {
  int LChar = ALine == 0 ? 0 : static_cast<int>((ALine - 1) % CPatternChars);
  for (int I = 0; I < CLineChars; ++I) {
    VOut += static_cast<char>(32 + LChar);
    if (++LChar == CPatternChars) LChar = 0;
  }
  VOut += "\r\n";
}

}  // namespace

TZnChargenServer::TZnChargenServer(TComponent* AOwner) : TZnCustomTCPServer(AOwner) { SetDefaultPort(19); }

TZnChargenServer::~TZnChargenServer() { ZnStopBeforeDestroy(*this); }

bool TZnChargenServer::DoExecute(TZnContext* AContext) {
  TZnTCPConnection* LConnection = AContext->Connection();
  TZnIOHandler* LIOHandler = LConnection->IOHandler();
  std::string LBlock;
  LBlock.reserve(CLinesPerWrite * (CLineChars + 2));
  int64_t LLine = 0;
  while (LConnection->Connected()) {
    // What the client sends is not asked for: dropped, so it never piles up.
    if (!LIOHandler->InputBufferIsEmpty()) LIOHandler->InputBuffer()->Clear();
    LBlock.clear();
    for (int I = 0; I < CLinesPerWrite; ++I) AppendLine(LBlock, LLine++);
    LIOHandler->Write(ToBytes(LBlock, enANSI));
  }
  return false;
}

}  // namespace Zarn
