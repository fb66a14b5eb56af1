/*
 * Answers DNS queries over UDP and TCP from a tree of zone records, and forwards other names to
 * upstream servers, whose replies go into a second, cached tree. A receiving thread runs a query
 * task itself when the zones or an error can answer it, or queues it for workers that may wait on
 * an upstream. Zone text and transferred zones are built apart and stored once they are valid. One
 * lock guards the trees, the zone list and the cache; nested calls take it again, so it must be
 * recursive. Secondary zones are refreshed by timer threads that swap a whole zone in.
 */
#include <Zarn/Protocols/Names/ZnDNSServer.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>

#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnIOHandlerSocket.h>
#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Core/ZnUDPClient.h>
#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Core/ZnServerStop.h>
#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnGlobal.h>
#include <Zarn/System/ZnResourceStrings.h>

namespace Zarn {

namespace {

std::string Lower(const std::string& AText) { return LowerCase(AText); }

bool EndsWithDot(const std::string& AText) { return !AText.empty() && AText.back() == '.'; }

// An empty name becomes ".", the root, so callers that pass "" end up asking about the root and
// not about nothing.
std::string WithDot(const std::string& AName) { return EndsWithDot(AName) ? AName : AName + "."; }

/// The non-empty labels of AName.
std::vector<std::string> Labels(const std::string& AName) {
  // Empty labels are skipped: "a..b." gives {a, b} and "." gives an empty list, which callers use
  // as the test for the root.
  std::vector<std::string> LResult;
  size_t LStart = 0;
  while (LStart <= AName.size()) {
    size_t LEnd = AName.find('.', LStart);
    if (LEnd == std::string::npos) LEnd = AName.size();
    if (LEnd > LStart) LResult.push_back(AName.substr(LStart, LEnd - LStart));
    // After the last label this is size + 1, which ends the loop; a name that ends with a dot
    // takes one more turn that adds nothing.
    LStart = LEnd + 1;
  }
  return LResult;
}

/// AName without its first label ("" for a single label), with a final dot.
std::string ParentName(const std::string& AName) {
  const size_t LDot = AName.find('.');
  if (LDot == std::string::npos || LDot + 1 >= AName.size()) return std::string();
  return AName.substr(LDot + 1);
}

// Without a dot, find returns npos and substr keeps the whole text, so a bare label is its own
// first label.
std::string FirstLabel(const std::string& AName) { return AName.substr(0, AName.find('.')); }

// Big-endian, the order of DNS on the wire: 0x8105 is stored as 81 05. Both bytes must exist
// already, since this overwrites and does not grow the data.
void PutWord(TZnBytes& AData, size_t APos, uint16_t AValue) {
  AData[APos] = static_cast<uint8_t>(AValue >> 8);
  AData[APos + 1] = static_cast<uint8_t>(AValue & 0xFF);
}

// The counterpart of PutWord. There is no bounds check here, so callers test the size for APos + 1
// first.
uint16_t GetWord(const TZnBytes& AData, size_t APos) {
  return static_cast<uint16_t>((AData[APos] << 8) | AData[APos + 1]);
}

void AppendWord(TZnBytes& AData, uint16_t AValue) {
  AData.push_back(static_cast<uint8_t>(AValue >> 8));
  AData.push_back(static_cast<uint8_t>(AValue & 0xFF));
}

void AppendAll(TZnBytes& ATo, const TZnBytes& AFrom) { ATo.insert(ATo.end(), AFrom.begin(), AFrom.end()); }

/// The length of the uncompressed name at the start of a wire record; 0 when malformed.
size_t LeadingNameLength(const TZnBytes& ARecord) {
  size_t LPos = 0;
  // Walks length byte by length byte to the zero that ends the name: 3 w w w 0 gives 5, the zero
  // included.
  while (LPos < ARecord.size()) {
    const uint8_t LLen = ARecord[LPos];
    if (LLen == 0) return LPos + 1;
    // A label has at most 63 bytes. Compression pointers start at 0xC0, so they end up here as
    // well: the offsets in a stored record would mean nothing outside their message.
    if (LLen > 63) return 0;
    LPos += 1 + LLen;
  }
  return 0;
}

/// ARecord with its owner replaced by AOwner's labels.
TZnBytes ReplaceOwner(const TZnBytes& ARecord, const std::string& AOwner) {
  // Used for wildcard answers, where the stored "*" owner must go out as the name that was asked.
  // The new owner may be longer or shorter, so the record is rebuilt and not patched in place.
  const size_t LLen = LeadingNameLength(ARecord);
  if (LLen == 0) return ARecord;
  TZnBytes LResult = DomainNameToDNSStr(AOwner);
  LResult.insert(LResult.end(), ARecord.begin() + static_cast<std::ptrdiff_t>(LLen), ARecord.end());
  return LResult;
}

/// Sets the TTL field of a wire record.
void PatchTTL(TZnBytes& ARecord, uint32_t ATTL) {
  const size_t LLen = LeadingNameLength(ARecord);
  // Ten fixed bytes follow the owner: type (2), class (2), TTL (4) and data length (2). The TTL
  // therefore starts 4 bytes after the name, and a record shorter than this is left as it is.
  if (LLen == 0 || ARecord.size() < LLen + 10) return;
  const size_t P = LLen + 4;
  ARecord[P] = static_cast<uint8_t>(ATTL >> 24);
  ARecord[P + 1] = static_cast<uint8_t>(ATTL >> 16);
  ARecord[P + 2] = static_cast<uint8_t>(ATTL >> 8);
  ARecord[P + 3] = static_cast<uint8_t>(ATTL);
}

// The difference matters to ReadQuestion: a query that ends too early is dropped without a reply,
// a malformed one gets a format error.
enum class TNameRead { Ok, Truncated, Malformed };

/// Reads the name at APos of AMessage within its bounds, dotted with a final dot ("." for
/// the root); APos moves past it. Pointers (AAllowPointers) must go backwards, so a name
/// ends. Labels holding "." or NUL set ABadLabel.
TNameRead ReadWireName(const TZnBytes& AMessage, size_t& APos, std::string& AName, bool AAllowPointers,
                       bool* ABadLabel = nullptr) {
  // The label flag is set but not cleared here, so a caller can pass one flag through many names
  // and test it once at the end.
  AName.clear();
  size_t LPos = APos;
  // Counts the length the name has without compression, length bytes included, so that a short
  // message cannot unfold into a name over the limit.
  size_t LWire = 0;
  bool LJumped = false;
  size_t LLimit = AMessage.size();  // a pointer must point before its own position
  for (;;) {
    if (LPos >= AMessage.size()) return TNameRead::Truncated;
    const uint8_t LLen = AMessage[LPos];
    if (LLen == 0) {
      // After a jump APos already stands behind the first pointer, which is where the record goes
      // on; the end of the name lies elsewhere in the message.
      if (!LJumped) APos = LPos + 1;
      if (AName.empty()) AName = ".";
      // The increment counts the final zero byte, which belongs to the length of the name on the
      // wire.
      return ++LWire > ZnDNSMaxNameLength ? TNameRead::Malformed : TNameRead::Ok;
    }
    if ((LLen & 0xC0) == 0xC0 && AAllowPointers) {
      if (LPos + 1 >= AMessage.size()) return TNameRead::Truncated;
      // The low six bits of the first byte and the whole second byte form a 14-bit offset: C0 0C
      // points to byte 12, the first byte after the header.
      const size_t LTarget = static_cast<size_t>(((LLen & 0x3F) << 8) | AMessage[LPos + 1]);
      // Each target must lie before the pointer and before the previous target. After a jump to 12
      // the labels are read forwards again, but the next pointer has to go below 12, so the
      // targets shrink and no loop is possible.
      if (LTarget >= LPos || LTarget >= LLimit) return TNameRead::Malformed;
      if (!LJumped) APos = LPos + 2;
      LJumped = true;
      LLimit = LTarget;
      LPos = LTarget;
      continue;
    }
    // The forms 0x40 and 0x80 are not labels, and a pointer gets here when the caller does not
    // allow one, as in a question.
    if ((LLen & 0xC0) != 0) return TNameRead::Malformed;
    if (LPos + 1 + LLen > AMessage.size()) return TNameRead::Truncated;
    LWire += 1 + LLen;
    // The extra one reserves room for the final zero byte before the label is added.
    if (LWire + 1 > ZnDNSMaxNameLength) return TNameRead::Malformed;
    const std::string LLabel(reinterpret_cast<const char*>(&AMessage[LPos + 1]), LLen);
    // Names are kept as dotted text, so a label with a dot inside would look like two labels, and
    // "a.b" as one label could not be told from "a" below "b".
    if (ABadLabel && (LLabel.find('.') != std::string::npos || LLabel.find('\0') != std::string::npos))
      *ABadLabel = true;
    AName += LLabel + ".";
    LPos += 1 + LLen;
  }
}

/// A record of the zone tree's types made fresh by type code; nullptr for others.
std::unique_ptr<TZnTextModeResourceRecord> NewRecord(uint16_t AType) {
  // A null result tells ZoneRecordOf to try the raw form of the type; it is not an error by
  // itself.
  switch (AType) {
    case TypeCode_A: return std::make_unique<TZnRR_A>();
    case TypeCode_AAAA: return std::make_unique<TZnRR_AAAA>();
    case TypeCode_NS: return std::make_unique<TZnRR_NS>();
    case TypeCode_CName: return std::make_unique<TZnRR_CName>();
    case TypeCode_SOA: return std::make_unique<TZnRR_SOA>();
    case TypeCode_PTR: return std::make_unique<TZnRR_PTR>();
    case TypeCode_HINFO: return std::make_unique<TZnRR_HINFO>();
    case TypeCode_MINFO: return std::make_unique<TZnRR_MINFO>();
    case TypeCode_MX: return std::make_unique<TZnRR_MX>();
    case TypeCode_TXT: return std::make_unique<TZnRR_TXT>();
    case TypeCode_MB: return std::make_unique<TZnRR_MB>();
    case TypeCode_MG: return std::make_unique<TZnRR_MG>();
    case TypeCode_MR: return std::make_unique<TZnRR_MR>();
    default: return nullptr;
  }
}

/// True when a record of type ARecordType answers a question of type AType.
bool TypeSelects(int32_t ARecordType, uint16_t AType) {
  // 255 is the DNS query type ANY, which takes each record that has a real type.
  if (AType == 255) return ARecordType != TypeCode_Error;
  // 3 and 4 are the old types MD and MF. BuildZone stores both as MB records, so a question for
  // either finds them under that type.
  if (AType == 3 || AType == 4) return ARecordType == TypeCode_MB;
  return ARecordType == AType;
}

/// The names a record points at whose addresses belong in the additional section.
void RecordTargets(TZnTextModeResourceRecord* ARecord, std::vector<std::string>& ATargets) {
  // Each record class keeps its target under a parameter name of its own. Types without a case
  // here, CNAME and PTR among them, add nothing.
  std::string LName;
  switch (ARecord->RecordType()) {
    case TypeCode_NS: LName = ARecord->GetValue("NSDNAME"); break;
    case TypeCode_MB: LName = ARecord->GetValue("MADNAME"); break;
    case TypeCode_MG: LName = ARecord->GetValue("MGMNAME"); break;
    case TypeCode_MR: LName = ARecord->GetValue("NewName"); break;
    case TypeCode_MX: LName = ARecord->GetValue("EXCHANGE"); break;
    case TypeCode_SOA: LName = ARecord->GetValue("MNAME"); break;
    default: return;
  }
  // A field that holds an address in place of a name has no address records to look up.
  if (LName.empty() || IsValidIP(LName)) return;
  // Lower case with a final dot, the form in which ZoneQuery removes duplicates and ZoneOf
  // compares.
  ATargets.push_back(Lower(WithDot(LName)));
}

// Gives the address as raw bytes, 4 or 16 of them, so that different spellings of one address
// compare equal. False leaves AResult untouched when the text is no address.
bool CanonicalAddress(const std::string& AText, std::string& AResult) {
  const std::string LText = Trim(AText);
  uint8_t LBytes[16];
  if (inet_pton(AF_INET, LText.c_str(), LBytes) == 1) {
    AResult.assign(reinterpret_cast<char*>(LBytes), 4);
    return true;
  }
  if (inet_pton(AF_INET6, LText.c_str(), LBytes) == 1) {
    // An IPv4-mapped address (::ffff:a.b.c.d) is that IPv4 address.
    static const uint8_t CMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(LBytes, CMapped, 12) == 0) AResult.assign(reinterpret_cast<char*>(LBytes + 12), 4);
    else AResult.assign(reinterpret_cast<char*>(LBytes), 16);
    return true;
  }
  return false;
}

/// Splits an upstream entry into host and port ("h", "h:p", "[v6]:p", "v6").
void SplitUpstream(const std::string& AEntry, std::string& AHost, int32_t& APort, TZnIPVersion& AVersion) {
  const std::string LEntry = Trim(AEntry);
  APort = ZN_PORT_DOMAIN;
  AHost = LEntry;
  // Brackets separate an IPv6 host from its port: "[v6]:5353" gives host v6 and port 5353. Without
  // a closing bracket the rest of the text is the host.
  if (!LEntry.empty() && LEntry[0] == '[') {
    const size_t LClose = LEntry.find(']');
    // The length is LClose - 1 because the text starts after the bracket at index 0.
    AHost = LEntry.substr(1, LClose == std::string::npos ? std::string::npos : LClose - 1);
    if (LClose != std::string::npos && LClose + 1 < LEntry.size() && LEntry[LClose + 1] == ':')
      APort = StrToIntDef(LEntry.substr(LClose + 2), ZN_PORT_DOMAIN);
  } else if (std::count(LEntry.begin(), LEntry.end(), ':') == 1) {
    const size_t LColon = LEntry.find(':');
    AHost = LEntry.substr(0, LColon);
    APort = StrToIntDef(LEntry.substr(LColon + 1), ZN_PORT_DOMAIN);
  }
  // A colon can only be left in an IPv6 address. A host name has none and is used over IPv4.
  AVersion = AHost.find(':') != std::string::npos ? Zn_IPv6 : Zn_IPv4;
}

// -- Zone text

const char* const CZoneKeywords[] = {"AAAA", "A",   "NS",  "MD",  "MF",    "CNAME", "SOA",    "MB",      "MG",      "MR",
                                     "NULL", "WKS", "PTR", "HINFO", "MINFO", "MX",    "TXT", "$ORIGIN", "$INCLUDE"};

/// The number of an RFC 3597 type word ("TYPE99"); false for other text.
bool GenericTypeNumber(const std::string& AToken, uint16_t& AType) {
  // "TYPE" with one to five digits, hence 5 to 9 characters. Five digits give at most 99999, so
  // the sum cannot overflow before the range test.
  if (AToken.size() < 5 || AToken.size() > 9 || !TextIsSame(AToken.substr(0, 4), "TYPE")) return false;
  uint32_t LValue = 0;
  for (size_t I = 4; I < AToken.size(); ++I) {
    if (AToken[I] < '0' || AToken[I] > '9') return false;
    LValue = LValue * 10 + static_cast<uint32_t>(AToken[I] - '0');
  }
  if (LValue == 0 || LValue > 65535) return false;
  AType = static_cast<uint16_t>(LValue);
  return true;
}

bool IsTypeKeyword(const std::string& AToken) {
  // The directives in the table start with "$" and are not types; they are passed over here.
  for (const char* LWord : CZoneKeywords)
    if (LWord[0] != '$' && TextIsSame(AToken, LWord)) return true;
  uint16_t LType = 0;
  return GenericTypeNumber(AToken, LType);
}

// IN is the one class the loader takes. Another class word is read as an owner or reported as an
// unknown record type, depending on its place.
bool IsClassWord(const std::string& AToken) { return TextIsSame(AToken, "IN"); }

/// A decimal number within AMax, digits only.
bool ParseNumber(const std::string& AToken, uint64_t AMax, uint64_t& AValue) {
  // Ten digits reach 9999999999, which needs more than 32 bits but fits the 64-bit sum, so the
  // limit can be tested after the loop. AValue is set on success only.
  if (AToken.empty() || AToken.size() > 10) return false;
  uint64_t LValue = 0;
  for (char C : AToken) {
    if (C < '0' || C > '9') return false;
    LValue = LValue * 10 + static_cast<uint64_t>(C - '0');
  }
  if (LValue > AMax) return false;
  AValue = LValue;
  return true;
}

// The quote flag outlives the quotes so that "IN" or "3600" in quotes is read as text and not as a
// class or a TTL.
struct TZoneToken {
  std::string Text;
  bool Quoted = false;
};

int HexDigitValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

/// The bytes of an unquoted token's text with its escapes resolved: "\DDD" is the byte of
/// that decimal value, "\X" is X.
std::string Unescaped(const std::string& AText) {
  std::string LResult;
  for (size_t I = 0; I < AText.size(); ++I) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (AText[I] != '\\' || I + 1 >= AText.size()) {
      LResult += AText[I];
    } else if (I + 3 < AText.size() && std::isdigit(static_cast<unsigned char>(AText[I + 1])) &&
               std::isdigit(static_cast<unsigned char>(AText[I + 2])) &&
               std::isdigit(static_cast<unsigned char>(AText[I + 3]))) {
      LResult += static_cast<char>(std::stoi(AText.substr(I + 1, 3)) & 0xFF);
      I += 3;
    } else {
      LResult += AText[++I];
    }
  }
  return LResult;
}

/// One logical zone line: the comment cut (";" outside quotes), parentheses joining the
/// following lines. A backslash escapes the character after it everywhere: inside quotes
/// "\"", "\\" and "\DDD" are resolved to their bytes at once; outside quotes the escape
/// stays in the token's text (for Unescaped), only keeping the character from ending the
/// token or starting a comment. False for an unclosed "(", an unbalanced quote or a bad
/// "\DDD" (above 255).
bool NextLogicalLine(TStrings* ALines, int32_t& AIndex, std::vector<TZoneToken>& ATokens, bool& AIndented) {
  // AIndex moves to the last physical line that was used; the caller's loop increment then goes
  // past it.
  ATokens.clear();
  const std::string LFirst = ALines->Strings(AIndex);
  // Looks at the first physical line only. Indentation of lines joined by parentheses has no
  // meaning for the owner.
  AIndented = !LFirst.empty() && (LFirst[0] == ' ' || LFirst[0] == '\t');
  int32_t LDepth = 0;
  bool LInQuote = false;
  std::string LCurrent;
  // Tells an empty token from none, so that "" in quotes still reaches ATokens as an empty string.
  bool LHaveToken = false;
  bool LQuotedToken = false;
  auto Flush = [&] {
    if (LHaveToken) ATokens.push_back({LCurrent, LQuotedToken});
    LCurrent.clear();
    LHaveToken = false;
    LQuotedToken = false;
  };
  auto Digit = [](const std::string& ALine, size_t APos) {
    return APos < ALine.size() && ALine[APos] >= '0' && ALine[APos] <= '9';
  };
  for (;;) {
    const std::string LLine = ALines->Strings(AIndex);
    for (size_t I = 0; I < LLine.size(); ++I) {
      const char C = LLine[I];
      // Control characters other than tab and line ends make the line invalid, inside quotes too.
      if (static_cast<unsigned char>(C) < 0x20 && C != '\t' && C != '\r' && C != '\n') return false;
      if (C == '\\') {
        if (I + 1 >= LLine.size()) return false;  // an escape needs a character on its line
        if (!LInQuote) {
          // Both characters are kept, so "\;" stays part of the token here and does not start a
          // comment; Unescaped resolves it later where text data is needed.
          LCurrent += C;
          LCurrent += LLine[++I];
          LHaveToken = true;
        } else if (Digit(LLine, I + 1) && Digit(LLine, I + 2) && Digit(LLine, I + 3)) {
          // Inside quotes the byte is final: "\065" is stored as "A", and a "\"" does not close
          // the string.
          const int LValue = std::stoi(LLine.substr(I + 1, 3));
          if (LValue > 255) return false;
          LCurrent += static_cast<char>(LValue);
          I += 3;
        } else {
          LCurrent += LLine[++I];
        }
        continue;
      }
      if (LInQuote) {
        if (C == '"') {
          LInQuote = false;
          Flush();
        } else {
          LCurrent += C;
        }
        continue;
      }
      // The comment ends this physical line, not the logical one: with a parenthesis still open,
      // reading goes on with the next line.
      if (C == ';') break;
      if (C == '"') {
        // A quote also ends a word that touches it: abc"def" gives two tokens, the first unquoted
        // and the second quoted.
        Flush();
        LInQuote = true;
        LHaveToken = true;
        LQuotedToken = true;
      } else if (C == '(') {
        Flush();
        ++LDepth;
      } else if (C == ')') {
        Flush();
        // A closing parenthesis without an opening one fails at once, so the depth cannot go below
        // zero.
        if (--LDepth < 0) return false;
      } else if (C == ' ' || C == '\t' || C == '\r' || C == '\n') {
        Flush();
      } else {
        LCurrent += C;
        LHaveToken = true;
      }
    }
    if (LInQuote) return false;  // a quoted string ends on its line
    Flush();
    // Depth zero at the end of a physical line completes the logical line, even when no token was
    // found; the caller skips such empty ones.
    if (LDepth == 0) return true;
    if (AIndex + 1 >= ALines->Count()) return false;
    ++AIndex;
  }
}

