/*
 * Puts the kind of line in front and passes it to DebugOutput; time and line ends were already
 * prepared by the base class.
 */
#include <Zarn/Core/ZnLogDebug.h>

#include <Zarn/Core/ZnResourceStringsCore.h>

namespace Zarn {

void TZnLogDebug::LogStatus(const std::string& AText) { DebugOutput(RSLogStat + AText); }

void TZnLogDebug::LogReceivedData(const std::string& ATime, const std::string& AData) {
  DebugOutput(RSLogRecv + ATime + ": " + AData);
}

void TZnLogDebug::LogSentData(const std::string& ATime, const std::string& AData) {
  DebugOutput(RSLogSent + ATime + ": " + AData);
}

}  // namespace Zarn
