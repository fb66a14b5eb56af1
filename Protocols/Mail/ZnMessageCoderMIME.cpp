/*
 * Reads and writes MIME parts of a message. A decoder starts at a boundary line or at the first
 * line of a body that is encoded as a whole; ReadHeader then gathers the part's header and sets
 * its type, and ReadBody decodes up to the next boundary and returns a decoder for the part behind
 * it. The decoders share the boundary stack of the message that owns them: ReadHeader pushes an
 * entry for a nested multipart and ReadBody pops it at the closing line, so the calls must keep
 * this order. The encoder writes base64 lines, and helpers make the boundary text and extract
 * attachment file names.
 */
#include <Zarn/Protocols/Mail/ZnMessageCoderMIME.h>

#include <cctype>
#include <chrono>
#include <random>
#include <utility>
#include <vector>

#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/Protocols/Foundation/ZnCoderBinHex4.h>
#include <Zarn/Protocols/Foundation/ZnCoderMIME.h>
#include <Zarn/Protocols/Foundation/ZnCoderQuotedPrintable.h>
#include <Zarn/Protocols/Mail/ZnCoderHeader.h>
#include <Zarn/Protocols/Mail/ZnMessage.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {

// Guards the state of the generator, which changes with each draw; the language already makes its
// one-time construction thread-safe.
std::mutex GRandomLock;

/// A uniform value in [0, 1) from one generator seeded from the clock once per process.
double RandomValue() {
  static std::mt19937_64 GGenerator(static_cast<uint64_t>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count() ^ std::random_device{}()));
  std::lock_guard<std::mutex> LGuard(GRandomLock);
  return std::uniform_real_distribution<double>(0.0, 1.0)(GGenerator);
}

}  // namespace

char TZnMIMEBoundaryStrings::GenerateRandomChar() {
  // 1 to 62, mapped onto "0".."9", "A".."Z", "a".."z".
  const int N = static_cast<int>(RandomValue() * 61 + 1.5);
  // The three ranges join without gaps: 1 gives "0", 10 gives "9", 11 gives "A", 36 gives "Z", 37
  // gives "a" and 62 gives "z".
  if (N <= 10) return static_cast<char>('0' + N - 1);
  if (N <= 36) return static_cast<char>('A' + N - 11);
  return static_cast<char>('a' + N - 37);
}

void TZnMIMEBoundaryStrings::GenerateStrings() {
  // The text is made once and then only read, so each caller gets the same boundary for the life
  // of this object.
  std::call_once(FOnce, [this] {
    std::string LBoundary;
    for (int I = 0; I < 34; ++I) LBoundary += GenerateRandomChar();
    const int P = static_cast<int>(32 * RandomValue() + 1.5);  // 1 to 33
    // The pair "=_" cannot occur in base64 or quoted-printable output, so encoded data never looks
    // like this boundary. With P at most 33, the underscore lands at index 33 at the latest, the
    // last of the 34 characters.
    LBoundary[P - 1] = '=';
    LBoundary[P] = '_';
    FBoundary = LBoundary;
  });
}

std::string TZnMIMEBoundaryStrings::ZarnMIMEBoundary() {
  GenerateStrings();
  return FBoundary;
}

TZnMIMEBoundaryStrings& ZnMIMEBoundaryStrings() {
  static TZnMIMEBoundaryStrings GHolder;
  return GHolder;
}

// ---------------------------------------------------------------------------------------
// Helpers

