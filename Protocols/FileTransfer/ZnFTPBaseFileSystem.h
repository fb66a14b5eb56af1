#pragma once
// The file store an FTP server can serve instead of handling its file events one by one. A
// program derives from TZnFTPBaseFileSystem, implements the thirteen operations and assigns
// the instance to the server's FTPFileSystem; the server then calls it in place of the
// matching events.
//
// Every path an operation receives is already processed by the server: absolute, "/"
// separated, without "." or ".." segments and without NUL. That keeps a client's text from
// naming anything above "/", but it says nothing about symbolic links or other aliases
// inside the store: an implementation that maps the paths onto a real directory must still
// resolve them beneath its root itself.
//
// One instance serves every connection at once, on the connections' own threads: the
// operations must be thread-safe. The context argument tells the connections apart.

#include <cstdint>
#include <memory>
#include <string>

#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Rtl/Classes.h>
#include <Zarn/System/ZnComponent.h>
#include <Zarn/System/ZnException.h>

namespace Zarn {

class TZnFTPServerContextBase;
class TZnFTPListOutput;

ZN_EXCEPTION_CLASS(EZnFileSystemException, EZnException);
ZN_EXCEPTION_CLASS(EZnFileSystemCannotRemoveDir, EZnFileSystemException);
ZN_EXCEPTION_CLASS(EZnFileSystemFileNotFound, EZnFileSystemException);
ZN_EXCEPTION_CLASS(EZnFileSystemNotADir, EZnFileSystemException);
ZN_EXCEPTION_CLASS(EZnFileSystemNotAFile, EZnFileSystemException);
ZN_EXCEPTION_CLASS(EZnFileSystemPermissionDenied, EZnFileSystemException);

class TZnFTPBaseFileSystem : public TZnBaseComponent {
public:
  explicit TZnFTPBaseFileSystem(TComponent* AOwner = nullptr) : TZnBaseComponent(AOwner) {}

  /// Accepts, changes or refuses (by raising) the new working directory; the server stores
  /// the result, made canonical, as the context's CurrentDir.
  virtual void ChangeDir(TZnFTPServerContextBase* AContext, std::string& VDirectory) = 0;
  /// The size; a negative value (preset -1) means unknown.
  virtual void GetFileSize(TZnFTPServerContextBase* AContext, const std::string& AFilename, int64_t& VFileSize) = 0;
  /// The modification time in local time (the server turns it into UTC); 0 (preset) means
  /// unknown.
  virtual void GetFileDate(TZnFTPServerContextBase* AContext, const std::string& AFilename, TDateTime& VFileDate) = 0;
  /// Fills the listing; ACmd is LIST, NLST, STAT, MLSD or MLST, ASwitches the client's
  /// switch text.
  virtual void ListDirectory(TZnFTPServerContextBase* AContext, const std::string& APath,
                             TZnFTPListOutput* ADirectoryListing, const std::string& ACmd,
                             const std::string& ASwitches) = 0;
  /// Renames the context's RenameFrom to ARenameToFile.
  virtual void RenameFile(TZnFTPServerContextBase* AContext, const std::string& ARenameToFile) = 0;
  virtual void DeleteFile(TZnFTPServerContextBase* AContext, const std::string& APathName) = 0;
  /// A readable stream (left empty: failure); the server positions, sends and frees it.
  virtual void RetrieveFile(TZnFTPServerContextBase* AContext, const std::string& AFileName,
                            std::unique_ptr<TStream>& VStream) = 0;
  /// A writable stream (left empty: failure); the server positions, fills and frees it.
  virtual void StoreFile(TZnFTPServerContextBase* AContext, const std::string& AFileName, bool AAppend,
                         std::unique_ptr<TStream>& VStream) = 0;
  virtual void MakeDirectory(TZnFTPServerContextBase* AContext, std::string& VDirectory) = 0;
  virtual void RemoveDirectory(TZnFTPServerContextBase* AContext, std::string& VDirectory) = 0;
  /// Sets the modification time (UTC, as the client sent it); a changed value is what the
  /// reply shows.
  virtual void SetModifiedFileDate(TZnFTPServerContextBase* AContext, const std::string& AFileName,
                                   TDateTime& VDateTime) = 0;
  /// A readable stream of the file for checksums (left empty: failure); the server frees it.
  virtual void GetCRCCalcStream(TZnFTPServerContextBase* AContext, const std::string& AFileName,
                                std::unique_ptr<TStream>& VStream) = 0;
  /// Joins AParts, in list order, into ATargetFileName.
  virtual void CombineFiles(TZnFTPServerContextBase* AContext, const std::string& ATargetFileName,
                            TStrings* AParts) = 0;

protected:
  // Each raises its exception with the one shared text "Permission Denied".
  [[noreturn]] void ErrCantRemoveDir();
  [[noreturn]] void ErrFileNotFound();
  [[noreturn]] void ErrNotADir();
  [[noreturn]] void ErrNotAFile();
  [[noreturn]] void ErrPermissionDenied();
};

}  // namespace Zarn
