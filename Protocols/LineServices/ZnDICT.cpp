/*
 * Talks to a dictionary server over a command connection and fills the caller's collections and
 * string lists from its replies. Connect keeps the capabilities and message id that ParseBanner
 * finds, and both feed the login. Matches, lists and information texts go through InternalGetStrs,
 * while Define has its own loop because one command can bring several texts. Lookups accept any
 * reply code, so a refusal shows as an empty result and in LastCmdResult, not as an exception.
 */
#include <Zarn/Protocols/LineServices/ZnDICT.h>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Protocols/Foundation/ZnHash.h>
#include <Zarn/Protocols/Foundation/ZnHashMessageDigest.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Protocols/Foundation/ZnSASLCollection.h>
#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {


// The check sees the raw text and raises while the command is still being built, so the caller's
// results are not yet cleared.
std::string Arg(const std::string& AText) { return ZnDICTQuote(ZnCheckedCommandArgument(AText)); }

// Such a reply is not the last one: a final reply must still be read before the next command.
bool IsPreliminary(int32_t ACode) { return ACode >= 100 && ACode < 200; }

}  // namespace

TZnDICT::TZnDICT(TComponent* AOwner)
    : TZnTCPClient(AOwner), FSASLMechanisms(std::make_unique<TZnSASLEntries>(this)) {
  SetPort(2628);
  SetHost("dict.org");
  FClient = "Zarn Library " + ZarnVersion();
}

// Defined here because the unique_ptr needs the complete TZnSASLEntries to delete it, and the
// header only declares that class.
TZnDICT::~TZnDICT() = default;

void TZnDICT::SetClient(const std::string& AValue) {
  if (!AValue.empty()) FClient = AValue;
}

void TZnDICT::ParseBanner(const std::string& AText, std::string& VBannerText, std::string& VMsgId,
                          TStrings& VCapabilities) {
  VBannerText.clear();
  VMsgId.clear();
  VCapabilities.Clear();
  const size_t LOpen = AText.find('<');
  VBannerText = TrimRight(AText.substr(0, LOpen));
  if (LOpen == std::string::npos) return;
  const size_t LClose = AText.find('>', LOpen + 1);
  const std::string LInside = AText.substr(LOpen + 1, LClose == std::string::npos ? std::string::npos : LClose - LOpen - 1);
  const std::string LRest = LClose == std::string::npos ? std::string() : AText.substr(LClose + 1);
  // One bracketed group alone, or a first group with an "@", is the message id. "hello <auth.mime>
  // <12@h>" has a first group without "@" and a second behind it, so it gives the words "auth" and
  // "mime" and the id "<12@h>".
  if (LInside.find('@') != std::string::npos || LRest.find('<') == std::string::npos) {
    VMsgId = "<" + LInside + ">";
    return;
  }
  size_t LStart = 0;
  while (LStart <= LInside.size()) {
    const size_t LDot = LInside.find('.', LStart);
    const std::string LWord = LInside.substr(LStart, LDot == std::string::npos ? std::string::npos : LDot - LStart);
    if (!LWord.empty()) VCapabilities.Add(LWord);
    if (LDot == std::string::npos) break;
    LStart = LDot + 1;
  }
  VMsgId = Trim(LRest);
}

void TZnDICT::Connect() {
  FCapabilities.Clear();
  FServerBannerText.clear();
  FServerMsgId.clear();
  try {
    TZnTCPClient::Connect();
    GetResponse(int16_t(220));
    const TStrings& LText = LastCmdResult().Text();
    if (LText.Count() > 0) ParseBanner(LText.Get(0), FServerBannerText, FServerMsgId, FCapabilities);
    // The empty code list accepts any reply, so a server that refuses CLIENT is still used.
    SendCmd("CLIENT " + ZnCheckedCommandArgument(FClient), std::vector<int16_t>{});
    if (FAuthType == TZnDICTAuthenticationType::atSASL) {
      // Banners name no mechanisms, so every configured one is offered; a login that does
      // not succeed ends the connection like a refused AUTH.
      if (!FSASLMechanisms->LoginSASL("SASLAUTH", {"230"}, {"330"}, this, nullptr, ""))
        EZnException::Toss("SASL login failed");
    } else if (IsCapaSupported("auth") && !FUsername.empty() && !FPassword.empty()) {
      // Reached only with the "auth" capability, a user name and a password; if one is missing,
      // the connection stays open without a login.
      TZnHashMessageDigest5 LMD5;
      // The hash covers the message id with its angle brackets, directly followed by the password.
      const std::string LDigest = LowerCase(TZnHash128::AsHex(LMD5.HashValue(FServerMsgId + FPassword)));
      SendCmd("AUTH " + Arg(FUsername) + " " + LDigest, int16_t(230));
    }
    if (FTryMIME && IsCapaSupported("MIME")) SendCmd("OPTION MIME", std::vector<int16_t>{});
  } catch (...) {
    // The failure that led here is not passed on, so one raised by Disconnect must not escape
    // either.
    try {
      Disconnect(false);
    } catch (...) {
    }
  }
}

