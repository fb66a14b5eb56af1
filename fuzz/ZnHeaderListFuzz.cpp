// A header block from a peer, read through every accessor, and a value from a peer written
// back: writing either refuses the value or leaves lines that keep the block whole.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/Foundation/ZnHeaderList.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  const std::string LInput(reinterpret_cast<const char*>(AData), ASize);
  // The first line names the header to write, the second is its value, the rest the block.
  const size_t LNameEnd = LInput.find('\n');
  const size_t LValueEnd = LNameEnd == std::string::npos ? std::string::npos : LInput.find('\n', LNameEnd + 1);
  const std::string LName = LInput.substr(0, LNameEnd);
  const std::string LValue =
      LNameEnd == std::string::npos
          ? ""
          : LInput.substr(LNameEnd + 1, LValueEnd == std::string::npos ? std::string::npos : LValueEnd - LNameEnd - 1);

  TZnHeaderList LHeaders;
  LHeaders.SetFoldWidth(static_cast<int>(ASize % 100));
  LHeaders.SetText(LValueEnd == std::string::npos ? "" : LInput.substr(LValueEnd + 1));
  for (int I = 0; I < LHeaders.Count(); ++I) {
    LHeaders.IndexOfName(LHeaders.GetNameFromLine(I));
    LHeaders.GetValueFromLine(I);
    LHeaders.GetName(I);
  }
  const int LBefore = LHeaders.Count();
  try {
    LHeaders.SetValue(LName, LValue);
  } catch (const EZnHeaderListError&) {
    if (LHeaders.Count() != LBefore) std::abort();  // a refused value changes nothing
    return 0;
  }
  if (LValue.empty()) return 0;
  // The header written, and each of its continuation lines, is one clean line.
  const int LIndex = LHeaders.IndexOfName(LName);
  if (LIndex < 0) std::abort();
  for (int I = LIndex; I < LHeaders.Count() && (I == LIndex || LHeaders[I][0] == ' ' || LHeaders[I][0] == '\t'); ++I) {
    const std::string LLine = LHeaders[I];
    if (LLine.empty() || LLine.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) std::abort();
  }
  // Folded from a value without folds of its own, every continuation line begins with
  // exactly one blank.
  if (LValue.find("\r\n") == std::string::npos) {
    for (int I = LIndex + 1; I < LHeaders.Count() && (LHeaders[I][0] == ' ' || LHeaders[I][0] == '\t'); ++I) {
      const std::string LLine = LHeaders[I];
      if (LLine[0] != ' ' || LLine.size() < 2 || LLine[1] == ' ' || LLine[1] == '\t') std::abort();
    }
  }
  return 0;
}
