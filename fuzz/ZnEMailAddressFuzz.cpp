// Address text from a peer, read by the scanner and the list parser: no crash, and what the
// formatter writes of a parsed list parses to the same addresses.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/Mail/ZnEMailAddress.h>
#include <Zarn/Rtl/SysUtils.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  const std::string LInput(reinterpret_cast<const char*>(AData), ASize);
  try {
    TZnEMailAddressItem LItem(LInput);
    (void)LItem.Text();
    (void)LItem.Domain();
    (void)LItem.User();
  } catch (const EZnEmailParseError&) {
  }
  TZnEMailAddressList LList;
  try {
    LList.SetEMailAddresses(LInput);
  } catch (const EZnEmailParseError&) {
    return 0;
  }
  // The round trip holds for mailboxes the formatter can write: a local part of word
  // characters, dots and inner blanks, a domain of letters, digits, "-" and ".", and a name of
  // printable characters without blanks at its ends (the scanner trims those) that is not the
  // upper-cased address.
  for (int I = 0; I < LList.Count(); ++I) {
    const TZnEMailAddressItem* LItem = LList.Items(I);
    const std::string& LAddress = LItem->Address();
    const size_t LAt = LAddress.rfind('@');
    if (LAt == std::string::npos || LAt == 0 || LAt + 1 == LAddress.size()) return 0;
    if (LAddress.find_first_not_of(std::string(ZnEMailWordSet) + ". ") < LAt) return 0;
    if (LAddress.front() == ' ' || LAddress[LAt - 1] == ' ') return 0;
    if (LAddress.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.", LAt + 1) !=
        std::string::npos)
      return 0;
    const std::string& LName = LItem->Name();
    if (!LName.empty() && (LName.front() == ' ' || LName.back() == ' ')) return 0;
    // A name equal to the upper-cased address is not written: the address stands alone.
    if (LName == UpperCase(LAddress)) return 0;
    for (char C : LName)
      if (static_cast<uint8_t>(C) < 32 || static_cast<uint8_t>(C) >= 127) return 0;
  }
  std::string LText;
  try {
    LText = LList.EMailAddresses();
  } catch (const EZnEmailParseError&) {
    return 0;
  }
  TZnEMailAddressList LAgain;
  LAgain.SetEMailAddresses(LText);
  if (LAgain.Count() != LList.Count()) std::abort();
  for (int I = 0; I < LList.Count(); ++I)
    if (LAgain.Items(I)->Address() != LList.Items(I)->Address() || LAgain.Items(I)->Name() != LList.Items(I)->Name())
      std::abort();
  return 0;
}
