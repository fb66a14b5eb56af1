// The IMAP4 server's parameter helpers alone: ReassembleParams over the input's words with
// each opening character, and MessageSetToMessageNumbers over a mailbox of a few messages.
// The oracle: no crash, a reassembled list never grows, and a message set names each
// message once and never more than its parts could (the ranges together at most the
// mailbox, each other element one).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <Zarn/Protocols/Mail/ZnIMAP4Server.h>
#include <Zarn/System/ZnGlobal.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  const std::string LInput(reinterpret_cast<const char*>(AData), ASize);
  for (char LOpening : {'"', '(', '['}) {
    TStringList LParams;
    SplitColumnsNoTrim(LInput, &LParams, " ");
    const int LCount = LParams.Count();
    for (int I = 0; I < 3 && I < LParams.Count(); ++I) {
      TZnIMAP4Server::ReassembleParams(LOpening, LParams, I);
      if (LParams.Count() > LCount) abort();
    }
  }
  static TZnMailBox* LBox = [] {
    auto* LResult = new TZnMailBox();
    for (const char* U : {"1", "7", "8", "4294967295"}) {
      auto* M = new TZnMessage();
      M->SetUID(U);
      LResult->MessageList().Add()->SetMsg(M);
    }
    return LResult;
  }();
  const std::string LSet = LInput.substr(0, LInput.find(' '));
  for (bool LUseUID : {false, true}) {
    TStringList LList;
    if (!TZnIMAP4Server::MessageSetToMessageNumbers(LUseUID, LBox, LSet, LList)) continue;
    const size_t LElements = 1 + static_cast<size_t>(std::count(LSet.begin(), LSet.end(), ','));
    const size_t LBound = (LSet.find(':') != std::string::npos ? 4u : 0u) + LElements;
    if (static_cast<size_t>(LList.Count()) > LBound) abort();
    std::vector<std::string> LNames;
    for (int I = 0; I < LList.Count(); ++I) LNames.push_back(LList.Get(I));
    std::sort(LNames.begin(), LNames.end());
    if (std::adjacent_find(LNames.begin(), LNames.end()) != LNames.end()) abort();
  }
  return 0;
}
