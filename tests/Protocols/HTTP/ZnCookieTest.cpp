// The cookie classes: parsing and writing, expiry by Max-Age and Expires, the server
// cookie's expires form, ports, domain validity, and the collection's domain index.

#include <Zarn/Protocols/HTTP/ZnCookie.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>

namespace Zarn {
namespace {

TDateTime ExpiryOf(const TZnNetscapeCookie& ACookie) { return GMTToLocalDateTime(ACookie.Expires()); }

TEST(ZnCookie, ParsesAttributesAndWritesThemBack) {
  TZnCookies LCookies;
  TZnCookieRFC2109* LCookie = LCookies.Add();
  LCookie->SetCookie("SID=abc=1; Path=\"/app\"; SECURE; domain=.Site.Test; Comment=hi; Version=1; Unknown");
  EXPECT_EQ(LCookie->CookieName(), "SID");
  EXPECT_EQ(LCookie->Value(), "abc=1");
  EXPECT_EQ(LCookie->Path(), "/app");
  EXPECT_TRUE(LCookie->Secure());
  EXPECT_EQ(LCookie->Domain(), "Site.Test") << "one leading dot is dropped";
  EXPECT_EQ(LCookie->Comment(), "hi");
  EXPECT_EQ(LCookie->Version(), "1");
  EXPECT_EQ(LCookie->MaxAge(), -1);
  EXPECT_EQ(LCookie->CookieVersion(), cvNetscape) << "no expiry";
  EXPECT_EQ(LCookie->GetCookie(), "SID=abc=1; path=/app; domain=Site.Test; secure; comment=hi; version=1");
  EXPECT_EQ(LCookie->GetClientCookie(), "SID=abc=1");

  LCookie->SetCookie("plain");
  EXPECT_EQ(LCookie->CookieName(), "plain");
  EXPECT_EQ(LCookie->Value(), "");
  EXPECT_EQ(LCookie->Path(), "/") << "no path, or one not starting with \"/\", is \"/\"";
  LCookie->SetCookie("a=1; path=relative");
  EXPECT_EQ(LCookie->Path(), "/");
}

TEST(ZnCookie, MaxAgeSetsTheExpiryAndWinsOverExpires) {
  TZnCookies LCookies;
  TZnCookieRFC2109* LCookie = LCookies.Add();
  LCookie->SetCookie("y=2; max-age=3600");
  EXPECT_EQ(LCookie->MaxAge(), 3600);
  EXPECT_EQ(LCookie->CookieVersion(), cvNetscape);
  EXPECT_NEAR(ExpiryOf(*LCookie), Now() + 1.0 / 24, 2.0 / SecsPerDay);

  for (const char* LText : {"y=2; max-age=0", "y=2; max-age=-5", "y=2; expires=Wed, 01 Jan 2070 00:00:00 GMT; max-age=0"}) {
    LCookie->SetCookie(LText);
    EXPECT_GT(ExpiryOf(*LCookie), 0) << LText;
    EXPECT_LT(ExpiryOf(*LCookie), Now()) << LText;
  }

  TZnCookieRFC2109* LDated = LCookies.Add();
  LDated->SetCookie("y=2; expires=Wed, 01 Jan 2070 00:00:00 GMT");
  EXPECT_EQ(LDated->CookieVersion(), cvRFC2109);
  EXPECT_EQ(LDated->MaxAge(), -1) << "no Max-Age attribute";
  LDated->SetExpires("Wed, 01 Jan 2070 00:00:00 GMT");
  EXPECT_GT(LDated->MaxAge(), 40LL * 365 * 86400) << "SetExpires sets MaxAge from the date";
  LCookie->SetCookie("y=2; expires=not a date");
  EXPECT_EQ(LCookie->Expires(), "") << "an expiry that is no date is ignored";
  LCookie->SetCookie("y=2; max-age=99999999999999999999");
  EXPECT_EQ(LCookie->MaxAge(), -1) << "a Max-Age that does not fit is ignored";
}

TEST(ZnCookie, ServerCookieWritesExpiresWithoutLeadingZero) {
  TZnServerCookies LCookies;
  TZnServerCookie* LCookie = LCookies.Add();
  LCookie->SetCookieName("s");
  LCookie->SetValue("1");
  LCookie->SetMaxAge(60);
  LCookie->AddAttribute("$path", "/x");
  LCookie->AddAttribute("$Domain", "site.test");
  LCookie->AddAttribute("$Other", "ignored");
  const std::string LText = LCookie->GetCookie();
  const std::string LPrefix = "s=1; path=/x; expires=", LSuffix = " GMT; domain=site.test";
  ASSERT_EQ(LText.rfind(LPrefix, 0), 0u) << LText;
  ASSERT_GT(LText.size(), LPrefix.size() + LSuffix.size()) << LText;
  ASSERT_EQ(LText.substr(LText.size() - LSuffix.size()), LSuffix) << LText;
  // "Sun, 6-Nov-1994 08:50:37": day and month names, the day without a leading zero.
  const std::string LDate = LText.substr(LPrefix.size(), LText.size() - LPrefix.size() - LSuffix.size());
  char LDay[4] = {}, LMonth[4] = {};
  int LDayOfMonth = 0, LYear = 0, LHour = 0, LMin = 0, LSec = 0, LUsed = 0;
  ASSERT_EQ(std::sscanf(LDate.c_str(), "%3[A-Za-z], %d-%3[A-Za-z]-%4d %2d:%2d:%2d%n", LDay, &LDayOfMonth, LMonth, &LYear, &LHour, &LMin,
                        &LSec, &LUsed),
            7)
      << LDate;
  EXPECT_EQ(static_cast<size_t>(LUsed), LDate.size()) << LDate;
  EXPECT_NE(LDate[5], '0') << LDate;
  EXPECT_GT(StrToDay(LDay), 0) << LDate;
  EXPECT_GT(StrToMonth(LMonth), 0) << LDate;
  EXPECT_EQ(LDate.substr(LDate.size() - 9, 1), " ") << LDate;
  EXPECT_NEAR(ExpiryOf(*LCookie), Now() + 60 / SecsPerDay, 2 / SecsPerDay);
  EXPECT_EQ(LCookies.GetCookie("S"), LCookie);
}

TEST(ZnCookie, PortsOfACookie2) {
  TZnCookies LCookies;
  TZnCookieRFC2965* LCookie = LCookies.Add2();
  LCookie->SetCookie("p=1; Port=\"80,8080\"; Discard; CommentURL=http://c.test/");
  EXPECT_EQ(LCookie->PortList(), (std::vector<int32_t>{80, 8080}));
  EXPECT_TRUE(LCookie->Discard());
  EXPECT_EQ(LCookie->CommentURL(), "http://c.test/");
  try {
    LCookie->Port(2);
    FAIL() << "index 2 of two ports";
  } catch (const EZnException& E) {
    EXPECT_STREQ(E.what(), "Index out of range.");
  }
  LCookie->SetPort(2, 443);
  EXPECT_EQ(LCookie->Port(2), 443);
  EXPECT_THROW(LCookie->SetPort(4, 1), EZnException);
  for (const char* LText : {"p=1", "p=1; Port", "p=1; Port=\"\"", "p=1; Port=81"}) {
    LCookie->SetCookie(LText);
    EXPECT_EQ(LCookie->PortList(), (std::vector<int32_t>{80})) << LText;
  }
}

TEST(ZnCookie, DomainValidityFollowsRFC6265) {
  const struct {
    const char* FHost;
    const char* FDomain;
    bool FValid;
  } LCases[] = {
      {"shop.site.test", "site.test", true},     {"shop.site.test", "SITE.test", true},
      {"shop.site.test", "shop.site.test", true}, {"site.test", "site.test", true},
      {"badsite.test", "site.test", false},      {"shop.site.test", "e.test", false},
      {"shop.site.test", "test", false},         {"site.test", "www.site.test", false},
      {"10.0.0.1", "10.0.0.1", true},            {"10.0.0.1", "0.0.1", false},
      {"::1", "::1", true},                      {"localhost", "localhost", true},
      {"shop.site.test", "", false},             {"evil.co.uk", "co.uk", false},
      {"a.github.io", "github.io", false},       {"co.uk", "co.uk", true},
      {"evil.co.uk", "evil.co.uk", true},
  };
  TZnCookies LCookies;
  TZnCookieRFC2109* LCookie = LCookies.Add();
  for (const auto& LCase : LCases) {
    LCookie->SetDomain(LCase.FDomain);
    EXPECT_EQ(LCookie->IsValidCookie(LCase.FHost), LCase.FValid) << LCase.FHost << " / " << LCase.FDomain;
  }
  EXPECT_TRUE(ZnCookiePathMatch("/app/x", "/app"));
  EXPECT_TRUE(ZnCookiePathMatch("/app", "/app"));
  EXPECT_TRUE(ZnCookiePathMatch("/app/", "/app/"));
  EXPECT_FALSE(ZnCookiePathMatch("/application", "/app"));
  EXPECT_FALSE(ZnCookiePathMatch("/App/x", "/app"));
}

TEST(ZnCookie, DomainIndexReplacesByDomainAndNameAndForgetsDestroyedCookies) {
  TZnCookies LCookies;
  TZnCookieRFC2109* LFirst = LCookies.AddSrcCookie("SID=1; Domain=site.test; expires=Wed, 01 Jan 2070 00:00:00 GMT");
  EXPECT_EQ(LCookies.AddCookie(LFirst), LFirst);
  TZnCookieRFC2109* LSecond = LCookies.AddSrcCookie("sid=2; Domain=SITE.TEST");
  LSecond->SetHostOnly(true);
  EXPECT_EQ(LCookies.AddCookie(LSecond), LFirst) << "the stored cookie takes over";
  EXPECT_EQ(LCookies.Count(), 1);
  EXPECT_EQ(LFirst->Value(), "2");
  EXPECT_EQ(LFirst->Expires(), "") << "the new cookie's expiry replaces the old one";
  EXPECT_TRUE(LFirst->HostOnly());

  TZnCookieList* LIndex = LCookies.LockCookieListByDomain(caRead);
  ASSERT_EQ(LIndex->Count(), 1);
  EXPECT_EQ(LIndex->Lists(0)->Cookies(0), LFirst);
  LCookies.UnlockCookieListByDomain(caRead);

  // Assign keeps an expiry that the written text of a non-Netscape cookie does not carry.
  TZnCookieRFC2109* LDated = LCookies.AddSrcCookie("d=1; expires=Wed, 01 Jan 2070 00:00:00 GMT");
  TZnCookieRFC2109* LCopy = LCookies.Add();
  LCopy->Assign(LDated);
  EXPECT_EQ(LCopy->Expires(), LDated->Expires());
  EXPECT_EQ(LCopy->MaxAge(), LDated->MaxAge());

  LCookies.Delete(LFirst->Index());
  LIndex = LCookies.LockCookieListByDomain(caReadWrite);
  EXPECT_EQ(LIndex->Lists(0)->Count(), 0) << "a destroyed cookie leaves the index; the domain list stays";
  LCookies.UnlockCookieListByDomain(caReadWrite);
  EXPECT_EQ(LCookies.GetCookie("d", ""), LDated);
  EXPECT_EQ(LCookies.GetCookieIndex(0, "D"), LDated->Index());
}

}  // namespace
}  // namespace Zarn
