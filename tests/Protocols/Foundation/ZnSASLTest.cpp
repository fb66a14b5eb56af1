// The SASL mechanisms on their own: their responses against the published test vectors
// (HMAC-MD5 of RFC 2104 and RFC 2202, CRAM-MD5 of RFC 2195, one-time passwords of
// RFC 2289), the bounds on a server's OTP count, the user-pass provider link and the
// process-wide list of mechanisms.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Zarn/Protocols/Foundation/ZnSASL.h>
#include <Zarn/Protocols/Foundation/ZnSASLAnonymous.h>
#include <Zarn/Protocols/Foundation/ZnSASLCRAMMD5.h>
#include <Zarn/Protocols/Foundation/ZnSASLExternal.h>
#include <Zarn/Protocols/Foundation/ZnSASLLogin.h>
#include <Zarn/Protocols/Foundation/ZnSASLOTP.h>
#include <Zarn/Protocols/Foundation/ZnSASLPlain.h>
#include <Zarn/Protocols/Foundation/ZnSASLSKey.h>
#include <Zarn/Protocols/Foundation/ZnSASLUserPass.h>
#include <Zarn/Protocols/Foundation/ZnUserPassProvider.h>

using namespace Zarn;

namespace {

// The count goes first in std::string's constructor, the reverse of the parameters here. Swapped
// arguments would still compile: Bytes('a', 64) would then give 97 times '@' instead of 64 times
// 'a'.
std::string Bytes(char AByte, size_t ACount) { return std::string(ACount, AByte); }

// Looks the address up with the list locked until the return, so that other threads can register
// and remove mechanisms meanwhile. The object itself is not touched here, which is why a caller
// may pass the address of a destroyed mechanism.
bool IsListed(const TZnSASL* AMechanism) {
  TThreadList::TLocked LList(GlobalSASLList());
  return LList->IndexOf(const_cast<TZnSASL*>(AMechanism)) >= 0;
}

}  // namespace

TEST(ZnSASLMechanism, NamesAndSecurityLevels) {
  TZnSASLAnonymous LAnonymous;
  TZnSASLExternal LExternal;
  TZnSASLLogin LLogin;
  TZnSASLPlain LPlain;
  TZnSASLCRAMMD5 LCRAMMD5;
  TZnSASLSKey LSKey;
  TZnSASLOTP LOTP;
  // The pointers are to the base class, so names and levels are read through the interface that a
  // caller choosing among mixed mechanisms has.
  const struct {
    const TZnSASL* FMechanism;
    const char* FName;
    int32_t FLevel;
  } LCases[] = {{&LAnonymous, "ANONYMOUS", 0}, {&LExternal, "EXTERNAL", 0}, {&LLogin, "LOGIN", 200},
                {&LPlain, "PLAIN", 0},         {&LCRAMMD5, "CRAM-MD5", 0},  {&LSKey, "SKEY", 900},
                {&LOTP, "OTP", 1000}};
  for (const auto& LCase : LCases) {
    SCOPED_TRACE(LCase.FName);
    EXPECT_EQ(LCase.FMechanism->ServiceName(), LCase.FName);
    EXPECT_EQ(LCase.FMechanism->SecurityLevel(), LCase.FLevel);
  }
}

TEST(ZnSASLMechanism, IsAuthProtocolAvailableComparesWithoutCase) {
  TZnSASLCRAMMD5 LMechanism;
  TStringList LOffered;
  // No list and an empty list both mean "not offered"; neither raises.
  EXPECT_FALSE(LMechanism.IsAuthProtocolAvailable(nullptr));
  EXPECT_FALSE(LMechanism.IsAuthProtocolAvailable(&LOffered));
  LOffered.Add("PLAIN");
  LOffered.Add("cram-md5");
  EXPECT_TRUE(LMechanism.IsAuthProtocolAvailable(&LOffered));
  // The comparison is the list's own: "cram-md5" matches CRAM-MD5 until the list is made
  // case-sensitive, and then the same entry no longer does.
  LOffered.SetCaseSensitive(true);
  EXPECT_FALSE(LMechanism.IsAuthProtocolAvailable(&LOffered));
}

