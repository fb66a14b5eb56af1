/*
 * Builds the lines and sends them all through LogWriteString, which alone touches the stream. That
 * stream lives from Open to Close, both called by SetActive in the base class.
 */
#include <Zarn/Core/ZnLogFile.h>

#include <Zarn/Core/ZnResourceStringsCore.h>

namespace Zarn {

TZnLogFile::~TZnLogFile() { SetActive(false); }

void TZnLogFile::SetFilename(const std::string& AValue) {
  EZnException::IfAssigned(FFileStream.get(), RSLogFileAlreadyOpen);
  FFilename = AValue;
}

void TZnLogFile::Open() {
  // At design time the log becomes active without a stream, and its lines are dropped.
  if (!IsDesigning()) FFileStream = std::make_unique<TAppendFileStream>(FFilename);
}

void TZnLogFile::Close() { FFileStream.reset(); }

void TZnLogFile::LogWriteString(const std::string& AText) {
  if (FFileStream) WriteStringToStream(FFileStream.get(), AText);
}

void TZnLogFile::LogFormat(const std::string& AFormat, const std::vector<TFormatArg>& AArgs) {
  if (!Active()) SetActive(true);
  const std::string LText = FormatArgs(AFormat, AArgs);
  // Line ends are replaced after formatting, so those brought in by arguments are covered too; the
  // closing CR LF is added last and stays real.
  LogWriteString((LogTime() ? LogTimeText() + " " : std::string()) + (ReplaceCRLF() ? ReplaceLineEnds(LText) : LText) +
                 "\r\n");
}

void TZnLogFile::LogStatus(const std::string& AText) { LogWriteString(RSLogStat + AText + "\r\n"); }

void TZnLogFile::LogReceivedData(const std::string& ATime, const std::string& AData) {
  LogWriteString(RSLogRecv + ATime + ": " + AData + "\r\n");
}

void TZnLogFile::LogSentData(const std::string& ATime, const std::string& AData) {
  LogWriteString(RSLogSent + ATime + ": " + AData + "\r\n");
}

}  // namespace Zarn
