// NTLM: the MS-NLMP example values, the type-1 layout, type-3 messages checked against
// python3-impacket, malformed type-2 messages, and fresh challenges per handshake.

#include <Zarn/Protocols/HTTP/ZnAuthenticationNTLM.h>
#include <Zarn/Protocols/HTTP/ZnNTLM.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <Zarn/Protocols/Foundation/ZnCoderMIME.h>
#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Protocols/Foundation/ZnSSLOpenSSLHeaders.h>

#include "Support/ZnPeerProcess.h"

namespace Zarn {
namespace {

std::string Hex(const std::string& ABytes) {
  static constexpr char LDigits[] = "0123456789abcdef";
  std::string LResult;
  for (const char C : ABytes) {
    LResult += LDigits[static_cast<uint8_t>(C) >> 4];
    LResult += LDigits[static_cast<uint8_t>(C) & 0x0F];
  }
  return LResult;
}

std::string Unhex(const std::string& AHex) {
  std::string LResult;
  for (size_t I = 0; I + 1 < AHex.size(); I += 2) LResult += static_cast<char>(std::stoi(AHex.substr(I, 2), nullptr, 16));
  return LResult;
}

std::string Decode(const std::string& ABase64) {
  TZnDecoderMIME LDecoder;
  return LDecoder.DecodeString(ABase64);
}

std::string Encode(const std::string& ABytes) {
  TZnEncoderMIME LEncoder;
  return LEncoder.Encode(ABytes);
}

uint32_t U32(const std::string& AIn, size_t AAt) {
  uint32_t LValue = 0;
  for (int I = 3; I >= 0; --I) LValue = LValue << 8 | static_cast<uint8_t>(AIn[AAt + static_cast<size_t>(I)]);
  return LValue;
}
uint32_t U16(const std::string& AIn, size_t AAt) { return U32(AIn + std::string(2, '\0'), AAt) & 0xFFFF; }

// The data a type-3 security buffer at AAt names.
std::string Field(const std::string& AMessage, size_t AAt) {
  return AMessage.substr(U32(AMessage, AAt + 4), U16(AMessage, AAt));
}

const std::string kServerChallenge = Unhex("0123456789abcdef");
const std::string kClientChallenge = Unhex("aaaaaaaaaaaaaaaa");
// MS-NLMP 4.2.4: MsvAvNbDomainName "Domain", MsvAvNbComputerName "Server", MsvAvEOL.
const std::string kTargetInfo = Unhex("02000c0044006f006d00610069006e0001000c0053006500720076006500720000000000");

// A type-2 message with the given challenge and target information.
std::string Type2(const std::string& AChallenge, const std::string& ATargetInfo) {
  std::string LMessage("NTLMSSP\0\x02\0\0\0", 12);
  LMessage += std::string("\0\0\0\0\x30\0\0\0", 8);  // empty target name at 48
  LMessage += std::string("\x05\x82\x8a\xe2", 4);    // flags
  LMessage += AChallenge + std::string(8, '\0');
  LMessage += std::string(1, static_cast<char>(ATargetInfo.size())) + '\0' +
              std::string(1, static_cast<char>(ATargetInfo.size())) + '\0' + std::string("\x30\0\0\0", 4);
  return LMessage + ATargetInfo;
}

TEST(ZnNTLM, MsNlmpNTLMv2ExampleValues) {
  const std::string LKey = NTOWFv2("Password", "User", "Domain");
  EXPECT_EQ(Hex(LKey), "0c868a403bfd7a93a3001ef22ef02e3f");
  EXPECT_EQ(Hex(LMv2Response(LKey, kServerChallenge, kClientChallenge)),
            "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
  const std::string LBlob = NTLMv2Blob(0, kClientChallenge, kTargetInfo);
  EXPECT_EQ(Hex(NTLMv2ProofStr(LKey, kServerChallenge, LBlob)), "68cd0ab851e51c96aabc927bebef6a1c");

  // The same values inside a whole type-3 message, at the offsets its header gives.
  TZnNTLMChallenge LChallenge = ReadType2Message(Encode(Type2(kServerChallenge, kTargetInfo)));
  EXPECT_EQ(LChallenge.ServerChallenge, kServerChallenge);
  EXPECT_EQ(LChallenge.TargetInfo, kTargetInfo);
  const std::string LMessage =
      Decode(BuildType3MessageV2("Domain", "COMPUTER", "User", "Password", LChallenge, kClientChallenge, 0));
  EXPECT_EQ(LMessage.substr(0, 12), std::string("NTLMSSP\0\x03\0\0\0", 12));
  EXPECT_EQ(U32(LMessage, 60), 0x00018205u);
  EXPECT_EQ(Field(LMessage, 28), std::string("D\0O\0M\0A\0I\0N\0", 12));
  EXPECT_EQ(Field(LMessage, 36), std::string("U\0s\0e\0r\0", 8));
  EXPECT_EQ(Field(LMessage, 44), std::string("C\0O\0M\0P\0U\0T\0E\0R\0", 16));
  EXPECT_EQ(Hex(Field(LMessage, 12)), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
  EXPECT_EQ(Hex(Field(LMessage, 20)), "68cd0ab851e51c96aabc927bebef6a1c" + Hex(LBlob));
  EXPECT_EQ(U32(LMessage, 56), LMessage.size()) << "the session key offset is the message's end";
  EXPECT_EQ(U32(LMessage, 16), 64u + 12 + 8 + 16);
}

TEST(ZnNTLM, MsNlmpNTLMv1ExampleValues) {
  EXPECT_EQ(Hex(NTOWFv1("Password")), "a4f49c406510bdcab6824ee7c30fd852");
  if (!Load()) GTEST_SKIP() << "the OpenSSL libraries are not loadable: " << WhichFailedToLoad();
  EXPECT_EQ(Hex(LMOWFv1("Password")), "e52cac67419a9a224a3b108f3fa6cb6d");
  EXPECT_EQ(Hex(DESLResponse(NTOWFv1("Password"), kServerChallenge)),
            "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
  EXPECT_EQ(Hex(DESLResponse(LMOWFv1("Password"), kServerChallenge)),
            "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
  const std::string LMessage = Decode(BuildType3Message("Domain", "COMPUTER", "User", "Password", kServerChallenge));
  // The layout: 64-byte header, then domain, user, host, LM (24), NT (24).
  EXPECT_EQ(LMessage.size(), 64u + 12 + 8 + 16 + 48);
  EXPECT_EQ(U32(LMessage, 16), 100u);
  EXPECT_EQ(U32(LMessage, 24), 124u);
  EXPECT_EQ(U32(LMessage, 56), 148u);
  EXPECT_EQ(Hex(Field(LMessage, 12)), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
  EXPECT_EQ(Hex(Field(LMessage, 20)), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
}

TEST(ZnNTLM, Type1Layout) {
  const std::string LMessage = Decode(BuildType1Message("", "pc1"));
  ASSERT_EQ(LMessage.size(), 35u);
  EXPECT_EQ(LMessage.substr(0, 12), std::string("NTLMSSP\0\x01\0\0\0", 12));
  EXPECT_EQ(U32(LMessage, 12), 0x0000B207u);
  EXPECT_EQ(U16(LMessage, 16), 0u);
  EXPECT_EQ(U32(LMessage, 20), 35u);
  EXPECT_EQ(U16(LMessage, 24), 3u);
  EXPECT_EQ(U16(LMessage, 26), 3u);
  EXPECT_EQ(U32(LMessage, 28), 32u);
  EXPECT_EQ(LMessage.substr(32), "PC1");
  EXPECT_EQ(Decode(BuildType1Message("dom", "PC1")).substr(32), "PC1DOM");
}

TEST(ZnNTLM, MalformedType2MessagesRaise) {
  const std::string LGood = Type2(kServerChallenge, kTargetInfo);
  std::string LWrongSignature = LGood;
  LWrongSignature[0] = 'X';
  std::string LWrongType = LGood;
  LWrongType[8] = 3;
  std::string LNamePastEnd = LGood;
  LNamePastEnd[12] = 8;   // 8 bytes of target name at offset 0x30+...
  LNamePastEnd[16] = static_cast<char>(0xF0);
  std::string LInfoPastEnd = LGood;
  LInfoPastEnd[40] = static_cast<char>(kTargetInfo.size() + 1);
  std::string LHugeOffset = LGood;
  LHugeOffset[47] = static_cast<char>(0xFF);
  const std::vector<std::pair<std::string, std::string>> LCases = {
      {"", "shorter than 32 bytes"},
      {LGood.substr(0, 31), "shorter than 32 bytes"},
      {LWrongSignature, "no NTLMSSP signature"},
      {LWrongType, "not a type-2 message"},
      {LNamePastEnd, "the target name lies outside the message"},
      {LInfoPastEnd, "the target information lies outside the message"},
      {LHugeOffset, "the target information lies outside the message"},
  };
  for (const auto& [LMessage, LWhy] : LCases) {
    try {
      ReadType2Message(Encode(LMessage));
      ADD_FAILURE() << "accepted: " << LWhy;
    } catch (const EZnException& E) {
      EXPECT_EQ(std::string(E.what()), "The NTLM challenge is malformed: " + LWhy + ".");
    }
  }
  EXPECT_EQ(ReadType2Message(Encode(LGood.substr(0, 32))).ServerChallenge, kServerChallenge) << "32 bytes suffice";
}

TEST(ZnNTLM, SchemeStepsAndFreshChallengePerHandshake) {
  TZnNTLMAuthentication LNTLM;
  EXPECT_EQ(LNTLM.GetSteps(), 3);
  EXPECT_TRUE(LNTLM.KeepAlive());
  LNTLM.SetUserName("DOMAIN1\\user1");
  EXPECT_EQ(LNTLM.Domain(), "DOMAIN1");
  EXPECT_EQ(LNTLM.User(), "user1");
  LNTLM.SetPassword("Password");
  LNTLM.SetClientChallengeSource([] { return kClientChallenge; });
  LNTLM.SetTimestampSource([] { return uint64_t{0}; });
  EXPECT_TRUE(FindAuthClass("ntlm").Assigned());

  // Step 2 without a challenge: a clear error, and back to the start.
  EXPECT_EQ(LNTLM.Next(), wnDoRequest);
  EXPECT_EQ(LNTLM.Authentication(), "NTLM " + BuildType1Message("DOMAIN1", ZarnComputerName()));
  EXPECT_EQ(LNTLM.Next(), wnDoRequest);
  try {
    LNTLM.Authentication();
    ADD_FAILURE() << "no challenge";
  } catch (const EZnException& E) {
    EXPECT_STREQ(E.what(), "The server sent no NTLM challenge.");
  }
  EXPECT_EQ(LNTLM.CurrentStep(), 0);

  for (const std::string& LChallenge : {Unhex("1111111111111111"), Unhex("2222222222222222")}) {
    LNTLM.Reset();
    EXPECT_EQ(LNTLM.Next(), wnDoRequest);
    LNTLM.Authentication();
    TZnHeaderList LList;
    LList.Add("NTLM " + Encode(Type2(LChallenge, kTargetInfo)));
    LNTLM.SetAuthParams(LList);
    EXPECT_EQ(LNTLM.Next(), wnDoRequest);
    const std::string LValue = LNTLM.Authentication();
    ASSERT_EQ(LValue.compare(0, 5, "NTLM "), 0);
    const std::string LMessage = Decode(LValue.substr(5));
    const std::string LKey = NTOWFv2("Password", "user1", "DOMAIN1");
    EXPECT_EQ(Field(LMessage, 12), LMv2Response(LKey, LChallenge, kClientChallenge)) << "answers its own challenge";
    EXPECT_EQ(LNTLM.Next(), wnDoRequest);
    EXPECT_EQ(LNTLM.Next(), wnFail);
    EXPECT_EQ(LNTLM.CurrentStep(), 0);
  }

  TZnNTLMAuthentication LAnonymous;
  EXPECT_EQ(LAnonymous.Next(), wnAskTheProgram);
  EXPECT_EQ(LAnonymous.Authentication(), "NTLM " + BuildType1Message("", ZarnComputerName()));
}

TEST(ZnNTLM, Type3MatchesImpacket) {
  std::string LPython;
  for (const std::string& LCandidate : {std::string("/usr/bin/python3"), ZnTest::FindProgram("python3")}) {
    std::string LOut;
    if (!LCandidate.empty() && ZnTest::RunProgram({LCandidate, "-c", "import impacket.ntlm"}, LOut) == 0) {
      LPython = LCandidate;
      break;
    }
  }
  if (LPython.empty()) GTEST_SKIP() << "python3-impacket is not installed";
  const std::string LChallenge = Unhex("5a3c91e07b2d4f86");
  const std::string LClient = Unhex("0102030405060708");
  const std::string LScript =
      "import sys, binascii\n"
      "from impacket import ntlm\n"
      "ntlm.TEST_CASE = True\n"
      "u = lambda h: binascii.unhexlify(h)\n"
      "nt, lm, key = ntlm.computeResponseNTLMv2(0, u(sys.argv[1]), u(sys.argv[2]), u(sys.argv[3]),\n"
      "    'Corp', 'alice', 'S3cret!pass')\n"
      "print(binascii.hexlify(lm).decode() + ' ' + binascii.hexlify(nt).decode())\n";
  std::string LOutput;
  ASSERT_EQ(ZnTest::RunProgram({LPython, "-c", LScript, Hex(LChallenge), Hex(LClient), Hex(kTargetInfo)}, LOutput), 0)
      << LOutput;
  TZnNTLMChallenge LType2;
  LType2.ServerChallenge = LChallenge;
  LType2.TargetInfo = kTargetInfo;
  const std::string LMessage = Decode(BuildType3MessageV2("Corp", "HOST", "alice", "S3cret!pass", LType2, LClient, 0));
  EXPECT_EQ(Hex(Field(LMessage, 12)) + " " + Hex(Field(LMessage, 20)) + "\n", LOutput);
}

}  // namespace
}  // namespace Zarn
