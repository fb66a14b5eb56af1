/*
 * Forwards each logging call to its event with the log as sender. Unassigned events are skipped,
 * since calling an empty std::function throws.
 */
#include <Zarn/Core/ZnLogEvent.h>

namespace Zarn {

void TZnLogEvent::LogStatus(const std::string& AText) {
  if (OnStatus) OnStatus(this, AText);
}

void TZnLogEvent::LogReceivedData(const std::string& ATime, const std::string& AData) {
  if (OnReceived) OnReceived(this, ATime, AData);
}

void TZnLogEvent::LogSentData(const std::string& ATime, const std::string& AData) {
  if (OnSent) OnSent(this, ATime, AData);
}

}  // namespace Zarn
