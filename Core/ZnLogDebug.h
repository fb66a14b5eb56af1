#pragma once
// A connection log that writes to the diagnostic output, one line per block or status.

#include <Zarn/Core/ZnLogBase.h>

namespace Zarn {

class TZnLogDebug : public TZnLogBase {
public:
  explicit TZnLogDebug(TComponent* AOwner = nullptr) : TZnLogBase(AOwner) {}

protected:
  void LogStatus(const std::string& AText) override;
  void LogReceivedData(const std::string& ATime, const std::string& AData) override;
  void LogSentData(const std::string& ATime, const std::string& AData) override;
};

}  // namespace Zarn