/// "zone.test.dns" gives "zone.test.": the last part of the file name must be "dns".
bool ZoneNameFromFileName(const std::string& AFileName, std::string& AZoneName) {
  // Both kinds of slash count, so paths of either style work. AZoneName is left alone when the
  // name does not fit the pattern.
  const size_t LSlash = AFileName.find_last_of("/\\");
  const std::string LBase = LSlash == std::string::npos ? AFileName : AFileName.substr(LSlash + 1);
  const size_t LDot = LBase.rfind('.');
  if (LDot == std::string::npos || LBase.substr(LDot + 1) != "dns") return false;
  const std::vector<std::string> LParts = Labels(LBase.substr(0, LDot));
  if (LParts.empty()) return false;
  AZoneName.clear();
  for (const std::string& LPart : LParts) AZoneName += Lower(LPart) + ".";
  return true;
}

bool ValidName(const std::string& AName) {
  // Names in the text form of a zone are checked here before they become nodes or records; the
  // character test comes first, the wire limits after it.
  if (AName.empty()) return false;
  // Only what zone text can write back unescaped ("$" would read as a directive in the
  // "$ORIGIN" lines of a dump).
  for (unsigned char C : AName)
    if (C <= 0x20 || C == 0x7F || C == '"' || C == '(' || C == ')' || C == ';' || C == '\\' || C == '@' || C == '$')
      return false;
  try {
    // The conversion itself is the test: its result is dropped, and an exception means that the
    // name has no wire form.
    DomainNameToDNSStr(AName);
  } catch (const Exception&) {
    return false;
  }
  return true;
}

/// A zone text read into records (nothing stored yet); Error says why it failed.
struct TZoneBuild {
  // In the order of the text, which LoadZoneStrings keeps when it stores them. Filled by BuildZone
  // and emptied again when a line fails.
  std::vector<std::unique_ptr<TZnTextModeResourceRecord>> Records;
  std::string Error;
};

/// Both passes of the loader in one walk: every line is checked and its record built into
/// AResult; the first invalid line ends it with false and the records are dropped.
bool BuildZone(TStrings* ALines, const std::string& AFileName, TZoneBuild& AResult) {
  std::string LOrigin;
  // The result is ignored on purpose of the flow: a file name of another form leaves the origin
  // empty, and $ORIGIN or the SOA has to supply it.
  ZoneNameFromFileName(AFileName, LOrigin);
  // Carries the owner from record to record, for lines that name none. It starts empty, and a
  // first record that relies on it is refused.
  std::string LLastOwner;
  // Separates a default the text has given from the built-in one; the SOA branch treats the two
  // cases differently.
  bool LHaveDefaultTTL = false;
  int64_t LDefaultTTL = ZnDNSDefaultZoneTTL;
  bool LStarted = false;
  auto Absolute = [&](const std::string& AName) -> std::string {
    if (AName == "@") return LOrigin;
    if (EndsWithDot(AName)) return Lower(AName);
    if (LOrigin.empty() || LOrigin == ".") return Lower(AName) + ".";
    return Lower(AName) + "." + LOrigin;
  };
  // Returns false so that a check can report and leave in one statement. Line numbers in the
  // message count from 1.
  auto Fail = [&](int32_t ALine, const std::string& AWhy) {
    AResult.Error = Format("line %d: %s: %s", ALine + 1, Trim(ALines->Strings(ALine)), AWhy);
    AResult.Records.clear();
    return false;
  };
  std::vector<TZoneToken> T;
  for (int32_t LIndex = 0; LIndex < ALines->Count(); ++LIndex) {
    // Remembered before NextLogicalLine moves LIndex, so that an error in a record of several
    // lines points to its first line.
    const int32_t LLineNo = LIndex;
    bool LIndented = false;
    if (!NextLogicalLine(ALines, LIndex, T, LIndented)) return Fail(LLineNo, "unbalanced quote or parenthesis");
    if (T.empty()) continue;
    const std::string& L0 = T[0].Text;
    if (!T[0].Quoted && !L0.empty() && L0[0] == '$') {
      if (L0 == "$ORIGIN") {
        if (T.size() < 2) return Fail(LLineNo, "$ORIGIN without a name");
        // A name without a final dot is relative to the origin in force: after "$ORIGIN test." the
        // line "$ORIGIN sub" gives "sub.test.".
        const std::string LName = T[1].Text == "@" ? LOrigin : Absolute(T[1].Text);
        if (!ValidName(LName)) return Fail(LLineNo, "invalid $ORIGIN");
        LOrigin = LName;
        // An explicit origin is enough to let records come before the SOA.
        LStarted = true;
      } else if (TextIsSame(L0, "$TTL")) {
        uint64_t LValue = 0;
        // The largest TTL is 2^31 - 1, as the TTLs on record lines below.
        if (T.size() < 2 || !ParseNumber(T[1].Text, 0x7FFFFFFF, LValue)) return Fail(LLineNo, "invalid $TTL");
        LDefaultTTL = static_cast<int64_t>(LValue);
        LHaveDefaultTTL = true;
      } else if (!TextIsSame(L0, "$INCLUDE")) {  // zone text never opens files
        return Fail(LLineNo, "unknown directive");
      }
      continue;
    }
    // [owner] [ttl] [class] type data..., TTL and class in either order.
    auto TryForm = [&](size_t AStart, size_t& AType, int64_t& ATTL, bool& AHasTTL) {
      size_t P = AStart;
      AHasTTL = false;
      bool LHasClass = false;
      // Two rounds at most, and each field is taken once: "3600 IN A" and "IN 3600 A" both reach
      // A, while a second number stays where the type is expected and fails the form.
      for (int LField = 0; LField < 2 && P < T.size(); ++LField) {
        uint64_t LValue = 0;
        if (!T[P].Quoted && !AHasTTL && ParseNumber(T[P].Text, 0x7FFFFFFF, LValue)) {
          ATTL = static_cast<int64_t>(LValue);
          AHasTTL = true;
          ++P;
        } else if (!T[P].Quoted && !LHasClass && IsClassWord(T[P].Text)) {
          LHasClass = true;
          ++P;
        }
      }
      if (P >= T.size() || T[P].Quoted || !IsTypeKeyword(T[P].Text)) return false;
      AType = P;
      return true;
    };
    size_t K = 0;
    int64_t LTTL = 0;
    bool LHasTTL = false;
    std::string LOwner;
    // A token in the first column is the owner, digits or not (RFC 1035 §5.1); a line that
    // starts with a blank keeps the previous owner. A line that starts with the class word,
    // or with a type word and no owner before it, keeps it too.
    const bool LOwnerGiven = !LIndented && !T[0].Quoted && !IsClassWord(L0);
    // The form with an owner is tried first, so a host may be called like a type: "MX IN A" with
    // an address is an A record of the name mx.
    if (LOwnerGiven && TryForm(1, K, LTTL, LHasTTL)) {
      LOwner = Absolute(L0);
    } else if ((!LOwnerGiven || IsClassWord(L0) || IsTypeKeyword(L0)) && TryForm(0, K, LTTL, LHasTTL)) {
      LOwner = LLastOwner;
    } else {
      // The word where the type belongs names what is missing.
      size_t P = LOwnerGiven ? 1 : 0;
      uint64_t LNumber = 0;
      while (P < T.size() && !T[P].Quoted && (ParseNumber(T[P].Text, 0x7FFFFFFF, LNumber) || IsClassWord(T[P].Text))) ++P;
      return Fail(LLineNo, P < T.size() ? Format("unknown record type \"%s\"", T[P].Text) : std::string("no record type"));
    }
    const std::string LType = UpperCase(T[K].Text);
    // The file name alone does not start a zone; until an $ORIGIN or an SOA has been read, other
    // records are refused.
    if (!LStarted && LType != "SOA") return Fail(LLineNo, "the zone must start with its SOA or $ORIGIN");
    // The data as written, with the escapes of unquoted tokens still in place. Names, numbers and
    // the "\#" mark are read from here.
    std::vector<std::string> D;
    for (size_t I = K + 1; I < T.size(); ++I) D.push_back(T[I].Text);
    // Character-string data: quoted tokens are resolved already, unquoted ones are now.
    std::vector<std::string> LStrings;
    for (size_t I = K + 1; I < T.size(); ++I) LStrings.push_back(T[I].Quoted ? T[I].Text : Unescaped(T[I].Text));
    uint16_t LGenericType = 0;
    const bool LGeneric = GenericTypeNumber(LType, LGenericType);
    auto Completed = [&](const std::string& AName) { return Absolute(AName); };
    std::unique_ptr<TZnTextModeResourceRecord> LRecord;
    // An SOA in raw form would pass by the steps that set the origin, the owner and the start of
    // the zone.
    if (LGeneric && LGenericType == TypeCode_SOA) return Fail(LLineNo, "an SOA is written in its own form");
    if (LType == "SOA") {
      // Primary server, mailbox, serial, refresh, retry, expire and minimum, in this order.
      if (D.size() != 7) return Fail(LLineNo, "SOA needs seven fields");
      std::string LMName = Completed(D[0]);
      // With neither an owner nor an origin the zone is taken from the primary server:
      // "ns1.zone.test." gives "zone.test." for both.
      if (LOwner.empty() && LOrigin.empty()) {
        LOrigin = ParentName(LMName);
        LOwner = LOrigin;
      }
      if (LOwner.empty()) return Fail(LLineNo, "SOA without an owner");
      // An owner without an origin happens when the file name gives none and the SOA line is
      // written with a full name.
      if (LOrigin.empty()) LOrigin = LOwner;  // relative names below are in the SOA's zone
      uint64_t LNumbers[5];
      for (int I = 0; I < 5; ++I)
        if (!ParseNumber(D[2 + static_cast<size_t>(I)], 0xFFFFFFFFull, LNumbers[I]))
          return Fail(LLineNo, "SOA numbers are unsigned 32-bit");
      std::string LRName;
      // Putting the mailbox together from its labels drops empty ones, as after a doubled dot.
      for (const std::string& LLabel : Labels(Completed(D[1]))) LRName += LLabel + ".";
      if (!ValidName(LMName) || !ValidName(LRName)) return Fail(LLineNo, "invalid SOA name");
      auto LSOA = std::make_unique<TZnRR_SOA>();
      LSOA->SetMName(LMName);
      LSOA->SetRName(LRName);
      LSOA->SetSerial(D[2]);
      LSOA->SetRefresh(D[3]);
      LSOA->SetRetry(D[4]);
      LSOA->SetExpire(D[5]);
      LSOA->SetMin(D[6]);
      if (!LHasTTL) {
        LTTL = LHaveDefaultTTL ? LDefaultTTL : static_cast<int64_t>(std::min<uint64_t>(LNumbers[3], 0x7FFFFFFF));
        LHasTTL = true;
      }
      LRecord = std::move(LSOA);
      LStarted = true;
    } else {
      if (LOwner.empty()) return Fail(LLineNo, "record without an owner");
      auto Need = [&](size_t ACount, bool AExact) { return AExact ? D.size() == ACount : D.size() >= ACount; };
      auto NameOk = [&](const std::string& AName) { return ValidName(Completed(AName)); };
      if (LGeneric) {
        // RFC 3597: "\# length hex", the hex in any number of pieces.
        uint64_t LLength = 0;
        // The mark is compared with its backslash, which is why the raw tokens are used: unescaped
        // it would be a plain "#".
        if (D.size() < 2 || D[0] != "\\#" || !ParseNumber(D[1], 65535, LLength))
          return Fail(LLineNo, "unknown-type data must read \\# length hex");
        std::string LHex;
        for (size_t I = 2; I < D.size(); ++I) LHex += D[I];
        // Two digits make one byte, so the joined text must be even. The pieces themselves may
        // break anywhere: "0A0 00001" is four bytes, 0A 00 00 01.
        if (LHex.size() % 2 != 0) return Fail(LLineNo, "invalid hex data");
        TZnBytes LRData;
        for (size_t I = 0; I < LHex.size(); I += 2) {
          const int LHigh = HexDigitValue(LHex[I]);
          const int LLow = HexDigitValue(LHex[I + 1]);
          if (LHigh < 0 || LLow < 0) return Fail(LLineNo, "invalid hex data");
          LRData.push_back(static_cast<uint8_t>(LHigh * 16 + LLow));
        }
        // The stated length is a check against lost or doubled digits: "\# 4" needs exactly eight
        // of them.
        if (LRData.size() != LLength) return Fail(LLineNo, "the hex data does not have the length given");
        LRecord = std::make_unique<TZnRR_Generic>(LGenericType, LRData);
      } else if (LType == "A") {
        in_addr LAddr{};
        if (!Need(1, true) || inet_pton(AF_INET, D[0].c_str(), &LAddr) != 1) return Fail(LLineNo, "invalid A address");
        auto R = std::make_unique<TZnRR_A>();
        R->SetA(D[0]);
        LRecord = std::move(R);
      } else if (LType == "AAAA") {
        in6_addr LAddr{};
        if (!Need(1, true) || !IsValidIPv6(D[0]) || inet_pton(AF_INET6, D[0].c_str(), &LAddr) != 1)
          return Fail(LLineNo, "invalid AAAA address");
        auto R = std::make_unique<TZnRR_AAAA>();
        // Stored in canonical form, so different spellings of an address in the text lead to one
        // in the records.
        R->SetA(ConvertToCanonical6IP(D[0]));
        LRecord = std::move(R);
      } else if (LType == "NS" || LType == "CNAME" || LType == "MD" || LType == "MF" || LType == "MB" || LType == "MG" ||
                 LType == "MR" || LType == "PTR") {
        if (!Need(1, true) || !NameOk(D[0])) return Fail(LLineNo, "invalid name");
        std::unique_ptr<TZnTextModeResourceRecord> R;
        // The parameter under which the record class looks for its name. MD and MF fall into the
        // last branch and become MB records, matching what TypeSelects expects.
        std::string LKey;
        if (LType == "NS") R = std::make_unique<TZnRR_NS>(), LKey = "NSDNAME";
        else if (LType == "CNAME") R = std::make_unique<TZnRR_CName>(), LKey = "CName";
        else if (LType == "MG") R = std::make_unique<TZnRR_MG>(), LKey = "MGMNAME";
        else if (LType == "MR") R = std::make_unique<TZnRR_MR>(), LKey = "NewName";
        else if (LType == "PTR") R = std::make_unique<TZnRR_PTR>(), LKey = "PTRDNAME";
        else R = std::make_unique<TZnRR_MB>(), LKey = "MADNAME";
        R->AddOneParameter(LKey, Completed(D[0]));
        LRecord = std::move(R);
      } else if (LType == "TXT" || LType == "NULL") {
        // A NULL line is read like TXT and becomes a TXT record, so it needs at least one string
        // as well.
        if (D.empty()) return Fail(LLineNo, "TXT without text");
        auto R = std::make_unique<TZnRR_TXT>();
        // The list keeps where one string ends and the next begins; the joined text set after it
        // has lost that.
        R->SetStrings(LStrings);
        std::string LJoined;
        for (const std::string& S : LStrings) LJoined += S;
        R->SetTXT(LJoined);
        LRecord = std::move(R);
      } else if (LType == "HINFO") {
        // A character-string on the wire has one length byte, so 255 is the most it can hold. The
        // size is tested after the escapes are resolved.
        if (!Need(2, true) || LStrings[0].size() > 255 || LStrings[1].size() > 255)
          return Fail(LLineNo, "HINFO needs CPU and OS");
        auto R = std::make_unique<TZnRR_HINFO>();
        R->SetCPU(LStrings[0]);
        R->SetOS(LStrings[1]);
        LRecord = std::move(R);
      } else if (LType == "MINFO") {
        if (!Need(2, true) || !NameOk(D[0]) || !NameOk(D[1])) return Fail(LLineNo, "MINFO needs two mailboxes");
        auto R = std::make_unique<TZnRR_MINFO>();
        R->SetResponsible_Mail(Completed(D[0]));
        R->SetErrorHandle_Mail(Completed(D[1]));
        LRecord = std::move(R);
      } else if (LType == "MX") {
        uint64_t LPref = 0;
        // The preference is a 16-bit field; its text is kept once the range has been checked.
        if (!Need(2, true) || !ParseNumber(D[0], 65535, LPref) || !NameOk(D[1]))
          return Fail(LLineNo, "MX needs a preference 0-65535 and a host");
        auto R = std::make_unique<TZnRR_MX>();
        R->SetPref(D[0]);
        R->SetExchange(Completed(D[1]));
        LRecord = std::move(R);
      } else if (LType == "WKS") {
        if (D.empty()) return Fail(LLineNo, "WKS without data");
        // The line is skipped but its owner still counts, since a following line that starts with
        // a blank refers to it.
        LLastOwner = LOwner;
        continue;  // not served
      }
      // Without a TTL of its own a record gets the latest $TTL before it, or the built-in default
      // when there was none.
      if (!LHasTTL) LTTL = LDefaultTTL;
    }
    // Tested for owners from the text and for those taken over from the previous record or from
    // the origin.
    if (!ValidName(LOwner)) return Fail(LLineNo, "invalid owner name");
    LRecord->SetOwnerName(LOwner);
    LRecord->SetTTL(LTTL);
    try {
      LRecord->BinQueryRecord(LOwner);  // every wire limit checked before anything is stored
    } catch (const Exception& E) {
      return Fail(LLineNo, E.Message());
    }
    // The trial conversion leaves the wire form in the record. It is emptied so that the first
    // lookup makes it again for the node where the record finally sits.
    LRecord->ClearAnswer();
    LLastOwner = LOwner;
    AResult.Records.push_back(std::move(LRecord));
  }
  return true;
}

/// The node of ALabels[AStop..] (last label first) below ARoot, made where missing.
TZnDNTreeNode* WalkCreating(TZnDNTreeNode* ARoot, const std::vector<std::string>& ALabels, size_t AStop) {
  TZnDNTreeNode* LNode = ARoot;
  // Runs from the last label down to AStop. For {www, zone, test} a stop of 0 ends at www and a
  // stop of 1 at zone, the parent.
  for (size_t I = ALabels.size(); I-- > AStop;) {
    const int32_t LIndex = LNode->IndexByLabel(ALabels[I]);
    if (LIndex >= 0) {
      LNode = LNode->GetNode(LIndex);
    } else {
      // The label comes last: SetCLabel enters it in the parent's index at the child's position,
      // so the child must already be in the list.
      TZnDNTreeNode* LChild = LNode->AddChild();
      LChild->SetAutoSortChildren(true);
      // The label is stored in lower case, as the index compares names without regard to case.
      LChild->SetCLabel(Lower(ALabels[I]));
      LNode = LChild;
    }
  }
  return LNode;
}

}  // namespace

// -- Byte helpers

bool SameArray(const TZnBytes& A, const TZnBytes& B) { return A == B; }

// An empty pattern is found at 0, also in empty data; a pattern longer than the data gives -1.
int32_t PosBytes(const TZnBytes& ASub, const TZnBytes& AData) {
  if (ASub.size() > AData.size()) return -1;
  const auto LFound = std::search(AData.begin(), AData.end(), ASub.begin(), ASub.end());
  return LFound == AData.end() && !ASub.empty() ? -1 : static_cast<int32_t>(LFound - AData.begin());
}

// Takes the bytes before the first delimiter. With ADelete the delimiter goes too: from "a,b" and
// "," the result is "a" and "b" is left. Without a delimiter, or with an empty one, the whole
// input is the result.
TZnBytes FetchBytes(TZnBytes& AInput, const TZnBytes& ADelim, bool ADelete) {
  const int32_t LPos = ADelim.empty() ? -1 : PosBytes(ADelim, AInput);
  if (LPos < 0) {
    TZnBytes LResult = AInput;
    if (ADelete) AInput.clear();
    return LResult;
  }
  TZnBytes LResult(AInput.begin(), AInput.begin() + LPos);
  if (ADelete) AInput.erase(AInput.begin(), AInput.begin() + LPos + static_cast<std::ptrdiff_t>(ADelim.size()));
  return LResult;
}

// Compares the labels byte by byte as they are stored, with upper and lower case distinct.
int32_t CompareItems(const TZnDNTreeNode* A, const TZnDNTreeNode* B) { return A->CLabel().compare(B->CLabel()); }

// -- TZnMWayTreeNode

