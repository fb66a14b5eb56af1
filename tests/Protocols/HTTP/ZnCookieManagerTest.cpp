// The cookie store: which cookies go to which request (one table, python3's http.cookiejar
// the oracle where it decides the same question), replacement, the store's bounds, and
// one thread building cookie lists while another adds and expires cookies.

#include <Zarn/Protocols/HTTP/ZnCookieManager.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>

namespace Zarn {
namespace {

struct TCookieRow {
  const char* FSettingHost;
  const char* FSetCookie;
  const char* FRequestURL;
  bool FTLS;
  const char* FSent;     // the Cookie header value; "" for none
  bool FPythonDecides;   // http.cookiejar's default policy answers the same question
};

const TCookieRow GCookieRows[] = {
    // Secure and path rules.
    {"shop.site.test", "SID=abc; path=/app; secure", "https://shop.site.test/app/x.htm", true, "SID=abc", true},
    {"shop.site.test", "SID=abc; path=/app; secure", "http://shop.site.test/app/x.htm", false, "", true},
    {"shop.site.test", "SID=abc; path=/app; secure", "https://shop.site.test/other/", true, "", true},
    {"site.test", "a=1; path=/app", "http://site.test/application", false, "", true},
    {"site.test", "a=1; path=/app", "http://site.test/app", false, "a=1", true},
    {"site.test", "a=1; path=/app", "http://site.test/app/x", false, "a=1", true},
    {"site.test", "a=1; path=/app/", "http://site.test/app/", false, "a=1", true},
    // Domain attributes: RFC 6265 domain-match, case ignored, one leading dot dropped.
    {"site.test", "a=1; Domain=site.test", "http://www.site.test/", false, "a=1", true},
    {"shop.site.test", "a=1; Domain=.site.test", "http://site.test/", false, "a=1", true},
    {"shop.site.test", "a=1; Domain=SITE.TEST", "http://www.site.test/", false, "a=1", true},
    {"a.b.site.test", "a=1; Domain=b.site.test", "http://c.b.site.test/", false, "a=1", true},
    {"badsite.test", "a=1; Domain=site.test", "http://site.test/", false, "", true},
    {"shop.site.test", "a=1; Domain=e.test", "http://e.test/", false, "", true},
    {"shop.site.test", "a=1; Domain=test", "http://other.test/", false, "", true},
    {"site.test", "a=1; Domain=www.site.test", "http://www.site.test/", false, "", true},
    // Public suffixes (the system's list, ICANN and private rules): refused unless the host
    // itself, which gets a host-only cookie.
    {"evil.co.uk", "a=1; Domain=co.uk", "http://victim.co.uk/", false, "", false},
    {"evil.co.uk", "a=1; Domain=evil.co.uk", "http://www.evil.co.uk/", false, "a=1", true},
    {"www.example.com", "a=1; Domain=.COM", "http://other.com/", false, "", true},
    {"me.github.io", "a=1; Domain=github.io", "http://you.github.io/", false, "", false},
    {"co.uk", "a=1; Domain=co.uk", "http://co.uk/", false, "a=1", false},
    {"co.uk", "a=1; Domain=co.uk", "http://x.co.uk/", false, "", false},
    // Without a Domain attribute: host-only, sent to that host only.
    {"bank.test", "a=1", "http://bank.test.evil.example/", false, "", true},
    {"bank.test", "a=1", "http://mybank.test/", false, "", true},
    {"BANK.test", "a=1", "http://bank.TEST/", false, "a=1", true},
    {"site.test", "a=1", "http://www.site.test/", false, "", false},  // cookiejar is liberal here
    {"localhost", "a=1", "http://localhost/", false, "a=1", true},
    {"localhost", "a=1; Domain=localhost", "http://localhost/", false, "a=1", false},
    // IP addresses match exactly only.
    {"127.0.0.1", "a=1", "http://127.0.0.1/", false, "a=1", true},
    {"127.0.0.1", "a=1; Domain=127.0.0.1", "http://127.0.0.1/", false, "a=1", true},
    {"127.0.0.1", "a=1; Domain=0.0.1", "http://127.0.0.1/", false, "", false},  // cookiejar accepts it
    // Expiry: Max-Age 0 or less and dates in the past expire at once.
    {"site.test", "a=1; max-age=0", "http://site.test/", false, "", true},
    {"site.test", "a=1; max-age=-5", "http://site.test/", false, "", true},
    {"site.test", "x=1; expires=Thu, 01-Jan-1970 00:00:00 GMT", "http://site.test/", false, "", true},
    {"site.test", "a=1; expires=Wed, 01-Jan-2070 00:00:00 GMT", "http://site.test/", false, "a=1", true},
    {"site.test", "a=1; expires=garbage", "http://site.test/", false, "a=1", true},
    {"site.test", "a=1; expires=Thu, 01-Jan-1970 00:00:00 GMT; max-age=60", "http://site.test/", false, "a=1", true},
    // A cookie with an empty value is kept but never sent.
    {"site.test", "a=", "http://site.test/", false, "", false},
};

// The Cookie header python3's http.cookiejar (default policy) sends for each row, or
// nothing when python3 cannot be run.
std::optional<std::vector<std::string>> PythonCookies(const std::vector<const TCookieRow*>& ARows) {
  const std::string LInput = MakeTempFilename();
  {
    std::ofstream LFile(LInput, std::ios::binary);
    for (const TCookieRow* LRow : ARows) {
      LFile << LRow->FSettingHost << '\t' << LRow->FSetCookie << '\t' << LRow->FRequestURL << '\n';
    }
  }
  const std::string LCommand =
      "python3 -c '"
      "import sys, email.message, http.cookiejar, urllib.request\n"
      "class Response:\n"
      "    def __init__(self, line):\n"
      "        self.message = email.message.Message()\n"
      "        self.message[\"Set-Cookie\"] = line\n"
      "    def info(self):\n"
      "        return self.message\n"
      "for row in open(sys.argv[1]):\n"
      "    host, line, url = row.rstrip(\"\\n\").split(\"\\t\")\n"
      "    jar = http.cookiejar.CookieJar()\n"
      "    scheme = \"https\" if url.startswith(\"https\") else \"http\"\n"
      "    jar.extract_cookies(Response(line), urllib.request.Request(scheme + \"://\" + host + \"/\"))\n"
      "    request = urllib.request.Request(url)\n"
      "    jar.add_cookie_header(request)\n"
      "    print(\"[\" + (request.get_header(\"Cookie\") or \"\") + \"]\")\n"
      "' " + LInput + " 2>/dev/null";
  FILE* LPipe = popen(LCommand.c_str(), "r");
  std::vector<std::string> LResult;
  if (LPipe) {
    char LLine[4096];
    while (fgets(LLine, sizeof LLine, LPipe)) {
      const std::string LText = Trim(LLine);
      LResult.push_back(LText.size() >= 2 ? LText.substr(1, LText.size() - 2) : std::string());
    }
  }
  const int LStatus = LPipe ? pclose(LPipe) : -1;
  std::remove(LInput.c_str());
  if (LStatus != 0 || LResult.size() != ARows.size()) return std::nullopt;
  return LResult;
}

std::string SentFor(const TCookieRow& ARow) {
  TZnCookieManager LManager;
  LManager.AddCookie(ARow.FSetCookie, ARow.FSettingHost);
  return LManager.GenerateCookieList(TZnURI(ARow.FRequestURL), ARow.FTLS);
}

TEST(ZnCookieManager, CookieTable) {
  for (const TCookieRow& LRow : GCookieRows) {
    EXPECT_EQ(SentFor(LRow), LRow.FSent) << LRow.FSettingHost << " | " << LRow.FSetCookie << " | " << LRow.FRequestURL;
  }
}

TEST(ZnCookieManager, CookieTableAgreesWithPythonWhereItDecidesTheSameQuestion) {
  std::vector<const TCookieRow*> LRows;
  for (const TCookieRow& LRow : GCookieRows) {
    if (LRow.FPythonDecides) LRows.push_back(&LRow);
  }
  const auto LPython = PythonCookies(LRows);
  if (!LPython) GTEST_SKIP() << "python3 is not available";
  for (size_t I = 0; I < LRows.size(); ++I) {
    EXPECT_EQ(SentFor(*LRows[I]), (*LPython)[I])
        << LRows[I]->FSettingHost << " | " << LRows[I]->FSetCookie << " | " << LRows[I]->FRequestURL;
  }
}

TEST(ZnCookieManager, StoresReplacesAndOrdersCookies) {
  TZnCookieManager LManager;
  LManager.AddCookie("SID=abc; path=/app; secure", "shop.site.test");
  ASSERT_EQ(LManager.CookieCollection()->Count(), 1);
  TZnCookieRFC2109* LStored = LManager.CookieCollection()->Items(0);
  EXPECT_EQ(LStored->Domain(), "shop.site.test");
  EXPECT_TRUE(LStored->HostOnly());
  EXPECT_EQ(LStored->Path(), "/app");
  EXPECT_TRUE(LStored->Secure());

  // A second SID from the same host replaces the value; one SID stays.
  LManager.AddCookie("SID=def; path=/app", "shop.site.test");
  EXPECT_EQ(LManager.CookieCollection()->Count(), 1);
  EXPECT_EQ(LManager.CookieCollection()->Items(0), LStored);
  EXPECT_EQ(LStored->Value(), "def");
  EXPECT_FALSE(LStored->Secure());

  // A refused cookie leaves the stored one of that name and domain alone.
  LManager.AddCookie("a=1; Domain=.other.test", "www.other.test");
  LManager.AddCookie("a=2; Domain=.other.test", "shop.site.test");
  EXPECT_EQ(LManager.GenerateCookieList(TZnURI("http://www.other.test/"), false), "a=1");

  // Within a domain cookies go in the order they were stored; later domains first.
  LManager.AddCookie("b=2", "www.other.test");
  LManager.AddCookie("c=3", "www.other.test");
  EXPECT_EQ(LManager.GenerateCookieList(TZnURI("http://www.other.test/"), false), "b=2; c=3; a=1");

  // OnNewCookie may refuse.
  LManager.OnNewCookie = [](TObject*, TZnCookieRFC2109* ACookie, bool& VAccept) { VAccept = ACookie->CookieName() != "no"; };
  LManager.AddCookie("no=1", "site.test");
  LManager.AddCookie("yes=1", "site.test");
  EXPECT_EQ(LManager.GenerateCookieList(TZnURI("http://site.test/"), false), "yes=1");

  // A later Max-Age of 0 removes the stored cookie.
  LManager.AddCookie("yes=1; max-age=0", "site.test");
  EXPECT_EQ(LManager.GenerateCookieList(TZnURI("http://site.test/"), false), "");
  EXPECT_EQ(LManager.CookieCollection()->GetCookie("yes", "site.test"), nullptr);

  // Control characters in a name or value never get stored.
  LManager.AddCookie(std::string("n=v\0x", 5), "site.test");
  LManager.AddCookie("n\x01n=v", "site.test");
  EXPECT_EQ(LManager.CookieCollection()->GetCookieIndex(0, "n"), -1);
  EXPECT_EQ(LManager.CookieCollection()->GetCookieIndex(0, "n\x01n"), -1);
}

TEST(ZnCookieManager, EventsSeeTheCollection) {
  TZnCookies* LCreated = nullptr;
  TZnCookies* LDestroyed = nullptr;
  {
    TZnCookieManager LManager(nullptr, [&](TObject*, TZnCookies* ACookies) { LCreated = ACookies; });
    LManager.OnDestroy = [&](TObject*, TZnCookies* ACookies) { LDestroyed = ACookies; };
    EXPECT_EQ(LCreated, LManager.CookieCollection());
  }
  EXPECT_EQ(LDestroyed, LCreated);
}

TEST(ZnCookieManager, StoreIsBoundedPerDomainAndInAllOldestFirst) {
  TZnCookieManager LManager;
  for (int I = 0; I < GZnMaxCookiesPerDomain + 5; ++I) LManager.AddCookie("c" + std::to_string(I) + "=v", "one.test");
  EXPECT_EQ(LManager.CookieCollection()->Count(), GZnMaxCookiesPerDomain);
  EXPECT_EQ(LManager.CookieCollection()->GetCookie("c4", "one.test"), nullptr);
  EXPECT_NE(LManager.CookieCollection()->GetCookie("c5", "one.test"), nullptr);

  for (int D = 0; D < GZnMaxCookies / GZnMaxCookiesPerDomain + 1; ++D) {
    for (int I = 0; I < GZnMaxCookiesPerDomain; ++I) {
      LManager.AddCookie("c" + std::to_string(I) + "=v", "d" + std::to_string(D) + ".test");
    }
  }
  EXPECT_EQ(LManager.CookieCollection()->Count(), GZnMaxCookies);
  EXPECT_EQ(LManager.CookieCollection()->GetCookie("c5", "one.test"), nullptr) << "the oldest went first";
  EXPECT_EQ(LManager.GenerateCookieList(TZnURI("http://one.test/"), false), "");
  EXPECT_NE(LManager.GenerateCookieList(TZnURI("http://d60.test/"), false), "");
}

TEST(ZnCookieManager, ListsAreBuiltWhileAnotherThreadAddsAndExpiresCookies) {
  TZnCookieManager LManager;
  std::atomic<bool> LDone{false};
  std::thread LWriter([&] {
    for (int I = 0; I < 400; ++I) {
      const std::string LName = "k" + std::to_string(I % 20);
      LManager.AddCookie(LName + "=" + std::to_string(I), "site.test");
      if (I % 3 == 0) LManager.AddCookie(LName + "=gone; max-age=0", "site.test");
      if (I % 7 == 0) LManager.CleanupCookieList();
    }
    LDone = true;
  });
  const TZnURI LURL("http://www.site.test/");
  int LRounds = 0;
  while (!LDone || LRounds < 10) {
    const std::string LList = LManager.GenerateCookieList(TZnURI("http://site.test/"), false);
    EXPECT_EQ(LList.find("gone"), std::string::npos) << LList;
    EXPECT_EQ(LManager.GenerateCookieList(LURL, false), "") << "host-only cookies stay with their host";
    ++LRounds;
  }
  LWriter.join();
  EXPECT_LE(LManager.CookieCollection()->Count(), 20);
}

}  // namespace
}  // namespace Zarn
