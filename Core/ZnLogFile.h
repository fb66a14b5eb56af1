#pragma once
// A connection log that appends its lines to a file, each ended by CR LF:
// "Recv <time>: <data>", "Sent <time>: <data>", "Stat <text>". The file is opened when the
// log becomes active and stays open across connections until it is deactivated.

#include <memory>
#include <string>
#include <vector>

#include <Zarn/Core/ZnLogBase.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

class TZnLogFile : public TZnLogBase {
public:
  explicit TZnLogFile(TComponent* AOwner = nullptr) : TZnLogBase(AOwner) {}
  ~TZnLogFile() override;

  const std::string& Filename() const { return FFilename; }
  /// Raises EZnException while the file is open.
  void SetFilename(const std::string& AValue);

  /// One line: the time and a blank (with LogTime), the formatted text, CR LF. Activates
  /// the log when it is not active.
  virtual void LogFormat(const std::string& AFormat, const std::vector<TFormatArg>& AArgs);
  /// The text's bytes to the open file; nothing when no file is open.
  virtual void LogWriteString(const std::string& AText);

protected:
  void LogStatus(const std::string& AText) override;
  void LogReceivedData(const std::string& ATime, const std::string& AData) override;
  void LogSentData(const std::string& ATime, const std::string& AData) override;
  /// Opens Filename for appending (created when missing); not at design time.
  void Open() override;
  void Close() override;

private:
  std::string FFilename;
  std::unique_ptr<TAppendFileStream> FFileStream;
};

}  // namespace Zarn