TZnMWayTreeNode::TZnMWayTreeNode(TZnMWayTreeNodeClass ANodeClass) : FFundmentalClass(std::move(ANodeClass)) {}

TZnMWayTreeNode::~TZnMWayTreeNode() = default;

// The pointer is borrowed: the node stays owned by this list and dies with its place in it.
TZnMWayTreeNode* TZnMWayTreeNode::GetTreeNode(int32_t AIndex) const {
  ZN_ASSERT(AIndex >= 0 && AIndex < ChildCount(), "tree node index out of range");
  return FSubTree[static_cast<size_t>(AIndex)].get();
}

// The node that was there is destroyed by the assignment, with its subtree; ExtractNode and
// ExchangeNode are the ways to keep it.
void TZnMWayTreeNode::SetTreeNode(int32_t AIndex, std::unique_ptr<TZnMWayTreeNode> ANode) {
  ZN_ASSERT(AIndex >= 0 && AIndex < ChildCount(), "tree node index out of range");
  FSubTree[static_cast<size_t>(AIndex)] = std::move(ANode);
}

TZnMWayTreeNode* TZnMWayTreeNode::AddChild() { return InsertChild(ChildCount()); }

TZnMWayTreeNode* TZnMWayTreeNode::InsertChild(int32_t AIndex) {
  ZN_ASSERT(AIndex >= 0 && AIndex <= ChildCount(), "tree node index out of range");
  // The factory decides the class of the children, and with it a derived tree gets nodes of its
  // own type. Without one a plain node is made.
  std::unique_ptr<TZnMWayTreeNode> LNode =
      FFundmentalClass ? FFundmentalClass(this) : std::make_unique<TZnMWayTreeNode>(FFundmentalClass);
  TZnMWayTreeNode* LResult = LNode.get();
  FSubTree.insert(FSubTree.begin() + AIndex, std::move(LNode));
  return LResult;
}

void TZnMWayTreeNode::RemoveChild(int32_t AIndex) {
  ZN_ASSERT(AIndex >= 0 && AIndex < ChildCount(), "tree node index out of range");
  // Frees the child and the subtree below it, so pointers into that part of the tree end here.
  FSubTree.erase(FSubTree.begin() + AIndex);
}

// -- TZnDNTreeNode

TZnDNTreeNode::TZnDNTreeNode(TZnDNTreeNode* AParent)
    : TZnMWayTreeNode([](TZnMWayTreeNode* AOwner) -> std::unique_ptr<TZnMWayTreeNode> {
        // Each child made through this factory is a TZnDNTreeNode whose parent is the node it is
        // added to, on which the casts in the derived methods rely.
        return std::make_unique<TZnDNTreeNode>(static_cast<TZnDNTreeNode*>(AOwner));
      }),
      FRRs(std::make_unique<TZnTextModeRRs>()),
      FChildIndex(std::make_unique<TStringList>()),
      FParentNode(AParent) {}

TZnDNTreeNode::~TZnDNTreeNode() {
  FRRs.reset();
  FChildIndex.reset();
  FSubTree.clear();
}

TZnDNTreeNode* TZnDNTreeNode::AddChild() { return InsertChild(ChildCount()); }

TZnDNTreeNode* TZnDNTreeNode::InsertChild(int32_t AIndex) {
  auto* LNode = static_cast<TZnDNTreeNode*>(TZnMWayTreeNode::InsertChild(AIndex));
  // An append moves no other child, so the hash stays valid. An insert before the end shifts the
  // positions after it, and the hash stores positions.
  if (AIndex != ChildCount() - 1) FChildHashValid = false;
  return LNode;
}

void TZnDNTreeNode::RemoveChild(int32_t AIndex) {
  TZnMWayTreeNode::RemoveChild(AIndex);
  // The label list can be shorter than the list of children, because a child has no entry until it
  // gets its label.
  if (AIndex < FChildIndex->Count()) FChildIndex->Delete(AIndex);
  FChildHashValid = false;
}

void TZnDNTreeNode::Clear() {
  // From the back, so that the positions still to be removed do not shift.
  for (int32_t I = ChildCount() - 1; I >= 0; --I) RemoveChild(I);
}

void TZnDNTreeNode::SetNode(int32_t AIndex, std::unique_ptr<TZnDNTreeNode> ANode) {
  // Read before the move below, after which ANode is empty. An empty ANode is allowed and leaves
  // an empty label.
  const std::string LLabel = ANode ? ANode->CLabel() : std::string();
  if (ANode) ANode->FParentNode = this;
  SetTreeNode(AIndex, std::move(ANode));
  if (AIndex < FChildIndex->Count()) FChildIndex->Put(AIndex, LLabel);
  FChildHashValid = false;
}

std::unique_ptr<TZnDNTreeNode> TZnDNTreeNode::ExtractNode(int32_t AIndex) {
  ZN_ASSERT(AIndex >= 0 && AIndex < ChildCount(), "tree node index out of range");
  // Ownership is released before the place is erased; otherwise erasing would destroy the subtree
  // that the caller is to receive.
  std::unique_ptr<TZnDNTreeNode> LNode(static_cast<TZnDNTreeNode*>(FSubTree[static_cast<size_t>(AIndex)].release()));
  FSubTree.erase(FSubTree.begin() + AIndex);
  if (AIndex < FChildIndex->Count()) FChildIndex->Delete(AIndex);
  FChildHashValid = false;
  // Without a parent the node's full name is no longer that of its old place, and SetCLabel does
  // not touch the old index.
  LNode->FParentNode = nullptr;
  return LNode;
}

// Swaps two subtrees in one place and hands the old one back. The label index is left as it is, so
// the new node must carry the label of the old one; both callers see to that.
std::unique_ptr<TZnDNTreeNode> TZnDNTreeNode::ExchangeNode(int32_t AIndex, std::unique_ptr<TZnDNTreeNode> ANode) {
  ZN_ASSERT(AIndex >= 0 && AIndex < ChildCount() && ANode, "tree node index out of range");
  ANode->FParentNode = this;
  std::unique_ptr<TZnDNTreeNode> LOld(static_cast<TZnDNTreeNode*>(FSubTree[static_cast<size_t>(AIndex)].release()));
  FSubTree[static_cast<size_t>(AIndex)] = std::move(ANode);
  LOld->FParentNode = nullptr;
  return LOld;
}

void TZnDNTreeNode::SetCLabel(const std::string& ALabel) {
  FCLabel = ALabel;
  if (FParentNode) {
    const int32_t LPos = FParentNode->IndexByNode(this);
    if (LPos >= 0) {
      TStrings* LIndex = FParentNode->FChildIndex.get();
      const bool LAppend = LPos >= LIndex->Count();
      // The usual case is a new last child. Earlier siblings without a label get empty entries
      // first, so that positions in the label list match those in the list of children.
      if (LAppend) {
        while (LIndex->Count() < LPos) LIndex->Add(std::string());
        LIndex->Add(ALabel);
        // emplace leaves an existing entry alone, so with equal labels the first position wins, as
        // after a full rebuild.
        if (FParentNode->FChildHashValid) FParentNode->FChildHash.emplace(Lower(ALabel), LPos);
      } else {
        LIndex->Insert(LPos, ALabel);
        FParentNode->FChildHashValid = false;
      }
    }
  }
  if (FAutoSortChildren) SortChildren();
}

void TZnDNTreeNode::SetRRs(TZnTextModeRRs* ARRs) {
  // Passing the node's own list is a no-op; going on would empty it and then replace it.
  if (ARRs == nullptr || ARRs == FRRs.get()) return;
  auto LNew = std::make_unique<TZnTextModeRRs>();
  // The records move: ARRs keeps none, so each has exactly one owning list.
  while (ARRs->Count() > 0) LNew->Add(ARRs->Extract(0));
  LNew->ItemNames()->Assign(ARRs->ItemNames());
  ARRs->Clear();
  ARRs->ItemNames()->Clear();
  FRRs = std::move(LNew);
  FItemIndexValid = false;
}

void TZnDNTreeNode::SetChildIndex(TStrings* AList) {
  FChildIndex->Assign(AList);
  FChildHashValid = false;
}

int32_t TZnDNTreeNode::IndexByNode(const TZnDNTreeNode* ANode) const {
  for (int32_t I = 0; I < ChildCount(); ++I)
    if (FSubTree[static_cast<size_t>(I)].get() == ANode) return I;
  return -1;
}

void TZnDNTreeNode::RebuildChildIndex() const {
  FChildHash.clear();
  // Backwards, so that with equal labels the entry written last is the lowest position.
  for (int32_t I = FChildIndex->Count() - 1; I >= 0; --I) FChildHash[Lower(FChildIndex->Strings(I))] = I;
  FChildHashValid = true;
}

int32_t TZnDNTreeNode::IndexByLabel(const std::string& ALabel) const {
  // The hash is rebuilt on the first lookup after a change. This writes to the node even though
  // the method is const, so readers need the tree lock as well.
  if (!FChildHashValid) RebuildChildIndex();
  const auto LFound = FChildHash.find(Lower(ALabel));
  return LFound == FChildHash.end() ? -1 : LFound->second;
}

void TZnDNTreeNode::RebuildItemIndex() const {
  FItemHash.clear();
  TStrings* LNames = FRRs->ItemNames();
  for (int32_t I = LNames->Count() - 1; I >= 0; --I) FItemHash[Lower(LNames->Strings(I))] = I;
  FItemIndexValid = true;
  // The number of names covered, by which IndexOfItem sees later that names were appended or
  // removed.
  FItemIndexCount = LNames->Count();
}

int32_t TZnDNTreeNode::IndexOfItem(const std::string& AName) const {
  TStrings* LNames = FRRs->ItemNames();
  // With 5 names indexed and 7 present, only 5 and 6 are added. Loading a large zone appends name
  // after name, and this spares it a full rebuild at each step.
  if (FItemIndexValid && FItemIndexCount < LNames->Count()) {
    // Names appended since: added to the index (a name already there keeps its first index).
    for (int32_t I = FItemIndexCount; I < LNames->Count(); ++I) FItemHash.emplace(Lower(LNames->Strings(I)), I);
    FItemIndexCount = LNames->Count();
  }
  // After the step above a different count means that names were removed.
  if (!FItemIndexValid || FItemIndexCount != LNames->Count()) RebuildItemIndex();
  const auto LFound = FItemHash.find(Lower(AName));
  if (LFound == FItemHash.end()) return -1;
  // A hit is compared with the name really at that position. A miss is not checked again, and an
  // insert in the middle looks like an append, so code that inserts or deletes must call
  // ItemsChanged.
  if (LFound->second >= LNames->Count() || !TextIsSame(LNames->Strings(LFound->second), AName)) {
    RebuildItemIndex();  // changed behind the index
    const auto LAgain = FItemHash.find(Lower(AName));
    return LAgain == FItemHash.end() ? -1 : LAgain->second;
  }
  return LFound->second;
}

void TZnDNTreeNode::SortChildren() {
  std::vector<size_t> LOrder(FSubTree.size());
  for (size_t I = 0; I < LOrder.size(); ++I) LOrder[I] = I;
  // Positions are sorted instead of nodes, because the comparison reads the nodes in their old
  // places; they are moved once the order is known. Equal labels keep their order.
  std::stable_sort(LOrder.begin(), LOrder.end(), [this](size_t A, size_t B) {
    return Lower(GetNode(static_cast<int32_t>(A))->CLabel()) < Lower(GetNode(static_cast<int32_t>(B))->CLabel());
  });
  std::vector<std::unique_ptr<TZnMWayTreeNode>> LSorted;
  LSorted.reserve(FSubTree.size());
  for (size_t I : LOrder) LSorted.push_back(std::move(FSubTree[I]));
  FSubTree = std::move(LSorted);
  // The label list is rebuilt in the new order, since its entries must stand at the positions of
  // their nodes.
  FChildIndex->Clear();
  for (int32_t I = 0; I < ChildCount(); ++I) FChildIndex->Add(GetNode(I)->CLabel());
  FChildHashValid = false;
}

std::string TZnDNTreeNode::GetFullName() const {
  // The root, labelled ".", adds nothing: a node zone below test gives "zone." + "test." + "", so
  // full names end with one dot.
  if (FParentNode) return FCLabel + "." + FParentNode->GetFullName();
  return FCLabel == "." ? std::string() : FCLabel;
}

std::string TZnDNTreeNode::ConvertToDNString() {
  const std::string LFullName = GetFullName();
  // Every node writes an $ORIGIN line of its own, so the text of its records can be read without
  // the nodes above it. The root's empty name is written as ".".
  std::string LResult = "$ORIGIN " + (LFullName.empty() ? std::string(".") : LFullName) + "\r\n";
  for (int32_t I = 0; I < FRRs->Count(); ++I) LResult += FRRs->Items(I)->TextRecord(LFullName);
  for (int32_t I = 0; I < ChildCount(); ++I) LResult += GetNode(I)->ConvertToDNString();
  return LResult;
}

// Appends the wire form of this node's records and then of its subtree, counting them. Zones that
// sit below this node are part of the subtree and come out too.
void TZnDNTreeNode::DumpRecords(int32_t& ACount, TZnBytes& AData, bool AApex) {
  const std::string LFullName = GetFullName();
  // The apex's SOA leads.
  if (AApex)
    for (int32_t I = 0; I < FRRs->Count(); ++I)
      if (FRRs->Items(I)->RecordType() == TypeCode_SOA) {
        AppendAll(AData, FRRs->Items(I)->BinQueryRecord(LFullName));
        ++ACount;
      }
  for (int32_t I = 0; I < FRRs->Count(); ++I) {
    // Already written by the loop above, and a second one in the middle of a transfer would read
    // as its end.
    if (AApex && FRRs->Items(I)->RecordType() == TypeCode_SOA) continue;
    AppendAll(AData, FRRs->Items(I)->BinQueryRecord(LFullName));
    ++ACount;
  }
  // Below the apex an SOA has no special place, so the flag is false from here on.
  for (int32_t I = 0; I < ChildCount(); ++I) GetNode(I)->DumpRecords(ACount, AData, false);
}

// Produces the record sequence of a zone transfer: the SOA first, the rest, and the same SOA again
// as the end mark.
void TZnDNTreeNode::DumpAllBinaryData(int32_t& ACount, TZnBytes& AData) {
  DumpRecords(ACount, AData, true);
  const std::string LFullName = GetFullName();
  for (int32_t I = 0; I < FRRs->Count(); ++I)
    if (FRRs->Items(I)->RecordType() == TypeCode_SOA) {
      AppendAll(AData, FRRs->Items(I)->BinQueryRecord(LFullName));
      ++ACount;
      break;
    }
}

void TZnDNTreeNode::SaveToFile(const std::string& AFileName) {
  (void)AFileName;
  (void)ConvertToDNString();
  ToDo();
}

// -- TZnDNS_ProcessThread

TZnDNS_ProcessThread::TZnDNS_ProcessThread(const TZnBytes& AData, std::unique_ptr<TZnSocketHandle> AMyBinding,
                                           TZnSocketHandle* ABinding, TZnDNS_UDPServer* AServer)
    : FMyBinding(std::move(AMyBinding)), FBinding(ABinding), FServer(AServer), FData(AData) {}

TZnDNS_ProcessThread::~TZnDNS_ProcessThread() = default;

// The way of a queued task: a worker calls this, and the reply goes out through SendData. The
// direct ways call QueryDomain and send for themselves. An empty FData means that no reply is due.
void TZnDNS_ProcessThread::Run() {
  QueryDomain();
  if (!FData.empty() && !FServer->Stopping()) SendData();
}

namespace {

enum class TQuestionRead { Ok, Drop, FormErr };

TQuestionRead ReadQuestion(const TZnBytes& AQuery, std::string& AName, uint16_t& AType, uint16_t& AClass,
                           size_t& AEnd) {
  // The first question starts right after the 12-byte header. Pointers are not allowed in it, as
  // there is no name before it to point to.
  size_t LPos = 12;
  bool LBadLabel = false;
  const TNameRead LRead = ReadWireName(AQuery, LPos, AName, false, &LBadLabel);
  if (LRead == TNameRead::Truncated) return TQuestionRead::Drop;
  // A label holding "." or NUL would be read as another name.
  if (LRead == TNameRead::Malformed || LBadLabel) return TQuestionRead::FormErr;
  // Type and class take four more bytes; a query that ends before them is incomplete and dropped.
  if (LPos + 4 > AQuery.size()) return TQuestionRead::Drop;
  AType = GetWord(AQuery, LPos);
  AClass = GetWord(AQuery, LPos + 2);
  // The offset behind the question. For the name "a.b" it is 12 + 5 + 4 = 21, and replies copy the
  // query up to here.
  AEnd = LPos + 4;
  return TQuestionRead::Ok;
}

}  // namespace

// Reads the question, finds the result code and composes the reply for it. The order matters:
// FQuery, FQName, FQType and FQuestionEnd must be set before CompleteQuery and the composing
// methods use them.
void TZnDNS_ProcessThread::QueryDomain() {
  // From here on FQuery is the request and FData the reply. Each early return leaves FData empty,
  // so nothing is sent.
  FQuery.swap(FData);
  FData.clear();
  if (FQuery.size() < 12) return;
  TDNSHeader LHeader(0);
  LHeader.ParseQuery(FQuery);
  if (LHeader.GetQr() != 0 || LHeader.QDCount == 0) return;  // replies are never answered
  TQuestionRead LRead = ReadQuestion(FQuery, FQName, FQType, FQClass, FQuestionEnd);
  if (LRead == TQuestionRead::Drop) return;
  if (LRead == TQuestionRead::Ok) {
    // Handlers get the query as text; the copy beside it is how a change is noticed.
    std::string LText(FQuery.begin(), FQuery.end());
    const std::string LBefore = LText;
    FServer->DoBeforeQuery(FMyBinding.get(), &LHeader, LText);
    if (LText != LBefore) {  // the handler rewrote the query
      FQuery.assign(LText.begin(), LText.end());
      if (FQuery.size() < 12) return;
      // The header and the question were read from the old bytes, so both are read again with the
      // same tests as before.
      LHeader.ParseQuery(FQuery);
      if (LHeader.GetQr() != 0 || LHeader.QDCount == 0) return;
      LRead = ReadQuestion(FQuery, FQName, FQType, FQClass, FQuestionEnd);
      if (LRead == TQuestionRead::Drop) return;
    }
  }
  std::string LCode;
  if (LRead == TQuestionRead::FormErr) {
    FQuestionEnd = 12;  // no question to echo
    LCode = cRCodeFormErr;
  } else if (LHeader.GetOpCode() != 0) {
    LCode = cRCodeNA;
  } else {
    try {
      LCode = CompleteQuery(LHeader);
    } catch (const Exception&) {
      LCode = cRCodeServFail;  // data this server cannot write: an error reply, never none
    }
  }
  // The codes become DNS response codes: 1 format error, 4 not implemented, 5 refused, 2 server
  // failure. A forwarded reply is passed on as it came, and the remaining results are put together
  // from the collected sections.
  if (LCode == cRCodeFormErr) FData = ComposeErrorResult(LHeader, 1);
  else if (LCode == cRCodeNA) FData = ComposeErrorResult(LHeader, 4);
  else if (LCode == cRCodeRefused) FData = ComposeErrorResult(LHeader, 5);
  else if (LCode == cRCodeServFail) FData = ComposeErrorResult(LHeader, 2);
  else if (LCode == cRCodeRC) FData = FUpstream;
  else if (LCode == cRCodeNotFound || LCode == cRCodeCFoundError) FData = CombineAnswer(LHeader);
  else FData = CombineAnswer(LHeader);

  std::string LQueryText(FQuery.begin(), FQuery.end());
  std::string LResult = LQueryText;
  FServer->DoAfterQuery(FMyBinding.get(), &LHeader, LResult, LCode, LQueryText);
  FServer->DoAfterSendBack(FMyBinding.get(), &LHeader, LResult, LCode, LQueryText);
  // Saved only when the reply has just come from an upstream. An answer out of the cache has
  // another code, so it does not renew its own lifetime.
  if (LCode == cRCodeRC && FServer->CacheUnknowZone()) {
    FServer->SaveToCache(std::string(FUpstream.begin(), FUpstream.end()), FQName, FQType);
    FServer->DoAfterCacheSaved(FServer->CacheRoot());
  }
}

