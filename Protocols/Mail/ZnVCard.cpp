#include <Zarn/Protocols/Mail/ZnVCard.h>

#include <typeinfo>
#include <vector>

#include <Zarn/Protocols/Foundation/ZnCoderQuotedPrintable.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>

namespace Zarn {

const char* const ZnVCardEMailTypeWords[12] = {"AOL",     "APPLELINK", "ATTMAIL",    "CIS",     "EWORLD", "INTERNET",
                                               "IBMMAIL", "MCIMAIL",   "POWERSHARE", "PRODIGY", "TLX",    "X400"};
const char* const ZnPhoneAttributeWords[14] = {"HOME",  "MSG", "WORK",  "PREF", "VOICE", "FAX", "CELL",
                                               "VIDEO", "BBS", "MODEM", "CAR",  "ISDN",  "PCS", "PAGER"};
const char* const ZnCardAddressAttributeWords[7] = {"HOME", "DOM", "INTL", "POSTAL", "PARCEL", "WORK", "PREF"};

namespace {

/// The index of AWord in AWords; -1 when it is none of them. A version 3.0 "TYPE=" in
/// front of the word is passed over ("TYPE=WORK" is "WORK").
template <size_t N>
int WordIndex(const char* const (&AWords)[N], const std::string& AWord) {
  const std::string LWord = AWord.rfind("TYPE=", 0) == 0 ? AWord.substr(5) : AWord;
  for (size_t I = 0; I < N; ++I) {
    if (LWord == AWords[I]) return static_cast<int>(I);
  }
  return -1;
}

/// Adds every non-empty piece of AText between occurrences of ADelim to AList, untrimmed.
void AddSplit(const std::string& AText, char ADelim, TStrings* AList) {
  size_t LStart = 0;
  while (LStart <= AText.size()) {
    size_t LEnd = AText.find(ADelim, LStart);
    if (LEnd == std::string::npos) LEnd = AText.size();
    if (LEnd > LStart) AList->Add(AText.substr(LStart, LEnd - LStart));
    LStart = LEnd + 1;
  }
}

/// The text before the first ADelim (all of it when none); AText keeps what follows it
/// (nothing when none).
std::string FetchField(std::string& AText, char ADelim) {
  const size_t LPos = AText.find(ADelim);
  std::string LResult;
  if (LPos == std::string::npos) {
    LResult.swap(AText);
    AText.clear();
  } else {
    LResult = AText.substr(0, LPos);
    AText.erase(0, LPos + 1);
  }
  return LResult;
}

/// A number with at most two decimals: "," is removed, the integer part and the first two
/// fraction digits are read, text that is no number counts 0, a leading "-" negates.
double ReadNumber(const std::string& AText) {
  std::string LText;
  LText.reserve(AText.size());
  for (char C : AText) {
    if (C != ',') LText += C;
  }
  // Each leading "-" negates what the rest reads as.
  size_t LMinus = 0;
  while (LMinus < LText.size() && LText[LMinus] == '-') ++LMinus;
  LText.erase(0, LMinus);
  const size_t LDot = LText.find('.');
  const std::string LInteger = LText.substr(0, LDot);
  std::string LFraction = LDot == std::string::npos ? std::string() : LText.substr(LDot + 1);
  while (LFraction.size() < 2) LFraction += '0';
  double LResult = StrToIntDef(LInteger, 0) + StrToIntDef(LFraction.substr(0, 2), 0) / 100.0;
  if (LMinus % 2 == 1) LResult = -LResult;
  return LResult;
}

/// Characters AIndex.. (1-based) of AText, as many as there are, converted by the raising
/// conversion: a field past the end of a short text reads as empty and raises.
uint16_t DateField(const std::string& AText, int AIndex, int ACount) {
  const int32_t LValue = StrToInt(Copy(AText, AIndex, ACount));
  // Two or four characters hold no value beyond the encoders' range but a negative one.
  if (LValue < 0) throw EConvertError(Format(RSVCardInvalidDateField, LValue));
  return static_cast<uint16_t>(LValue);
}

/// The parameters and the value of a property text: the parameters are the text before
/// the first ":" cut at ";" and ",", upper-cased, empty pieces left out.
struct TZnVCardParams {
  std::vector<std::string> Params;
  std::string Value;