namespace {

bool StartsText(const std::string& AText, const std::string& APrefix) {
  return AText.size() >= APrefix.size() && SameText(AText.substr(0, APrefix.size()), APrefix);
}

// Cuts control bytes such as tab and CR as well as blanks. The unsigned comparison keeps UTF-8
// bytes of 0x80 and above, which a signed char would make negative and so trim.
std::string TrimBlanks(const std::string& AValue) {
  size_t LStart = 0, LEnd = AValue.size();
  while (LStart < LEnd && static_cast<unsigned char>(AValue[LStart]) <= ' ') ++LStart;
  while (LEnd > LStart && static_cast<unsigned char>(AValue[LEnd - 1]) <= ' ') --LEnd;
  return AValue.substr(LStart, LEnd - LStart);
}

// Changes ASCII letters only and keeps the length, so a position found in the result is also valid
// in the original text.
std::string UpperASCII(std::string AValue) {
  for (char& C : AValue)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return AValue;
}

// The value after AName (searched without case) in AHeader: cut at the closing quote when it
// starts with one, else at ";"; trimmed.
std::string ParameterAfter(const std::string& AHeader, const std::string& AName) {
  // AName must be given in upper case, because it is compared with the upper-cased header.
  const size_t P = UpperASCII(AHeader).find(AName);
  if (P == std::string::npos) return std::string();
  std::string LValue = TrimBlanks(AHeader.substr(P + AName.size()));
  if (!LValue.empty() && LValue[0] == '"') {
    // A quoted value: a backslash escapes the next character.
    std::string LOut;
    // Without a closing quote the rest of the header is the value, and a backslash as the very
    // last character is kept.
    for (size_t I = 1; I < LValue.size(); ++I) {
      if (LValue[I] == '\\' && I + 1 < LValue.size()) {
        LOut += LValue[++I];
      } else if (LValue[I] == '"') {
        break;
      } else {
        LOut += LValue[I];
      }
    }
    return LOut;
  }
  const size_t LSemi = LValue.find(';');
  if (LSemi != std::string::npos) LValue = TrimBlanks(LValue.substr(0, LSemi));
  return LValue;
}

// Gives nullptr when there is no owner or the owner is not a message, so callers test the result
// before they use it.
TZnMessage* OwnerMessage(TComponent* AOwner) { return dynamic_cast<TZnMessage*>(AOwner); }

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// A percent sign without two hex digits behind it stays as it is. "%41" becomes 4 * 16 + 1 = 65,
// the letter "A", while "%4" and "%zz" pass through unchanged.
std::string PercentDecoded(const std::string& AValue) {
  std::string LOut;
  for (size_t I = 0; I < AValue.size(); ++I) {
    if (AValue[I] == '%' && I + 2 < AValue.size() && HexValue(AValue[I + 1]) >= 0 && HexValue(AValue[I + 2]) >= 0) {
      LOut += static_cast<char>(HexValue(AValue[I + 1]) * 16 + HexValue(AValue[I + 2]));
      I += 2;
    } else {
      LOut += AValue[I];
    }
  }
  return LOut;
}

// The extended (RFC 2231) value of the parameter AName (lower case) of a header's value.
std::string ExtendedParameter(const std::string& AHeader, const std::string& AName) {
  std::vector<std::pair<std::string, std::string>> LParams;  // key (lower case), value
  size_t I = AHeader.find(';');
  while (I != std::string::npos && I < AHeader.size()) {
    ++I;
    const size_t LEq = AHeader.find('=', I);
    if (LEq == std::string::npos) break;
    std::string LKey = TrimBlanks(AHeader.substr(I, LEq - I));
    // Keys are lowered here because the lookup that follows compares them exactly.
    for (char& C : LKey) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    size_t P = LEq + 1;
    while (P < AHeader.size() && (AHeader[P] == ' ' || AHeader[P] == '\t')) ++P;
    std::string LValue;
    if (P < AHeader.size() && AHeader[P] == '"') {
      for (++P; P < AHeader.size() && AHeader[P] != '"'; ++P) {
        if (AHeader[P] == '\\' && P + 1 < AHeader.size()) ++P;
        LValue += AHeader[P];
      }
      // The search goes on behind the closing quote, so a ";" inside the quotes does not split the
      // value: filename="a;b.txt" stays one parameter.
      I = AHeader.find(';', P);
    } else {
      I = AHeader.find(';', P);
      LValue = TrimBlanks(AHeader.substr(P, I == std::string::npos ? std::string::npos : I - P));
    }
    LParams.emplace_back(LKey, LValue);
  }
  return ZnExtendedParameterValue(LParams, AName);
}

}  // namespace

