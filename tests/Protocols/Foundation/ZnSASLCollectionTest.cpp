// The mechanism list: its look-ups, the capability reply parser, and LoginSASL against a
// scripted server on loopback that answers each line it gets with the next reply of its
// script (and "250 OK" once the script is used up, which shows after every case that the
// conversation is still in step).

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Zarn/Core/ZnReplyRFC.h>
#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/Protocols/Foundation/ZnSASLAnonymous.h>
#include <Zarn/Protocols/Foundation/ZnSASLCRAMMD5.h>
#include <Zarn/Protocols/Foundation/ZnSASLCollection.h>
#include <Zarn/Protocols/Foundation/ZnSASLExternal.h>
#include <Zarn/Protocols/Foundation/ZnSASLLogin.h>
#include <Zarn/Protocols/Foundation/ZnSASLOTP.h>
#include <Zarn/Protocols/Foundation/ZnSASLPlain.h>
#include <Zarn/Protocols/Foundation/ZnUserPassProvider.h>
#include "Core/ZnLoopbackPeer.h"
#include "Support/ZnTestSupport.h"

using namespace Zarn;

namespace {

/// A mechanism that writes down how it is called: "S(challenge)", "C(challenge)", "F".
class TZnRecordingSASL : public TZnSASL {
public:
  // The answer repeats the challenge behind a prefix, so the line the server records tells which
  // call produced it and what challenge that call was given.
  std::string StartAuthenticate(const std::string& AChallenge) override {
    FCalls += "S(" + AChallenge + ")";
    return "start:" + AChallenge;
  }
  std::string ContinueAuthenticate(const std::string& ALastResponse) override {
    FCalls += "C(" + ALastResponse + ")";
    return "cont:" + ALastResponse;
  }
  void FinishAuthenticate() override { FCalls += "F"; }
  // This is the name LoginSASL sends after the command, so the server sees "AUTH X-TEST".
  TZnSASLServiceName ServiceName() const override { return "X-TEST"; }

  // Calls are only ever appended, so a test that runs several exchanges must clear this between
  // them.
  std::string FCalls;
};

// The caller owns the list and must keep it alive while its raw pointer is in use.
std::unique_ptr<TStringList> MakeStrings(const std::vector<std::string>& ALines) {
  auto LResult = std::make_unique<TStringList>();
  for (const std::string& LLine : ALines) LResult->Add(LLine);
  return LResult;
}

/// A server that answers every line it reads with the next scripted reply and records the
/// lines.
class TZnScriptedServer {
public:
  TZnScriptedServer()
      : FPeer([this](int AFd) {
          std::string LLine;
          while (ZnTest::ReadLine(AFd, LLine)) {
            std::string LReply;
            {
              // The reader runs on the peer's thread while the test calls Script and Seen, so the
              // shared members are touched under the lock only. The lock ends before the write,
              // and the line is recorded before its reply goes out, so a client holding the reply
              // can rely on Seen having the line.
              std::lock_guard<std::mutex> LLock(FLock);
              FSeen.push_back(LLine);
              // The index stops at the end of the script, so every further line gets the default
              // reply until Script is called again.
              LReply = FNext < FReplies.size() ? FReplies[FNext++] : "250 OK";
            }
            ZnTest::WriteAll(AFd, LReply + "\r\n");
          }
        }) {}

  int Port() const { return FPeer.Port(); }
  // Replaces the replies and clears both the position and the recorded lines. Call it before the
  // client sends the first line of a case, or that line is answered from the old script.
  void Script(std::vector<std::string> AReplies) {
    std::lock_guard<std::mutex> LLock(FLock);
    FReplies = std::move(AReplies);
    FNext = 0;
    FSeen.clear();
  }
  // Hands out a copy, so the caller can go through it while the server keeps recording.
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> LLock(FLock);
    return FSeen;
  }

private:
  std::mutex FLock;
  std::vector<std::string> FReplies;
  size_t FNext = 0;
  std::vector<std::string> FSeen;
  ZnTest::TLoopbackPeer FPeer;  // last: its thread stops before the members above go
};

