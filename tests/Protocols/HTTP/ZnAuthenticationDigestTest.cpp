// RFC 7235 challenge parameters and the Digest scheme against the published examples.

#include <Zarn/Protocols/HTTP/ZnAuthenticationDigest.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace Zarn {
namespace {

// Reads the first challenge only; without one the map is empty. Names keep the case they were
// written in, and a repeated name keeps its last value. Indexing the result with an absent name
// gives an empty string, so a missing parameter fails a comparison with any real value.
std::map<std::string, std::string> ParamsOf(const std::string& AHeader) {
  std::map<std::string, std::string> LResult;
  const auto LChallenges = ReadAuthChallenges(AHeader);
  if (LChallenges.empty()) return LResult;
  for (const TZnAuthParam& LParam : LChallenges[0].Params) LResult[LParam.Name] = LParam.Value;
  return LResult;
}

TEST(ZnAuthChallenge, ReadsQuotedStringsTokensAndSeveralChallenges) {
  // Commas play three parts in this line: inside quoted strings, between parameters and between
  // challenges. After one, the parser must tell a new scheme such as Basic from a further
  // name=value pair.
  const auto LList = ReadAuthChallenges(
      "Digest Realm=\"a, \\\"b\\\"\",NONCE=abc ,  qop=\"auth,auth-int\", Basic realm=\"x\", NTLM TlRMTVNTUAAB==");
  ASSERT_EQ(LList.size(), 3u);
  EXPECT_EQ(LList[0].Scheme, "Digest");
  EXPECT_EQ(LList[0].Param("realm"), "a, \"b\"") << "a quoted string holds commas and escaped quotes";
  EXPECT_EQ(LList[0].Param("nonce"), "abc") << "names are read without case";
  EXPECT_EQ(LList[0].Param("qop"), "auth,auth-int");
  EXPECT_EQ(LList[1].Scheme, "Basic");
  EXPECT_EQ(LList[1].Param("realm"), "x");
  EXPECT_EQ(LList[2].Scheme, "NTLM");
  // The closing equals signs belong to the token; they must not make it a parameter with a name
  // and a value.
  EXPECT_EQ(LList[2].Token68, "TlRMTVNTUAAB==");

  // Broken text never loops or crashes and keeps what it can.
  for (const char* LText : {"", ",,,", "Digest", "Digest realm=\"unterminated", "Digest =x, ,=, a=", "\"\"\""}) {
    EXPECT_NO_THROW(ReadAuthChallenges(LText)) << LText;
  }
  // A string without its closing quote runs to the end of the text.
  EXPECT_EQ(ParamsOf("Digest realm=\"unterminated")["realm"], "unterminated");
}

class ZnDigest : public ::testing::Test {
protected:
  // This only hands over the header line. Next has to follow, as it picks the challenge and
  // decides the step; until then Authentication has nothing new to answer.
  void Challenge(const std::string& ALine) {
    TZnHeaderList LList;
    LList.Add(ALine);
    FDigest.SetAuthParams(LList);
  }
  // An answer has the same form as a challenge, a scheme and then parameters, so the challenge
  // parser reads it back. That also removes quotes and escapes; tests that care about the raw form
  // look at the value itself.
  static std::map<std::string, std::string> Answer(const std::string& AValue) {
    EXPECT_EQ(AValue.compare(0, 7, "Digest "), 0) << AValue;
    return ParamsOf(AValue);
  }
  TZnDigestAuthentication FDigest;
};

TEST_F(ZnDigest, Rfc2617ExampleWithAndWithoutQop) {
  FDigest.SetUserName("Mufasa");
  FDigest.SetPassword("Circle Of Life");
  FDigest.SetMethod("GET");
  FDigest.SetUri("/dir/index.html");
  // The client nonce enters the hash whenever qop is used, so it must be fixed for the response to
  // match a published value.
  FDigest.SetCNonceSource([] { return std::string("0a4f113b"); });
  EXPECT_EQ(FDigest.Authentication(), "") << "nothing to answer before a challenge";
  Challenge("Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
            "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
  ASSERT_EQ(FDigest.Next(), wnDoRequest);
  const std::string LValue = FDigest.Authentication();
  auto LAnswer = Answer(LValue);
  // This is MD5(HA1:nonce:00000001:0a4f113b:auth:HA2), where HA1 is MD5(user:realm:password) and
  // HA2 is MD5("GET:/dir/index.html").
  EXPECT_EQ(LAnswer["response"], "6629fae49393a05397450978507c4ef1");
  EXPECT_EQ(LAnswer["qop"], "auth") << "auth-int needs the body's hash";
  EXPECT_EQ(LAnswer["nc"], "00000001");
  EXPECT_EQ(LAnswer["cnonce"], "0a4f113b");
  EXPECT_EQ(LAnswer["opaque"], "5ccc069c403ebaf9f0171e9517f40e41");
  EXPECT_EQ(LAnswer["algorithm"], "MD5");
  // Checked on the raw text because nc must be sent without quotes, a difference that the parsed
  // map no longer shows.
  EXPECT_NE(LValue.find("nc=00000001,"), std::string::npos);

  // The next request is answered at once under the same nonce: the count runs on and the
  // client nonce is new.
  EXPECT_EQ(FDigest.CurrentStep(), 1);
  FDigest.SetCNonceSource([] { return std::string("second"); });
  LAnswer = Answer(FDigest.Authentication());
  EXPECT_EQ(LAnswer["nc"], "00000002");
  EXPECT_EQ(LAnswer["cnonce"], "second");
  EXPECT_EQ(LAnswer["nonce"], "dcd98b7102dd2f0e8b11d0f600bfb0c093");
  // The same challenge once more (a server that keeps its nonce) keeps counting.
  ASSERT_EQ(FDigest.Next(), wnDoRequest);
  EXPECT_EQ(Answer(FDigest.Authentication())["nc"], "00000003");
  // Reset: nothing is answered until a challenge comes; the count of that nonce is kept.
  FDigest.Reset();
  EXPECT_EQ(FDigest.Authentication(), "");
  // No new challenge is set here, so Reset must have kept the stored one. The count goes on to 4
  // because a server may refuse a repeated nc under the same nonce as a replay.
  ASSERT_EQ(FDigest.Next(), wnDoRequest);
  EXPECT_EQ(Answer(FDigest.Authentication())["nc"], "00000004");

  // Without qop (RFC 2069 form): no nc, cnonce or qop; no opaque when none was sent.
  TZnDigestAuthentication LPlain;
  // LPlain gets no client nonce source: without qop the response does not depend on one, so it can
  // still be compared with a fixed value.
  LPlain.SetUserName("Mufasa");
  LPlain.SetPassword("Circle Of Life");
  LPlain.SetMethod("GET");
  LPlain.SetUri("/dir/index.html");
  TZnHeaderList LList;
  LList.Add("Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"");
  LPlain.SetAuthParams(LList);
  ASSERT_EQ(LPlain.Next(), wnDoRequest);
  const std::string LPlainValue = LPlain.Authentication();
  LAnswer = Answer(LPlainValue);
  // count does not insert a missing name, as indexing would, and the sum is 0 only if all four are
  // absent.
  EXPECT_EQ(LAnswer.count("qop") + LAnswer.count("nc") + LAnswer.count("cnonce") + LAnswer.count("opaque"), 0u)
      << LPlainValue;
  // MD5(HA1:nonce:HA2) of the example's values.
  EXPECT_EQ(LAnswer["response"], "670fd8c2df070c60b045671b8b24ff02");
}

TEST_F(ZnDigest, Rfc7616Md5ExampleAndSha256First) {
  FDigest.SetUserName("Mufasa");
  // The lower-case "of" matters: this example's password differs from the one in the test above,
  // and the response depends on it.
  FDigest.SetPassword("Circle of Life");
  FDigest.SetMethod("GET");
  FDigest.SetUri("/dir/index.html");
  FDigest.SetCNonceSource([] { return std::string("f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ"); });
  TZnHeaderList LList;
  LList.Add("Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=SHA-256, "
            "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"");
  LList.Add("Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=MD5, "
            "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"");
  // Both challenges go in together with SHA-256 first, so Next has to pass over the one it cannot
  // compute and take the MD5 one, whatever their order of preference.
  FDigest.SetAuthParams(LList);
  ASSERT_EQ(FDigest.Next(), wnDoRequest);
  EXPECT_EQ(FDigest.Algorithm(), "MD5");
  auto LAnswer = Answer(FDigest.Authentication());
  EXPECT_EQ(LAnswer["response"], "8ca523f5e9506fed4657c9700eebdbec");
  EXPECT_EQ(LAnswer["opaque"], "FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS");

  TZnDigestAuthentication LOnly;
  LOnly.SetUserName("u");
  TZnHeaderList LSha;
  LSha.Add("Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256");
  LOnly.SetAuthParams(LSha);
  try {
    // With no other challenge to fall back on, Next raises instead of returning a step such as
    // wnFail.
    LOnly.Next();
    ADD_FAILURE() << "SHA-256 alone must raise";
  } catch (const EZnInvalidAlgorithm& E) {
    EXPECT_STREQ(E.what(), "Unsupported hash algorithm. This implementation supports only MD5 encoding.");
  }
}

TEST_F(ZnDigest, SessionAuthIntAndEscaping) {
  // The quote must be escaped in the header but go into the hash as it is. Unescaped, the user
  // name would read back as just "a".
  FDigest.SetUserName("a\"b");
  FDigest.SetPassword("pw");
  FDigest.SetMethod("POST");
  FDigest.SetUri("/x");
  FDigest.SetEntityBody("body");
  FDigest.SetCNonceSource([] { return std::string("c"); });
  // Only auth-int is offered, so the body's hash cannot be avoided, and the algorithm name comes
  // in mixed case. The -sess form hashes the nonce and the client nonce into HA1 as well.
  Challenge("Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\", algorithm=md5-SESS");
  ASSERT_EQ(FDigest.Next(), wnDoRequest);
  const std::string LValue = FDigest.Authentication();
  auto LAnswer = Answer(LValue);
  EXPECT_EQ(LAnswer["username"], "a\"b") << LValue;
  EXPECT_EQ(LAnswer["qop"], "auth-int");
  // HA1 = MD5(MD5("a\"b:r:pw") ":n:c"), HA2 = MD5("POST:/x:" MD5("body")), from python3's hashlib.
  EXPECT_EQ(LAnswer["response"], "487eef0d1f7d861b6247d72090655dda");

  TZnDigestAuthentication LCheck;  // the same values through a second object give the same answer
  LCheck.SetUserName("a\"b");
  LCheck.SetPassword("pw");
  LCheck.SetMethod("POST");
  LCheck.SetUri("/x");
  // The body is the one input that differs from FDigest's, "body!" against "body"; the nonce,
  // client nonce and count are equal. A different response can therefore come only from the body.
  LCheck.SetEntityBody("body!");
  LCheck.SetCNonceSource([] { return std::string("c"); });
  TZnHeaderList LList;
  LList.Add("Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\", algorithm=md5-SESS");
  LCheck.SetAuthParams(LList);
  ASSERT_EQ(LCheck.Next(), wnDoRequest);
  EXPECT_NE(Answer(LCheck.Authentication())["response"], LAnswer["response"]) << "the body is hashed";
}

TEST_F(ZnDigest, RandomCNonceAndStaleAnsweredOnce) {
  FDigest.SetUserName("u");
  FDigest.SetPassword("p");
  Challenge("Digest realm=\"r\", nonce=\"n1\", qop=auth");
  ASSERT_EQ(FDigest.Next(), wnDoRequest);
  // No source is set in this test, so the client nonce is the class's own: 32 characters, and a
  // different one for the next answer.
  const std::string LFirst = Answer(FDigest.Authentication())["cnonce"];
  EXPECT_EQ(LFirst.size(), 32u);

  // stale=TRUE means that the server refused the nonce and not the credentials, so a retry with n2
  // makes sense without asking the user. The value is matched without regard to case, as the
  // lower-case lines below show.
  Challenge("Digest realm=\"r\", nonce=\"n2\", qop=auth, stale=TRUE");
  ASSERT_EQ(FDigest.Next(), wnDoRequest) << "a stale nonce is answered without asking";
  EXPECT_TRUE(FDigest.Stale());
  auto LAnswer = Answer(FDigest.Authentication());
  EXPECT_EQ(LAnswer["nonce"], "n2");
  EXPECT_EQ(LAnswer["nc"], "00000001") << "a new nonce starts the count over";
  EXPECT_NE(LAnswer["cnonce"], LFirst);

  // n2 serves a second request; when it grows stale in turn, its successor is taken too.
  EXPECT_EQ(Answer(FDigest.Authentication())["nc"], "00000002");
  Challenge("Digest realm=\"r\", nonce=\"n3\", qop=auth, stale=true");
  ASSERT_EQ(FDigest.Next(), wnDoRequest) << "a nonce that served requests may grow stale";
  EXPECT_EQ(Answer(FDigest.Authentication())["nonce"], "n3");

  // n3 came from a stale challenge itself and was answered only once, so the exchange ends;
  // otherwise a server that calls each nonce stale would keep the client retrying forever. n1 was
  // also answered only once, but it came from an ordinary challenge, so its successor was still
  // taken.
  Challenge("Digest realm=\"r\", nonce=\"n4\", qop=auth, stale=true");
  EXPECT_EQ(FDigest.Next(), wnFail) << "a nonce called stale at its first use ends the exchange";

  TZnDigestAuthentication LAnonymous;
  TZnHeaderList LList;
  LList.Add("Digest realm=\"r\", nonce=\"n\"");
  LAnonymous.SetAuthParams(LList);
  // Without a user name there is nothing to answer with, so the step goes back to the program
  // instead of sending a request.
  EXPECT_EQ(LAnonymous.Next(), wnAskTheProgram);
  // The scheme is found by its lower-case name, although the header writes it as "Digest".
  EXPECT_TRUE(FindAuthClass("digest").Assigned());
}

}  // namespace
}  // namespace Zarn
