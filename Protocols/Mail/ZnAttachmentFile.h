#pragma once
// An attachment whose data lies in a file; received attachments get a temporary file that
// is deleted with the part.

#include <memory>

#include <Zarn/Protocols/Mail/ZnAttachment.h>

namespace Zarn {

class TZnAttachmentFile : public TZnAttachment {
public:
  /// FileName := the name part of AFileName, StoredPath := AFileName.
  explicit TZnAttachmentFile(TZnMessageParts* AParts, const std::string& AFileName = std::string());
  ~TZnAttachmentFile() override;

  /// The full path of the data file.
  const std::string& StoredPath() const { return FStoredPath; }
  void SetStoredPath(const std::string& AValue) { FStoredPath = AValue; }
  /// The destructor deletes StoredPath when True.
  bool IsTemporaryFile() const { return FIsTemporaryFile; }
  void SetIsTemporaryFile(bool AValue) { FIsTemporaryFile = AValue; }
  /// True when the temporary file no longer existed after it was written.
  bool AttachmentBlocked() const { return FAttachmentBlocked; }

  /// Opens StoredPath read-only.
  TStream* OpenLoadStream() override;
  void CloseLoadStream() override;
  /// Creates a new temporary file (mode 0600, never through a symbolic link) in the owning
  /// message's AttachmentTempDirectory, or in the system's temporary folder when that is
  /// empty or there is no owning message, and opens that very file. A set
  /// AttachmentTempDirectory that is not a folder raises EZnException naming it.
  TStream* PrepareTempStream() override;
  /// Closes the stream; a file that vanished meanwhile sets AttachmentBlocked and, with the
  /// message's ExceptionOnBlockedAttachments, raises EZnMessageCannotLoad.
  void FinishTempStream() override;
  /// Copies StoredPath to AFileName, which must not exist; EZnException "Error saving
  /// attachment." on any failure.
  void SaveToFile(const std::string& AFileName) override;

private:
  std::string FStoredPath;
  bool FIsTemporaryFile = false;
  bool FAttachmentBlocked = false;
  std::unique_ptr<TStream> FTempFileStream;
  std::unique_ptr<TStream> FLoadStream;
};

}  // namespace Zarn