// Looks for "name*" first and then for the numbered pieces "name*0", "name*1" and so on. A plain
// "name" is not considered, so an empty result tells the caller to try the ordinary form. For
// example, filename*0*=UTF-8''a%20b followed by filename*1=c.txt gives "a bc.txt".
std::string ZnExtendedParameterValue(const std::vector<std::pair<std::string, std::string>>& AParams,
                                     const std::string& AName) {
  const auto LFind = [&AParams](const std::string& AKey) -> const std::string* {
    for (const auto& L : AParams)
      if (L.first == AKey) return &L.second;
    return nullptr;
  };
  std::string LCharSet, LBytes;
  const auto LAddExtended = [&](const std::string& AValue, bool AFirst) {
    std::string LValue = AValue;
    // Only the first piece carries the prefix charset'language'. Later pieces keep their
    // apostrophes as data, and so does a first piece that lacks the second one.
    if (AFirst) {
      const size_t LQuote1 = LValue.find('\'');
      const size_t LQuote2 = LQuote1 == std::string::npos ? LQuote1 : LValue.find('\'', LQuote1 + 1);
      if (LQuote2 != std::string::npos) {
        LCharSet = LValue.substr(0, LQuote1);
        LValue.erase(0, LQuote2 + 1);
      }
    }
    LBytes += PercentDecoded(LValue);
  };
  if (const std::string* L = LFind(AName + "*")) {
    LAddExtended(*L, true);
  } else {
    // The pieces are numbered from 0 without a gap, each one parameter.
    for (size_t N = 0; N < AParams.size(); ++N) {
      // A piece whose key ends in "*" is percent-decoded, any other is taken literally, and both
      // kinds may be mixed. The first missing number ends the value: with pieces 0, 1 and 3, only
      // 0 and 1 are used.
      const std::string LKey = AName + "*" + std::to_string(N);
      if (const std::string* LExt = LFind(LKey + "*")) {
        LAddExtended(*LExt, N == 0);
      } else if (const std::string* LPlain = LFind(LKey)) {
        LBytes += *LPlain;
      } else {
        break;
      }
    }
  }
  // Without a character set the bytes are returned as they are. The same holds for a set name with
  // "?", "=" or a blank, which would break the encoded word built below. Base64 lets the value
  // itself hold any bytes there.
  if (LBytes.empty() || LCharSet.empty() || LCharSet.find_first_of("?= \t") != std::string::npos) return LBytes;
  // Through the decoder of encoded words, which knows the character sets.
  return DecodeHeader("=?" + LCharSet + "?B?" + TZnEncoderMIME().Encode(LBytes) + "?=");
}

// Takes a dot away only where two start the line: "..a" becomes ".a", but ".a" stays whole. The
// raw text branches of ReadBody differ, as they drop a single leading dot too.
std::string ZnUnstuffLine(const std::string& ALine) {
  if (ALine.size() >= 2 && ALine[0] == '.' && ALine[1] == '.') return ALine.substr(1);
  return ALine;
}

std::string ZnCleanAttachmentFilename(const std::string& AName) {
  // The name stays whole (UTF-8, blanks and all): only the path before it, control bytes
  // and a leading ".." are taken out.
  std::string LName = AName;
  // Control bytes go first, so that two dots with such a byte between them are seen as ".." by the
  // loop below.
  std::erase_if(LName, [](char C) { return static_cast<unsigned char>(C) < 0x20 || C == '\x7F'; });
  // Both separators count on every platform: "..\dir/a.txt" leaves "a.txt". "dir/" leaves nothing
  // and ends as "_", as does "...", which is first cut to ".". An empty input stays empty, so
  // callers can still tell that there was no name.
  const size_t LSlash = LName.find_last_of("/\\");
  if (LSlash != std::string::npos) LName.erase(0, LSlash + 1);
  while (LName.rfind("..", 0) == 0) LName.erase(0, 2);
  // A name that would mean this folder, or nothing, is no name to save under.
  if (!AName.empty() && (LName.empty() || LName == ".")) LName = "_";
  return LName;
}

// ---------------------------------------------------------------------------------------
// TZnMessageDecoderMIME

TZnMessageDecoderMIME::TZnMessageDecoderMIME(TComponent* AOwner) : TZnMessageDecoder(AOwner) { InitFromOwner(); }

// ALine is a body line that the caller has already taken from the source. ReadBody handles it
// before it reads any further, since otherwise the first line of the data would be lost.
TZnMessageDecoderMIME::TZnMessageDecoderMIME(TComponent* AOwner, const std::string& ALine)
    : TZnMessageDecoder(AOwner), FFirstLine(ALine), FHasFirstLine(true) {
  InitFromOwner();
}