  explicit TZnVCardParams(const std::string& AText) {
    const size_t LColon = AText.find(':');
    if (LColon == std::string::npos) {
      Value = AText;
      return;
    }
    Value = AText.substr(LColon + 1);
    std::string LHead = AText.substr(0, LColon);
    for (char& C : LHead) {
      if (C == ',') C = ';';
    }
    size_t LStart = 0;
    while (LStart <= LHead.size()) {
      size_t LEnd = LHead.find(';', LStart);
      if (LEnd == std::string::npos) LEnd = LHead.size();
      if (LEnd > LStart) Params.push_back(UpperCase(LHead.substr(LStart, LEnd - LStart)));
      LStart = LEnd + 1;
    }
  }

  bool Has(const std::string& AWord) const {
    for (const auto& LParam : Params) {
      if (LParam == AWord) return true;
    }
    return false;
  }
};

TZnCardAddressAttributes ReadAddressAttributes(const TZnVCardParams& AParams) {
  if (AParams.Params.empty()) return {tatInternational, tatPostal, tatParcel, tatWork};
  TZnCardAddressAttributes LResult;
  for (const auto& LParam : AParams.Params) {
    const int LIndex = WordIndex(ZnCardAddressAttributeWords, LParam);
    if (LIndex >= 0) LResult.Include(static_cast<TZnCardAddressAttribute>(LIndex));
  }
  return LResult;
}

bool IsUrlParam(const std::string& AParam) {
  return AParam == "VALUE=URI" || AParam == "VALUE=URL" || AParam == "URI" || AParam == "URL";
}

/// AText with the text escapes undone: "\\,", "\\;", "\\\\" and "\\n" (or "\\N", a line end)
/// stand for ",", ";", "\\" and LF. Any other backslash stays.
std::string UnescapedText(const std::string& AText) {
  std::string LResult;
  LResult.reserve(AText.size());
  for (size_t I = 0; I < AText.size(); ++I) {
    const char C = AText[I];
    if (C == '\\' && I + 1 < AText.size()) {
      const char LNext = AText[I + 1];
      if (LNext == ',' || LNext == ';' || LNext == '\\') {
        LResult += LNext;
        ++I;
        continue;
      }
      if (LNext == 'n' || LNext == 'N') {
        LResult += '\n';
        ++I;
        continue;
      }
    }
    LResult += C;
  }
  return LResult;
}

/// The fields of a structured value cut at every ADelim that no backslash escapes, each
/// with its escapes undone.
std::vector<std::string> EscapedFields(const std::string& AText, char ADelim) {
  std::vector<std::string> LFields;
  size_t LStart = 0;
  for (size_t I = 0; I <= AText.size(); ++I) {
    if (I < AText.size() && AText[I] == '\\') {
      ++I;  // the escaped character is no delimiter
      continue;
    }
    if (I == AText.size() || AText[I] == ADelim) {
      LFields.push_back(UnescapedText(AText.substr(LStart, I - LStart)));
      LStart = I + 1;
    }
  }
  return LFields;
}

bool IsFoldedLine(const std::string& ALine) { return !ALine.empty() && (ALine[0] == ' ' || ALine[0] == '\t'); }

bool IsCardLine(const std::string& ALine, const char* AWhat) { return UpperCase(Trim(ALine)) == AWhat; }

}  // namespace

TDateTime ParseDateTimeStamp(const std::string& AString) {
  uint16_t LYear, LMonth, LDay, LHour = 0, LMin = 0, LSec = 0;
  if (AString.size() >= 9 && AString[8] == 'T') {
    LYear = DateField(AString, 1, 4);
    LMonth = DateField(AString, 5, 2);
    LDay = DateField(AString, 7, 2);
    LHour = DateField(AString, 10, 2);
    LMin = DateField(AString, 12, 2);
    LSec = DateField(AString, 14, 2);
  } else {
    LYear = DateField(AString, 1, 4);
    LMonth = DateField(AString, 6, 2);
    LDay = DateField(AString, 9, 2);
    if (AString.size() >= 15) {
      LHour = DateField(AString, 12, 2);
      LMin = DateField(AString, 15, 2);
      LSec = DateField(AString, 18, 2);
    }
  }
  return EncodeDate(LYear, LMonth, LDay) + EncodeTime(LHour, LMin, LSec, 0);
}

// -- sub-objects and items --

TZnVCardName::TZnVCardName() : FOtherNames(std::make_unique<TStringList>()), FNickNames(std::make_unique<TStringList>()) {}

TZnVCardBusinessInfo::TZnVCardBusinessInfo() : FDivisions(std::make_unique<TStringList>()) {}

TZnVCardEmbeddedObject::TZnVCardEmbeddedObject() : FEmbeddedData(std::make_unique<TStringList>()) {}

TZnVCardEMailItem::TZnVCardEMailItem(TCollection* ACollection) : TCollectionItem(ACollection) {}

void TZnVCardEMailItem::Assign(const TPersistent* ASource) {
  if (ASource != nullptr && typeid(*ASource) == typeid(TZnVCardEMailItem)) {
    const auto* LSource = static_cast<const TZnVCardEMailItem*>(ASource);
    FEMailType = LSource->FEMailType;
    FPreferred = LSource->FPreferred;
    FAddress = LSource->FAddress;
    return;
  }
  TCollectionItem::Assign(ASource);
}

void TZnCardPhoneNumber::Assign(const TPersistent* ASource) {
  if (ASource != nullptr && typeid(*ASource) == typeid(TZnCardPhoneNumber)) {
    const auto* LSource = static_cast<const TZnCardPhoneNumber*>(ASource);
    FPhoneAttributes = LSource->FPhoneAttributes;
    FNumber = LSource->FNumber;
    return;
  }
  TCollectionItem::Assign(ASource);
}

void TZnCardAddressItem::Assign(const TPersistent* ASource) {
  if (ASource != nullptr && typeid(*ASource) == typeid(TZnCardAddressItem)) {
    const auto* LSource = static_cast<const TZnCardAddressItem*>(ASource);
    FAddressAttributes = LSource->FAddressAttributes;
    FPOBox = LSource->FPOBox;
    FExtendedAddress = LSource->FExtendedAddress;
    FStreetAddress = LSource->FStreetAddress;
    FLocality = LSource->FLocality;
    FRegion = LSource->FRegion;
    FPostalCode = LSource->FPostalCode;
    FNation = LSource->FNation;
    return;
  }
  TCollectionItem::Assign(ASource);
}

TZnVCardMailingLabelItem::TZnVCardMailingLabelItem(TCollection* ACollection)
    : TCollectionItem(ACollection), FMailingLabel(std::make_unique<TStringList>()) {}

void TZnVCardMailingLabelItem::Assign(const TPersistent* ASource) {
  if (ASource != nullptr && typeid(*ASource) == typeid(TZnVCardMailingLabelItem)) {
    const auto* LSource = static_cast<const TZnVCardMailingLabelItem*>(ASource);
    FAddressAttributes = LSource->FAddressAttributes;
    FMailingLabel->Assign(LSource->FMailingLabel.get());
    return;
  }
  TCollectionItem::Assign(ASource);
}

// -- the card --

TZnVCard::TZnVCard(TComponent* AOwner)
    : TZnBaseComponent(AOwner),
      FComments(std::make_unique<TStringList>()),
      FCategories(std::make_unique<TStringList>()),
      FBusinessInfo(std::make_unique<TZnVCardBusinessInfo>()),
      FGeoInfo(std::make_unique<TZnVCardGeog>()),
      FFullName(std::make_unique<TZnVCardName>()),
      FSourceLines(std::make_unique<TStringList>()),
      FURLs(std::make_unique<TStringList>()),
      FEMailAddresses(std::make_unique<TZnVCardEMailAddresses>(this)),
      FAddresses(std::make_unique<TZnVCardAddresses>(this)),
      FMailingLabels(std::make_unique<TZnVCardMailingLabels>(this)),
      FTelephones(std::make_unique<TZnVCardTelephones>(this)),
      FPhoto(std::make_unique<TZnVCardEmbeddedObject>()),
      FLogo(std::make_unique<TZnVCardEmbeddedObject>()),
      FSound(std::make_unique<TZnVCardEmbeddedObject>()),
      FKey(std::make_unique<TZnVCardEmbeddedObject>()) {}

TZnVCard::~TZnVCard() = default;

void TZnVCard::ReadFromTStrings(TStrings* AStrings) {
  FSourceLines->Clear();
  if (AStrings != nullptr) {
    const int LCount = AStrings->Count();
    int LIndex = 0;
    while (LIndex < LCount && !IsCardLine(AStrings->Get(LIndex), "BEGIN:VCARD")) ++LIndex;
    // The card ends at the END:VCARD that closes it; a nested card (an agent's) keeps the
    // gathering going, so a second card in the list is not read into this one.
    int LDepth = 0;
    for (; LIndex < LCount; ++LIndex) {
      const std::string LLine = AStrings->Get(LIndex);
      if (LLine.empty()) continue;
      FSourceLines->Add(LLine);
      if (IsCardLine(LLine, "BEGIN:VCARD")) {
        ++LDepth;
      } else if (IsCardLine(LLine, "END:VCARD") && --LDepth == 0) {
        break;
      }
    }
  }
  SetVariablesAfterRead();
}

void TZnVCard::SetVariablesAfterRead() {
  TZnDecoderQuotedPrintable LDecoder;
  const int LCount = FSourceLines->Count();
  int LIndex = 0;

  // The text of the folded lines after the current one (each begins with a blank or a
  // tab), joined with nothing between; they are consumed. Only the one blank or tab that
  // marks the fold goes: the others belong to the value, as a fold may fall before a blank.
  auto LContinuation = [&]() {
    std::string LResult;
    while (LIndex + 1 < LCount && IsFoldedLine(FSourceLines->GetRef(LIndex + 1))) {
      ++LIndex;
      LResult.append(FSourceLines->GetRef(LIndex), 1, std::string::npos);
    }
    return LResult;
  };

  auto LEmbedded = [&](TZnVCardEmbeddedObject& AObject, const std::string& AText) {
    const TZnVCardParams LParams(AText);
    bool LIsURL = false;
    for (const auto& LParam : LParams.Params) {
      // "ENCODING=B" is the version 3.0 spelling of Base64.
      if (LParam == "ENCODING=BASE64" || LParam == "BASE64" || LParam == "ENCODING=B") {
        AObject.SetBase64Encoded(true);
      } else if (IsUrlParam(LParam)) {
        LIsURL = true;
      } else {
        AObject.SetObjectType(LParam);
      }
    }
    if (LIsURL) {
      AObject.SetObjectURL(LParams.Value + LContinuation());
      return;
    }
    TStrings* LData = AObject.EmbeddedData();
    if (!LParams.Value.empty()) LData->Add(LParams.Value);
    while (LIndex + 1 < LCount && IsFoldedLine(FSourceLines->GetRef(LIndex + 1))) {
      ++LIndex;
      const std::string LLine = Trim(FSourceLines->GetRef(LIndex));
      if (!LLine.empty()) LData->Add(LLine);
    }
  };

  for (; LIndex < LCount; ++LIndex) {
    std::string LLine = FSourceLines->Get(LIndex);

    // Quoted-printable values: join the lines that follow up to the next property, decode,
    // and drop the encoding parameter from the head.
    const size_t LColon = LLine.find(':');
    const std::string LHead = LColon == std::string::npos ? std::string() : LLine.substr(0, LColon);
    if (UpperCase(LHead).find("QUOTED-PRINTABLE") != std::string::npos) {
      std::string LValue = LLine.substr(LColon + 1);
      while (LIndex + 1 < LCount && FSourceLines->GetRef(LIndex + 1).find(':') == std::string::npos) {
        ++LIndex;
        // A "=" at the end of a line is a soft line break: it joins the lines and must not
        // pair with the next line's first characters as an escape.
        if (!LValue.empty() && LValue.back() == '=') LValue.pop_back();
        LValue += TrimLeft(FSourceLines->GetRef(LIndex));
      }
      LValue = LDecoder.DecodeString(LValue);
      std::string LNewHead;
      size_t LStart = 0;
      while (LStart < LHead.size()) {
        size_t LEnd = LHead.find(';', LStart);
        LEnd = LEnd == std::string::npos ? LHead.size() : LEnd + 1;
        const std::string LPiece = LHead.substr(LStart, LEnd - LStart);
        if (UpperCase(LPiece).find("QUOTED-PRINTABLE") == std::string::npos) LNewHead += LPiece;
        LStart = LEnd;
      }
      if (!LNewHead.empty() && LNewHead.back() == ';') LNewHead.pop_back();
      LLine = LNewHead + ":" + LValue;
    }

    // name[;parameters]:value, the name perhaps behind a group ("item1.EMAIL"), which is
    // set aside. The value starts after the first ":" outside a quoted parameter value.
    size_t LValueStart = std::string::npos;
    for (size_t I = 0, LQuoted = 0; I < LLine.size(); ++I) {
      if (LLine[I] == '"') LQuoted ^= 1;
      if (LLine[I] == ':' && !LQuoted) {
        LValueStart = I;
        break;
      }
    }
    const std::string LHeadPart = LLine.substr(0, LValueStart);
    const size_t LNameEnd = LHeadPart.find(';');
    std::string LName = LHeadPart.substr(0, LNameEnd);
    const size_t LGroupEnd = LName.rfind('.');
    if (LGroupEnd != std::string::npos) LName.erase(0, LGroupEnd + 1);
    const std::string LKeyword = UpperCase(Trim(LName));
    const std::string LParamText = LNameEnd == std::string::npos ? std::string() : LHeadPart.substr(LNameEnd + 1);
    const std::string LValue = LValueStart == std::string::npos ? std::string() : LLine.substr(LValueStart + 1);
    // For the readers of parameters: "parameters:value".
    const std::string LText = LParamText + ":" + LValue;

    // The value with its folded lines; LFull with the parameters in front.
    auto LRaw = [&]() { return LValue + LContinuation(); };
    auto LFull = [&]() { return LParamText + ":" + LRaw(); };
    // A text value with its escapes undone; LFields the same cut at the unescaped ADelim.
    auto LTextValue = [&]() { return UnescapedText(LRaw()); };
    auto LFields = [&](char ADelim) { return EscapedFields(LRaw(), ADelim); };

    if (LKeyword == "FN") {
      FFullName->SetFormattedName(LTextValue());
    } else if (LKeyword == "N") {
      const std::vector<std::string> LParts = LFields(';');
      auto LPart = [&](size_t AIndex) { return AIndex < LParts.size() ? LParts[AIndex] : std::string(); };
      FFullName->SetSurName(LPart(0));
      FFullName->SetFirstName(LPart(1));
      std::string LOthers = LPart(2);
      for (char& C : LOthers) {
        if (C == ' ') C = ',';
      }
      AddSplit(LOthers, ',', FFullName->OtherNames());
      FFullName->SetPrefix(LPart(3));
      FFullName->SetSuffix(LPart(4));
    } else if (LKeyword == "NICKNAME") {
      for (const std::string& LNick : LFields(',')) {
        if (!LNick.empty()) FFullName->NickNames()->Add(LNick);
      }
    } else if (LKeyword == "PHOTO") {
      LEmbedded(*FPhoto, LText);
    } else if (LKeyword == "BDAY") {
      FBirthDay = ParseDateTimeStamp(LRaw());
    } else if (LKeyword == "ADR") {
      const TZnVCardParams LParams(LParamText + ":");
      const std::vector<std::string> LParts = LFields(';');
      auto LPart = [&](size_t AIndex) { return AIndex < LParts.size() ? LParts[AIndex] : std::string(); };
      TZnCardAddressItem* LItem = FAddresses->Add();
      LItem->SetAddressAttributes(ReadAddressAttributes(LParams));
      LItem->SetPOBox(LPart(0));
      LItem->SetExtendedAddress(LPart(1));
      LItem->SetStreetAddress(LPart(2));
      LItem->SetLocality(LPart(3));
      LItem->SetRegion(LPart(4));
      LItem->SetPostalCode(LPart(5));
      LItem->SetNation(LPart(6));
    } else if (LKeyword == "LABEL") {
      const TZnVCardParams LParams(LParamText + ":");
      TZnVCardMailingLabelItem* LItem = FMailingLabels->Add();
      LItem->SetAddressAttributes(ReadAddressAttributes(LParams));
      LItem->MailingLabel()->Add(LTextValue());
    } else if (LKeyword == "TEL") {
      const TZnVCardParams LParams(LFull());
      TZnCardPhoneNumber* LItem = FTelephones->Add();
      TZnPhoneAttributes LAttributes;
      if (LParams.Params.empty()) LAttributes.Include(tpaVoice);
      for (const auto& LParam : LParams.Params) {
        const int LWord = WordIndex(ZnPhoneAttributeWords, LParam);
        if (LWord >= 0) LAttributes.Include(static_cast<TZnPhoneAttribute>(LWord));
      }
      LItem->SetPhoneAttributes(LAttributes);
      LItem->SetNumber(LParams.Value);
    } else if (LKeyword == "EMAIL") {
      const TZnVCardParams LParams(LFull());
      TZnVCardEMailItem* LItem = FEMailAddresses->Add();
      LItem->SetAddress(LParams.Value);
      LItem->SetPreferred(LParams.Has("PREF"));
      for (const auto& LParam : LParams.Params) {
        const int LWord = WordIndex(ZnVCardEMailTypeWords, LParam);
        if (LWord >= 0) {
          LItem->SetEMailType(static_cast<TZnVCardEMailType>(LWord));
          break;
        }
      }
    } else if (LKeyword == "MAILER") {
      FEMailProgram = LTextValue();
    } else if (LKeyword == "TZ") {
      FGeoInfo->SetTimeZoneStr(LRaw());
    } else if (LKeyword == "GEO") {
      std::string LRest = LRaw();
      FGeoInfo->SetLatitude(ReadNumber(FetchField(LRest, ';')));
      FGeoInfo->SetLongitude(ReadNumber(FetchField(LRest, ';')));
    } else if (LKeyword == "TITLE") {
      FBusinessInfo->SetTitle(LTextValue());
    } else if (LKeyword == "ROLE") {
      FBusinessInfo->SetRole(LTextValue());
    } else if (LKeyword == "LOGO") {
      LEmbedded(*FLogo, LText);
    } else if (LKeyword == "AGENT") {
      // The agent's card follows as lines of its own; they are read as this card's.
    } else if (LKeyword == "ORG") {
      const std::vector<std::string> LParts = LFields(';');
      FBusinessInfo->SetOrganization(LParts.empty() ? std::string() : LParts[0]);
      for (size_t I = 1; I < LParts.size(); ++I) {
        if (!LParts[I].empty()) FBusinessInfo->Divisions()->Add(LParts[I]);
      }
    } else if (LKeyword == "CATEGORIES") {
      for (const std::string& LCategory : LFields(',')) {
        if (!LCategory.empty()) FCategories->Add(LCategory);
      }
    } else if (LKeyword == "NOTE") {
      FComments->Add(LTextValue());
    } else if (LKeyword == "PRODID") {
      FProductID = LTextValue();
    } else if (LKeyword == "REV") {
      FRevisionDate = ParseDateTimeStamp(LRaw());
    } else if (LKeyword == "SORT-STRING") {
      FFullName->SetSortName(LTextValue());
    } else if (LKeyword == "SOUND") {
      LEmbedded(*FSound, LText);
    } else if (LKeyword == "URL") {
      const std::string LURL = LRaw();
      if (!LURL.empty()) FURLs->Add(LURL);
    } else if (LKeyword == "UID") {
      FUniqueID = LTextValue();
    } else if (LKeyword == "VERSION") {
      FVCardVersion = ReadNumber(LRaw());
    } else if (LKeyword == "CLASS") {
      FClassification = LTextValue();
    } else if (LKeyword == "KEY") {
      LEmbedded(*FKey, LText);
    }
  }
}

}  // namespace Zarn
