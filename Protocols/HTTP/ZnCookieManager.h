#pragma once
// The HTTP client's cookie store: takes the cookies of responses, drops expired ones and
// builds the "Cookie" header value for a request URL (RFC 6265 domain-, host- and
// path-matching).

#include <functional>
#include <memory>
#include <string>

#include <Zarn/Protocols/HTTP/ZnCookie.h>
#include <Zarn/Protocols/HTTP/ZnURI.h>
#include <Zarn/System/ZnComponent.h>

namespace Zarn {

using TOnManagerEvent = std::function<void(TObject* ASender, TZnCookies* ACookieCollection)>;
using TOnNewCookieEvent = std::function<void(TObject* ASender, TZnCookieRFC2109* ACookie, bool& VAccept)>;

/// One manager may serve several threads: adding, expiring and building cookie lists
/// lock the store. Direct use of CookieCollection is the program's to serialise.
class TZnCookieManager : public TZnBaseComponent {
public:
  explicit TZnCookieManager(TComponent* AOwner = nullptr);
  /// As the plain constructor, with an OnCreate handler that sees the new collection.
  TZnCookieManager(TComponent* AOwner, TOnManagerEvent AOnCreate);
  /// Cleans up, fires OnDestroy, frees the collection.
  ~TZnCookieManager() override;

  /// Stores the cookie of a "Set-Cookie" value sent by AHost.
  void AddCookie(const std::string& ACookie, const std::string& AHost);
  /// Stores the cookie of a "Set-Cookie2" value sent by AHost.
  void AddCookie2(const std::string& ACookie, const std::string& AHost);
  /// The "Cookie" header value for AURL ("" when no cookie goes there). Secure cookies go
  /// only when ASecureConnection.
  std::string GenerateCookieList(const TZnURI& AURL, bool ASecureConnection = false);
  /// Frees the cookies that have expired.
  void CleanupCookieList();

  TZnCookies* CookieCollection() const { return FCookieCollection.get(); }

  TOnManagerEvent OnCreate;
  TOnManagerEvent OnDestroy;
  TOnNewCookieEvent OnNewCookie;

protected:
  virtual void DoOnCreate();
  virtual void DoOnDestroy();
  /// VAccept of OnNewCookie; true when no handler is assigned.
  virtual bool DoOnNewCookie(TZnCookieRFC2109* ACookie);

private:
  void AddCookieOf(std::unique_ptr<TZnCookieRFC2109> ACookie, const std::string& AText, const std::string& AHost);

  std::unique_ptr<TZnCookies> FCookieCollection;
};

}  // namespace Zarn
