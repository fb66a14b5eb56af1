// Arbitrary answers through the Gopher menu readers: a plain menu, a Gopher+ status then a
// menu, and an extended menu with its attribute blocks. Oracle: no crash and no exception,
// whatever the port texts are; only a "-" status raises, and then the reply error.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <Zarn/Core/ZnReplyRFC.h>
#include <Zarn/Protocols/LineServices/ZnGopher.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  auto LText = std::make_shared<std::string>(reinterpret_cast<const char*>(AData), ASize);
  {
    TZnGopherSource S = TZnGopherSource::OfText(LText);
    TZnGopherMenu LMenu;
    TZnGopher::ReadMenu(S, LMenu, "", nullptr, nullptr);
  }
  {
    TZnGopherSource S = TZnGopherSource::OfText(LText);
    TZnGopherMenu LMenu;
    TZnGopher::ReadExtendedMenu(S, LMenu, nullptr, nullptr);
  }
  {
    TZnGopherSource S = TZnGopherSource::OfText(LText);
    TZnGopherMenu LMenu;
    std::string LFirst;
    try {
      TZnGopher::ReadGopherPlusStatus(S, LFirst);
      if (LFirst.empty())
        TZnGopher::ReadExtendedMenu(S, LMenu, nullptr, nullptr);
      else
        TZnGopher::ReadMenu(S, LMenu, LFirst, nullptr, nullptr);
    } catch (const EZnReplyRFCError&) {
      if (LText->empty() || (*LText)[0] != '-') __builtin_trap();
    }
  }
  return 0;
}
