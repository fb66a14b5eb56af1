/*
 * Speaks IMAP4 as a client: opens and authenticates a session, sends tagged commands, reads the
 * answers and turns them into mailbox, message and part objects. ReadPhysicalLine and
 * ReadLogicalLine fetch lines with their literals folded in as quoted strings, GetInternalResponse
 * gathers them into LastCmdResult, and the Parse methods read text taken from such replies.
 * Connect has to read the greeting before Login, which decides from it. FConnectionState,
 * FCmdCounter and FCapabilities then carry the session from one command to the next.
 */
#include <Zarn/Protocols/Mail/ZnIMAP4.h>

#include <algorithm>
#include <cstring>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnResourceStringsCore.h>
#include <Zarn/Protocols/Foundation/ZnCoderMIME.h>
#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Protocols/Mail/ZnAttachment.h>
#include <Zarn/Protocols/Mail/ZnAttachmentMemory.h>
#include <Zarn/Protocols/Mail/ZnCoderHeader.h>
#include <Zarn/Protocols/Mail/ZnEMailAddress.h>
#include <Zarn/Protocols/Mail/ZnMessageCoderMIME.h>
#include <Zarn/Protocols/Mail/ZnMessageParts.h>
#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnResourceStrings.h>
#include <Zarn/System/ZnStack.h>