// Decides where the answer comes from, in this order: server version, served zones, the right to
// recurse, cache, upstream. The records are left in the section fields and the returned code tells
// QueryDomain what to compose.
std::string TZnDNS_ProcessThread::CompleteQuery(TDNSHeader& AHeader) {
  FAnswer.clear();
  FAuthority.clear();
  FAdditional.clear();
  FAnCount = FNsCount = FArCount = 0;
  AHeader.ClearByteCode();
  // Class 3 is CHAOS, used here for one question only: the text of the server version, when it is
  // offered.
  if (FQClass == 3) {
    if (!FServer->offerDNSVersion() || Lower(FQName) != "version.bind.") return cRCodeNA;
    FAnswer = DomainNameToDNSStr(FQName);
    AppendWord(FAnswer, TypeCode_TXT);
    AppendWord(FAnswer, 3);
    AppendWord(FAnswer, 0x0001);  // TTL 86400
    AppendWord(FAnswer, 0x5180);
    // Cut to 255 bytes because a character-string has a single length byte in front of it.
    std::string LVersion = FServer->DNSVersion().substr(0, 255);
    // The data length counts that length byte too: a text of 5 bytes gives 6.
    AppendWord(FAnswer, static_cast<uint16_t>(LVersion.size() + 1));
    FAnswer.push_back(static_cast<uint8_t>(LVersion.size()));
    FAnswer.insert(FAnswer.end(), LVersion.begin(), LVersion.end());
    FAnCount = 1;
    AHeader.SetAA(1);
    return cRCodeOK;
  }
  if (FQClass != 1) return cRCodeNA;

  std::string LZone;
  {
    // Held from the choice of the zone to the end of the lookup, so that a zone swapped in by
    // ReplaceZone cannot change between the two.
    std::lock_guard<TCriticalSection> LGuard(FServer->TreeLock());
    LZone = FServer->ZoneOf(FQName);
    if (!LZone.empty()) {
      TZnDNS_UDPServer::TZoneAnswer LAnswer;
      const std::string LCode = FServer->ZoneQuery(LZone, FQName, FQType, LAnswer);
      FAnswer = std::move(LAnswer.Answer);
      FAuthority = std::move(LAnswer.Authority);
      FAdditional = std::move(LAnswer.Additional);
      FAnCount = LAnswer.AnCount;
      FNsCount = LAnswer.NsCount;
      FArCount = LAnswer.ArCount;
      // A served zone answers with authority, also when the name or the type does not exist.
      AHeader.SetAA(1);
      if (LCode == cRCodeNotFound) AHeader.SetRCode(3);
      return LCode;
    }
  }
  // Tested before the cache, so a source that may not recurse does not learn what others have
  // asked for.
  if (!FServer->SourceMayRecurse(FMyBinding->PeerIP())) return cRCodeRefused;
  {
    std::lock_guard<TCriticalSection> LGuard(FServer->TreeLock());
    uint16_t LCount = 0;
    // Cached data goes out without the authority flag, which was left unset.
    if (FServer->CacheLookup(FQName, FQType, FAnswer, LCount)) {
      FAnCount = LCount;
      return cRCodeCOK;
    }
  }
  // The query that goes upstream is made from header and question alone; bytes after the question
  // are added below under one condition.
  TZnBytes LQuery(FQuery.begin(), FQuery.begin() + static_cast<std::ptrdiff_t>(FQuestionEnd));
  PutWord(LQuery, 4, 1);  // the one question read, nothing after it
  PutWord(LQuery, 6, 0);
  PutWord(LQuery, 8, 0);
  PutWord(LQuery, 10, 0);
  // A client's EDNS record goes along: the upstream then sizes its reply for that client.
  if (GetWord(FQuery, 10) != 0 && FQuery.size() > FQuestionEnd) {
    LQuery.insert(LQuery.end(), FQuery.begin() + static_cast<std::ptrdiff_t>(FQuestionEnd), FQuery.end());
    // All three counts are taken over with the rest of the bytes, since those bytes hold the
    // records of all three sections.
    PutWord(LQuery, 6, GetWord(FQuery, 6));
    PutWord(LQuery, 8, GetWord(FQuery, 8));
    PutWord(LQuery, 10, GetWord(FQuery, 10));
  }
  bool LHaveUpstream = false;
  {
    // The lock covers reading the count and is gone before the search, which may wait on the
    // network for a long time.
    std::lock_guard<TCriticalSection> LGuard(FServer->TreeLock());
    LHaveUpstream = FServer->RootDNS_NET()->Count() > 0;
  }
  // A name this server neither serves nor may forward is refused, as an authoritative-only
  // server does; upstreams that do not answer are a server failure.
  if (!LHaveUpstream) return cRCodeRefused;
  FServer->ExternalSearch(nullptr, AHeader, LQuery, FUpstream);
  return FUpstream.empty() ? cRCodeServFail : cRCodeRC;
}

TZnBytes TZnDNS_ProcessThread::ComposeErrorResult(TDNSHeader& AHeader, uint16_t ARCode) {
  const uint16_t LQueryFlags = GetWord(FQuery, 2);
  // QR, the query's opcode and RD; RA is never set.
  const uint16_t LFlags = static_cast<uint16_t>(0x8000 | (LQueryFlags & 0x7900) | (ARCode & 0x0F));
  AHeader.SetBitCode(LFlags);
  // The ID in the first two bytes is kept from the query, by which the client matches the reply.
  TZnBytes LResult(FQuery.begin(), FQuery.begin() + 12);
  PutWord(LResult, 2, LFlags);
  // With no readable question FQuestionEnd is 12, and the count must be zero because no bytes
  // follow the header.
  PutWord(LResult, 4, FQuestionEnd > 12 ? 1 : 0);
  PutWord(LResult, 6, 0);
  PutWord(LResult, 8, 0);
  PutWord(LResult, 10, 0);
  LResult.insert(LResult.end(), FQuery.begin() + 12, FQuery.begin() + static_cast<std::ptrdiff_t>(FQuestionEnd));
  return LResult;
}

TZnBytes TZnDNS_ProcessThread::CombineAnswer(TDNSHeader& AHeader) {
  const uint16_t LQueryFlags = GetWord(FQuery, 2);
  // As for errors, plus 0x0400 for authority: a query with flags 0x0100 for a name that does not
  // exist in a served zone gets 0x8503.
  uint16_t LFlags = static_cast<uint16_t>(0x8000 | (LQueryFlags & 0x7900) | (AHeader.GetAA() ? 0x0400 : 0) |
                                          (AHeader.GetRCode() & 0x0F));
  TZnBytes LResult(FQuery.begin(), FQuery.begin() + 12);
  LResult.insert(LResult.end(), FQuery.begin() + 12, FQuery.begin() + static_cast<std::ptrdiff_t>(FQuestionEnd));
  uint16_t LAn = FAnCount, LNs = FNsCount, LAr = FArCount;
  // Additional records are left out of this sum, since they may be dropped without making the
  // reply incomplete.
  const size_t LBase = LResult.size() + FAnswer.size() + FAuthority.size();
  if (LBase > FMaxReplySize) {
    LFlags |= 0x0200;  // TC: the client asks again over TCP
    // A truncated reply keeps the question but no records, so its three counts must be zero.
    LAn = LNs = LAr = 0;
  } else {
    AppendAll(LResult, FAnswer);
    AppendAll(LResult, FAuthority);
    // The additional section goes in whole or not at all; a part of it would need a new count.
    if (LResult.size() + FAdditional.size() <= FMaxReplySize) AppendAll(LResult, FAdditional);
    else LAr = 0;  // additional data is dropped before anything is truncated
  }
  // The header object is brought in line with the bytes, because it is what the handlers are given
  // afterwards.
  AHeader.SetBitCode(LFlags);
  AHeader.QDCount = 1;
  AHeader.ANCount = LAn;
  AHeader.NSCount = LNs;
  AHeader.ARCount = LAr;
  PutWord(LResult, 2, LFlags);
  PutWord(LResult, 4, 1);
  PutWord(LResult, 6, LAn);
  PutWord(LResult, 8, LNs);
  PutWord(LResult, 10, LAr);
  return LResult;
}

void TZnDNS_ProcessThread::SendData() {
  // Serializes the replies that workers and DoUDPRead send through SendTo on a binding.
  std::lock_guard<TCriticalSection> LGuard(FServer->SendLock());
  // MyBinding holds the receiving binding's IP version as it was for this datagram (the
  // listener rewrites the binding's peer fields for every datagram it receives).
  FBinding->SendTo(FMyBinding->PeerIP(), FMyBinding->PeerPort(), FData, FMyBinding->IPVersion());
}

// -- TZnDNS_UDPServer

TZnDNS_UDPServer::TZnDNS_UDPServer(TComponent* AOwner)
    : TZnUDPServer(AOwner),
      FHanded_DomainList(std::make_unique<TStringList>()),
      FZoneMasterFiles(std::make_unique<TStringList>()),
      FRootDNS_NET(std::make_unique<TStringList>()),
      FRecursionAccessList(std::make_unique<TStringList>()),
      FCacheRoot(std::make_unique<TZnDNTreeNode>(nullptr)),
      FHandedRoot(std::make_unique<TZnDNTreeNode>(nullptr)),
      FTreeLock(std::make_unique<TCriticalSection>()),
      FSendLock(std::make_unique<TCriticalSection>()) {
  for (const char* LServer : ZnDNSDefaultRootServers) FRootDNS_NET->Add(LServer);
  // Until the list is changed, only the local host may use the cache and the upstreams.
  FRecursionAccessList->Add("127.0.0.1");
  FRecursionAccessList->Add("::1");
  for (TZnDNTreeNode* LRoot : {FCacheRoot.get(), FHandedRoot.get()}) {
    // The label "." marks a root for GetFullName, which leaves it out of the names below.
    LRoot->SetCLabel(".");
    LRoot->SetAutoSortChildren(true);
  }
  SetDefaultPort(ZN_PORT_DOMAIN);
  SetThreadedEvent(true);
}

// Receiving threads and workers use members of this object, so the stop has to come before the
// first of them is destroyed.
TZnDNS_UDPServer::~TZnDNS_UDPServer() { ZnStopBeforeDestroy(*this); }

// The list is read by query threads under the same lock, so it is not changed while one of them
// walks it.
void TZnDNS_UDPServer::SetHanded_DomainList(TStrings* AList) {
  std::lock_guard<TCriticalSection> LGuard(*FTreeLock);
  FHanded_DomainList->Assign(AList);
}

void TZnDNS_UDPServer::SetZoneMasterFiles(TStrings* AList) { FZoneMasterFiles->Assign(AList); }

void TZnDNS_UDPServer::SetRootDNS_NET(TStrings* AList) {
  std::lock_guard<TCriticalSection> LGuard(*FTreeLock);
  FRootDNS_NET->Assign(AList);
}

void TZnDNS_UDPServer::SetRecursionAccessList(TStrings* AList) {
  std::lock_guard<TCriticalSection> LGuard(*FTreeLock);
  FRecursionAccessList->Assign(AList);
}

// Returns a copy made under the lock; a reference would outlive it.
std::string TZnDNS_UDPServer::DNSVersion() const {
  std::lock_guard<TCriticalSection> LGuard(*FTreeLock);
  return FDNSVersion;
}

void TZnDNS_UDPServer::SetDNSVersion(const std::string& AValue) {
  std::lock_guard<TCriticalSection> LGuard(*FTreeLock);
  FDNSVersion = AValue;
}

std::string TZnDNS_UDPServer::ZoneLoadError() const {
  std::lock_guard<TCriticalSection> LGuard(*FTreeLock);
  return FZoneLoadError;
}

int32_t TZnDNS_UDPServer::CacheRecordCount() const {
  std::lock_guard<TCriticalSection> LGuard(*FTreeLock);
  return FCacheRecords;
}

void TZnDNS_UDPServer::DoBeforeQuery(TZnSocketHandle* ABinding, TDNSHeader* ADNSHeader, std::string& ADNSQuery) {
  if (OnBeforeQuery) OnBeforeQuery(ABinding, ADNSHeader, ADNSQuery);
}

void TZnDNS_UDPServer::DoAfterQuery(TZnSocketHandle* ABinding, TDNSHeader* ADNSHeader, std::string& QueryResult,
                                    const std::string& ResultCode, const std::string& Query) {
  if (OnAfterQuery) OnAfterQuery(ABinding, ADNSHeader, QueryResult, ResultCode, Query);
}

void TZnDNS_UDPServer::DoAfterSendBack(TZnSocketHandle* ABinding, TDNSHeader* ADNSHeader, std::string& QueryResult,
                                       const std::string& ResultCode, const std::string& Query) {
  if (OnAfterSendBack) OnAfterSendBack(ABinding, ADNSHeader, QueryResult, ResultCode, Query);
}

void TZnDNS_UDPServer::DoAfterCacheSaved(TZnDNTreeNode* ACacheRoot) {
  if (OnAfterCacheSaved) OnAfterCacheSaved(ACacheRoot);
}

// -- Zones

bool TZnDNS_UDPServer::LoadZoneStrings(TStrings* ALines, const std::string& AFileName, TZnDNTreeNode* ATreeRoot) {
  // The text is read and checked without the lock, so queries go on meanwhile. When it fails, the
  // error text is the one thing that changes.
  TZoneBuild LBuild;
  if (ALines == nullptr) LBuild.Error = "no zone text";
  if (ALines == nullptr || !BuildZone(ALines, AFileName, LBuild)) {
    std::lock_guard<TCriticalSection> LGuard(*FTreeLock);
    FZoneLoadError = LBuild.Error;
    return false;
  }
  // Without a root of its own the caller fills the tree that queries are answered from.
  TZnDNTreeNode* LRoot = ATreeRoot ? ATreeRoot : FHandedRoot.get();
  std::lock_guard<TCriticalSection> LGuard(*FTreeLock);
  FZoneLoadError.clear();
  for (auto& LRecord : LBuild.Records) {
    if (LRecord->RecordType() == TypeCode_SOA) {
      const std::string LZone = Lower(LRecord->OwnerName());
      // The SOA makes its owner a served zone. It is listed before the record is stored, so that
      // later records of the same owner find it in the list and go to the zone's own node.
      bool LListed = false;
      for (int32_t I = 0; I < FHanded_DomainList->Count() && !LListed; ++I)
        LListed = TextIsSame(FHanded_DomainList->Strings(I), LZone);
      if (!LListed) FHanded_DomainList->Add(LZone);
    }
    // Takes the tree lock a second time on this thread.
    UpdateTree(LRoot, std::move(LRecord));
  }
  return true;
}

bool TZnDNS_UDPServer::LoadZoneFromMasterFile(const std::string& AFileName) {
  if (!FileExists(AFileName)) return false;
  ToDo();
}

void TZnDNS_UDPServer::UpdateTree(TZnDNTreeNode* ARoot, std::unique_ptr<TZnTextModeResourceRecord> ARecord) {
  StoreZoneRecord(ARoot, std::move(ARecord), std::string());
}

void TZnDNS_UDPServer::StoreZoneRecord(TZnDNTreeNode* ARoot, std::unique_ptr<TZnTextModeResourceRecord> ARecord,
                                       const std::string& AExtraZone) {
  if (ARoot == nullptr || !ARecord) return;
  static const std::set<int32_t> CStored = {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 28};
  // Records of other types are dropped without an error, unless they are kept in raw form.
  if (CStored.count(ARecord->RecordType()) == 0 && dynamic_cast<TZnRR_Generic*>(ARecord.get()) == nullptr) return;
  std::lock_guard<TCriticalSection> LGuard(*FTreeLock);
  std::string LOwner = ARecord->OwnerName();
  const std::vector<std::string> LLabels = Labels(LOwner);
  if (!EndsWithDot(LOwner)) LOwner += ".";
  ARecord->SetOwnerName(LOwner);
  bool LOwnNode = ARecord->RecordType() == TypeCode_SOA || (!AExtraZone.empty() && TextIsSame(AExtraZone, LOwner));
  for (int32_t I = 0; I < FHanded_DomainList->Count() && !LOwnNode; ++I)
    LOwnNode = TextIsSame(FHanded_DomainList->Strings(I), LOwner);
  TZnDNTreeNode* LNode = ARoot;
  std::string LItem;
  // The root has no labels to walk, so its records stay in ARoot under the item ".".
  if (LLabels.empty()) {
    LItem = ".";
  } else {
    LNode = WalkCreating(ARoot, LLabels, LOwnNode ? 0 : 1);
    LItem = LOwnNode ? Lower(LOwner) : Lower(LLabels[0]);
  }
  TZnTextModeRRs* LRRs = LNode->RRs();
  TStrings* LNames = LRRs->ItemNames();
  // Records of one item stand next to each other. CollectRecords stops at the first other name, so
  // a new record must go to the end of its group.
  int32_t LPos = LNode->IndexOfItem(LItem);
  if (LPos < 0) {
    LNames->Add(LItem);
    LRRs->Add(std::move(ARecord));
  } else {
    while (LPos < LNames->Count() && TextIsSame(LNames->Strings(LPos), LItem)) ++LPos;
    if (LPos >= LNames->Count()) {
      LNames->Add(LItem);
      LRRs->Add(std::move(ARecord));
    } else {
      // Name and record are inserted at the same position to keep the two lists parallel.
      LNames->Insert(LPos, LItem);
      LRRs->Insert(LPos, std::move(ARecord));
      // The insert moved the groups behind it, and the count alone would make it look like an
      // append.
      LNode->ItemsChanged();
    }
  }
}

TZnDNTreeNode* TZnDNS_UDPServer::SearchTree(TZnDNTreeNode* ARoot, const std::string& AName, uint16_t AType) {
  (void)AType;
  // Finds the node that holds AName: its own node, or that of its parent where it is an item. Null
  // when there is neither, and for the root. A node without records counts as found, which makes
  // names that merely have names below them exist.
  if (ARoot == nullptr) return nullptr;
  std::vector<std::string> LLabels = Labels(AName);
  if (LLabels.empty()) return nullptr;
  std::lock_guard<TCriticalSection> LGuard(*FTreeLock);
  TZnDNTreeNode* LNode = ARoot;
  while (!LLabels.empty()) {
    const std::string LLabel = LLabels.back();
    const int32_t LIndex = LNode->IndexByLabel(LLabel);
    if (LIndex >= 0) {
      LLabels.pop_back();
      TZnDNTreeNode* LChild = LNode->GetNode(LIndex);
      if (LLabels.empty()) return LChild;
      // With one label left, an item in the parent is preferred to a node for the same label: the
      // item holds the records, while the node holds what lies below.
      if (LLabels.size() == 1 && LChild->IndexOfItem(LLabels[0]) >= 0) return LChild;
      LNode = LChild;
    } else {
      // No node for the last label: it may still be an item of the current node. With more labels
      // left the name cannot exist.
      if (LLabels.size() == 1 && LNode->IndexOfItem(LLabel) >= 0) return LNode;
      return nullptr;
    }
  }
  return nullptr;
}

TZnDNTreeNode* TZnDNS_UDPServer::FindHandedNodeByName(const std::string& AName, uint16_t AType) {
  return SearchTree(FHandedRoot.get(), AName, AType);
}

std::string TZnDNS_UDPServer::FindNodeFullName(TZnDNTreeNode* ARoot, const std::string& AName, uint16_t AType) {
  TZnDNTreeNode* LNode = SearchTree(ARoot, AName, AType);
  return LNode ? LNode->GetFullName() : std::string();
}

// -- Answering from the zones

std::string TZnDNS_UDPServer::ZoneOf(const std::string& AName) const {
  const std::string LName = Lower(WithDot(AName));
  std::string LBest;
  for (int32_t I = 0; I < FHanded_DomainList->Count(); ++I) {
    const std::string LZone = Lower(WithDot(FHanded_DomainList->Strings(I)));
    // The character before the suffix must be a dot; without this test "myzone.test." would count
    // as part of "zone.test.".
    const bool LInside = LName == LZone || LZone == "." ||
                         (LName.size() > LZone.size() && LName.compare(LName.size() - LZone.size(), LZone.size(), LZone) == 0 &&
                          LName[LName.size() - LZone.size() - 1] == '.');
    if (LInside && LZone.size() > LBest.size()) LBest = LZone;
  }
  return LBest;
}

// Adds to SearchTree the key under which the records sit in the node found. AExists can be true
// while the key has no records; such a name gives "no data" and not "no such name".
TZnDNTreeNode* TZnDNS_UDPServer::ZoneNode(const std::string& AName, std::string& AKey, bool& AExists) {
  TZnDNTreeNode* LNode = SearchTree(FHandedRoot.get(), AName);
  AExists = LNode != nullptr;
  if (!LNode) return nullptr;
  const std::string LName = Lower(WithDot(AName));
  // The full name is tried first, since a zone apex is stored under it. Otherwise the key is the
  // first label, as for names inside a zone.
  if (LNode->IndexOfItem(LName) >= 0) AKey = LName;
  else if (LNode->IndexOfItem(LName.substr(0, LName.size() - 1)) >= 0) AKey = LName.substr(0, LName.size() - 1);
  else AKey = FirstLabel(LName);
  return LNode;
}

