#include <Zarn/Protocols/Mail/ZnCoderHeader.h>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <array>
#include <bitset>
#include <span>

#include <Zarn/Protocols/Foundation/ZnCoderMIME.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>

namespace Zarn {

namespace {

constexpr char cHex[] = "0123456789ABCDEF";
constexpr int cMaxEncodedWord = 75;

bool IsHeaderBlank(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

bool IsUTF8Name(const std::string& ACharSet) { return SameText(ACharSet, "UTF-8"); }

/// The length of the character that starts at AIndex: a whole UTF-8 sequence when AUTF8
/// (a stray or cut-short sequence counts byte by byte), else one byte.
size_t CharLength(const std::string& AText, size_t AIndex, bool AUTF8) {
  if (!AUTF8) return 1;
  const auto LLead = static_cast<uint8_t>(AText[AIndex]);
  size_t LLength = LLead >= 0xF0 && LLead <= 0xF7 ? 4 : LLead >= 0xE0 ? 3 : LLead >= 0xC0 ? 2 : 1;
  if (LLead >= 0xF8) LLength = 1;
  size_t N = 1;
  while (N < LLength && AIndex + N < AText.size() && (static_cast<uint8_t>(AText[AIndex + N]) & 0xC0) == 0x80) ++N;
  return N;
}

/// Base64 with fill characters, no line breaks.
std::string Base64(const std::string& ABytes) {
  static const TZnEncoderMIME GEncoder;
  return GEncoder.EncodeZnBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(ABytes.data()), ABytes.size()));
}

/// Base64 as the line-by-line decoder reads it: characters outside the alphabet are
/// skipped, a last group of fewer than four characters is dropped.
std::string UnBase64(const std::string& AText) {
  TStringStream LOut;
  TZnDecoderMIMELineByLine LDecoder;
  LDecoder.DecodeBegin(&LOut);
  LDecoder.Decode(AText);
  LDecoder.DecodeEnd();
  return LOut.DataString();
}

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

/// The Q form's text: "_" is a blank, "=" and two hexadecimal digits a byte; anything
/// else, a malformed "=" sequence included, stays as it is.
std::string UnQ(const std::string& AText) {
  std::string LResult;
  LResult.reserve(AText.size());
  for (size_t I = 0; I < AText.size(); ++I) {
    const char C = AText[I];
    if (C == '_') {
      LResult += ' ';
    } else if (C == '=' && I + 2 < AText.size() && HexValue(AText[I + 1]) >= 0 && HexValue(AText[I + 2]) >= 0) {
      LResult += static_cast<char>(HexValue(AText[I + 1]) * 16 + HexValue(AText[I + 2]));
      I += 2;
    } else {
      LResult += C;
    }
  }
  return LResult;
}

/// Finds the prefixes of decodable encoded words ("=?ISO", "=?WINDOWS", "=?KOI8",
/// "=?UTF-8?") in the upper-cased text, each searched again only once the search has passed
/// its last place, so a long header is read in linear time.
class TEncodedWordFinder {
public:
  explicit TEncodedWordFinder(const std::string& AUpper) : FUpper(AUpper) {}
  /// The first prefix at or after AFrom; npos when none.
  size_t Next(size_t AFrom) {
    size_t LBest = std::string::npos;
    for (size_t I = 0; I < cStarts.size(); ++I) {
      if (FNext[I] != std::string::npos && (!FSearched[I] || FNext[I] < AFrom)) {
        FNext[I] = FUpper.find(cStarts[I], AFrom);
        FSearched[I] = true;
      }
      if (FNext[I] < LBest) LBest = FNext[I];
    }
    return LBest;
  }

private:
  static constexpr std::array<const char*, 4> cStarts = {"=?ISO", "=?WINDOWS", "=?KOI8", "=?UTF-8?"};
  const std::string& FUpper;
  std::array<size_t, 4> FNext = {0, 0, 0, 0};
  std::array<bool, 4> FSearched = {false, false, false, false};
};

/// A search for APattern (or, with AAnyOf, for any of its characters) that reuses its last
/// answer while that answer still lies ahead, so repeated searches onward read the text once.
class TCachedFind {
public:
  TCachedFind(const std::string& AText, const char* APattern, bool AAnyOf = false)
      : FText(AText), FPattern(APattern), FAnyOf(AAnyOf) {}
  size_t Find(size_t AFrom) {
    if (FSearched && AFrom >= FFrom && (FResult == std::string::npos || FResult >= AFrom)) return FResult;
    FSearched = true;
    FFrom = AFrom;
    FResult = FAnyOf ? FText.find_first_of(FPattern, AFrom) : FText.find(FPattern, AFrom);
    return FResult;
  }

private:
  const std::string& FText;
  const char* FPattern;
  bool FAnyOf;
  bool FSearched = false;
  size_t FFrom = 0;
  size_t FResult = std::string::npos;
};

struct TEncodeRun {
  const std::string& FPrefix;
  bool FQ;
  bool FUTF8;
  std::bitset<256> FQuote;

