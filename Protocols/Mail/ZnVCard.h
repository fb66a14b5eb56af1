#pragma once
// Reads one electronic business card (vCard 2.1 and 3.0 text) from a list of lines into
// typed members: names, addresses and labels, telephones, e-mail addresses, business
// information, position, dates, free-text lists and four embedded objects. It only reads:
// character sets are not converted, Base64 data stays encoded and property groups are not
// known (a grouped property is ignored).

#include <cstdint>
#include <memory>
#include <string>

#include <Zarn/Rtl/Classes.h>
#include <Zarn/System/ZnComponent.h>

namespace Zarn {

enum TZnVCardEMailType : uint8_t {
  ematAOL,
  ematAppleLink,
  ematATT,
  ematCIS,
  emateWorld,
  ematInternet,
  ematIBMMail,
  ematMCIMail,
  ematPowerShare,
  ematProdigy,
  ematTelex,
  ematX400
};

enum TZnPhoneAttribute : uint8_t {
  tpaHome,
  tpaVoiceMessaging,
  tpaWork,
  tpaPreferred,
  tpaVoice,
  tpaFax,
  tpaCellular,
  tpaVideo,
  tpaBBS,
  tpaModem,
  tpaCar,
  tpaISDN,
  tpaPCS,
  tpaPager
};
using TZnPhoneAttributes = TSet<TZnPhoneAttribute>;

enum TZnCardAddressAttribute : uint8_t {
  tatHome,
  tatDomestic,
  tatInternational,
  tatPostal,
  tatParcel,
  tatWork,
  tatPreferred
};
using TZnCardAddressAttributes = TSet<TZnCardAddressAttribute>;

/// The parameter words, in the order of their enumerations.
extern const char* const ZnVCardEMailTypeWords[12];
extern const char* const ZnPhoneAttributeWords[14];
extern const char* const ZnCardAddressAttributeWords[7];

/// Reads a date stamp: "yyyymmddThhnnss" (the ninth character "T") or "yyyy-mm-dd" with an
/// optional "Thh:nn:ss" (a text shorter than 15 characters is midnight). Anything after the
/// fields is ignored. A field that is no number, or missing because the text is too short,
/// and an impossible date or time raise EConvertError.
TDateTime ParseDateTimeStamp(const std::string& AString);

class TZnVCardName : public TPersistent {
public:
  TZnVCardName();

  const std::string& FirstName() const { return FFirstName; }
  void SetFirstName(const std::string& AValue) { FFirstName = AValue; }
  const std::string& SurName() const { return FSurName; }
  void SetSurName(const std::string& AValue) { FSurName = AValue; }
  TStrings* OtherNames() const { return FOtherNames.get(); }
  void SetOtherNames(const TStrings* AValue) { FOtherNames->Assign(AValue); }
  const std::string& FormattedName() const { return FFormattedName; }
  void SetFormattedName(const std::string& AValue) { FFormattedName = AValue; }
  const std::string& Prefix() const { return FPrefix; }
  void SetPrefix(const std::string& AValue) { FPrefix = AValue; }
  const std::string& Suffix() const { return FSuffix; }
  void SetSuffix(const std::string& AValue) { FSuffix = AValue; }
  const std::string& SortName() const { return FSortName; }
  void SetSortName(const std::string& AValue) { FSortName = AValue; }
  TStrings* NickNames() const { return FNickNames.get(); }
  void SetNickNames(const TStrings* AValue) { FNickNames->Assign(AValue); }

private:
  std::string FFirstName;
  std::string FSurName;
  std::unique_ptr<TStringList> FOtherNames;
  std::string FPrefix;
  std::string FSuffix;
  std::string FFormattedName;
  std::string FSortName;
  std::unique_ptr<TStringList> FNickNames;
};

class TZnVCardBusinessInfo : public TPersistent {
public:
  TZnVCardBusinessInfo();

