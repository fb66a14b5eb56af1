#pragma once
// Cookies: one "Set-Cookie" or "Set-Cookie2" value parsed into its attributes and written
// back in the form each side expects, and the collection that owns cookies and indexes
// them by domain and name under a multi-reader lock.
//
// Domains follow RFC 6265: a Domain attribute loses one leading dot, and a cookie is
// accepted only from a host that equals its domain or lies below it at a label boundary,
// without case; IP addresses only by exact match; never a public suffix ("com", "co.uk",
// "github.io": the system's public-suffix list, read through libpsl), unless it is the
// host itself, when the cookie becomes host-only (RFC 6265 §5.3 step 5).

#include <cstdint>
#include <string>
#include <vector>

#include <Zarn/Rtl/Classes.h>
#include <Zarn/Rtl/SyncObjs.h>

namespace Zarn {

enum TZnCookieVersion { cvNetscape, cvRFC2109, cvRFC2965 };
enum TZnCookieAccess { caRead, caReadWrite };

class TZnCookies;
class TZnCookieRFC2109;

/// Strings with objects: as the domain index (domain, its TZnCookieList) and as one
/// domain's list (cookie name, the cookie).
class TZnCookieList : public TStringList {
public:
  TZnCookieList() = default;
  explicit TZnCookieList(bool AOwnsObjects) : TStringList(AOwnsObjects) {}
  /// The object at AIndex as a cookie; nullptr when it is none.
  TZnCookieRFC2109* Cookies(int AIndex) const;
  /// The object at AIndex as a per-domain list; nullptr when it is none.
  TZnCookieList* Lists(int AIndex) const;
};

/// Whether AHost domain-matches ADomain (RFC 6265 §5.1.3): equal, or AHost ends with "."
/// and ADomain and is not an IP address; case ignored.
bool ZnCookieDomainMatch(const std::string& AHost, const std::string& ADomain);
/// Whether ADomain (case ignored) is a public suffix under which unrelated parties hold
/// names: a rule of the public-suffix list (ICANN or private section), or a single label.
bool ZnCookieIsPublicSuffix(const std::string& ADomain);
/// Whether ARequestPath path-matches ACookiePath (RFC 6265 §5.1.4).
bool ZnCookiePathMatch(const std::string& ARequestPath, const std::string& ACookiePath);

class TZnNetscapeCookie : public TCollectionItem {
public:
  explicit TZnNetscapeCookie(TCollection* ACollection);
  ~TZnNetscapeCookie() override;

  /// Parses a header value (unless it equals CookieText).
  void SetCookie(const std::string& AValue);
  /// The text a server sends ("Set-Cookie" value).
  virtual std::string GetCookie();
  virtual std::string GetServerCookie() { return GetCookie(); }
  /// The text a client sends: CookieName "=" Value.
  virtual std::string GetClientCookie() const { return FCookieName + "=" + FValue; }
  /// Stores the expiry text.
  virtual void SetExpires(const std::string& AValue) { StoreExpires(AValue); }
  /// Reads the attributes from the normalised pieces ("NAME=value", "SECURE").
  virtual void LoadProperties(const TStrings& AParts);
  /// Whether the host that sent the cookie may set its Domain (RFC 6265 §5.3).
  virtual bool IsValidCookie(const std::string& AServerHost) const;
  /// From a TZnCookieRFC2109 (or descendant): its contents, expiry and host-only flag.
  void Assign(const TPersistent* ASource) override;

