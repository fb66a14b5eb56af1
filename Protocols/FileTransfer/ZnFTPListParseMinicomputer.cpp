/*
 * Recognises and parses the directory listings of VMS, TOPS-20, Tandem NonStop Guardian and
 * Stratus VOS hosts. CheckListing or IsHeader judges whether a listing fits. Then the lines are
 * cut into entries, each entry's text is stored in the Data of an item from MakeNewItem, and
 * ParseLine reads it into names, dates, sizes and rights. VMS and VOS walk the lines themselves,
 * because they have sections and entries that run over several lines; the other two inherit the
 * walk. ParseLine casts the item to the parser's own type without a check, so an item must come
 * from the same parser's MakeNewItem.
 */
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseMinicomputer.h>

#include <algorithm>

#include <Zarn/Protocols/FileTransfer/ZnFTPCommon.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseFields.h>
#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {

bool HasPrefix(std::string_view S, std::string_view APrefix) { return S.substr(0, APrefix.size()) == APrefix; }

bool IsTime(std::string_view S) { return IsHHMMSS(std::string(S), ":"); }

// "day-month name-year" with the day defaulting to 1 and the year to ADefaultYear; a month
// name that is not one gives a date that cannot be encoded.
TDateTime DayMonthYear(std::string_view S, int32_t ADefaultYear, bool AWidenYear) {
  std::string LBuf(S);
  // Fetch removes what it returns together with the dash, so the order of the calls is the order
  // of the parts: "21-Jan-1992" yields 21, then January, and leaves "1992" as the year.
  const int32_t LDay = FTPIntDef(Fetch(LBuf, "-"), 1);
  const int32_t LMonth = StrToMonth(Fetch(LBuf, "-"));
  int32_t LYear = FTPIntDef(LBuf, ADefaultYear);
  // Guardian dates ask for this step because their years may have two digits; VMS dates are taken
  // as written.
  if (AWidenYear) LYear = Y2Year(LYear);
  return FTPEncodeDateTime(LYear, LMonth, LDay);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// VMS

TZnFTPListItem* TZnFTPLPVMS::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnVMSFTPListItem(&AItemList);
}

bool TZnFTPLPVMS::IsContinuedLine(const std::string& ALine) const {
  // A long file name pushes its details onto the next line, which then starts with a blank. The
  // ";" before a version number marks a new entry even when the line is indented.
  return !ALine.empty() && ALine[0] == ' ' && ALine.find(';') == std::string::npos;
}

bool TZnFTPLPVMS::IsVMSHeader(const std::string& ALine) const {
  // Accepts a device and directory such as "DISK:[USER.DOC]".
  return !ALine.empty() && ALine.back() == ']' && ALine.find(":[") != std::string::npos;
}

bool TZnFTPLPVMS::IsVMSFooter(const std::string& ALine) const {
  const std::string LUpper = ZarnUpperCase(ALine);
  if (!HasPrefix(LUpper, "TOTAL OF ") && !HasPrefix(LUpper, "GRAND TOTAL OF ")) return false;
  if (LUpper.empty() || LUpper.back() != '.') return false;
  // "TOTAL OF " is 9 characters long, so both words must stand behind it. In "TOTAL OF 3 FILES, 12
  // BLOCKS." the text " FILE" is found at 10. Requiring both words and the final full stop keeps a
  // file whose name merely starts this way from being dropped.
  const size_t LBlock = LUpper.find(" BLOCK"), LFile = LUpper.find(" FILE");
  return LBlock != std::string::npos && LBlock >= 9 && LFile != std::string::npos && LFile >= 9;
}

bool TZnFTPLPVMS::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                               bool /*ADetails*/) const {
  for (int I = 0; I < AListing.Count(); ++I) {
    const std::string LLine = AListing[I];
    // Empty lines are passed over, and the first line with text decides the result: it must be a
    // directory header or start with a name and a numeric version, such as "LOGIN.COM;3".
    if (LLine.empty()) continue;
    if (LLine.size() < 2) return false;
    if (IsVMSHeader(LLine)) return true;
    TZnFTPFieldCursor C(LLine);
    const std::string_view LField = C.Next();
    const size_t LSemi = LField.find(';');
    return LSemi != std::string_view::npos && FTPAllDigits(LField.substr(LSemi + 1));
  }
  return false;
}

