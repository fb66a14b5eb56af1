/*
 * Offers a client's mechanisms to a server until one is accepted. Each LoginSASL overload filters
 * by the words ParseCapaReply extracts, then hands the mechanism to a TZnSASLExchange made for
 * that call. Its Try sends the opening command, then alternates between Answer, which decodes the
 * last reply and encodes the mechanism's response, and Send, which returns the code that decides
 * the next step. The client's last command result is shared state, so no other command may run on
 * the connection during an exchange.
 */
#include <Zarn/Protocols/Foundation/ZnSASLCollection.h>

#include <algorithm>

#include <Zarn/Protocols/Foundation/ZnCoderMIME.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {

// A server that keeps answering with a continue code would keep the exchange going for
// ever; no mechanism needs anywhere near this many rounds.
constexpr int kMaxContinueRounds = 100;

// The SASL cancel line (RFC 4422, section 3.5).
constexpr const char* kCancelLine = "*";

/// One exchange of LoginSASL over a client, with the coders it needs.
class TZnSASLExchange {
public:
  TZnSASLExchange(const std::vector<std::string>& AOkReplies, const std::vector<std::string>& AContinueReplies,
                  TZnTCPConnection* AClient)
      : FOkReplies(AOkReplies), FContinueReplies(AContinueReplies), FClient(AClient) {}

  /// Step 5 of the exchange with AMechanism: true when the server accepted it.
  bool Try(TZnSASL* AMechanism, const std::string& ACmd) {
    std::string LCode = Send(ACmd + " " + AMechanism->ServiceName());
    if (IsOk(LCode)) return true;
    if (!IsContinue(LCode)) return false;
    LCode = Send(Answer([&](const std::string& AChallenge) { return AMechanism->StartAuthenticate(AChallenge); }));
    // The counter covers ContinueAuthenticate calls only: rounds 0 to 99 are answered, and a
    // continue code still standing at 100 is cancelled.
    for (int LRound = 0; IsContinue(LCode); ++LRound) {
      if (LRound == kMaxContinueRounds) {
        Send(kCancelLine);
        // LCode still holds the continue code here, and the answer to the cancel line is ignored;
        // emptied, it ends as a refusal.
        LCode.clear();
        break;
      }
      LCode = Send(Answer([&](const std::string& AChallenge) { return AMechanism->ContinueAuthenticate(AChallenge); }));
    }
    // Reached once the rounds end in success or refusal, but not when the server decides on the
    // opening command or a step raises, so a mechanism can't rely on it for clean-up.
    AMechanism->FinishAuthenticate();
    return IsOk(LCode);
  }

private:
  bool IsOk(const std::string& ACode) const { return PosInStrArray(ACode, FOkReplies, true) >= 0; }
  bool IsContinue(const std::string& ACode) const { return PosInStrArray(ACode, FContinueReplies, true) >= 0; }

  /// Sends one line, accepting any reply code; the code.
  std::string Send(const std::string& ALine) { return FClient->SendCmd(ALine, std::string()); }

  /// The Base64 response of AMechanismStep to the challenge of the last reply. When the
  /// step (or the decoding of the challenge) raises, the exchange is cancelled first, so
  /// the server is not left waiting for a response line.
  template <class F>
  std::string Answer(F AMechanismStep) {
    try {
      // The challenge comes from the client's last result, so it must be read before the next
      // Send. Trailing white space is cut, as a line break is no part of the Base64 text.
      const std::string LChallenge = FDecoder.DecodeString(TrimRight(FClient->LastCmdResult().Text().Text()));
      return FEncoder.Encode(AMechanismStep(LChallenge));
    } catch (...) {
      try {
        Send(kCancelLine);
      } catch (...) {
        // The connection itself failed; the mechanism's error is the one to report.
      }
      throw;
    }
  }

  // References to the caller's lists: an exchange must not outlive the LoginSASL call that made
  // it.
  const std::vector<std::string>& FOkReplies;
  const std::vector<std::string>& FContinueReplies;
  TZnTCPConnection* FClient;
  TZnEncoderMIME FEncoder;
  TZnDecoderMIME FDecoder;
};

}  // namespace

// -- TZnSASLListEntry

std::string TZnSASLListEntry::DisplayName() const {
  return FSASL ? FSASL->ServiceName() : TCollectionItem::DisplayName();
}

void TZnSASLListEntry::Assign(const TPersistent* ASource) {
  if (auto LSource = dynamic_cast<const TZnSASLListEntry*>(ASource)) {
    FSASL = LSource->FSASL;
    return;
  }
  TCollectionItem::Assign(ASource);
}

// -- TZnSASLEntries

TZnSASLEntries::TZnSASLEntries(TPersistent* AOwner)
    : TCollection(CollectionItemMaker<TZnSASLListEntry>()), FOwner(AOwner) {}

TZnSASLListEntry* TZnSASLEntries::Add() { return static_cast<TZnSASLListEntry*>(TCollection::Add()); }

TZnSASLListEntry* TZnSASLEntries::Insert(int AIndex) {
  return static_cast<TZnSASLListEntry*>(TCollection::Insert(AIndex));
}

