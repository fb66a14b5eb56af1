// A Set-Cookie value from a peer, with a fuzzed setting host and request URL: no crash, and
// a host-only cookie never goes to another host.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/HTTP/ZnCookieManager.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  const std::string LInput(reinterpret_cast<const char*>(AData), ASize);
  // Lines: the setting host, the Set-Cookie value, the request URL.
  const size_t LFirst = LInput.find('\n');
  const size_t LSecond = LFirst == std::string::npos ? std::string::npos : LInput.find('\n', LFirst + 1);
  const std::string LHost = LInput.substr(0, LFirst);
  const std::string LCookie =
      LFirst == std::string::npos
          ? LInput
          : LInput.substr(LFirst + 1, LSecond == std::string::npos ? std::string::npos : LSecond - LFirst - 1);
  const std::string LURL = LSecond == std::string::npos ? "http://" + LHost + "/" : LInput.substr(LSecond + 1);

  TZnCookieManager LManager;
  LManager.AddCookie(LCookie, LHost);
  LManager.AddCookie2(LCookie, LHost);
  const TZnURI LURI(LURL);
  const bool LSecure = ASize % 2 == 1;
  const std::string LList = LManager.GenerateCookieList(LURI, LSecure);
  bool LAnyElsewhere = false;
  for (int I = 0; I < LManager.CookieCollection()->Count(); ++I) {
    TZnCookieRFC2109* LStored = LManager.CookieCollection()->Items(I);
    if (!LStored->HostOnly() || !SameText(LStored->Domain(), LHost)) LAnyElsewhere = true;
    LStored->GetCookie();
  }
  if (!LAnyElsewhere && !SameText(LURI.Host(), LHost) && !LList.empty()) std::abort();
  if (LList.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) std::abort();

  TZnServerCookies LServerCookies;
  TZnServerCookie* LServer = LServerCookies.Add();
  LServer->SetCookie(LCookie);
  LServer->GetCookie();
  return 0;
}