bool TZnFTPLPVMS::ParseListing(const TStrings& AListing, TZnFTPListItems& ADir) const {
  int LFirst = 0;
  while (LFirst < AListing.Count() && FTPIsWhite(AListing[LFirst])) ++LFirst;
  std::string LRoot;
  if (LFirst < AListing.Count()) {
    const std::string LLine = AListing[LFirst];
    if (IsVMSHeader(LLine)) {
      // The closing bracket becomes a dot, so "DISK:[USER]" gives "DISK:[USER.", the beginning
      // that headers of its subdirectories share. This first header is consumed here and adds no
      // path to the entries below it.
      LRoot = LLine.substr(0, LLine.find(']')) + ".";
      ++LFirst;
    }
  }
  // LEnd is moved back over blank lines and totals at the end of the listing. A total between two
  // directories is not reached by this and is parsed as an entry without a version.
  int LEnd = AListing.Count();
  while (LEnd > LFirst && (FTPIsWhite(AListing[LEnd - 1]) || IsVMSFooter(AListing[LEnd - 1]))) --LEnd;
  std::string LPath;
  for (int I = LFirst; I < LEnd; ++I) {
    const std::string LLine = AListing[I];
    if (FTPIsWhite(LLine)) continue;
    if (IsVMSHeader(LLine)) {
      // Makes the path relative to the first directory: with the root "DISK:[USER.", 11 characters
      // long, "DISK:[USER.DOC]" becomes "[.DOC]". Just the length of LRoot is used, so its text is
      // not compared. The path holds for the entries up to the next header.
      LPath = "[." + (LLine.size() > LRoot.size() ? LLine.substr(LRoot.size()) : std::string());
      continue;
    }
    // The text of such a line belongs to the entry before it, which receives it through
    // FTPJoinContinued, so it makes no item.
    if (IsContinuedLine(LLine)) continue;
    TZnFTPListItem* LItem = MakeNewItem(ADir);
    // A blank-started line with a ";" is an entry of its own, so it ends the run of
    // continued lines rather than being joined here as well.
    LItem->Data = FTPJoinContinued(LLine, I, AListing, ';');
    ParseEntry(LItem, LPath);
  }
  return true;
}