  /// The encoded words of ARun: folds before a piece that would make a word longer than 75
  /// characters, never inside a character.
  std::string Encode(const std::string& ARun) const {
    const int LStart = static_cast<int>(FPrefix.size()) + 2;
    std::string LResult = FPrefix;
    int LCounter = LStart;
    std::string LPending;  // base64: the bytes of the current word
    auto Fold = [&]() {
      LResult += "?=\r\n ";
      LResult += FPrefix;
      LCounter = LStart;
    };
    for (size_t I = 0; I < ARun.size();) {
      const size_t N = CharLength(ARun, I, FUTF8);
      if (FQ) {
        std::string LPiece;
        for (size_t K = I; K < I + N; ++K) {
          const auto B = static_cast<uint8_t>(ARun[K]);
          if (B == ' ')
            LPiece += '_';
          else if (FQuote.test(B)) {
            LPiece += '=';
            LPiece += cHex[B >> 4];
            LPiece += cHex[B & 15];
          } else
            LPiece += static_cast<char>(B);
        }
        if (LCounter > LStart && LCounter + static_cast<int>(LPiece.size()) > cMaxEncodedWord) Fold();
        LResult += LPiece;
        LCounter += static_cast<int>(LPiece.size());
      } else {
        const int LWouldBe = LStart + static_cast<int>((LPending.size() + N + 2) / 3 * 4);
        if (!LPending.empty() && LWouldBe > cMaxEncodedWord) {
          LResult += Base64(LPending);
          LPending.clear();
          Fold();
        }
        LPending.append(ARun, I, N);
      }
      I += N;
    }
    if (!FQ) LResult += Base64(LPending);
    LResult += "?=";
    return LResult;
  }
};

}  // namespace

