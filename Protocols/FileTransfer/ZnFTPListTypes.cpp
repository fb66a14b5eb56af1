/*
 * Holds the shared parts of the list items: attribute flags turned into text and back, items that
 * start with size and date unknown, and the lookup of a single fact in an MLST line.
 */
#include <Zarn/Protocols/FileTransfer/ZnFTPListTypes.h>

#include <Zarn/Protocols/FileTransfer/ZnFTPCommon.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

// Each flag has a fixed place, so archive with read-only gives "A    R".
std::string TZnDOSAttributes::AsString() const {
  std::string R = Archive() ? "A  " : "   ";
  R += System() ? 'S' : ' ';
  R += Hidden() ? 'H' : ' ';
  R += Read_Only() ? 'R' : ' ';
  return R;
}

bool TZnDOSAttributes::AddAttribute(const std::string& S) {
  // Letters act in order, so "RW" ends writable and "WR" read-only. An unknown letter stops the
  // loop, but flags changed before it stay changed.
  for (char C : S) {
    switch (C >= 'a' && C <= 'z' ? static_cast<char>(C - 32) : C) {
      case 'R': SetRead_Only(true); break;
      case 'A': SetArchive(true); break;
      case 'S': SetSystem(true); break;
      case 'H': SetHidden(true); break;
      case 'W': SetRead_Only(false); break;
      case '-':
      case 'D': break;
      default: return false;
    }
  }
  return true;
}

void TZnDOSAttributes::Assign(const TPersistent* ASource) {
  if (auto LSource = dynamic_cast<const TZnDOSAttributes*>(ASource)) {
    FFileAttributes = LSource->FFileAttributes;
    return;
  }
  TPersistent::Assign(ASource);
}

std::string TZnWin32ea::AsString() const {
  // The table order sets the order of the text: 0x21 gives "R  A" and nine blanks.
  const struct {
    char FLetter;
    uint32_t FMask;
  } LBits[13] = {{'R', 0x1},   {'H', 0x2},    {'S', 0x4},   {'A', 0x20},   {'D', 0x10},  {'E', 0x4000}, {'N', 0x80},
                 {'T', 0x100}, {'J', 0x400},  {'P', 0x200}, {'C', 0x800},  {'O', 0x1000}, {'I', 0x2000}};
  std::string R;
  for (const auto& LBit : LBits) R += Bit(LBit.FMask) ? LBit.FLetter : ' ';
  return R;
}

TZnMinimalFTPListItem::TZnMinimalFTPListItem(TCollection* ACollection) : TZnFTPListItem(ACollection) {
  SizeKnown = false;
  ModifiedKnown = false;
}

TZnCreationDateFTPListItem::TZnCreationDateFTPListItem(TCollection* ACollection) : TZnFTPListItem(ACollection) {
  SizeKnown = false;
  ModifiedKnown = false;
}

std::string TZnMLSTFTPListItem::GetFact(const std::string& AName) const {
  // Data is parsed anew on each call, so the answer follows its present text.
  TStringList LFacts;
  ParseFacts(Data, LFacts);
  for (int I = 0; I < LFacts.Count(); ++I) {
    std::string LFact = LFacts[I];
    // Fetch takes the name off and leaves the value: "size=1024" leaves "1024".
    const std::string LName = Fetch(LFact, "=");
    if (TextIsSame(LName, AName)) return LFact;
  }
  return "";
}

}  // namespace Zarn