bool TZnFTPLPVMS::ParseLine(TZnFTPListItem* AItem, const std::string& APath) const {
  auto* LItem = static_cast<TZnVMSFTPListItem*>(AItem);
  const std::string_view LData = LItem->Data;
  const size_t LSemi = LData.find(';');
  const std::string LName(LData.substr(0, LSemi));
  // Without a ";" the cursor starts on an empty text. The version is then 0 and there are no
  // columns, so parsing ends after the names are set.
  TZnFTPFieldCursor C(LSemi == std::string_view::npos ? std::string_view() : LData.substr(LSemi + 1));
  const std::string LVersion(C.Next());
  LItem->VersionNumber = FTPIntDef(LVersion, 0);
  std::string LFileName, LLocal;
  if ((LName + ";" + LVersion).find(".DIR;") == std::string::npos) {
    // A line without a version (a total in a recursive listing) keeps its text as it is.
    LFileName = LSemi == std::string_view::npos ? LName : LName + ";" + LVersion;
    LLocal = LName;
  } else {
    // For "[USER]DOC.DIR;1" the prefix "[USER]" is set aside first, so that a dot inside the
    // brackets cannot end the name. The file name becomes "[USER]DOC" and the local name starts
    // from "DOC", both without type and version.
    const size_t LBracket = LName.find(']');
    const std::string LPrefix = LBracket == std::string::npos ? std::string() : LName.substr(0, LBracket + 1);
    const std::string LBare = LName.substr(LPrefix.size());
    LLocal = LBare.substr(0, LBare.find('.'));
    LFileName = LPrefix + LLocal;
    LItem->ItemType = ditDirectory;
  }
  if (!APath.empty()) LFileName = APath + LFileName;
  LItem->SetFileName(LFileName);
  // The local name carries neither the version nor APath.
  LItem->SetLocalName(ZarnLowerCase(LLocal));

  const std::vector<std::string_view> LCols = FTPColumns(C.Rest());
  if (LCols.empty()) return true;
  // Index of the owner column in the full layout of blocks, date, time, owner, protection. It
  // drops to 2 when there is no time and to 0 when the owner comes first; the protection is
  // expected one column after it.
  size_t LOwner = 3;
  if (FTPAllDigits(LCols[0])) {
    const int64_t LBlocks = FTPInt64Def(LCols[0], 0);
    LItem->NumberOfBlocks = FTPSat32(LBlocks);
    LItem->BlockLength = 512;
    // Computed from the 64-bit count and not from NumberOfBlocks, which has been narrowed to 32
    // bits. 4 blocks give 2048 bytes.
    LItem->Size = FTPMulSat(LBlocks, 512);
  } else if (LCols[0][0] == '[') {
    // The line has neither size nor date, and the value 0 also makes the date step below be
    // skipped.
    LOwner = 0;
  } else if (!IsNumeric(LCols[0][0])) {
    // An error text in place of the file's details.
    LItem->SizeKnown = false;
    LItem->ModifiedKnown = false;
    return true;
  }
  if (LOwner != 0) {
    if (LCols.size() > 1) LItem->ModifiedDate = DayMonthYear(LCols[1], 1989, false);
    // The time is recognised by its colon and added to the date, so the date must have been set
    // first.
    if (LCols.size() > 2 && LCols[2].find(':') != std::string_view::npos)
      LItem->ModifiedDate = LItem->ModifiedDate + TimeHHMMSS(std::string(LCols[2]));
    else
      LOwner = 2;
  }
  if (LOwner < LCols.size()) {
    // "[GRP,USR]" gives the group "GRP" and the owner "USR". A text without a comma goes to
    // FileGroup and leaves the owner empty.
    std::string_view LText = LCols[LOwner];
    const size_t LOpen = LText.find('[');
    if (LOpen != std::string_view::npos) LText.remove_prefix(LOpen + 1);
    LText = LText.substr(0, LText.find(']'));
    const size_t LComma = LText.find(',');
    LItem->FileGroup = std::string(FTPTrimView(LText.substr(0, LComma)));
    LItem->FileOwner = LComma == std::string_view::npos ? std::string() : std::string(FTPTrimView(LText.substr(LComma + 1)));
  }
  if (LOwner + 1 < LCols.size()) {
    std::string_view LText = LCols[LOwner + 1];
    const size_t LOpen = LText.find('(');
    if (LOpen != std::string_view::npos) LText.remove_prefix(LOpen + 1);
    LText = LText.substr(0, LText.find(')'));
    LItem->PermissionText = "(" + std::string(LText) + ")";
    // The order is that of the listing. "(RWED,RWED,RE,)" gives "RWED" to system and owner, "RE"
    // to group and an empty text to world. When the text runs out early, the remaining parts are
    // set to empty as well.
    std::string* const LParts[4] = {&LItem->SystemAccess, &LItem->OwnerAccess, &LItem->GroupAccess,
                                    &LItem->WorldAccess};
    for (std::string* LPart : LParts) {
      const size_t LComma = LText.find(',');
      *LPart = std::string(FTPTrimView(LText.substr(0, LComma)));
      LText = LComma == std::string_view::npos ? std::string_view() : LText.substr(LComma + 1);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// TOPS-20

TZnFTPListItem* TZnFTPLPTOPS20::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnTOPS20FTPListItem(&AItemList);
}

bool TZnFTPLPTOPS20::CheckListing(const TStrings& AListing, const std::string& ASysDescript,
                                  bool /*ADetails*/) const {
  // "TOPS20" must be the whole system text or be followed by a blank. The length is tested first
  // so that index 6 exists when it is read. A match accepts the listing whatever it contains, even
  // when it is empty.
  if (HasPrefix(ASysDescript, "TOPS20") && (ASysDescript.size() == 6 || ASysDescript[6] == ' ')) return true;
  if (AListing.Count() == 0) return false;
  const std::string LLine = AListing[0];
  bool LResult = false;
  // Splits at each comma and keeps empty parts, so the positions tested below stay fixed and there
  // is at least one part. The views point into LLine, which must outlive them.
  const std::vector<std::string_view> LParts = [&LLine] {
    std::vector<std::string_view> R;
    std::string_view S = LLine;
    for (;;) {
      const size_t LComma = S.find(',');
      R.push_back(S.substr(0, LComma));
      if (LComma == std::string_view::npos) break;
      S.remove_prefix(LComma + 1);
    }
    return R;
  }();
  // The long form has two semicolons before its first comma, and its third and fourth comma parts
  // are the dates of creation and change, each a day-month-year text, a blank and a time.
  if (std::count(LParts[0].begin(), LParts[0].end(), ';') == 2 && LParts.size() > 3) {
    LResult = true;
    for (size_t I = 2; I <= 3 && LResult; ++I) {
      std::string LPart(FTPTrimView(LParts[I]));
      const std::string LDate = Fetch(LPart, " ");
      LResult = IsDDMonthYY(LDate, "-") && IsTime(FTPTrimView(LPart));
    }
  }
  const size_t LHeader = LLine.find(":<");
  if (LHeader != std::string::npos && LLine.find('>', LHeader) != std::string::npos) {
    // The short form is a directory such as "PS:<USER>" followed by bare names. A blank in a later
    // line rules it out, and a name with exactly two dots must end in a numeric generation, as
    // "A.TXT.1" does. A header with nothing after it is accepted.
    LResult = true;
    for (int I = 1; I < AListing.Count() && LResult; ++I) {
      const std::string LNext = AListing[I];
      if (LNext.find(' ') != std::string::npos) {
        LResult = false;
        break;
      }
      const std::vector<std::string_view> LPieces = FTPColumns(LNext, '.');
      if (std::count(LNext.begin(), LNext.end(), '.') == 2 && LPieces.size() == 3)
        LResult = FTPAllDigits(LPieces[2]);
    }
  }
  return LResult;
}

bool TZnFTPLPTOPS20::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  const std::string LData = AItem->Data;
  // Drops the text from the last dot on, so "A.TXT.1" becomes "A.TXT".
  const auto WithoutGeneration = [](const std::string& S) {
    const size_t LDot = S.rfind('.');
    return LDot == std::string::npos ? S : S.substr(0, LDot);
  };
  const size_t LHeader = LData.find(":<");
  if (LHeader != std::string::npos && !LData.empty() && LData.back() == '>') {
    AItem->SetFileName(LData);
    AItem->ItemType = ditDirectory;
    // The 3 stands for ":<" and the closing ">". "PS:<USER>" has 9 characters and ":<" at 2, so 9
    // - 2 - 3 = 4 characters from index 4 give "USER", and the local name is "user".
    std::string LInner = LData.substr(LHeader + 2, LData.size() - LHeader - 3);
    AItem->SetLocalName(ZarnLowerCase(LInner.substr(0, LInner.find('.'))));
    return true;
  }
  // A line that does not start with "<" is a bare name: it has no dates, and its generation is
  // removed for the local name alone.
  if (LData.empty() || LData[0] != '<') {
    AItem->SetFileName(LData);
    AItem->SetLocalName(ZarnLowerCase(WithoutGeneration(LData)));
    if (LData.find(".DIRECTORY.") != std::string::npos) AItem->ItemType = ditDirectory;
    return true;
  }
  auto* LItem = static_cast<TZnTOPS20FTPListItem*>(AItem);
  std::string LBuf = LData;
  const std::string LName = Fetch(LBuf, ";");
  LItem->SetFileName(LName);
  // These three calls discard what stands between the name and the first date: the rest up to the
  // second semicolon, then up to the first comma, then up to the next comma.
  Fetch(LBuf, ";");
  Fetch(LBuf, ",");
  Fetch(LBuf, ",");
  // A blank left in front would make the following Fetch stop at once and return an empty date.
  LBuf = TrimLeft(LBuf);
  std::string LDate = Fetch(LBuf, " ");
  LItem->CreationDate = DateDDStrMonthYY(LDate, "-") + TimeHHMMSS(Trim(Fetch(LBuf, ",")));
  LBuf = TrimLeft(LBuf);
  LDate = Fetch(LBuf, " ");
  LItem->ModifiedDate = DateDDStrMonthYY(LDate, "-") + TimeHHMMSS(Trim(Fetch(LBuf, ",")));
  // The directory part is cut off for the local name. "<U>A.TXT.1" gives "a.txt", while
  // "<U>SUB.DIRECTORY.1" gives "sub" and becomes a directory.
  const size_t LClose = LName.find('>');
  const std::string LAfter = LClose == std::string::npos ? LName : LName.substr(LClose + 1);
  if (LName.find(".DIRECTORY.") != std::string::npos) {
    LItem->ItemType = ditDirectory;
    LItem->SetLocalName(ZarnLowerCase(LAfter.substr(0, LAfter.find('.'))));
  } else {
    LItem->SetLocalName(ZarnLowerCase(WithoutGeneration(LAfter)));
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Tandem NonStop Guardian

TZnFTPListItem* TZnFTPLPTandemGuardian::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnTandemGuardianFTPListItem(&AItemList);
}

bool TZnFTPLPTandemGuardian::IsHeader(const std::string& ALine) const {
  static const char* const LTitles[7] = {"File", "Code", "EOF", "Last", "Modification", "Owner", "RWEP"};
  const std::vector<std::string_view> LCols = FTPColumns(ALine);
  // "Last Modification" counts as two titles. Comparing words and not the whole line makes the
  // widths of the gaps irrelevant.
  if (LCols.size() != 7) return false;
  for (size_t I = 0; I < 7; ++I)
    if (LCols[I] != LTitles[I]) return false;
  return true;
}

bool TZnFTPLPTandemGuardian::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  auto* LItem = static_cast<TZnTandemGuardianFTPListItem*>(AItem);
  LItem->ItemType = ditFile;
  TZnFTPFieldCursor C(FTPTrimView(LItem->Data));
  LItem->SetFileName(std::string(C.Next()));
  LItem->FileCode = FTPIntDef(C.Next(), 0);
  LItem->Size = FTPInt64Def(C.Next(), 0);
  const std::string_view LDate = C.Next();
  // An absent date leaves ModifiedDate untouched. This assignment replaces the value and the time
  // below is added to it, so the two steps cannot be swapped.
  if (!LDate.empty()) LItem->ModifiedDate = DayMonthYear(LDate, 1989, true);
  const std::string_view LTime = C.Next();
  if (!LTime.empty()) LItem->ModifiedDate = LItem->ModifiedDate + TimeHHMMSS(std::string(LTime));
  std::string LRest(FTPTrimView(C.Rest()));
  // The comma is cut first, then the blank, and the rest is the quoted security text: 155,76
  // "nunu" gives the group 155, the owner 76 and the security nunu.
  LItem->FileGroup = Fetch(LRest, ",");
  TZnFTPFieldCursor LOwner(LRest);
  LItem->FileOwner = std::string(LOwner.Next());
  LItem->SecurityString = UnquotedStr(std::string(FTPTrimView(LOwner.Rest())));
  // Puts the quotes back that SecurityString has lost, so the text also has them when the listing
  // gave none.
  LItem->PermissionText = "\"" + LItem->SecurityString + "\"";
  return true;
}

// ---------------------------------------------------------------------------------------
// Stratus VOS

namespace {

enum TVOSSection { vsFiles, vsDirs, vsLinks };

// After one leading blank: access code, block count, (file organisation), date, time.
bool IsValidVOSEntry(const std::string& ALine, bool AFile) {
  std::string_view S = ALine;
  if (!S.empty() && S[0] == ' ') S.remove_prefix(1);
  TZnFTPFieldCursor C(S);
  if (C.Next().size() != 1) return false;
  if (!FTPAllDigits(C.Next())) return false;
  if (AFile) {
    // The organisation may be missing. Peek leaves the field in place, and two leading digits mean
    // that it is already the date, which must then not be consumed here.
    const std::string_view LOrg = C.Peek();
    if (!(LOrg.size() >= 2 && IsNumeric(LOrg[0]) && IsNumeric(LOrg[1]))) C.Next();
  }
  if (!IsYYYYMMDD(std::string(C.Next()))) return false;
  return IsTime(C.Next());
}

}  // namespace

TZnFTPListItem* TZnFTPLPStratusVOS::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnStratusVOSFTPListItem(&AItemList);
}

