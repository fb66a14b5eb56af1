/*
 * Turns the cookie headers of responses into stored cookies, and the stored cookies into the
 * header value of a request. Both add methods meet in AddCookieOf, which parses and judges a
 * cookie that belongs to no collection yet, then hands it over. GenerateCookieList purges under
 * the exclusive lock and only then takes the shared one, because the lock is not re-entrant.
 */
#include <Zarn/Protocols/HTTP/ZnCookieManager.h>

#include <vector>

namespace Zarn {

TZnCookieManager::TZnCookieManager(TComponent* AOwner) : TZnCookieManager(AOwner, nullptr) {}

TZnCookieManager::TZnCookieManager(TComponent* AOwner, TOnManagerEvent AOnCreate)
    : TZnBaseComponent(AOwner), OnCreate(std::move(AOnCreate)), FCookieCollection(std::make_unique<TZnCookies>(this)) {
  // During construction a virtual call stays in this class, so a descendant's DoOnCreate is not
  // reached.
  DoOnCreate();
}

TZnCookieManager::~TZnCookieManager() {
  CleanupCookieList();
  DoOnDestroy();
  FCookieCollection.reset();
}

void TZnCookieManager::DoOnCreate() {
  if (OnCreate) OnCreate(this, FCookieCollection.get());
}

void TZnCookieManager::DoOnDestroy() {
  if (OnDestroy) OnDestroy(this, FCookieCollection.get());
}

bool TZnCookieManager::DoOnNewCookie(TZnCookieRFC2109* ACookie) {
  bool LAccept = true;
  if (OnNewCookie) OnNewCookie(this, ACookie, LAccept);
  return LAccept;
}

void TZnCookieManager::AddCookie(const std::string& ACookie, const std::string& AHost) {
  AddCookieOf(std::make_unique<TZnCookieRFC2109>(nullptr), ACookie, AHost);
}

void TZnCookieManager::AddCookie2(const std::string& ACookie, const std::string& AHost) {
  AddCookieOf(std::make_unique<TZnCookieRFC2965>(nullptr), ACookie, AHost);
}

void TZnCookieManager::AddCookieOf(std::unique_ptr<TZnCookieRFC2109> ACookie, const std::string& AText,
                                   const std::string& AHost) {
  // The cookie is judged before it joins the collection, so that a refused one never
  // touches the store that other threads read.
  ACookie->SetCookie(AText);
  if (ACookie->CookieName().empty() || !ACookie->HasValidNameAndValue()) return;
  if (ACookie->Domain().empty()) {
    ACookie->SetDomain(AHost);
    ACookie->SetHostOnly(true);
  }
  if (!ACookie->IsValidCookie(AHost)) return;
  // A public suffix is accepted only as the host itself, and then for that host alone.
  if (!ACookie->HostOnly() && ZnCookieIsPublicSuffix(ACookie->Domain())) ACookie->SetHostOnly(true);
  if (!DoOnNewCookie(ACookie.get())) return;
  // The collection may merge the contents into a stored cookie of the same domain and name and
  // destroy this one, so the pointer must not be used afterwards.
  FCookieCollection->AddCookie(ACookie.release());
}

void TZnCookieManager::CleanupCookieList() { FCookieCollection->RemoveExpiredCookies(); }

std::string TZnCookieManager::GenerateCookieList(const TZnURI& AURL, bool ASecureConnection) {
  CleanupCookieList();
  const std::string& LHost = AURL.Host();
  std::string LPath = AURL.Path() + AURL.Document();
  if (LPath.empty() || LPath[0] != '/') LPath = std::string("/").append(LPath);

  // A cookie that expires between the clean-up and the shared lock is not sent either.
  const TDateTime LNow = Now();
  // These pointers are protected only while the shared lock is held, so the text is built before
  // the unlock.
  std::vector<const TZnCookieRFC2109*> LKept;
  TZnCookieList* LIndex = FCookieCollection->LockCookieListByDomain(caRead);
  try {
    for (int D = 0; D < LIndex->Count(); ++D) {
      // Every cookie of a domain's list has that domain.
      if (!ZnCookieDomainMatch(LHost, LIndex->Strings(D))) continue;
      const TZnCookieList& LList = *LIndex->Lists(D);
      for (int I = LList.Count() - 1; I >= 0; --I) {
        const TZnCookieRFC2109* LCookie = LList.Cookies(I);
        const bool LHostMatches = LCookie->HostOnly() ? SameText(LHost, LCookie->Domain())
                                                      : ZnCookieDomainMatch(LHost, LCookie->Domain());
        if (LHostMatches && ZnCookiePathMatch(LPath, LCookie->Path()) && !LCookie->Value().empty() &&
            (!LCookie->Secure() || ASecureConnection) && !LCookie->IsExpired(LNow)) {
          LKept.push_back(LCookie);
        }
      }
    }
    std::string LResult;
    // Reading backwards restores each list's own order but reverses the domains: lists A (a1, a2)
    // and B (b1) are kept as a2, a1, b1 and sent as b1, a1, a2.
    for (auto LIt = LKept.rbegin(); LIt != LKept.rend(); ++LIt) {
      if (!LResult.empty()) LResult += "; ";
      LResult += (*LIt)->GetClientCookie();
    }
    FCookieCollection->UnlockCookieListByDomain(caRead);
    return LResult;
  } catch (...) {
    // Building the text can throw, and a shared lock left held would block later adds and purges.
    FCookieCollection->UnlockCookieListByDomain(caRead);
    throw;
  }
}

}  // namespace Zarn
