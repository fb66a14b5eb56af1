#pragma once
// A connection log that writes the logged data alone (no time, no line end) to two streams:
// received data to ReceiveStream, sent data to SendStream. Status lines are dropped.

#include <Zarn/Core/ZnLogBase.h>
#include <Zarn/Rtl/Classes.h>

namespace Zarn {

class TZnLogStream : public TZnLogBase {
public:
  explicit TZnLogStream(TComponent* AOwner = nullptr) : TZnLogBase(AOwner) {}
  ~TZnLogStream() override;

  /// With FreeStreams the log owns its streams: it frees them on disconnect, when it is
  /// destroyed and when one is replaced. One stream may serve both directions.
  bool FreeStreams() const { return FFreeStreams; }
  void SetFreeStreams(bool AValue) { FFreeStreams = AValue; }
  TStream* ReceiveStream() const { return FReceiveStream; }
  void SetReceiveStream(TStream* AValue) { ReplaceStream(FReceiveStream, AValue, FSendStream); }
  TStream* SendStream() const { return FSendStream; }
  void SetSendStream(TStream* AValue) { ReplaceStream(FSendStream, AValue, FReceiveStream); }

  void Disconnect() override;

protected:
  void LogStatus(const std::string& AText) override;
  void LogReceivedData(const std::string& ATime, const std::string& AData) override;
  void LogSentData(const std::string& ATime, const std::string& AData) override;

private:
  void ReleaseStreams();
  void ReplaceStream(TStream*& VStream, TStream* AValue, const TStream* AOther);

  bool FFreeStreams = true;
  TStream* FReceiveStream = nullptr;  // owned when FreeStreams
  TStream* FSendStream = nullptr;     // owned when FreeStreams
};

}  // namespace Zarn
