/*
 * Keeps what a client has learned of one mailbox as plain values, with no protocol traffic of its
 * own. The setters store what they get without checking it against the other values, so the
 * counters, the number lists and the messages agree only as far as the caller keeps them in step.
 * The two number lists and the message collection are handed out by reference and are filled in
 * place, while SetMessageList builds fresh messages from another collection. Clear brings
 * everything back to the start state and also runs at construction.
 */
#pragma once
// The state of one IMAP4 mailbox.

#include <cstdint>
#include <string>
#include <vector>

#include <Zarn/Protocols/Mail/ZnMessageCollection.h>
#include <Zarn/System/ZnComponent.h>

namespace Zarn {

enum TZnMailBoxState { msReadWrite, msReadOnly };
// The order is tied to MailBoxAttributes: a new enumerator needs its text at the same index and a
// larger array size in both the declaration and the definition.
enum TZnMailBoxAttributes { maNoinferiors, maNoselect, maMarked, maUnmarked };
using TZnMailBoxAttributesSet = TSet<TZnMailBoxAttributes>;
using TLongIntArray = std::vector<int32_t>;

/// The IMAP4 texts of the attributes, indexed by TZnMailBoxAttributes.
extern const char* const MailBoxAttributes[4];

class TZnMailBox : public TZnBaseComponent {
public:
  // Runs Clear, which during construction is this class's version even when a derived class
  // overrides it.
  explicit TZnMailBox(TComponent* AOwner = nullptr);

  /// Empties every value; State becomes msReadOnly and Attributes the one-byte value 1.
  virtual void Clear();

  const std::string& Name() const { return FName; }
  void SetName(const std::string& AValue) { FName = AValue; }
  TZnMailBoxState State() const { return FState; }
  void SetState(TZnMailBoxState AValue) { FState = AValue; }
  TZnMailBoxAttributesSet Attributes() const { return FAttributes; }
  void SetAttributes(TZnMailBoxAttributesSet AValue) { FAttributes = AValue; }
  TZnMessageFlagsSet Flags() const { return FFlags; }
  void SetFlags(TZnMessageFlagsSet AValue) { FFlags = AValue; }
  TZnMessageFlagsSet ChangeableFlags() const { return FChangeableFlags; }
  void SetChangeableFlags(TZnMessageFlagsSet AValue) { FChangeableFlags = AValue; }
  int32_t FirstUnseenMsg() const { return FFirstUnseenMsg; }
  void SetFirstUnseenMsg(int32_t AValue) { FFirstUnseenMsg = AValue; }
  int32_t TotalMsgs() const { return FTotalMsgs; }
  void SetTotalMsgs(int32_t AValue) { FTotalMsgs = AValue; }
  int32_t RecentMsgs() const { return FRecentMsgs; }
  void SetRecentMsgs(int32_t AValue) { FRecentMsgs = AValue; }
  int32_t UnseenMsgs() const { return FUnseenMsgs; }
  void SetUnseenMsgs(int32_t AValue) { FUnseenMsgs = AValue; }
  const std::string& UIDNext() const { return FUIDNext; }
  void SetUIDNext(const std::string& AValue) { FUIDNext = AValue; }
  const std::string& UIDValidity() const { return FUIDValidity; }
  void SetUIDValidity(const std::string& AValue) { FUIDValidity = AValue; }
  TLongIntArray& DeletedMsgs() { return FDeletedMsgs; }
  TLongIntArray& SearchResult() { return FSearchResult; }
  TZnMessageCollection& MessageList() { return FMessageList; }
  /// Copies the items' messages of AValue.
  void SetMessageList(const TZnMessageCollection& AValue);

private:
  std::string FName;
  TZnMailBoxState FState = msReadOnly;
  TZnMailBoxAttributesSet FAttributes;
  TZnMessageFlagsSet FFlags;
  TZnMessageFlagsSet FChangeableFlags;
  // Clear sets the four counters to 0, so 0 does not tell an empty mailbox from one whose values
  // have not been set yet.
  int32_t FFirstUnseenMsg = 0;
  int32_t FTotalMsgs = 0;
  int32_t FRecentMsgs = 0;
  int32_t FUnseenMsgs = 0;
  std::string FUIDNext;
  std::string FUIDValidity;
  TLongIntArray FDeletedMsgs;
  TLongIntArray FSearchResult;
  TZnMessageCollection FMessageList;
};

}  // namespace Zarn