TEST(ZnSASLMechanism, ResponsesOfTheSimpleMechanisms) {
  TZnUserPassProvider LProvider;
  LProvider.SetUsername("tim");
  LProvider.SetPassword("secret");

  TZnSASLAnonymous LAnonymous;
  LAnonymous.SetTraceInfo("tim@example.org");
  EXPECT_EQ(LAnonymous.StartAuthenticate(""), "tim@example.org");
  // The whole answer went out with the first response, so a further prompt gets an empty string
  // and not the trace text again.
  EXPECT_EQ(LAnonymous.ContinueAuthenticate("more?"), "");

  TZnSASLExternal LExternal;
  LExternal.SetAuthorizationIdentity("admin");
  EXPECT_EQ(LExternal.StartAuthenticate(""), "admin");
  EXPECT_EQ(LExternal.ContinueAuthenticate("more?"), "");

  TZnSASLLogin LLogin;
  LLogin.SetUserPassProvider(&LProvider);
  EXPECT_EQ(LLogin.StartAuthenticate("Username:"), "tim");
  EXPECT_EQ(LLogin.ContinueAuthenticate("Password:"), "secret");
  // The password is not used up by being sent: a repeated prompt gets the same answer.
  EXPECT_EQ(LLogin.ContinueAuthenticate("Password:"), "secret");
}

TEST(ZnSASLMechanism, PlainSendsAuthorizationIdentityUserAndPassword) {
  const struct {
    const char* FLoginAs;
    const char* FUser;
    // A std::string with an explicit length, because the response holds NUL bytes that would end a
    // C string. The lengths count them: 1 + 3 + 1 + 6 = 11 for "tim" alone, 5 + 1 + 3 + 1 + 6 = 16
    // with "admin" in front. In the last row the user name is empty and the login-as name takes
    // its place, giving 5 + 1 + 5 + 1 + 6 = 18.
    std::string FExpected;
  } LCases[] = {
      {"", "tim", std::string("\0tim\0secret", 11)},
      {"admin", "tim", std::string("admin\0tim\0secret", 16)},
      {"admin", "", std::string("admin\0admin\0secret", 18)},
  };
  TZnUserPassProvider LProvider;
  LProvider.SetPassword("secret");
  TZnSASLPlain LPlain;
  LPlain.SetUserPassProvider(&LProvider);
  for (const auto& LCase : LCases) {
    SCOPED_TRACE(std::string(LCase.FLoginAs) + "/" + LCase.FUser);
    // The provider is changed after it was linked; the mechanism must ask it at the time of the
    // response, not keep a copy from SetUserPassProvider.
    LProvider.SetUsername(LCase.FUser);
    LPlain.SetLoginAs(LCase.FLoginAs);
    EXPECT_EQ(LPlain.StartAuthenticate(""), LCase.FExpected);
    EXPECT_EQ(LPlain.ContinueAuthenticate(""), "");
  }
}