// Appends the wire form of the records of item AKey that answer AType and returns their number.
// AOwner replaces the owner, for wildcards; ACache adds the test and the update of the lifetime.
// ATargets collects names for the additional section and may be null.
int32_t TZnDNS_UDPServer::CollectRecords(TZnDNTreeNode* ANode, const std::string& AKey, uint16_t AType, TZnBytes& AOut,
                                         std::vector<std::string>* ATargets, const std::string& AOwner, bool ACache) {
  const int32_t LStart = ANode->IndexOfItem(AKey);
  if (LStart < 0) return 0;
  TZnTextModeRRs* LRRs = ANode->RRs();
  const auto LNow = ACache ? std::chrono::system_clock::now() : std::chrono::system_clock::time_point{};
  int32_t LCount = 0;
  // The group of equal names is contiguous, so the first other name ends it.
  for (int32_t I = LStart; I < LRRs->Count() && TextIsSame(LRRs->ItemNames()->Strings(I), AKey); ++I) {
    TZnTextModeResourceRecord* LRecord = LRRs->Items(I);
    if (!TypeSelects(LRecord->RecordType(), AType)) continue;
    // Expired records may stay in the tree until the next purge, but they are not given out.
    if (ACache && LRecord->ExpiresAtTime() <= LNow) continue;
    // The wire form is made once and kept in the record; a plain answer is appended from
    // there, only a rewritten owner or TTL takes a copy.
    if (LRecord->Answer().empty()) {
      try {
        LRecord->BinQueryRecord(ANode->GetFullName());
      } catch (const Exception&) {
        continue;  // a record that has no wire form is not served
      }
    }
    if (AOwner.empty() && !ACache) {
      AppendAll(AOut, LRecord->Answer());
    } else {
      TZnBytes LWire = AOwner.empty() ? LRecord->Answer() : ReplaceOwner(LRecord->Answer(), AOwner);
      if (ACache) {
        // The client gets the time that is left, rounded down: a record that expires in 200.7
        // seconds goes out with a TTL of 200.
        const auto LLeft = std::chrono::duration_cast<std::chrono::seconds>(LRecord->ExpiresAtTime() - LNow).count();
        PatchTTL(LWire, static_cast<uint32_t>(std::max<int64_t>(LLeft, 0)));
      }
      AppendAll(AOut, LWire);
    }
    ++LCount;
    if (ATargets) RecordTargets(LRecord, *ATargets);
  }
  return LCount;
}

std::string TZnDNS_UDPServer::ZoneQuery(const std::string& AZone, const std::string& AName, uint16_t AType,
                                        TZoneAnswer& AResult) {
  // Builds the three sections for a name in a served zone: it follows aliases, falls back to a
  // wildcard, adds addresses and, for a negative result, the SOA. The tree lock must be held by
  // the caller.
  std::string LName = Lower(WithDot(AName));
  std::vector<std::string> LTargets;
  bool LAnswered = false;
  bool LNameExists = false;
  bool LDataFound = false;        // records of the type asked, not only aliases
  std::string LFinalName = LName;  // the last name of the alias chain looked up here
  bool LFinalExists = false;
  // The limit also ends a circle of aliases, which would otherwise never reach data.
  for (int LStep = 0; LStep < 8; ++LStep) {  // a CNAME chain inside the served zones
    std::string LKey;
    bool LExists = false;
    TZnDNTreeNode* LNode = ZoneNode(LName, LKey, LExists);
    std::string LOwner;
    if (!LExists) {
      // RFC 4592: the wildcard of the closest encloser (the nearest ancestor that exists,
      // records or not) answers a name that does not exist, however many labels lie between.
      const std::string LZone = ZoneOf(LName);
      std::string LEncloser = ParentName(LName);
      for (;;) {
        // The search does not climb out of the zone of the name, so a wildcard of a parent zone
        // does not answer for a zone below it.
        if (LEncloser.empty() || ZoneOf(LEncloser) != LZone) break;
        std::string LEncloserKey;
        bool LEncloserExists = false;
        ZoneNode(LEncloser, LEncloserKey, LEncloserExists);
        if (LEncloserExists) break;
        // One label up each time: for "a.b.zone.test." first "b.zone.test." is tried, then
        // "zone.test.", whose wildcard is "*.zone.test.".
        LEncloser = ParentName(LEncloser);
      }
      if (!LEncloser.empty() && ZoneOf(LEncloser) == LZone) {
        std::string LWildKey;
        bool LWildExists = false;
        TZnDNTreeNode* LWild = ZoneNode("*." + LEncloser, LWildKey, LWildExists);
        // The wildcard must have records of its own; a "*" that exists merely as a node does not
        // answer.
        if (LWild && LWild->IndexOfItem(LWildKey) >= 0) {
          LNode = LWild;
          LKey = LWildKey;
          // The records go out under the name asked, not under "*".
          LOwner = LName;
          LExists = true;
        }
      }
    }
    LFinalName = LName;
    LFinalExists = LExists;
    if (!LExists) break;
    if (LStep == 0) LNameExists = true;
    const int32_t LFound = CollectRecords(LNode, LKey, AType, AResult.Answer, &LTargets, LOwner, false);
    AResult.AnCount = static_cast<uint16_t>(AResult.AnCount + LFound);
    if (LFound > 0) {
      LAnswered = true;
      LDataFound = true;
      break;
    }
    // A question for CNAME or for ANY has been answered by the lookup above as far as it can be;
    // aliases are not followed for it.
    if (AType == TypeCode_CName || AType == 255) break;
    TZnBytes LCName;
    std::vector<std::string> LDummy;
    // Collected apart, because the type asked had no records here. The alias goes into the answer
    // before the records of its target, in the order of the chain.
    const int32_t LCNames = CollectRecords(LNode, LKey, TypeCode_CName, LCName, nullptr, LOwner, false);
    if (LCNames == 0) break;
    AppendAll(AResult.Answer, LCName);
    AResult.AnCount = static_cast<uint16_t>(AResult.AnCount + LCNames);
    LAnswered = true;
    // Follow the alias when it stays in a served zone.
    const int32_t LIndex = LNode->IndexOfItem(LKey);
    std::string LTarget;
    // The lookup has just found an alias in this group, so the first one from its start on belongs
    // to it.
    for (int32_t I = LIndex; I < LNode->RRs()->Count(); ++I)
      if (LNode->RRs()->Items(I)->RecordType() == TypeCode_CName) {
        LTarget = Lower(WithDot(LNode->RRs()->Items(I)->GetValue("CName")));
        break;
      }
    if (LTarget.empty() || ZoneOf(LTarget).empty()) {
      LDataFound = true;  // the chain leaves the served zones: the asker follows it
      break;
    }
    // The next round looks up the target from the beginning, wildcard and zone choice included.
    LName = LTarget;
  }
  // In-zone addresses of the names the answer points at.
  std::set<std::string> LSeen;
  for (const std::string& LTarget : LTargets) {
    // A name that several records point at is added once, and names outside the served zones are
    // left for the asker to look up.
    if (!LSeen.insert(LTarget).second || ZoneOf(LTarget).empty()) continue;
    for (uint16_t LType : {uint16_t(TypeCode_A), uint16_t(TypeCode_AAAA)}) {
      std::string LKey;
      bool LExists = false;
      if (TZnDNTreeNode* LNode = ZoneNode(LTarget, LKey, LExists))
        AResult.ArCount = static_cast<uint16_t>(AResult.ArCount +
                                                CollectRecords(LNode, LKey, LType, AResult.Additional, nullptr, "", false));
    }
  }
  if (LDataFound) return cRCodeOK;
  // NODATA or NXDOMAIN, also at the end of an alias chain inside the served zones: the SOA
  // of the zone of the last name in the authority section, its TTL the negative TTL.
  const std::string LNegativeZone = LAnswered ? ZoneOf(LFinalName) : AZone;
  std::string LApexKey;
  bool LApexExists = false;
  if (TZnDNTreeNode* LApex = ZoneNode(LNegativeZone, LApexKey, LApexExists)) {
    TZnBytes LSOA;
    // Collected into a local buffer, so that the TTL set below changes this reply and not the
    // stored record.
    if (CollectRecords(LApex, LApexKey, TypeCode_SOA, LSOA, nullptr, "", false) > 0) {
      const int32_t LIndex = LApex->IndexOfItem(LApexKey);
      for (int32_t I = LIndex; I < LApex->RRs()->Count(); ++I) {
        TZnTextModeResourceRecord* LRecord = LApex->RRs()->Items(I);
        if (LRecord->RecordType() != TypeCode_SOA) continue;
        const uint64_t LMin = static_cast<uint64_t>(StrToInt64Def(LRecord->GetValue("MINIMUM"), 0));
        // The smaller of the minimum field and the TTL of the SOA is how long a resolver may
        // remember the negative answer: 86400 and a minimum of 3600 give 3600.
        PatchTTL(LSOA, static_cast<uint32_t>(std::min<uint64_t>(LMin, static_cast<uint64_t>(LRecord->TTL()))));
        break;
      }
      TZnBytes LOne(LSOA.begin(), LSOA.end());
      AppendAll(AResult.Authority, LOne);
      AResult.NsCount = 1;
    }
  }
  AResult.Exists = LNameExists;
  // After aliases the code is that of the last name (RFC 6604): NXDOMAIN when it does not exist.
  if (LAnswered) return LFinalExists ? cRCodeOK : cRCodeNotFound;
  // Without an alias the name asked decides: it exists without this type, or it does not exist at
  // all.
  return LNameExists ? cRCodeNoData : cRCodeNotFound;
}

void TZnDNS_UDPServer::InternalSearch(TDNSHeader& AHeader, const std::string& AName, uint16_t AType, TZnBytes& AAnswer,
                                      bool ASearchCache, bool AAdditional, bool AWildcard,
                                      const std::string& AAnswerName) {
  AAnswer.clear();
  std::lock_guard<TCriticalSection> LGuard(*FTreeLock);
  uint16_t LCount = 0;
  if (ASearchCache) {
    CacheLookup(AName, AType, AAnswer, LCount);
  } else {
    std::string LKey;
    bool LExists = false;
    TZnDNTreeNode* LNode = ZoneNode(AName, LKey, LExists);
    if (LNode) {
      std::vector<std::string> LTargets;
      // With AWildcard the caller names the "*" entry in AName and the owner to put on the wire in
      // AAnswerName.
      LCount = static_cast<uint16_t>(
          CollectRecords(LNode, LKey, AType, AAnswer, &LTargets, AWildcard ? Lower(WithDot(AAnswerName)) : "", false));
    }
  }
  // Nothing found leaves the header as it was, so a caller may try the other source with the same
  // header.
  if (LCount == 0) return;
  AHeader.SetQr(1);
  AHeader.SetRCode(0);
  AHeader.SetAA(ASearchCache ? 0 : 1);
  // Added to the count and not set, so that records collected by earlier calls stay counted.
  if (AAdditional) AHeader.ARCount = static_cast<uint16_t>(AHeader.ARCount + LCount);
  else AHeader.ANCount = static_cast<uint16_t>(AHeader.ANCount + LCount);
}

std::string TZnDNS_UDPServer::CompleteQuery(TDNSHeader& AHeader, const std::string& AName, uint16_t AType,
                                            TZnBytes& AAnswer) {
  AAnswer.clear();
  // Answers from memory alone: zones first, then the cache, and cRCodeNA when neither knows the
  // name. No upstream is asked from here.
  std::lock_guard<TCriticalSection> LGuard(*FTreeLock);
  const std::string LZone = ZoneOf(AName);
  if (!LZone.empty()) {
    TZoneAnswer LAnswer;
    const std::string LCode = ZoneQuery(LZone, AName, AType, LAnswer);
    // Only the answer section is handed back; the other two sections of the zone answer end with
    // LAnswer.
    AAnswer = LAnswer.Answer;
    AHeader.SetQr(1);
    AHeader.SetAA(1);
    AHeader.SetRCode(LCode == cRCodeNotFound ? 3 : 0);
    AHeader.ANCount = LAnswer.AnCount;
    return LCode;
  }
  uint16_t LCount = 0;
  if (CacheLookup(AName, AType, AAnswer, LCount)) {
    AHeader.SetQr(1);
    AHeader.SetAA(0);
    AHeader.ANCount = LCount;
    return cRCodeCOK;
  }
  return cRCodeNA;
}

bool TZnDNS_UDPServer::SourceMayRecurse(const std::string& APeerIP) const {
  std::string LPeer;
  // Text that is not an address is refused, and entries of the list that do not parse match
  // nobody. An empty list therefore lets no source recurse.
  if (!CanonicalAddress(APeerIP, LPeer)) return false;
  std::lock_guard<TCriticalSection> LGuard(*FTreeLock);
  for (int32_t I = 0; I < FRecursionAccessList->Count(); ++I) {
    std::string LEntry;
    if (CanonicalAddress(FRecursionAccessList->Strings(I), LEntry) && LEntry == LPeer) return true;
  }
  return false;
}

// -- Forwarding

void TZnDNS_UDPServer::ExternalSearch(TZnDNSResolver* AResolver, TDNSHeader& AHeader, const TZnBytes& AQuery,
                                      TZnBytes& AAnswer) {
  (void)AHeader;
  // Empty stays the sign of failure: whatever ends the search without a matching reply leaves it
  // so, and the query is answered as a server failure.
  AAnswer.clear();
  if (AQuery.size() < 12) return;
  std::string LQName;
  uint16_t LQType = 0, LQClass = 0;
  size_t LQEnd = 0;
  // The question is read first, because replies are compared with it below.
  if (ReadQuestion(AQuery, LQName, LQType, LQClass, LQEnd) != TQuestionRead::Ok) return;
  std::vector<std::string> LServers;
  {
    // The list is copied so that the lock is free while this thread waits for replies.
    std::lock_guard<TCriticalSection> LGuard(*FTreeLock);
    for (int32_t I = 0; I < FRootDNS_NET->Count(); ++I) LServers.push_back(FRootDNS_NET->Strings(I));
  }
  std::unique_ptr<TZnDNSResolver> LOwnResolver;
  if (AResolver == nullptr) {
    LOwnResolver = std::make_unique<TZnDNSResolver>();  // unowned: one per task
    AResolver = LOwnResolver.get();
  }
  for (const std::string& LServer : LServers) {
    if (Stopping()) return;
    std::string LHost;
    int32_t LPort = 0;
    TZnIPVersion LVersion = Zn_IPv4;
    SplitUpstream(LServer, LHost, LPort, LVersion);
    if (LHost.empty()) continue;
    TZnBytes LQuery = AQuery;
    const uint16_t LID = ZnDNSRandomID();  // the client's ID never goes upstream
    PutWord(LQuery, 0, LID);
    try {
      TZnUDPClient LClient;
      LClient.SetHost(LHost);
      LClient.SetPort(LPort);
      LClient.SetIPVersion(LVersion);
      LClient.Connect();
      LClient.SendBuffer(LQuery);
      // The time applies to each server anew, so with several silent ones the waits add up.
      const auto LDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ZnDNSForwardWaitingTime);
      bool LDone = false;
      while (!LDone && !Stopping()) {
        const auto LLeft =
            std::chrono::duration_cast<std::chrono::milliseconds>(LDeadline - std::chrono::steady_clock::now()).count();
        if (LLeft <= 0) break;
        TZnBytes LReply(65535);
        // Short slices, so that deactivation never waits for a silent upstream.
        const int32_t LCount = LClient.ReceiveBuffer(LReply, static_cast<int32_t>(std::min<int64_t>(LLeft, 100)));
        // A slice without data or a datagram shorter than a header: wait on until the deadline.
        if (LCount < 12) continue;
        LReply.resize(static_cast<size_t>(LCount));
        // A wrong ID or a query in place of a reply is ignored and the wait goes on, so a stray
        // datagram cannot end it early.
        if (GetWord(LReply, 0) != LID || (LReply[2] & 0x80) == 0) continue;
        // The reply must answer this question (one without a question only as an error).
        if (GetWord(LReply, 4) != 0) {
          std::string LName;
          uint16_t LType = 0, LClass = 0;
          size_t LEnd = 0;
          if (ReadQuestion(LReply, LName, LType, LClass, LEnd) != TQuestionRead::Ok || LType != LQType ||
              LClass != LQClass || !TextIsSame(LName, LQName))
            continue;
        } else if ((LReply[3] & 0x0F) == 0) {
          continue;
        }
        TDNSHeader LHeader;
        LHeader.ParseQuery(LReply);
        try {
          // The parsed result is not used here. The call tests whether the whole reply can be read
          // before it is passed to a client.
          AResolver->ParseAnswers(&LHeader, LReply);  // the resolver's bounds checks
        } catch (const Exception&) {
          LDone = true;  // a malformed reply: the next server
          continue;
        }
        // The client knows its own ID, not the random one that was used upstream.
        PutWord(LReply, 0, GetWord(AQuery, 0));
        AAnswer = std::move(LReply);
        return;
      }
    } catch (const Exception&) {
      // A refused port, an unreachable network: the next server.
    }
  }
}

// -- The cache

namespace {

/// The character-strings of TXT RDATA.
std::vector<std::string> CharacterStrings(const TZnBytes& ARData) {
  std::vector<std::string> LResult;
  size_t LPos = 0;
  while (LPos < ARData.size()) {
    const size_t LLen = ARData[LPos];
    // A string that would run past the data ends the list; the ones before it are kept. 3 a b c 2
    // d e gives "abc" and "de".
    if (LPos + 1 + LLen > ARData.size()) break;
    LResult.emplace_back(reinterpret_cast<const char*>(ARData.data() + LPos + 1), LLen);
    LPos += 1 + LLen;
  }
  return LResult;
}

uint16_t ResultTypeCode(const TResultRecord* AResult) { return AResult->TypeCode(); }

/// The owner of a resolver result as it was on the wire (an SRV result's Name drops its
/// "_service._proto." labels).
std::string ResultOwner(const TResultRecord* AResult) {
  if (auto* LSRV = dynamic_cast<const TSRVRecord*>(AResult)) return LSRV->OwnerName();
  return AResult->Name();
}

}  // namespace

void TZnDNS_UDPServer::SaveToCache(const std::string& AReply, const std::string& AName, uint16_t AType) {
  (void)AType;
  const TZnBytes LReply(AReply.begin(), AReply.end());
  // Only replies without an error are cached, so a failure or a missing name is asked again the
  // next time.
  if (LReply.size() < 12 || (LReply[3] & 0x0F) != 0) return;
  // Names with labels holding "." or NUL would read back as other names: nothing is cached.
  {
    size_t LPos = 12;
    bool LBad = false;
    std::string LName;
    for (uint16_t I = 0; I < GetWord(LReply, 4); ++I) {
      // A question has type and class after its name, four bytes that must be there before they
      // are skipped.
      if (ReadWireName(LReply, LPos, LName, true, &LBad) != TNameRead::Ok || LPos + 4 > LReply.size()) return;
      LPos += 4;
    }
    for (uint16_t I = 0; I < GetWord(LReply, 6); ++I) {
      if (ReadWireName(LReply, LPos, LName, true, &LBad) != TNameRead::Ok || LPos + 10 > LReply.size()) return;
      const uint16_t LType = GetWord(LReply, LPos);
      // Of the ten fixed bytes after the owner the last two, at offset 8, hold the length of the
      // data.
      const size_t LLen = GetWord(LReply, LPos + 8);
      LPos += 10;
      if (LPos + LLen > LReply.size()) return;
      // An MX record has its 16-bit preference in front of the host name. Reading goes through a
      // copy of the position, so the walk continues by the stated length.
      size_t LData = LPos + (LType == TypeCode_MX ? 2 : 0);
      if (LType == TypeCode_CName || LType == TypeCode_NS || LType == TypeCode_PTR || LType == TypeCode_MX)
        if (ReadWireName(LReply, LData, LName, true, &LBad) != TNameRead::Ok) return;
      LPos += LLen;
    }
    if (LBad) return;
  }
  TZnDNSResolver LResolver;
  try {
    LResolver.FillResultWithOutCheckId(AReply);
  } catch (const Exception&) {
    return;
  }
  TQueryResult* LResult = LResolver.QueryResult();
  // Only answer records owned by the query name or by the names its CNAME chain leads to.
  std::set<std::string> LOwners = {Lower(WithDot(AName))};
  // The aliases may stand in any order, so the pass is repeated until it adds no name: "www" to
  // "a" and "a" to "b" gives all three. A circle of aliases adds nothing new and ends the loop.
  for (bool LGrown = true; LGrown;) {
    LGrown = false;
    for (int32_t I = 0; I < LResult->Count(); ++I) {
      TResultRecord* R = LResult->Items(I);
      if (R->Section() != rsAnswer || R->RecType() != qtName) continue;
      if (LOwners.count(Lower(WithDot(ResultOwner(R)))) == 0) continue;
      auto* LName = dynamic_cast<TNAMERecord*>(R);
      if (LName && LOwners.insert(Lower(WithDot(LName->HostName()))).second) LGrown = true;
    }
  }
  std::lock_guard<TCriticalSection> LGuard(*FTreeLock);
  // Expired entries go first, so that they do not cost live ones their place in the limit below.
  CachePurge();
  std::set<TCacheKey> LReplaced;
  for (int32_t I = 0; I < LResult->Count(); ++I) {
    TResultRecord* R = LResult->Items(I);
    if (R->Section() != rsAnswer || R->RecClass() != 1) continue;
    const std::string LOwner = Lower(WithDot(ResultOwner(R)));
    if (LOwners.count(LOwner) == 0) continue;
    const TCacheKey LKey{LOwner, ResultTypeCode(R)};
    // insert reports true for the first record of a name and type in this reply. That one replaces
    // the old set, and the following ones join it.
    UpdateTree(FCacheRoot.get(), R, LReplaced.insert(LKey).second);
  }
  // Over the limit the entry with the lowest sequence number goes, with its whole record set.
  // Numbers are given when an entry is made and not renewed by lookups.
  while (FCacheRecords > ZnDNSCacheMaxRecords && !FCacheOrder.empty()) {
    const TCacheKey LOldest = FCacheOrder.begin()->second;  // a copy: removing erases the entry
    CacheRemove(LOldest);
  }
}