bool TZnFTPLPStratusVOS::IsFilesHeader(const std::string& ALine) const {
  // "Files: " takes 7 characters and the search starts at 8, which leaves room for at least one
  // digit of the count, as in "Files: 4 Blocks: 24".
  return HasPrefix(ALine, "Files: ") && ALine.find("Blocks: ", 8) != std::string::npos;
}

bool TZnFTPLPStratusVOS::IsDirsHeader(const std::string& ALine) const { return HasPrefix(ALine, "Dirs: "); }

bool TZnFTPLPStratusVOS::IsLinksHeader(const std::string& ALine) const { return HasPrefix(ALine, "Links: "); }

bool TZnFTPLPStratusVOS::IsValidDirEntry(const std::string& ALine) const { return IsValidVOSEntry(ALine, false); }

bool TZnFTPLPStratusVOS::IsValidFileEntry(const std::string& ALine) const { return IsValidVOSEntry(ALine, true); }

bool TZnFTPLPStratusVOS::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                                      bool /*ADetails*/) const {
  // Lines before any section header are judged as files, and ParseListing starts with the same
  // assumption.
  TVOSSection LSection = vsFiles;
  for (int I = 0; I < AListing.Count(); ++I) {
    const std::string LLine = AListing[I];
    // Blank lines say nothing about the format. The listing is refused just on a line that does
    // not fit its file or directory section; lines of the links section are not examined, since
    // their targets can run on freely.
    if (FTPIsWhite(LLine)) continue;
    if (IsFilesHeader(LLine)) LSection = vsFiles;
    else if (IsDirsHeader(LLine)) LSection = vsDirs;
    else if (IsLinksHeader(LLine)) LSection = vsLinks;
    else if (LSection == vsDirs && !IsValidDirEntry(LLine)) return false;
    else if (LSection == vsFiles && !IsValidFileEntry(LLine)) return false;
  }
  return true;
}

