// User managers: authentication against accounts under each option set, the event-driven
// manager, the order of the events and what they may change.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Zarn/Protocols/Foundation/ZnUserAccounts.h>

using namespace Zarn;

TEST(ZnUserManager, AuthenticatesAgainstItsAccountsUnderEachOptionSet) {
  TZnUserManager LManager;
  // The manager keeps the account; the pointer is only borrowed and still serves after the second
  // Add.
  TZnUserAccount* LTim = LManager.Accounts().Add();
  LTim->SetUserName("Tim");
  LTim->SetPassword("Secret");
  LTim->SetAccess(3);
  // No access is set for this account, so it has the default of 0. The table expects that value,
  // and it counts as a successful login.
  TZnUserAccount* LAnn = LManager.Accounts().Add();
  LAnn->SetUserName("ann");
  LAnn->SetPassword("pw");
  // The handle given out for a login is the account's ID, cast because handles are unsigned.
  const uint32_t LTimHandle = static_cast<uint32_t>(LTim->ID());
  const uint32_t LAnnHandle = static_cast<uint32_t>(LAnn->ID());
  ASSERT_NE(LTimHandle, LAnnHandle);

  const TZnCustomUserManagerOptions LNone;
  const TZnCustomUserManagerOptions LUser{umoCaseSensitiveUsername};
  const TZnCustomUserManagerOptions LPass{umoCaseSensitivePassword};
  const TZnCustomUserManagerOptions LBoth{umoCaseSensitiveUsername, umoCaseSensitivePassword};
  // One pair can change its outcome with the options: "TIM" with "secret" passes under LNone,
  // where case is ignored in both, but fails under LUser because of the name and under LPass
  // because of the password.
  const struct {
    TZnCustomUserManagerOptions FOptions;
    const char* FUser;
    const char* FPassword;
    int32_t FAccess;
    uint32_t FHandle;
  } LCases[] = {
      {LNone, "Tim", "Secret", 3, LTimHandle},
      {LNone, "ann", "pw", 0, LAnnHandle},
      {LNone, "TIM", "secret", 3, LTimHandle},
      {LNone, "bob", "Secret", ZnUserAccessDenied, ZnUserHandleNone},
      {LNone, "Tim", "wrong", ZnUserAccessDenied, ZnUserHandleNone},
      {LNone, "Tim", "", ZnUserAccessDenied, ZnUserHandleNone},
      {LNone, "", "", ZnUserAccessDenied, ZnUserHandleNone},
      {LUser, "TIM", "secret", ZnUserAccessDenied, ZnUserHandleNone},
      {LUser, "Tim", "SECRET", 3, LTimHandle},
      {LPass, "TIM", "secret", ZnUserAccessDenied, ZnUserHandleNone},
      {LPass, "tim", "Secret", 3, LTimHandle},
      {LBoth, "TIM", "Secret", ZnUserAccessDenied, ZnUserHandleNone},
      {LBoth, "Tim", "secret", ZnUserAccessDenied, ZnUserHandleNone},
      {LBoth, "Tim", "Secret", 3, LTimHandle},
  };
  for (const auto& LCase : LCases) {
    SCOPED_TRACE(std::string(LCase.FUser) + "/" + LCase.FPassword + " options " +
                 std::to_string(LCase.FOptions.Bits()));
    LManager.SetOptions(LCase.FOptions);
    EXPECT_EQ(LManager.Options(), LCase.FOptions);
    // A value that no case expects, so a call that left the handle alone would be noticed, on
    // refusal as well.
    uint32_t LHandle = 12345;
    EXPECT_EQ(LManager.AuthenticateUser(LCase.FUser, LCase.FPassword, LHandle), LCase.FAccess);
    EXPECT_EQ(LHandle, LCase.FHandle);
    // The overload without a handle returns a bool and must agree with the access value of the
    // first call.
    EXPECT_EQ(LManager.AuthenticateUser(LCase.FUser, LCase.FPassword), LCase.FAccess != ZnUserAccessDenied);
  }
  // Written as a subtraction because 2147483648 doesn't fit an int, so its negation wouldn't be an
  // int constant.
  EXPECT_EQ(ZnUserAccessDenied, -2147483647 - 1);
  EXPECT_EQ(ZnUserHandleNone, 4294967294u);
  EXPECT_EQ(ZnUserHandleBroadcast, 4294967295u);
  // The border lies between these two: 0 is still a registered user, -1 is not.
  EXPECT_TRUE(TZnCustomUserManager::IsRegisteredUser(0));
  EXPECT_FALSE(TZnCustomUserManager::IsRegisteredUser(-1));
}

TEST(ZnUserManager, AccountsAreCopiedAndLookedUp) {
  TZnUserManager LSource;
  TZnUserAccount* LAccount = LSource.Accounts().Add();
  LAccount->SetUserName("tim");
  LAccount->SetPassword("pw");
  LAccount->SetRealName("Tim T.");
  LAccount->SetAccess(9);
  LAccount->Attributes().Add("home=/srv/tim");

  TZnUserManager LCopy;
  LCopy.SetAccounts(LSource.Accounts());
  ASSERT_EQ(LCopy.Accounts().Count(), 1);
  // Stored as "tim": the lookup by name ignores case.
  const TZnUserAccount* LCopied = LCopy.Accounts().GetByUsername("TIM");
  ASSERT_NE(LCopied, nullptr);
  EXPECT_EQ(LCopied->RealName(), "Tim T.");
  EXPECT_EQ(LCopied->Access(), 9);
  EXPECT_EQ(LCopied->Attributes().Values("home"), "/srv/tim");
  // The password check ignores case too, as the copied account has had no option set that asks for
  // more.
  EXPECT_TRUE(LCopied->CheckPassword("PW"));
  EXPECT_EQ(LCopy.Accounts().GetByUsername("ann"), nullptr);
  // The copied list belongs to the manager it was copied into, not to LSource.
  EXPECT_EQ(LCopy.Accounts().GetOwner(), &LCopy);
  EXPECT_EQ(LCopy.Accounts()[0], LCopied);
}

