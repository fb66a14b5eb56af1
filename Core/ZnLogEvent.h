#pragma once
// A connection log that hands each line to the program's events.

#include <functional>
#include <string>

#include <Zarn/Core/ZnLogBase.h>

namespace Zarn {

/// AText is the time of the block (empty without LogTime), AData the block as text.
using TLogItemDataEvent = std::function<void(TComponent* ASender, const std::string& AText, const std::string& AData)>;
using TLogItemStatusEvent = std::function<void(TComponent* ASender, const std::string& AText)>;

class TZnLogEvent : public TZnLogBase {
public:
  explicit TZnLogEvent(TComponent* AOwner = nullptr) : TZnLogBase(AOwner) {}

  TLogItemDataEvent OnReceived;
  TLogItemDataEvent OnSent;
  TLogItemStatusEvent OnStatus;

protected:
  void LogStatus(const std::string& AText) override;
  void LogReceivedData(const std::string& ATime, const std::string& AData) override;
  void LogSentData(const std::string& ATime, const std::string& AData) override;
};

}  // namespace Zarn
