// The scheme registry and the Basic scheme.

#include <Zarn/Protocols/HTTP/ZnAuthentication.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace Zarn {
namespace {

class TTestScheme : public TZnBasicAuthentication {};

TEST(ZnAuthentication, RegistryFindsNamesWithoutCaseAndRefusesDuplicates) {
  const TZnAuthenticationClass LBasic = FindAuthClass("basic");
  ASSERT_TRUE(LBasic.Assigned()) << "Basic is registered on first use";
  EXPECT_STREQ(LBasic.ClassName(), "TZnBasicAuthentication");
  EXPECT_NE(dynamic_cast<TZnBasicAuthentication*>(LBasic.Create().get()), nullptr);

  try {
    RegisterAuthenticationMethod("Basic", TZnAuthenticationClass::Of<TTestScheme>("TTestScheme"));
    FAIL() << "a second Basic";
  } catch (const EZnAlreadyRegisteredAuthenticationMethod& E) {
    EXPECT_STREQ(E.what(), "This authentication method is already registered with class name TZnBasicAuthentication.");
  }

  EXPECT_FALSE(FindAuthClass("X-Test").Assigned());
  RegisterAuthenticationMethod("X-Test", TZnAuthenticationClass::Of<TTestScheme>("TTestScheme"));
  EXPECT_STREQ(FindAuthClass("x-TEST").ClassName(), "TTestScheme");
  EXPECT_THROW(RegisterAuthenticationMethod("x-test", TZnAuthenticationClass::Of<TTestScheme>("TTestScheme")),
               EZnAlreadyRegisteredAuthenticationMethod);
  UnregisterAuthenticationMethod("X-TEST");
  UnregisterAuthenticationMethod("never registered");
  EXPECT_FALSE(FindAuthClass("X-Test").Assigned());
  EXPECT_TRUE(FindAuthClass("Basic").Assigned());
}

TEST(ZnAuthentication, RegistryIsSafeFromSeveralThreads) {
  std::vector<std::thread> LThreads;
  for (int T = 0; T < 4; ++T) {
    LThreads.emplace_back([T] {
      const std::string LName = "X-Thread-" + std::to_string(T);
      for (int I = 0; I < 200; ++I) {
        RegisterAuthenticationMethod(LName, TZnAuthenticationClass::Of<TTestScheme>("TTestScheme"));
        EXPECT_TRUE(FindAuthClass("basic").Assigned());
        UnregisterAuthenticationMethod(LName);
      }
    });
  }
  for (auto& LThread : LThreads) LThread.join();
}

TEST(ZnAuthentication, BasicWritesCredentialsAndReadsTheRealm) {
  TZnBasicAuthentication LBasic;
  LBasic.SetUserName("user");
  EXPECT_EQ(LBasic.Authentication(), "Basic dXNlcjo=") << "an empty password still sends the colon";
  LBasic.SetPassword("pass");
  EXPECT_EQ(LBasic.Username(), "user");
  EXPECT_EQ(LBasic.Params().GetValue("PASSWORD"), "pass");
  EXPECT_EQ(LBasic.Authentication(), "Basic dXNlcjpwYXNz");
  EXPECT_EQ(LBasic.GetSteps(), 1);
  EXPECT_FALSE(LBasic.KeepAlive());

  TZnHeaderList LChallenge;
  LChallenge.Add("Digest realm=\"other\"");
  LChallenge.Add("Basic realm=\"Private\", charset=\"UTF-8\"");
  LBasic.SetAuthParams(LChallenge);
  EXPECT_EQ(LBasic.ReadAuthInfo("Basic"), "Basic realm=\"Private\", charset=\"UTF-8\"");
  EXPECT_EQ(LBasic.ReadAuthInfo("basic"), "") << "the scheme name is matched as written";
  EXPECT_EQ(LBasic.Next(), wnDoRequest);
  EXPECT_EQ(LBasic.Realm(), "Private");
  EXPECT_EQ(LBasic.Params().GetValue("charset"), "\"UTF-8\"");
  LBasic.SetCurrentStep(1);
  EXPECT_EQ(LBasic.Next(), wnFail);
  LBasic.Reset();
  EXPECT_EQ(LBasic.CurrentStep(), 0);

  TZnBasicAuthentication LAnonymous;
  EXPECT_EQ(LAnonymous.Next(), wnAskTheProgram);
  EXPECT_EQ(LAnonymous.ReadAuthInfo("Basic"), "") << "no challenge yet";
}

}  // namespace
}  // namespace Zarn
