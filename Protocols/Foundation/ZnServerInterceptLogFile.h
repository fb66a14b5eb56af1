#pragma once
// A server traffic log that appends every line to a file (see ZnServerInterceptLogBase for
// the line form).
//
// The file is opened at the first line written, not when the server starts, and stays open
// until the component is destroyed; changing Filename after that has no effect on the open
// file. It is opened through TAppendFileStream: created when missing (mode 0600, since the
// log holds credentials), otherwise opened at its end and appended to, never truncated; a
// symbolic link is not followed. While it is open, other writers that go through the
// library's file streams are held off (an advisory lock); other programs are not.
//
// An empty Filename logs to the program's own executable path (/proc/self/exe) with its
// extension changed to ".log" (".log" appended when it has none). A service whose
// executable folder is not writable must set Filename.
//
// A file that cannot be opened raises at the connection thread writing the line; the next
// line tries again.

#include <memory>
#include <string>

#include <Zarn/Protocols/Foundation/ZnServerInterceptLogBase.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

class TZnServerInterceptLogFile : public TZnServerInterceptLogBase {
public:
  explicit TZnServerInterceptLogFile(TComponent* AOwner = nullptr) : TZnServerInterceptLogBase(AOwner) {}
  ~TZnServerInterceptLogFile() override;

  const std::string& Filename() const { return FFilename; }
  void SetFilename(const std::string& AValue) { FFilename = AValue; }

  /// Opens the file for appending (not at design time); an empty Filename becomes the
  /// program's path with ".log" first.
  void Init() override;

protected:
  /// Writes the line's bytes to the file.
  void DoLogWriteString(const std::string& AText) override;

private:
  std::string FFilename;
  std::unique_ptr<TAppendFileStream> FFileStream;
};

}  // namespace Zarn
