#pragma once
// An FTP file system that serves one directory of the local disk and nothing outside it.
//
// The server hands every operation a canonical path ("/a/b", no "." or ".."), but a
// symbolic link inside the directory could still point anywhere. So no path is ever given to
// the kernel whole: it is walked from the root's descriptor one component at a time with
// O_NOFOLLOW, and every operation acts through the descriptor of the last directory
// (openat, mkdirat, unlinkat, renameat, futimens). A symbolic link anywhere on the way is
// refused ("Permission Denied"), whatever it points to.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <Zarn/Protocols/FileTransfer/ZnFTPBaseFileSystem.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPServer.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPCommon.h>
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
  void ListDirectory(Zarn::TZnFTPServerContextBase*, const std::string&, Zarn::TZnFTPListOutput*, const std::string&,
                     const std::string&) override {
    ErrPermissionDenied();  // listings need the data connections of a later server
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
  /// The status of a regular file at APath; false otherwise.
  bool StatFile(const std::string& APath, struct stat& VStat) const {
    TFd LFile(OpenBeneath(APath, O_RDONLY | O_NONBLOCK));
    return LFile.Fd >= 0 && fstat(LFile.Fd, &VStat) == 0 && S_ISREG(VStat.st_mode);
  }

  int FRoot;
};