  const std::string& CookieText() const { return FCookieText; }
  const std::string& Domain() const { return FDomain; }
  void SetDomain(const std::string& AValue) { FDomain = AValue; }
  const std::string& Expires() const { return FExpires; }
  /// The expiry read as a date in local time; 0 when there is none or it is no date.
  TDateTime ExpiryDate() const { return FExpiryDate; }
  /// Whether the cookie has an expiry at or before ANow (local time).
  bool IsExpired(TDateTime ANow) const { return FExpiryDate != 0 && FExpiryDate <= ANow; }
  const std::string& CookieName() const { return FCookieName; }
  void SetCookieName(const std::string& AValue) { FCookieName = AValue; }
  const std::string& Path() const { return FPath; }
  void SetPath(const std::string& AValue) { FPath = AValue; }
  bool Secure() const { return FSecure; }
  void SetSecure(bool AValue) { FSecure = AValue; }
  const std::string& Value() const { return FValue; }
  void SetValue(const std::string& AValue) { FValue = AValue; }
  TZnCookieVersion CookieVersion() const { return FCookieVersion; }
  void SetCookieVersion(TZnCookieVersion AValue) { FCookieVersion = AValue; }
  /// A cookie that came without a Domain attribute: its Domain is the host that set it,
  /// and it goes to that host only.
  bool HostOnly() const { return FHostOnly; }
  void SetHostOnly(bool AValue) { FHostOnly = AValue; }
  /// Whether CookieName and Value are free of control characters (which no header may
  /// carry back to a server).
  bool HasValidNameAndValue() const;

protected:
  /// The pieces GetCookie joins with "; ".
  virtual void AddCookiePieces(std::vector<std::string>& VPieces) const;
  /// Sets Expires and the date read from it.
  void StoreExpires(const std::string& AValue);
  /// Takes this cookie out of its collection's domain index, if it is in one.
  void UnlinkFromIndex();

  std::string FCookieText;
  std::string FDomain;
  std::string FExpires;
  TDateTime FExpiryDate = 0;  // FExpires read once, so that matching never parses dates
  std::string FCookieName;
  std::string FPath;
  bool FSecure = false;
  std::string FValue;
  TZnCookieVersion FCookieVersion = cvNetscape;
  bool FHostOnly = false;

private:
  friend class TZnCookies;
  bool FIndexed = false;       // in the domain index; changed under the exclusive lock
  uint64_t FCreationOrder = 0;  // when it entered the index, for eviction
};

class TZnCookieRFC2109 : public TZnNetscapeCookie {
public:
  explicit TZnCookieRFC2109(TCollection* ACollection);
  ~TZnCookieRFC2109() override;

  /// Also sets MaxAge to the seconds from now until the date, when it reads as one.
  void SetExpires(const std::string& AValue) override;
  void LoadProperties(const TStrings& AParts) override;

  /// -1: none.
  int64_t MaxAge() const { return FMaxAge; }
  void SetMaxAge(int64_t AValue) { FMaxAge = AValue; }
  const std::string& Version() const { return FVersion; }
  void SetVersion(const std::string& AValue) { FVersion = AValue; }
  const std::string& Comment() const { return FComment; }
  void SetComment(const std::string& AValue) { FComment = AValue; }

protected:
  void AddCookiePieces(std::vector<std::string>& VPieces) const override;

  int64_t FMaxAge = -1;
  std::string FVersion;
  std::string FComment;
};

class TZnCookieRFC2965 : public TZnCookieRFC2109 {
public:
  explicit TZnCookieRFC2965(TCollection* ACollection);
  ~TZnCookieRFC2965() override;

  void LoadProperties(const TStrings& AParts) override;

  const std::string& CommentURL() const { return FCommentURL; }
  void SetCommentURL(const std::string& AValue) { FCommentURL = AValue; }
  bool Discard() const { return FDiscard; }
  void SetDiscard(bool AValue) { FDiscard = AValue; }
  const std::vector<int32_t>& PortList() const { return FPortList; }
  void SetPortList(const std::vector<int32_t>& AValue) { FPortList = AValue; }
  /// 0 <= AIndex < count; otherwise EZnException "Index out of range.".
  int32_t Port(int AIndex) const;
  /// 0 <= AIndex <= count (at the count it appends); otherwise EZnException.
  void SetPort(int AIndex, int32_t AValue);

private:
  friend class TZnNetscapeCookie;
  std::string FCommentURL;
  bool FDiscard = false;
  std::vector<int32_t> FPortList;
};

/// A cookie of the server side.
class TZnServerCookie : public TZnCookieRFC2109 {
public:
  explicit TZnServerCookie(TCollection* ACollection);

  /// With MaxAge >= 0 the expiry is first set to now plus MaxAge seconds, in the form
  /// "Sun, 6-Nov-1994 08:50:37 GMT".
  std::string GetCookie() override;
  /// "$PATH" sets Path and "$DOMAIN" Domain (case ignored); others are ignored.
  void AddAttribute(const std::string& AAttribute, const std::string& AValue);