std::string EncodeHeader(const std::string& Header, const std::string& Specials, char HeaderEncoding,
                         TTransfer TransferHeader, const std::string& MimeCharSet) {
  const std::string S = TransferHeader == iso2022jp ? Encode2022JP(Header) : Header;
  if (HeaderEncoding == '8') return S;
  std::bitset<256> LNeed;
  for (int C = 0; C < 32; ++C) LNeed.set(C);
  for (int C = 127; C < 256; ++C) LNeed.set(C);
  for (char C : Specials) LNeed.set(static_cast<uint8_t>(C));
  std::bitset<256> LQuote = LNeed;
  LQuote.set('?').set('=').set('_');
  // A comma or a double quote inside a word would be a fold point (or open a quoted string)
  // for the header folder, which would split the word across lines.
  LQuote.set(',').set('"');
  // Text that already reads as encoded words is encoded itself, "=" included, so that a
  // reader gives back the literal text.
  if (DecodeHeader(Header) != Header) LNeed.set('=');
  const std::string LPrefix = std::string("=?") + MimeCharSet + "?" + HeaderEncoding + "?";
  const TEncodeRun LRun{LPrefix, UpCase(HeaderEncoding) == 'Q', IsUTF8Name(MimeCharSet), LQuote};

  auto NeedsEncoding = [&](size_t AFrom, size_t ATo) {
    for (size_t K = AFrom; K < ATo; ++K)
      if (LNeed.test(static_cast<uint8_t>(S[K]))) return true;
    return false;
  };
  std::string LResult;
  LResult.reserve(S.size() + 16);
  size_t I = 0;
  const size_t N = S.size();
  while (I < N) {
    size_t LWordStart = I;
    while (LWordStart < N && IsHeaderBlank(S[LWordStart])) ++LWordStart;
    size_t LWordEnd = LWordStart;
    while (LWordEnd < N && !IsHeaderBlank(S[LWordEnd])) ++LWordEnd;
    if (LWordStart == LWordEnd || !NeedsEncoding(LWordStart, LWordEnd)) {
      LResult.append(S, I, LWordEnd - I);  // a plain word with its whitespace, or trailing whitespace
      I = LWordEnd;
      continue;
    }
    // A run: this word and every following word that needs encoding, with the whitespace
    // between them.
    LResult.append(S, I, LWordStart - I);
    size_t LRunEnd = LWordEnd;
    for (;;) {
      size_t LNextStart = LRunEnd;
      while (LNextStart < N && IsHeaderBlank(S[LNextStart])) ++LNextStart;
      size_t LNextEnd = LNextStart;
      while (LNextEnd < N && !IsHeaderBlank(S[LNextEnd])) ++LNextEnd;
      if (LNextStart == LNextEnd || !NeedsEncoding(LNextStart, LNextEnd)) break;
      LRunEnd = LNextEnd;
    }
    LResult += LRun.Encode(S.substr(LWordStart, LRunEnd - LWordStart));
    I = LRunEnd;
  }
  return LResult;
}

std::string EncodeAddressItem(TZnEMailAddressItem* EmailAddr, char HeaderEncoding, TTransfer TransferHeader,
                              const std::string& MimeCharSet, bool AUseAddressForNameIfNameMissing) {
  const std::string& LAddress = EmailAddr->Address();
  EZnEmailParseError::IfTrue(ZnHasLineBreakOrNul(LAddress),
                             RSEMailAddressUnsafe);
  if (AUseAddressForNameIfNameMissing && EmailAddr->Name().empty()) EmailAddr->SetName(LAddress);
  const std::string& LName = EmailAddr->Name();
  if (LName.empty()) return LAddress;
  bool LOutside = false;
  for (char C : LName)
    if (static_cast<uint8_t>(C) < 32 || static_cast<uint8_t>(C) > 126) LOutside = true;
  std::string LText;
  if (LOutside) {
    LText = EncodeHeader(LName, "()[]<>:;.,@\\\"", HeaderEncoding, TransferHeader, MimeCharSet);
  } else {
    LText.reserve(LName.size() + 2);
    LText.push_back('"');
    for (char C : LName) {
      if (C == '\\' || C == '"') LText.push_back('\\');
      LText.push_back(C);
    }
    LText.push_back('"');
  }
  return Format("%s <%s>", LText, LAddress);
}

std::string EncodeAddress(TZnEMailAddressList* EmailAddr, char HeaderEncoding, TTransfer TransferHeader,
                          const std::string& MimeCharSet, bool AUseAddressForNameIfNameMissing) {
  std::string LResult;
  if (!EmailAddr) return LResult;
  for (int I = 0; I < EmailAddr->Count(); ++I) {
    if (I > 0) LResult += ", ";
    LResult += EncodeAddressItem(EmailAddr->Items(I), HeaderEncoding, TransferHeader, MimeCharSet,
                                 AUseAddressForNameIfNameMissing);
  }
  return LResult;
}

