/*
 * Runs the NTLM handshake as a step counter: DoNext moves FCurrentStep on, and Authentication
 * builds the header value that belongs to the step reached. Step 1 yields the type-1 message, step
 * 2 the type-3 message for the server's challenge, and step 3 an empty value. FNTLMInfo and FHost
 * carry the challenge and the host name between calls.
 */
#include <Zarn/Protocols/HTTP/ZnAuthenticationNTLM.h>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Protocols/HTTP/ZnNTLM.h>
#include <Zarn/Protocols/HTTP/ZnResourceStringsHTTP.h>
#include <Zarn/Rtl/SysUtils.h>

namespace Zarn {

TZnNTLMAuthentication::TZnNTLMAuthentication()
    : FClientChallenge(NTLMRandomClientChallenge), FTimestamp(NTLMCurrentTimestamp) {}

void TZnNTLMAuthentication::SetUserName(const std::string& AValue) {
  if (AValue == Username()) return;
  TZnAuthentication::SetUserName(AValue);
  // "CORP\ann" gives domain "CORP" and user "ann"; a name without a backslash clears an earlier
  // domain.
  const size_t LSlash = AValue.find('\\');
  if (LSlash == std::string::npos) {
    FDomain.clear();
    FUser = AValue;
  } else {
    FDomain = AValue.substr(0, LSlash);
    FUser = AValue.substr(LSlash + 1);
  }
}

void TZnNTLMAuthentication::Reset() {
  FCurrentStep = 0;
  FNTLMInfo.clear();
}

TZnAuthWhatsNext TZnNTLMAuthentication::DoNext() {
  switch (FCurrentStep) {
    case 0:
      // The step moves on even when the program is asked, so the type-1 message is what
      // Authentication builds next.
      FCurrentStep = 1;
      FNTLMInfo.clear();
      return Username().empty() ? wnAskTheProgram : wnDoRequest;
    case 1:
      FCurrentStep = 2;
      return wnDoRequest;
    case 2:
      FCurrentStep = 3;
      return wnDoRequest;
    case 3:
      Reset();
      return wnFail;
    default:
      return wnDoRequest;
  }
}

std::string TZnNTLMAuthentication::Authentication() {
  switch (FCurrentStep) {
    case 1:
      FNTLMInfo.clear();
      FHost = ZarnComputerName();
      return "NTLM " + BuildType1Message(FDomain, FHost);
    case 2: {
      // The challenge of this handshake: the type-2 message now in the server's answer.
      const std::string LLine = ReadAuthInfo("NTLM");
      const size_t LBlank = LLine.find(' ');
      const std::string LChallenge = LBlank == std::string::npos ? std::string() : Trim(LLine.substr(LBlank + 1));
      if (!LChallenge.empty()) FNTLMInfo = LChallenge;
      if (FNTLMInfo.empty()) {
        // Reset before raising, so that the next attempt begins a new handshake instead of staying
        // at step 2.
        Reset();
        EZnException::Toss(RSNTLMChallengeMissing);
      }
      const TZnNTLMChallenge LType2 = ReadType2Message(FNTLMInfo);
      if (FUseNTLMv1) return "NTLM " + BuildType3Message(FDomain, FHost, FUser, Password(), LType2.ServerChallenge);
      return "NTLM " + BuildType3MessageV2(FDomain, FHost, FUser, Password(), LType2, FClientChallenge(), FTimestamp());
    }
    default:
      return std::string();
  }
}

}  // namespace Zarn
