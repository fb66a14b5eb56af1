/*
 * Keeps a list of authentications: AddAuthentication appends one item per call, with the URL's
 * text and the scheme's parameter lines minus the secret ones. The manager owns the collection,
 * and each item owns its URI and parameter objects, so the setters copy content into those objects
 * and leave the pointers as they are.
 */
#include <Zarn/Protocols/HTTP/ZnAuthenticationManager.h>

#include <Zarn/Protocols/HTTP/ZnAuthentication.h>
#include <Zarn/Rtl/SysUtils.h>

namespace Zarn {

TZnAuthenticationItem::TZnAuthenticationItem(TCollection* ACollection)
    : TCollectionItem(ACollection), FURI(std::make_unique<TZnURI>()), FParams(std::make_unique<TStringList>()) {}

TZnAuthenticationItem::~TZnAuthenticationItem() = default;

void TZnAuthenticationItem::SetURI(const TZnURI& AValue) { FURI->SetURI(AValue.LastURI()); }

void TZnAuthenticationItem::SetParams(const TStrings& AValue) { FParams->Assign(&AValue); }

// A source of another kind is handed to the base class.
void TZnAuthenticationItem::Assign(const TPersistent* ASource) {
  if (const auto* LSource = dynamic_cast<const TZnAuthenticationItem*>(ASource)) {
    FURI->SetURI(LSource->FURI->LastURI());
    FParams->Assign(LSource->FParams.get());
    return;
  }
  TCollectionItem::Assign(ASource);
}

TZnAuthenticationCollection::TZnAuthenticationCollection(TPersistent* AOwner)
    : TCollection(CollectionItemMaker<TZnAuthenticationItem>()), FOwner(AOwner) {}

TZnAuthenticationManager::TZnAuthenticationManager(TComponent* AOwner)
    : TZnBaseComponent(AOwner), FAuthentications(std::make_unique<TZnAuthenticationCollection>(this)) {}

TZnAuthenticationManager::~TZnAuthenticationManager() = default;

void TZnAuthenticationManager::AddAuthentication(TZnAuthentication* AAuthentication, const TZnURI& AURL) {
  TZnAuthenticationItem* LItem = FAuthentications->Add();
  LItem->URI().SetURI(AURL.GetFullURI({}));
  // A null scheme still leaves a record, holding the URL alone.
  if (!AAuthentication) return;
  // Nothing reads the record back: secrets have no business in it.
  const TZnHeaderList& LParams = AAuthentication->Params();
  // Stays set while a secret's lines pass, so its continuation lines go with it: after a dropped
  // "Authorization" line, a following line that starts with a blank is dropped too.
  bool LSkipping = false;
  for (int I = 0; I < LParams.Count(); ++I) {
    const std::string LLine = LParams.Get(I);
    // A line that begins with a blank or TAB continues the one before it.
    if (!LLine.empty() && (LLine[0] == ' ' || LLine[0] == '\t')) {
      if (!LSkipping) LItem->Params().Add(LLine);
      continue;
    }
    const std::string LName = LParams.GetNameFromLine(I);
    LSkipping = SameText(LName, "Password") || SameText(LName, "Authorization");
    if (!LSkipping) LItem->Params().Add(LLine);
  }
}

}  // namespace Zarn
