// Bindings text typed by a designer or read from a configuration: no crash, every binding
// read has a port from 0 to 65535, and the text written back reads as the same bindings.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/DesignTime/ZnDsnPropEdBindingVCL.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  const std::string LInput(reinterpret_cast<const char*>(AData), ASize);
  TZnSocketHandles LFirst(nullptr);
  FillHandleList(LInput, LFirst);
  for (int i = 0; i < LFirst.Count(); ++i)
    if (LFirst.Items(i)->Port() < 0 || LFirst.Items(i)->Port() > 65535) std::abort();
  const std::string LText = GetListValues(LFirst);
  TZnSocketHandles LSecond(nullptr);
  FillHandleList(LText, LSecond);
  if (GetListValues(LSecond) != LText || LSecond.Count() != LFirst.Count()) std::abort();
  for (int i = 0; i < LFirst.Count(); ++i)
    if (LSecond.Items(i)->IPVersion() != LFirst.Items(i)->IPVersion() || LSecond.Items(i)->IP() != LFirst.Items(i)->IP() ||
        LSecond.Items(i)->Port() != LFirst.Items(i)->Port())
      std::abort();
  return 0;
}
