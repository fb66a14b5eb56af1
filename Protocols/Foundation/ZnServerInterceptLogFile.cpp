/*
 * Appends log lines to a file that Init opens, relying on the base class to run Init before the
 * first DoLogWriteString.
 */
#include <Zarn/Protocols/Foundation/ZnServerInterceptLogFile.h>

#include <unistd.h>

#include <climits>

namespace Zarn {

namespace {

/// The path of the running program's executable; '' when it cannot be read.
std::string ProgramFileName() {
  char LPath[PATH_MAX];
  const ssize_t LLength = readlink("/proc/self/exe", LPath, sizeof LPath);
  // readlink adds no terminating zero and cuts a longer path silently, so a result that fills the
  // buffer counts as unreadable.
  if (LLength <= 0 || static_cast<size_t>(LLength) >= sizeof LPath) return std::string();
  return std::string(LPath, static_cast<size_t>(LLength));
}

}  // namespace

TZnServerInterceptLogFile::~TZnServerInterceptLogFile() = default;

void TZnServerInterceptLogFile::Init() {
  TZnServerInterceptLogBase::Init();
  if (IsDesigning()) return;
  if (FFilename.empty()) FFilename = ChangeFileExt(ProgramFileName(), ".log");
  FFileStream = std::make_unique<TAppendFileStream>(FFilename);
}

void TZnServerInterceptLogFile::DoLogWriteString(const std::string& AText) {
  // The stream stays null at design time, and lines are then dropped.
  if (FFileStream) WriteStringToStream(FFileStream.get(), AText);
}

}  // namespace Zarn