// Holds one instance of each mechanism and a server for the length of a test. The cases inside a
// test share them, so whatever a case leaves behind must be reset by the next one.
class ZnSASLLogin : public ::testing::Test {
protected:
  ZnSASLLogin() {
    FProvider.SetUsername("tim");
    FProvider.SetPassword("tanstaaftanstaaf");
    // FLoginWithoutProvider is left out on purpose: the case of a mechanism that raises in
    // mid-exchange depends on it having no provider.
    for (TZnSASLUserPass* LMechanism : std::initializer_list<TZnSASLUserPass*>{&FLogin, &FPlain, &FCRAMMD5, &FOTP}) {
      LMechanism->SetUserPassProvider(&FProvider);
    }
  }

  // Declared before the mechanisms that point to it, so it is destroyed after them.
  TZnUserPassProvider FProvider;
  TZnSASLLogin FLogin;
  TZnSASLPlain FPlain;
  TZnSASLCRAMMD5 FCRAMMD5;
  TZnSASLOTP FOTP;
  TZnSASLLogin FLoginWithoutProvider;
  TZnSASLExternal FExternal;
  TZnRecordingSASL FRecording;
  TZnScriptedServer FServer;
};

}  // namespace

TEST(ZnSASLEntries, ParseCapaReplyCollectsTheOfferedMechanisms) {
  // The second row carries most of the rules: the keyword matches in any case but only as a whole
  // word, so AUTHX is skipped; a bare AUTH adds nothing; names come back in upper case; LOGIN
  // offered twice is listed once; and "=" separates like a blank, so "XOAUTH=2" gives two entries.
  const struct {
    std::vector<std::string> FLines;
    const char* FAuthType;
    std::vector<std::string> FExpected;
  } LCases[] = {
      {{"AUTH LOGIN PLAIN", "AUTH=CRAM-MD5"}, "AUTH", {"LOGIN", "PLAIN", "CRAM-MD5"}},
      {{"SIZE 1000", "auth login  Plain", "AUTHX GSSAPI", "AUTH", "PIPELINING", "AUTH=LOGIN XOAUTH=2"},
       "AUTH",
       {"LOGIN", "PLAIN", "XOAUTH", "2"}},
      {{"SASL PLAIN", "AUTH CRAM-MD5"}, "sasl", {"PLAIN"}},
      {{"AUTH= PLAIN"}, "AUTH", {"PLAIN"}},
      {{}, "AUTH", {}},
  };
  for (const auto& LCase : LCases) {
    SCOPED_TRACE(LCase.FAuthType + std::string(" ") + std::to_string(LCase.FLines.size()));
    const auto LCapa = MakeStrings(LCase.FLines);
    const std::unique_ptr<TStrings> LResult = TZnSASLEntries::ParseCapaReply(LCapa.get(), LCase.FAuthType);
    ASSERT_NE(LResult, nullptr);
    EXPECT_EQ(ZnTest::Lines(*LResult), LCase.FExpected);
  }
  // No capability list gives a null result, whereas the empty list in the last row gives an empty
  // one, so callers can tell the two apart.
  EXPECT_EQ(TZnSASLEntries::ParseCapaReply(nullptr, "AUTH"), nullptr);
}

