/*
 * Raises the refusals a derived file system can give. A handler can tell the five cases apart only
 * by exception class, since they carry the same text.
 */
#include <Zarn/Protocols/FileTransfer/ZnFTPBaseFileSystem.h>

namespace Zarn {

void TZnFTPBaseFileSystem::ErrCantRemoveDir() { throw EZnFileSystemCannotRemoveDir(RSFTPFileSystemPermissionDenied); }
void TZnFTPBaseFileSystem::ErrFileNotFound() { throw EZnFileSystemFileNotFound(RSFTPFileSystemPermissionDenied); }
void TZnFTPBaseFileSystem::ErrNotADir() { throw EZnFileSystemNotADir(RSFTPFileSystemPermissionDenied); }
void TZnFTPBaseFileSystem::ErrNotAFile() { throw EZnFileSystemNotAFile(RSFTPFileSystemPermissionDenied); }
void TZnFTPBaseFileSystem::ErrPermissionDenied() {
  throw EZnFileSystemPermissionDenied(RSFTPFileSystemPermissionDenied);
}

}  // namespace Zarn