bool TZnFTPLPStratusVOS::ParseListing(const TStrings& AListing, TZnFTPListItems& ADir) const {
  TVOSSection LSection = vsFiles;
  for (int I = 0; I < AListing.Count(); ++I) {
    std::string LLine = AListing[I];
    if (FTPIsWhite(LLine)) continue;
    if (IsFilesHeader(LLine)) { LSection = vsFiles; continue; }
    if (IsDirsHeader(LLine)) { LSection = vsDirs; continue; }
    if (IsLinksHeader(LLine)) { LSection = vsLinks; continue; }
    if (LSection == vsLinks) {
      // The trimmed copy serves the test for a final arrow; the target is appended to LLine
      // itself.
      const std::string LTrimmed = TrimRight(LLine);
      if (LTrimmed.size() >= 2 && LTrimmed.compare(LTrimmed.size() - 2, 2, "->") == 0 && I + 1 < AListing.Count()) {
        // The target continues on the next line, and on every "+" line after it.
        const auto Append = [&LLine](const std::string& ANext) {
          // The "+" marks a continuation and is not part of the target: "->" followed by "%a>b"
          // and "+>c" gives the target "%a>b>c".
          LLine.append(ANext, !ANext.empty() && ANext[0] == '+' ? 1 : 0, std::string::npos);
        };
        Append(AListing[++I]);
        while (I + 1 < AListing.Count()) {
          // Looks ahead without moving I, so a line that is no continuation is left for the outer
          // loop.
          const std::string LNext = AListing[I + 1];
          if (LNext.empty() || LNext[0] != '+') break;
          Append(LNext);
          ++I;
        }
      }
    }
    TZnFTPListItem* LItem = MakeNewItem(ADir);
    // The type has to be known before ParseEntry runs, because ParseLine chooses the layout by it
    // and nothing in an entry's text names its section.
    LItem->ItemType = LSection == vsDirs ? ditDirectory : (LSection == vsFiles ? ditFile : ditSymbolicLink);
    LItem->Data = LLine;
    // A failed entry is always the last one made, so leaving it out costs nothing.
    if (!ParseEntry(LItem, "")) ADir.Delete(ADir.Count() - 1);
  }
  return true;
}

