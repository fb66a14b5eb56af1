#include "Core/ZnLogStream.h"

#include "System/ZnGlobal.h"

namespace Zarn {

TZnLogStream::~TZnLogStream() {
  if (FFreeStreams) ReleaseStreams();
}

void TZnLogStream::ReleaseStreams() {
  delete FReceiveStream;
  FReceiveStream = nullptr;
  delete FSendStream;
  FSendStream = nullptr;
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