namespace {

/// A zone record with the data of a resolver result (names absolute, with a final dot); no
/// owner or TTL yet. nullptr for types the tree does not hold and for results without data.
std::unique_ptr<TZnTextModeResourceRecord> ZoneRecordOf(const TResultRecord* AResult) {
  const uint16_t LType = ResultTypeCode(AResult);
  std::unique_ptr<TZnTextModeResourceRecord> LRecord = NewRecord(LType);
  if (!LRecord) {
    // A type without a class here is kept as received (RFC 3597), except the old types whose
    // names may be compressed, which raw bytes would carry out of their message, and the
    // meta types that are no data (OPT, TKEY, TSIG, the transfer and query types).
    static const std::set<uint16_t> CNotRaw = {0, 3, 4, 41, 249, 250, 251, 252, 253, 254, 255};
    if (CNotRaw.count(LType) != 0) return nullptr;
    // The bytes are stored as they are, which works because no part of them refers to the message
    // they came in.
    return std::make_unique<TZnRR_Generic>(LType, AResult->RData());
  }
  switch (LType) {
    case TypeCode_A: {
      // The type code and the class of the result are checked separately; a result of another
      // class gives no record.
      auto* R = dynamic_cast<const TRDATARecord*>(AResult);
      if (!R || R->IPAddress().empty()) return nullptr;  // an address-less A is not stored
      static_cast<TZnRR_A*>(LRecord.get())->SetA(R->IPAddress());
      break;
    }
    case TypeCode_AAAA: {
      auto* R = dynamic_cast<const TAAAARecord*>(AResult);
      if (!R || R->IPAddress().empty()) return nullptr;
      static_cast<TZnRR_AAAA*>(LRecord.get())->SetA(R->IPAddress());
      break;
    }
    case TypeCode_NS:
    case TypeCode_CName:
    case TypeCode_PTR:
    case TypeCode_MB:
    case TypeCode_MG:
    case TypeCode_MR: {
      auto* R = dynamic_cast<const TNAMERecord*>(AResult);
      if (!R || R->HostName().empty()) return nullptr;
      // The same parameter names as in BuildZone, so that RecordTargets and the alias lookup read
      // cached and loaded records alike.
      const char* LKey = LType == TypeCode_NS      ? "NSDNAME"
                         : LType == TypeCode_CName ? "CName"
                         : LType == TypeCode_PTR   ? "PTRDNAME"
                         : LType == TypeCode_MB    ? "MADNAME"
                         : LType == TypeCode_MG    ? "MGMNAME"
                                                   : "NewName";
      LRecord->AddOneParameter(LKey, WithDot(R->HostName()));
      break;
    }
    case TypeCode_SOA: {
      auto* R = dynamic_cast<const TSOARecord*>(AResult);
      if (!R) return nullptr;
      auto* S = static_cast<TZnRR_SOA*>(LRecord.get());
      S->SetMName(WithDot(R->Primary()));
      S->SetRName(WithDot(R->ResponsiblePerson()));
      // The record class takes its numbers as decimal text, as the zone loader hands them over.
      S->SetSerial(IntToStr(static_cast<int64_t>(R->Serial())));
      S->SetRefresh(IntToStr(static_cast<int64_t>(R->Refresh())));
      S->SetRetry(IntToStr(static_cast<int64_t>(R->Retry())));
      S->SetExpire(IntToStr(static_cast<int64_t>(R->Expire())));
      S->SetMin(IntToStr(static_cast<int64_t>(R->MinimumTTL())));
      break;
    }
    case TypeCode_HINFO: {
      auto* R = dynamic_cast<const THINFORecord*>(AResult);
      if (!R) return nullptr;
      static_cast<TZnRR_HINFO*>(LRecord.get())->SetCPU(R->CPU());
      static_cast<TZnRR_HINFO*>(LRecord.get())->SetOS(R->OS());
      break;
    }
    case TypeCode_MINFO: {
      auto* R = dynamic_cast<const TMINFORecord*>(AResult);
      if (!R) return nullptr;
      static_cast<TZnRR_MINFO*>(LRecord.get())->SetResponsible_Mail(WithDot(R->ResponsiblePersonMailbox()));
      static_cast<TZnRR_MINFO*>(LRecord.get())->SetErrorHandle_Mail(WithDot(R->ErrorMailbox()));
      break;
    }
    case TypeCode_MX: {
      auto* R = dynamic_cast<const TMXRecord*>(AResult);
      if (!R || R->ExchangeServer().empty()) return nullptr;
      static_cast<TZnRR_MX*>(LRecord.get())->SetExchange(WithDot(R->ExchangeServer()));
      static_cast<TZnRR_MX*>(LRecord.get())->SetPref(IntToStr(static_cast<int64_t>(R->Preference())));
      break;
    }
    case TypeCode_TXT: {
      // Taken from the raw data, where the borders between the strings are still visible.
      const std::vector<std::string> LStrings = CharacterStrings(AResult->RData());
      // A TXT record needs at least one string, so data without any becomes one empty string.
      static_cast<TZnRR_TXT*>(LRecord.get())->SetStrings(LStrings.empty() ? std::vector<std::string>{""} : LStrings);
      break;
    }
    default: return nullptr;
  }
  return LRecord;
}

}  // namespace

// Stores a resolver result in the cache tree and its bookkeeping. The counters and CacheRemove
// belong to FCacheRoot, so ARoot has to be that tree.
void TZnDNS_UDPServer::UpdateTree(TZnDNTreeNode* ARoot, const TResultRecord* AResult, bool AReplace) {
  if (ARoot == nullptr || AResult == nullptr) return;
  const uint16_t LType = ResultTypeCode(AResult);
  std::unique_ptr<TZnTextModeResourceRecord> LRecord = ZoneRecordOf(AResult);
  if (!LRecord) return;
  const std::string LOwner = Lower(WithDot(ResultOwner(AResult)));
  const std::vector<std::string> LLabels = Labels(LOwner);
  // The root has no first label to serve as item, so its records are not cached.
  if (LLabels.empty() || !ValidName(LOwner)) return;
  const uint32_t LTTL = std::min(AResult->TTL(), ZnDNSCacheMaxTTL);
  // A TTL of 0 means that the record is for the current question only.
  if (LTTL == 0) return;
  std::lock_guard<TCriticalSection> LGuard(*FTreeLock);
  const TCacheKey LKey{LOwner, LType};
  if (AReplace) CacheRemove(LKey);
  // The node of the parent name; the item is the first label, for every type.
  TZnDNTreeNode* LNode = WalkCreating(ARoot, LLabels, 1);
  LRecord->SetOwnerName(LOwner);
  LRecord->SetTTL(LTTL);
  TZnTextModeRRs* LRRs = LNode->RRs();
  // The cache has no zones and so no apex entries: the item is the first label throughout, and the
  // lookup and the removal use the same rule.
  const int32_t LPos = LNode->IndexOfItem(LLabels[0]);
  int32_t LEnd = LPos;
  if (LPos >= 0)
    while (LEnd < LRRs->Count() && TextIsSame(LRRs->ItemNames()->Strings(LEnd), LLabels[0])) ++LEnd;
  // A new name, or one whose group ends the list, can be appended without disturbing the index.
  if (LPos < 0 || LEnd >= LRRs->Count()) {
    LRRs->ItemNames()->Add(LLabels[0]);
    LRRs->Add(std::move(LRecord));
  } else {
    // Into its group: shift the records after it by one.
    LRRs->ItemNames()->Insert(LEnd, LLabels[0]);
    LRRs->Insert(LEnd, std::move(LRecord));
    LNode->ItemsChanged();
  }
  // Counts records, not names, and is what the limit in SaveToCache is compared with.
  ++FCacheRecords;
  auto LFound = FCacheEntries.find(LKey);
  const auto LExpires = std::chrono::system_clock::now() + std::chrono::seconds(LTTL);
  // One entry stands for all records of a name and type. A set of three addresses has three
  // records but one sequence number.
  if (LFound == FCacheEntries.end()) {
    const uint64_t LSeq = ++FCacheSeq;
    FCacheEntries.emplace(LKey, TCacheEntry{LSeq, LExpires});
    FCacheOrder.emplace(LSeq, LKey);
  } else if (LExpires < LFound->second.Expires) {
    LFound->second.Expires = LExpires;
  }
}

void TZnDNS_UDPServer::CacheRemove(const TCacheKey& AKey) {
  const auto LFound = FCacheEntries.find(AKey);
  // The two maps go together: the entry holds the sequence number under which the order map lists
  // it.
  if (LFound != FCacheEntries.end()) {
    FCacheOrder.erase(LFound->second.Seq);
    FCacheEntries.erase(LFound);
  }
  const std::vector<std::string> LLabels = Labels(AKey.Name);
  if (LLabels.empty()) return;
  TZnDNTreeNode* LNode = FCacheRoot.get();
  // Stops at the parent of the name, where the cache keeps it as an item. A missing node means
  // that there is nothing to remove.
  for (size_t I = LLabels.size(); I-- > 1;) {
    const int32_t LIndex = LNode->IndexByLabel(LLabels[I]);
    if (LIndex < 0) return;
    LNode = LNode->GetNode(LIndex);
  }
  TZnTextModeRRs* LRRs = LNode->RRs();
  bool LChanged = false;
  // Backwards, so that a deletion does not shift the positions still to be visited.
  for (int32_t I = LRRs->Count() - 1; I >= 0; --I)
    if (LRRs->Items(I)->RecordType() == AKey.Type && TextIsSame(LRRs->ItemNames()->Strings(I), LLabels[0])) {
      LRRs->Delete(I);
      // The name goes with its record; otherwise the two lists would no longer match.
      LRRs->ItemNames()->Delete(I);
      --FCacheRecords;
      LChanged = true;
    }
  if (LChanged) LNode->ItemsChanged();
  // Nodes left without records or children go.
  while (LNode != FCacheRoot.get() && LNode->RRs()->Count() == 0 && LNode->ChildCount() == 0) {
    TZnDNTreeNode* LParent = LNode->ParentNode();
    LParent->RemoveChild(LParent->IndexByNode(LNode));
    LNode = LParent;
  }
}

void TZnDNS_UDPServer::CachePurge() {
  const auto LNow = std::chrono::steady_clock::now();
  // At most one pass a second, since it walks all entries and is called for each reply that is
  // saved. The steady clock paces it; lifetimes are in system time.
  if (LNow - FLastPurge < std::chrono::seconds(1)) return;
  FLastPurge = LNow;
  const auto LWall = std::chrono::system_clock::now();
  // Collected first and removed after the walk, because CacheRemove erases from the map that is
  // being read.
  std::vector<TCacheKey> LExpired;
  for (const auto& [LKey, LEntry] : FCacheEntries)
    if (LEntry.Expires <= LWall) LExpired.push_back(LKey);
  for (const TCacheKey& LKey : LExpired) CacheRemove(LKey);
}

bool TZnDNS_UDPServer::CacheLookup(const std::string& AName, uint16_t AType, TZnBytes& AAnswer, uint16_t& ACount) {
  std::string LName = Lower(WithDot(AName));
  // The output is written only when the chain ends in data. An alias whose target is missing or
  // expired is no hit, and the query then goes upstream.
  TZnBytes LAnswer;
  uint16_t LCount = 0;
  // The same bound on aliases as in ZoneQuery, and for the same reason.
  for (int LStep = 0; LStep < 8; ++LStep) {
    const std::vector<std::string> LLabels = Labels(LName);
    if (LLabels.empty()) return false;
    TZnDNTreeNode* LNode = FCacheRoot.get();
    // A missing node sets LNode to null, which ends the loop and the lookup.
    for (size_t I = LLabels.size(); I-- > 1 && LNode;) {
      const int32_t LIndex = LNode->IndexByLabel(LLabels[I]);
      LNode = LIndex < 0 ? nullptr : LNode->GetNode(LIndex);
    }
    if (!LNode) return false;
    const int32_t LFound = CollectRecords(LNode, LLabels[0], AType, LAnswer, nullptr, "", true);
    LCount = static_cast<uint16_t>(LCount + LFound);
    if (LFound > 0) {
      AppendAll(AAnswer, LAnswer);
      ACount = LCount;
      return true;
    }
    if (AType == TypeCode_CName || AType == 255) return false;
    // Appended to the same buffer, so the aliases precede the data they lead to.
    const int32_t LCNames = CollectRecords(LNode, LLabels[0], TypeCode_CName, LAnswer, nullptr, "", true);
    if (LCNames == 0) return false;
    LCount = static_cast<uint16_t>(LCount + LCNames);
    std::string LTarget;
    const int32_t LIndex = LNode->IndexOfItem(LLabels[0]);
    for (int32_t I = LIndex; I >= 0 && I < LNode->RRs()->Count(); ++I)
      if (LNode->RRs()->Items(I)->RecordType() == TypeCode_CName) {
        LTarget = Lower(WithDot(LNode->RRs()->Items(I)->GetValue("CName")));
        break;
      }
    if (LTarget.empty()) return false;
    LName = LTarget;
  }
  return false;
}

// -- Receiving and the query pool

TZnSocketHandle* TZnDNS_UDPServer::GetBinding() {
  if (TZnSocketHandle* LBinding = CurrentBinding()) return LBinding;
  // Before the listener starts: Answer drops tasks while the pool is not running, and the
  // receiving loops end at once as long as the stop flag is still set.
  StartPool();
  try {
    // The address versions are read before the listener starts: it rewrites each binding's
    // peer fields with every datagram.
    std::vector<TZnIPVersion> LVersions;
    for (int32_t I = 0; I < Bindings()->Count(); ++I) LVersions.push_back((*Bindings())[I]->IPVersion());
    TZnSocketHandle* LResult = TZnUDPServer::GetBinding();
    // Room for a burst of queries while every receiving thread is busy (the system caps it).
    for (int32_t I = 0; I < Bindings()->Count(); ++I)
      (*Bindings())[I]->Use([](int32_t AHandle) {
        const int LSize = ZnDNSReceiveBuffer;
        if (AHandle >= 0) setsockopt(AHandle, SOL_SOCKET, SO_RCVBUF, &LSize, sizeof LSize);
      });
    std::lock_guard<std::mutex> LGuard(FPoolLock);
    for (int32_t I = 0; I < Bindings()->Count() && static_cast<size_t>(I) < LVersions.size(); ++I)
      for (int32_t J = 0; J < ZnDNSReceiveThreads; ++J)
        FReceivers.emplace_back([this, LBinding = (*Bindings())[I], LVersion = LVersions[static_cast<size_t>(I)]] {
          ReceiveLoop(LBinding, LVersion);
        });
    return LResult;
  } catch (...) {
    // A failed start leaves no threads behind: they are joined before the error is passed on.
    StopPool();
    throw;
  }
}

void TZnDNS_UDPServer::CloseBinding() {
  // Every task ends (upstream waits cancelled) before the bindings they answer on close.
  StopPool();
  TZnUDPServer::CloseBinding();
}

void TZnDNS_UDPServer::StartPool() {
  std::lock_guard<std::mutex> LGuard(FPoolLock);
  // A second call changes nothing, so the workers are not started twice.
  if (FPoolRunning) return;
  FStopping = false;
  FPoolRunning = true;
  for (int32_t I = 0; I < ZnDNSWorkerThreads; ++I) FWorkers.emplace_back([this] { WorkerLoop(); });
}

void TZnDNS_UDPServer::StopPool() {
  std::vector<std::thread> LWorkers;
  {
    std::lock_guard<std::mutex> LGuard(FPoolLock);
    // Safe order for repeated stops: the first one takes the threads, later ones find the flag
    // down and return.
    if (!FPoolRunning) return;
    FPoolRunning = false;
    FStopping = true;
    // Queries not yet begun are dropped. Those in progress end on their own, since their waits
    // test the stop flag in short slices.
    FQueue.clear();
    // The threads are moved out under the lock and joined without it, as a waking worker needs the
    // lock to see the flag. This must not run on one of these threads, which would then wait for
    // itself.
    LWorkers.swap(FWorkers);
    for (std::thread& LReceiver : FReceivers) LWorkers.push_back(std::move(LReceiver));
    FReceivers.clear();
  }
  FPoolWake.notify_all();
  for (std::thread& LWorker : LWorkers) LWorker.join();
}

namespace {

/// The text and port of a datagram's sender.
void PeerOf(const sockaddr_storage& AFrom, std::string& AIP, int32_t& APort) {
  char LText[INET6_ADDRSTRLEN] = "";
  if (AFrom.ss_family == AF_INET6) {
    const auto& L6 = reinterpret_cast<const sockaddr_in6&>(AFrom);
    inet_ntop(AF_INET6, &L6.sin6_addr, LText, sizeof LText);
    APort = ntohs(L6.sin6_port);
  } else {
    const auto& L4 = reinterpret_cast<const sockaddr_in&>(AFrom);
    inet_ntop(AF_INET, &L4.sin_addr, LText, sizeof LText);
    APort = ntohs(L4.sin_port);
  }
  AIP = LText;
}

}  // namespace

void TZnDNS_UDPServer::ReceiveLoop(TZnSocketHandle* ABinding, TZnIPVersion AIPVersion) {
  SetThreadName(Name().empty() ? std::string("ZnDNS Receiver") : Name() + " Receiver");
  // One buffer for the life of the thread; each query is copied out of it before the next datagram
  // overwrites it.
  TZnBytes LBuffer(ZnDNSMaxTCPMessage);
  // Receives without waiting while datagrams are queued; waits (in slices, to see the stop)
  // only when none is.
  while (!Stopping()) {
    sockaddr_storage LFrom{};
    socklen_t LFromLength = sizeof LFrom;
    ssize_t LCount = -1;
    ABinding->Use([&](int32_t AHandle) {
      if (AHandle < 0) return;
      // With MSG_TRUNC the result is the true length of the datagram, even when it is larger than
      // the buffer. That is how a cut datagram is recognized below.
      LCount = recvfrom(AHandle, LBuffer.data(), LBuffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                        reinterpret_cast<sockaddr*>(&LFrom), &LFromLength);
      if (LCount < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd LPoll{AHandle, POLLIN, 0};
        // Waits at most 100 ms, so the loop sees a stop soon even when no query comes in.
        poll(&LPoll, 1, 100);
      }
    });
    if (LCount < 12 || static_cast<size_t>(LCount) > LBuffer.size() || Stopping()) continue;  // no query, or cut
    std::string LIP;
    int32_t LPort = 0;
    PeerOf(LFrom, LIP, LPort);
    auto LPeer = std::make_unique<TZnSocketHandle>();
    LPeer->SetPeer(LIP, LPort, AIPVersion);  // the listener rewrites the binding's own peer fields
    // The send function refers to LFrom on this stack. That holds because Answer calls it before
    // returning or not at all; a queued task sends through SendData instead.
    Answer(TZnBytes(LBuffer.begin(), LBuffer.begin() + LCount), ABinding, std::move(LPeer), [&](const TZnBytes& AReply) {
      ABinding->Use([&](int32_t AHandle) {
        if (AHandle >= 0)
          sendto(AHandle, AReply.data(), AReply.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&LFrom),
                 LFromLength);
      });
    });
  }
}

