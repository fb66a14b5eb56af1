// The record of completed authentications keeps the URL and the parameters, never secrets.

#include <Zarn/Protocols/HTTP/ZnAuthenticationManager.h>

#include <gtest/gtest.h>

#include <Zarn/Protocols/HTTP/ZnAuthentication.h>

#include "Support/ZnTestSupport.h"

namespace Zarn {
namespace {

TEST(ZnAuthenticationManager, RecordsUrlAndParamsWithoutSecrets) {
  TZnAuthenticationManager LManager;
  TZnBasicAuthentication LBasic;
  LBasic.SetUserName("user");
  LBasic.SetPassword("secret");
  LBasic.Params().Add("Authorization: Basic dXNlcjpzZWNyZXQ=");
  LBasic.Params().Add(" folded-rest-of-authorization");
  LBasic.Params().Add("realm: \"Private\"");
  TZnURI LURL("http://user:secret@example.org:8080/path/page?q=1#frag");
  LManager.AddAuthentication(&LBasic, LURL);

  ASSERT_EQ(LManager.Authentications().Count(), 1);
  TZnAuthenticationItem* LItem = LManager.Authentications().Items(0);
  EXPECT_EQ(LItem->URI().LastURI(), "http://example.org:8080/path/page?q=1");
  EXPECT_EQ(ZnTest::Lines(LItem->Params()), (std::vector<std::string>{"Username: user", "realm: \"Private\""}));
  EXPECT_EQ(LManager.Authentications().GetOwner(), &LManager);

  // The items' setters copy.
  TZnAuthenticationCollection LOther(nullptr);
  TZnAuthenticationItem* LCopy = LOther.Add();
  LOther.SetItems(0, *LItem);
  EXPECT_EQ(LCopy->URI().LastURI(), LItem->URI().LastURI());
  EXPECT_EQ(ZnTest::Lines(LCopy->Params()), ZnTest::Lines(LItem->Params()));
  LItem->Params().Clear();
  EXPECT_EQ(LCopy->Params().Count(), 2);
}

}  // namespace
}  // namespace Zarn