bool TZnFTPLPStratusVOS::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  // An item whose type was not set to directory or link beforehand is read as a file.
  switch (AItem->ItemType) {
    case ditDirectory: return ParseDirEntry(AItem);
    case ditSymbolicLink: return ParseLinkEntry(AItem);
    default: return ParseFileEntry(AItem);
  }
}

namespace {

bool ParseVOSEntry(TZnStratusVOSFTPListItem* AItem, bool AFile) {
  std::string_view S = AItem->Data;
  if (!S.empty() && S[0] == ' ') S.remove_prefix(1);
  TZnFTPFieldCursor C(S);
  AItem->AccessCode = std::string(C.Next());
  // A false result can come after some fields were written, so the item is not usable then;
  // ParseListing removes it.
  if (AItem->AccessCode.size() != 1) return false;
  if (AFile) AItem->PermissionText = AItem->AccessCode;
  const std::string_view LBlocks = C.Next();
  if (!FTPAllDigits(LBlocks)) return false;
  const int64_t LCount = FTPInt64Def(LBlocks, 0);
  AItem->NumberOfBlocks = FTPSat32(LCount);
  // A block counts as 4096 bytes here, so 3 blocks give 12288. The product is taken from the
  // 64-bit count and not from the narrowed NumberOfBlocks.
  AItem->Size = FTPMulSat(LCount, 4096);
  AItem->SizeKnown = true;
  if (AFile) AItem->FileOrganization = std::string(C.Next());
  const std::string LDate(C.Next());
  // The date and the time are checked before they are converted, so malformed text makes the entry
  // fail and does not yield a wrong date.
  if (!IsYYYYMMDD(LDate)) return false;
  const std::string_view LTime = C.Next();
  if (!IsTime(LTime)) return false;
  AItem->ModifiedDate = DateYYMMDD(LDate) + TimeHHMMSS(std::string(LTime));
  // The name is all that remains, so blanks inside it are kept.
  AItem->SetFileName(std::string(FTPTrimView(C.Rest())));
  return true;
}

}  // namespace

