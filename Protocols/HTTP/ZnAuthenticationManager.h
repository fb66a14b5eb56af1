#pragma once
// A record of completed HTTP authentications: for each, the URL (without user information
// and bookmark) and the scheme's parameters, never its password or authorization value.

#include <memory>
#include <string>

#include <Zarn/Protocols/HTTP/ZnURI.h>
#include <Zarn/Rtl/Classes.h>
#include <Zarn/System/ZnComponent.h>

namespace Zarn {

class TZnAuthentication;

class TZnAuthenticationItem : public TCollectionItem {
public:
  explicit TZnAuthenticationItem(TCollection* ACollection);
  ~TZnAuthenticationItem() override;

  TZnURI& URI() { return *FURI; }
  /// Copies the URI's text.
  void SetURI(const TZnURI& AValue);
  TStringList& Params() { return *FParams; }
  /// Copies the lines.
  void SetParams(const TStrings& AValue);
  void Assign(const TPersistent* ASource) override;

private:
  std::unique_ptr<TZnURI> FURI;
  std::unique_ptr<TStringList> FParams;
};

class TZnAuthenticationCollection : public TCollection {
public:
  explicit TZnAuthenticationCollection(TPersistent* AOwner);

  TZnAuthenticationItem* Add() { return static_cast<TZnAuthenticationItem*>(TCollection::Add()); }
  TZnAuthenticationItem* Items(int AIndex) const { return ItemAs<TZnAuthenticationItem>(AIndex); }
  /// Assigns into the existing item.
  void SetItems(int AIndex, const TZnAuthenticationItem& AValue) { Items(AIndex)->Assign(&AValue); }
  TPersistent* GetOwner() const override { return FOwner; }

private:
  TPersistent* FOwner;
};

class TZnAuthenticationManager : public TZnBaseComponent {
public:
  explicit TZnAuthenticationManager(TComponent* AOwner = nullptr);
  ~TZnAuthenticationManager() override;

  TZnAuthenticationCollection& Authentications() { return *FAuthentications; }

  /// Records AAuthentication for AURL: the URL's text without user information and
  /// bookmark, and the scheme's Params without the "Password" and "Authorization" lines.
  virtual void AddAuthentication(TZnAuthentication* AAuthentication, const TZnURI& AURL);

private:
  std::unique_ptr<TZnAuthenticationCollection> FAuthentications;
};

}  // namespace Zarn
