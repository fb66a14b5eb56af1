#pragma once
// A connection log that writes the logged data alone (no time, no line end) to two streams:
// received data to ReceiveStream, sent data to SendStream. Status lines are dropped.

#include "Core/ZnLogBase.h"
#include "Rtl/Classes.h"

namespace Zarn {

class TZnLogStream : public TZnLogBase {
public:
  explicit TZnLogStream(TComponent* AOwner = nullptr) : TZnLogBase(AOwner) {}
  ~TZnLogStream() override;

  /// The log owns its streams and frees them on disconnect (and when it is destroyed).
  bool FreeStreams() const { return FFreeStreams; }
  void SetFreeStreams(bool AValue) { FFreeStreams = AValue; }
  TStream* ReceiveStream() const { return FReceiveStream; }
  void SetReceiveStream(TStream* AValue) { FReceiveStream = AValue; }
  TStream* SendStream() const { return FSendStream; }
  void SetSendStream(TStream* AValue) { FSendStream = AValue; }

  void Disconnect() override;

protected:
  void LogStatus(const std::string& AText) override;
  void LogReceivedData(const std::string& ATime, const std::string& AData) override;
  void LogSentData(const std::string& ATime, const std::string& AData) override;

private:
  void ReleaseStreams();

  bool FFreeStreams = true;
  TStream* FReceiveStream = nullptr;  // owned when FreeStreams
  TStream* FSendStream = nullptr;     // owned when FreeStreams
};

}  // namespace Zarn
