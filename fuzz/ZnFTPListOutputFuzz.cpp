// The FTP server's listing writer over arbitrary entries and switches. The input is a flag
// byte (bits 0-1 the format, bit 2 LIST rather than NLST, bit 3 DOS path rules, bit 4 the
// total line), the switch letters up to the first NUL, then entries of six bytes each
// (type, size, two bytes of date, blocks and flags, name length) followed by the name's bytes.
// Oracles: no line holds CR or LF; MLSD gives one line per entry; and, when no path
// repeats, the listing of the entries in reverse order is the same listing (the sort puts
// them in one order whatever order they came in).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include <Zarn/Protocols/FileTransfer/ZnFTPCommon.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListOutput.h>
#include <Zarn/System/ZnGlobal.h>

namespace {

using namespace Zarn;

struct TEntry {
  TZnDirItemType Type;
  int64_t Size;
  TDateTime Date;
  int32_t Blocks;
  std::string Name;
};

void Fill(TZnFTPListOutput& AOut, const std::vector<TEntry>& AEntries, bool AReversed) {
  for (size_t K = 0; K < AEntries.size(); ++K) {
    const TEntry& E = AEntries[AReversed ? AEntries.size() - 1 - K : K];
    TZnFTPListOutputItem* I = AOut.Add();
    I->SetFileName(E.Name);
    I->ItemType = E.Type;
    I->Size = E.Size;
    I->ModifiedDate = E.Date;
    if (E.Blocks & 4) I->ModifiedDateGMT = E.Date;
    if (E.Blocks & 8) I->CreationDate = E.Date;
    I->NumberOfBlocks = E.Blocks;
    I->InodeNumber = E.Size * 7919;
    I->LinkTarget = E.Name;
    I->DirError = (E.Blocks & 1) != 0;
    if (E.Blocks & 2) I->OwnerPermissions = "rwx";
  }
}

void CheckLines(const TStrings& AList) {
  for (int I = 0; I < AList.Count(); ++I)
    if (AList[I].find_first_of("\r\n") != std::string::npos) abort();
}

std::vector<std::string> Listing(const std::vector<TEntry>& AEntries, bool AReversed, uint8_t AFlags,
                                 const std::string& ASwitches) {
  TZnFTPListOutput LOut;
  LOut.SetDirFormat(static_cast<TZnDirOutputFormat>((AFlags & 3) % 3));
  LOut.SetPathProcessing((AFlags & 8) ? ftppDOS : ftppUnix);
  LOut.SetExportTotalLine((AFlags & 16) != 0);
  LOut.SetSwitches(ASwitches);
  Fill(LOut, AEntries, AReversed);
  TStringList L;
  if (AFlags & 4)
    LOut.LISTOutputDir(&L);
  else
    LOut.NLISTOutputDir(&L);
  CheckLines(L);
  TStringList M;
  LOut.MLISTOutputDir(&M, {ItemType, Size, Modify, Perm, CreateTime, UnixMODE, UnixOwner, WinAttribs});
  CheckLines(M);
  if (M.Count() != LOut.Count()) abort();
  std::vector<std::string> R;
  for (int I = 0; I < L.Count(); ++I) R.push_back(L[I]);
  return R;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize == 0) return 0;
  const uint8_t LFlags = AData[0];
  size_t P = 1;
  std::string LSwitches;
  while (P < ASize && AData[P] != 0 && LSwitches.size() < 32) LSwitches += static_cast<char>(AData[P++]);
  ++P;
  std::vector<TEntry> LEntries;
  while (P + 6 <= ASize && LEntries.size() < 200) {
    TEntry E;
    E.Type = static_cast<TZnDirItemType>(AData[P] % 8);
    E.Size = AData[P + 1] * 1000;
    // A date between 1900 and 2100, or none, or (top bit) one outside any calendar.
    static constexpr double kWild[8] = {1e300, -1e300, HUGE_VAL, -HUGE_VAL, 3e6, -7e5, 1e14, -693593.5};
    const uint16_t LDays = static_cast<uint16_t>(AData[P + 2] | (AData[P + 3] << 8));
    if (LDays & 0x8000)
      E.Date = (LDays & 8) ? std::nan("") : kWild[LDays & 7];
    else
      E.Date = LDays == 0 ? 0 : 1 + (LDays % 73000) + (AData[P + 1] / 256.0);
    E.Blocks = AData[P + 4];
    const size_t LLen = AData[P + 5];
    P += 6;
    E.Name.assign(reinterpret_cast<const char*>(AData) + P, std::min(LLen, ASize - P));
    P += E.Name.size();
    LEntries.push_back(std::move(E));
  }

  const std::vector<std::string> LForward = Listing(LEntries, false, LFlags, LSwitches);
  // Which of two entries with the same path is listed depends on their order; so does the
  // order of two entries of one directory with the same name: "" and "/" are two paths, but
  // both are the top directory's entry "".
  std::unordered_set<std::string> LPaths;
  for (const TEntry& E : LEntries) {
    std::string LPath = StripInitPathDelin(E.Name);
    if (LFlags & 8) LPath = ZarnLowerCase(LPath);
    const size_t LLast = LPath.find_last_of("/\\");
    std::string LKey = LLast == std::string::npos
                           ? std::string(1, '\x01') + LPath
                           : StripInitPathDelin(LPath.substr(0, LLast)) + '\x01' + LPath.substr(LLast + 1);
    if (!LPaths.insert(LPath).second || !LPaths.insert(LKey).second) return 0;
  }
  if (Listing(LEntries, true, LFlags, LSwitches) != LForward) abort();
  return 0;
}
