#pragma once
// Real peers and tools for the interop tests: a private temporary directory, a program run
// to its end with its output captured, and a peer process started in the background whose
// output goes to a file in the test's directory, waited on for a text that says it is
// ready, and stopped by its own process id (never by name). Plain POSIX, so that it shares
// no code with the library under test.

#include <sys/types.h>

#include <string>
#include <vector>

namespace ZnTest {

/// The full path of a program found on PATH (or the standard system folders); '' when absent.
std::string FindProgram(const std::string& AName);

/// A fresh directory (mode 0755) under the system's temporary folder, removed with all it
/// holds when this object goes.
class TZnTempDir {
public:
  TZnTempDir();
  ~TZnTempDir();
  TZnTempDir(const TZnTempDir&) = delete;
  TZnTempDir& operator=(const TZnTempDir&) = delete;
  const std::string& Path() const { return FPath; }
  /// Path() + "/" + AName.
  std::string File(const std::string& AName) const { return FPath + "/" + AName; }

private:
  std::string FPath;
};

/// Runs AArgs (AArgs[0] a path or a name on PATH) in ADirectory, AInput on its standard
/// input, and waits at most ATimeoutMs for it to end (then kills it). Its standard output
/// and error go to VOutput. The exit code, or -1 when it did not start, end or exit normally.
int RunProgram(const std::vector<std::string>& AArgs, std::string& VOutput, const std::string& ADirectory = ".",
               const std::string& AInput = "", int ATimeoutMs = 30000);

/// Moves the calling thread into a new network namespace with loopback up, so that a port
/// bound there (a well-known one too) touches nothing else on the machine; the programs the
/// thread starts share it. False where no namespace can be made (it needs root). Each test
/// runs as a process of its own, so the namespace ends with the test.
bool EnterOwnNetworkNamespace();

/// A program running in the background in ADirectory; its standard output and error go to a
/// file there, its standard input is a pipe the test may write to. Stopped (SIGTERM, then
/// SIGKILL) and reaped when this object goes.
class TZnPeerProcess {
public:
  TZnPeerProcess(const std::vector<std::string>& AArgs, const std::string& ADirectory);
  ~TZnPeerProcess();
  TZnPeerProcess(const TZnPeerProcess&) = delete;
  TZnPeerProcess& operator=(const TZnPeerProcess&) = delete;

  bool Started() const { return FPid > 0; }
  pid_t Pid() const { return FPid; }
  /// Everything the program wrote so far.
  std::string Output() const;
  /// Waits at most AMSec for AText to appear in the output; false when the program ended or
  /// the time passed first.
  bool WaitForOutput(const std::string& AText, int AMSec = 10000) const;
  /// Writes to the program's standard input.
  void Write(const std::string& AText);
  /// Closes the program's standard input (it sees the end of its input).
  void CloseInput();
  /// Waits at most AMSec for the program to end by itself; its exit code, -1 when it did not.
  int WaitForExit(int AMSec = 10000);
  /// Stops the program now; harmless when it has ended.
  void Stop();

private:
  pid_t FPid = -1;
  int FInput = -1;
  std::string FOutputFile;
  bool FReaped = false;
};

}  // namespace ZnTest