std::string DecodeHeader(const std::string& Header) {
  std::string LResult;
  LResult.reserve(Header.size());
  const std::string LUpper = UpperCase(Header);
  size_t LCopied = 0;     // Header[0, LCopied) has been written to LResult
  bool LLastDecoded = false;
  size_t LSearch = 0;
  TEncodedWordFinder LFinder(LUpper);
  TCachedFind LBlanks(Header, " \t\r\n", true), LQuestions(Header, "?"), LEnds(Header, "?=");
  for (;;) {
    const size_t A = LFinder.Next(LSearch);
    if (A == std::string::npos) break;
    LSearch = A + 1;
    // A word holds no whitespace: every part must lie before the next blank.
    const size_t LBlank = LBlanks.Find(A);
    const size_t LQ1 = LQuestions.Find(A + 5);
    if (LQ1 == std::string::npos || LQ1 + 2 >= Header.size() || LQ1 > LBlank) continue;
    const size_t LQ2 = LQuestions.Find(LQ1 + 2);
    if (LQ2 == std::string::npos || LQ2 > LBlank) continue;
    const size_t LEnd = LEnds.Find(LQ2 + 1);
    if (LEnd == std::string::npos || LEnd > LBlank) continue;
    const std::string LCharSet = Header.substr(A + 2, LQ1 - A - 2);
    const char LLetter = Header[LQ1 + 1];
    const std::string LText = Header.substr(LQ2 + 1, LEnd - LQ2 - 1);
    std::string LDecoded = UpCase(LLetter) == 'Q' ? UnQ(LText) : UnBase64(LText);
    if (SameText(LCharSet, "ISO-2022-JP")) LDecoded = Decode2022JP(LDecoded);
    // Adjacent encoded words join without the whitespace between them.
    bool LOnlyBlanks = LLastDecoded;
    for (size_t K = LCopied; K < A && LOnlyBlanks; ++K) LOnlyBlanks = IsHeaderBlank(Header[K]);
    if (!LOnlyBlanks) LResult.append(Header, LCopied, A - LCopied);
    LResult += LDecoded;
    LCopied = LEnd + 2;
    LSearch = LCopied;  // the decoded bytes are never read again as encoded words
    LLastDecoded = true;
  }
  LResult.append(Header, LCopied, std::string::npos);
  std::erase(LResult, '\0');
  return LResult;
}

void DecodeAddress(TZnEMailAddressItem* EMailAddr) {
  if (EMailAddr) EMailAddr->SetName(DecodeHeader(EMailAddr->Name()));
}

void DecodeAddresses(const std::string& AEMails, TZnEMailAddressList* EMailAddr) {
  if (!EMailAddr) return;
  EMailAddr->SetEMailAddresses(AEMails);
  for (int I = 0; I < EMailAddr->Count(); ++I) DecodeAddress(EMailAddr->Items(I));
}

// ---------------------------------------------------------------------------------------
// ISO-2022-JP

namespace {

/// JIS X 0208 codes of the half-width katakana 0xA1..0xDF (JIS X 0201).
constexpr uint16_t cKanaToJIS[63] = {
    0x2123, 0x2156, 0x2157, 0x2122, 0x2126, 0x2572, 0x2521, 0x2523, 0x2525, 0x2527, 0x2529, 0x2563, 0x2565,
    0x2567, 0x2543, 0x213C, 0x2522, 0x2524, 0x2526, 0x2528, 0x252A, 0x252B, 0x252D, 0x252F, 0x2531, 0x2533,
    0x2535, 0x2537, 0x2539, 0x253B, 0x253D, 0x253F, 0x2541, 0x2544, 0x2546, 0x2548, 0x254A, 0x254B, 0x254C,
    0x254D, 0x254E, 0x254F, 0x2552, 0x2555, 0x2558, 0x255B, 0x255E, 0x255F, 0x2560, 0x2561, 0x2562, 0x2564,
    0x2566, 0x2568, 0x2569, 0x256A, 0x256B, 0x256C, 0x256D, 0x256F, 0x2573, 0x212B, 0x212C};

/// The voiced form of a katakana code; 0 when there is none.
uint16_t VoicedKana(uint16_t ACode) {
  if (ACode == 0x2526) return 0x2574;  // u -> vu
  if ((ACode >= 0x252B && ACode <= 0x2548 && ACode != 0x2543) || (ACode >= 0x254F && ACode <= 0x255B)) {
    // ka, sa, ta rows and the ha row: the voiced form follows the plain one.
    if (ACode >= 0x254F && (ACode - 0x254F) % 3 != 0) return 0;
    return static_cast<uint16_t>(ACode + 1);
  }
  return 0;
}

}  // namespace

