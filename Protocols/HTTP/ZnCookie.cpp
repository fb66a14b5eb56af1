/*
 * Parses cookie text into objects, writes them back as text, and stores them in a collection that
 * can be searched by domain and name. SetCookie splits the text and LoadProperties reads the
 * attributes, each derived class adding its own after its base's; GetCookie reverses this through
 * AddCookiePieces. Besides the collection, TZnCookies keeps an index of domains, each with a list
 * of names, which AddCookie fills and FLock guards. Cookies pushed out of the index are gathered
 * while the lock is held and destroyed after it is released.
 */
#include <Zarn/Protocols/HTTP/ZnCookie.h>

#include <libpsl.h>

#include <algorithm>
#include <cmath>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Protocols/HTTP/ZnHTTPRoutines.h>
#include <Zarn/Protocols/HTTP/ZnResourceStringsHTTP.h>
#include <Zarn/System/ZnException.h>
#include <Zarn/System/ZnSysVCL.h>

namespace Zarn {

namespace {

// The expiry written for a Max-Age of 0 or less: long past, so the cookie (and the one it
// replaces) goes at the next clean-up.
constexpr const char* CExpiredDate = "Thu, 01 Jan 1970 00:00:00 GMT";

// A colon cannot occur in a host name, so text with one counts as an IPv6 address even where
// IsValidIP does not accept it.
bool IsIPAddress(const std::string& AHost) {
  return IsValidIP(AHost) || AHost.find(':') != std::string::npos;
}

// -?DIGIT+ of RFC 6265's Max-Age, as a 64-bit value.
bool TryReadMaxAge(const std::string& AText, int64_t& VValue) {
  // The sign is taken off before the digits are read and put back afterwards; VValue is left alone
  // when the text is no number.
  const bool LNegative = !AText.empty() && AText[0] == '-';
  int64_t LValue = 0;
  if (!ZnTryStrToDecimal(LNegative ? AText.substr(1) : AText, LValue)) return false;
  VValue = LNegative ? -LValue : LValue;
  return true;
}

// The HTTP date of now plus ASeconds, kept within the years a date can be written in.
std::string ExpiryFromNow(int64_t ASeconds) {
  // The limit is the number of seconds from now to the end of year 9999, so a huge Max-Age gives
  // that date instead of a year that the date format cannot hold.
  const TDateTime LNow = NowUTC();
  const double LMaxSeconds = (EncodeDate(9999, 12, 31) - LNow) * SecsPerDay;
  return TZnSys::DateTimeGMTToHttpStr(LNow + std::min(static_cast<double>(ASeconds), LMaxSeconds) / SecsPerDay);
}

std::string JoinPieces(const std::vector<std::string>& APieces) {
  std::string LResult;
  for (const std::string& LPiece : APieces) {
    if (!LResult.empty()) LResult += "; ";
    LResult += LPiece;
  }
  return LResult;
}

// An empty value adds no piece, which is how absent attributes stay out of the text.
void AddPair(std::vector<std::string>& VPieces, const std::string& AName, const std::string& AValue) {
  if (!AValue.empty()) VPieces.push_back(AName + "=" + AValue);
}

// The cast matters: where char is signed, bytes from 0x80 up are negative and would count as below
// 0x20. TAB is allowed.
bool HasControl(const std::string& AText) {
  return std::any_of(AText.begin(), AText.end(), [](char C) {
    return (static_cast<unsigned char>(C) < 0x20 && C != '\t') || C == 0x7F;
  });
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Matching

bool ZnCookieDomainMatch(const std::string& AHost, const std::string& ADomain) {
  if (ADomain.empty()) return false;
  if (SameText(AHost, ADomain)) return true;
  // An address has no parent domain, so it matches only by the equality above. The length test
  // also keeps LStart at 1 or more for the look at the character before it.
  if (IsIPAddress(AHost) || AHost.size() <= ADomain.size()) return false;
  const size_t LStart = AHost.size() - ADomain.size();
  return AHost[LStart - 1] == '.' && SameText(AHost.substr(LStart), ADomain);
}

bool ZnCookieIsPublicSuffix(const std::string& ADomain) {
  // The newer of the list built into libpsl and the system's copy, loaded once and only
  // read after that (safe from any thread).
  static const psl_ctx_t* const LList = [] {
    const psl_ctx_t* LLatest = psl_latest(nullptr);
    return LLatest ? LLatest : psl_builtin();
  }();
  // libpsl compares lower-case names, and the final dot of a fully qualified name is dropped so
  // that "co.uk." is judged like "co.uk".
  std::string LDomain = LowerCase(ADomain);
  if (!LDomain.empty() && LDomain.back() == '.') LDomain.pop_back();
  // A single label such as "com" or "localhost" counts as a suffix without a look at the list.
  if (LDomain.find('.') == std::string::npos) return true;
  // With no list to ask, only single labels are treated as suffixes.
  if (!LList) return false;
  // Without the star rule, a name is a suffix only when the list has a rule for it; the default
  // rule for unlisted top-level names concerns single labels, which were settled above.
  return psl_is_public_suffix2(LList, LDomain.c_str(), PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE) != 0;
}

bool ZnCookiePathMatch(const std::string& ARequestPath, const std::string& ACookiePath) {
  const std::string LCookiePath = ACookiePath.empty() ? std::string("/") : ACookiePath;
  if (ARequestPath == LCookiePath) return true;
  if (ARequestPath.compare(0, LCookiePath.size(), LCookiePath) != 0) return false;
  // Here the request path is longer than the cookie path, so the index is in range. Cookie path
  // "/docs" matches "/docs/a" but not "/docsearch"; "/docs/" needs no further test because its own
  // slash ends the segment.
  return LCookiePath.back() == '/' || ARequestPath[LCookiePath.size()] == '/';
}

// ---------------------------------------------------------------------------------------
// TZnCookieList

TZnCookieRFC2109* TZnCookieList::Cookies(int AIndex) const { return dynamic_cast<TZnCookieRFC2109*>(Objects(AIndex)); }

// The index uses one class for both levels: the outer list holds lists, the inner ones hold
// cookies. Asking an entry for the wrong kind gives null.
TZnCookieList* TZnCookieList::Lists(int AIndex) const { return dynamic_cast<TZnCookieList*>(Objects(AIndex)); }

// ---------------------------------------------------------------------------------------
// TZnNetscapeCookie

TZnNetscapeCookie::TZnNetscapeCookie(TCollection* ACollection) : TCollectionItem(ACollection) {}

// The derived destructors shown here make the same call first, so that an indexed cookie leaves
// the index while it is still a whole object that readers can cast. The repeated call here then
// finds FIndexed false and changes nothing.
TZnNetscapeCookie::~TZnNetscapeCookie() { UnlinkFromIndex(); }

// Takes the write lock itself. A cookie already detached from its collection returns before that,
// which is why discarded cookies can be deleted without the lock.
void TZnNetscapeCookie::UnlinkFromIndex() {
  auto* LCookies = dynamic_cast<TZnCookies*>(Collection());
  if (!LCookies) return;
  LCookies->FLock.BeginWrite();
  LCookies->RemoveFromIndexLocked(this);
  LCookies->FLock.EndWrite();
}

// Keeps the text and the parsed date in step, with 0 for no expiry. Unlike
// TZnCookieRFC2109::SetExpires, it leaves FMaxAge alone.
void TZnNetscapeCookie::StoreExpires(const std::string& AValue) {
  FExpires = AValue;
  FExpiryDate = AValue.empty() ? 0 : GMTToLocalDateTime(AValue);
}

void TZnNetscapeCookie::SetCookie(const std::string& AValue) {
  // The same text is not parsed twice, so a caller that needs a fresh parse must clear FCookieText
  // first, as Assign does.
  if (AValue == FCookieText) return;
  FCookieText = AValue;
  TStringList LParts;
  size_t LStart = 0;
  for (;;) {
    const size_t LEnd = AValue.find(';', LStart);
    const std::string LPiece = Trim(AValue.substr(LStart, LEnd == std::string::npos ? std::string::npos : LEnd - LStart));
    // An empty piece after the last ";" is dropped, but the first piece is kept even when empty,
    // so LParts[0] below exists. "a=1; Path=/;" gives "a=1" and "Path=/".
    if (!LPiece.empty() || LEnd != std::string::npos || LParts.Count() == 0) LParts.Add(LPiece);
    if (LEnd == std::string::npos) break;
    LStart = LEnd + 1;
  }
  const std::string LFirst = LParts[0];
  LParts.Delete(0);
  // Only the first "=" separates, so "a=b=c" has name "a" and value "b=c". Without one, the whole
  // piece is the name.
  const size_t LEquals = LFirst.find('=');
  FCookieName = Trim(LFirst.substr(0, LEquals));
  FValue = LEquals == std::string::npos ? std::string() : Trim(LFirst.substr(LEquals + 1));
  for (int I = 0; I < LParts.Count(); ++I) {
    const std::string LPiece = LParts[I];
    const size_t LAt = LPiece.find('=');
    // Attribute names are put in upper case for the lookups in LoadProperties, while values keep
    // their case: "Path = /Docs" becomes "PATH=/Docs".
    LParts.Put(I, LAt == std::string::npos ? UpperCase(LPiece)
                                           : UpperCase(Trim(LPiece.substr(0, LAt))) + "=" + Trim(LPiece.substr(LAt + 1)));
  }
  LoadProperties(LParts);
}

void TZnNetscapeCookie::LoadProperties(const TStrings& AParts) {
  std::string LPath = AParts.Values("PATH");
  if (!LPath.empty() && LPath.front() == '"') LPath.erase(0, 1);
  if (!LPath.empty() && LPath.back() == '"') LPath.pop_back();
  // RFC 6265 §5.2.4: a path that does not start with "/" is no path.
  FPath = LPath.empty() || LPath[0] != '/' ? std::string("/") : LPath;
  // An expiry that is no date is ignored (RFC 6265 §5.2.1): the cookie lasts the session.
  const std::string LExpires = AParts.Values("EXPIRES");
  // The old expiry goes first, so parsing new text without a usable date does not leave the
  // previous one in place.
  StoreExpires(std::string());
  if (!LExpires.empty() && GMTToLocalDateTime(LExpires) != 0) SetExpires(LExpires);
  FDomain = AParts.Values("DOMAIN");
  // One leading dot is dropped: ".example.com" is stored as "example.com", the form
  // ZnCookieDomainMatch expects.
  if (!FDomain.empty() && FDomain[0] == '.') FDomain.erase(0, 1);
  // SECURE is a bare word, so it is looked up as a whole line and not as a name with a value.
  FSecure = AParts.IndexOf("SECURE") >= 0;
}

void TZnNetscapeCookie::AddCookiePieces(std::vector<std::string>& VPieces) const {
  AddPair(VPieces, FCookieName, FValue);
  AddPair(VPieces, "path", FPath);
  if (FCookieVersion == cvNetscape) AddPair(VPieces, "expires", FExpires);
  AddPair(VPieces, "domain", FDomain);
  if (FSecure) VPieces.push_back("secure");
}

std::string TZnNetscapeCookie::GetCookie() {
  std::vector<std::string> LPieces;
  AddCookiePieces(LPieces);
  return JoinPieces(LPieces);
}

bool TZnNetscapeCookie::IsValidCookie(const std::string& AServerHost) const {
  // A cookie without a domain is refused, so the domain has to be filled in before this call.
  if (FDomain.empty() || AServerHost.empty()) return false;
  if (IsIPAddress(AServerHost)) return SameText(FDomain, AServerHost);
  // Equality comes before the suffix test, so a host that is itself a public suffix can still set
  // a cookie for itself alone.
  if (SameText(FDomain, AServerHost)) return true;
  // No host may set a cookie for a public suffix ("com", "co.uk") that others live under.
  if (ZnCookieIsPublicSuffix(FDomain)) return false;
  return ZnCookieDomainMatch(AServerHost, FDomain);
}

bool TZnNetscapeCookie::HasValidNameAndValue() const { return !HasControl(FCookieName) && !HasControl(FValue); }

void TZnNetscapeCookie::Assign(const TPersistent* ASource) {
  auto* LSource = dynamic_cast<const TZnCookieRFC2109*>(ASource);
  if (!LSource) return;
  // The text is re-parsed as the source writes it; what that text cannot carry (an expiry
  // that only a non-Netscape cookie holds, the host-only flag) is copied as it is.
  auto* LMutableSource = const_cast<TZnCookieRFC2109*>(LSource);
  // Cleared because SetCookie returns early on equal text, which would leave the fields unparsed.
  FCookieText.clear();
  // GetCookie is not const because TZnServerCookie's version renews the expiry as it writes; that
  // is what the const_cast is for.
  SetCookie(LMutableSource->GetCookie());
  FCookieText = LSource->CookieText();
  FCookieVersion = LSource->CookieVersion();
  // StoreExpires is used here so that the maximum age is copied below as a number and not worked
  // out again from the clock.
  StoreExpires(LSource->Expires());
  FDomain = LSource->Domain();
  FHostOnly = LSource->HostOnly();
  if (auto* LThis = dynamic_cast<TZnCookieRFC2109*>(this)) LThis->SetMaxAge(LSource->MaxAge());
  auto* LSource2965 = dynamic_cast<const TZnCookieRFC2965*>(LSource);
  if (auto* LThis = dynamic_cast<TZnCookieRFC2965*>(this); LThis && LSource2965) {
    LThis->FCommentURL = LSource2965->FCommentURL;
    LThis->FDiscard = LSource2965->FDiscard;
    LThis->FPortList = LSource2965->FPortList;
  }
}

// ---------------------------------------------------------------------------------------
// TZnCookieRFC2109

TZnCookieRFC2109::TZnCookieRFC2109(TCollection* ACollection) : TZnNetscapeCookie(ACollection) {
  FCookieVersion = cvRFC2109;
}

TZnCookieRFC2109::~TZnCookieRFC2109() { UnlinkFromIndex(); }

void TZnCookieRFC2109::SetExpires(const std::string& AValue) {
  if (!AValue.empty()) {
    const TDateTime LDate = GMTToLocalDateTime(AValue);
    // Both times are local, so their difference in days times the seconds in a day is the
    // remaining age; a date in the past gives a negative one. Text that is no date leaves FMaxAge
    // as it was.
    if (LDate != 0) FMaxAge = std::llround((LDate - Now()) * SecsPerDay);
  }
  TZnNetscapeCookie::SetExpires(AValue);
}

void TZnCookieRFC2109::LoadProperties(const TStrings& AParts) {
  TZnNetscapeCookie::LoadProperties(AParts);
  int64_t LMaxAge = -1;
  const bool LHasMaxAge = TryReadMaxAge(AParts.Values("MAX-AGE"), LMaxAge);
  // Overwrites the age that the base's SetExpires call may have derived from Expires, so FMaxAge
  // reflects only a real Max-Age attribute, with -1 for none.
  FMaxAge = LHasMaxAge ? LMaxAge : -1;
  FVersion = AParts.Values("VERSION");
  FComment = AParts.Values("COMMENT");
  // Must come before the Max-Age step, which fills FExpires itself. "a=1; Max-Age=60" thus becomes
  // cvNetscape and is written back with an expires date.
  if (FExpires.empty()) FCookieVersion = cvNetscape;
  // Max-Age wins over Expires (RFC 6265 §5.3); 0 or less expires the cookie at once.
  if (LHasMaxAge) {
    SetExpires(LMaxAge > 0 ? ExpiryFromNow(LMaxAge) : std::string(CExpiredDate));
    // Set again because SetExpires has just derived the age from the date, which for the long-past
    // date would be a large negative number instead of the value sent.
    FMaxAge = LMaxAge;
  }
}

void TZnCookieRFC2109::AddCookiePieces(std::vector<std::string>& VPieces) const {
  TZnNetscapeCookie::AddCookiePieces(VPieces);
  // The age is written only when there is no expiry text, so the two are not both sent.
  if (FMaxAge >= 0 && FExpires.empty()) AddPair(VPieces, "max-age", IntToStr(FMaxAge));
  AddPair(VPieces, "comment", FComment);
  AddPair(VPieces, "version", FVersion);
}

// ---------------------------------------------------------------------------------------
// TZnCookieRFC2965

TZnCookieRFC2965::TZnCookieRFC2965(TCollection* ACollection) : TZnCookieRFC2109(ACollection) {
  FCookieVersion = cvRFC2965;
}

TZnCookieRFC2965::~TZnCookieRFC2965() { UnlinkFromIndex(); }

void TZnCookieRFC2965::LoadProperties(const TStrings& AParts) {
  TZnCookieRFC2109::LoadProperties(AParts);
  FCommentURL = AParts.Values("CommentURL");
  FDiscard = AParts.IndexOf("DISCARD") >= 0;
  FPortList.clear();
  const std::string LPorts = AParts.Values("PORT");
  // Only a list in double quotes is read. For "80, 8080, 70000" in quotes the result is 80 and
  // 8080, because an entry that is no number or exceeds 65535 is skipped.
  if (LPorts.size() >= 2 && LPorts.front() == '"' && LPorts.back() == '"') {
    std::string LList = LPorts.substr(1, LPorts.size() - 2);
    while (!LList.empty()) {
      int64_t LPort = 0;
      if (ZnTryStrToDecimal(Trim(Fetch(LList, ",")), LPort) && LPort <= 65535) {
        FPortList.push_back(static_cast<int32_t>(LPort));
      }
    }
  }
  // An unquoted list is ignored, as if there were none.
  if (FPortList.empty()) FPortList.push_back(80);
}

int32_t TZnCookieRFC2965::Port(int AIndex) const {
  if (AIndex < 0 || AIndex >= static_cast<int>(FPortList.size())) EZnException::Toss(RSCookieIndexOutOfRange);
  return FPortList[static_cast<size_t>(AIndex)];
}

void TZnCookieRFC2965::SetPort(int AIndex, int32_t AValue) {
  // An index equal to the count is allowed and appends, so a list can be filled in order from its
  // end; anything beyond that raises.
  if (AIndex < 0 || AIndex > static_cast<int>(FPortList.size())) EZnException::Toss(RSCookieIndexOutOfRange);
  if (AIndex == static_cast<int>(FPortList.size())) {
    FPortList.push_back(AValue);
  } else {
    FPortList[static_cast<size_t>(AIndex)] = AValue;
  }
}

// ---------------------------------------------------------------------------------------
// TZnServerCookie

TZnServerCookie::TZnServerCookie(TCollection* ACollection) : TZnCookieRFC2109(ACollection) {
  // Set back from the base's cvRFC2109, since AddCookiePieces writes the expires attribute only
  // for cvNetscape.
  FCookieVersion = cvNetscape;
}

std::string TZnServerCookie::GetCookie() {
  // The expiry is counted from the moment of writing, so each call renews it. With FExpires
  // filled, the base then leaves out max-age.
  if (FMaxAge >= 0) {
    // The age is capped at 400 years of 365 days, which keeps the year within four digits.
    const TDateTime LExpiry = NowUTC() + static_cast<double>(std::min<int64_t>(FMaxAge, 400LL * 365 * 86400)) / SecsPerDay;
    uint16_t LYear, LMonth, LDay, LHour, LMin, LSec, LMSec;
    DecodeDateTime(LExpiry, LYear, LMonth, LDay, LHour, LMin, LSec, LMSec);
    // DayOfWeek counts from 1 and months start at 1, while both name tables start at 0.
    StoreExpires(Format("%s, %d-%s-%d %s GMT", wdays[DayOfWeek(LExpiry) - 1], LDay, monthnames[LMonth - 1], LYear,
                        Format("%.2d:%.2d:%.2d", LHour, LMin, LSec)));
  }
  return TZnCookieRFC2109::GetCookie();
}

void TZnServerCookie::AddCookiePieces(std::vector<std::string>& VPieces) const {
  TZnCookieRFC2109::AddCookiePieces(VPieces);
  if (FHttpOnly) VPieces.push_back("HttpOnly");
  AddPair(VPieces, "SameSite", FSameSite);
}

// Names other than these two are ignored.
void TZnServerCookie::AddAttribute(const std::string& AAttribute, const std::string& AValue) {
  if (SameText(AAttribute, "$PATH")) {
    FPath = AValue;
  } else if (SameText(AAttribute, "$DOMAIN")) {
    FDomain = AValue;
  }
}

// ---------------------------------------------------------------------------------------
// TZnCookies

TZnCookies::TZnCookies(TPersistent* AOwner) : TZnCookies(AOwner, CollectionItemMaker<TZnCookieRFC2109>()) {}

TZnCookies::TZnCookies(TPersistent* AOwner, TItemMaker AItemMaker) : TCollection(std::move(AItemMaker)), FOwner(AOwner) {}

// The index and the lock are members and are gone by the time TCollection's own destructor runs,
// so the cookies cannot be left for it to free.
TZnCookies::~TZnCookies() {
  // The cookies first: each leaves the index (under the lock) as it goes.
  Clear();
}

TZnCookieRFC2109* TZnCookies::Add() { return static_cast<TZnCookieRFC2109*>(TCollection::Add()); }

// The collection's item maker builds another class, so this one is created directly with the
// collection as its parent.
TZnCookieRFC2965* TZnCookies::Add2() { return new TZnCookieRFC2965(this); }

// The cookie joins the collection but not the domain index; only AddCookie puts it there.
TZnCookieRFC2109* TZnCookies::AddSrcCookie(const std::string& ACookie) {
  TZnCookieRFC2109* LCookie = Add();
  LCookie->SetCookie(ACookie);
  return LCookie;
}

// Callers must go on with the returned cookie: when one with the same domain and name is already
// indexed, it takes over the contents and ACookie is destroyed.
TZnCookieRFC2109* TZnCookies::AddCookie(TZnCookieRFC2109* ACookie) {
  std::vector<TZnNetscapeCookie*> LDiscard;
  FLock.BeginWrite();
  TZnCookieRFC2109* LResult = nullptr;
  try {
    LResult = AddCookieLocked(ACookie, LDiscard);
  } catch (...) {
    FLock.EndWrite();
    DestroyDiscarded(LDiscard);
    throw;
  }
  FLock.EndWrite();
  DestroyDiscarded(LDiscard);
  return LResult;
}

TZnCookieRFC2109* TZnCookies::AddCookieLocked(TZnCookieRFC2109* ACookie, std::vector<TZnNetscapeCookie*>& VDiscard) {
  int LDomainIndex = FCookieListByDomain.IndexOf(ACookie->Domain());
  if (LDomainIndex < 0) LDomainIndex = FCookieListByDomain.AddObject(ACookie->Domain(), new TZnCookieList());
  TZnCookieList& LDomainList = *FCookieListByDomain.Lists(LDomainIndex);
  const int LNameIndex = LDomainList.IndexOf(ACookie->CookieName());
  if (LNameIndex >= 0) {
    TZnCookieRFC2109* LStored = LDomainList.Cookies(LNameIndex);
    // Adding a cookie that is already stored under this key changes nothing; without the test it
    // would be assigned to itself and then destroyed.
    if (LStored != ACookie) {
      // The stored object is updated in place, so pointers to it stay valid and it keeps its
      // creation order for eviction.
      LStored->Assign(ACookie);
      ACookie->SetCollection(nullptr);
      VDiscard.push_back(ACookie);
    }
    return LStored;
  }
  if (ACookie->Collection() != this) ACookie->SetCollection(this);
  LDomainList.AddObject(ACookie->CookieName(), ACookie);
  ACookie->FIndexed = true;
  // A growing number gives an exact order of age, even for cookies added within the same clock
  // tick.
  ACookie->FCreationOrder = ++FNextCreationOrder;
  ++FIndexedCount;
  EvictLocked(LDomainList, VDiscard);
  return ACookie;
}

void TZnCookies::DiscardLocked(TZnCookieList& ADomainList, int AIndex, std::vector<TZnNetscapeCookie*>& VDiscard) {
  TZnNetscapeCookie* LCookie = ADomainList.Cookies(AIndex);
  ADomainList.Delete(AIndex);
  --FIndexedCount;
  if (LCookie) {
    // The flag and the collection are cleared before the cookie is handed over, so its destructor
    // neither searches the index nor takes the lock.
    LCookie->FIndexed = false;
    LCookie->SetCollection(nullptr);
    VDiscard.push_back(LCookie);
  }
}

void TZnCookies::EvictLocked(TZnCookieList& ADomainList, std::vector<TZnNetscapeCookie*>& VDiscard) {
  const auto LOldest = [](const TZnCookieList& AList) {
    // Gives -1 for an empty list.
    int LResult = -1;
    for (int I = 0; I < AList.Count(); ++I) {
      if (LResult < 0 || AList.Cookies(I)->FCreationOrder < AList.Cookies(LResult)->FCreationOrder) LResult = I;
    }
    return LResult;
  };
  while (ADomainList.Count() > GZnMaxCookiesPerDomain) DiscardLocked(ADomainList, LOldest(ADomainList), VDiscard);
  // The total limit comes after the domain's own, since trimming the domain may already be enough.
  // Each round compares the oldest cookie of every domain and drops the oldest of those.
  while (FIndexedCount > GZnMaxCookies) {
    TZnCookieList* LVictimList = nullptr;
    int LVictim = -1;
    for (int D = 0; D < FCookieListByDomain.Count(); ++D) {
      TZnCookieList* LList = FCookieListByDomain.Lists(D);
      const int LIndex = LOldest(*LList);
      if (LIndex >= 0 && (!LVictimList || LList->Cookies(LIndex)->FCreationOrder <
                                              LVictimList->Cookies(LVictim)->FCreationOrder)) {
        LVictimList = LList;
        LVictim = LIndex;
      }
    }
    // Ends the loop if the lists hold no cookie to drop.
    if (!LVictimList) break;
    DiscardLocked(*LVictimList, LVictim, VDiscard);
  }
}

void TZnCookies::RemoveFromIndexLocked(TZnNetscapeCookie* ACookie) {
  // Spares the search for cookies that were not indexed or have already been taken out.
  if (!ACookie->FIndexed) return;
  for (int D = 0; D < FCookieListByDomain.Count(); ++D) {
    TZnCookieList* LList = FCookieListByDomain.Lists(D);
    // The search is by object, not by domain and name, so a cookie is found even if those were
    // changed after it was indexed.
    const int LIndex = LList->IndexOfObject(ACookie);
    if (LIndex >= 0) {
      LList->Delete(LIndex);
      --FIndexedCount;
      break;
    }
  }
  ACookie->FIndexed = false;
}

void TZnCookies::DestroyDiscarded(std::vector<TZnNetscapeCookie*>& VDiscard) {
  for (TZnNetscapeCookie* LCookie : VDiscard) delete LCookie;
  VDiscard.clear();
}

void TZnCookies::RemoveExpiredCookies() {
  std::vector<TZnNetscapeCookie*> LDiscard;
  FLock.BeginWrite();
  // Local time, because StoreExpires turns the expiry into local time as well. One reading serves
  // the whole pass.
  const TDateTime LNow = Now();
  for (int D = 0; D < FCookieListByDomain.Count(); ++D) {
    TZnCookieList& LList = *FCookieListByDomain.Lists(D);
    // Runs backwards because DiscardLocked deletes entry I; going forwards would skip the entry
    // that moves into its place.
    for (int I = LList.Count() - 1; I >= 0; --I) {
      if (LList.Cookies(I)->IsExpired(LNow)) DiscardLocked(LList, I, LDiscard);
    }
  }
  FLock.EndWrite();
  DestroyDiscarded(LDiscard);
}

// Searches the collection and not the index, so it also finds cookies added without AddCookie.
TZnCookieRFC2109* TZnCookies::GetCookie(const std::string& AName, const std::string& ADomain) const {
  const int LIndex = GetCookieIndex(0, AName, ADomain);
  return LIndex < 0 ? nullptr : Items(LIndex);
}

// A negative start counts as 0. To find the next match, pass the last result plus 1.
int TZnCookies::GetCookieIndex(int AFirstIndex, const std::string& AName) const {
  for (int I = std::max(0, AFirstIndex); I < Count(); ++I) {
    if (SameText(Items(I)->CookieName(), AName)) return I;
  }
  return -1;
}

int TZnCookies::GetCookieIndex(int AFirstIndex, const std::string& AName, const std::string& ADomain) const {
  for (int I = std::max(0, AFirstIndex); I < Count(); ++I) {
    if (SameText(Items(I)->CookieName(), AName) && SameText(Items(I)->Domain(), ADomain)) return I;
  }
  return -1;
}

// The list may be used only until UnlockCookieListByDomain, which must be called with the same
// access so that the matching side of the lock is released.
TZnCookieList* TZnCookies::LockCookieListByDomain(TZnCookieAccess AAccess) {
  if (AAccess == caRead) {
    FLock.BeginRead();
  } else {
    FLock.BeginWrite();
  }
  return &FCookieListByDomain;
}

void TZnCookies::UnlockCookieListByDomain(TZnCookieAccess AAccess) {
  if (AAccess == caRead) {
    FLock.EndRead();
  } else {
    FLock.EndWrite();
  }
}

// ---------------------------------------------------------------------------------------
// TZnServerCookies

TZnServerCookies::TZnServerCookies(TPersistent* AOwner) : TZnCookies(AOwner, CollectionItemMaker<TZnServerCookie>()) {}

// The cast holds because the constructor gave the collection a maker of TZnServerCookie items.
TZnServerCookie* TZnServerCookies::Add() { return static_cast<TZnServerCookie*>(TCollection::Add()); }

TZnServerCookie* TZnServerCookies::GetCookie(const std::string& AName) const {
  const int LIndex = GetCookieIndex(0, AName);
  return LIndex < 0 ? nullptr : static_cast<TZnServerCookie*>(Items(LIndex));
}

}  // namespace Zarn
