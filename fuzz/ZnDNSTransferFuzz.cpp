// A TCP stream as a client sends it to the DNS server (length-prefixed requests, one after
// another), answered in process from preloaded zones, one of them too long for one message,
// by a peer that may or may not transfer: every answer message fits its length prefix, parses
// with the resolver's checked parser and keeps the request's ID, and a transfer begins and
// ends with its zone's SOA.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <Zarn/Protocols/Names/ZnDNSServer.h>
#include <Zarn/Rtl/SysUtils.h>

namespace {

using namespace Zarn;

TZnDNSServer& Server() {
  static TZnDNSServer* LServer = [] {
    auto* S = new TZnDNSServer();
    TStringList LLines;
    std::string LText =
        "$ORIGIN zone.test.\n$TTL 3600\n@ IN SOA ns1 hostmaster 1 7200 900 1209600 300\n@ IN NS ns1\n"
        "@ IN MX 10 mail\nns1 IN A 127.0.0.1\nhost IN A 10.0.0.1\nwww IN CNAME host\nmail IN AAAA 2001:db8::3\n"
        "* IN A 10.0.0.99\na.b IN A 10.0.0.4\ntxt IN TXT \"Hello World\" second\n";
    LLines.SetText(LText);
    if (!S->UDPTunnel()->LoadZoneStrings(&LLines, "")) std::abort();
    LText = "$ORIGIN long.test.\n@ IN SOA ns hostmaster 9 7200 900 1209600 300\n";
    for (int I = 0; I < 700; ++I) LText += Format("t%d IN TXT \"%s\"\n", I, std::string(90, 'a' + I % 26));
    LLines.SetText(LText);
    if (!S->UDPTunnel()->LoadZoneStrings(&LLines, "")) std::abort();
    S->UDPTunnel()->RootDNS_NET()->Clear();
    TStringList LAllowed;
    LAllowed.Add("127.0.0.1");
    S->SetAccessList(&LAllowed);
    return S;
  }();
  return *LServer;
}

uint16_t Word(const TZnBytes& A, size_t P) { return static_cast<uint16_t>((A[P] << 8) | A[P + 1]); }

/// The records of the answer section of AMessage, parsed.
std::unique_ptr<TZnDNSResolver> Parsed(const TZnBytes& AMessage) {
  auto LResolver = std::make_unique<TZnDNSResolver>();
  try {
    LResolver->FillResultWithOutCheckId(std::string(AMessage.begin(), AMessage.end()));
  } catch (const EZnDnsResolverError&) {
    std::abort();
  }
  return LResolver;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  size_t LPos = 0;
  for (int LRequestNo = 0; LPos + 2 <= ASize && LRequestNo < 4; ++LRequestNo) {
    const size_t LLength = static_cast<size_t>((AData[LPos] << 8) | AData[LPos + 1]);
    LPos += 2;
    if (LLength > ASize - LPos) return 0;  // the stream ends inside the request
    const TZnBytes LRequest(AData + LPos, AData + LPos + LLength);
    LPos += LLength;
    const std::vector<TZnBytes> LAnswers =
        Server().TCPTunnel()->AnswerRequest(LRequest, LRequestNo % 2 ? "192.0.2.1" : "127.0.0.1");
    bool LTransfer = false;
    std::string LSOAOwner;
    for (size_t I = 0; I < LAnswers.size(); ++I) {
      const TZnBytes& LAnswer = LAnswers[I];
      if (LAnswer.size() < 12 || LAnswer.size() > ZnDNSMaxTCPMessage) std::abort();
      if (LAnswer[0] != LRequest[0] || LAnswer[1] != LRequest[1] || (LAnswer[2] & 0x80) == 0) std::abort();
      auto LResolver = Parsed(LAnswer);
      TQueryResult* LResult = LResolver->QueryResult();
      if (I == 0) {
        const uint16_t LType = LResult->QuestionType();
        LTransfer = Word(LAnswer, 4) == 1 && (LType == 251 || LType == 252) && (LAnswer[3] & 0x0F) == 0;
      } else if (!LTransfer) {
        std::abort();  // only a transfer takes several messages
      }
      if (!LTransfer || LResult->Count() == 0) continue;
      if (I == 0) {
        auto* LFirst = dynamic_cast<TSOARecord*>(LResult->Items(0));
        if (!LFirst) std::abort();
        LSOAOwner = LFirst->Name();
      }
      if (I + 1 == LAnswers.size()) {
        auto* LLast = dynamic_cast<TSOARecord*>(LResult->Items(LResult->Count() - 1));
        if (!LLast || !TextIsSame(LLast->Name(), LSOAOwner)) std::abort();
      }
    }
  }
  return 0;
}