  /// Written as "HttpOnly": scripts of the page cannot read the cookie.
  bool HttpOnly() const { return FHttpOnly; }
  void SetHttpOnly(bool AValue) { FHttpOnly = AValue; }
  /// Written as "SameSite=" and the value ("Lax", "Strict", "None") when not empty.
  const std::string& SameSite() const { return FSameSite; }
  void SetSameSite(const std::string& AValue) { FSameSite = AValue; }

protected:
  void AddCookiePieces(std::vector<std::string>& VPieces) const override;

private:
  bool FHttpOnly = false;
  std::string FSameSite;
};

/// The cookies a store owns, with an index by domain and name.
///
/// The index is guarded by a multi-reader lock: readers (building a request's cookies)
/// share it; adding, expiring and destroying cookies take it alone. The lock is not
/// re-entrant: nothing here destroys a cookie while holding it. Cookies that leave the
/// store under the lock are unlinked from the index and from the collection there, and
/// destroyed after the lock is released, so their destructors touch nothing shared.
///
/// At most GZnMaxCookiesPerDomain cookies per domain and GZnMaxCookies in all are kept
/// (RFC 6265 §6.1's minimums); beyond either the oldest is evicted.
class TZnCookies : public TCollection {
public:
  explicit TZnCookies(TPersistent* AOwner = nullptr);
  ~TZnCookies() override;

  TPersistent* GetOwner() const override { return FOwner; }

  /// A new item of the collection's class.
  TZnCookieRFC2109* Add();
  TZnCookieRFC2965* Add2();
  /// A new item parsed from ACookie.
  TZnCookieRFC2109* AddSrcCookie(const std::string& ACookie);
  TZnCookieRFC2109* Items(int AIndex) const { return ItemAs<TZnCookieRFC2109>(AIndex); }

  /// Enters ACookie (an item of this collection, or of none) into the domain index. A
  /// stored cookie of the same domain and name takes over its contents, and ACookie is
  /// destroyed; the stored cookie is returned. Otherwise ACookie is returned.
  TZnCookieRFC2109* AddCookie(TZnCookieRFC2109* ACookie);

  /// Linear searches of the collection; names and domains without case.
  TZnCookieRFC2109* GetCookie(const std::string& AName, const std::string& ADomain) const;
  int GetCookieIndex(int AFirstIndex, const std::string& AName) const;
  int GetCookieIndex(int AFirstIndex, const std::string& AName, const std::string& ADomain) const;

  /// caRead: the shared side of the lock; caReadWrite: the exclusive side. Returns the
  /// domain index. Never destroy a cookie while holding the lock.
  TZnCookieList* LockCookieListByDomain(TZnCookieAccess AAccess);
  void UnlockCookieListByDomain(TZnCookieAccess AAccess);

  /// Frees every cookie that has expired (an Expires date at or before now). Takes the
  /// exclusive lock.
  void RemoveExpiredCookies();

protected:
  TZnCookies(TPersistent* AOwner, TItemMaker AItemMaker);

private:
  friend class TZnNetscapeCookie;
  friend class TZnCookieManager;

  // Each runs under the exclusive lock and puts the cookies that leave into VDiscard.
  TZnCookieRFC2109* AddCookieLocked(TZnCookieRFC2109* ACookie, std::vector<TZnNetscapeCookie*>& VDiscard);
  void RemoveFromIndexLocked(TZnNetscapeCookie* ACookie);
  void EvictLocked(TZnCookieList& ADomainList, std::vector<TZnNetscapeCookie*>& VDiscard);
  void DiscardLocked(TZnCookieList& ADomainList, int AIndex, std::vector<TZnNetscapeCookie*>& VDiscard);
  static void DestroyDiscarded(std::vector<TZnNetscapeCookie*>& VDiscard);

  TPersistent* FOwner;
  TMultiReadExclusiveWriteSynchronizer FLock;
  TZnCookieList FCookieListByDomain{true};  // owns the per-domain lists
  uint64_t FNextCreationOrder = 0;
  int32_t FIndexedCount = 0;
};

inline constexpr int32_t GZnMaxCookiesPerDomain = 50;
inline constexpr int32_t GZnMaxCookies = 3000;

/// The server's cookies: items are TZnServerCookie.
class TZnServerCookies : public TZnCookies {
public:
  explicit TZnServerCookies(TPersistent* AOwner = nullptr);

  TZnServerCookie* Add();
  /// By name only (case ignored); nullptr when absent.
  TZnServerCookie* GetCookie(const std::string& AName) const;
};

}  // namespace Zarn
