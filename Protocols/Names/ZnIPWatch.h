#pragma once
// Watches whether the machine is online (has a local IPv4 address outside 127.0.0.0/8),
// keeps a history of the addresses it had, stored in a file between runs, and reports each
// change between online and offline.
//
// The timer thread only waits: each check runs on the main thread through Synchronize, so
// a program that uses the watch pumps the main thread's queue (CheckSynchronize, or the
// message pump) for checks to happen. ForceCheck runs one check on the calling thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <Zarn/Protocols/Names/ZnIPMonitorBase.h>
#include <Zarn/Rtl/Classes.h>
#include <Zarn/System/ZnComponent.h>

namespace Zarn {

/// Where TZnIPWatch takes the local addresses from (the first one is LocalIP);
/// ZnLocalIPv4Addresses unless replaced (set it before a watch checks).
extern TZnLocalAddressesFunction GZnIPWatchLocalAddresses;

class TZnIPWatch;

class TZnIPWatchThread : public TZnIPMonitorThread {
public:
  TZnIPWatchThread() : TZnIPMonitorThread("ZnIPWatch") {}
  TZnIPWatch* Owner = nullptr;
};

class TZnIPWatch : public TZnComponent {
public:
  explicit TZnIPWatch(TComponent* AOwner = nullptr);
  /// Records the current address when online, stops the thread and saves the history
  /// (unless HistoryEnabled is False).
  ~TZnIPWatch() override;

  bool Active() const { return FActive; }
  /// On (not at design time): starts the timer thread. Off: stops it and waits for it.
  void SetActive(bool AValue);
  const std::string& CurrentIP() const { return FCurrentIP; }
  bool HistoryEnabled() const { return FHistoryEnabled; }
  void SetHistoryEnabled(bool AValue) { FHistoryEnabled = AValue; }
  /// The history file ("iphist.dat"), one address per line.
  const std::string& HistoryFilename() const { return FHistoryFilename; }
  void SetHistoryFilename(const std::string& AValue) { FHistoryFilename = AValue; }
  /// The addresses the machine had before, oldest first.
  TStringList& IPHistoryList() { return *FIPHistoryList; }
  bool IsOnline() const { return FIsOnline; }
  bool LocalIPHuntBusy() const { return FLocalIPHuntBusy.load(); }
  /// 25; a smaller value drops the oldest entries.
  int32_t MaxHistoryEntries() const { return FMaxHistoryEntries; }
  void SetMaxHistoryEntries(int32_t AValue);
  /// 0 before the first coming online, 2 after it.
  int32_t OnlineCount() const { return FOnlineCount; }
  const std::string& PreviousIP() const { return FPreviousIP; }
  TZnIPWatchThread* Thread() const { return FThread.get(); }
  /// Milliseconds between checks (1000).
  uint32_t WatchInterval() const { return FWatchInterval; }
  void SetWatchInterval(uint32_t AValue);

  /// One check now, on the calling thread; then IsOnline.
  bool ForceCheck();
  /// Clears the history and, when HistoryEnabled and the file exists, loads it; PreviousIP
  /// becomes its last line.
  void LoadHistory();
  /// Writes the history (when HistoryEnabled).
  void SaveHistory();
  /// The first local address; empty when there is none.
  std::string LocalIP();

  TNotifyEvent OnStatusChanged;

protected:
  /// Nothing while a check runs; otherwise updates CurrentIP, IsOnline, the history and
  /// PreviousIP, and fires OnStatusChanged on a change. Never raises.
  void CheckStatus(TObject* ASender);
  void AddToIPHistoryList(const std::string& AValue);

private:
  bool FActive = false;
  std::string FCurrentIP;
  bool FHistoryEnabled = true;
  std::string FHistoryFilename = "iphist.dat";
  std::unique_ptr<TStringList> FIPHistoryList;
  bool FIsOnline = false;
  std::atomic<bool> FLocalIPHuntBusy{false};
  int32_t FMaxHistoryEntries = 25;
  int32_t FOnlineCount = 0;
  std::string FPreviousIP;
  std::unique_ptr<TZnIPWatchThread> FThread;
  uint32_t FWatchInterval = 1000;
};

}  // namespace Zarn
