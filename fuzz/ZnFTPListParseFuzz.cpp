// Listing detection and every built-in listing parser over hostile input. The input is a
// flag byte (bit 0: the details flag, the other bits the catalogue row whose parser reads the
// listing), a system description up to the first NUL, then the listing. Nothing may come
// out (a line that cannot be read whole gives an entry with its date unknown); every
// LocalName is one safe path component; parsing the same listing twice gives equal rows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/FileTransfer/ZnAllFTPListParsers.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseBase.h>

namespace {

using namespace Zarn;

std::string Rows(const TZnFTPListItems& ADir) {
  std::string R;
  for (int I = 0; I < ADir.Count(); ++I) {
    const TZnFTPListItem* L = ADir[I];
    R += L->FileName() + '\x01' + L->LocalName() + '\x01' + std::to_string(L->ItemType) + '\x01' +
         std::to_string(L->Size) + '\x01' + std::to_string(L->ModifiedDate) + '\x01' + L->PermissionText + '\x02';
  }
  return R;
}

void CheckLocalNames(const TZnFTPListItems& ADir) {
  for (int I = 0; I < ADir.Count(); ++I) {
    const std::string& L = ADir[I]->LocalName();
    if (L.find('/') != std::string::npos || L.find('\\') != std::string::npos || L.find('\0') != std::string::npos ||
        L == "." || L == "..")
      abort();
  }
}

// The rows of the listing.
std::string ParseRows(const TStrings& AListing, const std::string& AIdent) {
  TZnFTPListItems LDir;
  ParseListing(AListing, LDir, AIdent);
  CheckLocalNames(LDir);
  return Rows(LDir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize == 0) return 0;
  const bool LDetails = (AData[0] & 1) != 0;
  const std::string LRest(reinterpret_cast<const char*>(AData) + 1, ASize - 1);
  const size_t LNul = LRest.find('\0');
  const std::string LSystem = LNul == std::string::npos ? std::string() : LRest.substr(0, LNul);
  const std::string LText = LNul == std::string::npos ? LRest : LRest.substr(LNul + 1);
  TStringList LListing;
  size_t LStart = 0;
  while (LStart <= LText.size()) {
    size_t LEnd = LText.find('\n', LStart);
    if (LEnd == std::string::npos) LEnd = LText.size();
    LListing.Add(LText.substr(LStart, LEnd - LStart));
    LStart = LEnd + 1;
  }
  {
    TZnFTPListItems LDir;
    std::string LFormat;
    CheckListParse(LListing, LDir, LFormat, LSystem, LDetails);
    CheckLocalNames(LDir);
  }
  // The rest of the first byte picks the parser, so that every one of the catalogue's rows
  // sees every input shape the fuzzer finds.
  const auto& LRows = FTPListCatalogue();
  const std::string LIdent = LRows[static_cast<size_t>(AData[0] >> 1) % LRows.size()].Ident;
  if (ParseRows(LListing, LIdent) != ParseRows(LListing, LIdent)) abort();
  return 0;
}