// A failed QUIT is raised again, but only after the inherited step has run.
void TZnDICT::DisconnectNotifyPeer() {
  try {
    if (Connected()) SendCmd("QUIT", int16_t(221));
  } catch (...) {
    TZnTCPClient::DisconnectNotifyPeer();
    throw;
  }
  TZnTCPClient::DisconnectNotifyPeer();
}

bool TZnDICT::IsCapaSupported(const std::string& ACapa) const {
  for (int I = 0; I < FCapabilities.Count(); ++I)
    if (SameText(FCapabilities.Get(I), ACapa)) return true;
  return false;
}

void TZnDICT::Define(const std::string& AWord, const std::string& ADBName, TZnDefinitions* AResults) {
  const std::string LCmd = "DEFINE " + Arg(ADBName) + " " + Arg(AWord);
  AResults->Clear();
  SendCmd(LCmd, std::vector<int16_t>{});
  while (IsPreliminary(LastCmdResult().NumericCode())) {
    // Each 151 announces one definition. A first line of 'cat db1 "Demo Dictionary"' fills word,
    // database name and description; parts not sent stay unset. Capture then takes the text, and
    // the GetResponse below reads the next 151 or the final reply that ends the loop.
    if (LastCmdResult().NumericCode() == 151) {
      const TStrings& LText = LastCmdResult().Text();
      const std::vector<std::string> LParts = ZnDICTSplitParams(LText.Count() > 0 ? LText.Get(0) : std::string());
      TZnDefinition* LDef = AResults->Add();
      if (LParts.size() > 0) LDef->SetWord(LParts[0]);
      if (LParts.size() > 1) LDef->DB().SetName(LParts[1]);
      if (LParts.size() > 2) LDef->DB().SetDesc(LParts[2]);
      IOHandler()->Capture(&LDef->Definition());
    }
    GetResponse(std::vector<int16_t>{});
  }
}

void TZnDICT::Define(const std::string& AWord, bool AGetAll, TZnDefinitions* AResults) {
  Define(AWord, AGetAll ? "*" : "!", AResults);
}

void TZnDICT::InternalGetStrs(const std::string& ACmd, TStrings* ALines) {
  ALines->Clear();
  SendCmd(ACmd, std::vector<int16_t>{});
  // Any other reply has no text behind it, so capturing would wait for lines that do not come;
  // ALines then stays empty.
  if (IsPreliminary(LastCmdResult().NumericCode())) {
    IOHandler()->Capture(ALines);
    GetResponse(std::vector<int16_t>{});
  }
}

void TZnDICT::InternalGetList(const std::string& ACmd, TCollection* AList) {
  TStringList LLines;
  AList->Clear();
  InternalGetStrs(ACmd, &LLines);
  for (int I = 0; I < LLines.Count(); ++I) {
    const std::vector<std::string> LParts = ZnDICTSplitParams(LLines.Get(I));
    if (LParts.empty()) continue;
    const std::string LSecond = LParts.size() > 1 ? LParts[1] : std::string();
    TCollectionItem* LItem = AList->Add();
    // The collection decides which item Add creates, so the item's type tells where the two parts
    // go: database and word for a match, name and description for the generic items.
    if (auto* LMatch = dynamic_cast<TZnMatchItem*>(LItem)) {
      LMatch->SetDB(LParts[0]);
      LMatch->SetWord(LSecond);
    } else if (auto* LGeneric = dynamic_cast<TZnGeneric*>(LItem)) {
      LGeneric->SetName(LParts[0]);
      LGeneric->SetDesc(LSecond);
    }
  }
}

void TZnDICT::Match(const std::string& AWord, const std::string& ADBName, const std::string& AStrategy,
                    TZnMatchList* AResults) {
  InternalGetList("MATCH " + Arg(ADBName) + " " + Arg(AStrategy) + " " + Arg(AWord), AResults);
}

void TZnDICT::Match(const std::string& AWord, const std::string& AStrategy, TZnMatchList* AResults, bool AGetAll) {
  Match(AWord, AGetAll ? "*" : "!", AStrategy, AResults);
}

void TZnDICT::Match(const std::string& AWord, TZnMatchList* AResults, bool AGetAll) {
  Match(AWord, ".", AResults, AGetAll);
}

void TZnDICT::GetDBList(TZnDBList* AList) { InternalGetList("SHOW DB", AList); }

void TZnDICT::GetStrategyList(TZnStrategyList* AList) { InternalGetList("SHOW STRAT", AList); }

void TZnDICT::GetDictInfo(const std::string& ADBName, TStrings* ALines) {
  InternalGetStrs("SHOW INFO " + Arg(ADBName), ALines);
}

void TZnDICT::GetSvrInfo(TStrings* ALines) { InternalGetStrs("SHOW SERVER", ALines); }

}  // namespace Zarn
