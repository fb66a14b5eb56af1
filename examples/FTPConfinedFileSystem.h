#pragma once
// An FTP file system that serves one directory of the local disk and nothing outside it.
//
// The server hands every operation a canonical path ("/a/b", no "." or ".."), but a
// symbolic link inside the directory could still point anywhere. So no path is ever given to
// the kernel whole: it is walked from the root's descriptor one component at a time with
// O_NOFOLLOW, and every operation acts through the descriptor of the last directory
// (openat, mkdirat, unlinkat, renameat, futimens). A symbolic link anywhere on the way is
// refused ("Permission Denied"), whatever it points to.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <Zarn/Protocols/FileTransfer/ZnFTPBaseFileSystem.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPServer.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPCommon.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListOutput.h>
#include <Zarn/Rtl/SysUtils.h>

class TFTPConfinedFileSystem : public Zarn::TZnFTPBaseFileSystem {
public:
  /// ARoot must be an existing directory; it is opened once, here.
  explicit TFTPConfinedFileSystem(const std::string& ARoot)
      : FRoot(open(ARoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~TFTPConfinedFileSystem() override {
    if (FRoot >= 0) close(FRoot);
  }

  void ChangeDir(Zarn::TZnFTPServerContextBase*, std::string& VDirectory) override {
    TFd LDir(OpenBeneath(VDirectory, O_RDONLY | O_DIRECTORY));
    if (LDir.Fd < 0) ErrNotADir();
  }
  void GetFileSize(Zarn::TZnFTPServerContextBase*, const std::string& AFilename, int64_t& VFileSize) override {
    struct stat LStat;
    if (StatFile(AFilename, LStat)) VFileSize = LStat.st_size;
  }
  void GetFileDate(Zarn::TZnFTPServerContextBase*, const std::string& AFilename, Zarn::TDateTime& VFileDate) override {
    struct stat LStat;
    // Local time, as the server expects it: the time the file's instant had here.
    if (StatFile(AFilename, LStat)) VFileDate = Zarn::FTPUTCToLocalDateTime(Zarn::UnixToDateTime(LStat.st_mtime));
  }
  /// The entries of a directory (without "." and ".."), or the one entry of a file; a
  /// symbolic link is listed as a link and never followed.
  void ListDirectory(Zarn::TZnFTPServerContextBase*, const std::string& APath, Zarn::TZnFTPListOutput* AListing,
                     const std::string&, const std::string&) override {
    const int LFd = OpenBeneath(APath, O_RDONLY | O_NONBLOCK);
    struct stat LStat;
    if (LFd < 0 || fstat(LFd, &LStat) != 0) {
      if (LFd >= 0) close(LFd);
      ErrFileNotFound();
    }
    if (!S_ISDIR(LStat.st_mode)) {
      close(LFd);
      const size_t LSlash = APath.rfind('/');
      AddEntry(AListing, APath.substr(LSlash == std::string::npos ? 0 : LSlash + 1), LStat, "");
      return;
    }
    DIR* LDir = fdopendir(LFd);
    if (LDir == nullptr) {
      close(LFd);
      ErrPermissionDenied();
    }
    while (dirent* LEntry = readdir(LDir)) {
      const std::string LName = LEntry->d_name;
      if (LName == "." || LName == "..") continue;
      struct stat LItem;
      if (fstatat(dirfd(LDir), LEntry->d_name, &LItem, AT_SYMLINK_NOFOLLOW) != 0) continue;
      std::string LTarget;
      if (S_ISLNK(LItem.st_mode)) {
        char LBuf[4096];
        const ssize_t LLen = readlinkat(dirfd(LDir), LEntry->d_name, LBuf, sizeof(LBuf));
        if (LLen > 0) LTarget.assign(LBuf, static_cast<size_t>(LLen));
      }
      AddEntry(AListing, LName, LItem, LTarget);
    }
    closedir(LDir);
  }
  void RenameFile(Zarn::TZnFTPServerContextBase* AContext, const std::string& ARenameToFile) override {
    std::string LFromName, LToName;
    TFd LFrom(OpenParent(AContext->RenameFrom(), LFromName));
    TFd LTo(OpenParent(ARenameToFile, LToName));
    if (LFrom.Fd < 0 || LTo.Fd < 0 || renameat(LFrom.Fd, LFromName.c_str(), LTo.Fd, LToName.c_str()) != 0)
      ErrPermissionDenied();
  }
  void DeleteFile(Zarn::TZnFTPServerContextBase*, const std::string& APathName) override {
    std::string LName;
    TFd LParent(OpenParent(APathName, LName));
    if (LParent.Fd < 0 || unlinkat(LParent.Fd, LName.c_str(), 0) != 0) ErrFileNotFound();
  }
  void RetrieveFile(Zarn::TZnFTPServerContextBase*, const std::string& AFileName,
                    std::unique_ptr<Zarn::TStream>& VStream) override {
    VStream = OpenStream(AFileName, O_RDONLY);
  }
  void StoreFile(Zarn::TZnFTPServerContextBase*, const std::string& AFileName, bool AAppend,
                 std::unique_ptr<Zarn::TStream>& VStream) override {
    VStream = OpenStream(AFileName, O_WRONLY | O_CREAT | (AAppend ? O_APPEND : O_TRUNC));
  }
  void MakeDirectory(Zarn::TZnFTPServerContextBase*, std::string& VDirectory) override {
    std::string LName;
    TFd LParent(OpenParent(VDirectory, LName));
    if (LParent.Fd < 0 || mkdirat(LParent.Fd, LName.c_str(), 0755) != 0) ErrPermissionDenied();
  }
  void RemoveDirectory(Zarn::TZnFTPServerContextBase*, std::string& VDirectory) override {
    std::string LName;
    TFd LParent(OpenParent(VDirectory, LName));
    if (LParent.Fd < 0 || unlinkat(LParent.Fd, LName.c_str(), AT_REMOVEDIR) != 0) ErrCantRemoveDir();
  }
  void SetModifiedFileDate(Zarn::TZnFTPServerContextBase*, const std::string& AFileName,
                           Zarn::TDateTime& VDateTime) override {
    TFd LFile(OpenBeneath(AFileName, O_RDONLY));
    const timespec LTimes[2] = {{0, UTIME_OMIT}, {Zarn::DateTimeToUnix(VDateTime), 0}};
    if (LFile.Fd < 0 || futimens(LFile.Fd, LTimes) != 0) ErrFileNotFound();
  }
  void GetCRCCalcStream(Zarn::TZnFTPServerContextBase*, const std::string& AFileName,
                        std::unique_ptr<Zarn::TStream>& VStream) override {
    VStream = OpenStream(AFileName, O_RDONLY);
  }
  void CombineFiles(Zarn::TZnFTPServerContextBase*, const std::string& ATargetFileName,
                    Zarn::TStrings* AParts) override {
    std::unique_ptr<Zarn::TStream> LTarget = OpenStream(ATargetFileName, O_WRONLY | O_CREAT | O_APPEND);
    if (!LTarget) ErrPermissionDenied();
    for (int I = 0; I < AParts->Count(); ++I) {
      std::unique_ptr<Zarn::TStream> LPart = OpenStream(AParts->Get(I), O_RDONLY);
      if (!LPart) ErrFileNotFound();
      LTarget->CopyFrom(*LPart, 0);
    }
  }

private:
  struct TFd {
    explicit TFd(int AFd) : Fd(AFd) {}
    ~TFd() {
      if (Fd >= 0) close(Fd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Fd;
  };
  /// A stream over a descriptor it closes.
  class TOwnedHandleStream : public Zarn::THandleStream {
  public:
    explicit TOwnedHandleStream(int AFd) : THandleStream(AFd) {}
    ~TOwnedHandleStream() override { close(FHandle); }
  };

  /// The segments of a canonical path; false for anything a canonical path never holds.
  static bool Split(const std::string& APath, std::vector<std::string>& VParts) {
    size_t I = 0;
    while (I < APath.size()) {
      size_t LEnd = APath.find('/', I);
      if (LEnd == std::string::npos) LEnd = APath.size();
      const std::string LPart = APath.substr(I, LEnd - I);
      if (LPart == "." || LPart == "..") return false;
      if (!LPart.empty()) VParts.push_back(LPart);
      I = LEnd + 1;
    }
    return APath.find('\0') == std::string::npos;
  }
  /// The directory holding APath's last segment (walked without following any link) and
  /// that segment in VName; -1 when a step fails or APath is the root itself.
  int OpenParent(const std::string& APath, std::string& VName) const {
    std::vector<std::string> LParts;
    if (FRoot < 0 || !Split(APath, LParts) || LParts.empty()) return -1;
    int LDir = dup(FRoot);
    for (size_t I = 0; I + 1 < LParts.size() && LDir >= 0; ++I) {
      const int LNext = openat(LDir, LParts[I].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      close(LDir);
      LDir = LNext;
    }
    VName = LParts.back();
    return LDir;
  }
  /// APath itself opened with AFlags, never through a link; -1 on failure.
  int OpenBeneath(const std::string& APath, int AFlags) const {
    std::vector<std::string> LParts;
    if (FRoot >= 0 && Split(APath, LParts) && LParts.empty()) return dup(FRoot);
    std::string LName;
    TFd LParent(OpenParent(APath, LName));
    if (LParent.Fd < 0) return -1;
    return openat(LParent.Fd, LName.c_str(), AFlags | O_NOFOLLOW | O_CLOEXEC, 0644);
  }
  std::unique_ptr<Zarn::TStream> OpenStream(const std::string& APath, int AFlags) const {
    // Non-blocking open: a FIFO planted in the directory cannot hang the connection.
    const int LFd = OpenBeneath(APath, AFlags | O_NONBLOCK);
    if (LFd < 0) return nullptr;
    struct stat LStat;
    if (fstat(LFd, &LStat) != 0 || !S_ISREG(LStat.st_mode)) {
      close(LFd);
      return nullptr;
    }
    fcntl(LFd, F_SETFL, fcntl(LFd, F_GETFL) & ~O_NONBLOCK);
    return std::make_unique<TOwnedHandleStream>(LFd);
  }
  static void AddEntry(Zarn::TZnFTPListOutput* AListing, const std::string& AName, const struct stat& AStat,
                       const std::string& ATarget) {
    Zarn::TZnFTPListOutputItem* LItem = AListing->Add();
    LItem->SetFileName(AName);
    LItem->Size = AStat.st_size;
    LItem->ModifiedDateGMT = Zarn::UnixToDateTime(AStat.st_mtime);
    LItem->ModifiedDate = Zarn::FTPUTCToLocalDateTime(LItem->ModifiedDateGMT);
    LItem->NumberOfLinks = static_cast<int32_t>(AStat.st_nlink);
    LItem->LinkTarget = ATarget;
    // The modes the file has (the listing's defaults are a guess).
    const std::string LPerms = Zarn::ModeBitsToPermString(AStat.st_mode & 07777);
    LItem->OwnerPermissions = LPerms.substr(0, 3);
    LItem->GroupPermissions = LPerms.substr(3, 3);
    LItem->OtherPermissions = LPerms.substr(6, 3);
    if (S_ISDIR(AStat.st_mode)) {
      LItem->ItemType = Zarn::ditDirectory;
    } else if (S_ISLNK(AStat.st_mode)) {
      LItem->ItemType = Zarn::ditSymbolicLink;
    } else if (S_ISBLK(AStat.st_mode)) {
      LItem->ItemType = Zarn::ditBlockDev;
    } else if (S_ISCHR(AStat.st_mode)) {
      LItem->ItemType = Zarn::ditCharDev;
    } else if (S_ISFIFO(AStat.st_mode)) {
      LItem->ItemType = Zarn::ditFIFO;
    } else if (S_ISSOCK(AStat.st_mode)) {
      LItem->ItemType = Zarn::ditSocket;
    } else {
      LItem->ItemType = Zarn::ditFile;
    }
  }
  /// The status of a regular file at APath; false otherwise.
  bool StatFile(const std::string& APath, struct stat& VStat) const {
    TFd LFile(OpenBeneath(APath, O_RDONLY | O_NONBLOCK));
    return LFile.Fd >= 0 && fstat(LFile.Fd, &VStat) == 0 && S_ISREG(VStat.st_mode);
  }

  int FRoot;
};