  const std::string& Organization() const { return FOrganization; }
  void SetOrganization(const std::string& AValue) { FOrganization = AValue; }
  TStrings* Divisions() const { return FDivisions.get(); }
  void SetDivisions(const TStrings* AValue) { FDivisions->Assign(AValue); }
  const std::string& Title() const { return FTitle; }
  void SetTitle(const std::string& AValue) { FTitle = AValue; }
  const std::string& Role() const { return FRole; }
  void SetRole(const std::string& AValue) { FRole = AValue; }

private:
  std::string FTitle;
  std::string FRole;
  std::string FOrganization;
  std::unique_ptr<TStringList> FDivisions;
};

class TZnVCardGeog : public TPersistent {
public:
  double Latitude() const { return FLatitude; }
  void SetLatitude(double AValue) { FLatitude = AValue; }
  double Longitude() const { return FLongitude; }
  void SetLongitude(double AValue) { FLongitude = AValue; }
  const std::string& TimeZoneStr() const { return FTimeZoneStr; }
  void SetTimeZoneStr(const std::string& AValue) { FTimeZoneStr = AValue; }

private:
  double FLatitude = 0.0;
  double FLongitude = 0.0;
  std::string FTimeZoneStr;
};

/// A photo, logo, sound or key: a reference (ObjectURL) or data still in the card's
/// encoding, one line of the card per line of EmbeddedData.
class TZnVCardEmbeddedObject : public TPersistent {
public:
  TZnVCardEmbeddedObject();

  const std::string& ObjectType() const { return FObjectType; }
  void SetObjectType(const std::string& AValue) { FObjectType = AValue; }
  const std::string& ObjectURL() const { return FObjectURL; }
  void SetObjectURL(const std::string& AValue) { FObjectURL = AValue; }
  bool Base64Encoded() const { return FBase64Encoded; }
  void SetBase64Encoded(bool AValue) { FBase64Encoded = AValue; }
  TStrings* EmbeddedData() const { return FEmbeddedData.get(); }
  void SetEmbeddedData(const TStrings* AValue) { FEmbeddedData->Assign(AValue); }

private:
  std::string FObjectType;
  std::string FObjectURL;
  bool FBase64Encoded = false;
  std::unique_ptr<TStringList> FEmbeddedData;
};

// -- collection items: Assign copies every member from an item of exactly the same class;
//    any other source raises EConvertError --

class TZnVCardEMailItem : public TCollectionItem {
public:
  explicit TZnVCardEMailItem(TCollection* ACollection);
  void Assign(const TPersistent* ASource) override;

  TZnVCardEMailType EMailType() const { return FEMailType; }
  void SetEMailType(TZnVCardEMailType AValue) { FEMailType = AValue; }
  bool Preferred() const { return FPreferred; }
  void SetPreferred(bool AValue) { FPreferred = AValue; }
  const std::string& Address() const { return FAddress; }
  void SetAddress(const std::string& AValue) { FAddress = AValue; }

private:
  TZnVCardEMailType FEMailType = ematInternet;
  bool FPreferred = false;
  std::string FAddress;
};

class TZnCardPhoneNumber : public TCollectionItem {
public:
  explicit TZnCardPhoneNumber(TCollection* ACollection) : TCollectionItem(ACollection) {}
  void Assign(const TPersistent* ASource) override;

  TZnPhoneAttributes PhoneAttributes() const { return FPhoneAttributes; }
  void SetPhoneAttributes(TZnPhoneAttributes AValue) { FPhoneAttributes = AValue; }
  const std::string& Number() const { return FNumber; }
  void SetNumber(const std::string& AValue) { FNumber = AValue; }

private:
  TZnPhoneAttributes FPhoneAttributes;
  std::string FNumber;
};

class TZnCardAddressItem : public TCollectionItem {
public:
  explicit TZnCardAddressItem(TCollection* ACollection) : TCollectionItem(ACollection) {}
  void Assign(const TPersistent* ASource) override;