TEST(ZnSASLEntries, LookUpAndRemoveByMechanism) {
  // The entries hold plain pointers to these mechanisms, which are declared first so that they
  // outlive the list.
  TZnSASLPlain LPlain;
  TZnSASLLogin LLogin;
  TZnSASLAnonymous LAnonymous;
  TZnSASLEntries LEntries(nullptr);
  LEntries.Add()->SetSASL(&LPlain);
  LEntries.Add();  // an entry without a mechanism
  LEntries.Add()->SetSASL(&LLogin);
  LEntries.Add()->SetSASL(&LPlain);

  // PLAIN stands at 0 and 3, and the look-up returns the first.
  EXPECT_EQ(LEntries.IndexOfComp(&LPlain), 0);
  EXPECT_EQ(LEntries.IndexOfComp(&LLogin), 2);
  EXPECT_EQ(LEntries.IndexOfComp(&LAnonymous), -1);
  EXPECT_EQ(LEntries.FindSASL("login"), &LLogin);
  EXPECT_EQ(LEntries.FindSASL("PLAIN"), &LPlain);
  EXPECT_EQ(LEntries.FindSASL("ANONYMOUS"), nullptr);
  EXPECT_EQ(LEntries[0]->DisplayName(), "PLAIN");
  // Without a mechanism to name it, an entry shows its class name.
  EXPECT_EQ(LEntries[1]->DisplayName(), "TZnSASLListEntry");

  // Entry 1 takes over the mechanism of entry 2, so the list is now PLAIN, LOGIN, LOGIN, PLAIN.
  LEntries.SetItems(1, LEntries[2]);
  EXPECT_EQ(LEntries[1]->SASL(), &LLogin);
  // Both PLAIN entries go in one call, which leaves the two LOGIN entries.
  LEntries.RemoveByComp(&LPlain);
  ASSERT_EQ(LEntries.Count(), 2);
  EXPECT_EQ(LEntries.IndexOfComp(&LPlain), -1);
  EXPECT_EQ(LEntries[0]->SASL(), &LLogin);
  EXPECT_EQ(LEntries.Insert(0)->SASL(), nullptr);
  EXPECT_EQ(LEntries.Count(), 3);
}