bool TZnFTPLPStratusVOS::ParseDirEntry(TZnFTPListItem* AItem) const {
  return ParseVOSEntry(static_cast<TZnStratusVOSFTPListItem*>(AItem), false);
}

bool TZnFTPLPStratusVOS::ParseFileEntry(TZnFTPListItem* AItem) const {
  return ParseVOSEntry(static_cast<TZnStratusVOSFTPListItem*>(AItem), true);
}

bool TZnFTPLPStratusVOS::ParseLinkEntry(TZnFTPListItem* AItem) const {
  auto* LItem = static_cast<TZnStratusVOSFTPListItem*>(AItem);
  // A link line has no access code and no block count; it starts with the date.
  LItem->SizeKnown = false;
  TZnFTPFieldCursor C(LItem->Data);
  const std::string LDate(C.Next());
  if (!IsYYYYMMDD(LDate)) return false;
  const std::string_view LTime = C.Next();
  if (!IsTime(LTime)) return false;
  LItem->ModifiedDate = DateYYMMDD(LDate) + TimeHHMMSS(std::string(LTime));
  const std::string_view LRest = C.Rest();
  // The first arrow separates name and target, and 2 skips the arrow itself. Without an arrow the
  // whole rest is the name and the target is empty, which still counts as success.
  const size_t LArrow = LRest.find("->");
  LItem->SetFileName(std::string(FTPTrimView(LRest.substr(0, LArrow))));
  LItem->LinkTarget =
      LArrow == std::string_view::npos ? std::string() : std::string(FTPTrimView(LRest.substr(LArrow + 2)));
  return true;
}

}  // namespace Zarn