  TZnCardAddressAttributes AddressAttributes() const { return FAddressAttributes; }
  void SetAddressAttributes(TZnCardAddressAttributes AValue) { FAddressAttributes = AValue; }
  const std::string& POBox() const { return FPOBox; }
  void SetPOBox(const std::string& AValue) { FPOBox = AValue; }
  const std::string& ExtendedAddress() const { return FExtendedAddress; }
  void SetExtendedAddress(const std::string& AValue) { FExtendedAddress = AValue; }
  const std::string& StreetAddress() const { return FStreetAddress; }
  void SetStreetAddress(const std::string& AValue) { FStreetAddress = AValue; }
  const std::string& Locality() const { return FLocality; }
  void SetLocality(const std::string& AValue) { FLocality = AValue; }
  const std::string& Region() const { return FRegion; }
  void SetRegion(const std::string& AValue) { FRegion = AValue; }
  const std::string& PostalCode() const { return FPostalCode; }
  void SetPostalCode(const std::string& AValue) { FPostalCode = AValue; }
  const std::string& Nation() const { return FNation; }
  void SetNation(const std::string& AValue) { FNation = AValue; }

private:
  TZnCardAddressAttributes FAddressAttributes;
  std::string FPOBox;
  std::string FExtendedAddress;
  std::string FStreetAddress;
  std::string FLocality;
  std::string FRegion;
  std::string FPostalCode;
  std::string FNation;
};

class TZnVCardMailingLabelItem : public TCollectionItem {
public:
  explicit TZnVCardMailingLabelItem(TCollection* ACollection);
  void Assign(const TPersistent* ASource) override;

  TZnCardAddressAttributes AddressAttributes() const { return FAddressAttributes; }
  void SetAddressAttributes(TZnCardAddressAttributes AValue) { FAddressAttributes = AValue; }
  TStrings* MailingLabel() const { return FMailingLabel.get(); }
  void SetMailingLabel(const TStrings* AValue) { FMailingLabel->Assign(AValue); }

private:
  TZnCardAddressAttributes FAddressAttributes;
  std::unique_ptr<TStringList> FMailingLabel;
};

// -- collections owned by the card --

/// An owned collection of items of class T with the card as its owner.
template <class T>
class TZnVCardCollection : public TCollection {
public:
  explicit TZnVCardCollection(TPersistent* AOwner) : TCollection(CollectionItemMaker<T>()), FOwner(AOwner) {}

  TPersistent* GetOwner() const override { return FOwner; }
  T* Add() { return static_cast<T*>(TCollection::Add()); }
  T* Items(int AIndex) const { return ItemAs<T>(AIndex); }
  /// Copies AItem into the item at AIndex by the item's assignment.
  void SetItems(int AIndex, const T* AItem) { Items(AIndex)->Assign(AItem); }

private:
  TPersistent* FOwner;
};

class TZnVCardEMailAddresses : public TZnVCardCollection<TZnVCardEMailItem> {
public:
  using TZnVCardCollection::TZnVCardCollection;
};
class TZnVCardAddresses : public TZnVCardCollection<TZnCardAddressItem> {
public:
  using TZnVCardCollection::TZnVCardCollection;
};
class TZnVCardTelephones : public TZnVCardCollection<TZnCardPhoneNumber> {
public:
  using TZnVCardCollection::TZnVCardCollection;
};
class TZnVCardMailingLabels : public TZnVCardCollection<TZnVCardMailingLabelItem> {
public:
  using TZnVCardCollection::TZnVCardCollection;
};

// -- the card --

class TZnVCard : public TZnBaseComponent {
public:
  explicit TZnVCard(TComponent* AOwner = nullptr);
  ~TZnVCard() override;

  /// Gathers the lines of the first card of AStrings (from the first line that reads
  /// "BEGIN:VCARD", any case and surrounding blanks, to the "END:VCARD" that closes it,
  /// nested cards counted; empty lines left out) into SourceLines and reads them into the
  /// members. Only SourceLines is emptied first: a second read adds to the lists and
  /// collections and overwrites the single values the new card sets. A bad date stamp
  /// raises EConvertError, keeping what earlier lines set.
  void ReadFromTStrings(TStrings* AStrings);

