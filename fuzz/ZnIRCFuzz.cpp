// Arbitrary lines from an IRC server through the client's received-line handling (prefix,
// parameters, trailing text, CTCP, DCC, the unhandled-line step and the numeric buffer),
// driven through its command handlers with a context of its own while not connected.
// Oracles: no crash, no exception leaves the handlers, the buffer stays within its cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/LineServices/ZnIRC.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  static TZnIRC* LClient = [] {
    auto* L = new TZnIRC();
    // Every event assigned, so that every path that fires one runs.
    L->OnWho = [](TZnContext*, TStrings*) {};
    L->OnNicknamesListReceived = [](TZnContext*, const std::string&, TStrings*) {};
    L->OnPrivateMessage = [](TZnContext*, const std::string&, const std::string&, const std::string&,
                             const std::string&) {};
    L->OnCTCPQuery = [](TZnContext*, const std::string&, const std::string&, const std::string&, const std::string&,
                        const std::string&, const std::string&) {};
    L->OnCTCPReply = L->OnCTCPQuery;
    L->OnDCCSend = [](TZnContext*, const std::string&, const std::string&, const std::string&, int32_t, int64_t) {};
    L->OnDCCResume = L->OnDCCSend;
    L->OnDCCAccept = L->OnDCCSend;
    L->OnDCCChat = [](TZnContext*, const std::string&, const std::string&, int32_t) {};
    L->OnAway = [](TZnContext*, const std::string&, const std::string&, const std::string&, bool) {};
    L->OnServerError = [](TZnContext*, int32_t, const std::string&) {};
    L->OnNicknameError = [](TZnContext*, int32_t) {};
    L->OnServerTime = [](TZnContext*, const std::string&, const std::string&) {};
    L->OnServerVersion = [](TZnContext*, const std::string&, const std::string&, const std::string&) {};
    L->OnKick = [](TZnContext*, const std::string&, const std::string&, const std::string&, const std::string&,
                   const std::string&) {};
    return L;
  }();
  static TZnContext LContext(LClient, nullptr, nullptr);
  const std::string LText(reinterpret_cast<const char*>(AData), ASize);
  size_t LStart = 0;
  while (LStart <= LText.size()) {
    const size_t LEnd = LText.find('\n', LStart);
    std::string LLine = LText.substr(LStart, LEnd == std::string::npos ? std::string::npos : LEnd - LStart);
    try {
      LClient->CommandHandlers().HandleCommand(&LContext, LLine);
    } catch (...) {
      abort();  // nothing may leave a handler
    }
    if (LClient->Buffer().Count() > TZnIRC::MaxBufferLines) abort();
    if (LEnd == std::string::npos) break;
    LStart = LEnd + 1;
  }
  return 0;
}
