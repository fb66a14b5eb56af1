/*
 * Carries out the compound changes of the locked values, each under a scoped guard that also
 * releases the lock when the change throws. Only the list's Lock leaves it held, until the
 * caller's Unlock.
 */
#include <Zarn/Core/ZnThreadSafe.h>

#include <mutex>

namespace Zarn {

bool TZnThreadSafeBoolean::Toggle() {
  std::lock_guard<TZnCriticalSection> LLock(FCriticalSection);
  FValue = !FValue;
  // The result is copied before the guard lets go: two threads toggling from false get true and
  // false, not the same answer twice.
  return FValue;
}

void TZnThreadSafeString::Append(const std::string& AValue) {
  std::lock_guard<TZnCriticalSection> LLock(FCriticalSection);
  FValue += AValue;
}

void TZnThreadSafeString::Prepend(const std::string& AValue) {
  std::lock_guard<TZnCriticalSection> LLock(FCriticalSection);
  FValue.insert(0, AValue);
}

void TZnThreadSafeStringList::Add(const std::string& AItem) {
  std::lock_guard<TZnCriticalSection> LLock(FCriticalSection);
  FValue.Add(AItem);
}

void TZnThreadSafeStringList::AddObject(const std::string& AItem, TObject* AObject) {
  std::lock_guard<TZnCriticalSection> LLock(FCriticalSection);
  FValue.AddObject(AItem, AObject);
}

void TZnThreadSafeStringList::Clear() {
  std::lock_guard<TZnCriticalSection> LLock(FCriticalSection);
  FValue.Clear();
}

bool TZnThreadSafeStringList::Empty() const {
  std::lock_guard<TZnCriticalSection> LLock(FCriticalSection);
  return FValue.Count() == 0;
}

void TZnThreadSafeStringList::Remove(const std::string& AItem) {
  std::lock_guard<TZnCriticalSection> LLock(FCriticalSection);
  // Search and deletion share one lock, as another thread could otherwise shift the lines and make
  // the index stale. An absent item changes nothing.
  const int LIndex = FValue.IndexOf(AItem);
  if (LIndex >= 0) FValue.Delete(LIndex);
}

TObject* TZnThreadSafeStringList::ObjectByItem(const std::string& AItem) const {
  std::lock_guard<TZnCriticalSection> LLock(FCriticalSection);
  const int LIndex = FValue.IndexOf(AItem);
  // The lock covers the lookup, not the later use of the returned object.
  return LIndex >= 0 ? FValue.GetObject(LIndex) : nullptr;
}

std::string TZnThreadSafeStringList::Value(const std::string& AName) const {
  std::lock_guard<TZnCriticalSection> LLock(FCriticalSection);
  return FValue.Values(AName);
}

void TZnThreadSafeStringList::SetValue(const std::string& AName, const std::string& AValue) {
  std::lock_guard<TZnCriticalSection> LLock(FCriticalSection);
  FValue.SetValues(AName, AValue);
}

TStringList& TZnThreadSafeStringList::Lock() {
  // The qualified name is needed: a plain Lock() would call this method again without end.
  TZnThreadSafe::Lock();
  return FValue;
}

}  // namespace Zarn
