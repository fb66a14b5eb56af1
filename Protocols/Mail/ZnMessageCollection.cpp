/*
 * Supplies the item factory that the base collection uses, so a new item starts with its own
 * default-constructed message.
 */
#include <Zarn/Protocols/Mail/ZnMessageCollection.h>

namespace Zarn {

TZnMessageItem::TZnMessageItem(TCollection* ACollection)
    : TCollectionItem(ACollection), FMsg(std::make_unique<TZnMessage>()) {}

TZnMessageCollection::TZnMessageCollection() : TCollection(CollectionItemMaker<TZnMessageItem>()) {}

}  // namespace Zarn