  double VCardVersion() const { return FVCardVersion; }
  TStrings* URLs() const { return FURLs.get(); }
  void SetURLs(const TStrings* AValue) { FURLs->Assign(AValue); }
  const std::string& ProductID() const { return FProductID; }
  void SetProductID(const std::string& AValue) { FProductID = AValue; }
  const std::string& UniqueID() const { return FUniqueID; }
  void SetUniqueID(const std::string& AValue) { FUniqueID = AValue; }
  const std::string& Classification() const { return FClassification; }
  void SetClassification(const std::string& AValue) { FClassification = AValue; }
  TDateTime BirthDay() const { return FBirthDay; }
  void SetBirthDay(TDateTime AValue) { FBirthDay = AValue; }
  TZnVCardName* FullName() const { return FFullName.get(); }
  const std::string& EMailProgram() const { return FEMailProgram; }
  void SetEMailProgram(const std::string& AValue) { FEMailProgram = AValue; }
  TZnVCardEMailAddresses* EMailAddresses() const { return FEMailAddresses.get(); }
  TZnVCardTelephones* Telephones() const { return FTelephones.get(); }
  TZnVCardBusinessInfo* BusinessInfo() const { return FBusinessInfo.get(); }
  TStrings* Categories() const { return FCategories.get(); }
  void SetCategories(const TStrings* AValue) { FCategories->Assign(AValue); }
  TZnVCardAddresses* Addresses() const { return FAddresses.get(); }
  TZnVCardMailingLabels* MailingLabels() const { return FMailingLabels.get(); }
  TStrings* Comments() const { return FComments.get(); }
  void SetComments(const TStrings* AValue) { FComments->Assign(AValue); }
  TZnVCardEmbeddedObject* Photo() const { return FPhoto.get(); }
  TZnVCardEmbeddedObject* Logo() const { return FLogo.get(); }
  TZnVCardEmbeddedObject* Sound() const { return FSound.get(); }
  TZnVCardEmbeddedObject* Key() const { return FKey.get(); }

  TZnVCardGeog* GeoInfo() const { return FGeoInfo.get(); }
  TDateTime RevisionDate() const { return FRevisionDate; }
  /// The lines gathered by the last read.
  TStrings* SourceLines() const { return FSourceLines.get(); }

protected:
  /// Interprets SourceLines into the members.
  void SetVariablesAfterRead();

private:
  std::unique_ptr<TStringList> FComments;
  std::unique_ptr<TStringList> FCategories;
  std::unique_ptr<TZnVCardBusinessInfo> FBusinessInfo;
  std::unique_ptr<TZnVCardGeog> FGeoInfo;
  std::unique_ptr<TZnVCardName> FFullName;
  std::unique_ptr<TStringList> FSourceLines;
  std::unique_ptr<TStringList> FURLs;
  std::string FEMailProgram;
  std::unique_ptr<TZnVCardEMailAddresses> FEMailAddresses;
  std::unique_ptr<TZnVCardAddresses> FAddresses;
  std::unique_ptr<TZnVCardMailingLabels> FMailingLabels;
  std::unique_ptr<TZnVCardTelephones> FTelephones;
  double FVCardVersion = 0.0;
  std::string FProductID;
  std::string FUniqueID;
  std::string FClassification;
  TDateTime FRevisionDate = 0.0;
  TDateTime FBirthDay = 0.0;
  std::unique_ptr<TZnVCardEmbeddedObject> FPhoto;
  std::unique_ptr<TZnVCardEmbeddedObject> FLogo;
  std::unique_ptr<TZnVCardEmbeddedObject> FSound;
  std::unique_ptr<TZnVCardEmbeddedObject> FKey;
};

}  // namespace Zarn
