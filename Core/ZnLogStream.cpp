#include <Zarn/Core/ZnLogStream.h>

#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

TZnLogStream::~TZnLogStream() {
  if (FFreeStreams) ReleaseStreams();
}

// An owned stream goes when it is replaced, unless the other direction still logs to it:
// one stream may serve both, and is freed once.
void TZnLogStream::ReplaceStream(TStream*& VStream, TStream* AValue, const TStream* AOther) {
  if (FFreeStreams && VStream != AValue && VStream != AOther) delete VStream;
  VStream = AValue;
}

void TZnLogStream::ReleaseStreams() {
  ReplaceStream(FSendStream, nullptr, FReceiveStream);
  ReplaceStream(FReceiveStream, nullptr, FSendStream);
}

void TZnLogStream::Disconnect() {
  TZnLogBase::Disconnect();
  if (FFreeStreams) ReleaseStreams();
}

void TZnLogStream::LogStatus(const std::string& AText) { (void)AText; }

void TZnLogStream::LogReceivedData(const std::string& ATime, const std::string& AData) {
  (void)ATime;
  if (FReceiveStream != nullptr) WriteStringToStream(FReceiveStream, AData);
}

void TZnLogStream::LogSentData(const std::string& ATime, const std::string& AData) {
  (void)ATime;
  if (FSendStream != nullptr) WriteStringToStream(FSendStream, AData);
}

}  // namespace Zarn
