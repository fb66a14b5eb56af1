#pragma once
// The base of the connection logs: an intercept that, while Active, turns every block sent
// or received into a log line (time and data as text) and reports connects and disconnects
// as status lines. Descendants say where the lines go.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <Zarn/Core/ZnIntercept.h>

namespace Zarn {

class TZnLogBase : public TZnConnectionIntercept {
public:
  explicit TZnLogBase(TComponent* AOwner = nullptr);
  /// Deactivates the log. Descendants that override Close deactivate it in their own
  /// destructor, where their Close is still the one called.
  ~TZnLogBase() override;

  /// Activating calls Open, deactivating Close; while the component is being loaded the
  /// value is only recorded, and Loaded applies it. An inactive log logs nothing and lets
  /// blocks pass to the chained intercept unchanged.
  bool Active() const { return FActive; }
  virtual void SetActive(bool AValue);
  /// Data lines carry the local date and time.
  bool LogTime() const { return FLogTime; }
  void SetLogTime(bool AValue) { FLogTime = AValue; }
  /// Line ends in logged data are shown as "<EOL>" (CR LF), "<CR>" and "<LF>".
  bool ReplaceCRLF() const { return FReplaceCRLF; }
  void SetReplaceCRLF(bool AValue) { FReplaceCRLF = AValue; }

  /// Registers a block that holds a secret (a proxy's password): while registered, a block
  /// sent that equals AClear is logged as AShown instead. TZnLogSecret does this for every
  /// log of a handler's chain for the time of one write.
  void AddSecret(const TZnBytes& AClear, const std::string& AShown);
  void RemoveSecret(const TZnBytes& AClear);

  void Connect(TComponent* AConnection) override;
  void Disconnect() override;
  void Receive(TZnBytes& ABuffer) override;
  void Send(TZnBytes& ABuffer) override;

protected:
  virtual void LogStatus(const std::string& AText) = 0;
  virtual void LogReceivedData(const std::string& ATime, const std::string& AData) = 0;
  virtual void LogSentData(const std::string& ATime, const std::string& AData) = 0;
  virtual void Open() {}
  virtual void Close() {}
  void Loaded() override;

  /// The current local date and time as a log line shows it.
  static std::string LogTimeText();
  /// CR LF as "<EOL>", then a lone CR as "<CR>" and a lone LF as "<LF>".
  static std::string ReplaceLineEnds(const std::string& AText);

private:
  bool FActive = false;
  bool FLogTime = true;
  bool FReplaceCRLF = true;
  bool FStreamedActive = false;  // Active as recorded while loading
  std::mutex FSecretsLock;         // a log may serve connections on several threads
  std::vector<std::pair<TZnBytes, std::string>> FSecrets;
};

/// For its lifetime, every log (TZnLogBase) in the chain of intercepts from AChain shows the
/// block AClear, when it is sent, as AShown: the text written in place of a secret.
class TZnLogSecret {
public:
  TZnLogSecret(TZnConnectionIntercept* AChain, TZnBytes AClear, const std::string& AShown);
  ~TZnLogSecret();
  TZnLogSecret(const TZnLogSecret&) = delete;
  TZnLogSecret& operator=(const TZnLogSecret&) = delete;

private:
  std::vector<TZnLogBase*> FLogs;
  TZnBytes FClear;
};

}  // namespace Zarn