int TZnSASLEntries::IndexOfComp(const TZnSASL* AItem) const {
  for (int I = 0; I < Count(); ++I) {
    if (Items(I)->SASL() == AItem) return I;
  }
  return -1;
}

void TZnSASLEntries::RemoveByComp(const TComponent* AComponent) {
  // Runs from the end, since Delete moves the later entries down and a forward loop would skip
  // one.
  for (int I = Count() - 1; I >= 0; --I) {
    if (Items(I)->SASL() == AComponent) Delete(I);
  }
}

TZnSASL* TZnSASLEntries::FindSASL(const std::string& AServiceName) const {
  for (int I = 0; I < Count(); ++I) {
    TZnSASL* LSASL = Items(I)->SASL();
    if (LSASL && TextIsSame(LSASL->ServiceName(), AServiceName)) return LSASL;
  }
  return nullptr;
}

std::unique_ptr<TStrings> TZnSASLEntries::ParseCapaReply(const TStrings* ACapaReply, const std::string& AAuthType) {
  if (!ACapaReply) return nullptr;
  auto LResult = std::make_unique<TStringList>();
  const size_t LTypeLength = AAuthType.size();
  for (int I = 0; I < ACapaReply->Count(); ++I) {
    std::string LLine = UpperCase(ACapaReply->Get(I));
    // A line needs at least one character past the keyword: a bare "AUTH" is skipped here, and
    // "AUTHX PLAIN" fails the prefix test below.
    if (LLine.size() <= LTypeLength) continue;
    const std::string LPrefix = LLine.substr(0, LTypeLength + 1);
    if (!TextIsSame(LPrefix, AAuthType + " ") && !TextIsSame(LPrefix, AAuthType + "=")) continue;
    // The separator stays in front and becomes a blank: "AUTH=CRAM-MD5" leaves "=CRAM-MD5", then "
    // CRAM-MD5", whose only word is CRAM-MD5.
    std::string LRest = LLine.substr(LTypeLength);
    for (char& C : LRest) {
      if (C == '=') C = ' ';
    }
    size_t LPos = 0;
    while (LPos < LRest.size()) {
      const size_t LStart = LRest.find_first_not_of(' ', LPos);
      if (LStart == std::string::npos) break;
      size_t LEnd = LRest.find(' ', LStart);
      if (LEnd == std::string::npos) LEnd = LRest.size();
      const std::string LWord = LRest.substr(LStart, LEnd - LStart);
      if (LResult->IndexOf(LWord) < 0) LResult->Add(LWord);
      LPos = LEnd;
    }
  }
  return LResult;
}

bool TZnSASLEntries::LoginSASL(const std::string& ACmd, const std::vector<std::string>& AOkReplies,
                               const std::vector<std::string>& AContinueReplies, TZnTCPConnection* AClient,
                               const TStrings* ACapaReply, const std::string& AAuthString) {
  const std::unique_ptr<TStrings> LCapa = ParseCapaReply(ACapaReply, AAuthString);
  std::vector<TZnSASL*> LCandidates;
  for (int I = Count() - 1; I >= 0; --I) {
    TZnSASL* LSASL = Items(I)->SASL();
    if (!LSASL) continue;
    // A capability reply without matching lines gives an empty list, not null, so the base class
    // check then rejects the mechanism.
    if (LCapa && !LSASL->IsAuthProtocolAvailable(LCapa.get())) continue;
    if (std::find(LCandidates.begin(), LCandidates.end(), LSASL) != LCandidates.end()) continue;
    LCandidates.push_back(LSASL);
  }
  if (LCandidates.empty()) return false;
  // Checked only once there is something to try, so a null client is accepted when there are no
  // candidates.
  ZN_ASSERT(AClient != nullptr, "TZnSASLEntries.LoginSASL: no connection");
  TZnSASLExchange LExchange(AOkReplies, AContinueReplies, AClient);
  for (TZnSASL* LSASL : LCandidates) {
    if (LExchange.Try(LSASL, ACmd)) return true;
  }
  return false;
}

bool TZnSASLEntries::LoginSASL(const std::string& ACmd, const std::string& AServiceName,
                               const std::vector<std::string>& AOkReplies,
                               const std::vector<std::string>& AContinueReplies, TZnTCPConnection* AClient,
                               const TStrings* ACapaReply, const std::string& AAuthString) {
  const std::unique_ptr<TStrings> LCapa = ParseCapaReply(ACapaReply, AAuthString);
  if (LCapa && LCapa->IndexOf(AServiceName) < 0) return false;
  // FindSASL takes the first match from the front, whereas the other overload starts at the last
  // entry.
  TZnSASL* LSASL = FindSASL(AServiceName);
  if (!LSASL) return false;
  ZN_ASSERT(AClient != nullptr, "TZnSASLEntries.LoginSASL: no connection");
  TZnSASLExchange LExchange(AOkReplies, AContinueReplies, AClient);
  if (LExchange.Try(LSASL, ACmd)) return true;
  // Needs the refusal to be still the client's last result; after too many rounds that is the
  // answer to the cancel line.
  AClient->RaiseExceptionForLastCmdResult();
  return false;
}

}  // namespace Zarn