namespace Zarn {

// ParseLastCmdResult accepts a line only if its command word equals one of these, letter case
// included.
const char* const IMAP4CommandNames[25] = {
    "CAPABILITY", "NOOP",   "LOGOUT",    "AUTHENTICATE", "LOGIN", "SELECT", "EXAMINE", "CREATE", "DELETE",
    "RENAME",     "SUBSCRIBE", "UNSUBSCRIBE", "LIST",    "LSUB",  "STATUS", "APPEND",  "CHECK",  "CLOSE",
    "EXPUNGE",    "SEARCH", "FETCH",     "STORE",        "COPY",  "UID",    "X"};

namespace {

// The base64 digits of modified UTF-7: the comma takes the place of the slash, as value 63.
constexpr char kDigits[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// Two lookups per ASCII code, built at compile time. Index gives a digit's value, 0 for A and 63
// for the comma, and -1 for anything else. Table marks with 255 the characters that may not stand
// for themselves, namely control characters, "&" and DEL.
struct TMUTF7Tables {
  int32_t Index[128];
  int32_t Table[128];
  constexpr TMUTF7Tables() : Index(), Table() {
    for (int I = 0; I < 128; ++I) {
      Index[I] = -1;
      Table[I] = (I < 32 || I == '&' || I == 127) ? 255 : I;
    }
    for (int I = 0; I < 64; ++I) Index[static_cast<unsigned char>(kDigits[I])] = I;
  }
};
constexpr TMUTF7Tables GTables;

}  // namespace

// Must hold the same digits in the same order as kDigits: Encode writes with this string, and
// Decode reads with an index built from the other.
const char b64Chars[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// ZN_R8 lists eight neighbouring entries through whatever ZN_X means at the point of use, so
// redefining ZN_X between the two arrays lets one macro fill both.
const int32_t b64Index[128] = {
#define ZN_X(I) GTables.Index[I]
#define ZN_R8(B) ZN_X(B), ZN_X(B + 1), ZN_X(B + 2), ZN_X(B + 3), ZN_X(B + 4), ZN_X(B + 5), ZN_X(B + 6), ZN_X(B + 7)
    ZN_R8(0),  ZN_R8(8),  ZN_R8(16), ZN_R8(24), ZN_R8(32),  ZN_R8(40),  ZN_R8(48),  ZN_R8(56),
    ZN_R8(64), ZN_R8(72), ZN_R8(80), ZN_R8(88), ZN_R8(96), ZN_R8(104), ZN_R8(112), ZN_R8(120)};
#undef ZN_X
const int32_t b64Table[128] = {
#define ZN_X(I) GTables.Table[I]
    ZN_R8(0),  ZN_R8(8),  ZN_R8(16), ZN_R8(24), ZN_R8(32),  ZN_R8(40),  ZN_R8(48),  ZN_R8(56),
    ZN_R8(64), ZN_R8(72), ZN_R8(80), ZN_R8(88), ZN_R8(96), ZN_R8(104), ZN_R8(112), ZN_R8(120)};
#undef ZN_X
#undef ZN_R8

namespace {

/// The code point of the valid UTF-8 sequence at AText[APos] and its length; 0 when the
/// byte there begins none (overlong forms, surrogates and values past U+10FFFF are invalid).
int Utf8Sequence(const std::string& AText, size_t APos, uint32_t& VCode) {
  const auto B = [&](size_t I) { return static_cast<uint8_t>(AText[I]); };
  const uint8_t C = B(APos);
  int LLen;
  uint32_t LMin;
  // C0 and C1 are left out because they could start only overlong forms, and F5 upwards because
  // they lead past U+10FFFF.
  if (C >= 0xC2 && C <= 0xDF) {
    LLen = 2;
    VCode = C & 0x1F;
    LMin = 0x80;
  } else if (C >= 0xE0 && C <= 0xEF) {
    LLen = 3;
    VCode = C & 0x0F;
    LMin = 0x800;
  } else if (C >= 0xF0 && C <= 0xF4) {
    LLen = 4;
    VCode = C & 0x07;
    LMin = 0x10000;
  } else {
    return 0;
  }
  if (APos + static_cast<size_t>(LLen) > AText.size()) return 0;
  for (int I = 1; I < LLen; ++I) {
    const uint8_t LNext = B(APos + static_cast<size_t>(I));
    if ((LNext & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 41 = 233, which
    // is U+00E9.
    VCode = (VCode << 6) | (LNext & 0x3F);
  }
  // LMin is the smallest code that needs this many bytes, so E0 80 80, which decodes to 0, is
  // refused. VCode has been written by then; a caller that gets 0 back must not use it.
  if (VCode < LMin || VCode > 0x10FFFF || (VCode >= 0xD800 && VCode <= 0xDFFF)) return 0;
  return LLen;
}

// Expects a valid code point and checks nothing. U+20AC takes the three-byte branch and gives E2
// 82 AC.
void AppendUtf8(std::string& VOut, uint32_t ACode) {
  if (ACode < 0x80) {
    VOut += static_cast<char>(ACode);
  } else if (ACode < 0x800) {
    VOut += static_cast<char>(0xC0 | (ACode >> 6));
    VOut += static_cast<char>(0x80 | (ACode & 0x3F));
  } else if (ACode < 0x10000) {
    VOut += static_cast<char>(0xE0 | (ACode >> 12));
    VOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
    VOut += static_cast<char>(0x80 | (ACode & 0x3F));
  } else {
    VOut += static_cast<char>(0xF0 | (ACode >> 18));
    VOut += static_cast<char>(0x80 | ((ACode >> 12) & 0x3F));
    VOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
    VOut += static_cast<char>(0x80 | (ACode & 0x3F));
  }
}

[[noreturn]] void RaiseUTF7(const char* AText, int32_t ACode) {
  throw EmUTF7Decode(Format(AText, ACode));
}

}  // namespace

// -- TZnMUTF7

std::string TZnMUTF7::Encode(const std::string& AText) const {
  // Characters that may stand for themselves are copied, and the others go as 16-bit units into a
  // base64 run between "&" and "-". For U+00E9 the bits 0000000011101001 give the digits A and O,
  // the last four bits are padded to k, and the result is &AOk-.
  std::string LResult;
  LResult.reserve(AText.size() + 8);
  bool LShifted = false;
  uint32_t LBuffer = 0;
  int LBits = 0;
  auto LFlush = [&] {
    // After whole units 0, 2 or 4 bits remain; they move to the top of a last digit and the rest
    // is filled with zeros, which is what Decode checks for.
    if (LBits > 0) LResult += b64Chars[(LBuffer << (6 - LBits)) & 0x3F];
    LResult += '-';
    LShifted = false;
    LBuffer = 0;
    LBits = 0;
  };
  auto LAddUnit = [&](uint32_t AUnit) {
    // At most 4 bits wait from the previous unit, so 20 bits are in use and the 24-bit mask drops
    // nothing that is still needed.
    LBuffer = ((LBuffer << 16) | AUnit) & 0xFFFFFF;
    LBits += 16;
    while (LBits >= 6) {
      LBits -= 6;
      LResult += b64Chars[(LBuffer >> LBits) & 0x3F];
    }
  };
  for (size_t I = 0; I < AText.size();) {
    const uint8_t C = static_cast<uint8_t>(AText[I]);
    // The table marks "&" as 255, so it is tested by itself; it needs no run, being written as
    // "&-". An open run is closed first, or the plain character would be read as a base64 digit.
    if (C == '&' || (C < 128 && b64Table[C] != 255)) {
      if (LShifted) LFlush();
      if (C == '&') {
        LResult += "&-";
      } else {
        LResult += static_cast<char>(C);
      }
      ++I;
      continue;
    }
    if (!LShifted) {
      LResult += '&';
      LShifted = true;
      LBuffer = 0;
      LBits = 0;
    }
    uint32_t LCode = C;
    int LLen = C >= 0x80 ? Utf8Sequence(AText, I, LCode) : 0;
    // A byte that starts no valid sequence is encoded as the code point of the same value, so 0xFF
    // becomes U+00FF and the loop moves on by one byte.
    if (LLen == 0) {
      LCode = C;
      LLen = 1;
    }
    // Codes above 16 bits become a surrogate pair: U+1F600 leaves F600 after the subtraction,
    // giving D83D and DE00.
    if (LCode >= 0x10000) {
      LCode -= 0x10000;
      LAddUnit(0xD800 | (LCode >> 10));
      LAddUnit(0xDC00 | (LCode & 0x3FF));
    } else {
      LAddUnit(LCode);
    }
    I += static_cast<size_t>(LLen);
  }
  if (LShifted) LFlush();
  return LResult;
}

std::string TZnMUTF7::Decode(const std::string& AText) const {
  // Collects six bits per digit inside a run and takes out a 16-bit unit whenever enough are
  // there: the digits A, O and k hold 18 bits, the unit 00E9 and two zero bits of padding.
  // Malformed input raises EmUTF7Decode, so no partial result is returned.
  std::string LResult;
  LResult.reserve(AText.size());
  bool LShifted = false;
  bool LAfterAmp = false;
  bool LBadPadding = false;
  uint32_t LBuffer = 0;
  int LBits = 0;
  uint32_t LHigh = 0;  // a high surrogate waiting for its pair
  for (const char LChar : AText) {
    const uint8_t C = static_cast<uint8_t>(LChar);
    if (!LShifted) {
      if (C == '&') {
        LShifted = true;
        LAfterAmp = true;
        LBuffer = 0;
        LBits = 0;
        LHigh = 0;
      } else if (C >= 128 || b64Table[C] == 255) {
        RaiseUTF7(RSIMAP4UTF7IllegalChar, C);
      } else {
        LResult += LChar;
      }
      continue;
    }
    if (C == '-') {
      // A "-" right after "&" is the escaped ampersand, not the end of an empty run.
      if (LAfterAmp) {
        LResult += '&';
      } else {
        // Six or more bits left over mean a whole digit that contributed to no unit.
        if (LBits >= 6) throw EmUTF7Decode(RSIMAP4UTF7IllegalBitShifting);
        if (LHigh != 0) RaiseUTF7(RSIMAP4UTF7IllegalChar, static_cast<int32_t>(LHigh));
        // Non-zero padding is just noted here and reported after the whole text has been read, so
        // another error further on takes precedence.
        if ((LBuffer & ((1u << LBits) - 1)) != 0) LBadPadding = true;
      }
      LShifted = false;
      LAfterAmp = false;
      continue;
    }
    LAfterAmp = false;
    if (C >= 128 || b64Index[C] < 0) RaiseUTF7(RSIMAP4UTF7IllegalChar, C);
    // At most 15 bits are waiting, so 21 are in use after the shift and the 22-bit mask keeps them
    // all.
    LBuffer = ((LBuffer << 6) | static_cast<uint32_t>(b64Index[C])) & 0x3FFFFF;
    LBits += 6;
    if (LBits < 16) continue;
    LBits -= 16;
    const uint32_t LUnit = (LBuffer >> LBits) & 0xFFFF;
    if (LUnit >= 0xDC00 && LUnit <= 0xDFFF) {
      if (LHigh == 0) RaiseUTF7(RSIMAP4UTF7IllegalChar, static_cast<int32_t>(LUnit));
      // Joins the pair: D83D and DE00 give 0x10000 + 0xF400 + 0x200, which is U+1F600.
      AppendUtf8(LResult, 0x10000 + ((LHigh - 0xD800) << 10) + (LUnit - 0xDC00));
      LHigh = 0;
      continue;
    }
    // A high surrogate has to be followed at once by its low half; any other unit means it stands
    // alone.
    if (LHigh != 0) RaiseUTF7(RSIMAP4UTF7IllegalChar, static_cast<int32_t>(LHigh));
    if (LUnit >= 0xD800 && LUnit <= 0xDBFF) {
      LHigh = LUnit;
      continue;
    }
    // Printable ASCII must be written as itself, so a run that holds such a character is refused.
    if (LUnit >= 32 && LUnit <= 126) RaiseUTF7(RSIMAP4UTF7USASCIIChar, static_cast<int32_t>(LUnit));
    AppendUtf8(LResult, LUnit);
  }
  if (LShifted) throw EmUTF7Decode(RSIMAP4UTF7MissingUnescape);
  if (LBadPadding) throw EmUTF7Decode(RSIMAP4UTF7IllegalBitBoundaries);
  return LResult;
}

bool TZnMUTF7::Valid(const std::string& AText) const {
  try {
    // Encoding the decoded text again must give back the same bytes. This also refuses what Decode
    // lets through, such as two runs side by side: &AOk-&AOk- comes back as the single run
    // &AOkA6Q-.
    return Encode(Decode(AText)) == AText;
  } catch (const EmUTF7Error&) {
    return false;
  }
}

std::string TZnMUTF7::Append(const std::string& AEncoded, const std::string& APlainSuffix) const {
  // Works on decoded text because the suffix may have to join a run that ends the name; a name
  // that does not decode raises EmUTF7Decode.
  return Encode(Decode(AEncoded) + APlainSuffix);
}

// -- Number checks

bool IsNumberValid(int32_t ANumber) {
  // There is no false result: a number below 1 raises EZnNumberInvalid. The checks below follow
  // the same scheme.
  if (ANumber < 1) throw EZnNumberInvalid(RSIMAP4InvalidNumber);
  return true;
}

// Looks at the characters one by one: with AAllowPeriod 1.2 passes, without it the period raises,
// and empty text raises in both cases.
bool IsItDigitsAndOptionallyPeriod(const std::string& AText, bool AAllowPeriod) {
  if (AText.empty()) throw EZnNumberInvalid(RSIMAP4InvalidNumber);
  for (const char C : AText) {
    if (!((C >= '0' && C <= '9') || (AAllowPeriod && C == '.'))) throw EZnNumberInvalid(RSIMAP4InvalidNumber);
  }
  return true;
}

bool IsUIDValid(const std::string& AUID) {
  // A UID is an unsigned 32-bit number from 1 (servers hand out values past 2^31).
  IsItDigitsAndOptionallyPeriod(AUID, false);
  int64_t LValue = 0;
  // The digit check has already ruled out signs and blanks; here the range decides, so 4294967295
  // passes while 0 and 4294967296 raise.
  if (!TryStrToInt64(AUID, LValue) || LValue < 1 || LValue > 0xFFFFFFFFLL)
    throw EZnNumberInvalid(RSIMAP4InvalidNumber);
  return true;
}

bool IsImapPartNumberValid(const std::string& APart) { return IsItDigitsAndOptionallyPeriod(APart, true); }

// -- Tokenizers

namespace {

/// A quoted string starting at AText[VPos] (the quote): its value with "\" escapes
/// resolved; VPos ends past the closing quote (or at the end of an open one).
std::string ReadQuoted(const std::string& AText, size_t& VPos, bool* VClosed = nullptr) {
  // A backslash with no character after it is kept as it is. VPos moves past at least the opening
  // quote, so loops built on this function come to an end.
  std::string LValue;
  size_t I = VPos + 1;
  const size_t N = AText.size();
  bool LClosed = false;
  while (I < N) {
    const char C = AText[I];
    if (C == '\\' && I + 1 < N) {
      LValue += AText[I + 1];
      I += 2;
      continue;
    }
    if (C == '"') {
      LClosed = true;
      ++I;
      break;
    }
    LValue += C;
    ++I;
  }
  VPos = I;
  if (VClosed) *VClosed = LClosed;
  return LValue;
}

/// From the "(" at APos: the index of its matching ")" (quoted parts hidden); npos when open.
size_t MatchBracket(const std::string& AText, size_t APos) {
  // The count starts at the parenthesis at APos, so from position 0 of (a (b) c) it goes 1, 2, 1,
  // 0 and the result is 8. Within quotes an escaped character is stepped over, so an escaped quote
  // does not end the quoted part.
  int LDepth = 0;
  bool LQuoted = false;
  for (size_t I = APos; I < AText.size(); ++I) {
    const char C = AText[I];
    if (LQuoted) {
      if (C == '\\') {
        ++I;
      } else if (C == '"') {
        LQuoted = false;
      }
    } else if (C == '"') {
      LQuoted = true;
    } else if (C == '(') {
      ++LDepth;
    } else if (C == ')') {
      if (--LDepth == 0) return I;
    }
  }
  return std::string::npos;
}

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// Text that does not start with a quote, or is a lone quote, comes back unchanged.
std::string Unquote(const std::string& AText) {
  if (AText.size() >= 2 && AText.front() == '"') {
    size_t LPos = 0;
    return ReadQuoted(AText, LPos);
  }
  return AText;
}

}  // namespace

// Produces the fields of a body structure by kind: quoted strings and parenthesised groups without
// their delimiters, words from N up to L such as NIL, and runs of digits; other characters are
// passed over. "TEXT" "PLAIN" ("CHARSET" "UTF-8") NIL NIL "7BIT" 1152 23 yields eight fields with
// the size 1152 at index 6, which is where ParseBodyStructurePart looks for it.
void ParseIntoParts(const std::string& AText, TStrings* AList) {
  AList->Clear();
  const size_t N = AText.size();
  size_t I = 0;
  while (I < N) {
    const char C = AText[I];
    if (C == '"') {
      AList->Add(ReadQuoted(AText, I));
    } else if (C == '(') {
      const size_t LEnd = MatchBracket(AText, I);
      if (LEnd == std::string::npos) {
        AList->Add(AText.substr(I + 1));
        break;
      }
      AList->Add(AText.substr(I + 1, LEnd - I - 1));
      I = LEnd + 1;
    } else if (C == 'N' || C == 'n') {
      const size_t LEnd = AText.find('L', I);
      if (LEnd == std::string::npos) {
        AList->Add(AText.substr(I));
        break;
      }
      AList->Add(AText.substr(I, LEnd - I + 1));
      I = LEnd + 1;
    } else if (IsDigit(C)) {
      size_t J = I;
      while (J < N && IsDigit(AText[J])) ++J;
      AList->Add(AText.substr(I, J - I));
      I = J + 1;
    } else {
      ++I;
    }
  }
}

// Splits at blanks, but takes a token that starts with a quote or a parenthesis as a whole, so UID
// 7 FLAGS (\Seen) gives four tokens. AKeepBrackets leaves the parentheses on a group; the
// structure parsers need them to tell a child part from a plain word.
void ParseIntoBrackettedQuotedAndUnquotedParts(const std::string& AText, TStrings* AList, bool AKeepBrackets) {
  AList->Clear();
  const size_t N = AText.size();
  size_t I = 0;
  while (I < N) {
    const char C = AText[I];
    if (C == ' ') {
      ++I;
    } else if (C == '"') {
      AList->Add(ReadQuoted(AText, I));
    } else if (C == '(') {
      const size_t LEnd = MatchBracket(AText, I);
      if (LEnd == std::string::npos) {
        std::string LRest = AText.substr(AKeepBrackets ? I : I + 1);
        if (!AKeepBrackets && !LRest.empty() && LRest.back() == ')') LRest.pop_back();
        AList->Add(LRest);
        break;
      }
      AList->Add(AKeepBrackets ? AText.substr(I, LEnd - I + 1) : AText.substr(I + 1, LEnd - I - 1));
      I = LEnd + 1;
    } else {
      size_t J = AText.find(' ', I);
      if (J == std::string::npos) J = N;
      AList->Add(AText.substr(I, J - I));
      I = J;
    }
  }
}

// Text without a blank gives an empty string here, whereas FirstWord returns the whole line.
std::string GetNextWord(const std::string& AText) {
  const size_t LBlank = AText.find(' ');
  return LBlank == std::string::npos ? std::string() : AText.substr(0, LBlank);
}

void ParseTheLine(const std::string& AText, TStrings* AList) {
  TStringList LParts;
  ParseIntoParts(AText, &LParts);
  AList->Clear();
  for (int I = 0; I < LParts.Count(); ++I) {
    const std::string LPart = LParts.Get(I);
    const std::string LWord = LowerCase(GetNextWord(LPart));
    // ParseIntoParts has already removed the outer parentheses, so what is left is the inside of a
    // group: a nested list starts with "(", and a part starts with its quoted type, quotes still
    // on.
    if ((!LPart.empty() && LPart[0] == '(') || LWord == "\"text\"" || LWord == "\"image\"" ||
        LWord == "\"application\"") {
      AList->Add(LPart);
    }
  }
}

// Keeps each string as written, quotes and escapes included, so that
// ParseBodyStructureSectionAsEquates can copy values straight into a header. An unclosed string
// ends the scan and is dropped.
void BreakApartParamsInQuotes(const std::string& AText, TStrings* AList) {
  AList->Clear();
  for (size_t I = 0; I < AText.size();) {
    if (AText[I] != '"') {
      ++I;
      continue;
    }
    const size_t LStart = I;
    bool LClosed = false;
    ReadQuoted(AText, I, &LClosed);
    if (!LClosed) break;
    AList->Add(AText.substr(LStart, I - LStart));
  }
}

std::string GetNextQuotedParam(const std::string& AText, bool AStripQuotes) {
  size_t I = AText.find_first_not_of(' ');
  if (I == std::string::npos) return std::string();
  if (AText[I] == '"') {
    const size_t LStart = I;
    const std::string LValue = ReadQuoted(AText, I);
    return AStripQuotes ? LValue : AText.substr(LStart, I - LStart);
  }
  const size_t LEnd = AText.find(' ', I);
  return AText.substr(I, LEnd == std::string::npos ? std::string::npos : LEnd - I);
}

std::string ParseBodyStructureSectionAsEquates(const std::string& AText) {
  if (AText.empty() || SameText(AText, "NIL")) return std::string();
  TStringList LParams;
  BreakApartParamsInQuotes(AText, &LParams);
  const int N = LParams.Count();
  // Names and values have to come in pairs, so an odd count gives nothing. "CHARSET" "UTF-8"
  // becomes ; CHARSET="UTF-8", the name without and the value with its quotes.
  if (N < 2 || N % 2 != 0) return std::string();
  std::string LResult;
  for (int I = 0; I < N; I += 2) LResult += "; " + Unquote(LParams.Get(I)) + "=" + LParams.Get(I + 1);
  return LResult;
}

std::string ParseBodyStructureSectionAsEquates2(const std::string& AText) {
  if (AText.empty() || SameText(AText, "NIL")) return std::string();
  TStringList LWords;
  SplitColumnsNoTrim(AText, &LWords, " ");
  // Needs a word plus a list with a name and a value, at least three pieces when split at blanks:
  // "attachment" ("filename" "a.txt") becomes attachment; filename="a.txt".
  if (LWords.Count() <= 2) return std::string();
  std::string LResult = Unquote(LWords.Get(0));
  const size_t LOpen = AText.find('(');
  if (LOpen != std::string::npos) {
    const size_t LClose = MatchBracket(AText, LOpen);
    LResult += ParseBodyStructureSectionAsEquates(
        AText.substr(LOpen + 1, LClose == std::string::npos ? std::string::npos : LClose - LOpen - 1));
  }
  return LResult;
}

std::string ArrayToNumberStr(const std::vector<int32_t>& ANumbers) {
  std::string LResult;
  for (size_t I = 0; I < ANumbers.size(); ++I) {
    if (I > 0) LResult += ',';
    LResult += std::to_string(ANumbers[I]);
  }
  return LResult;
}

std::string MessageFlagSetToStr(TZnMessageFlagsSet AFlags) {
  std::string LResult;
  // Each flag is followed by a blank, the last one too. mfRecent is not in the list: a client
  // cannot set that flag, even though ParseMessageFlagString reads it.
  for (TZnMessageFlags F : {mfAnswered, mfFlagged, mfDeleted, mfDraft, mfSeen}) {
    if (AFlags.Contains(F)) LResult += std::string(MessageFlags[F]) + " ";
  }
  return LResult;
}

std::string DateToIMAPDateStr(TDateTime ADate) {
  uint16_t LYear, LMonth, LDay;
  DecodeDate(ADate, LYear, LMonth, LDay);
  return Format("%.2d-%s-%.4d", static_cast<int>(LDay), UpperCase(monthnames[LMonth - 1]).c_str(),
                static_cast<int>(LYear));
}

void StripCRLFs(TStream& ASource, TStream& ADest) {
  // ADest is emptied before ASource is read, so they must be two different streams. Every CR and
  // LF is dropped, paired or not, while the string method of the same name removes CRLF pairs
  // alone.
  ADest.SetSize(0);
  ADest.SetPosition(0);
  ASource.SetPosition(0);
  char LBuffer[8192];
  std::string LOut;
  for (;;) {
    const int64_t LRead = ASource.Read(LBuffer, sizeof(LBuffer));
    if (LRead <= 0) break;
    LOut.clear();
    for (int64_t I = 0; I < LRead; ++I) {
      if (LBuffer[I] != '\r' && LBuffer[I] != '\n') LOut += LBuffer[I];
    }
    if (!LOut.empty()) ADest.Write(LOut.data(), static_cast<int64_t>(LOut.size()));
  }
}

// Chooses one of three forms: bob goes out bare, a b is quoted as "a b", and text with a byte from
// 0x80 up returns an empty string with VNeedsLiteral set, telling the caller to send it as a
// literal. Empty text cannot be an atom, so it becomes a pair of quotes.
std::string IMAP4AString(const std::string& AText, bool& VNeedsLiteral) {
  ZnCheckedCommandArgument(AText);
  VNeedsLiteral = false;
  bool LAtom = !AText.empty();
  for (const char LChar : AText) {
    const uint8_t C = static_cast<uint8_t>(LChar);
    if (C >= 0x80) VNeedsLiteral = true;
    if (C <= 0x20 || C >= 0x7F || std::strchr("(){%*\"\\]", LChar) != nullptr) LAtom = false;
  }
  if (VNeedsLiteral) return std::string();
  if (LAtom) return AText;
  std::string LResult = "\"";
  for (const char C : AText) {
    if (C == '"' || C == '\\') LResult += '\\';
    LResult += C;
  }
  return LResult + '"';
}

// -- Body structure

TZnImapMessagePart::TZnImapMessagePart(TCollection* ACollection) : TCollectionItem(ACollection) {}

TZnImapMessageParts::TZnImapMessageParts() : TCollection(CollectionItemMaker<TZnImapMessagePart>()) {}

TZnImapMessagePart* TZnImapMessageParts::Add() { return static_cast<TZnImapMessagePart*>(TCollection::Add()); }

void TZnImapMessageParts::SetItems(int AIndex, const TZnImapMessagePart* AValue) {
  TZnImapMessagePart* LDest = Items(AIndex);
  LDest->BodyType = AValue->BodyType;
  LDest->BodySubType = AValue->BodySubType;
  LDest->FileName = AValue->FileName;
  LDest->Disposition = AValue->Disposition;
  LDest->StructureKind = AValue->StructureKind;
  LDest->Encoding = AValue->Encoding;
  LDest->Size = AValue->Size;
  LDest->SourceText = AValue->SourceText;
  LDest->ParentPart = AValue->ParentPart;
  LDest->ImapPartNumber = AValue->ImapPartNumber;
}

void ParseBodyStructureResult(const std::string& AValue, TZnMessageParts* AParts, TZnImapMessageParts* AImapParts) {
  // The two lists are filled by separate passes over the same text, and either may be null. The
  // root item is created before parsing starts, so it precedes its children.
  if (AImapParts) ParseImapPart(AValue, AImapParts, -1, nullptr, AImapParts->Add());
  if (AParts) ParseMessagePart(AValue, AParts, -1, nullptr, new TZnAttachmentMemory(AParts));
}

namespace {

std::string ChildNumber(const std::string& AParentNumber, int APosition) {
  // The root of a multipart message has an empty number, so its first child comes out as .1 and
  // loses the dot; the second child of part 1 is 1.2.
  std::string LNumber = AParentNumber + "." + std::to_string(APosition);
  if (!LNumber.empty() && LNumber[0] == '.') LNumber.erase(0, 1);
  return LNumber;
}

}  // namespace

// Text that starts with "(" is a multipart: its leading groups are parsed as children by
// recursion, and the first other token is its subtype. Anything else is a single part, handed to
// ParseBodyStructurePart. StructureKind is 1 for a multipart and for the parts inside one, and 2
// for a message that is one single part, whose number is then 1.
void ParseImapPart(const std::string& AText, TZnImapMessageParts* AParts, int APosition,
                   TZnImapMessagePart* AParentPart, TZnImapMessagePart* APart, int ADepth) {
  APart->SourceText = AText;
  const bool LMultipart = !AText.empty() && AText[0] == '(';
  if (LMultipart || AParentPart) {
    APart->StructureKind = 1;
    APart->ImapPartNumber = AParentPart ? ChildNumber(AParentPart->ImapPartNumber, APosition) : std::string();
    APart->ParentPart = AParentPart ? AParentPart->Index() : -1;
  }
  if (LMultipart) {
    // Past the depth cap the rest of a server's structure stays one opaque part.
    if (ADepth >= CImapMaxStructureDepth) return;
    TStringList LTokens;
    ParseIntoBrackettedQuotedAndUnquotedParts(AText, &LTokens, true);
    int LPosition = 1;
    while (LTokens.Count() > 0) {
      const std::string LToken = LTokens.Get(0);
      if (LToken.empty() || LToken[0] != '(') break;
      std::string LInner = LToken.substr(1);
      if (!LInner.empty() && LInner.back() == ')') LInner.pop_back();
      // The child is added to the list just before it is parsed, so a part's own children follow
      // it directly and the list is in depth-first order.
      ParseImapPart(LInner, AParts, LPosition++, APart, AParts->Add(), ADepth + 1);
      LTokens.Delete(0);
    }
    if (LTokens.Count() > 0) APart->BodyType = LowerCase(Unquote(LTokens.Get(0)));
    return;
  }
  ParseBodyStructurePart(AText, nullptr, APart);
  if (!AParentPart) {
    APart->StructureKind = 2;
    APart->ImapPartNumber = "1";
    APart->ParentPart = -1;
  }
}

void ParseMessagePart(const std::string& AText, TZnMessageParts* AParts, int APosition, TZnMessagePart* AParentPart,
                      TZnMessagePart* APart, int ADepth) {
  (void)APosition;
  APart->SetParentPart(AParentPart ? AParentPart->Index() : -1);
  if (!AText.empty() && AText[0] == '(') {
    if (ADepth >= CImapMaxStructureDepth) return;
    TStringList LTokens;
    ParseIntoBrackettedQuotedAndUnquotedParts(AText, &LTokens, true);
    int LPosition = 1;
    while (LTokens.Count() > 0) {
      const std::string LToken = LTokens.Get(0);
      if (LToken.empty() || LToken[0] != '(') break;
      std::string LInner = LToken.substr(1);
      if (!LInner.empty() && LInner.back() == ')') LInner.pop_back();
      // Walks the text the same way as ParseImapPart, so both lists receive their parts in the
      // same order.
      ParseMessagePart(LInner, AParts, LPosition++, APart, new TZnAttachmentMemory(AParts), ADepth + 1);
      LTokens.Delete(0);
    }
    return;
  }
  ParseBodyStructurePart(AText, APart, nullptr);
}

namespace {

/// The value of the parameter ABase (lower case, "name" or "filename") in its extended form
/// (RFC 2231), from the quoted strings of a structure: each string that names a piece of the
/// parameter ("base*", "base*0*", ...) is followed by its value.
std::string ExtendedParameter(const std::vector<std::string>& AStrings, const std::string& ABase) {
  std::vector<std::pair<std::string, std::string>> LPieces;  // key lower-cased, value
  for (size_t I = 0; I + 1 < AStrings.size(); ++I) {
    const std::string LKey = LowerCase(AStrings[I]);
    // The key must be ABase with a star right after it: name*0* matches for name, plain name does
    // not, and filename* fails because the comparison starts at the first character.
    if (LKey.size() <= ABase.size() || LKey.compare(0, ABase.size(), ABase) != 0 || LKey[ABase.size()] != '*') {
      continue;
    }
    LPieces.emplace_back(LKey, AStrings[I + 1]);
    // Steps over the value as well, so that a value which looks like a key is not read as one.
    ++I;
  }
  return ZnExtendedParameterValue(LPieces, ABase);
}

/// Every quoted string of AText (with its escapes resolved), in order.
std::vector<std::string> QuotedStrings(const std::string& AText) {
  std::vector<std::string> LStrings;
  for (size_t I = 0; I < AText.size();) {
    if (AText[I] != '"') {
      ++I;
      continue;
    }
    LStrings.push_back(ReadQuoted(AText, I));
  }
  return LStrings;
}

/// A part's file name: the extended NAME or FILENAME parameter (RFC 2231), which holds the
/// real name where a plain one is only an ASCII stand-in; else the plain NAME, else the
/// plain FILENAME (of the disposition), header-decoded.
std::string PartFileName(const std::string& AText) {
  const std::vector<std::string> LStrings = QuotedStrings(AText);
  for (const char* LBase : {"name", "filename"}) {
    std::string LName = ExtendedParameter(LStrings, LBase);
    if (!LName.empty()) return LName;
  }
  const std::string LUpper = UpperCase(AText);
  std::string LFileName;
  // The quotes are part of the search text: without them NAME would also be found inside FILENAME.
  for (const char* LKey : {"\"NAME\"", "\"FILENAME\""}) {
    const size_t LPos = LUpper.find(LKey);
    if (LPos == std::string::npos) continue;
    const size_t LAfter = LPos + std::strlen(LKey) + 1;
    if (LAfter <= AText.size()) LFileName = GetNextQuotedParam(AText.substr(LAfter), false);
    break;
  }
  if (LFileName.size() > 1 && LFileName.front() == '"' && LFileName.back() == '"') LFileName = Unquote(LFileName);
  if (LFileName.size() > 1) LFileName = DecodeHeader(LFileName);
  return LFileName;
}

}  // namespace

// Reads the fields of one part by position: type 0, subtype 1, parameters 2, encoding 5 and size
// 6. Either target may be null. A part that is cut short gives empty strings, since LField answers
// past the end instead of failing.
void ParseBodyStructurePart(const std::string& AText, TZnMessagePart* AMsgPart, TZnImapMessagePart* AImapPart) {
  TStringList LFields;
  ParseIntoParts(AText, &LFields);
  const auto LField = [&](int I) { return I < LFields.Count() ? LFields.Get(I) : std::string(); };
  const std::string LFileName = PartFileName(AText);
  int64_t LSize = 0;
  const std::string LSizeText = LField(6);
  if (!SameText(LSizeText, "NIL") && !TryStrToInt64(LSizeText, LSize)) LSize = 0;
  std::string LDisposition;
  // A text part has a line count at index 7, which moves its disposition to 9; in a part without
  // one it is at 8. The first word of the chosen list is taken, quotes kept.
  if (LFields.Count() > 9 && !SameText(LField(9), "NIL")) {
    LDisposition = GetNextQuotedParam(LField(9), false);
  } else if (LFields.Count() > 8 && !SameText(LField(8), "NIL")) {
    LDisposition = GetNextQuotedParam(LField(8), false);
  }
  const std::string LType = LField(0);
  const std::string LSubType = LField(1);
  // BinHex is announced as a content type, not as an encoding, so this pair overrides field 5 for
  // both targets.
  const bool LBinHex = SameText(LType, "application") && SameText(LSubType, "mac-binhex40");
  if (AMsgPart) {
    // Header values from the server: a line break or NUL in them (a literal may hold one)
    // would make a header line of its own, so each becomes a blank.
    const auto LHeaderValue = [](std::string AValue) {
      std::replace_if(
          AValue.begin(), AValue.end(), [](char C) { return C == '\r' || C == '\n' || C == '\0'; }, ' ');
      return AValue;
    };
    AMsgPart->SetContentType(LHeaderValue(LType + "/" + LSubType + ParseBodyStructureSectionAsEquates(LField(2))));
    AMsgPart->SetContentTransfer(LHeaderValue(LBinHex ? std::string("binhex40") : LField(5)));
    if (auto LAttachment = dynamic_cast<TZnAttachment*>(AMsgPart)) LAttachment->SetFileName(LFileName);
  }
  if (AImapPart) {
    AImapPart->BodyType = LType;
    AImapPart->BodySubType = LSubType;
    AImapPart->FileName = LFileName;
    AImapPart->Disposition = LDisposition;
    AImapPart->Encoding = LBinHex ? std::string("binhex40") : LField(5);
    AImapPart->Size = LSize;
  }
}

// -- TZnIMAP4

namespace {

/// The size of a literal announced at the end of ALine ("{n}" or "{n+}"), -1 when the line
/// announces none. A brace group of digits that does not fit 64 bits, or one that starts
/// like a number but is none ("{-1}", "{12x}"), sets VMalformed.
int64_t LiteralAtEnd(const std::string& ALine, size_t& VBrace, bool& VMalformed) {
  VMalformed = false;
  if (ALine.empty() || ALine.back() != '}') return -1;
  const size_t LOpen = ALine.rfind('{');
  if (LOpen == std::string::npos) return -1;
  // Cuts out what is between the braces, so BODY[] {342} gives 342 with VBrace at 7. The "+" that
  // marks a literal sent without waiting is dropped.
  std::string LBody = ALine.substr(LOpen + 1, ALine.size() - LOpen - 2);
  if (!LBody.empty() && LBody.back() == '+') LBody.pop_back();
  if (LBody.empty()) return -1;
  if (!IsDigit(LBody[0]) && LBody[0] != '-' && LBody[0] != '+') return -1;
  uint64_t LValue = 0;
  for (const char C : LBody) {
    // The bound is checked before multiplying: up to (UINT64_MAX - 9) / 10 the next step cannot
    // overflow, whichever digit follows.
    if (!IsDigit(C) || LValue > (UINT64_MAX - 9) / 10) {
      VMalformed = true;
      return -1;
    }
    LValue = LValue * 10 + static_cast<uint64_t>(C - '0');
  }
  if (LValue > static_cast<uint64_t>(INT64_MAX)) {
    VMalformed = true;
    return -1;
  }
  VBrace = LOpen;
  return static_cast<int64_t>(LValue);
}

/// ABytes as a quoted string, "\" and """ escaped.
void AppendQuoted(std::string& VLine, const std::string& ABytes) {
  VLine.reserve(VLine.size() + ABytes.size() + 2);
  VLine += '"';
  for (const char C : ABytes) {
    if (C == '"' || C == '\\') VLine += '\\';
    VLine += C;
  }
  VLine += '"';
}

/// The text before the first blank, trimmed; the whole line when it has none.
std::string FirstWord(const std::string& ALine) {
  const size_t LBlank = ALine.find(' ');
  return Trim(LBlank == std::string::npos ? ALine : ALine.substr(0, LBlank));
}

bool InList(const std::string& AWord, const std::vector<std::string>& AList) {
  return std::find(AList.begin(), AList.end(), AWord) != AList.end();
}

// Marks a SASL login for PrepareCmd and clears the mark on leaving the scope, also when the login
// raises. It keeps a reference, so the flag has to outlive the guard.
class TSASLGuard {
public:
  explicit TSASLGuard(bool& AFlag) : FFlag(AFlag) { FFlag = true; }
  ~TSASLGuard() { FFlag = false; }

private:
  bool& FFlag;
};

}  // namespace

TZnIMAP4::TZnIMAP4(TComponent* AOwner)
    : TZnMessageClient(AOwner),
      FSASLMechanisms(std::make_unique<TZnSASLEntries>(this)),
      FCapabilities(std::make_unique<TStringList>()),
      FMailBox(std::make_unique<TZnMailBox>(this)),
      FLineStruct(std::make_unique<TZnIMAPLineStruct>()) {
  // 143 and 993 are the registered IMAP ports, for a plain start and for TLS from the first byte.
  FPlainPort = 143;
  FImplicitTLSPort = 993;
  SetPort(143);
}

TZnIMAP4::~TZnIMAP4() {
  try {
    if (Connected()) Disconnect(false, false);
  } catch (...) {
    // A destructor reports nothing.
  }
}

void TZnIMAP4::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation == opRemove && FSASLMechanisms) FSASLMechanisms->RemoveByComp(AComponent);
  TZnMessageClient::Notification(AComponent, AOperation);
}

void TZnIMAP4::SetMailBox(const TZnMailBox& AValue) {
  // Copies the values into the mailbox object this client owns instead of replacing it, so
  // pointers to that object stay valid.
  TZnMailBox& LDest = *FMailBox;
  LDest.SetName(AValue.Name());
  LDest.SetState(AValue.State());
  LDest.SetAttributes(AValue.Attributes());
  LDest.SetFlags(AValue.Flags());
  LDest.SetChangeableFlags(AValue.ChangeableFlags());
  LDest.SetFirstUnseenMsg(AValue.FirstUnseenMsg());
  LDest.SetTotalMsgs(AValue.TotalMsgs());
  LDest.SetRecentMsgs(AValue.RecentMsgs());
  LDest.SetUnseenMsgs(AValue.UnseenMsgs());
  LDest.SetUIDNext(AValue.UIDNext());
  LDest.SetUIDValidity(AValue.UIDValidity());
  TZnMailBox& LSource = const_cast<TZnMailBox&>(AValue);
  LDest.DeletedMsgs() = LSource.DeletedMsgs();
  LDest.SearchResult() = LSource.SearchResult();
  LDest.SetMessageList(LSource.MessageList());
}

// Gives the tag issued last, without advancing; the GetInternalResponse without parameters relies
// on this to wait for the command just sent.
std::string TZnIMAP4::CmdCounter() const { return "C" + std::to_string(FCmdCounter); }

std::string TZnIMAP4::NewCmdCounter() {
  // Counts before it formats, so the first tag after a reset to 0 is C1.
  ++FCmdCounter;
  return CmdCounter();
}

// -- Reading

void TZnIMAP4::QuietDisconnect() {
  try {
    if (IOHandler() != nullptr) TZnMessageClient::Disconnect(false);
  } catch (...) {
    // The error that made us close is the one to report.
  }
}

void TZnIMAP4::FailConnection(const std::string& AMessage) {
  // Closes before raising: the remaining bytes of the broken response would otherwise be taken for
  // the answer to the next command.
  QuietDisconnect();
  throw EZnReplyIMAP4Error(AMessage);
}

void TZnIMAP4::CheckResponseSize(int64_t AUsed) {
  if (FMaxResponseSize > 0 && AUsed > FMaxResponseSize) {
    FailConnection(Format(RSIMAP4ResponseTooLarge, FMaxResponseSize));
  }
}

std::string TZnIMAP4::ReadPhysicalLine(size_t AUsed) {
  CheckConnected();
  TZnIOHandler* LIO = IOHandler();
  int32_t LLimit = 0;
  if (FMaxResponseLineLength > 0) {
    // AUsed is what the logical line has already spent of its limit: with a limit of 1000 and 900
    // used, this read may take 100. Nothing left counts as too long, and the connection is closed
    // because the rest of the line would be misread.
    const int64_t LLeft = FMaxResponseLineLength - static_cast<int64_t>(AUsed);
    if (LLeft <= 0) {
      QuietDisconnect();
      throw EZnReadLnMaxLineLengthExceeded(RSReadLnMaxLineLengthExceeded);
    }
    LLimit = static_cast<int32_t>(std::min<int64_t>(LLeft, INT32_MAX - 1));
  }
  std::string LLine;
  try {
    LLine = LIO->ReadLn("\n", -1, LLimit);
  } catch (const EZnReadLnMaxLineLengthExceeded&) {
    QuietDisconnect();
    throw;
  }
  // ReadLn can also report the limit by returning a part of the line; both ways end in the same
  // exception.
  if (LIO->ReadLnWasSplit()) {
    QuietDisconnect();
    throw EZnReadLnMaxLineLengthExceeded(RSReadLnMaxLineLengthExceeded);
  }
  EZnReadTimeout::IfTrue(LIO->ReadLnTimedOut(), RSReadTimeout);
  return LLine;
}

void TZnIMAP4::ContinueLogicalLine(std::string& VLine) {
  // LUsed counts the line's text and its literals' bytes as received.
  size_t LUsed = VLine.size();
  for (;;) {
    size_t LBrace = 0;
    bool LMalformed = false;
    // Turns each literal into a quoted string inside the line, so the tokenizers can read it like
    // any other. BODY[] {5}, the bytes he"lo and a closing parenthesis become BODY[] "he\"lo").
    // The text after a literal may announce the next one, hence the loop.
    const int64_t LSize = LiteralAtEnd(VLine, LBrace, LMalformed);
    if (LMalformed) FailConnection(Format(RSIMAP4LiteralSizeInvalid, VLine.substr(VLine.rfind('{'))));
    if (LSize < 0) return;
    // Compared before a byte of the literal is read, so an announced size beyond the remaining
    // limit is refused at once.
    if (FMaxResponseLineLength > 0 && LSize > FMaxResponseLineLength - static_cast<int64_t>(LUsed)) {
      FailConnection(Format(RSIMAP4LiteralSizeInvalid, VLine.substr(LBrace)));
    }
    VLine.resize(LBrace);
    // Read as the bytes arrive, never allocated from the announced size alone.
    std::string LBytes;
    for (int64_t LLeft = LSize; LLeft > 0;) {
      const int32_t LChunk = static_cast<int32_t>(std::min<int64_t>(LLeft, 1 << 20));
      LBytes += IOHandler()->ReadString(LChunk);
      LLeft -= LChunk;
    }
    // The closing quote added here keeps bytes that happen to end in "}" from being taken as
    // another announcement when the rest of the line is empty.
    AppendQuoted(VLine, LBytes);
    LUsed += static_cast<size_t>(LSize);
    const std::string LRest = TrimRight(ReadPhysicalLine(LUsed));
    VLine += LRest;
    LUsed += LRest.size();
  }
}

void TZnIMAP4::ReadLogicalLine(std::string& VLine, bool AStopBeforeLiteral, int64_t& VOpenLiteral) {
  // VOpenLiteral stays -1 unless reading stops before a literal; then the line still ends in its
  // "{n}" and the n bytes wait on the connection.
  VOpenLiteral = -1;
  do {
    VLine = Trim(ReadPhysicalLine(0));
  } while (VLine.empty());
  size_t LBrace = 0;
  bool LMalformed = false;
  const int64_t LSize = LiteralAtEnd(VLine, LBrace, LMalformed);
  if (LMalformed) FailConnection(Format(RSIMAP4LiteralSizeInvalid, VLine.substr(VLine.rfind('{'))));
  if (LSize < 0) return;
  if (AStopBeforeLiteral) {
    VOpenLiteral = LSize;
    return;
  }
  ContinueLogicalLine(VLine);
}

std::string TZnIMAP4::ReadLnWait() {
  std::string LLine;
  int64_t LOpen;
  ReadLogicalLine(LLine, false, LOpen);
  return LLine;
}

void TZnIMAP4::WriteLn(const std::string& ALine) {
  CheckConnected();
  IOHandler()->WriteLn(ALine);
}

void TZnIMAP4::DrainStrayInput() {
  TZnIOHandler* LIO = IOHandler();
  // Only whole lines are taken, so that this never waits for the server: bytes that make a
  // socket readable need not be data (TLS records after a handshake), and a partial line
  // is read as part of the response.
  const auto LHasLine = [LIO] { return !LIO->InputBufferIsEmpty() && LIO->InputBuffer()->IndexOfByte('\n') >= 0; };
  // A server that never stops sending is no stray input: the drain ends at the bound.
  int64_t LUsed = 0;
  for (;;) {
    if (!LHasLine()) {
      // Nothing complete is buffered, so the source gets one short chance to deliver more; without
      // a whole line after it the drain is over.
      LIO->CheckForDataOnSource(FMilliSecsToWaitToClearBuffer);
      if (!LHasLine()) break;
    }
    std::string LLine = Trim(ReadPhysicalLine(0));
    // A stray line can announce a literal too; its bytes are read here, or they would be taken for
    // lines.
    if (!LLine.empty()) ContinueLogicalLine(LLine);
    CheckResponseSize(LUsed += static_cast<int64_t>(LLine.size()) + 2);
  }
}

void TZnIMAP4::WriteCommandLine(const std::string& ALine) {
  // A write error goes on to the caller in any case. 10054, the connection-reset code of Windows
  // sockets, also changes the session state, so that CheckConnectionState refuses later commands
  // that ask for another state.
  try {
    IOHandler()->WriteLn(ALine);
  } catch (const EZnSocketError& E) {
    // A reset (or a broken pipe, which the stack reports the same way) ends the session.
    if (E.LastError() == 10054) FConnectionState = csUnexpectedlyDisconnected;
    throw;
  }
}

std::string TZnIMAP4::SendCmd(const std::string& ACommand, const std::vector<std::string>& AExpected) {
  return SendCmd(NewCmdCounter(), ACommand, AExpected);
}

// One exchange: clear stray input, write the tagged line, read up to its answer. The drain has to
// come first, or lines left from earlier would be taken as part of this response. A command of one
// NUL character skips the drain.
std::string TZnIMAP4::SendCmd(const std::string& ATag, const std::string& ACommand,
                              const std::vector<std::string>& AExpected) {
  CheckConnected();
  if (!(ACommand.size() == 1 && ACommand[0] == '\0')) DrainStrayInput();
  WriteCommandLine(ATag + " " + ACommand);
  return GetInternalResponse(ATag, AExpected, false, false);
}

// Pieces alternate between command text and literal bytes, beginning and ending with text. {"LOGIN
// ", X, " pw"} with an X of 4 bytes sends C1 LOGIN {4}, waits for "+", writes the 4 bytes and
// finishes the command with the last piece.
std::string TZnIMAP4::SendCmdWithLiterals(const std::vector<std::string>& APieces,
                                          const std::vector<std::string>& AExpected) {
  CheckConnected();
  const std::string LTag = NewCmdCounter();
  DrainStrayInput();
  std::string LLine = LTag + " " + APieces[0];
  for (size_t I = 1; I + 1 < APieces.size(); I += 2) {
    WriteCommandLine(LLine + "{" + std::to_string(APieces[I].size()) + "}");
    const std::string LCode = GetInternalResponse(LTag, {}, false, false);
    // Anything but a continuation is the server's answer to the whole command, so no further piece
    // may be sent.
    if (LCode != "+") return LCode;
    try {
      IOHandler()->Write(APieces[I]);
    } catch (const EZnSocketError& E) {
      if (E.LastError() == 10054) FConnectionState = csUnexpectedlyDisconnected;
      throw;
    }
    // Carried over instead of written, so that the next announcement or the final line end goes
    // out with it.
    LLine = APieces[I + 1];
  }
  WriteCommandLine(LLine);
  return GetInternalResponse(LTag, AExpected, false, false);
}

// Reads lines until one starts with ATag or with one of VALID_TAGGEDREPLIES, then lets
// LastCmdResult sort them. In single-line mode it stops at the first line that matches AExpected;
// the reply then holds that line alone under the code OK, and the tagged line is still to be read.
std::string TZnIMAP4::GetInternalResponse(const std::string& ATag, const std::vector<std::string>& AExpected,
                                          bool ASingleLineMode, bool AJoinLiteralLines) {
  CheckConnected();
  TStringList LLines;
  std::string LCandidate;
  bool LFound = false;
  int64_t LUsed = 0;
  for (;;) {
    std::string LLine;
    int64_t LOpen = -1;
    ReadLogicalLine(LLine, ASingleLineMode, LOpen);
    CheckResponseSize(LUsed += static_cast<int64_t>(LLine.size()) + 2);
    // An unasked BYE means the server is closing the session; LOGOUT lists BYE as expected and so
    // passes this test.
    if (LLine.size() >= 5 && SameText(LLine.substr(0, 5), "* BYE") && !InList("BYE", AExpected)) {
      FConnectionState = csUnexpectedlyDisconnected;
      throw EZnDisconnectedProbablyIdledOut(RSIMAP4DisconnectedProbablyIdledOut);
    }
    if (ASingleLineMode) {
      const auto LStripStar = [](const std::string& A) {
        return A.size() > 1 && A[0] == '*' && A[1] == ' ' ? A.substr(2) : A;
      };
      LCandidate = LStripStar(LLine);
      if (LastCmdResult().DoesLineHaveExpectedResponse(LCandidate, AExpected)) {
        // Without joining the caller reads the literal's bytes itself.
        if (LOpen >= 0 && AJoinLiteralLines) {
          // Joining replaces the "{n}" at the end, so the candidate has to be taken again from the
          // completed line.
          ContinueLogicalLine(LLine);
          LCandidate = LStripStar(LLine);
        }
        LFound = true;
        LLines.Add(LLine);
        break;
      }
      if (LOpen >= 0) {
        // A line that does not match still owns its literal: it is read so that the next read
        // starts at a line, and the added length counts towards the size limit.
        const size_t LBefore = LLine.size();
        ContinueLogicalLine(LLine);
        CheckResponseSize(LUsed += static_cast<int64_t>(LLine.size() - LBefore));
      }
    }
    LLines.Add(LLine);
    const std::string LWord = FirstWord(LLine);
    if (SameText(LWord, ATag) || InList(LWord, VALID_TAGGEDREPLIES)) break;
  }
  TZnReplyIMAP4& LReply = LastCmdResult();
  if (LFound) {
    LReply.Clear();
    LReply.SetCode("OK");
    LReply.Text().Add(LCandidate);
  } else {
    LReply.SetFormattedReply(LLines);
    LReply.RemoveUnsolicitedResponses(AExpected);
  }
  return LReply.Code();
}

void TZnIMAP4::GetInternalResponse() {
  // Waits for the tag of the last command, which PrepareCmd has put before AUTHENTICATE during a
  // SASL login.
  GetInternalResponse(CmdCounter(), {}, false, false);
  // A continuation request's text is the challenge of a SASL exchange: it stays in Text
  // (it was moved to Extra, as the last line, with the data lines nobody asked for).
  TZnReplyIMAP4& LReply = LastCmdResult();
  if (LReply.Code() == "+" && LReply.Extra().Count() > 0) {
    const int LLast = LReply.Extra().Count() - 1;
    LReply.Text().Clear();
    LReply.Text().Add(LReply.Extra().Get(LLast));
    LReply.Extra().Delete(LLast);
  }
}

std::string TZnIMAP4::GetResponse() {
  CheckConnected();
  TStringList LLines;
  int64_t LUsed = 0;
  for (;;) {
    std::string LLine;
    int64_t LOpen;
    ReadLogicalLine(LLine, false, LOpen);
    CheckResponseSize(LUsed += static_cast<int64_t>(LLine.size()) + 2);
    LLines.Add(LLine);
    // No tag is known here, as with a greeting, so the status may be the first or the second word:
    // in * OK ready the star is not a status, and the search goes on with OK ready.
    std::string LRest = LLine;
    const size_t LBlank = LRest.find(' ');
    std::string LWord = FirstWord(LRest);
    if (!InList(LWord, VALID_TAGGEDREPLIES) && LBlank != std::string::npos) {
      LRest = Trim(LRest.substr(LBlank + 1));
      LWord = FirstWord(LRest);
    }
    if (InList(LWord, VALID_TAGGEDREPLIES)) {
      LastCmdResult().SetFormattedReply(LLines);
      return LWord;
    }
  }
}

void TZnIMAP4::PrepareCmd(std::string& ACmd) {
  // The AUTHENTICATE line alone is given a tag; the later lines of the exchange answer the
  // server's challenges and go out untagged.
  if (FInSASL && ACmd.rfind("AUTHENTICATE ", 0) == 0) ACmd = NewCmdCounter() + " " + ACmd;
}

// -- Session

bool TZnIMAP4::Connect(bool AAutoLogin) {
  // What was learned from an earlier session is cleared first, so old capabilities cannot steer
  // the new login.
  FConnectionState = csNonAuthenticated;
  FGreetingBanner.clear();
  FGreetingCapabilities.clear();
  FHasCapa = false;
  FCapabilities->Clear();
  if (!Connected()) TZnMessageClient::Connect();
  // The greeting comes unasked and must be read before a command is sent. It stays in
  // LastCmdResult, from which DoLogin takes its decision, so with AAutoLogin false no other
  // command should come before Login.
  GetResponse();
  const TStrings& LText = LastCmdResult().Text();
  FGreetingBanner = LText.Count() > 0 ? LText.Get(0) : std::string();
  // A greeting may carry the capabilities ("[CAPABILITY IMAP4rev1 ...]").
  if (SameText(FGreetingBanner.substr(0, 12), "[CAPABILITY ")) {
    const size_t LEnd = FGreetingBanner.find(']');
    // 12 is the length of "[CAPABILITY "; without a closing bracket the rest of the banner is
    // taken.
    FGreetingCapabilities = FGreetingBanner.substr(12, LEnd == std::string::npos ? std::string::npos : LEnd - 12);
  }
  if (!AAutoLogin) return true;
  Login();
  // Login can end without an exception and without success, as after a BYE or a refused password,
  // so the state gives the result.
  return FConnectionState == csAuthenticated;
}

void TZnIMAP4::Login() {
  // A failed login leaves no half-authenticated connection behind: it is closed, and the original
  // error goes on to the caller.
  try {
    DoLogin();
  } catch (...) {
    QuietDisconnect();
    throw;
  }
}

void TZnIMAP4::DoLogin() {
  // Read at once, because each command below replaces LastCmdResult.
  const std::string LGreeting = LastCmdResult().Code();
  if (FAuthType != atSASL) {
    // Nothing that could split a command line goes out, not even STARTTLS before it.
    bool LLiteral;
    // Called for the exceptions they raise; the returned forms are built again when LOGIN is sent.
    IMAP4AString(FUsername, LLiteral);
    IMAP4AString(FPassword, LLiteral);
  }
  if (LGreeting == "BYE") {
    // The server refuses the session and closes it: nothing more can be sent.
    QuietDisconnect();
    return;
  }
  if (LGreeting != "PREAUTH" && (FUseTLS == utUseRequireTLS || FUseTLS == utUseExplicitTLS)) {
    if (GetSupportsTLS()) {
      if (SendCmd(NewCmdCounter(), "STARTTLS", {}) == "OK") {
        TLSHandshake();
        // What was read in plain text may have been altered on the way: ask again.
        FGreetingCapabilities.clear();
        Capability(FCapabilities.get());
      } else {
        ProcessTLSNegCmdFailed();
      }
    } else {
      ProcessTLSNotAvail();
    }
  } else if (LGreeting == "PREAUTH" && FUseTLS == utUseRequireTLS) {
    // A preauthenticated session cannot start TLS any more.
    ProcessTLSNotAvail();
  }
  // The last reply is the greeting when no TLS step was taken, and otherwise what that step left
  // behind; without an OK no credentials are sent.
  if (LGreeting != "PREAUTH" && LastCmdResult().Code() == "OK") {
    FConnectionState = csNonAuthenticated;
    FCmdCounter = 0;
    if (FAuthType == atSASL) {
      if (Capability(FCapabilities.get())) {
        bool LDone;
        {
          TSASLGuard LGuard(FInSASL);
          LDone = FSASLMechanisms->LoginSASL("AUTHENTICATE", {"OK"}, {"+"}, this, FCapabilities.get(), "AUTH");
        }
        if (LDone) FConnectionState = csAuthenticated;
      }
      Capability(FCapabilities.get());
    } else {
      // LOGINDISABLED, from a CAPABILITY of this connection or the greeting's list.
      bool LDisabled = false;
      if (FHasCapa) {
        for (int I = 0; I < FCapabilities->Count(); ++I) LDisabled |= SameText(FCapabilities->Get(I), "LOGINDISABLED");
      } else {
        TStringList LWords;
        SplitColumnsNoTrim(FGreetingCapabilities, &LWords, " ");
        for (int I = 0; I < LWords.Count(); ++I) LDisabled |= SameText(LWords.Get(I), "LOGINDISABLED");
      }
      if (!LDisabled) {
        // Built as alternating text and literal pieces for SendCmdWithLiterals. A literal argument
        // adds its bytes and an empty text piece, so the next blank or argument again has a text
        // piece to be appended to.
        std::vector<std::string> LPieces{"LOGIN "};
        const auto LAddArg = [&](const std::string& AArg) {
          bool LLiteral = false;
          const std::string LAtom = IMAP4AString(AArg, LLiteral);
          if (LLiteral) {
            LPieces.push_back(AArg);
            LPieces.push_back(std::string());
          } else {
            LPieces.back() += LAtom;
          }
        };
        LAddArg(FUsername);
        if (!FPassword.empty()) {
          LPieces.back() += " ";
          LAddArg(FPassword);
        }
        if (SendCmdWithLiterals(LPieces) == "OK") {
          FConnectionState = csAuthenticated;
          Capability(FCapabilities.get());
        }
      }
    }
  } else if (LGreeting == "PREAUTH") {
    // The server has already accepted the client, so no credentials are sent.
    FConnectionState = csAuthenticated;
    FCmdCounter = 0;
  }
  // This replaces LastCmdResult, so afterwards the outcome of the login can be read from
  // FConnectionState but not from the last reply.
  Capability(FCapabilities.get());
}

void TZnIMAP4::Disconnect(bool ANotifyPeer, bool ARaiseIfNotConnected) {
  if (Connected()) {
    try {
      // Naming BYE as expected keeps GetInternalResponse from reporting the server's farewell as a
      // lost connection.
      SendCmd(NewCmdCounter(), "LOGOUT", {"BYE"});
    } catch (...) {
      // The connection is closed all the same.
    }
    TZnMessageClient::Disconnect(ANotifyPeer);
    FConnectionState = csNonAuthenticated;
    FCapabilities->Clear();
  } else if (ARaiseIfNotConnected) {
    throw EZnClosedSocket(RSStatusDisconnected);
  }
}

void TZnIMAP4::KeepAlive() { SendCmd(NewCmdCounter(), "NOOP", {}); }

bool TZnIMAP4::Capability(TStrings* AList) {
  AList->Clear();
  const bool LResult = SendCmd(NewCmdCounter(), "CAPABILITY", {"CAPABILITY"}) == "OK";
  if (LResult && LastCmdResult().Text().Count() > 0) {
    const std::string LLine = LastCmdResult().Text().Get(0);
    size_t LStart = 0;
    for (;;) {
      const size_t LBlank = LLine.find(' ', LStart);
      AList->Add(LLine.substr(LStart, LBlank == std::string::npos ? std::string::npos : LBlank - LStart));
      if (LBlank == std::string::npos) break;
      LStart = LBlank + 1;
    }
    // The first word is CAPABILITY itself: CAPABILITY IMAP4rev1 IDLE leaves two entries.
    AList->Delete(0);
  }
  FHasCapa = LResult;
  return LResult;
}

bool TZnIMAP4::IsCapabilityListed(const std::string& AName) {
  TStringList LList;
  if (!Capability(&LList)) return false;
  for (int I = 0; I < LList.Count(); ++I) {
    if (SameText(LList.Get(I), AName)) return true;
  }
  return false;
}

bool TZnIMAP4::GetSupportsTLS() { return IsCapabilityListed("STARTTLS"); }

TZnIMAP4ConnectionState TZnIMAP4::CheckConnectionState(TZnIMAP4ConnectionState AState) {
  return CheckConnectionState(std::vector<TZnIMAP4ConnectionState>{AState});
}

TZnIMAP4ConnectionState TZnIMAP4::CheckConnectionState(const std::vector<TZnIMAP4ConnectionState>& AStates) {
  // Guards commands that are allowed in certain states; the exception text names the current
  // state, which for csUnexpectedlyDisconnected is empty.
  if (std::find(AStates.begin(), AStates.end(), FConnectionState) == AStates.end()) {
    throw EZnConnectionStateError(Format(RSIMAP4ConnectionStateError, GetConnectionStateName()));
  }
  return FConnectionState;
}

std::string TZnIMAP4::GetConnectionStateName() const {
  switch (FConnectionState) {
    case csAny:
      return RSIMAP4ConnStateNameAny;
    case csNonAuthenticated:
      return RSIMAP4ConnStateNameNonAuthenticated;
    case csAuthenticated:
      return RSIMAP4ConnStateNameAuthenticated;
    case csSelected:
      return RSIMAP4ConnStateNameSelected;
    default:
      return std::string();
  }
}

void TZnIMAP4::DoAlert(const std::string& AText) {
  if (OnAlert) OnAlert(this, AText);
}

std::string TZnIMAP4::DoMUTFEncode(const std::string& AName) {
  try {
    return FMUTF7.Encode(AName);
  } catch (...) {
    return AName;
  }
}

std::string TZnIMAP4::DoMUTFDecode(const std::string& AName) {
  // Names from a server may not be valid modified UTF-7; those are returned as received instead of
  // stopping the listing.
  try {
    return FMUTF7.Decode(AName);
  } catch (...) {
    return AName;
  }
}

void TZnIMAP4::StripCRLFs(std::string& VText) {
  std::string LResult;
  LResult.reserve(VText.size());
  for (size_t I = 0; I < VText.size(); ++I) {
    if (VText[I] == '\r' && I + 1 < VText.size() && VText[I + 1] == '\n') {
      ++I;
      continue;
    }
    LResult += VText[I];
  }
  VText.swap(LResult);
}

// -- Response parsers

void TZnIMAPLineStruct::Clear() {
  HasStar = false;
  MessageNumber.clear();
  Command.clear();
  UID.clear();
  Flags = TZnMessageFlagsSet();
  Complete = true;
  // -1 means that no literal was announced, as distinct from 0 for an empty one.
  ByteCount = -1;
  ItemName.clear();
  ItemValue.clear();
}

namespace {

int IndexOfText(const TStrings& AList, const std::string& AText) {
  for (int I = 0; I < AList.Count(); ++I) {
    if (SameText(AList.Get(I), AText)) return I;
  }
  return -1;
}

/// The words of AText split at blanks, empty pieces left out.
std::vector<std::string> Words(const std::string& AText) {
  std::vector<std::string> LWords;
  size_t I = 0;
  while (I < AText.size()) {
    const size_t LEnd = AText.find(' ', I);
    const size_t LStop = LEnd == std::string::npos ? AText.size() : LEnd;
    if (LStop > I) LWords.push_back(AText.substr(I, LStop - I));
    I = LStop + 1;
  }
  return LWords;
}

/// The trimmed text between AKey and the first "]" after it.
std::string BetweenKeyAndBracket(const std::string& ALine, size_t AKeyPos, size_t AKeyLen) {
  // [UIDNEXT 4392] with a key length of 8 gives 4392; without a closing bracket the rest of the
  // line is used.
  const size_t LStart = AKeyPos + AKeyLen;
  const size_t LEnd = ALine.find(']', LStart);
  return Trim(ALine.substr(LStart, LEnd == std::string::npos ? std::string::npos : LEnd - LStart));
}

/// One envelope field: NIL, a string (quoted or a literal) or a parenthesised list.
struct TEnvToken {
  // kAtom covers bare words and unreadable literals. The envelope readers accept kString and kList
  // alone, so atoms count as absent, as do fields past the end, which keep the initial kEnd.
  enum TKind { kNil, kString, kList, kAtom, kEnd } Kind = kEnd;
  std::string Value;  // the string's value; the list's text without its parentheses
};

// Takes one field from VPos and moves VPos past it. Each call consumes at least one character
// until kEnd, which lets ParseEnvelopeAddressList loop without a counter.
TEnvToken NextEnvToken(const std::string& AText, size_t& VPos) {
  TEnvToken LToken;
  const size_t N = AText.size();
  while (VPos < N && (AText[VPos] == ' ' || AText[VPos] == '\r' || AText[VPos] == '\n')) ++VPos;
  if (VPos >= N) return LToken;
  const char C = AText[VPos];
  if (C == '"') {
    LToken.Kind = TEnvToken::kString;
    LToken.Value = ReadQuoted(AText, VPos);
  } else if (C == '(') {
    const size_t LEnd = MatchBracket(AText, VPos);
    LToken.Kind = TEnvToken::kList;
    if (LEnd == std::string::npos) {
      LToken.Value = AText.substr(VPos + 1);
      VPos = N;
    } else {
      LToken.Value = AText.substr(VPos + 1, LEnd - VPos - 1);
      VPos = LEnd + 1;
    }
  } else if (C == '{') {
    // A literal left in the text: "{n}" CR LF and n bytes.
    const size_t LClose = AText.find('}', VPos);
    int64_t LSize = -1;
    if (LClose != std::string::npos && TryStrToInt64(AText.substr(VPos + 1, LClose - VPos - 1), LSize) &&
        LSize >= 0) {
      size_t LStart = LClose + 1;
      if (AText.compare(LStart, 2, "\r\n") == 0) LStart += 2;
      LToken.Kind = TEnvToken::kString;
      LToken.Value = AText.substr(LStart, static_cast<size_t>(LSize));
      VPos = std::min(N, LStart + static_cast<size_t>(LSize));
    } else {
      LToken.Kind = TEnvToken::kAtom;
      VPos = LClose == std::string::npos ? N : LClose + 1;
    }
  } else {
    size_t LEnd = VPos;
    while (LEnd < N && AText[LEnd] != ' ' && AText[LEnd] != '(' && AText[LEnd] != ')') ++LEnd;
    // A stray ")" is a token of its own; without this step the position would stand still and the
    // loop over an address list would not end.
    if (LEnd == VPos) ++LEnd;
    LToken.Value = AText.substr(VPos, LEnd - VPos);
    LToken.Kind = SameText(LToken.Value, "NIL") ? TEnvToken::kNil : TEnvToken::kAtom;
    VPos = LEnd;
  }
  return LToken;
}

/// One address "(name route mailbox host)", given without its parentheses.
void ParseEnvelopeAddress(const std::string& AText, TZnEMailAddressItem* AItem) {
  if (!AItem) return;
  size_t LPos = 0;
  const TEnvToken LName = NextEnvToken(AText, LPos);
  NextEnvToken(AText, LPos);  // the source route, not kept
  const TEnvToken LMailbox = NextEnvToken(AText, LPos);
  const TEnvToken LHost = NextEnvToken(AText, LPos);
  AItem->SetName(LName.Kind == TEnvToken::kString ? DecodeHeader(LName.Value) : std::string());
  std::string LAddress = LMailbox.Kind == TEnvToken::kString ? LMailbox.Value : std::string();
  if (LHost.Kind == TEnvToken::kString) LAddress += "@" + LHost.Value;
  AItem->SetAddress(LAddress);
}

/// A list of addresses, given without its outer parentheses.
void ParseEnvelopeAddressList(const std::string& AText, TZnEMailAddressList* AList) {
  size_t LPos = 0;
  for (;;) {
    const TEnvToken LToken = NextEnvToken(AText, LPos);
    if (LToken.Kind == TEnvToken::kEnd) break;
    if (LToken.Kind == TEnvToken::kList) ParseEnvelopeAddress(LToken.Value, AList->Add());
  }
}

}  // namespace

// Breaks one response line into FLineStruct and tells whether it is the one asked for. * 12 FETCH
// (UID 7 FLAGS (\Seen) BODY[] {342} gives message number 12, command FETCH, UID 7, the Seen flag,
// ItemName BODY[] and ByteCount 342, with Complete false because the closing parenthesis comes
// after the literal. FLineStruct is filled as far as the line could be read even when the result
// is false.
bool TZnIMAP4::ParseLastCmdResult(const std::string& ALine, const std::string& AExpectedCommand,
                                  const std::vector<std::string>& AExpectedItems) {
  TZnIMAPLineStruct& LS = *FLineStruct;
  LS.Clear();
  size_t LBlank = ALine.find(' ');
  if (LBlank == std::string::npos) return false;
  std::string LRest = ALine;
  std::string LWord = LRest.substr(0, LBlank);
  // Fails when no blank follows the next word, so a line that ends at its number or command is
  // refused.
  const auto LNextWord = [&]() {
    LRest.erase(0, LBlank + 1);
    LBlank = LRest.find(' ');
    if (LBlank == std::string::npos) return false;
    LWord = LRest.substr(0, LBlank);
    return true;
  };
  if (LWord == "*") {
    LS.HasStar = true;
    if (!LNextWord()) return false;
  }
  if (TZnReplyIMAP4::IsItANumber(LWord)) {
    LS.MessageNumber = LWord;
    if (!LNextWord()) return false;
  }
  if (std::find_if(std::begin(IMAP4CommandNames), std::end(IMAP4CommandNames),
                   [&](const char* A) { return LWord == A; }) == std::end(IMAP4CommandNames)) {
    return false;
  }
  LS.Command = LWord;
  bool LResult = AExpectedCommand.empty() || AExpectedCommand == LWord;
  LRest.erase(0, LBlank + 1);
  if (LRest.empty() || LRest[0] != '(') {
    // Without a list the rest of the line is the value, and the command name alone decides the
    // result.
    LS.ItemValue = LRest;
    return LResult;
  }
  LRest.erase(0, 1);
  LS.Complete = !LRest.empty() && LRest.back() == ')';
  if (LS.Complete) LRest.pop_back();
  TStringList LTokens;
  ParseIntoBrackettedQuotedAndUnquotedParts(LRest, &LTokens, false);
  if (LTokens.Count() > 0) {
    // ReadLogicalLine leaves "{n}" at the end when it stops before a literal. A size that is no
    // number raises from StrToInt64.
    const std::string LLast = LTokens.Get(LTokens.Count() - 1);
    if (LLast.size() >= 2 && LLast.front() == '{' && LLast.back() == '}') {
      std::string LSize = LLast.substr(1, LLast.size() - 2);
      if (!LSize.empty() && LSize.back() == '+') LSize.pop_back();
      LS.ByteCount = SameText(LSize, "NIL") ? 0 : StrToInt64(LSize);
      if (LS.ByteCount < 0) throw EConvertError("'" + LSize + "' is not a valid literal size");
      LTokens.Delete(LTokens.Count() - 1);
    }
  }
  // The value of the last item is the literal still to be read, so its name is the last token
  // left.
  if (!LS.Complete && LTokens.Count() > 0) {
    LS.ItemName = LTokens.Get(LTokens.Count() - 1);
    LTokens.Delete(LTokens.Count() - 1);
  }
  bool LMatched = false;
  const int LUID = IndexOfText(LTokens, "UID");
  if (LUID >= 0 && LUID + 1 < LTokens.Count()) {
    LS.UID = LTokens.Get(LUID + 1);
    // Value first, then key: deleting in this order keeps LUID valid. Taking the pair out leaves
    // the data items, which are searched next.
    LTokens.Delete(LUID + 1);
    LTokens.Delete(LUID);
    if (InList("UID", AExpectedItems)) LMatched = true;
  }
  const int LFlags = IndexOfText(LTokens, "FLAGS");
  if (LFlags >= 0 && LFlags + 1 < LTokens.Count()) {
    ParseMessageFlagString(LTokens.Get(LFlags + 1), LS.Flags);
    LTokens.Delete(LFlags + 1);
    LTokens.Delete(LFlags);
    if (InList("FLAGS", AExpectedItems)) LMatched = true;
  }
  if (AExpectedItems.empty()) {
    // With no particular item asked for, the last name and value of a complete line are reported.
    if (LS.Complete && LTokens.Count() >= 2) {
      LS.ItemName = LTokens.Get(LTokens.Count() - 2);
      LS.ItemValue = LTokens.Get(LTokens.Count() - 1);
    }
  } else {
    for (const std::string& LItem : AExpectedItems) {
      // An item whose literal follows was already moved to ItemName, so it is compared there
      // before the tokens are searched.
      if (SameText(LS.ItemName, UpperCase(LItem))) {
        LMatched = true;
        break;
      }
      const int LAt = IndexOfText(LTokens, LItem);
      if (LAt >= 0) {
        LS.ItemName = LTokens.Get(LAt);
        if (LAt + 1 < LTokens.Count()) LS.ItemValue = LTokens.Get(LAt + 1);
        LMatched = true;
        break;
      }
    }
  }
  if (!AExpectedCommand.empty() && LS.Command != AExpectedCommand) return false;
  return AExpectedItems.empty() || LMatched;
}

void TZnIMAP4::ParseLastCmdResultButAppendInfo(const std::string& AText) {
  // Picks up what follows a literal, for example UID 7) or a lone parenthesis, and adds it to the
  // FLineStruct that ParseLastCmdResult filled from the start of the line; nothing is cleared
  // here.
  std::string LText = Trim(AText);
  if (!LText.empty() && LText.front() == ')') LText = Trim(LText.substr(1));
  if (!LText.empty() && LText.back() == ')') {
    LText.pop_back();
    LText = Trim(LText);
  }
  TStringList LTokens;
  ParseIntoBrackettedQuotedAndUnquotedParts(LText, &LTokens, false);
  const int LUID = IndexOfText(LTokens, "UID");
  if (LUID >= 0 && LUID + 1 < LTokens.Count()) FLineStruct->UID = LTokens.Get(LUID + 1);
  const int LFlags = IndexOfText(LTokens, "FLAGS");
  if (LFlags >= 0 && LFlags + 1 < LTokens.Count()) ParseMessageFlagString(LTokens.Get(LFlags + 1), FLineStruct->Flags);
}

void TZnIMAP4::ParseSelectResult(TZnMailBox* AMB, const TStrings& ACmdResultDetails) {
  // Each line is tested for every key, so one line may set several values. What the server does
  // not mention keeps its cleared value.
  AMB->Clear();
  for (int I = 0; I < ACmdResultDetails.Count(); ++I) {
    const std::string LLine = ACmdResultDetails.Get(I);
    size_t LPos;
    if ((LPos = LLine.find("EXISTS")) != std::string::npos) AMB->SetTotalMsgs(StrToInt(Trim(LLine.substr(0, LPos))));
    if ((LPos = LLine.find("RECENT")) != std::string::npos) AMB->SetRecentMsgs(StrToInt(Trim(LLine.substr(0, LPos))));
    if ((LPos = LLine.find("[UIDVALIDITY")) != std::string::npos) AMB->SetUIDValidity(BetweenKeyAndBracket(LLine, LPos, 12));
    if ((LPos = LLine.find("[UIDNEXT")) != std::string::npos) AMB->SetUIDNext(BetweenKeyAndBracket(LLine, LPos, 8));
    // "[PERMANENTFLAGS" contains "FLAGS" as well, so this decides which of the two flag sets the
    // line belongs to.
    const bool LPermanent = LLine.find("[PERMANENTFLAGS") != std::string::npos;
    if (LLine.find("FLAGS") != std::string::npos) {
      const size_t LOpen = LLine.find('(');
      const size_t LClose = LLine.find(')');
      std::string LList;
      if (LOpen != std::string::npos && LClose != std::string::npos && LClose > LOpen) {
        LList = LLine.substr(LOpen + 1, LClose - LOpen - 1);
      }
      TZnMessageFlagsSet LFlags;
      ParseMessageFlagString(LList, LFlags);
      if (LPermanent) {
        AMB->SetChangeableFlags(LFlags);
      } else {
        AMB->SetFlags(LFlags);
      }
    }
    // The last argument is the key's length, 7 for "[UNSEEN"; a shorter one would leave key
    // letters in front of the number and StrToInt would fail.
    if ((LPos = LLine.find("[UNSEEN")) != std::string::npos) AMB->SetFirstUnseenMsg(StrToInt(BetweenKeyAndBracket(LLine, LPos, 7)));
    if (LLine.find("[READ-") != std::string::npos) {
      const size_t LOpen = LLine.find('[');
      const size_t LClose = LLine.find(']', LOpen);
      const std::string LCode = LLine.substr(LOpen, LClose == std::string::npos ? std::string::npos : LClose - LOpen + 1);
      // Anything other than [READ-WRITE] is treated as read-only.
      AMB->SetState(SameText(LCode, "[READ-WRITE]") ? msReadWrite : msReadOnly);
    }
    if ((LPos = LLine.find("[ALERT]")) != std::string::npos) {
      const std::string LAlert = Trim(LLine.substr(LPos + 7));
      if (!LAlert.empty()) DoAlert(LAlert);
    }
  }
}

void TZnIMAP4::ParseStatusResult(TZnMailBox* AMB, const TStrings& ACmdResultDetails) {
  if (ACmdResultDetails.Count() == 0) return;
  const std::string LLine = Trim(ACmdResultDetails.Get(0));
  const size_t LStatus = LLine.find("STATUS");
  if (LStatus == std::string::npos) return;
  const std::string LText = Trim(LLine.substr(LStatus + 6));
  const size_t LOpen = LText.find('(');
  if (LOpen == std::string::npos) return;
  // What stands between STATUS and the first parenthesis is the name: STATUS Sent (MESSAGES 3
  // UNSEEN 1) sets Name Sent, 3 messages and 1 unseen. Values that are not in the answer stay as
  // they were in AMB.
  AMB->SetName(Trim(LText.substr(0, LOpen)));
  std::string LRest = LText.substr(LOpen + 1);
  if (!LRest.empty() && LRest.back() == ')') LRest.pop_back();
  const std::vector<std::string> LWords = Words(LRest);
  for (size_t I = 0; I + 1 < LWords.size(); ++I) {
    const std::string& W = LWords[I];
    const std::string& V = LWords[I + 1];
    if (SameText(W, "MESSAGES")) {
      AMB->SetTotalMsgs(StrToInt(V));
    } else if (SameText(W, "RECENT")) {
      AMB->SetRecentMsgs(StrToInt(V));
    } else if (SameText(W, "UNSEEN")) {
      AMB->SetUnseenMsgs(StrToInt(V));
    } else if (SameText(W, "UIDNEXT")) {
      AMB->SetUIDNext(V);
    } else if (SameText(W, "UIDVALIDITY")) {
      AMB->SetUIDValidity(V);
    } else {
      // An unknown word is passed over by itself, not as a pair; its number matches no key either,
      // so the next known word is still found.
      continue;
    }
    ++I;
  }
}

void TZnIMAP4::ParseSearchResult(TZnMailBox* AMB, const TStrings& ACmdResultDetails) {
  TLongIntArray& LResult = AMB->SearchResult();
  LResult.clear();
  if (ACmdResultDetails.Count() == 0) return;
  const std::string LLine = ACmdResultDetails.Get(0);
  if (LLine.find("SEARCH") == std::string::npos) return;
  // Read in place: a SEARCH answer may hold a million numbers.
  const size_t N = LLine.size();
  // Starts at the first blank, which skips the word SEARCH; an answer without numbers leaves the
  // result empty.
  size_t I = LLine.find(' ');
  while (I != std::string::npos && I < N) {
    while (I < N && LLine[I] == ' ') ++I;
    if (I >= N) break;
    size_t LEnd = LLine.find(' ', I);
    if (LEnd == std::string::npos) LEnd = N;
    int32_t LValue = 0;
    // Ten characters is the length of 2147483647, so the quick path cannot overflow LWide; longer,
    // larger or non-numeric words are left to StrToInt.
    bool LOk = LEnd - I <= 10;
    int64_t LWide = 0;
    for (size_t J = I; LOk && J < LEnd; ++J) {
      LOk = IsDigit(LLine[J]);
      LWide = LWide * 10 + (LLine[J] - '0');
    }
    if (LOk && LWide <= INT32_MAX) {
      LValue = static_cast<int32_t>(LWide);
    } else {
      LValue = StrToInt(LLine.substr(I, LEnd - I));
    }
    LResult.push_back(LValue);
    I = LEnd;
  }
}

void TZnIMAP4::ParseExpungeResult(TZnMailBox* AMB, const TStrings& ACmdResultDetails) {
  AMB->DeletedMsgs().clear();
  for (int I = 0; I < ACmdResultDetails.Count(); ++I) {
    const std::vector<std::string> LWords = Words(ACmdResultDetails.Get(I));
    if (LWords.size() < 2) continue;
    // The numbers are kept in the order received, repeats included: each removal renumbers the
    // later messages, so 3 followed by 3 means two different ones.
    if (SameText(LWords[1], "EXPUNGE")) AMB->DeletedMsgs().push_back(StrToInt(LWords[0]));
  }
}

void TZnIMAP4::InternalParseListResult(const std::string& ACmd, TStrings* AMBList, const TStrings& ACmdResultDetails) {
  AMBList->Clear();
  TStringList LTokens;
  for (int I = 0; I < ACmdResultDetails.Count(); ++I) {
    ParseIntoBrackettedQuotedAndUnquotedParts(ACmdResultDetails.Get(I), &LTokens, false);
    // Keyword, attributes, separator and name make four tokens, as in LIST (\HasNoChildren) "/"
    // INBOX; shorter lines and other replies are skipped.
    if (LTokens.Count() <= 3 || !SameText(LTokens.Get(0), ACmd)) continue;
    const std::string LSeparator = Trim(LTokens.Get(LTokens.Count() - 2));
    // NIL or empty means that names have no hierarchy, kept as a NUL character. Each matching line
    // sets this again, so the last one counts.
    FMailBoxSeparator = LSeparator.empty() || SameText(LSeparator, "NIL") ? '\0' : LSeparator[0];
    AMBList->Add(DoMUTFDecode(Trim(LTokens.Get(LTokens.Count() - 1))));
  }
}

void TZnIMAP4::ParseListResult(TStrings* AMBList, const TStrings& ACmdResultDetails) {
  InternalParseListResult("LIST", AMBList, ACmdResultDetails);
}

void TZnIMAP4::ParseLSubResult(TStrings* AMBList, const TStrings& ACmdResultDetails) {
  InternalParseListResult("LSUB", AMBList, ACmdResultDetails);
}

void TZnIMAP4::ParseMessageFlagString(const std::string& AFlagsList, TZnMessageFlagsSet& VFlags) {
  VFlags = TZnMessageFlagsSet();
  for (const std::string& LWord : Words(AFlagsList)) {
    // Relies on MessageFlags being ordered like the enumeration. Words that match no entry, such
    // as keywords, are ignored, and the old content of VFlags has been replaced.
    for (int F = mfAnswered; F <= mfRecent; ++F) {
      if (SameText(LWord, MessageFlags[F])) VFlags.Include(static_cast<TZnMessageFlags>(F));
    }
  }
}

void TZnIMAP4::ParseMailBoxAttributeString(const std::string& AAttributesList, TZnMailBoxAttributesSet& VAttributes) {
  VAttributes = TZnMailBoxAttributesSet();
  for (const std::string& LWord : Words(AAttributesList)) {
    // Works like the message flags: the table has to follow the order from maNoinferiors to
    // maUnmarked.
    for (int A = maNoinferiors; A <= maUnmarked; ++A) {
      if (SameText(LWord, MailBoxAttributes[A])) VAttributes.Include(static_cast<TZnMailBoxAttributes>(A));
    }
  }
}

void TZnIMAP4::ParseEnvelopeResult(TZnMessage* AMsg, const std::string& ACmdResultStr) {
  // The fields in order: date, subject, from, sender, reply-to, to, cc, bcc, in-reply-to,
  // message-id; each NIL, a string or a list of addresses.
  std::string LText = Trim(ACmdResultStr);
  if (!LText.empty() && LText.front() == '(') {
    const size_t LClose = MatchBracket(LText, 0);
    // The outer parentheses are removed only if the first one closes at the very end; otherwise
    // the text is a sequence of fields that merely starts with a list.
    if (LClose == LText.size() - 1) {
      LText = LText.substr(1, LText.size() - 2);
    } else if (LClose == std::string::npos) {
      LText.erase(0, 1);  // cut short: the fields that are there
    }
  }
  size_t LPos = 0;
  TEnvToken LFields[10];
  // For a short envelope the remaining fields are kEnd and are treated like NIL.
  for (TEnvToken& LField : LFields) LField = NextEnvToken(LText, LPos);
  AMsg->SetDate(0);
  if (LFields[0].Kind == TEnvToken::kString) {
    try {
      AMsg->SetDate(GMTToLocalDateTime(LFields[0].Value));
    } catch (const EConvertError&) {
      AMsg->SetDate(0);
    }
  }
  // Encoded words (RFC 2047) are decoded as the header reader decodes them.
  AMsg->SetSubject(LFields[1].Kind == TEnvToken::kString ? DecodeHeader(LFields[1].Value) : std::string());
  TZnEMailAddressList* LLists[] = {&AMsg->FromList(), nullptr, &AMsg->ReplyTo(), &AMsg->Recipients(),
                                   &AMsg->CCList(), &AMsg->BccList()};
  for (int I = 0; I < 6; ++I) {
    if (LLists[I] == nullptr) continue;
    LLists[I]->Clear();
    if (LFields[2 + I].Kind == TEnvToken::kList) ParseEnvelopeAddressList(LFields[2 + I].Value, LLists[I]);
  }
  TZnEMailAddressItem& LSender = AMsg->Sender();
  LSender.SetName(std::string());
  LSender.SetAddress(std::string());
  if (LFields[3].Kind == TEnvToken::kList) {
    size_t LInner = 0;
    // Of several senders the first is taken, since Sender holds one address.
    const TEnvToken LFirst = NextEnvToken(LFields[3].Value, LInner);
    if (LFirst.Kind == TEnvToken::kList) ParseEnvelopeAddress(LFirst.Value, &LSender);
  }
  if (LFields[8].Kind == TEnvToken::kString) AMsg->SetInReplyTo(LFields[8].Value);
  AMsg->SetMsgId(LFields[9].Kind == TEnvToken::kString ? Trim(LFields[9].Value) : std::string());
}

}  // namespace Zarn