void TZnDNS_UDPServer::WorkerLoop() {
  SetThreadName(Name().empty() ? std::string("ZnDNS Worker") : Name() + " Worker");
  for (;;) {
    std::unique_ptr<TZnDNS_ProcessThread> LTask;
    {
      std::unique_lock<std::mutex> LLock(FPoolLock);
      // The condition is tested under the lock before and after each wait, so a wake-up that comes
      // early is not lost.
      FPoolWake.wait(LLock, [this] { return !FPoolRunning || !FQueue.empty(); });
      // A stop goes before queued work, so tasks still waiting are not begun.
      if (!FPoolRunning) return;
      LTask = std::move(FQueue.front());
      FQueue.pop_front();
    }
    try {
      // Outside the lock, so that other workers can take tasks while this one waits on an
      // upstream.
      LTask->Run();
    } catch (const std::exception&) {
      // A query that fails gets no reply; the server goes on.
    }
  }
}

bool TZnDNS_UDPServer::AnswersAtOnce(const TZnBytes& AQuery, const std::string& APeerIP) const {
  // A handler may do anything with the query, a slow thing too: it runs on the pool.
  if (OnBeforeQuery) return false;
  std::string LName;
  uint16_t LType = 0, LClass = 0;
  size_t LEnd = 0;
  // A query that cannot be read, or of another class than IN, ends in an error, in silence or in
  // the version text, and none of these waits.
  if (ReadQuestion(AQuery, LName, LType, LClass, LEnd) != TQuestionRead::Ok || LClass != 1) return true;
  {
    std::lock_guard<TCriticalSection> LGuard(*FTreeLock);
    // A served name is answered from memory.
    if (!ZoneOf(LName).empty()) return true;
  }
  // Outside the zones only a source that may use the cache and the upstreams waits on them.
  return !SourceMayRecurse(APeerIP);
}

void TZnDNS_UDPServer::DoUDPRead(const TZnBytes& AData, TZnSocketHandle* ABinding) {
  TZnUDPServer::DoUDPRead(AData, ABinding);
  if (AData.size() < 12 || ABinding == nullptr) return;
  auto LMyBinding = std::make_unique<TZnSocketHandle>();
  // The peer is copied before anything else happens to the binding, whose own peer fields belong
  // to the latest datagram.
  LMyBinding->SetPeer(ABinding->PeerIP(), ABinding->PeerPort(), ABinding->IPVersion());
  // The task owns the peer after the move. The pointer stays valid for the send function, which
  // runs while that task is alive.
  TZnSocketHandle* LPeer = LMyBinding.get();
  Answer(AData, ABinding, std::move(LMyBinding), [&](const TZnBytes& AReply) {
    std::lock_guard<TCriticalSection> LGuard(*FSendLock);
    ABinding->SendTo(LPeer->PeerIP(), LPeer->PeerPort(), AReply, LPeer->IPVersion());
  });
}

void TZnDNS_UDPServer::Answer(const TZnBytes& AData, TZnSocketHandle* ABinding, std::unique_ptr<TZnSocketHandle> APeer,
                              const std::function<void(const TZnBytes&)>& ASend) {
  // Answers from the zones (and errors) are made and sent on the receiving thread: no
  // hand-off to a worker. What may wait on an upstream goes to the pool, so that it never
  // holds a receiving thread.
  if (AnswersAtOnce(AData, APeer->PeerIP())) {
    TZnDNS_ProcessThread LTask(AData, std::move(APeer), ABinding, this);
    try {
      LTask.QueryDomain();
      // An empty reply means that the query was dropped on purpose; nothing is sent then.
      if (!LTask.Data().empty() && !Stopping()) ASend(LTask.Data());
    } catch (const std::exception&) {
      // A query that fails gets no reply; the server goes on.
    }
    return;
  }
  auto LTask = std::make_unique<TZnDNS_ProcessThread>(AData, std::move(APeer), ABinding, this);
  {
    std::lock_guard<std::mutex> LGuard(FPoolLock);
    // A full queue drops the query, which bounds both memory and delay; a client repeats a query
    // that stays unanswered.
    if (!FPoolRunning || static_cast<int32_t>(FQueue.size()) >= ZnDNSQueuedDatagrams) return;  // dropped
    FQueue.push_back(std::move(LTask));
  }
  FPoolWake.notify_one();
}

// -- Addresses

bool SameIPAddress(const std::string& A, const std::string& B) {
  // Text that is no address equals nothing, not even the same text.
  std::string LA, LB;
  return CanonicalAddress(A, LA) && CanonicalAddress(B, LB) && LA == LB;
}

// -- Zone transfers

namespace {

/// The length of the wire record at APos of AData (uncompressed owner); 0 when malformed.
size_t WireRecordLength(const TZnBytes& AData, size_t APos) {
  size_t LPos = APos;
  while (LPos < AData.size()) {
    const uint8_t LLen = AData[LPos];
    if (LLen == 0) break;
    if (LLen > 63) return 0;
    LPos += 1 + LLen;
  }
  // LPos stands on the zero byte of the owner: that byte and ten fixed ones make 11, and the data
  // length lies at offset 9 from it.
  if (LPos + 11 > AData.size()) return 0;
  const size_t LRData = GetWord(AData, LPos + 9);
  // For the owner "a." with 4 bytes of data this is APos + 2 + 11 + 4, a record of 17 bytes.
  const size_t LEnd = LPos + 11 + LRData;
  return LEnd > AData.size() ? 0 : LEnd - APos;
}

// Equal to the zone or below it, with the dot before the suffix tested as in ZoneOf. Both names
// must be in lower case with a final dot.
bool InZone(const std::string& AName, const std::string& AZone) {
  return AName == AZone || (AName.size() > AZone.size() &&
                            AName.compare(AName.size() - AZone.size(), AZone.size(), AZone) == 0 &&
                            AName[AName.size() - AZone.size() - 1] == '.');
}

/// The node of AName (every label its own node) below ARoot; nullptr when there is none.
TZnDNTreeNode* ExactNode(TZnDNTreeNode* ARoot, const std::string& AName) {
  // Unlike SearchTree this accepts no item in a parent node: each label must have its node, which
  // is the case for the apex of a zone. The root gives null.
  const std::vector<std::string> LLabels = Labels(AName);
  TZnDNTreeNode* LNode = ARoot;
  for (size_t I = LLabels.size(); I-- > 0 && LNode;) {
    const int32_t LIndex = LNode->IndexByLabel(LLabels[I]);
    LNode = LIndex < 0 ? nullptr : LNode->GetNode(LIndex);
  }
  return LLabels.empty() ? nullptr : LNode;
}

/// The SOA stored in AApex for the zone AZone; nullptr when none.
TZnTextModeResourceRecord* ApexSOA(TZnDNTreeNode* AApex, const std::string& AZone) {
  if (!AApex) return nullptr;
  // The apex keeps its records under the full zone name, so AZone must be written as it was
  // stored: lower case with a final dot.
  const int32_t LStart = AApex->IndexOfItem(AZone);
  if (LStart < 0) return nullptr;
  TZnTextModeRRs* LRRs = AApex->RRs();
  for (int32_t I = LStart; I < LRRs->Count() && TextIsSame(LRRs->ItemNames()->Strings(I), AZone); ++I)
    if (LRRs->Items(I)->RecordType() == TypeCode_SOA) return LRRs->Items(I);
  return nullptr;
}

/// True when a zone AListed names lies at or below ANode (named AName).
bool HoldsZone(TZnDNTreeNode* ANode, const std::string& AName, const std::function<bool(const std::string&)>& AListed) {
  // The name grows by one label on each step down, and the search stops at the first listed zone
  // it meets.
  if (AListed(AName)) return true;
  for (int32_t I = 0; I < ANode->ChildCount(); ++I)
    if (HoldsZone(ANode->GetNode(I), ANode->GetNode(I)->CLabel() + "." + AName, AListed)) return true;
  return false;
}

/// Moves the subtrees of the zones AListed names from below AOld (named AName) to the same
/// places below ANew, making the nodes on the way where ANew has none.
void MoveChildZones(TZnDNTreeNode* AOld, TZnDNTreeNode* ANew, const std::string& AName,
                    const std::function<bool(const std::string&)>& AListed) {
  // From the back, because extracting a child shifts the ones behind it.
  for (int32_t I = AOld->ChildCount() - 1; I >= 0; --I) {
    TZnDNTreeNode* LChild = AOld->GetNode(I);
    const std::string LName = LChild->CLabel() + "." + AName;
    // A branch without a listed zone belongs to the old version of the zone and is left to be
    // freed with it.
    if (!HoldsZone(LChild, LName, AListed)) continue;
    int32_t LIndex = ANew->IndexByLabel(LChild->CLabel());
    if (LIndex < 0) {
      TZnDNTreeNode* LPlace = ANew->AddChild();
      LPlace->SetAutoSortChildren(true);
      LPlace->SetCLabel(LChild->CLabel());
      // The place is found by the node itself, whatever position the label has in the index.
      LIndex = ANew->IndexByNode(LPlace);
    }
    // A listed zone moves with all that lies below it, so zones nested deeper come along.
    // Otherwise only the way down is made anew and the search goes on below.
    if (AListed(LName)) ANew->ExchangeNode(LIndex, AOld->ExtractNode(I));  // the node made here goes
    else MoveChildZones(LChild, ANew->GetNode(LIndex), LName, AListed);
  }
}

}  // namespace

bool TZnDNS_UDPServer::ZoneTransferRecords(const std::string& AName, std::vector<TZnBytes>& ARecords) {
  ARecords.clear();
  const std::string LName = Lower(WithDot(AName));
  std::lock_guard<TCriticalSection> LGuard(*FTreeLock);
  // A zone counts as served when its name is in the list, compared with a final dot added and
  // without regard to case.
  auto Listed = [this](const std::string& AZone) {
    if (AZone.empty()) return false;
    for (int32_t I = 0; I < FHanded_DomainList->Count(); ++I)
      if (TextIsSame(WithDot(FHanded_DomainList->Strings(I)), AZone)) return true;
    return false;
  };
  // The zone itself, or a name directly inside it.
  std::string LZone = Listed(LName) ? LName : ParentName(LName);
  if (!Listed(LZone)) return false;
  TZnDNTreeNode* LApex = ExactNode(FHandedRoot.get(), LZone);
  // A listed zone without an SOA has not been loaded, and a transfer could not begin or end
  // properly.
  if (!ApexSOA(LApex, LZone)) return false;
  int32_t LCount = 0;
  TZnBytes LData;
  LApex->DumpAllBinaryData(LCount, LData);
  // The dump is one run of bytes; it is cut at the record borders so that the TCP server can fill
  // messages with whole records.
  for (size_t LPos = 0; LPos < LData.size();) {
    const size_t LLen = WireRecordLength(LData, LPos);
    // A length of 0 would also keep this loop from moving on.
    ZN_ASSERT(LLen > 0, "a zone record without a wire form");
    ARecords.emplace_back(LData.begin() + static_cast<std::ptrdiff_t>(LPos),
                          LData.begin() + static_cast<std::ptrdiff_t>(LPos + LLen));
    LPos += LLen;
  }
  return true;
}

void TZnDNS_UDPServer::AXFR(TDNSHeader& AHeader, const std::string& AName, std::string& AResult, TZnBytes& AAnswer) {
  AHeader.ANCount = 0;
  AAnswer.clear();
  std::vector<TZnBytes> LRecords;
  // Here the whole zone follows a single header; AnswerRequest is the one that spreads the records
  // over several messages.
  const bool LFound = ZoneTransferRecords(Lower(AName), LRecords);
  AHeader.SetQr(1);
  AHeader.SetAA(1);
  AHeader.SetTC(0);
  // A zone that is not served gives code 3, and the records stay empty.
  AHeader.SetRCode(LFound ? 0 : 3);
  AHeader.QDCount = 0;
  AHeader.NSCount = 0;
  AHeader.ARCount = 0;
  AHeader.ANCount = static_cast<uint16_t>(std::min<size_t>(LRecords.size(), 65535));
  AAnswer = AHeader.GenerateBinaryHeader();
  for (const TZnBytes& LRecord : LRecords) AppendAll(AAnswer, LRecord);
  AResult = LFound ? cRCodeOK : cRCodeNotFound;
}

bool TZnDNS_UDPServer::ZoneSerial(const std::string& AZone, uint32_t& ASerial) {
  const std::string LZone = Lower(WithDot(AZone));
  std::lock_guard<TCriticalSection> LGuard(*FTreeLock);
  TZnTextModeResourceRecord* LSOA = ApexSOA(ExactNode(FHandedRoot.get(), LZone), LZone);
  if (!LSOA) return false;
  // Read through 64 bits, as a serial may use the full unsigned 32-bit range.
  ASerial = static_cast<uint32_t>(StrToInt64Def(LSOA->GetValue("SERIAL"), 0));
  return true;
}

// Puts a transferred zone in place of the stored one. It throws when the transfer is not one of
// this zone and returns false when there is nothing new; in both cases the old zone stays.
bool TZnDNS_UDPServer::ReplaceZone(const std::string& AZone, const TQueryResult* AResult, bool AOnlyNewSerial) {
  const std::string LZone = Lower(WithDot(Trim(AZone)));
  const std::vector<std::string> LLabels = Labels(LZone);
  std::vector<const TResultRecord*> LAnswers;
  if (AResult)
    for (int32_t I = 0; I < AResult->Count(); ++I)
      if (AResult->Items(I)->Section() == rsAnswer) LAnswers.push_back(AResult->Items(I));
  auto* LFirst = LAnswers.empty() ? nullptr : dynamic_cast<const TSOARecord*>(LAnswers.front());
  // A complete transfer starts and ends with the SOA of the zone. The checks up to the last one
  // show that it is for this zone and was not cut off.
  if (!LFirst) EZnDNSServerSyncException::Toss(RSDNSServerFirstRecordNotSOA);
  const std::string LOwner = Lower(WithDot(LFirst->Name()));
  if (LLabels.empty() || LOwner != LZone) EZnDNSServerSyncException::Toss(Format(RSDNSServerSOAOwner, LOwner, LZone));
  auto* LLast = LAnswers.size() < 2 ? nullptr : dynamic_cast<const TSOARecord*>(LAnswers.back());
  if (!LLast || Lower(WithDot(LLast->Name())) != LZone) EZnDNSServerSyncException::Toss(RSDNSServerLastRecordNotSOA);
  if (AOnlyNewSerial) {
    uint32_t LSerial = 0;
    // Compared for equality, so a serial that went down is taken as a change too.
    if (ZoneSerial(LZone, LSerial) && LSerial == LFirst->Serial()) return false;
  }
  // The new zone, built apart: nothing is locked while it grows.
  TZnDNTreeNode LScratch(nullptr);
  LScratch.SetCLabel(".");
  LScratch.SetAutoSortChildren(true);
  // Stops before the last answer, which is the closing SOA and would be stored as a second copy.
  for (size_t I = 0; I + 1 < LAnswers.size(); ++I) {
    const TResultRecord* R = LAnswers[I];
    // Other classes are left out, and so is any SOA after the first.
    if (R->RecClass() != 1 || (I > 0 && R->RecType() == qtSOA)) continue;
    const std::string LName = Lower(WithDot(ResultOwner(R)));
    if (!InZone(LName, LZone) || !ValidName(LName)) continue;  // never served: outside the zone
    std::unique_ptr<TZnTextModeResourceRecord> LRecord = ZoneRecordOf(R);
    if (!LRecord) continue;
    LRecord->SetOwnerName(LName);
    LRecord->SetTTL(R->TTL());
    try {
      LRecord->BinQueryRecord(LName);  // a record without a wire form of ours is dropped
    } catch (const Exception&) {
      continue;
    }
    LRecord->ClearAnswer();
    // The zone is named explicitly because it may not be in the list yet; without it the apex
    // records would land in the parent's node.
    StoreZoneRecord(&LScratch, std::move(LRecord), LZone);
  }
  TZnDNTreeNode* LBuilt = ExactNode(&LScratch, LZone);
  ZN_ASSERT(LBuilt != nullptr, "the transferred zone has no apex");
  TZnDNTreeNode* LBuiltParent = LBuilt->ParentNode();
  // The apex is taken out of the scratch tree, which then holds just the empty way to it.
  std::unique_ptr<TZnDNTreeNode> LNew = LBuiltParent->ExtractNode(LBuiltParent->IndexByNode(LBuilt));
  std::unique_ptr<TZnDNTreeNode> LOld;  // freed after the lock is left
  {
    // Queries wait only for the swap, so they see the old zone or the new one as a whole.
    std::lock_guard<TCriticalSection> LGuard(*FTreeLock);
    bool LListed = false;
    for (int32_t I = 0; I < FHanded_DomainList->Count() && !LListed; ++I)
      LListed = TextIsSame(WithDot(FHanded_DomainList->Strings(I)), LZone);
    if (!LListed) FHanded_DomainList->Add(LZone);
    TZnDNTreeNode* LParent = WalkCreating(FHandedRoot.get(), LLabels, 1);
    int32_t LIndex = LParent->IndexByLabel(LLabels[0]);
    if (LIndex < 0) {
      // A labelled placeholder gives the new zone its position and its index entry; the exchange
      // below relies on both.
      TZnDNTreeNode* LPlace = LParent->AddChild();
      LPlace->SetCLabel(LNew->CLabel());
      LIndex = LParent->IndexByNode(LPlace);
    } else {
      // Zones served below this one keep their nodes: only this zone's records change.
      const auto LListed = [this, &LZone](const std::string& AName) {
        // The zone being replaced is excluded, or its old records would be moved along as if it
        // were a zone below itself.
        if (AName == LZone) return false;
        for (int32_t I = 0; I < FHanded_DomainList->Count(); ++I)
          if (TextIsSame(WithDot(FHanded_DomainList->Strings(I)), AName)) return true;
        return false;
      };
      // Done before the exchange, while both versions can still be reached.
      MoveChildZones(LParent->GetNode(LIndex), LNew.get(), LZone, LListed);
    }
    LOld = LParent->ExchangeNode(LIndex, std::move(LNew));
  }
  return true;
}

// -- TZnDNS_TCPServer

TZnDNS_TCPServer::TZnDNS_TCPServer(TComponent* AOwner)
    : TZnCustomTCPServer(AOwner), FAccessList(std::make_unique<TStringList>()) {
  SetDefaultPort(ZN_PORT_DOMAIN);
  // Twice the number at which EvictIdle begins to close idle connections, so a new client is let
  // in first and an old idle one makes room for it.
  SetMaxConnections(2 * ZnDNSTCPMaxConnections);
  SetListenQueue(2 * ZnDNSTCPMaxConnections);  // a burst of resolvers falling back to TCP waits in the queue
}

TZnDNS_TCPServer::~TZnDNS_TCPServer() { ZnStopBeforeDestroy(*this); }

void TZnDNS_TCPServer::SetAccessList(TStrings* AValue) {
  std::lock_guard<std::mutex> LGuard(FAccessLock);
  // Without a list the stored one is emptied; while access control is on, that means nobody may
  // transfer.
  if (AValue) FAccessList->Assign(AValue);
  else FAccessList->Clear();
}

bool TZnDNS_TCPServer::PeerMayTransfer(const std::string& APeerIP) const {
  // With access control off every peer may transfer; with it on, only those listed.
  if (!AccessControl()) return true;
  std::lock_guard<std::mutex> LGuard(FAccessLock);
  for (int32_t I = 0; I < FAccessList->Count(); ++I)
    if (SameIPAddress(FAccessList->Strings(I), APeerIP)) return true;
  return false;
}

TZnDNS_UDPServer* TZnDNS_TCPServer::ZoneServer() const {
  // The zones belong to the datagram server beside this one. An owner of another kind gives null,
  // and requests are then answered with a server failure.
  auto* LOwner = dynamic_cast<TZnDNSServer*>(Owner());
  return LOwner ? LOwner->UDPTunnel() : nullptr;
}

