#pragma once
// A collection of messages, each item owning one message.

#include <memory>

#include <Zarn/Protocols/Mail/ZnMessage.h>

namespace Zarn {

class TZnMessageItem : public TCollectionItem {
public:
  explicit TZnMessageItem(TCollection* ACollection);
  TZnMessage* Msg() const { return FMsg.get(); }
  /// Frees the item's message and takes ownership of AValue.
  void SetMsg(TZnMessage* AValue) { FMsg.reset(AValue); }

private:
  std::unique_ptr<TZnMessage> FMsg;
};

class TZnMessageCollection : public TCollection {
public:
  TZnMessageCollection();
  TZnMessageItem* Add() { return static_cast<TZnMessageItem*>(TCollection::Add()); }
  TZnMessageItem* Items(int AIndex) const { return ItemAs<TZnMessageItem>(AIndex); }
  TZnMessage* GetZnMessage(int AIndex) const { return Items(AIndex)->Msg(); }
  /// Frees the item's message and stores AValue, which the item then owns.
  void SetZnMessage(int AIndex, TZnMessage* AValue) { Items(AIndex)->SetMsg(AValue); }
};

}  // namespace Zarn