TEST(ZnUserManager, EventsRunInOrderAndMayChangeTheOutcome) {
  TZnUserManager LManager;
  TZnUserAccount* LAccount = LManager.Accounts().Add();
  LAccount->SetUserName("tim");
  LAccount->SetPassword("right");
  LAccount->SetAccess(1);
  std::vector<std::string> LCalls;
  // The password a client sends may be rewritten before the check (a hash, a prefix).
  LManager.OnBeforeAuthentication = [&](TObject*, const std::string& AUser, std::string& VPassword, uint32_t& VHandle,
                                        int32_t& VAccess) {
    LCalls.push_back("before " + AUser + " " + VPassword);
    EXPECT_EQ(VHandle, ZnUserHandleNone);
    EXPECT_EQ(VAccess, ZnUserAccessDenied);
    if (VPassword == "alias") VPassword = "right";
  };
  // Runs after the check and so sees the rewritten password and the access that was found: "right"
  // and 1 for the "alias" login.
  LManager.OnAfterAuthentication = [&](TObject*, const std::string&, std::string& VPassword, uint32_t&,
                                       int32_t& VAccess) {
    LCalls.push_back("after " + VPassword + " " + std::to_string(VAccess));
  };
  LManager.OnLogoffUser = [&](TObject*, uint32_t& VHandle) { LCalls.push_back("logoff " + std::to_string(VHandle)); };

  // This overload gives no handle back to the caller, and it logs the user off again at once; that
  // is why a logoff follows although the test asks for none.
  EXPECT_TRUE(LManager.AuthenticateUser("tim", "alias"));
  EXPECT_EQ(LCalls, (std::vector<std::string>{"before tim alias", "after right 1",
                                              "logoff " + std::to_string(LAccount->ID())}));
  LCalls.clear();
  EXPECT_FALSE(LManager.AuthenticateUser("tim", "wrong"));
  // A refused login runs the same three events. The logoff then gets ZnUserHandleNone, so a
  // handler must expect a handle that belongs to no account.
  EXPECT_EQ(LCalls, (std::vector<std::string>{"before tim wrong", "after wrong -2147483648", "logoff 4294967294"}));

  // Starts as false so that the true below can only come from the call.
  bool LIsSafe = false;
  EXPECT_EQ(LManager.ChallengeUser(LIsSafe, "tim"), "");
  EXPECT_TRUE(LIsSafe);
  LManager.UserDisconnected("tim");
  LManager.SetDomain("example.org");
  EXPECT_EQ(LManager.Domain(), "example.org");
}

TEST(ZnSimpleUserManager, LeavesTheDecisionToItsEvents) {
  TZnSimpleUserManager LManager;
  // Starts at 0, so the check below proves that the refusal wrote the handle.
  uint32_t LHandle = 0;
  EXPECT_EQ(LManager.AuthenticateUser("tim", "pw", LHandle), ZnUserAccessDenied);
  EXPECT_EQ(LHandle, ZnUserHandleNone);

  // Without OnAuthentication, what OnBeforeAuthentication set stands.
  LManager.OnBeforeAuthentication = [](TObject*, const std::string&, std::string&, uint32_t& VHandle,
                                       int32_t& VAccess) {
    VAccess = 5;
    VHandle = 7;
  };
  EXPECT_EQ(LManager.AuthenticateUser("tim", "pw", LHandle), 5);
  EXPECT_EQ(LHandle, 7u);
  // An access of 5 isn't negative, so the bool overload reports success.
  EXPECT_TRUE(LManager.AuthenticateUser("tim", "pw"));

  LManager.SetOptions({umoCaseSensitivePassword});
  // This event starts from the 5 and 7 that OnBeforeAuthentication set, since that handler is
  // still in place. Accepting means leaving them alone, and refusing means overwriting both.
  LManager.OnAuthentication = [](TObject* ASender, const std::string& AUser, std::string& VPassword, uint32_t& VHandle,
                                 int32_t& VAccess) {
    // The sender is the manager itself. The manager leaves the comparison to the event, so the
    // event has to look up the case option and apply it.
    const bool LStrict = static_cast<TZnSimpleUserManager*>(ASender)->Options().Contains(umoCaseSensitivePassword);
    if (AUser == "ann" && (LStrict ? VPassword == "Pw" : VPassword == "pw")) return;  // keeps 5 and 7
    VAccess = ZnUserAccessDenied;
    VHandle = ZnUserHandleNone;
  };
  EXPECT_FALSE(LManager.AuthenticateUser("tim", "pw"));
  EXPECT_TRUE(LManager.AuthenticateUser("ann", "Pw"));
  // With the option set only "Pw" matches; "pw" would pass without it.
  EXPECT_FALSE(LManager.AuthenticateUser("ann", "pw"));
  EXPECT_EQ(LManager.Options(), TZnCustomUserManagerOptions{umoCaseSensitivePassword});
}
