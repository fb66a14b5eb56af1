#include <Zarn/Protocols/Mail/ZnMailBox.h>

namespace Zarn {

const char* const MailBoxAttributes[4] = {"\\Noinferiors", "\\Noselect", "\\Marked", "\\Unmarked"};

TZnMailBox::TZnMailBox(TComponent* AOwner) : TZnBaseComponent(AOwner) { Clear(); }

void TZnMailBox::Clear() {
  FTotalMsgs = FRecentMsgs = FUnseenMsgs = FFirstUnseenMsg = 0;
  FFlags = TZnMessageFlagsSet();
  FChangeableFlags = TZnMessageFlagsSet();
  FName.clear();
  FUIDNext.clear();
  FUIDValidity.clear();
  FState = msReadOnly;
  FAttributes = TZnMailBoxAttributesSet::FromBits(1);
  FDeletedMsgs.clear();
  FSearchResult.clear();
  FMessageList.Clear();
}

void TZnMailBox::SetMessageList(const TZnMessageCollection& AValue) {
  // A message has no copy operation of its own: each copy gets the raw header lines, the
  // body, the flags and the UID, and reads its typed values from those lines.
  FMessageList.Clear();
  for (int I = 0; I < AValue.Count(); ++I) {
    TZnMessage* LSource = AValue.GetZnMessage(I);
    TZnMessage* LMsg = FMessageList.Add()->Msg();
    if (!LSource) continue;
    LMsg->SetHeaders(LSource->Headers());
    LMsg->SetBody(LSource->Body());
    LMsg->SetFlags(LSource->Flags());
    LMsg->SetUID(LSource->UID());
    LMsg->ProcessHeaders();
  }
}

}  // namespace Zarn