// Copies the boundary that is on top of the stack now, so a decoder made after a push or a pop
// works with a different one. FBodyEncoded becomes true for any transfer encoding except 7bit,
// 8bit and binary; the message's own header then describes the body.
void TZnMessageDecoderMIME::InitFromOwner() {
  if (TZnMessage* LMsg = OwnerMessage(Owner())) {
    FMIMEBoundary = LMsg->MIMEBoundary().Boundary();
    const std::string& LCTE = LMsg->ContentTransferEncoding();
    FBodyEncoded = !LCTE.empty() && !SameText(LCTE, "8bit") && !SameText(LCTE, "7bit") && !SameText(LCTE, "binary");
  }
}

std::string TZnMessageDecoderMIME::GetAttachmentFilename(const std::string& AContentType,
                                                         const std::string& AContentDisposition) {
  // The extended form comes first: a mailer that writes both means it to be read.
  std::string LValue = ExtendedParameter(AContentDisposition, "filename");
  if (LValue.empty()) LValue = ExtendedParameter(AContentType, "name");
  if (LValue.empty()) {
    // Plain parameters may hold encoded words, hence the DecodeHeader call below; an extended
    // value has been decoded already.
    LValue = ParameterAfter(AContentDisposition, "FILENAME=");
    if (LValue.empty()) LValue = ParameterAfter(AContentType, "NAME=");
    if (LValue.empty()) return std::string();
    LValue = DecodeHeader(LValue);
  }
  return ZnCleanAttachmentFilename(LValue);
}

void TZnMessageDecoderMIME::CheckAndSetType(const std::string& AContentType, const std::string& AContentDisposition) {
  // Without a ";" find returns npos, and substr then takes the whole value.
  const std::string LDispType = TrimBlanks(AContentDisposition.substr(0, AContentDisposition.find(';')));
  const std::string LFileName = GetAttachmentFilename(AContentType, AContentDisposition);
  // A file name alone is enough to make an attachment: text/plain with "inline; filename=a.txt" is
  // stored as one, not shown as text.
  if (SameText(LDispType, "attachment") || !LFileName.empty()) {
    FPartType = mcptAttachment;
    FFilename = LFileName;
  } else if (StartsText(AContentType, "text/") || StartsText(AContentType, "multipart/")) {
    FPartType = mcptText;
  } else {
    FPartType = mcptAttachment;
  }
}

void TZnMessageDecoderMIME::ReadHeader() {
  TZnMessage* LMsg = OwnerMessage(Owner());
  // A body encoded as a whole has no part header of its own; reading lines here would swallow the
  // start of the data.
  if (FBodyEncoded) {
    if (LMsg) CheckAndSetType(LMsg->ContentType(), LMsg->ContentDisposition());
    return;
  }
  for (;;) {
    const std::string LLine = ReadLn("\n");
    if (LLine.empty()) break;
    // The message ended inside the header. The unknown type marks this, and returning here skips
    // both the boundary push and the type check.
    if (LLine == ".") {
      FPartType = mcptUnknown;
      return;
    }
    // A folded line loses one leading blank and is joined with a space: "Content-Type:
    // text/plain;" and then a tab with "charset=utf-8" are stored as "Content-Type=text/plain;
    // charset=utf-8". With no header line before it, the line is kept by itself.
    if (LLine[0] == '\t' || LLine[0] == ' ') {
      if (FHeaders.Count() == 0) {
        FHeaders.Add(LLine.substr(1));
      } else {
        const int LLast = FHeaders.Count() - 1;
        FHeaders.Put(LLast, FHeaders.Get(LLast) + " " + LLine.substr(1));
      }
      continue;
    }
    const size_t LColon = LLine.find(':');
    if (LColon == std::string::npos) {
      FHeaders.Add(LLine);
    } else {
      // Stored as name=value because Values looks entries up in that form.
      FHeaders.Add(TrimBlanks(LLine.substr(0, LColon)) + "=" + TrimBlanks(LLine.substr(LColon + 1)));
    }
  }
  std::string LContentType = FHeaders.Values("Content-Type");
  // A part without a type is text/plain, or message/rfc822 inside a digest.
  if (LContentType.empty() && LMsg)
    LContentType = LMsg->ResolveContentType(LContentType, LMsg->MIMEBoundary().ParentPart());
  if (StartsText(LContentType, "multipart/") && LMsg) {
    const std::string LBoundary = TZnMIMEBoundary::FindBoundary(LContentType);
    // The count of parts so far is the index that the next part added will get, which ties the new
    // boundary to this container.
    const int LIndex = LMsg->MessageParts().Count();
    if (!LBoundary.empty()) {
      LMsg->MIMEBoundary().Push(LBoundary, LIndex);
      // ReadBody of this container then stops at the first line of the inner boundary, so only the
      // text before the first inner part counts as its body.
      FMIMEBoundary = LBoundary;
    } else {
      // Without a boundary of its own the container repeats the outer one, so the stack still
      // grows by one entry for each nested multipart.
      LMsg->MIMEBoundary().Push(FMIMEBoundary, LIndex);
    }
  }
  CheckAndSetType(LContentType, FHeaders.Values("Content-Disposition"));
}