TEST(ZnSASLMechanism, KeyedMD5MatchesTheHMACTestCases) {
  const char* const LChallenge = "<1896.697170952@postoffice.reston.mci.net>";
  const struct {
    std::string FKey;
    std::string FData;
    const char* FDigest;
  } LCases[] = {
      // RFC 2104, appendix.
      {Bytes('\x0b', 16), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {Bytes('\xaa', 16), Bytes('\xdd', 50), "56be34521d144c88dbb8c733f0e8b3f6"},
      // RFC 2202: a key longer than the block is hashed first.
      {Bytes('\xaa', 80), "Test Using Larger Than Block-Size Key - Hash Key First", "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      // A key of exactly one block is used as it is; one byte more and it is hashed.
      {Bytes('a', 64), LChallenge, "baa4d037a60cc4166d351cea7523c406"},
      {Bytes('a', 65), LChallenge, "82587b3d56a5458d7442afdfb7181a77"},
      {"", "", "74e6f7298a9c2d168935f58c001bad88"},
  };
  for (const auto& LCase : LCases) {
    SCOPED_TRACE(LCase.FDigest);
    // A static call, so no provider or user name takes part. The digest is expected as 32
    // lower-case hex digits, and an empty key with empty data still has one.
    EXPECT_EQ(TZnSASLCRAMMD5::BuildKeydMD5Auth(LCase.FKey, LCase.FData), LCase.FDigest);
  }
}

TEST(ZnSASLMechanism, CRAMMD5AnswersTheChallengeOfRFC2195) {
  TZnUserPassProvider LProvider;
  LProvider.SetUsername("tim");
  LProvider.SetPassword("tanstaaftanstaaf");
  TZnSASLCRAMMD5 LCRAMMD5;
  LCRAMMD5.SetUserPassProvider(&LProvider);
  // The response is the user name, one blank and the keyed digest, with the password as the key
  // and the challenge as the data.
  EXPECT_EQ(LCRAMMD5.StartAuthenticate("<1896.697170952@postoffice.reston.mci.net>"),
            "tim b913a602c7eda7a495b4e6e7334d3890");
  // Without a challenge there is nothing to sign: the response is empty, although the provider
  // holds a name and a password.
  EXPECT_EQ(LCRAMMD5.StartAuthenticate(""), "");
}

TEST(ZnSASLMechanism, OTPAnswersTheVectorsOfRFC2289) {
  const struct {
    const char* FChallenge;
    const char* FPassPhrase;
    const char* FExpected;
  } LCases[] = {
      {"otp-md4 99 TeSt ext", "This is a test.", "word:NOTE OUT IBIS SINK NAVE MODE"},
      {"otp-md5 99 TeSt ext", "This is a test.", "word:BAIL TUFT BITS GANG CHEF THY"},
      {"otp-sha1 99 TeSt ext", "This is a test.", "word:GAFF WAIT SKID GIG SKY EYED"},
      {"otp-md5 1 alpha1", "AbCdEfGhIjK", "word:FACT HOOF AT FIST SITE KENT"},
      {"otp-sha1 0 correct", "OTP's are good", "word:RUST WELT KICK FELL TAIL FRAU"},
      // The text before "otp-" and extra blanks between the words do not matter.
      {"challenge: otp-md5  0   correct ext", "OTP's are good", "word:ULAN NEW ARMY FUSE SUIT EYED"},
      {"no one-time password asked for", "x", ""},
  };
  TZnSASLOTP LOTP;
  for (const auto& LCase : LCases) {
    SCOPED_TRACE(LCase.FChallenge);
    // The pass phrase is an argument here, so no provider is needed. A count of 0 still gives six
    // words, since RFC 2289 hashes seed and pass phrase once before counting. A text without a
    // challenge gives an empty string and no exception.
    EXPECT_EQ(LOTP.GenerateOTP(LCase.FChallenge, LCase.FPassPhrase), LCase.FExpected);
  }
}

TEST(ZnSASLMechanism, OTPRefusesUnknownMethodsAndBadCounts) {
  TZnSASLOTP LOTP;
  try {
    LOTP.GenerateOTP("otp-md2 99 TeSt", "x");
    // Reached when nothing was raised; FAIL also leaves the test.
    FAIL() << "an unknown method was answered";
  } catch (const EZnOTPSASLUnknownOTPMethodException& E) {
    EXPECT_STREQ(E.what(), "Unknown OTP method");
  }
  // Method names are matched with case, so "MD5" is as unknown as "md2".
  EXPECT_THROW(LOTP.GenerateOTP("otp-MD5 99 TeSt", "x"), EZnOTPSASLUnknownOTPMethodException);
  // Three ways to have no usable count: a word, nothing at all, and a number beyond 32 bits. All
  // end in a conversion error, unlike a readable count outside the bounds, which raises
  // EZnOTPSASLException in the next test.
  EXPECT_THROW(LOTP.GenerateOTP("otp-md5 many TeSt", "x"), EConvertError);
  EXPECT_THROW(LOTP.GenerateOTP("otp-md5", "x"), EConvertError);
  EXPECT_THROW(LOTP.GenerateOTP("otp-md5 99999999999 TeSt", "x"), EConvertError);
}

// A hostile server could ask for up to 2^31 hash rounds; the count is bounded.
TEST(ZnSASLMechanism, OTPAndSKeyBoundTheServersCount) {
  TZnUserPassProvider LProvider;
  LProvider.SetUsername("tim");
  LProvider.SetPassword("This is a test.");
  TZnSASLOTP LOTP;
  LOTP.SetUserPassProvider(&LProvider);
  TZnSASLSKey LSKey;
  LSKey.SetUserPassProvider(&LProvider);
  EXPECT_EQ(LOTP.MaxSequenceNumber(), 9999);
  EXPECT_EQ(LSKey.MaxSequenceNumber(), 9999);

  // The limit itself is still allowed. No published words exist here for 9999 rounds, so the form
  // of the answer is checked and not its content.
  EXPECT_EQ(LOTP.ContinueAuthenticate("otp-md5 9999 TeSt").substr(0, 5), "word:");
  EXPECT_FALSE(LSKey.ContinueAuthenticate("9999 TeSt").empty());
  // One past the limit, a negative count and both ends of the 32-bit range. All four can be read
  // as numbers, so it is the bounds check that refuses them.
  for (const char* LCount : {"10000", "-1", "2147483647", "-2147483648"}) {
    SCOPED_TRACE(LCount);
    EXPECT_THROW(LOTP.ContinueAuthenticate(std::string("otp-md5 ") + LCount + " TeSt"), EZnOTPSASLException);
    EXPECT_THROW(LSKey.ContinueAuthenticate(std::string(LCount) + " TeSt"), EZnOTPSASLException);
  }
  // A lowered limit is inclusive too: 99 is answered and 100 refused.
  LOTP.SetMaxSequenceNumber(99);
  LSKey.SetMaxSequenceNumber(99);
  EXPECT_EQ(LOTP.ContinueAuthenticate("otp-md5 99 TeSt"), "word:BAIL TUFT BITS GANG CHEF THY");
  // S/Key gives the bare words of the otp-md4 vector, without the "word:" that the OTP mechanism
  // puts in front.
  EXPECT_EQ(LSKey.ContinueAuthenticate("99 TeSt"), "NOTE OUT IBIS SINK NAVE MODE");
  EXPECT_THROW(LOTP.ContinueAuthenticate("otp-md5 100 TeSt"), EZnOTPSASLException);
  EXPECT_THROW(LSKey.ContinueAuthenticate("100 TeSt"), EZnOTPSASLException);
}

TEST(ZnSASLMechanism, SKeyAnswersTheVectorsOfRFC2289) {
  TZnUserPassProvider LProvider;
  LProvider.SetUsername("tim");
  TZnSASLSKey LSKey;
  LSKey.SetUserPassProvider(&LProvider);
  // The exchange has two steps: the user name first, then the words for the server's count and
  // seed.
  EXPECT_EQ(LSKey.StartAuthenticate(""), "tim");
  const struct {
    const char* FChallenge;
    const char* FPassPhrase;
    const char* FExpected;
  } LCases[] = {
      {"99 TeSt", "This is a test.", "NOTE OUT IBIS SINK NAVE MODE"},
      {" 1  alpha1 \r\n", "AbCdEfGhIjK", "CHEW GRIM WU HANG BUCK SAID"},
      // A count that is not a number counts as 0.
      {"zero correct", "OTP's are good", "FOOL STEM DONE TOOL BECK NILE"},
  };
  for (const auto& LCase : LCases) {
    SCOPED_TRACE(LCase.FChallenge);
    LProvider.SetPassword(LCase.FPassPhrase);
    // Blanks around the fields and the line end must be dropped before hashing, or they would
    // become part of the seed. The unreadable count "zero" is taken as 0 here, where the OTP
    // mechanism raises EConvertError.
    EXPECT_EQ(LSKey.ContinueAuthenticate(LCase.FChallenge), LCase.FExpected);
  }
}

TEST(ZnSASLMechanism, UserPassMechanismsNeedTheirProvider) {
  TZnSASLPlain LPlain;
  try {
    LPlain.StartAuthenticate("");
    FAIL() << "answered without a provider";
  } catch (const EZnUserPassProviderUnassigned& E) {
    EXPECT_STREQ(E.what(), "Unassigned UserPassProvider!");
  }
  TZnSASLLogin LLogin;
  TZnSASLOTP LOTP;
  // Both entry points need the provider, not just the first step of an exchange.
  EXPECT_THROW(LLogin.ContinueAuthenticate(""), EZnUserPassProviderUnassigned);
  EXPECT_THROW(LOTP.StartAuthenticate(""), EZnUserPassProviderUnassigned);

  // A provider destroyed first is forgotten, not left dangling.
  auto LProvider = std::make_unique<TZnUserPassProvider>();
  LProvider->SetUsername("tim");
  LLogin.SetUserPassProvider(LProvider.get());
  EXPECT_EQ(LLogin.StartAuthenticate(""), "tim");
  LProvider.reset();
  // LLogin outlives the provider, so the provider's end has to clear the link. The next call then
  // raises the same exception as a mechanism that never had one.
  EXPECT_EQ(LLogin.UserPassProvider(), nullptr);
  EXPECT_THROW(LLogin.StartAuthenticate(""), EZnUserPassProviderUnassigned);
}

TEST(ZnSASLGlobalList, ListsEveryLiveMechanismFromAnyThread) {
  auto LPlain = std::make_unique<TZnSASLPlain>();
  const TZnSASL* const LPlainAddress = LPlain.get();
  EXPECT_TRUE(IsListed(LPlainAddress));
  int LBefore;
  {
    // The inner block gives the lock back before the threads start. Held any longer, it would
    // block them in IsListed while this thread waits in join.
    TThreadList::TLocked LList(GlobalSASLList());
    LBefore = LList->Count();
  }
  std::vector<std::thread> LThreads;
  for (int T = 0; T < 8; ++T) {
    // Eight threads make 200 pairs each, 3200 registrations and removals in all, competing for the
    // one list.
    LThreads.emplace_back([] {
      for (int I = 0; I < 200; ++I) {
        TZnSASLLogin LLogin;
        TZnSASLOTP LOTP;
        if (!IsListed(&LLogin) || !IsListed(&LOTP)) ADD_FAILURE() << "a live mechanism is missing";
      }
    });
  }
  for (std::thread& LThread : LThreads) LThread.join();
  {
    TThreadList::TLocked LList(GlobalSASLList());
    // Compared with the earlier count and not with a fixed number, since LPlain is still listed. A
    // lost removal would leave the count too high.
    EXPECT_EQ(LList->Count(), LBefore);
  }
  LPlain.reset();
  EXPECT_FALSE(IsListed(LPlainAddress));
}
