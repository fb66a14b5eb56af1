#pragma once
// The base of every component: version and state readers, status events, nested
// work-progress events with forwarding to a work target, and the socket-stack usage that
// every event-bearing component holds for its whole life.
//
// Each class's constructor sets its own defaults and creates what it owns, base first
// (the order a framework-called initialiser would follow).

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <Zarn/Rtl/Classes.h>
#include <Zarn/System/ZnException.h>

namespace Zarn {

/// A component whose defaults are set by its constructors, for code and form-loaded
/// components alike.
class TZnInitializerComponent : public TComponent {
public:
  explicit TZnInitializerComponent(TComponent* AOwner = nullptr) : TComponent(AOwner) {}

  /// True while the component is being read from a stored form.
  bool GetIsLoading() const { return IsLoading(); }
  /// True while the component lives in a designer.
  bool GetIsDesignTime() const { return IsDesigning(); }
};

/// The base of every component class of the library; classes without events (intercepts,
/// schedulers, SASL mechanisms, the anti-freeze) derive from it directly.
class TZnBaseComponent : public TZnInitializerComponent {
public:
  explicit TZnBaseComponent(TComponent* AOwner = nullptr) : TZnInitializerComponent(AOwner) {}

  /// "10.1.5".
  static std::string GetVersion();
};

enum TWorkMode : uint8_t { wmRead = 0, wmWrite = 1 };

enum TZnStatus : uint8_t {
  hsResolving,
  hsConnecting,
  hsConnected,
  hsDisconnecting,
  hsDisconnected,
  hsStatusText,
  ftpTransfer,
  ftpReady,
  ftpAborted
};

/// One format text per status, in TZnStatus order.
inline constexpr std::array<const char*, 9> ZnStati = {
    RSStatusResolving, RSStatusConnecting, RSStatusConnected, RSStatusDisconnecting, RSStatusDisconnected,
    RSStatusText,      RSStatusText,       RSStatusText,      RSStatusText};

using TZnStatusEvent = std::function<void(TObject* ASender, TZnStatus AStatus, const std::string& AStatusText)>;
using TWorkBeginEvent = std::function<void(TObject* ASender, TWorkMode AWorkMode, int32_t AWorkCountMax)>;
using TWorkEvent = std::function<void(TObject* ASender, TWorkMode AWorkMode, int32_t AWorkCount)>;
using TWorkEndEvent = std::function<void(TObject* ASender, TWorkMode AWorkMode)>;

/// Progress of one direction: bytes counted so far, the announced total, nesting depth.
struct TZnWorkInfo {
  int64_t Current = 0;
  int64_t Max = 0;
  int32_t Level = 0;
};

/// A component with status and work events. It holds one usage of the socket stack
/// (TZnStack::IncUsage) from construction to destruction, so GStack exists while any
/// component is alive.
class TZnComponent : public TZnBaseComponent {
public:
  explicit TZnComponent(TComponent* AOwner = nullptr);
  ~TZnComponent() override;

  TZnStatusEvent OnStatus;
  /// Progress within a work block: the running total of the outermost block (low 32 bits).
  TWorkEvent OnWork;
  /// Start of an outermost work block, with its announced size (low 32 bits).
  TWorkBeginEvent OnWorkBegin;
  /// End of an outermost work block.
  TWorkEndEvent OnWorkEnd;

  /// Opens a work block; nested blocks fire OnWorkBegin only for the outermost one.
  virtual void BeginWork(TWorkMode AWorkMode, int64_t ASize = 0);
  /// Counts ACount bytes of the open block; outside any block nothing is counted.
  virtual void DoWork(TWorkMode AWorkMode, int64_t ACount);
  /// Closes a work block; OnWorkEnd fires when the outermost one closes.
  virtual void EndWork(TWorkMode AWorkMode);

  const TZnWorkInfo& WorkInfos(TWorkMode AWorkMode) const { return FWorkInfos[AWorkMode]; }
  /// Whether any component of the process has a work block open. Outside every block
  /// DoWork counts nothing, so a frequent caller (a read of a few bytes) may skip it.
  static bool AnyWorkOpen() { return GOpenWorkBlocks.load(std::memory_order_relaxed) != 0; }

  /// When set, every work call is forwarded to it and this component's own work events stay
  /// silent. Not owned: cleared when the target is destroyed.
  TZnComponent* WorkTarget() const { return FWorkTarget; }
  void SetWorkTarget(TZnComponent* AValue);

  /// Fires OnStatus (when assigned) with the status text formatted with AArgs; with no
  /// arguments it is formatted with one empty string, so "%s" entries give the empty text.
  virtual void DoStatus(TZnStatus AStatus, const std::vector<TFormatArg>& AArgs = {});

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

  std::array<TZnWorkInfo, 2> FWorkInfos{};

private:
  /// Moves the count of open outermost blocks when this component's level of AWorkMode
  /// passes between 0 and 1 (ADelta +1 on opening, -1 on closing).
  static void CountOpenBlock(int ADelta) { GOpenWorkBlocks.fetch_add(ADelta, std::memory_order_relaxed); }

  /// The components and directions of the whole process with a work block open.
  static std::atomic<int> GOpenWorkBlocks;
  TZnComponent* FWorkTarget = nullptr;
};

}  // namespace Zarn