// Runs until the "." line, the closing boundary or the next boundary. Only the last of these gives
// a decoder; the first sets VMsgEnd. Text, quoted-printable and base64 are written to ABodyStream
// as the lines come in, whereas BinHex is gathered and decoded after the loop.
std::unique_ptr<TZnMessageDecoder> TZnMessageDecoderMIME::ReadBody(TStream& ABodyStream, bool& VMsgEnd) {
  VMsgEnd = false;
  TZnMessage* LMsg = OwnerMessage(Owner());
  std::string LEncoding;
  std::string LType;
  // A single-part message: the message's own header describes the body.
  if (FBodyEncoded || (LMsg && FMIMEBoundary.empty() && FHeaders.Count() == 0)) {
    if (LMsg) {
      LEncoding = LMsg->ContentTransferEncoding();
      LType = LMsg->ContentType();
    }
  } else {
    LEncoding = FHeaders.Values("Content-Transfer-Encoding");
    LType = FHeaders.Values("Content-Type");
  }
  // BinHex data may be announced by the content type alone, so that type stands in for a missing
  // transfer encoding.
  if (TrimBlanks(LEncoding).empty() && StartsText(LType, "application/mac-binhex40")) LEncoding = "binhex40";
  LEncoding = TrimBlanks(LEncoding);
  const bool LBase64 = SameText(LEncoding, "base64");
  const bool LQP = SameText(LEncoding, "quoted-printable");
  const bool LBinHex = SameText(LEncoding, "binhex40");
  const bool LBinary = SameText(LEncoding, "binary");
  std::unique_ptr<TZnDecoder> LDecoder;
  if (LBase64) {
    LDecoder = std::make_unique<TZnDecoderMIMELineByLine>();
  } else if (LQP) {
    LDecoder = std::make_unique<TZnDecoderQuotedPrintable>();
  } else if (LBinHex) {
    LDecoder = std::make_unique<TZnDecoderBinHex4>();
  }
  // Encodings without a decoder, unknown ones included, leave LDecoder null and are copied line by
  // line.
  if (LDecoder) LDecoder->DecodeBegin(&ABodyStream);

  // With an empty boundary these would be "----" and "--", but the single-part branch of the loop
  // goes on to the next line before either is compared, so such lines remain body text.
  const std::string LEndLine = "--" + FMIMEBoundary + "--";
  const std::string LNextLine = "--" + FMIMEBoundary;
  std::string LBinHexText;
  bool LFirstBinary = true;
  std::string LPending;
  bool LHavePending = false;
  std::unique_ptr<TZnMessageDecoder> LResult;
  auto LWriteRaw = [&ABodyStream](const std::string& AText) {
    if (!AText.empty()) ABodyStream.WriteBuffer(AText.data(), static_cast<int64_t>(AText.size()));
  };
  size_t LHeldEmptyLines = 0;
  auto LSinglePartLine = [&](const std::string& ALine) {
    if (LBinHex) {
      LBinHexText += ZnUnstuffLine(ALine);  // one file over all lines, decoded at the end
    } else if (LQP) {
      // The line end is handed over as well, because quoted-printable needs it to tell a soft
      // break, "=" at the end of a line, from a real one.
      LDecoder->Decode(ZnUnstuffLine(ALine) + "\r\n");
    } else if (LDecoder) {
      if (!ALine.empty()) LDecoder->Decode(ZnUnstuffLine(ALine));
    } else {
      LWriteRaw((!ALine.empty() && ALine[0] == '.' ? ALine.substr(1) : ALine) + "\r\n");
    }
  };
  for (;;) {
    std::string LLine;
    if (FHasFirstLine) {
      LLine = FFirstLine;
      FHasFirstLine = false;
    } else {
      // For binary data over a connection only CR LF ends a line, so a lone LF remains inside the
      // line as data.
      LLine = ReadLn(LBinary ? "\r\n" : "\n");
    }
    // Tested before any unstuffing: a body line that is really "." arrives as ".." and does not
    // end the message.
    if (LLine == ".") {
      VMsgEnd = true;
      break;
    }
    if (FMIMEBoundary.empty()) {
      // A single-part body: the writer ends it with an empty line, as it ends a plain body.
      // Empty lines are held back, and the last one is dropped at the message end.
      if (LLine.empty()) {
        ++LHeldEmptyLines;
        continue;
      }
      // A further text line shows that the held empty lines were not the last, so they are written
      // first to keep the order.
      for (; LHeldEmptyLines > 0; --LHeldEmptyLines) LSinglePartLine(std::string());
      LSinglePartLine(LLine);
      continue;
    }
    if (SameText(LLine, LEndLine)) {
      // Brings the enclosing boundary back to the top, which is what CheckForStart compares later
      // lines with.
      if (LMsg) LMsg->MIMEBoundary().Pop();
      break;
    }
    if (SameText(LLine, LNextLine)) {
      // The new decoder takes its boundary from the message but has no input stream yet; the
      // caller must set one before ReadHeader, or ReadLn raises.
      LResult = std::make_unique<TZnMessageDecoderMIME>(Owner());
      break;
    }
    if (LQP || (!LDecoder && !LBinary)) {
      // The line end before a boundary line belongs to the boundary (RFC 2046): a line's
      // CR LF is written only once the next body line has come.
      if (LHavePending) {
        if (LQP) {
          LDecoder->Decode(LPending + "\r\n");
        } else {
          LWriteRaw(LPending + "\r\n");
        }
      }
      // The newest line waits here until it is known what follows. The lines "a", "b" and then a
      // boundary give "a", CR LF, "b"; if the message ends instead, "b" gets its CR LF too.
      LPending = LQP ? ZnUnstuffLine(LLine) : (!LLine.empty() && LLine[0] == '.' ? LLine.substr(1) : LLine);
      LHavePending = true;
    } else if (LBinHex) {
      LBinHexText += ZnUnstuffLine(LLine);
    } else if (LBase64) {
      if (!LLine.empty()) LDecoder->Decode(ZnUnstuffLine(LLine));
    } else {  // binary: CR LF between the lines, not after the last
      // Writing the separator in front of each line but the first gives the same result as holding
      // a line back.
      if (!LFirstBinary) LWriteRaw("\r\n");
      LWriteRaw(!LLine.empty() && LLine[0] == '.' ? LLine.substr(1) : LLine);
      LFirstBinary = false;
    }
  }
  if (LHeldEmptyLines > 0) {
    // The first decrement drops one empty line, and the others are body text: after "x" and two
    // empty lines, one empty line is still written.
    for (--LHeldEmptyLines; LHeldEmptyLines > 0; --LHeldEmptyLines) LSinglePartLine(std::string());
  }
  if (LHavePending) {
    // Before a boundary the last line goes without its line end; at the message end with it.
    const std::string LText = VMsgEnd ? LPending + "\r\n" : LPending;
    if (LQP) {
      LDecoder->Decode(LText);
    } else {
      LWriteRaw(LText);
    }
  }
  if (LBinHex && !LBinHexText.empty()) {
    // The whole body was read: the part that follows is kept for the reader to go on with.
    try {
      LDecoder->Decode(LBinHexText);
    } catch (const EZnMissingColon& E) {
      // The exception would destroy LResult along with the other locals and the following part
      // would be lost; the caller fetches it with TakeNextAfterFormatError. Both decoder errors
      // leave as one exception type.
      FNextAfterFormatError = std::move(LResult);
      EZnMessageBinHexException::Toss(E.what());
    } catch (const EZnBinHex4Corrupt& E) {
      FNextAfterFormatError = std::move(LResult);
      EZnMessageBinHexException::Toss(E.what());
    }
  }
  // The cast holds because LBase64 is what chose this class above. Finishing must come before
  // DecodeEnd, while the decoder is still attached to ABodyStream.
  if (LBase64) static_cast<TZnDecoderMIMELineByLine*>(LDecoder.get())->FinishDecoding();
  if (LDecoder) LDecoder->DecodeEnd();
  return LResult;
}

