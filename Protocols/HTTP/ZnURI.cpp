/*
 * Splits URI text into fields and joins the fields back into text, with percent-encoding and
 * decoding beside it. SetURI empties the fields, takes off scheme and authority when there is a
 * scheme, and hands the rest to SplitPathAndQuery; a bookmark is cut from the document or the
 * parameters last. GetFullURI joins the fields as they stand, so Params must bring its own "?" and
 * Path its own leading "/".
 */
#include <Zarn/Protocols/HTTP/ZnURI.h>

#include <algorithm>
#include <string_view>

#include <Zarn/Protocols/HTTP/ZnResourceStringsHTTP.h>

namespace Zarn {

namespace {

bool IsAlpha(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }
bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// RFC 3986's scheme: a letter, then letters, digits, "+", "-" and ".". Text before a
// "://" that is no scheme ('a?b=http://c') is part of a relative reference.
bool IsScheme(const std::string& AText) {
  if (AText.empty() || !IsAlpha(AText[0])) return false;
  for (char C : AText) {
    if (!IsAlpha(C) && !IsDigit(C) && C != '+' && C != '-' && C != '.') return false;
  }
  return true;
}

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

void AppendEscaped(std::string& VResult, unsigned char AByte) {
  static constexpr char CHex[] = "0123456789ABCDEF";
  VResult += '%';
  VResult += CHex[AByte >> 4];
  VResult += CHex[AByte & 0x0F];
}

// Where the path of a path-and-query text ends: at the query (its "?", or the first "="
// when there is none, as the split reads it) or at the fragment.
size_t PathEnd(const std::string& AText) {
  size_t LEnd = AText.find('?');
  if (LEnd == std::string::npos) LEnd = AText.find('=');
  return std::min(LEnd, AText.find('#'));
}

// Turns "\" into "/" in the path only: a query or fragment keeps its backslashes.
void NormalizePathPart(std::string& VText) {
  const size_t LEnd = std::min(PathEnd(VText), VText.size());
  std::string LPath = VText.substr(0, LEnd);
  TZnURI::NormalizePath(LPath);
  VText.replace(0, LEnd, LPath);
}

}  // namespace

TZnURI::TZnURI(const std::string& AURI) {
  if (!AURI.empty()) SetURI(AURI);
}

// FURI is left alone, because SetURI stores the new text there before it calls this.
void TZnURI::Clear() {
  FProtocol.clear();
  FUsername.clear();
  FPassword.clear();
  FHost.clear();
  FPort.clear();
  FPath.clear();
  FDocument.clear();
  FParams.clear();
  FBookmark.clear();
  FIPVersion = Zn_IPv4;
}

// The delimiter stays in Params, since GetFullURI adds none. With AAbsolute, "a/b/c.htm?x=1" has
// its query at 9 and the last slash before it at 3, which gives "/a/b/", "c.htm" and "?x=1". The
// slash is searched backwards from the query, so one inside the query does not lengthen the path.
void TZnURI::SplitPathAndQuery(const std::string& AText, bool AAbsolute) {
  size_t LQuery = AText.find('?');
  if (LQuery == std::string::npos) LQuery = AText.find('=');
  const size_t LSlash = LQuery != std::string::npos ? (LQuery == 0 ? std::string::npos : AText.rfind('/', LQuery))
                                                    : AText.rfind('/');
  const size_t LPathLength = LSlash == std::string::npos ? 0 : LSlash + 1;
  if (AAbsolute) {
    FPath = "/" + AText.substr(0, LPathLength);
  } else {
    FPath = AText.substr(0, LPathLength);
    // A relative path is kept without its leading slash: "/a/b" gives Path "a/" and Document "b".
    if (!FPath.empty() && FPath[0] == '/') FPath.erase(0, 1);
  }
  if (LQuery != std::string::npos) {
    FDocument = AText.substr(0, LQuery);
    FParams = AText.substr(LQuery);
  } else {
    FDocument = AText;
  }
  FDocument.erase(0, LPathLength);
}

void TZnURI::SetURI(const std::string& AValue) {
  FURI = AValue;
  Clear();
  const size_t LSchemeEnd = AValue.find("://");
  if (LSchemeEnd != std::string::npos && IsScheme(AValue.substr(0, LSchemeEnd))) {
    FProtocol = AValue.substr(0, LSchemeEnd);
    const std::string LRest = AValue.substr(LSchemeEnd + 3);
    const size_t LAuthorityEnd = LRest.find_first_of("/?#");
    std::string LAuthority = LRest.substr(0, LAuthorityEnd);
    std::string LWork;
    if (LAuthorityEnd != std::string::npos) LWork = LRest.substr(LRest[LAuthorityEnd] == '/' ? LAuthorityEnd + 1 : LAuthorityEnd);

    if (const size_t LAt = LAuthority.rfind('@'); LAt != std::string::npos) {
      const std::string LUserInfo = LAuthority.substr(0, LAt);
      LAuthority.erase(0, LAt + 1);
      const size_t LColon = LUserInfo.find(':');
      FUsername = LUserInfo.substr(0, LColon);
      // A password without a user name is not kept: ":pw@h" leaves both fields empty.
      if (!FUsername.empty() && LColon != std::string::npos) FPassword = LUserInfo.substr(LColon + 1);
    }
    const size_t LOpen = LAuthority.find('[');
    const size_t LClose = LOpen == std::string::npos ? std::string::npos : LAuthority.find(']', LOpen);
    // "[::1]:8080" gives Host "::1" and Port "8080". The port's colon is looked for after the "]",
    // since the address has colons of its own, and FIPVersion tells GetFullURI to put the brackets
    // back. A "[" that is never closed takes the other branch.
    if (LClose != std::string::npos) {
      FHost = LAuthority.substr(LOpen + 1, LClose - LOpen - 1);
      const size_t LColon = LAuthority.find(':', LClose);
      FPort = LAuthority.substr(LColon == std::string::npos ? LClose + 1 : LColon + 1);
      FIPVersion = Zn_IPv6;
    } else {
      const size_t LColon = LAuthority.find(':');
      FHost = LAuthority.substr(0, LColon);
      if (LColon != std::string::npos) FPort = LAuthority.substr(LColon + 1);
    }

    // Must come before the split, which knows only "/" as a separator.
    NormalizePathPart(LWork);
    SplitPathAndQuery(LWork, true);
    // Without a query the bookmark is still at the end of the document; with one it is in Params
    // and is taken out further down.
    if (const size_t LHash = FDocument.find('#'); LHash != std::string::npos) {
      FBookmark = FDocument.substr(LHash + 1);
      FDocument.erase(LHash);
    }
  } else {
    std::string LWork = AValue;
    NormalizePathPart(LWork);
    SplitPathAndQuery(LWork, false);
  }
  if (FBookmark.empty()) {
    if (const size_t LHash = FParams.find('#'); LHash != std::string::npos) {
      FBookmark = FParams.substr(LHash + 1);
      FParams.erase(LHash);
    }
  }
}

std::string TZnURI::GetFullURI(TZnURIOptionalFieldsSet AOptionalFields) const {
  EZnURIException::IfTrue(FProtocol.empty(), RSURINoProto);
  std::string LResult = FProtocol + "://";
  if (AOptionalFields.Contains(ofAuthInfo) && !FUsername.empty()) {
    LResult += FUsername;
    if (!FPassword.empty()) LResult += ":" + FPassword;
    LResult += "@";
  }
  EZnURIException::IfTrue(FHost.empty(), RSURINoHost);
  LResult += FIPVersion == Zn_IPv6 ? "[" + FHost + "]" : FHost;
  // ":80" is the default of http only: for https and every other scheme it names a port
  // other than the default, so it stays.
  if (!FPort.empty() && !(FPort == "80" && SameText(FProtocol, "http"))) LResult += ":" + FPort;
  LResult += FPath + FDocument + FParams;
  if (AOptionalFields.Contains(ofBookmark) && !FBookmark.empty()) LResult += "#" + FBookmark;
  return LResult;
}

std::string TZnURI::URI() {
  // GetFullURI raises before the assignment, so a failed call leaves the last URI as it was.
  FURI = GetFullURI({ofAuthInfo, ofBookmark});
  return GetFullURI({});
}

std::string TZnURI::URLDecode(const std::string& ASrc) {
  std::string LResult;
  LResult.reserve(ASrc.size());
  for (size_t I = 0; I < ASrc.size(); ++I) {
    if (ASrc[I] != '%') {
      LResult += ASrc[I];
      continue;
    }
    // At a "%" that ends the text, substr gives an empty string rather than raising, and the "%"
    // is dropped. "%41" becomes 4 * 16 + 1 = 65, the letter "A".
    const std::string LDigits = ASrc.substr(I + 1, 2);
    I += LDigits.size();
    int LValue = 0;
    bool LValid = !LDigits.empty();
    for (char C : LDigits) {
      LValid = LValid && HexValue(C) >= 0;
      LValue = LValue * 16 + (LValid ? HexValue(C) : 0);
    }
    if (LValid) LResult += static_cast<char>(LValue);
  }
  return LResult;
}

// "%" is escaped too, so encoding twice changes the text again: "a b" becomes "a%20b", then
// "a%2520b".
std::string TZnURI::PathEncode(const std::string& ASrc) {
  static constexpr std::string_view CUnsafe = "*#%<>+ []";
  std::string LResult;
  LResult.reserve(ASrc.size());
  for (char C : ASrc) {
    const auto LByte = static_cast<unsigned char>(C);
    if (CUnsafe.find(C) != std::string_view::npos || LByte < 32 || LByte >= 127) {
      AppendEscaped(LResult, LByte);
    } else {
      LResult += C;
    }
  }
  return LResult;
}

// Unlike in PathEncode, "+" passes unchanged; "=", "&" and "?" do as well, so the query keeps its
// structure.
std::string TZnURI::ParamsEncode(const std::string& ASrc) {
  static constexpr std::string_view CUnsafe = "*#%<> []";
  std::string LResult;
  LResult.reserve(ASrc.size());
  for (char C : ASrc) {
    const auto LByte = static_cast<unsigned char>(C);
    if (CUnsafe.find(C) != std::string_view::npos || LByte < 33 || LByte > 126) {
      AppendEscaped(LResult, LByte);
    } else {
      LResult += C;
    }
  }
  return LResult;
}

// The split comes first, so the "#" before a bookmark is gone before the encoders would escape it.
// The result has neither bookmark nor user information, because URI leaves both out.
std::string TZnURI::URLEncode(const std::string& ASrc) {
  TZnURI LURI(ASrc);
  LURI.SetPath(PathEncode(LURI.Path()));
  LURI.SetDocument(PathEncode(LURI.Document()));
  LURI.SetParams(ParamsEncode(LURI.Params()));
  return LURI.URI();
}

void TZnURI::NormalizePath(std::string& APath) {
  for (char& C : APath) {
    if (C == '\\') C = '/';
  }
}

}  // namespace Zarn
