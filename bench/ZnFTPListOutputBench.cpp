// The FTP server's listing writer over 100000 entries, in entries per second, beside GNU
// "ls" on the same tree. A temporary directory holds a flat folder of 100000 files (for
// "-l") and a tree of 100 folders of 1000 files (for "-lR"); it is removed at the end.
//
// ListOutput_* write a filled collection (what LIST costs once the file system has
// answered); ReadAndList_* also read the folder (readdir, lstat, user and group names) into
// the collection first, which is the work "ls" does; Ls_* run "ls" with LC_ALL=C and its
// output going to /dev/null.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include <Zarn/Protocols/FileTransfer/ZnFTPCommon.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListOutput.h>
#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>

extern char** environ;

using namespace Zarn;

namespace {

constexpr int kFlatFiles = 100000;
// 100 folders of 1000 files match the flat folder's 100000 files; the folders themselves bring the
// recursive listing to 100100 entries.
constexpr int kTreeDirs = 100;
constexpr int kTreeFilesPerDir = 1000;

// The temporary tree, made on first use and removed when the program ends.
class TTree {
public:
  // The local static creates the tree on the first call and removes it at program exit. The
  // benchmarks call this before their loops, so creating the files is never timed.
  static TTree& Get() {
    static TTree LTree;
    return LTree;
  }
  const std::string& Flat() const { return FFlat; }
  const std::string& Deep() const { return FDeep; }

private:
  TTree() {
    std::string LTemplate = (std::filesystem::temp_directory_path() / "znlistbench-XXXXXX").string();
    // Writes the final name into the template string itself, which is then kept as the root path.
    if (!mkdtemp(LTemplate.data())) std::abort();
    FRoot = LTemplate;
    FFlat = FRoot + "/flat";
    FDeep = FRoot + "/tree";
    std::filesystem::create_directory(FFlat);
    std::filesystem::create_directory(FDeep);
    for (int I = 0; I < kFlatFiles; ++I) Touch(FFlat + "/file" + std::to_string(I) + ".txt", I);
    for (int D = 0; D < kTreeDirs; ++D) {
      const std::string LDir = FDeep + "/dir" + std::to_string(D);
      std::filesystem::create_directory(LDir);
      for (int I = 0; I < kTreeFilesPerDir; ++I) Touch(LDir + "/file" + std::to_string(I) + ".dat", I);
    }
  }
  ~TTree() {
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code LError;
    std::filesystem::remove_all(FRoot, LError);
  }
  static void Touch(const std::string& APath, int ASize) {
    const int Fd = open(APath.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (Fd < 0) std::abort();
    // Sizes run from 0 to 4999 and then repeat, so file 4999 has 4999 bytes and file 5000 none.
    // ftruncate sets the length without writing any data.
    if (ftruncate(Fd, ASize % 5000) != 0) std::abort();
    close(Fd);
  }
  std::string FRoot, FFlat, FDeep;
};

// Reads a folder (and, with ARecursive, its subfolders) into AOut as a file system would.
class TReader {
public:
  // Walks the tree with a stack of paths relative to ARoot instead of recursion; the empty string
  // stands for the root itself. Folders found on the way are pushed, and the last one pushed is
  // read next.
  void Read(TZnFTPListOutput& AOut, const std::string& ARoot, bool ARecursive) {
    std::vector<std::string> LPending{""};
    while (!LPending.empty()) {
      const std::string LRel = LPending.back();
      LPending.pop_back();
      const std::string LDirPath = LRel.empty() ? ARoot : ARoot + "/" + LRel;
      DIR* D = opendir(LDirPath.c_str());
      // A folder that cannot be opened is left out and the walk goes on, as it does for an entry
      // whose lstat fails.
      if (!D) continue;
      while (dirent* E = readdir(D)) {
        const std::string LName = E->d_name;
        if (LName == "." || LName == "..") continue;
        // Item names keep their path below the root, such as "dir7/file3.dat", so that entries of
        // different subfolders stay distinct in one flat collection.
        const std::string LItemRel = LRel.empty() ? LName : LRel + "/" + LName;
        struct stat St;
        // lstat describes a symbolic link itself, not its target. A link to a folder is therefore
        // never pushed for reading, and the walk cannot run in circles.
        if (lstat((LDirPath + "/" + LName).c_str(), &St) != 0) continue;
        TZnFTPListOutputItem* I = AOut.Add();
        I->SetFileName(LItemRel);
        I->Size = St.st_size;
        // Dates count in days, so the Unix seconds are divided by 86400: 43200 seconds add half a
        // day to the epoch's date.
        I->ModifiedDateGMT = UNIXSTARTDATE + static_cast<double>(St.st_mtime) / 86400.0;
        I->NumberOfLinks = static_cast<int32_t>(St.st_nlink);
        // Linux counts st_blocks in units of 512 bytes; halving gives 1024-byte blocks, so 8
        // becomes 4.
        I->NumberOfBlocks = static_cast<int32_t>(St.st_blocks / 2);
        I->InodeNumber = static_cast<int64_t>(St.st_ino);
        I->FileOwner = User(St.st_uid);
        I->FileGroup = Group(St.st_gid);
        // The mask drops the file type and keeps the permission bits with setuid, setgid and
        // sticky. The text is then cut into three triples for owner, group and others.
        const std::string LPerms = ModeBitsToPermString(St.st_mode & 07777);
        I->OwnerPermissions = LPerms.substr(0, 3);
        I->GroupPermissions = LPerms.substr(3, 3);
        I->OtherPermissions = LPerms.substr(6, 3);
        if (S_ISDIR(St.st_mode)) {
          I->ItemType = ditDirectory;
          if (ARecursive) LPending.push_back(LItemRel);
        } else if (S_ISLNK(St.st_mode)) {
          I->ItemType = ditSymbolicLink;
        }
      }
      closedir(D);
    }
  }

private:
  // Remembers each id's name, so 100000 files of one owner cost a single getpwuid call. An id
  // without an account shows as its number. References into an unordered_map stay valid when it
  // grows, so returning one is fine.
  const std::string& User(uid_t AId) {
    auto It = FUsers.find(AId);
    if (It != FUsers.end()) return It->second;
    const passwd* P = getpwuid(AId);
    return FUsers[AId] = P ? P->pw_name : std::to_string(AId);
  }
  const std::string& Group(gid_t AId) {
    auto It = FGroups.find(AId);
    if (It != FGroups.end()) return It->second;
    const group* G = getgrgid(AId);
    return FGroups[AId] = G ? G->gr_name : std::to_string(AId);
  }
  std::unordered_map<uid_t, std::string> FUsers;
  std::unordered_map<gid_t, std::string> FGroups;
};

// The collection is filled once before the loop, so only the writing of the listing is timed.
void ListOutput(benchmark::State& AState, bool ARecursive) {
  const TTree& LTree = TTree::Get();
  TZnFTPListOutput LOut;
  TReader().Read(LOut, ARecursive ? LTree.Deep() : LTree.Flat(), ARecursive);
  LOut.SetSwitches(ARecursive ? "lR" : "l");
  LOut.SetExportTotalLine(true);
  for (auto _ : AState) {
    TStringList L;
    LOut.LISTOutputDir(&L);
    benchmark::DoNotOptimize(L.Count());
  }
  AState.SetItemsProcessed(AState.iterations() * LOut.Count());
}

// Reads the folder again in each iteration. The new TReader starts with empty name caches, just as
// each run of ls has to look up the names itself.
void ReadAndList(benchmark::State& AState, bool ARecursive) {
  const TTree& LTree = TTree::Get();
  int64_t LEntries = 0;
  for (auto _ : AState) {
    TZnFTPListOutput LOut;
    TReader().Read(LOut, ARecursive ? LTree.Deep() : LTree.Flat(), ARecursive);
    LOut.SetSwitches(ARecursive ? "lR" : "l");
    LOut.SetExportTotalLine(true);
    TStringList L;
    LOut.LISTOutputDir(&L);
    benchmark::DoNotOptimize(L.Count());
    // LOut is gone after the iteration, so its count is saved for the rate; the tree does not
    // change, and neither does the count.
    LEntries = LOut.Count();
  }
  AState.SetItemsProcessed(AState.iterations() * LEntries);
}

void Ls(benchmark::State& AState, bool ARecursive) {
  const TTree& LTree = TTree::Get();
  const std::string LPath = ARecursive ? LTree.Deep() : LTree.Flat();
  const std::string LSwitch = ARecursive ? "-lR" : "-l";
  std::vector<std::string> LEnv{"LC_ALL=C", "PATH=/usr/bin:/bin"};
  std::vector<char*> LEnvP;
  // These pointers refer to the strings in LEnv, which must not be changed or moved while children
  // are started.
  for (std::string& S : LEnv) LEnvP.push_back(S.data());
  LEnvP.push_back(nullptr);
  std::string LLs = "ls";
  std::vector<char*> LArgs{LLs.data(), const_cast<char*>(LSwitch.c_str()), const_cast<char*>(LPath.c_str()), nullptr};
  for (auto _ : AState) {
    posix_spawn_file_actions_t LActions;
    posix_spawn_file_actions_init(&LActions);
    // Only standard output is discarded; messages ls writes to standard error still appear.
    posix_spawn_file_actions_addopen(&LActions, 1, "/dev/null", O_WRONLY, 0);
    pid_t LPid;
    // posix_spawnp returns an error number instead of setting errno. This early return has to
    // release the file actions itself, as the normal path does below.
    if (posix_spawnp(&LPid, "ls", &LActions, nullptr, LArgs.data(), LEnvP.data()) != 0) {
      posix_spawn_file_actions_destroy(&LActions);
      AState.SkipWithError("ls could not be started");
      return;
    }
    posix_spawn_file_actions_destroy(&LActions);
    int LStatus = 0;
    waitpid(LPid, &LStatus, 0);
    // Any exit code but 0 stops the benchmark, so an incomplete listing never enters the rate.
    if (!WIFEXITED(LStatus) || WEXITSTATUS(LStatus) != 0) {
      AState.SkipWithError("ls failed");
      return;
    }
  }
  // Counts folders as entries too: 100 * (1000 + 1) = 100100, the same number the collection holds
  // for the recursive case.
  const int64_t LEntries = ARecursive ? kTreeDirs * (kTreeFilesPerDir + 1) : kFlatFiles;
  AState.SetItemsProcessed(AState.iterations() * LEntries);
}

}  // namespace

// All six use wall time because ls works in a child process, whose CPU time would be missing from
// this one's; on one clock the rates can be set side by side.
BENCHMARK_CAPTURE(ListOutput, l, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ListOutput, lR, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ReadAndList, l, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ReadAndList, lR, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Ls, l, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Ls, lR, true)->Unit(benchmark::kMillisecond)->UseRealTime();
