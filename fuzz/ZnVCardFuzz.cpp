// The vCard reader and its date-stamp reader on arbitrary text: no crash, and no error but
// the conversion error of a bad date stamp.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/Mail/ZnVCard.h>

using namespace Zarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string LText(reinterpret_cast<const char*>(AData), ASize);
  try {
    (void)ParseDateTimeStamp(LText);
  } catch (const EConvertError&) {
  }
  TStringList LLines;
  LLines.SetText("BEGIN:VCARD\r\n" + LText);
  TZnVCard LCard;
  try {
    LCard.ReadFromTStrings(&LLines);
  } catch (const EConvertError&) {
  }
  // Every gathered line came from the input.
  if (LCard.SourceLines()->Count() > LLines.Count()) std::abort();
  return 0;
}