TEST_F(ZnSASLLogin, TriesTheCandidatesInOrderAndRunsTheExchange) {
  // A refusal that is returned as false must be told apart from one that is raised, so two
  // outcomes would not do.
  enum TOutcome { oTrue, oFalse, oRaises };
  const std::string LCRAMChallenge = "PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+";
  const std::string LCRAMResponse = "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw";
  const std::string LPlainResponse = "AHRpbQB0YW5zdGFhZnRhbnN0YWFm";
  // A server that keeps asking: 100 further rounds are answered, then the exchange is
  // cancelled.
  std::vector<std::string> LEndless(102, "334 ");
  // The first of the 102 replies answers the command and brings the start response, the next 100
  // bring one continuation each, and the last is met with "*". That makes 103 lines sent and 103
  // replies, this one included, so the script ends exactly with the cancellation.
  LEndless.push_back("501 cancelled");
  std::vector<std::string> LEndlessSeen = {"AUTH X-TEST", "c3RhcnQ6"};
  std::string LEndlessCalls = "S()";
  for (int I = 0; I < 100; ++I) {
    LEndlessSeen.push_back("Y29udDo=");
    LEndlessCalls += "C()";
  }
  LEndlessSeen.push_back("*");
  // The mechanism is finished once even though the exchange was cancelled.
  LEndlessCalls += "F";

  struct TCase {
    const char* FName;
    std::vector<TZnSASL*> FList;
    // Separates passing no capability list, where every entry is a candidate, from passing one
    // that filters them.
    bool FHasCapa;
    std::vector<std::string> FCapa;
    std::string FNamed;  // '' = the list form
    std::vector<std::string> FReplies;
    TOutcome FOutcome;
    std::vector<std::string> FSeen;
    std::string FCalls = "";  // of the recording mechanism
    std::string FError = "";  // the text of the exception raised
  };
  // Rows list the replies in the order the lines are sent. In the third row the list is walked
  // from its end: LOGIN is refused with 504, EXTERNAL is skipped because it was not offered, and
  // CRAM-MD5 then gets its challenge and succeeds. The rows with the recording mechanism show that
  // FinishAuthenticate runs only after StartAuthenticate has been called.
  const TCase LCases[] = {
      {"the last entry is tried first; a refusal moves on to the next",
       {&FPlain, &FLogin}, false, {}, "",
       {"535 no", "334 ", "235 ok"}, oTrue,
       {"AUTH LOGIN", "AUTH PLAIN", LPlainResponse}},
      {"the capability reply filters the candidates",
       {&FLogin, &FPlain}, true, {"AUTH PLAIN"}, "",
       {"334 ", "235 ok"}, oTrue,
       {"AUTH PLAIN", LPlainResponse}},
      {"both AUTH line forms count; offered mechanisms only",
       {&FCRAMMD5, &FExternal, &FLogin}, true, {"SIZE 100", "AUTH LOGIN PLAIN", "AUTH=CRAM-MD5"}, "",
       {"504 not now", "334 " + LCRAMChallenge, "235 ok"}, oTrue,
       {"AUTH LOGIN", "AUTH CRAM-MD5", LCRAMResponse}},
      {"LOGIN answers the user name, then the password",
       {&FLogin}, false, {}, "",
       {"334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "235 ok"}, oTrue,
       {"AUTH LOGIN", "dGlt", "dGFgk8VlBCX5JW6ceCQkCe=="}},
      {"an empty list sends nothing", {}, false, {}, "", {}, oFalse, {}},
      {"no offered mechanism sends nothing",
       {&FPlain, &FLogin}, true, {"AUTH GSSAPI"}, "", {}, oFalse, {}},
      {"a mechanism listed twice is tried once",
       {&FLogin, &FLogin}, false, {}, "", {"504 no"}, oFalse, {"AUTH LOGIN"}},
      {"success to the command line itself: no challenge answered",
       {&FRecording}, false, {}, "", {"235 ok"}, oTrue, {"AUTH X-TEST"}, ""},
      {"continue codes are any of the list's, compared exactly",
       {&FRecording}, false, {}, "",
       {"334 aGVsbG8=", "335 bW9yZQ==", "235 ok"}, oTrue,
       {"AUTH X-TEST", "c3RhcnQ6aGVsbG8=", "Y29udDptb3Jl"}, "S(hello)C(more)F"},
      {"a refusal of a response finishes the mechanism",
       {&FRecording}, false, {}, "", {"334 ", "535 no"}, oFalse, {"AUTH X-TEST", "c3RhcnQ6"}, "S()F"},
      {"a code in neither list after the command does not finish it",
       {&FRecording}, false, {}, "", {"250 odd"}, oFalse, {"AUTH X-TEST"}, ""},
      {"a server that never stops asking is cancelled",
       {&FRecording}, false, {}, "", LEndless, oFalse, LEndlessSeen, LEndlessCalls},
      {"a mechanism raising mid-exchange cancels first",
       {&FPlain, &FLoginWithoutProvider}, false, {}, "",
       {"334 VXNlcm5hbWU6", "501 cancelled"}, oRaises,
       {"AUTH LOGIN", "*"}, "", "Unassigned UserPassProvider!"},
      {"a refused OTP count cancels first",
       {&FOTP}, false, {}, "",
       {"334 ", "334 b3RwLW1kNSAxMDAwMCBrZTEyMzQgZXh0", "501 cancelled"}, oRaises,
       {"AUTH OTP", "dGlt", "*"}, "", "OTP sequence number 10000 from the server is outside 0..9999"},
      {"the named form runs the one mechanism",
       {&FPlain, &FLogin}, false, {}, "plain",
       {"334 ", "235 ok"}, oTrue, {"AUTH PLAIN", LPlainResponse}},
      {"the named form raises the server's refusal",
       {&FPlain, &FLogin}, false, {}, "LOGIN",
       {"334 ", "334 ", "535 5.7.8 Authentication credentials invalid"}, oRaises,
       {"AUTH LOGIN", "dGlt", "dGFgk8VlBCX5JW6ceCQkCe=="}, "", "5.7.8 Authentication credentials invalid"},
      {"the named form: a mechanism not offered sends nothing",
       {&FPlain, &FLogin}, true, {"AUTH PLAIN"}, "LOGIN", {}, oFalse, {}},
      {"the named form: a mechanism not listed sends nothing",
       {&FPlain}, true, {"AUTH PLAIN LOGIN"}, "LOGIN", {}, oFalse, {}},
  };
  for (const TCase& LCase : LCases) {
    SCOPED_TRACE(LCase.FName);
    TZnSASLEntries LEntries(nullptr);
    for (TZnSASL* LSASL : LCase.FList) LEntries.Add()->SetSASL(LSASL);
    const auto LCapa = MakeStrings(LCase.FCapa);
    FRecording.FCalls.clear();
    // The script is set before the client connects, and it also clears the lines recorded for the
    // previous case.
    FServer.Script(LCase.FReplies);

    TZnTCPClient LClient;
    // Turns a conversation that has lost step into a failure after five seconds instead of a hang.
    LClient.SetReadTimeout(5000);
    LClient.Connect("127.0.0.1", FServer.Port());
    // Stays at this value unless LoginSASL returns, so the catch block needs to keep only the
    // message.
    TOutcome LOutcome = oRaises;
    std::string LError;
    try {
      // An empty name selects the overload that walks the whole list; otherwise the name goes in
      // as the second argument and only that mechanism may run.
      const bool LResult =
          LCase.FNamed.empty()
              ? LEntries.LoginSASL("AUTH", {"235"}, {"334", "335"}, &LClient, LCase.FHasCapa ? LCapa.get() : nullptr,
                                   "AUTH")
              : LEntries.LoginSASL("AUTH", LCase.FNamed, {"235"}, {"334", "335"}, &LClient,
                                   LCase.FHasCapa ? LCapa.get() : nullptr, "AUTH");
      LOutcome = LResult ? oTrue : oFalse;
    } catch (const Exception& E) {
      LError = E.Message();
    }
    EXPECT_EQ(LOutcome, LCase.FOutcome) << LError;
    // Also checks that no message was caught in the cases that expect none.
    EXPECT_EQ(LError, LCase.FError);
    EXPECT_EQ(FRecording.FCalls, LCase.FCalls);
    // The conversation is still in step: the next command gets its own reply.
    EXPECT_EQ(LClient.SendCmd("NOOP", 250), 250);
    std::vector<std::string> LSeen = FServer.Seen();
    // Guards the back and pop_back calls below, which are undefined on an empty vector.
    ASSERT_FALSE(LSeen.empty());
    EXPECT_EQ(LSeen.back(), "NOOP");
    // The NOOP is this test's own line, so it is removed before the comparison with the expected
    // conversation.
    LSeen.pop_back();
    EXPECT_EQ(LSeen, LCase.FSeen);
    LClient.Disconnect();
  }
}

TEST_F(ZnSASLLogin, TheExceptionsOfTheProtocolsCarryTheirTexts) {
  EXPECT_STREQ(EZnSASLMechNeeded().what(), "Need SASL mechanisms to login with it!!");
  // EXPECT_THROW also accepts derived classes, so these lines check that each exception can be
  // caught through its broader base type.
  EXPECT_THROW(EZnSASLMechNeeded::Toss(RSASLRequired), EZnSASLException);
  EXPECT_THROW(EZnSASLNotValidForProtocol::Toss("x"), EZnSASLMsg);
  EXPECT_THROW(EZnOTPSASLUnknownOTPMethodException::Toss(RSOTPUnknownMethod), EZnOTPSASLException);
  // Only the two listed types may be reported as contained, which the check for atAPOP confirms
  // from the other side.
  TAuthenticationTypes LTypes{atUserPass, atSASL};
  EXPECT_TRUE(LTypes.Contains(atSASL));
  EXPECT_FALSE(LTypes.Contains(atAPOP));
}