// Returns the messages to send, without their length prefix. An empty list means no reply.
std::vector<TZnBytes> TZnDNS_TCPServer::AnswerRequest(const TZnBytes& ARequest, const std::string& APeerIP) {
  std::vector<TZnBytes> LResult;
  if (ARequest.size() < 12 || (ARequest[2] & 0x80) != 0) return LResult;  // replies are never answered
  TZnDNS_UDPServer* LServer = ZoneServer();
  // The request's header, QR set, with ARCode and no records; with AQuestion, its question.
  auto ErrorReply = [&](uint16_t ARCode, size_t AQuestionEnd) {
    // With an end of 12 just the header is copied and the question count is zero. The message is
    // also placed in LResult, so a caller can still change it there.
    TZnBytes LReply(ARequest.begin(), ARequest.begin() + static_cast<std::ptrdiff_t>(AQuestionEnd));
    PutWord(LReply, 2, static_cast<uint16_t>(0x8000 | (GetWord(ARequest, 2) & 0x7900) | ARCode));
    PutWord(LReply, 4, AQuestionEnd > 12 ? 1 : 0);
    PutWord(LReply, 6, 0);
    PutWord(LReply, 8, 0);
    PutWord(LReply, 10, 0);
    LResult.push_back(std::move(LReply));
    return LResult;
  };
  std::string LName;
  uint16_t LType = 0, LClass = 0;
  size_t LQuestionEnd = 12;
  // Here a request that is cut short gets a format error as well, while the datagram side drops
  // it.
  if (GetWord(ARequest, 4) == 0 || ReadQuestion(ARequest, LName, LType, LClass, LQuestionEnd) != TQuestionRead::Ok)
    return ErrorReply(1, 12);
  if (!LServer) return ErrorReply(2, LQuestionEnd);
  // 252 is a full transfer and 251 an incremental one; both get the whole zone.
  if (LType != 252 && LType != 251) {
    // An ordinary query: the datagram server's answer, as large as TCP carries.
    auto LPeer = std::make_unique<TZnSocketHandle>();
    LPeer->SetPeer(APeerIP, 0, APeerIP.find(':') != std::string::npos ? Zn_IPv6 : Zn_IPv4);
    // No binding is passed, since the reply returns through the connection. Such a task may only
    // be used through QueryDomain and not through Run, which sends on the binding.
    TZnDNS_ProcessThread LTask(ARequest, std::move(LPeer), nullptr, LServer);
    // Raises the size limit, so an answer that was truncated over UDP arrives whole.
    LTask.SetMaxReplySize(ZnDNSMaxTCPMessage);
    LTask.QueryDomain();
    if (!LTask.Data().empty() && LTask.Data().size() <= ZnDNSMaxTCPMessage) LResult.push_back(LTask.Data());
    return LResult;
  }
  if ((GetWord(ARequest, 2) & 0x7800) != 0) return ErrorReply(4, LQuestionEnd);  // a transfer is a standard query
  // The refusal comes before the zone is looked up, so it tells the peer nothing about which zones
  // exist.
  if (!PeerMayTransfer(APeerIP)) return ErrorReply(5, 12);
  std::vector<TZnBytes> LRecords;
  // IN or ANY; other classes have no zones here.
  if (LClass != 1 && LClass != 255) return ErrorReply(4, LQuestionEnd);
  if (!LServer->ZoneTransferRecords(LName, LRecords)) {
    ErrorReply(3, 12);
    LResult.back()[2] |= 0x04;  // AA
    return LResult;
  }
  // The records in messages of at most 65535 bytes, the question in the first, the count of
  // each message in its own header.
  const uint16_t LFlags = static_cast<uint16_t>(0x8400 | (GetWord(ARequest, 2) & 0x0100));
  auto NewMessage = [&](bool AFirst) {
    TZnBytes LMessage(ARequest.begin(), ARequest.begin() + (AFirst ? static_cast<std::ptrdiff_t>(LQuestionEnd) : 12));
    PutWord(LMessage, 2, LFlags);
    PutWord(LMessage, 4, AFirst ? 1 : 0);
    PutWord(LMessage, 6, 0);
    PutWord(LMessage, 8, 0);
    PutWord(LMessage, 10, 0);
    return LMessage;
  };
  TZnBytes LMessage = NewMessage(true);
  uint16_t LCount = 0;
  for (const TZnBytes& LRecord : LRecords) {
    // The record does not fit any more: the message is closed with its count and a new one, with a
    // header only, takes over.
    if (LMessage.size() + LRecord.size() > ZnDNSMaxTCPMessage && LCount > 0) {
      PutWord(LMessage, 6, LCount);
      LResult.push_back(std::move(LMessage));
      LMessage = NewMessage(false);
      LCount = 0;
    }
    if (LMessage.size() + LRecord.size() > ZnDNSMaxTCPMessage) {
      // Messages already made are thrown away, so the peer gets the error and not a part of the
      // zone.
      LResult.clear();
      return ErrorReply(2, LQuestionEnd);  // a record no message can carry
    }
    AppendAll(LMessage, LRecord);
    ++LCount;
  }
  // The last message is closed after the loop, since only a following record closes one inside it.
  PutWord(LMessage, 6, LCount);
  LResult.push_back(std::move(LMessage));
  return LResult;
}

void TZnDNS_TCPServer::DoConnect(TZnContext* AContext) {
  TZnCustomTCPServer::DoConnect(AContext);
  if (TZnTCPConnection* LConnection = AContext->Connection())
    if (TZnIOHandler* LIO = LConnection->IOHandler()) {
      LIO->SetReadTimeout(IdleTimeout());
      // Each answer goes out in one write; nothing is gained by holding it back.
      if (auto* LSocket = dynamic_cast<TZnIOHandlerSocket*>(LIO)) LSocket->SetUseNagle(false);
    }
  // A new connection counts as idle until the first bytes of a request arrive.
  SetIdle(AContext, true);
  // The new connection is excluded from the choice, or it could be closed before it has asked
  // anything.
  EvictIdle(AContext);
}

void TZnDNS_TCPServer::DoDisconnect(TZnContext* AContext) {
  {
    std::lock_guard<std::mutex> LGuard(FConnectionsLock);
    // Leaves the list before the base class goes on, so EvictIdle cannot pick a context that is
    // being taken down.
    FConnections.erase(AContext);
  }
  TZnCustomTCPServer::DoDisconnect(AContext);
}

void TZnDNS_TCPServer::SetIdle(TZnContext* AContext, bool AIdle) {
  std::lock_guard<std::mutex> LGuard(FConnectionsLock);
  TConnectionState& LState = FConnections[AContext];
  // A rising number in place of a time: it orders the connections without ties.
  if (AIdle) LState.IdleSince = ++FIdleSeq;
  LState.Idle = AIdle;
}

void TZnDNS_TCPServer::EvictIdle(TZnContext* AKeep) {
  std::lock_guard<std::mutex> LGuard(FConnectionsLock);
  if (static_cast<int32_t>(FConnections.size()) <= ZnDNSTCPMaxConnections) return;
  TZnContext* LOldest = nullptr;
  // Starts above any number that SetIdle gives, so the first idle connection found is taken.
  uint64_t LSince = UINT64_MAX;
  for (const auto& [LContext, LState] : FConnections)
    if (LContext != AKeep && LState.Idle && LState.IdleSince < LSince) {
      LOldest = LContext;
      LSince = LState.IdleSince;
    }
  if (!LOldest) return;  // every other connection is serving a request
  // Listed, so not yet disconnected: its binding is still there. Its blocked read returns
  // at once, and its thread closes it and leaves the list.
  FConnections.erase(LOldest);
  if (TZnSocketHandle* LBinding = LOldest->Binding()) LBinding->ShutdownSocket();
}

bool TZnDNS_TCPServer::DoExecute(TZnContext* AContext) {
  if (!ServeRequest(AContext)) return false;
  return TZnCustomTCPServer::DoExecute(AContext);
}

bool TZnDNS_TCPServer::ServeRequest(TZnContext* AContext) {
  TZnTCPConnection* LConnection = AContext->Connection();
  if (!LConnection || !LConnection->IOHandler()) return false;
  TZnIOHandler* LIO = LConnection->IOHandler();
  TZnBytes LRequest;
  try {
    TZnBytes LLength;
    // Over TCP each message has its length in front, two bytes with the high one first: 01 00
    // announces 256 bytes.
    LIO->ReadBytes(LLength, 2, false);
    // Busy from the first bytes on, so the connection is not evicted while its request is read and
    // answered.
    SetIdle(AContext, false);
    const int32_t LSize = (LLength[0] << 8) | LLength[1];
    if (LSize < 12) {  // no DNS message: the stream cannot be trusted further
      LConnection->Disconnect();
      return false;
    }
    LIO->ReadBytes(LRequest, LSize, false);
  } catch (const EZnReadTimeout&) {
    LConnection->Disconnect();  // idle for too long
    return false;
  }
  // Without a binding the peer is empty text, which matches no entry of an access list.
  const std::string LPeer = AContext->Binding() ? AContext->Binding()->PeerIP() : std::string();
  for (const TZnBytes& LMessage : AnswerRequest(LRequest, LPeer)) {
    TZnBytes LOut;
    LOut.reserve(LMessage.size() + 2);
    // Prefix and message share one buffer and leave in one write.
    AppendWord(LOut, static_cast<uint16_t>(LMessage.size()));
    AppendAll(LOut, LMessage);
    LIO->Write(LOut);
  }
  // The number is renewed, so a connection that has just been served is the last to be evicted
  // among the idle ones.
  SetIdle(AContext, true);
  return true;
}

// -- Secondary zones

TZnDomainExpireCheckThread::TZnDomainExpireCheckThread() : TZnThread(true, true, "ZnDNS Zone Check") {}

TZnDomainExpireCheckThread::~TZnDomainExpireCheckThread() {
  Terminate();
  Shutdown();  // before the members the thread waits on go
}

void TZnDomainExpireCheckThread::Terminate() {
  TZnThread::Terminate();
  // The lock keeps the signal from falling between the thread's test of the flag and its wait,
  // where it would be missed.
  std::lock_guard<std::mutex> LGuard(FWaitLock);
  FWake.notify_all();
}

void TZnDomainExpireCheckThread::TimerEvent() {
  if (OnTimerEvent && !Terminated()) OnTimerEvent(FSender);
}

// One round: wait for the interval, then run the check. The interval is read once at the start, so
// a new value takes effect with the next round.
void TZnDomainExpireCheckThread::Run() {
  const uint32_t LWait = FRetrying ? FRetryInterval.load() : FInterval.load();
  const auto LDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LWait);
  {
    std::unique_lock<std::mutex> LLock(FWaitLock);
    while (!Terminated()) {
      const auto LNow = std::chrono::steady_clock::now();
      if (LNow >= LDeadline) break;
      // Waits in slices of at most 500 ms and tests for the end between them.
      FWake.wait_for(LLock, std::min<std::chrono::steady_clock::duration>(LDeadline - LNow, std::chrono::milliseconds(500)));
    }
  }
  if (Terminated()) return;
  try {
    Synchronize([this] { TimerEvent(); });
    FRetrying = false;
  } catch (const std::exception&) {
    // Chooses the retry interval for the next round; the first check that succeeds returns to the
    // normal one.
    FRetrying = true;  // the mapping holds the error; try again after its RETRY
  }
}

TZnDomainNameServerMapping::TZnDomainNameServerMapping(TZnDNSMap* AList) : FList(AList) { MakeCheckScheduler(); }

TZnDomainNameServerMapping::~TZnDomainNameServerMapping() {
  // Set first, so that a check which is about to begin returns at once while the scheduler is
  // being taken down.
  FDestroying = true;
  FCheckScheduler.reset();
}

void TZnDomainNameServerMapping::MakeCheckScheduler() {
  // The retry time learned from the zone is carried over to the new thread; before the first one
  // exists a default applies.
  const uint32_t LRetry = FCheckScheduler ? FCheckScheduler->RetryInterval() : ZnDNSRetryWithoutSOA;
  // The new thread is made before the assignment ends the old one. It does not run until
  // StartChecks starts it.
  FCheckScheduler = std::make_unique<TZnDomainExpireCheckThread>();
  FCheckScheduler->SetInterval(FInterval);
  FCheckScheduler->SetRetryInterval(LRetry);
  FCheckScheduler->SetSender(this);
  FCheckScheduler->OnTimerEvent = [this](TObject* ASender) { SyncAndUpdate(ASender); };
  FChecksStarted = false;
}

void TZnDomainNameServerMapping::SetHost(const std::string& AValue) {
  const std::string LValue = Trim(AValue);
  // An invalid host is reported and the former one stays in use. Names are not accepted, only
  // addresses.
  if (!IsValidIP(LValue) && !IsValidIPv6(LValue)) EZnDNSServerSettingException::Toss(RSDNSServerHostNotIP);
  FHost = LValue;
}

void TZnDomainNameServerMapping::SetInterval(uint32_t AValue) {
  FInterval = AValue;
  // The running check thread has its own copy of the interval, which must follow.
  FCheckScheduler->SetInterval(AValue);
}

std::string TZnDomainNameServerMapping::LastSyncError() const {
  std::lock_guard<std::mutex> LGuard(FErrorLock);
  return FLastSyncError;
}

void TZnDomainNameServerMapping::StartChecks() {
  // Activating twice must not start the same thread twice.
  if (FChecksStarted) return;
  FChecksStarted = true;
  FCheckScheduler->Start();
}

void TZnDomainNameServerMapping::StopChecks() {
  if (!FChecksStarted) return;
  MakeCheckScheduler();  // the running thread ends as it goes; a new one waits to be started
}

namespace {

uint32_t ClampedInterval(uint32_t ASeconds, uint32_t AMinimum) {
  // Multiplied in 64 bits: from 4294968 seconds on the product would no longer fit 32 bits and
  // would wrap to a short interval.
  const uint64_t LMSec = static_cast<uint64_t>(ASeconds) * 1000;
  return static_cast<uint32_t>(std::clamp<uint64_t>(LMSec, AMinimum, ZnDNSMaxCheckInterval));
}

}  // namespace

void TZnDomainNameServerMapping::SyncAndUpdate(TObject* ASender) {
  (void)ASender;
  // The exchange lets one check run at a time; a second caller returns without waiting. While the
  // mapping is being destroyed the flag is not touched.
  if (FDestroying || FSyncing.exchange(true)) return;
  // Clears the flag on each way out, exceptions included. A flag left set would block all later
  // checks.
  struct TSyncEnd {
    std::atomic<bool>& Flag;
    ~TSyncEnd() { Flag = false; }
  } LEnd{FSyncing};
  try {
    TZnDNS_UDPServer* LServer = FList ? FList->Server() : nullptr;
    if (!LServer) EZnDNSServerSyncException::Toss(RSDNSServerNoServer);
    TZnDNSResolver LResolver;
    LResolver.SetHost(FHost);
    LResolver.SetPort(FPort);
    LResolver.SetIPVersion(FHost.find(':') != std::string::npos ? Zn_IPv6 : Zn_IPv4);
    // A full transfer is requested each time; the serial is compared afterwards, inside
    // ReplaceZone.
    LResolver.SetQueryType(TQueryType{qtAXFR});
    LResolver.Resolve(FDomainName);
    // With true an unchanged serial keeps the stored zone as it is.
    LServer->ReplaceZone(FDomainName, LResolver.QueryResult(), true);
    // The zone's own timers pace the next checks.
    for (int32_t I = 0; I < LResolver.QueryResult()->Count(); ++I)
      if (auto* LSOA = dynamic_cast<TSOARecord*>(LResolver.QueryResult()->Items(I))) {
        // Set even when the serial was unchanged, so the timing follows the zone's latest SOA. The
        // first SOA found is enough.
        SetInterval(ClampedInterval(LSOA->Refresh(), ZnDNSMinCheckInterval));
        FCheckScheduler->SetRetryInterval(ClampedInterval(LSOA->Retry(), ZnDNSMinRetryInterval));
        break;
      }
    std::lock_guard<std::mutex> LGuard(FErrorLock);
    FLastSyncError.clear();
  } catch (const std::exception& E) {
    {
      std::lock_guard<std::mutex> LGuard(FErrorLock);
      FLastSyncError = E.what();
    }
    // The error is kept for LastSyncError and also passed on, by which the check thread knows to
    // use its retry interval.
    throw;
  }
}

TZnDNSMap::TZnDNSMap(TZnDNS_UDPServer* AServer) : TZnObjectList(false), FServer(AServer) {}

TZnDNSMap::~TZnDNSMap() {
  // The map owns its mappings and ends them here, each with its check thread, while the server
  // they report to still exists.
  for (int I = Count() - 1; I >= 0; --I) delete GetItem(I);
  Clear();
}

TZnDomainNameServerMapping* TZnDNSMap::GetItem(int AIndex) const {
  // The cast relies on nothing but mappings being put into this list.
  return static_cast<TZnDomainNameServerMapping*>(TZnObjectList::GetItem(AIndex));
}

void TZnDNSMap::SetItem(int AIndex, TZnDomainNameServerMapping* AValue) { TZnObjectList::SetItem(AIndex, AValue); }

// -- TZnDNSServer

TZnDNSServer::TZnDNSServer(TComponent* AOwner)
    : TZnComponent(AOwner),
      FAccessList(std::make_unique<TStringList>()),
      FBindings(std::make_unique<TZnSocketHandles>(this)),
      FUDPTunnel(std::make_unique<TZnDNS_UDPServer>(this)),
      FTCPTunnel(std::make_unique<TZnDNS_TCPServer>(this)),
      FZoneMappings(std::make_unique<TZnDNSMap>(FUDPTunnel.get())) {
  FBindings->SetDefaultPort(ZN_PORT_DOMAIN);
  FUDPTunnel->SetDefaultPort(ZN_PORT_DOMAIN);
  FTCPTunnel->SetDefaultPort(ZN_PORT_DOMAIN);
  FTCPTunnel->SetAccessControl(FTCPACLActive);
}

TZnDNSServer::~TZnDNSServer() {
  try {
    SetActive(false);
  } catch (...) {
  }
  // Mappings first, because their checks write into the datagram server; then the TCP side, which
  // answers through it; the datagram server last.
  FZoneMappings.reset();
  FTCPTunnel.reset();
  FUDPTunnel.reset();
}

void TZnDNSServer::SetActive(bool AValue) {
  if (AValue == FActive) return;
  if (!AValue) {
    FActive = false;
    // The checks stop before the servers, so no zone is replaced while these go down.
    for (int I = 0; I < FZoneMappings->Count(); ++I) FZoneMappings->Items(I)->StopChecks();
    FTCPTunnel->SetActive(false);
    FUDPTunnel->SetActive(false);
    return;
  }
  // Without common bindings the two servers keep the ones they have.
  if (FBindings->Count() > 0) {
    FUDPTunnel->SetBindings(FBindings.get());
    FTCPTunnel->SetBindings(FBindings.get());
  }
  FUDPTunnel->SetActive(true);
  // A secondary answers over TCP too: a truncated UDP answer is asked again there.
  try {
    FTCPTunnel->SetActive(true);
  } catch (...) {
    // Both servers run or neither does: when TCP cannot start, UDP is stopped again and the error
    // goes to the caller.
    FUDPTunnel->SetActive(false);
    throw;
  }
  // The checks start last, when both servers are up; a primary has its zones from its own text and
  // needs none.
  if (FServerType == stSecondary)
    for (int I = 0; I < FZoneMappings->Count(); ++I) FZoneMappings->Items(I)->StartChecks();
  FActive = true;
}

void TZnDNSServer::SetAccessList(TStrings* AValue) {
  if (AValue) FAccessList->Assign(AValue);
  else FAccessList->Clear();
  // The TCP server works with a copy under its own lock, so each change has to be passed on.
  FTCPTunnel->SetAccessList(FAccessList.get());
}

void TZnDNSServer::SetBindings(const TZnSocketHandles* AValue) {
  FBindings->Assign(AValue);
  FUDPTunnel->SetBindings(AValue);
  FTCPTunnel->SetBindings(AValue);
}

void TZnDNSServer::SetTCPACLActive(bool AValue) {
  FTCPACLActive = AValue;
  FTCPTunnel->SetAccessControl(AValue);
  if (AValue) {
    // The kept list takes effect again when the control is switched on. Switching it off empties
    // the TCP server's copy, while FAccessList keeps its entries.
    FTCPTunnel->SetAccessList(FAccessList.get());
  } else {
    TStringList LEmpty;
    FTCPTunnel->SetAccessList(&LEmpty);
  }
}

void TZnDNSServer::CheckIfExpire(TObject* ASender) { (void)ASender; }

void TZnDNSServer::TimeToUpdateNodeData(TObject* ASender) {
  auto* LNode = dynamic_cast<TZnDNTreeNode*>(ASender);
  if (!LNode) return;
  std::string LZone, LUpstream;
  {
    // The name and the upstream are copied under the lock, which is free again during the
    // transfer.
    std::lock_guard<TCriticalSection> LGuard(FUDPTunnel->TreeLock());
    LZone = LNode->GetFullName();
    // The transfer asks the first upstream in the list and does not try the others.
    if (FUDPTunnel->RootDNS_NET()->Count() > 0) LUpstream = FUDPTunnel->RootDNS_NET()->Strings(0);
  }
  if (LZone.empty() || LUpstream.empty()) return;
  std::string LHost;
  int32_t LPort = 0;
  TZnIPVersion LVersion = Zn_IPv4;
  SplitUpstream(LUpstream, LHost, LPort, LVersion);
  TZnDNSResolver LResolver;
  LResolver.SetHost(LHost);
  LResolver.SetPort(LPort);
  LResolver.SetIPVersion(LVersion);
  LResolver.SetQueryType(TQueryType{qtAXFR});
  LResolver.Resolve(LZone);
  // With false the zone is replaced whatever its serial; errors of the transfer or of its checks
  // reach the caller.
  FUDPTunnel->ReplaceZone(LZone, LResolver.QueryResult(), false);
}

}  // namespace Zarn
