// The IMAP4 client's parsers of untagged data lines (FETCH, SELECT, STATUS, SEARCH,
// EXPUNGE, LIST and ENVELOPE), the BODYSTRUCTURE parser in both its forms and the
// tokenizers, over lines of any content. Only the documented conversion error may escape
// the line parsers; the structure parser and the tokenizers raise nothing.
#include <cstddef>
#include <cstdint>
#include <string>

#include <Zarn/Protocols/Mail/ZnIMAP4.h>
#include <Zarn/Protocols/Mail/ZnMessage.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  const std::string LInput(reinterpret_cast<const char*>(AData), ASize);
  TStringList LLines;
  LLines.SetText(LInput);
  TZnIMAP4 LClient;
  TZnMailBox& LBox = LClient.MailBox();
  const auto LGuard = [](auto AParse) {
    try {
      AParse();
    } catch (const EConvertError&) {
    }
  };
  LGuard([&] { LClient.ParseSelectResult(&LBox, LLines); });
  LGuard([&] { LClient.ParseStatusResult(&LBox, LLines); });
  LGuard([&] { LClient.ParseSearchResult(&LBox, LLines); });
  LGuard([&] { LClient.ParseExpungeResult(&LBox, LLines); });
  TStringList LNames;
  LClient.ParseListResult(&LNames, LLines);
  LClient.ParseLSubResult(&LNames, LLines);
  TZnMessage LMsg;
  LClient.ParseEnvelopeResult(&LMsg, LInput);
  LGuard([&] { LClient.ParseLastCmdResult(LInput, "", {}); });
  LGuard([&] { LClient.ParseLastCmdResult(LInput, "FETCH", {"UID", "RFC822.SIZE", "BODYSTRUCTURE"}); });
  LClient.ParseLastCmdResultButAppendInfo(LInput);

  TZnImapMessageParts LParts;
  TZnMessage LStructure;
  ParseBodyStructureResult(LInput, &LStructure.MessageParts(), &LParts);
  TStringList LTokens;
  ParseIntoParts(LInput, &LTokens);
  ParseIntoBrackettedQuotedAndUnquotedParts(LInput, &LTokens, true);
  ParseTheLine(LInput, &LTokens);
  ParseBodyStructureSectionAsEquates(LInput);
  ParseBodyStructureSectionAsEquates2(LInput);
  GetNextQuotedParam(LInput, true);
  return 0;
}