std::string Encode2022JP(const std::string& S) {
  std::string LResult;
  LResult.reserve(S.size() + 8);
  bool LKanji = false;
  auto Put2 = [&](uint16_t ACode) {
    if (!LKanji) {
      LResult += "\x1B$B";
      LKanji = true;
    }
    LResult += static_cast<char>(ACode >> 8);
    LResult += static_cast<char>(ACode & 0xFF);
  };
  const size_t N = S.size();
  for (size_t I = 0; I < N; ++I) {
    const auto B = static_cast<uint8_t>(S[I]);
    if (B < 0x80) {
      if (LKanji) {
        LResult += "\x1B(B";
        LKanji = false;
      }
      LResult += static_cast<char>(B);
    } else if ((B >= 0x81 && B <= 0x9F) || (B >= 0xE0 && B <= 0xEF)) {
      if (I + 1 >= N) break;
      const auto T = static_cast<uint8_t>(S[I + 1]);
      if (T < 0x40 || T == 0x7F || T > 0xFC) continue;  // no JIS code: the lead byte gives nothing
      ++I;
      int J1 = ((B >= 0xE0 ? B - 0x40 : B) - 0x81) * 2 + 0x21;
      int J2;
      if (T >= 0x9F) {
        ++J1;
        J2 = T - 0x9F + 0x21;
      } else {
        J2 = T - 0x40 + 0x21 - (T > 0x7F ? 1 : 0);
      }
      Put2(static_cast<uint16_t>(J1 << 8 | J2));
    } else if (B >= 0xA1 && B <= 0xDF) {
      uint16_t LCode = cKanaToJIS[B - 0xA1];
      if (I + 1 < N) {
        const auto LMark = static_cast<uint8_t>(S[I + 1]);
        const uint16_t LVoiced = VoicedKana(LCode);
        if (LMark == 0xDE && LVoiced != 0) {
          LCode = LVoiced;
          ++I;
        } else if (LMark == 0xDF && LVoiced > 0x254F && LVoiced <= 0x255C) {
          LCode = static_cast<uint16_t>(LVoiced + 1);
          ++I;
        }
      }
      Put2(LCode);
    } else if (B >= 0xF0 && B <= 0xFC) {
      ++I;  // user-defined area: skipped with its trail byte
    }
    // 0x80, 0xA0 and 0xFD..0xFF are dropped.
  }
  if (LKanji) LResult += "\x1B(B";
  return LResult;
}

std::string Decode2022JP(const std::string& S) {
  std::string LResult;
  LResult.reserve(S.size());
  bool LKanji = false;
  const size_t N = S.size();
  for (size_t I = 0; I < N;) {
    if (S[I] == '\x1B') {
      if (I + 2 < N && S[I + 1] == '$' && S[I + 2] == 'B')
        LKanji = true;
      else if (I + 2 < N && S[I + 1] == '(' && S[I + 2] == 'B')
        LKanji = false;
      I += 3;  // any other sequence of two characters is skipped
      continue;
    }
    if (!LKanji) {
      LResult += S[I++];
      continue;
    }
    if (I + 1 >= N) break;  // a single byte left in two-byte mode
    const int J1 = static_cast<uint8_t>(S[I]);
    const int J2 = static_cast<uint8_t>(S[I + 1]);
    I += 2;
    LResult += static_cast<char>(((J1 - 1) >> 1) + (J1 <= 94 ? 113 : 177));
    LResult += static_cast<char>((J1 % 2 == 0) ? J2 + 126 : (J2 >= 96 ? J2 + 32 : J2 + 31));
  }
  return LResult;
}

}  // namespace Zarn
