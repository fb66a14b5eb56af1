/*
 * Keeps the data in a file at FStoredPath and lends out streams over it. Receiving runs from
 * PrepareTempStream, which makes a fresh temporary file and records its path, through the caller's
 * writes to FinishTempStream, which closes it and looks whether it survived. Loading and
 * SaveToFile then read that same path. FIsTemporaryFile decides whether the destructor, or the
 * next PrepareTempStream, deletes the file.
 */
#include <Zarn/Protocols/Mail/ZnAttachmentFile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Protocols/Mail/ZnMessage.h>

namespace Zarn {

namespace {

/// A stream over a descriptor it owns and closes.
class TOwnedHandleStream : public THandleStream {
public:
  explicit TOwnedHandleStream(int AHandle) : THandleStream(AHandle) {}
  ~TOwnedHandleStream() override {
    if (FHandle >= 0) ::close(FHandle);
  }
};

}  // namespace

TZnAttachmentFile::TZnAttachmentFile(TZnMessageParts* AParts, const std::string& AFileName)
    : TZnAttachment(AParts), FStoredPath(AFileName) {
  FFileName = ExtractFileName(AFileName);
}

TZnAttachmentFile::~TZnAttachmentFile() {
  FLoadStream.reset();
  FTempFileStream.reset();
  if (FIsTemporaryFile && !FStoredPath.empty()) ::unlink(FStoredPath.c_str());
}

TStream* TZnAttachmentFile::OpenLoadStream() {
  FLoadStream = std::make_unique<TFileStream>(FStoredPath, fmOpenRead);
  return FLoadStream.get();
}

void TZnAttachmentFile::CloseLoadStream() { FLoadStream.reset(); }

TStream* TZnAttachmentFile::PrepareTempStream() {
  std::string LDirectory;
  if (TZnMessage* LMsg = OwnerMessage()) LDirectory = LMsg->AttachmentTempDirectory();
  if (LDirectory.empty()) {
    LDirectory = std::filesystem::temp_directory_path().string();
  } else if (!DirectoryExists(LDirectory)) {
    // Never fall back silently to the current directory.
    EZnException::Toss(Format(RSTZnMessageTempDirectoryMissing, LDirectory));
  }
  // A repeated receive first discards the file of the one before, which would be left behind once
  // FStoredPath is overwritten.
  FTempFileStream.reset();
  if (FIsTemporaryFile && !FStoredPath.empty()) ::unlink(FStoredPath.c_str());
  // The name is created exclusively (mode 0600); the file opened is that very file, never a
  // new one and never through a link put in its place.
  const std::string LPath = MakeTempFilename(LDirectory);
  // Recorded before the open, so that the destructor still deletes the new file when a check below
  // throws.
  FStoredPath = LPath;
  FIsTemporaryFile = true;
  const int LHandle = ::open(LPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (LHandle < 0) {
    // Saved at once, since building the message may change errno.
    const int LError = errno;
    throw EFOpenError(Format("Cannot open file \"%s\". %s", LPath, SysErrorMessage(LError)));
  }
  struct stat LStat {};
  // Asks the descriptor, not the path, so the answer holds for the file actually opened: regular
  // and owned by the effective user.
  if (::fstat(LHandle, &LStat) != 0 || !S_ISREG(LStat.st_mode) || LStat.st_uid != ::geteuid()) {
    ::close(LHandle);
    throw EFOpenError(Format("Cannot open file \"%s\". %s", LPath, "Not the file that was created"));
  }
  FTempFileStream = std::make_unique<TOwnedHandleStream>(LHandle);
  return FTempFileStream.get();
}

void TZnAttachmentFile::FinishTempStream() {
  FTempFileStream.reset();
  // Set anew on every call, so an earlier True does not linger.
  FAttachmentBlocked = !FileExists(FStoredPath);
  if (FAttachmentBlocked) {
    TZnMessage* LMsg = OwnerMessage();
    if (LMsg && LMsg->ExceptionOnBlockedAttachments())
      EZnMessageCannotLoad::Toss(Format(RSTZnMessageErrorAttachmentBlocked, FStoredPath));
  }
}

void TZnAttachmentFile::SaveToFile(const std::string& AFileName) {
  if (!CopyFileTo(FStoredPath, AFileName)) EZnException::Toss(RSTZnMessageErrorSavingAttachment);
}

}  // namespace Zarn