std::unique_ptr<TZnMessageDecoder> TZnMessageDecoderInfoMIME::CheckForStart(TZnMessage* ASender, const std::string& ALine) {
  // An empty boundary stack means that no MIME body is being read, so the line is left to the
  // other kinds.
  if (!ASender || ASender->MIMEBoundary().Count() == 0) return nullptr;
  if (SameText(ALine, "--" + ASender->MIMEBoundary().Boundary())) return std::make_unique<TZnMessageDecoderMIME>(ASender);
  const std::string& LCTE = ASender->ContentTransferEncoding();
  // In a body encoded as a whole any line is accepted as the start, and it travels with the
  // decoder because it is already data. UUE and XXE are registered earlier and so see the line
  // first.
  if (SameText(LCTE, "base64") || SameText(LCTE, "quoted-printable"))
    return std::make_unique<TZnMessageDecoderMIME>(ASender, ALine);
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Encoder

void TZnMessageEncoderMIME::Encode(TStream& ASrc, TStream& ADest) {
  // Rewinds, so the whole source is encoded wherever its position was.
  ASrc.SetPosition(0);
  TZnEncoderMIME LEncoder;
  const int64_t LSize = ASrc.Size();
  int64_t LDone = 0;
  std::string LOut;
  // 57 bytes make 57 / 3 * 4 = 76 characters, the longest base64 line that MIME allows. As 57 is a
  // multiple of 3, full lines need no padding.
  uint8_t LChunk[57];
  while (LDone < LSize) {
    const int64_t LWant = std::min<int64_t>(57, LSize - LDone);
    const int64_t LGot = ASrc.Read(LChunk, LWant);
    // Ends the loop when the source delivers less than its stated size, as LDone would otherwise
    // stop growing.
    if (LGot <= 0) break;
    LDone += LGot;
    LOut += LEncoder.Encode(std::string(reinterpret_cast<const char*>(LChunk), static_cast<size_t>(LGot)));
    LOut += "\r\n";
    // Lines are handed on in blocks, so a large attachment is not one write per line.
    if (LOut.size() >= 32768) {
      // A full line takes 78 bytes with its CR LF, so a block goes out after 421 lines, at 32838
      // bytes.
      ADest.WriteBuffer(LOut.data(), static_cast<int64_t>(LOut.size()));
      LOut.clear();
    }
  }
  if (!LOut.empty()) ADest.WriteBuffer(LOut.data(), static_cast<int64_t>(LOut.size()));
}

TZnMessageEncoderInfoMIME::TZnMessageEncoderInfoMIME() {
  FMessageEncoderClass = TZnMessageEncoderClass::Of<TZnMessageEncoderMIME>("TZnMessageEncoderMIME");
}

void TZnMessageEncoderInfoMIME::InitializeHeaders(TZnMessage* AMsg) {
  // A content type that is already set is respected, so this only fills a gap.
  if (!AMsg || !AMsg->ContentType().empty()) return;
  TZnMessageParts& LParts = AMsg->MessageParts();
  // The order matters because a message can meet several of these conditions: with two text parts
  // and one attachment it becomes multipart/mixed, and with a related part as well it becomes
  // multipart/related. Without any parts the type stays empty.
  if (LParts.RelatedPartCount() > 0) {
    AMsg->SetContentType("multipart/related; type=\"multipart/alternative\"");
  } else if (LParts.AttachmentCount() > 0) {
    AMsg->SetContentType("multipart/mixed");
  } else if (LParts.TextPartCount() > 0) {
    AMsg->SetContentType("multipart/alternative");
  }
}

// Meant to run once, from the start-up routine: the tables accept duplicates, so a second call
// would add both entries again.
void RegisterMessageCoderMIME() {
  TZnMessageDecoderList::RegisterDecoder("MIME", std::make_unique<TZnMessageDecoderInfoMIME>());
  TZnMessageEncoderList::RegisterEncoder("MIME", std::make_unique<TZnMessageEncoderInfoMIME>());
}

}  // namespace Zarn
