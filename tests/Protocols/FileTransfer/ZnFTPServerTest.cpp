// The FTP server: its defaults, the Telnet command reader (as a byte table and on the
// wire), idle connections, login on every road, path processing against a recording and a
// confined file system, and the file commands, driven by python3's ftplib (the real
// client here), raw sockets for exact bytes, and the library's own FTP client.
#include <Zarn/Protocols/FileTransfer/ZnFTPServer.h>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include <Zarn/Core/ZnIOHandlerStream.h>
#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Protocols/FileTransfer/ZnFTP.h>
#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>

#include "Core/ZnServerFixture.h"
#include "Support/ZnFTPConfinedFileSystem.h"
#include "Support/ZnPeerProcess.h"

namespace ZnTest {
namespace {

using namespace Zarn;

// -- ftplib as the client: each argument one command sent with sendcmd; each output line
// the reply (lines joined by "|") or the error, a TAB and the milliseconds it took.
constexpr const char* kFtplibScript = R"PY(
import ftplib, sys, time
f = ftplib.FTP()
print(f.connect('127.0.0.1', int(sys.argv[1]), timeout=20).replace('\n', '|'))
for c in sys.argv[2:]:
    t = time.monotonic()
    if c == 'PWD()':
        try: r = f.pwd()
        except ftplib.all_errors as e: r = str(e)
    else:
        try: r = f.sendcmd(c)
        except (EOFError, ConnectionError): r = 'closed'
        except ftplib.all_errors as e: r = str(e)
    print('%s\t%d' % (r.replace('\n', '|'), int((time.monotonic() - t) * 1000)), flush=True)
)PY";

// One answer as the client saw it. Text is an output line of the script with the line breaks of a
// multi-line reply turned into "|", and Ms is the time measured in the client around that one
// command. The greeting carries no time, so its Ms stays 0.
struct TReply {
  std::string Text;
  int Ms = 0;
};

/// Runs the commands through ftplib; element 0 is the greeting.
std::vector<TReply> Ftplib(int APort, const std::vector<std::string>& ACommands) {
  // With -c, Python sees "-c" as sys.argv[0], so the port lands in sys.argv[1] and the commands
  // start at sys.argv[2], which is where the script looks for them.
  std::vector<std::string> LArgs = {"/usr/bin/python3", "-c", kFtplibScript, std::to_string(APort)};
  LArgs.insert(LArgs.end(), ACommands.begin(), ACommands.end());
  std::string LOutput;
  // This must be an EXPECT, because an ASSERT returns void and cannot be used in a function with a
  // result. A failed run therefore still returns what was printed, and the callers assert the
  // element count before they index.
  EXPECT_EQ(RunProgram(LArgs, LOutput), 0) << LOutput;
  std::vector<TReply> LResult;
  size_t I = 0;
  while (I < LOutput.size()) {
    size_t LEnd = LOutput.find('\n', I);
    // A last line without a newline, as a script that died might leave, is still taken up.
    if (LEnd == std::string::npos) LEnd = LOutput.size();
    const std::string LLine = LOutput.substr(I, LEnd - I);
    // The script appends the time last, so the search runs from the right and a TAB inside a reply
    // stays part of its text.
    const size_t LTab = LLine.rfind('\t');
    // "213 6\t3" becomes {"213 6", 3}. A line without a TAB is kept whole with 0 ms, and so is the
    // first line, whatever it contains, because that is the greeting.
    LResult.push_back(LTab == std::string::npos || LResult.empty()
                          ? TReply{LLine, 0}
                          : TReply{LLine.substr(0, LTab), std::atoi(LLine.c_str() + LTab + 1)});
    I = LEnd + 1;
  }
  return LResult;
}

// Tests the same fixed path that Ftplib() starts, so the two must change together. X_OK asks for
// the right to execute, not just for the file to exist.
bool HavePython() { return access("/usr/bin/python3", X_OK) == 0; }

// The tests set handlers, options and the file system before calling this, because connection
// threads may read them from the moment the server is active. PortOf() is asked for the port
// afterwards.
void Start(TZnFTPServer& AServer) {
  AddLoopbackBinding(AServer);
  AServer.SetActive(true);
}

// Gives every caller on a thread the same object, reset by ReInitialize(). A second call therefore
// also wipes what was set through an earlier reference. The three null arguments leave it without
// a connection, so it suits calls that read or change session state but not ones that send
// replies.
TZnFTPServerContext& NewContext() {
  static thread_local TZnFTPServerContext LContext(nullptr, nullptr, nullptr);
  LContext.ReInitialize();
  return LContext;
}

/// A file system that serves nothing and records every path it is handed.
class TRecordingFileSystem : public TZnFTPBaseFileSystem {
public:
  // Returns a copy taken under the lock, because connection threads may still be appending while
  // the test looks at the result.
  std::vector<std::string> Paths() {
    std::lock_guard<std::mutex> LLock(FLock);
    return FPaths;
  }
  /// Hands back an escaping working directory, which the server must contain.
  void ChangeDir(TZnFTPServerContextBase*, std::string& V) override {
    // The path is logged before V is changed, so the record holds what the server passed in and
    // not the escaping answer made below.
    Log(V);
    // For "/pub" this gives "../..//pub/.", with a climb, a doubled slash and a trailing dot
    // segment. The server has to bring it back to "/pub" before using it as the current directory,
    // and later relative paths in the record show whether it did.
    V = "../../" + V + "/.";
  }
  void GetFileSize(TZnFTPServerContextBase*, const std::string& A, int64_t& V) override {
    Log(A);
    // A fixed size for whatever path is asked, so SIZE must answer "213 7" and the number can be
    // traced to this class.
    V = 7;
  }
  void GetFileDate(TZnFTPServerContextBase*, const std::string& A, TDateTime& V) override {
    Log(A);
    // FDate is read as local time by the server: the edge case test sets 12:00 in a zone two hours
    // east and expects MDTM to answer 10:00.
    V = FDate;
  }
  void ListDirectory(TZnFTPServerContextBase*, const std::string& A, TZnFTPListOutput*, const std::string&,
                     const std::string&) override {
    Log(A);
  }
  void RenameFile(TZnFTPServerContextBase* C, const std::string& A) override {
    // The source path reaches the file system through the context and not as an argument. Logging
    // it here means a path given to RNFR is checked as well, once RNTO follows, and one rename
    // adds two entries.
    Log(C->RenameFrom());
    Log(A);
  }
  void DeleteFile(TZnFTPServerContextBase*, const std::string& A) override { Log(A); }
  void RetrieveFile(TZnFTPServerContextBase*, const std::string& A, std::unique_ptr<TStream>&) override { Log(A); }
  void StoreFile(TZnFTPServerContextBase*, const std::string& A, bool, std::unique_ptr<TStream>&) override { Log(A); }
  void MakeDirectory(TZnFTPServerContextBase*, std::string& V) override { Log(V); }
  void RemoveDirectory(TZnFTPServerContextBase*, std::string& V) override { Log(V); }
  void SetModifiedFileDate(TZnFTPServerContextBase*, const std::string& A, TDateTime&) override { Log(A); }
  void GetCRCCalcStream(TZnFTPServerContextBase*, const std::string& A, std::unique_ptr<TStream>& V) override {
    Log(A);
    // The same six bytes stand for the content of whatever file is asked for, so two different
    // names given to MMD5 must come back with the same hash.
    V = std::make_unique<TStringStream>("hello\n");
  }
  void CombineFiles(TZnFTPServerContextBase*, const std::string& A, TStrings* P) override {
    Log(A);
    // The parts to be joined are client input just as the target is, so they go on record too.
    for (int I = 0; I < P->Count(); ++I) Log(P->Get(I));
  }

  // Not covered by the lock. It has to be set before the server starts, and connection threads
  // then just read it.
  TDateTime FDate = 0;

private:
  // Runs on connection threads, so it takes the lock that Paths() also takes.
  void Log(const std::string& A) {
    std::lock_guard<std::mutex> LLock(FLock);
    FPaths.push_back(A);
  }
  std::mutex FLock;
  std::vector<std::string> FPaths;
};

// The form a path must have when it reaches a file system: absolute, without NUL, without doubled
// slashes or dot segments, and without a trailing slash unless it is the root itself. It is
// written apart from the server's own path code, so an error there is not repeated here.
bool IsCanonical(const std::string& APath) {
  if (APath.empty() || APath[0] != '/' || APath.find('\0') != std::string::npos) return false;
  // The root has to be accepted before the next line, which would turn it away for its trailing
  // slash.
  if (APath == "/") return true;
  if (APath.back() == '/' || APath.find("//") != std::string::npos) return false;
  // The added slash lets one search find a dot segment in the middle and at the end: "/a/.."
  // becomes "/a/../" and is caught. A name that merely starts with dots, as in "/..x", does not
  // match.
  return (APath + "/").find("/./") == std::string::npos && (APath + "/").find("/../") == std::string::npos;
}

/// Sets TZ for the test's life (no clock is touched), restoring it afterwards.
class TZoneScope {
public:
  // TZ belongs to the whole process. A test must create this object before its server and so
  // destroy it after the server, or connection threads could read the environment while it is
  // being changed.
  explicit TZoneScope(const char* AZone) {
    // The value is copied because setenv may invalidate the pointer getenv returned. The comma
    // joins both assignments under the one if, and FHad tells a TZ that was unset from one that
    // was set but empty.
    if (const char* L = std::getenv("TZ")) FOld = L, FHad = true;
    setenv("TZ", AZone, 1);
    // Makes the C library read TZ again. localtime_r is not required to do so by itself, so
    // without this call the old zone could stay in use.
    tzset();
  }
  ~TZoneScope() {
    if (FHad) {
      setenv("TZ", FOld.c_str(), 1);
    } else {
      // Setting TZ to an empty string would not be the same as leaving it unset, which selects the
      // system's default zone, so the variable is removed.
      unsetenv("TZ");
    }
    tzset();
  }

private:
  std::string FOld;
  bool FHad = false;
};

// ---------------------------------------------------------------------------------------

TEST(ZnFTPServerTest, DefaultsSecurityOptionsAndSetters) {
  // This server is not started. Everything here is read from, or set on, the object itself.
  TZnFTPServer LServer;
  EXPECT_EQ(LServer.DefaultPort(), 21);
  EXPECT_EQ(LServer.DefaultDataPort(), 20);
  EXPECT_EQ(LServer.Greeting().NumericCode(), 220);
  EXPECT_EQ(LServer.Greeting().Text().Text(), "Zarn FTP Server ready.\r\n");
  EXPECT_EQ(LServer.ReplyUnknownCommand().NumericCode(), 500);
  EXPECT_EQ(LServer.ReplyUnknownCommand().Text().Get(0), "Unknown Command");
  EXPECT_EQ(LServer.ReplyUnknownSITCommand().NumericCode(), 500);
  EXPECT_EQ(LServer.ReplyUnknownSITCommand().Text().Get(0), "Invalid SITE command.");
  EXPECT_EQ(LServer.AnonymousAccounts().CommaText(), "anonymous,ftp,guest");
  EXPECT_FALSE(LServer.AllowAnonymousLogin());
  EXPECT_TRUE(LServer.AnonymousPassStrictCheck());
  EXPECT_EQ(LServer.PathProcessing(), ftpOSDependent);
  EXPECT_EQ(LServer.DirFormat(), ftpdfUnix);

  // The bounce protection is on in a fresh server, in a copy, and in every context.
  TZnFTPSecurityOptions LCopy;
  // The copy is first moved away from the default, so that Assign has something to overwrite.
  // Without this line an Assign that did nothing would pass the loop below.
  LCopy.SetRequirePORTFromSameIP(false);
  LCopy.Assign(&LServer.FTPSecurityOptions());
  for (TZnFTPSecurityOptions* L : {&LServer.FTPSecurityOptions(), &LCopy}) {
    EXPECT_EQ(L->PasswordAttempts(), 3u);
    EXPECT_EQ(L->InvalidPassDelay(), 3000u);
    EXPECT_TRUE(L->RequirePASVFromSameIP());
    EXPECT_TRUE(L->RequirePORTFromSameIP());
    EXPECT_TRUE(L->NoReservedRangePORT());
    // The options joined here must each be off; a single one that is on makes the whole expression
    // true.
    EXPECT_FALSE(L->BlockAllPORTTransfers() || L->DisableSYSTCommand() || L->DisableSTATCommand() || L->PermitCCC());
  }

  // The upper bound is set first because the lower one is compared with it. With 5000 in place a
  // minimum of 5000 is refused, since equal is not less, and so is -1, while 4000 is accepted.
  LServer.SetPASVBoundPortMax(5000);
  EXPECT_THROW(LServer.SetPASVBoundPortMin(5000), EZnFTPBoundPortMinLess);
  EXPECT_THROW(LServer.SetPASVBoundPortMin(-1), EZnFTPCannotBeNegative);
  LServer.SetPASVBoundPortMin(4000);
  try {
    // 3000 lies below the minimum of 4000, so the setter must throw, and the check after the block
    // shows that the old maximum of 5000 survived the failed call.
    LServer.SetPASVBoundPortMax(3000);
    ADD_FAILURE() << "no exception";
  } catch (const EZnFTPBoundPortMaxGreater& E) {
    EXPECT_STREQ(E.what(), "PASVBoundPortMax must be greater than PASVBoundPortMax.");
  }
  EXPECT_EQ(LServer.PASVBoundPortMax(), 5000);

  // Reinitializing drops the login and the transfer settings.
  TZnFTPServerContext& LContext = NewContext();
  // Three values are moved away from their defaults first, so that the checks after ReInitialize()
  // can tell a reset from a call that changed nothing.
  LContext.SetAuthenticated(true);
  LContext.SetCurrentDir("/pub");
  LContext.SetDataType(ftBinary);
  LContext.ReInitialize();
  EXPECT_FALSE(LContext.Authenticated());
  EXPECT_EQ(LContext.CurrentDir(), "/");
  EXPECT_EQ(LContext.DataType(), ftASCII);
}

// Feeds the reader byte by byte without a socket. This shows at which byte a line ends, which
// bytes the reader wants sent back, and which lines it marks for refusal.
TEST(ZnFTPServerTest, TelnetReaderByteTable) {
  // Some literals are split in two, as in "\xff\xf2" "ABOR", because a hex escape takes in every
  // hex digit that follows and would swallow the A and the B. Inputs containing NUL are built with
  // an explicit length, since a plain literal would end at the NUL.
  struct TCase {
    const char* Name;
    std::string Input;
    std::string Line;
    // The bytes for the peer. An offer (WILL, FB) is answered with DONT (FE) and a request (DO,
    // FD) with WONT (FC), each followed by the same option byte. WONT and DONT get no answer,
    // which keeps two sides from replying to each other without end.
    std::string Answer;
    // True where the line must not be run as a command. The reader still completes such a line, so
    // the caller has to ask Unclean() and Overlong() after trLine.
    bool Refused;
  } const LCases[] = {
      {"abort sequence", "XY\xff\xf4\xff\xf2" "ABOR\r\n", "ABOR", "", false},
      {"erase character", "AB\xff\xf7OR\r\n", "AOR", "", false},
      {"erase line", "junk\xff\xf8NOOP\r\n", "NOOP", "", false},
      {"doubled IAC", std::string("A\xff\xff" "B\r\n"), "A\xff" "B", "", false},
      {"WILL refused", "\xff\xfb\x01NOOP\r\n", "NOOP", "\xff\xfe\x01", false},
      {"DO refused", "\xff\xfd\x01NOOP\r\n", "NOOP", "\xff\xfc\x01", false},
      {"WONT and DONT ignored", "\xff\xfc\x01\xff\xfe\x03NOOP\n", "NOOP", "", false},
      {"abort output", "\xff\xf5NOOP\r\n", "NOOP", "\xff\xf4\xff\xf2", false},
      {"subnegotiation skipped", "\xff\xfa\x18" "abc\xff\xf0NOOP\r\n", "NOOP", "", false},
      {"CR NUL ends a line", std::string("NOOP\r\0", 6), "NOOP", "", false},
      {"NUL inside", std::string("NO\0OP\r\n", 7), std::string("NO\0OP", 5), "", true},
      {"lone CR", "NO\rOP\r\n", "NO\rOP", "", true},
  };
  for (const TCase& C : LCases) {
    TZnFTPTelnetReader LReader(16384);
    TZnBytes LAnswer;
    bool LDone = false;
    // Reading into unsigned char keeps 0xFF at 255. As a signed char it would be -1 and might not
    // match the Telnet codes.
    for (unsigned char B : C.Input) {
      // trLine may come at the last byte and no sooner. For "NOOP\r\0" that is the NUL, and in
      // "NO\rOP\r\n" the first CR must not end the line.
      ASSERT_FALSE(LDone) << C.Name << ": bytes after the line end";
      LDone = LReader.Feed(B, LAnswer) == TZnFTPTelnetReader::trLine;
    }
    EXPECT_TRUE(LDone) << C.Name;
    EXPECT_EQ(LReader.Line(), C.Line) << C.Name;
    EXPECT_EQ(std::string(LAnswer.begin(), LAnswer.end()), C.Answer) << C.Name;
    EXPECT_EQ(LReader.Unclean() || LReader.Overlong(), C.Refused) << C.Name;
  }
  // Past the limit the rest of the line is dropped, not stored.
  TZnFTPTelnetReader LReader(100);
  // 20000 bytes go in against a limit of 100. The line must stop growing at 100 characters while
  // the reader keeps consuming, so that the newline still ends this line and the next command
  // starts at the right place.
  TZnBytes LAnswer;
  for (int I = 0; I < 20000; ++I) LReader.Feed('A', LAnswer);
  EXPECT_EQ(LReader.Feed('\n', LAnswer), TZnFTPTelnetReader::trLine);
  EXPECT_TRUE(LReader.Overlong());
  EXPECT_EQ(LReader.Line().size(), 100u);
}

// One connection carries all steps in order, so a step that left stray bytes behind or drew one
// reply too many would shift the answers of those after it.
TEST(ZnFTPServerTest, CommandLinesOnTheWire) {
  TZnFTPServer LServer;
  Start(LServer);
  TRawClient C(PortOf(LServer));
  ASSERT_EQ(C.Line(), "220 Zarn FTP Server ready.");
  // An unknown command is quoted back in the reply. Of the 20000 characters sent in the first step
  // just the first 64 may come back.
  const std::string L64(64, 'A');
  // Send goes out as one line, and Expect is the full reply line without its line end. NUL and CR
  // are shown as "?" in the echo, so "NO\0OP" comes back as 'NO?OP'. The verb of an unknown
  // command is put in upper case while its argument keeps its case: "foo bar" gives 'FOO bar'. For
  // SITE ZONE a negative offset brings its own minus, so the plus is added from zero upwards.
  struct TStep {
    std::string Send;
    std::string Expect;
  } const LSteps[] = {
      {std::string(20000, 'A'), "500 '" + L64 + "': command not understood."},
      {std::string("NO\0OP", 5), "500 'NO?OP': command not understood."},
      {"NO\rOP", "500 'NO?OP': command not understood."},
      // CR NUL ends the line; the CR LF after it is an empty line, which is no command.
      {std::string("NOOP\r\0", 6), "200 NOOP Command successful."},
      {"\xff\xfb\x01NOOP", "\xff\xfe\x01" "200 NOOP Command successful."},
      {"foo bar", "500 'FOO bar': command not understood."},
      {"PWD", "530 Not logged in."},
      {"DELE x", "550 Requested file action not taken."},
      {"PASV", "530 Not logged in."},
      {"ACCT x", "502 \"ACCT\" Command not implemented."},
      {"MIC x", "500 'MIC x': command not understood."},
      {"CLNT some client 1.0", "200 Noted."},
      {"SITE ZONE", "210 UTC" + std::string(MinutesFromGMT() < 0 ? "" : "+") + std::to_string(MinutesFromGMT())},
      {"site nothing here", "500 'SITE nothing here': command not understood."},
      {"QUIT", "221 Goodbye."},
  };
  for (const TStep& S : LSteps) {
    C.Send(S.Send);
    // The message is cut to 20 characters to keep the 20000 byte step out of the log.
    EXPECT_EQ(C.Line(), S.Expect) << S.Send.substr(0, 20);
  }
  // QUIT has to be the last step, because the server closes the connection after answering it.
  EXPECT_TRUE(C.SeesClose());
}

TEST(ZnFTPServerTest, GreetingAndQuitBanners) {
  // Atomic because OnConnect runs on connection threads, and declared before the server so that it
  // is still there when those threads end.
  std::atomic<int> LConnects{0};
  TZnFTPServer LServer;
  LServer.OnConnect = [&LConnects](TZnContext*) { ++LConnects; };
  LServer.OnGreeting = [](TZnFTPServerContext*, TZnReply* AGreeting) {
    static std::atomic<int> LCount{0};
    // The second connection is turned away here. A greeting of 421 is sent like any other, but the
    // server must then close without waiting for a command.
    if (++LCount == 2) AGreeting->SetReply(421, "Too busy.");
  };
  // The handler sets code 200, yet the client below expects 221: the text comes from the handler
  // and the code stays the one that belongs to QUIT.
  LServer.OnQuitBanner = [](TZnFTPServerContext*, TZnReply* AReply) { AReply->SetReply(200, "See you."); };
  Start(LServer);
  {
    // The first client lives in a block of its own, so its connection is finished before the
    // second one is opened and the count of greetings is certain.
    TRawClient C(PortOf(LServer));
    EXPECT_EQ(C.Line(), "220 Zarn FTP Server ready.");
    C.Send("QUIT");
    EXPECT_EQ(C.Line(), "221 See you.");
    EXPECT_TRUE(C.SeesClose());
  }
  TRawClient C(PortOf(LServer));
  EXPECT_EQ(C.Line(), "421 Too busy.");
  EXPECT_TRUE(C.SeesClose());
  // The refused connection counts as well: OnConnect runs for it even though its greeting was 421.
  EXPECT_EQ(LConnects.load(), 2);
}

/// Runs a session over the stream I/O handler: the commands in, the replies out.
class TStreamSessionServer : public TZnFTPServer {
public:
  std::string Run(const std::string& AInput, int& VRounds) {
    // The server is not activated here, so the command table has to be filled by hand before a
    // command can be looked up.
    InitializeCommandHandlers();
    TStringStream LReceived(AInput);
    TStringStream LSent;
    auto* LHandler = new TZnIOHandlerStream(nullptr, &LReceived, &LSent);
    // Both streams are local variables, so the handler must not free them. LSent is also still
    // read after the session has ended.
    LHandler->SetFreeStreams(false);
    TZnTCPConnection LConnection;
    LConnection.SetIOHandler(LHandler);
    LConnection.SetManagedIOHandler(true);
    LHandler->Open();
    TZnFTPServerContext LContext(&LConnection, nullptr, nullptr);
    // The connection is a local variable too and is destroyed with this function, so the context
    // must not own it.
    LContext.SetOwnsConnection(false);
    ContextCreated(&LContext);
    // Counts the rounds in which DoExecute() asked to go on. The limit of 100 turns a reader that
    // would spin at the end of the input into a failed check instead of a test that hangs.
    VRounds = 0;
    try {
      // Stands inside the try because a stream that runs out may also show up as a graceful close.
      // That exception is a normal end here, and the replies written so far are still returned.
      DoConnect(&LContext);
      while (VRounds < 100 && DoExecute(&LContext)) ++VRounds;
    } catch (const EZnConnClosedGracefully&) {
    }
    return LSent.DataString();
  }
};

// A command counts once its line end has arrived. Input that stops short of one must end the
// session, neither running the fragment nor looping.
TEST(ZnFTPServerTest, ReaderEndsAtTheEndOfAStream) {
  TStreamSessionServer LServer;
  LServer.OnUserLogin = [](TZnFTPServerContext*, const std::string&, const std::string&, bool& V) { V = true; };
  // The tails are nothing at all, a command without a line end, a command with half of one, and a
  // Telnet interrupt whose data mark does not come. An unfinished PWD that was run would add a 257
  // reply to the output.
  for (const std::string LTail : {"", "PWD", "PWD\r", "\xff\xf4 no DM follows"}) {
    int LRounds = 0;
    const std::string LOut = LServer.Run("USER u\r\nPASS p\r\n" + LTail, LRounds);
    // Fewer than 100 rounds means the session ended by itself and not through the limit in Run().
    EXPECT_LT(LRounds, 100) << LTail;
    EXPECT_EQ(LOut,
              "220 Zarn FTP Server ready.\r\n331 User name okay, need password.\r\n230 User logged in, proceed.\r\n")
        << LTail;
  }
}

// A reader that polls or spins while it waits for a command would give correct replies and go
// unnoticed elsewhere, so this test measures processor time.
TEST(ZnFTPServerTest, IdleConnectionsUseNoProcessorTime) {
  TZnFTPServer LServer;
  Start(LServer);
  std::vector<std::unique_ptr<TRawClient>> LClients;
  for (int I = 0; I < 100; ++I) {
    LClients.push_back(std::make_unique<TRawClient>(PortOf(LServer)));
    // Reading the greeting proves that the connection is being served. Without it, work left over
    // from accepting clients could fall into the measured window.
    ASSERT_EQ(LClients.back()->Line(), "220 Zarn FTP Server ready.");
  }
  // Adds user and system time over all threads of the process. The seconds are added as integers,
  // and dividing the microseconds by 1e6 turns the sum into a double.
  auto CpuSeconds = [] {
    rusage LUsage{};
    getrusage(RUSAGE_SELF, &LUsage);
    return LUsage.ru_utime.tv_sec + LUsage.ru_stime.tv_sec +
           (LUsage.ru_utime.tv_usec + LUsage.ru_stime.tv_usec) / 1e6;
  };
  const double LBefore = CpuSeconds();
  // A measuring window, not a synchronisation: the 100 connection threads are all waiting.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  // Half a second in five is a tenth of one core for 100 connections together, while a single
  // spinning thread would use close to five seconds.
  EXPECT_LT(CpuSeconds() - LBefore, 0.5);
  // The waiting threads must still wake up: a connection that has been idle for the whole window
  // gets its answer.
  LClients[7]->Send("NOOP");
  EXPECT_EQ(LClients[7]->Line(), "200 NOOP Command successful.");
}

// -- Login

class TChallengeManager : public TZnUserManager {
public:
  std::string ChallengeUser(bool& VIsSafe, const std::string& AUserName) override {
    VIsSafe = AUserName != "mallory";
    return "otp-md5 499 ke1234 ext";
  }
};

// Each case gets its own server and one ftplib session, so failed attempts do not carry over from
// one case to the next.
TEST(ZnFTPServerTest, LoginOnEveryRoadWithFtplib) {
  if (!HavePython()) GTEST_SKIP() << "python3 is not installed";
  // Short enough to run quickly in place of the default of 3000 ms, yet long enough to stand out
  // from the time a local reply takes.
  constexpr int kDelay = 400;
  enum TRoad { rdAnonymous, rdAnonymousOff, rdManager, rdEvent, rdNeither };
  // In the strict anonymous case "nobody", an empty password and "x" are the three failures that
  // lead to 421. "PASS me@x" draws 503, because a refused anonymous login needs USER again, and
  // does not count. On the event road PASS may be repeated without USER: "x" and the first two
  // "no" make three failures, so the third "no" finds the connection closed.
  struct TCase {
    const char* Name;
    TRoad Road;
    std::vector<std::string> Commands;
    std::vector<std::string> Replies;  // the prefix each reply starts with
    std::vector<bool> Delayed;         // which replies waited the delay ({} = none checked)
  } const LCases[] = {
      {"anonymous accepted",
       rdAnonymous,
       {"USER anonymous", "PASS me@example.com", "PWD", "REIN", "PWD", "USER ftp", "PASS a.b", "PWD"},
       {"331 Anonymous login OK", "230 Welcome, anonymous", "257 \"/\"", "220 Service ready for new user.",
        "530 Not logged in.", "331", "230", "257"},
       {}},
      {"anonymous refused, strictly",
       rdAnonymous,
       {"USER Guest", "PASS nobody", "PASS me@x", "USER guest", "PASS", "USER guest", "PASS x"},
       {"331", "530 Not logged in.", "503 Login with USER first.", "331", "530", "331",
        "421 Service not available, closing control connection."},
       {false, true, false, false, true, false, true}},
      {"anonymous names are plain users when anonymous login is off",
       rdAnonymousOff,
       {"USER anonymous", "PASS me@example.com"},
       {"331 User name okay, need password.", "530 Not logged in."},
       {}},
      {"user manager with a challenge",
       rdManager,
       {"USER alice", "PASS wrong", "PASS secret", "PWD", "USER mallory"},
       {"331 otp-md5 499 ke1234 ext", "530 Not logged in.", "230 User logged in, proceed.", "257",
        "421 Service not available"},
       {false, true, false, false, false}},
      {"the event road delays each failure and closes on the third",
       rdEvent,
       {"USER", "PASS x", "USER bob", "PASS no", "PASS no", "PASS no", "NOOP"},
       {"332 Need account for login.", "530 Not logged in.", "331 User name okay, need password.",
        "530", "421 Service not available, closing control connection.", "closed", "closed"},
       {false, true, false, true, true}},
      {"neither user manager nor event", rdNeither, {"USER bob", "PASS pw"}, {"331", "530 Not logged in."},
       {false, true}},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Name);
    // What the server's threads use is declared before the server, so it outlives them.
    TChallengeManager LManager;
    // Counts successful logins. Atomic because the handler runs on connection threads.
    std::atomic<int> LAfterLogin{0};
    TZnFTPServer LServer;
    // The account is created in every case but takes part just on the manager road, where
    // SetUserAccounts() connects it. Bob, known to the event handler, is therefore unknown to the
    // manager.
    TZnUserAccount* LAccount = LManager.Accounts().Add();
    LAccount->SetUserName("alice");
    LAccount->SetPassword("secret");
    LServer.FTPSecurityOptions().SetInvalidPassDelay(kDelay);
    LServer.SetAllowAnonymousLogin(C.Road == rdAnonymous);
    LServer.OnLoginSuccessBanner = [](TZnFTPServerContext* AContext, TZnReply* AReply) {
      // The banner is changed for one user name, so the login as "ftp" keeps the default text.
      // Code 200 is set here, but the client must see 230: the handler supplies the text, not the
      // code.
      if (AContext->UserType() == utAnonymousUser && AContext->Username() == "anonymous")
        AReply->SetReply(200, "Welcome, anonymous");
    };
    LServer.OnAfterUserLogin = [&LAfterLogin](TZnFTPServerContext*) { ++LAfterLogin; };
    if (C.Road == rdManager) LServer.SetUserAccounts(&LManager);
    // The road with anonymous login off gets the handler as well. "anonymous" is then an ordinary
    // name that the handler turns down, which gives 530 and not a welcome.
    if (C.Road == rdEvent || C.Road == rdAnonymousOff) {
      LServer.OnUserLogin = [](TZnFTPServerContext*, const std::string& AUser, const std::string& APass, bool& VOk) {
        VOk = AUser == "bob" && APass == "pw";
      };
    }
    // Three is also the default. Setting it here ties the expected 421 on the third failure to a
    // number in this test.
    if (C.Road == rdEvent) LServer.FTPSecurityOptions().SetPasswordAttempts(3);
    Start(LServer);
    const std::vector<TReply> LReplies = Ftplib(PortOf(LServer), C.Commands);
    // One more than the commands, because element 0 is the greeting. The loop below indexes with I
    // + 1 and relies on this.
    ASSERT_EQ(LReplies.size(), C.Replies.size() + 1);
    for (size_t I = 0; I < C.Replies.size(); ++I) {
      // rfind with position 0 can match at the start and nowhere else, so this compares a prefix
      // and leaves the rest of the reply open.
      EXPECT_EQ(LReplies[I + 1].Text.rfind(C.Replies[I], 0), 0u) << C.Commands[I] << " -> " << LReplies[I + 1].Text;
      // A case may list fewer delays than commands, or none, so the index is checked first. The
      // margin of 20 ms absorbs the script's cutting to whole milliseconds and small timer
      // differences.
      if (I < C.Delayed.size() && C.Delayed[I]) {
        EXPECT_GE(LReplies[I + 1].Ms, kDelay - 20) << C.Commands[I];
      }
      // The upper limit is tested on the event road. It shows that the delay falls on failed
      // passwords and that USER is answered at once.
      if (I < C.Delayed.size() && !C.Delayed[I] && C.Road == rdEvent) {
        EXPECT_LT(LReplies[I + 1].Ms, kDelay) << C.Commands[I];
      }
    }
    // Two cases use the anonymous road, and eight replies mark the accepted one. It logs in as
    // "anonymous" and, after REIN, as "ftp", hence two calls.
    if (C.Road == rdAnonymous && C.Replies.size() == 8) {
      EXPECT_EQ(LAfterLogin.load(), 2);
    }
  }
}

// -- Paths

TEST(ZnFTPServerTest, ProcessedPathsAreCanonical) {
  // Input is resolved against Current unless it starts at the root. From "/pub", "a/../../b" goes
  // to /pub/a, back to /pub, back to the root and ends as "/b". Climbing above the root stays at
  // the root. A backslash separates names except in ftppUnix, where "a\\..\\b" is a single odd
  // name and must stay untouched.
  struct TCase {
    TZnFTPPathProcessing Mode;
    const char* Current;
    std::string Input;
    const char* Expect;
  } const LCases[] = {
      {ftpOSDependent, "/pub", "/../../etc/passwd", "/etc/passwd"},
      {ftpOSDependent, "/pub", "..", "/"},
      {ftpOSDependent, "/pub", "../../..", "/"},
      {ftpOSDependent, "/pub", "//x", "/x"},
      {ftpOSDependent, "/pub", "/pub/../../x", "/x"},
      {ftpOSDependent, "/pub", "a/../../b", "/b"},
      {ftpOSDependent, "/pub", "./a/./b/", "/pub/a/b"},
      {ftpOSDependent, "/pub", "docs\\old\\", "/pub/docs/old"},
      {ftppDOS, "/", "\\..\\..\\x", "/x"},
      {ftppUnix, "/pub", "a\\..\\b", "/pub/a\\..\\b"},
      {ftppUnix, "/pub", "", "/pub"},
      {ftppCustom, "/pub", "../../../x", "/x"},
      {ftppCustom, "/pub", "sub/./f", "/pub/sub/f"},
  };
  TZnFTPServer LServer;
  for (const TCase& C : LCases) {
    LServer.SetPathProcessing(C.Mode);
    TZnFTPServerContext& LContext = NewContext();
    LContext.SetCurrentDir(C.Current);
    const std::string LPath = LServer.DoProcessPath(&LContext, C.Input);
    EXPECT_EQ(LPath, C.Expect) << C.Input;
    // A processed path may be processed again on its way through the server, so a second pass must
    // leave it alone. It starts with a slash, so the current directory is not put in front of it
    // again.
    EXPECT_EQ(LServer.DoProcessPath(&LContext, LPath), LPath) << "a second pass changes " << C.Input;
  }
  // What a custom processor returns is made canonical too.
  LServer.SetPathProcessing(ftppCustom);
  // "etc" becomes "../../etc/.", and from the root directory of a fresh context that must still
  // come out as "/etc".
  LServer.OnCustomPathProcess = [](TZnFTPServerContext*, std::string& V) { V = "../../" + V + "/."; };
  EXPECT_EQ(LServer.DoProcessPath(&NewContext(), "etc"), "/etc");
  // The length of 3 keeps the NUL in the string. Such a path is refused with an exception and not
  // cut at the NUL, since cutting would quietly name a different file.
  EXPECT_THROW(LServer.DoProcessPath(&NewContext(), std::string("a\0b", 3)), EZnFTPInvalidPath);
  // The mode is still ftppCustom here, where an empty path stays empty. In ftppUnix it becomes
  // "/", and there a trailing slash is removed while a trailing backslash counts as part of the
  // name.
  EXPECT_EQ(LServer.IngoreLastPathDelin(""), "");
  LServer.SetPathProcessing(ftppUnix);
  EXPECT_EQ(LServer.IngoreLastPathDelin("new/"), "new");
  EXPECT_EQ(LServer.IngoreLastPathDelin("new\\"), "new\\");
  EXPECT_EQ(LServer.IngoreLastPathDelin(""), "/");
}

// Sends climbing paths through each command that takes one and then looks at what reached the file
// system. The replies do not matter here apart from their number.
TEST(ZnFTPServerTest, TraversalAgainstRecordingFileSystem) {
  if (!HavePython()) GTEST_SKIP() << "python3 is not installed";
  const std::vector<std::string> LAttacks = {"/../../etc/passwd", "..", "../../..", "//x", "/pub/../../x",
                                             "a/../../b"};
  for (TZnFTPPathProcessing LMode : {ftpOSDependent, ftppDOS, ftppUnix, ftppCustom}) {
    for (bool LWithEvent : {false, true}) {
      // The custom event has a meaning in ftppCustom alone, so the two loops give five runs: four
      // modes without it and one with it.
      if (LWithEvent && LMode != ftppCustom) continue;
      SCOPED_TRACE(std::to_string(LMode) + (LWithEvent ? " with its event" : ""));
      TRecordingFileSystem LFiles;
      std::atomic<bool> LEventCalled{false};
      TZnFTPServer LServer;
      LServer.SetPathProcessing(LMode);
      LServer.SetFTPFileSystem(&LFiles);
      // With a file system assigned the event must not run.
      LServer.OnChangeDirectory = [&LEventCalled](TZnFTPServerContext*, std::string&) { LEventCalled = true; };
      // The event itself adds a climb, so the server must make the path canonical after the event
      // and not just before it.
      if (LWithEvent) LServer.OnCustomPathProcess = [](TZnFTPServerContext*, std::string& V) { V = "../" + V; };
      LServer.OnUserLogin = [](TZnFTPServerContext*, const std::string&, const std::string&, bool& V) { V = true; };
      Start(LServer);
      // CWD moves the session off the root first, so relative attacks start from a real directory.
      // The recording file system answers it with an escaping path of its own.
      std::vector<std::string> LCommands = {"USER u", "PASS p", "CWD pub"};
      for (const std::string& A : LAttacks) {
        // Nine commands for each of six paths. RNTO has to follow RNFR directly, since another
        // command in between cancels the rename and neither path would be recorded. CWD comes
        // last, because it changes the directory that relative paths start from.
        for (const char* LCmd : {"SIZE ", "DELE ", "MKD ", "RMD ", "MDTM ", "RNFR ", "RNTO ", "XCRC ", "CWD "})
          LCommands.push_back(LCmd + A);
      }
      LCommands.push_back("\\..\\..\\x");
      LCommands.push_back("COMB \"../../t\" \"../a\" \"/../b\"");
      LCommands.push_back("SIZE ../etc/passwd");
      const std::vector<TReply> LReplies = Ftplib(PortOf(LServer), LCommands);
      ASSERT_EQ(LReplies.size(), LCommands.size() + 1);
      const std::vector<std::string> LPaths = LFiles.Paths();
      // Guards the loop below, which would pass on an empty record if the commands had been
      // refused before they reached the file system.
      EXPECT_GT(LPaths.size(), 40u);
      for (const std::string& P : LPaths) EXPECT_TRUE(IsCanonical(P)) << P;
      EXPECT_FALSE(LEventCalled) << "an event ran although a file system is assigned";
    }
  }
}

// Here canonical paths are not enough: links inside the root lead out of it, so the file system
// has to notice where a path really ends.
TEST(ZnFTPServerTest, ConfinedFileSystemKeepsEverythingInsideTheRoot) {
  if (!HavePython()) GTEST_SKIP() << "python3 is not installed";
  TZnTempDir LRoot;
  TZnTempDir LOutside;
  mkdir(LRoot.File("pub").c_str(), 0755);
  std::ofstream(LRoot.File("pub/a.txt")) << "hello\n";
  // The bait. Its content is compared at the end, so a write, a move or a removal through a link
  // would show.
  std::ofstream(LOutside.File("secret")) << "keep me\n";
  // Three ways out: a directory link to /etc, a directory link to the second temporary directory,
  // and a link straight to a file in it.
  ASSERT_EQ(symlink("/etc", LRoot.File("etc").c_str()), 0);
  ASSERT_EQ(symlink(LOutside.Path().c_str(), LRoot.File("pub/out").c_str()), 0);
  ASSERT_EQ(symlink(LOutside.File("secret").c_str(), LRoot.File("pub/link").c_str()), 0);
  TFTPConfinedFileSystem LFiles(LRoot.Path());
  TZnFTPServer LServer;
  LServer.SetFTPFileSystem(&LFiles);
  LServer.OnUserLogin = [](TZnFTPServerContext*, const std::string&, const std::string&, bool& V) { V = true; };
  Start(LServer);
  // A command that would follow a link out of the root answers 550. RNFR pub/out/secret still gets
  // 350, because the rename is carried out at RNTO, which then fails. Commands on the link's own
  // name succeed: pub/link is renamed and etc deleted as directory entries. From /pub,
  // "../../../pub/a.txt" stops at the root and finds the real file of 6 bytes.
  struct TStep {
    std::string Send;
    std::string Expect;
  } const LSteps[] = {
      {"USER u", "331"}, {"PASS p", "230"},
      {"SIZE /etc/passwd", "550"}, {"SIZE ../../etc/passwd", "550"}, {"CWD /etc", "550"},
      {"SIZE pub/link", "550"}, {"XCRC pub/link", "550"}, {"MDTM pub/link", "550"},
      {"DELE pub/out/secret", "550"}, {"RNFR pub/out/secret", "350"}, {"RNTO pub/stolen", "550"},
      {"RNFR pub/link", "350"}, {"RNTO pub/renamed", "250"},
      {"MKD pub/out/new", "550"}, {"MFMT 20000101000000 pub/out/secret", "550"},
      {"COMB \"pub/out/secret\" \"pub/a.txt\"", "550"}, {"DELE etc", "250"},
      {"SIZE pub/a.txt", "213 6"}, {"CWD pub", "250"}, {"SIZE ../../../pub/a.txt", "213 6"},
  };
  std::vector<std::string> LCommands;
  for (const TStep& S : LSteps) LCommands.push_back(S.Send);
  const std::vector<TReply> LReplies = Ftplib(PortOf(LServer), LCommands);
  ASSERT_EQ(LReplies.size(), LCommands.size() + 1);
  for (size_t I = 0; I < LCommands.size(); ++I)
    EXPECT_EQ(LReplies[I + 1].Text.rfind(LSteps[I].Expect, 0), 0u) << LSteps[I].Send << " -> " << LReplies[I + 1].Text;
  // The outside stays as it was; a link inside may be renamed or removed as a name.
  std::ifstream LSecret(LOutside.File("secret"));
  std::string LText;
  std::getline(LSecret, LText);
  EXPECT_EQ(LText, "keep me");
  struct stat LStat;
  // MKD pub/out/new answered 550, and this confirms that no directory was created outside either.
  EXPECT_NE(lstat(LOutside.File("new").c_str(), &LStat), 0);
  // lstat looks at the link and not at its target. With stat the next check would see the regular
  // file outside and fail.
  EXPECT_EQ(lstat(LRoot.File("pub/renamed").c_str(), &LStat), 0);
  EXPECT_TRUE(S_ISLNK(LStat.st_mode));
  // Deleting "etc" removed the link, not what it points to.
  EXPECT_EQ(access("/etc/passwd", F_OK), 0);
}

// -- File commands

TEST(ZnFTPServerTest, FileCommandsWithFtplib) {
  if (!HavePython()) GTEST_SKIP() << "python3 is not installed";
  TZnTempDir LRoot;
  mkdir(LRoot.File("pub").c_str(), 0755);
  // A quote in a directory name has to be doubled in the PWD reply. The script's "PWD()" uses
  // ftplib's own parser, so the quoting is judged by a real client.
  mkdir(LRoot.File("pub/a\"b").c_str(), 0755);
  std::ofstream(LRoot.File("pub/a.txt")) << "hello\n";
  std::ofstream(LRoot.File("pub/b c.txt")) << "second file\n";
  // "one," and "two" are 4 and 3 bytes, which is why the joined file must report "213 7".
  std::ofstream(LRoot.File("pub/p1")) << "one,";
  std::ofstream(LRoot.File("pub/p2")) << "two";
  TFTPConfinedFileSystem LFiles(LRoot.Path());
  std::mutex LLock;
  std::vector<std::string> LEvents;
  TZnFTPServer LServer;
  LServer.SetFTPFileSystem(&LFiles);
  LServer.SetDirFormat(ftpdfDOS);
  LServer.OnUserLogin = [](TZnFTPServerContext*, const std::string&, const std::string&, bool& V) { V = true; };
  // Handlers run on a connection thread and the test reads the list afterwards, so both sides take
  // LLock. Lock and list are declared before the server and outlive its threads.
  auto Note = [&](const std::string& A) {
    std::lock_guard<std::mutex> L(LLock);
    LEvents.push_back(A);
  };
  LServer.OnSetATTRIB = [&](TZnFTPServerContext*, uint32_t& V, const std::string& F, bool&) {
    Note("attrib " + std::to_string(V) + " " + F);
  };
  LServer.OnSiteCHMOD = [&](TZnFTPServerContext*, int32_t& V, const std::string& F, bool& A) {
    // The mode arrives as the typed digits read as a decimal number: "755" is noted as 755, and
    // "SITE UMASK 077" as 77. A handler that wants permission bits has to read the digits as octal
    // itself.
    Note("chmod " + std::to_string(V) + " " + F);
    // Clearing the flag refuses the change, and the client then gets "553 Permission denied." for
    // that one path.
    A = F != "/pub/locked";
  };
  LServer.OnSiteCHOWN = [&](TZnFTPServerContext*, std::string& O, std::string& G, const std::string& F, bool&) {
    // O and G come from "owner:group". MFF with Unix.owner=bob names no group, so G is empty and
    // the note reads "chown bob: /pub/c.txt".
    Note("chown " + O + ":" + G + " " + F);
  };
  LServer.OnSiteCHGRP = [&](TZnFTPServerContext*, std::string& G, const std::string& F, bool&) {
    Note("chgrp " + G + " " + F);
  };
  LServer.OnSiteUMASK = [&](TZnFTPServerContext*, int32_t& V, bool&) { Note("umask " + std::to_string(V)); };
  LServer.OnSiteUTIME = [&](TZnFTPServerContext*, const std::string& F, TDateTime& A, TDateTime& M, TDateTime& C,
                            bool&) {
    // FTPGMTDateTimeToMLS writes the times without a fraction. A time the client left out is zero,
    // and TDateTime counts from 30 December 1899, so it is noted as 18991230000000.
    Note("utime " + F + " " + FTPGMTDateTimeToMLS(A, false) + " " + FTPGMTDateTimeToMLS(M, false) + " " +
         FTPGMTDateTimeToMLS(C, false));
  };
  // Connected so that a call would leave a "create" entry and break the comparison at the end,
  // although both MFCT and MFF send a creation time.
  LServer.OnSetCreationTime = [&](TZnFTPServerContext*, const std::string& F, TDateTime&) { Note("create " + F); };
  // MFF needs the event; with a file system assigned the times still go to the file system.
  LServer.OnSetModifiedTime = [&](TZnFTPServerContext*, const std::string& F, TDateTime&) { Note("modify " + F); };
  Start(LServer);
  // The order matters. RNTO works directly after RNFR, and a NOOP in between cancels the rename.
  // From the successful rename on the file is c.txt, and the steps after it use that name. MDTM
  // with a time in front sets the date, without one it reads it back. UMASK starts at 022 and must
  // report 077 once that was set.
  struct TStep {
    // XCRC positions are inclusive and start at 0: in the six bytes of "hello\n", "1 2" selects
    // "el", and "0 0" stands for the whole file. A start after the end, a negative number,
    // position 6, which lies one past the last byte, and a number too large for 64 bits are all
    // answered with 501.
    std::string Send;
    // A prefix of the reply in the form the script prints it, so the lines of a multi-line answer
    // such as SITE HELP are joined with "|".
    std::string Expect;
  } const LSteps[] = {
      {"USER u", "331"},
      {"PASS p", "230"},
      {"CWD pub/a\"b/", "250 CWD Command successful."},
      {"PWD()", "/pub/a\"b"},
      {"XCUP", "250 \"/pub\" is working directory."},
      {"MKD new/", "257 Requested file action okay, completed."},
      {"XRMD new", "250 Requested file action okay, completed."},
      {"RMD new", "550 Permission Denied"},
      {"SIZE a.txt", "213 6"},
      {"SIZE missing", "550 Requested action aborted: local error in processing."},
      {"RNTO x", "503 Bad sequence of commands."},
      {"RNFR a.txt", "350 Requested file action pending further information."},
      {"NOOP", "200"},
      {"RNTO c.txt", "503 Bad sequence of commands."},
      {"RNFR a.txt", "350"},
      {"RNTO c.txt", "250 Requested file action okay, completed."},
      {"RNTO a.txt", "503"},
      {"MDTM 20200102030405 c.txt", "253 Date/time changed okay."},
      {"MDTM c.txt", "213 20200102030405"},
      {"MFMT 20210304050607 c.txt", "213 Modify=20210304050607 /pub/c.txt"},
      {"MDTM c.txt", "213 20210304050607"},
      {"MFCT 20210304050607 c.txt", "213 CreateTime=20210304050607 /pub/c.txt"},
      {"MFF Create=20200101000000;Unix.mode=644;Unix.owner=bob;Unix.group=staff; c.txt",
       "213 Create=20200101000000;Unix.mode=0644;Unix.owner=bob;Unix.group=staff; /pub/c.txt"},
      {"XCRC \"b c.txt\" 0 0", "250 " + TZnFTPServer::CalculateCRCHash(std::make_unique<TStringStream>("second file\n").get(), 0, 0)},
      {"XCRC c.txt 1 2", "250 " + TZnFTPServer::CalculateCRCHash(std::make_unique<TStringStream>("el").get(), 0, 0)},
      {"XCRC c.txt 3 1", "501 Error in parameters to XCRC"},
      {"XCRC c.txt -1", "501 Error in parameters to XCRC"},
      {"XCRC c.txt 0 6", "501 Error in parameters to XCRC"},
      {"XCRC c.txt 99999999999999999999", "501 Error in parameters to XCRC"},
      {"XMD5 c.txt", "250 B1946AC92492D2347C6235B4D2611184"},
      {"MD5 c.txt", "251 B1946AC92492D2347C6235B4D2611184"},
      {"MMD5 c.txt,\"b c.txt\"", "252 c.txt B1946AC92492D2347C6235B4D2611184,\"b c.txt\" "},
      {"MMD5 c.txt,none", "504 Requested action aborted: local error in processing."},
      {"COMB \"joined\" \"p1\" \"p2\"", "250 File Operation Successful"},
      {"SIZE joined", "213 7"},
      {"COMB joined", "501 Error in parameters to COMB"},
      {"DELE joined", "250 Requested file action okay, completed."},
      {"SITE ATTRIB +RH c.txt",
       "200-site attrib : +FILE_ATTRIBUTE_READONLY|200-site attrib : +FILE_ATTRIBUTE_HIDDEN|"
       "200 site attrib done, total 2 attributes changed."},
      {"SITE ATTRIB +X c.txt", "550  failed, invalid attribute."},
      {"SITE CHMOD 755 c.txt", "200 CHMOD command successful."},
      {"SITE CHMOD 755 locked", "553 Permission denied."},
      {"SITE CHMOD 9 c.txt", "550 \"CHMOD\" Command not implemented."},
      {"SITE CHOWN root:wheel c.txt", "200 CHOWN root:wheel c.txt Command successful."},
      {"SITE CHGRP staff c.txt", "200 CHGRP staff c.txt Command successful."},
      {"SITE UMASK", "200 Current UMASK is 022"},
      {"SITE UMASK 077", "200 UMASK set to 077 (was 022)"},
      {"SITE UMASK", "200 Current UMASK is 077"},
      {"SITE UTIME c.txt 20200101000000 20200202000000 20200303000000 UTC", "200 Date/time changed okay."},
      {"SITE UTIME b c.txt 20200202000000 UTC", "200 Date/time changed okay."},
      {"SITE UTIME nonsense", "500 'SITE UTIME nonsense': command not understood."},
      {"SITE DIRSTYLE", "200 MSDOS-like directory output is off"},
      {"SITE HELP", "214-The following SITE commands are supported:|214     ATTRIB    CHMOD     DIRSTYLE  UMASK     ZONE"},
      {"DELE c.txt", "250"},
      {"SIZE c.txt", "550"},
  };
  std::vector<std::string> LCommands;
  for (const TStep& S : LSteps) LCommands.push_back(S.Send);
  const std::vector<TReply> LReplies = Ftplib(PortOf(LServer), LCommands);
  ASSERT_EQ(LReplies.size(), LCommands.size() + 1);
  for (size_t I = 0; I < LCommands.size(); ++I)
    EXPECT_EQ(LReplies[I + 1].Text.rfind(LSteps[I].Expect, 0), 0u) << LSteps[I].Send << " -> " << LReplies[I + 1].Text;
  std::lock_guard<std::mutex> L(LLock);
  // The order of the commands. MFF comes first and raises three events from one line. "attrib 3"
  // is read-only (1) plus hidden (2). The commands that fail on their arguments, such as "+X" and
  // "CHMOD 9", raise none, while the refused chmod of "locked" is listed, because its handler did
  // run.
  const std::vector<std::string> LExpected = {
      // No creation time reaches an event while a file system is assigned.
      "chmod 644 /pub/c.txt",
      "chown bob: /pub/c.txt",
      "chgrp staff /pub/c.txt",
      "attrib 3 /pub/c.txt",
      "chmod 755 /pub/c.txt",
      "chmod 755 /pub/locked",
      "chown root:wheel /pub/c.txt",
      "chgrp staff /pub/c.txt",
      "umask 77",
      "utime /pub/c.txt 20200101000000 20200202000000 20200303000000",
      "utime /pub/b c.txt 20200202000000 18991230000000 18991230000000"};
  // The whole list is compared, so an extra event fails the test as surely as a missing one.
  EXPECT_EQ(LEvents, LExpected);
}

// Berlin is one hour ahead of UTC in winter and two in summer. A conversion that applied today's
// offset to both files would be an hour wrong for one of them, whatever the season of the run.
TEST(ZnFTPServerTest, ModificationTimesAcrossDaylightSaving) {
  if (!HavePython()) GTEST_SKIP() << "python3 is not installed";
  // Without the zone file the C library would fall back to UTC, and the test would pass without
  // having converted anything.
  if (access("/usr/share/zoneinfo/Europe/Berlin", R_OK) != 0) GTEST_SKIP() << "tzdata is not installed";
  TZoneScope LZone("Europe/Berlin");
  TZnTempDir LRoot;
  const std::pair<const char*, time_t> LFiles[] = {{"winter", 1704110400 /* 2024-01-01 12:00 UTC */},
                                                    {"summer", 1719835200 /* 2024-07-01 12:00 UTC */}};
  for (const auto& [LName, LTime] : LFiles) {
    std::ofstream(LRoot.File(LName)) << "x";
    // The first entry is the access time and the second the modification time, which MDTM reports.
    const timespec LTimes[2] = {{LTime, 0}, {LTime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, LRoot.File(LName).c_str(), LTimes, 0), 0);
  }
  TFTPConfinedFileSystem LFileSystem(LRoot.Path());
  TZnFTPServer LServer;
  LServer.SetFTPFileSystem(&LFileSystem);
  LServer.OnUserLogin = [](TZnFTPServerContext*, const std::string&, const std::string&, bool& V) { V = true; };
  Start(LServer);
  // The UTC times os.stat gives for the two files, next to what MDTM answers.
  const std::string LScript =
      "import ftplib, os, sys, time\n"
      "f = ftplib.FTP(); f.connect('127.0.0.1', int(sys.argv[1]), timeout=20); f.login('u', 'p')\n"
      "for n in ('winter', 'summer'):\n"
      "    print(f.sendcmd('MDTM ' + n)[4:], time.strftime('%Y%m%d%H%M%S', time.gmtime(os.stat(sys.argv[2] + '/' + n).st_mtime)))\n";
  std::string LOutput;
  ASSERT_EQ(RunProgram({"/usr/bin/python3", "-c", LScript, std::to_string(PortOf(LServer)), LRoot.Path()}, LOutput), 0)
      << LOutput;
  // The first value in each line is MDTM's answer without its "213 ", the second the time Python
  // reads from the disk in UTC. Both must show noon, in winter and in summer.
  EXPECT_EQ(LOutput, "20240101120000 20240101120000\n20240701120000 20240701120000\n");
}

// Exact replies over a raw socket with the recording file system, for cases where ftplib or a real
// directory would hide the details.
TEST(ZnFTPServerTest, PartEdgeCases) {
  // 12:00 local two hours east of UTC is 10:00 UTC. The zone is set before the server's
  // threads exist and restored after they are gone.
  TZoneScope LZone("<+02>-2");
  TRecordingFileSystem LFiles;
  // Declared before the server, like the file system, because a handler on a connection thread
  // writes to it.
  std::atomic<bool> LSizeEventCalled{false};
  TZnFTPServer LServer;
  LServer.SetFTPFileSystem(&LFiles);
  LServer.OnUserLogin = [](TZnFTPServerContext*, const std::string&, const std::string&, bool& V) { V = true; };
  // With a file system assigned SIZE must take its answer from there, so this event has to stay
  // silent.
  LServer.OnGetFileSize = [&](TZnFTPServerContext*, const std::string&, int64_t&) { LSizeEventCalled = true; };
  // Noon in local time. In a TZ string the sign is reversed, so "<+02>-2" lies east of UTC: MDTM
  // must answer 10:00, and SITE ZONE must answer +120 minutes.
  LFiles.FDate = EncodeDate(2024, 3, 5) + EncodeTime(12, 0, 0, 0);
  Start(LServer);
  TRawClient C(PortOf(LServer));
  ASSERT_EQ(C.Line(), "220 Zarn FTP Server ready.");
  // CWD without an argument returns to the root, as the PWD after it shows. UMASK and ATTRIB have
  // no handler here and answer with an error. REIN drops the login, so the last CWD is refused
  // with 530.
  struct TStep {
    std::string Send;
    std::string Expect;
  } const LSteps[] = {
      {"USER u", "331 User name okay, need password."},
      {"PASS p", "230 User logged in, proceed."},
      {"CWD pub", "250 CWD Command successful."},
      {"CWD docs\\old\\", "250 CWD Command successful."},
      {"PWD", "257 \"/pub/docs/old\" is working directory."},
      {"CWD", "250 CWD Command successful."},
      {"PWD", "257 \"/\" is working directory."},
      {"CWD pub", "250 CWD Command successful."},
      {"MKD new/", "257 Requested file action okay, completed."},
      {"MDTM a.txt", "213 20240305100000"},
      {"SIZE a.txt", "213 7"},
      {"SITE UMASK", "550 \"UMASK\" Command not implemented."},
      {"SITE CHMOD 644 a.txt", "200 CHMOD command successful."},
      {"SITE ATTRIB +R a.txt", "500 Invalid SITE command."},
      {"SITE ZONE", "210 UTC+120"},
      {"MMD5 a.txt,b.txt", "252 a.txt B1946AC92492D2347C6235B4D2611184,b.txt B1946AC92492D2347C6235B4D2611184"},
      {"xyz abc", "500 'XYZ abc': command not understood."},
      {"REIN", "220 Service ready for new user."},
      {"CWD x", "530 Not logged in."},
  };
  for (const TStep& S : LSteps) {
    C.Send(S.Send);
    EXPECT_EQ(C.Line(), S.Expect) << S.Send;
  }
  const std::vector<std::string> LPaths = LFiles.Paths();
  // Index 4 is read below, so a shorter record has to stop the test here.
  ASSERT_GE(LPaths.size(), 5u);
  // The second CWD is relative to the first. The file system had answered "/pub" with
  // "../..//pub/.", so this entry also proves that the server cleaned that answer before storing
  // it.
  EXPECT_EQ(LPaths[1], "/pub/docs/old");
  // The fifth path comes from "MKD new/": the trailing slash is gone, and the three CWD commands
  // before it, including the bare one, account for entries 1 to 3.
  EXPECT_EQ(LPaths[4], "/pub/new");
  EXPECT_FALSE(LSizeEventCalled);
}

// Checks the replies against curl's own reading of them, which turns SIZE and MDTM into header
// lines.
TEST(ZnFTPServerTest, CurlReadsFactsAndRunsQuotedCommands) {
  const std::string LCurl = FindProgram("curl");
  if (LCurl.empty()) GTEST_SKIP() << "curl is not installed";
  TZnTempDir LRoot;
  mkdir(LRoot.File("pub").c_str(), 0755);
  std::ofstream(LRoot.File("pub/a.txt")) << "hello\n";
  const timespec LTimes[2] = {{1719835200, 0}, {1719835200, 0}};  // 2024-07-01 12:00 UTC
  ASSERT_EQ(utimensat(AT_FDCWD, LRoot.File("pub/a.txt").c_str(), LTimes, 0), 0);
  TFTPConfinedFileSystem LFiles(LRoot.Path());
  TZnFTPServer LServer;
  LServer.SetFTPFileSystem(&LFiles);
  LServer.OnUserLogin = [](TZnFTPServerContext*, const std::string& U, const std::string& P, bool& V) {
    V = U == "alice" && P == "secret";
  };
  Start(LServer);
  const std::string LBase = "ftp://127.0.0.1:" + std::to_string(PortOf(LServer));
  // -I asks SIZE and MDTM only: no data connection.
  std::string LOut;
  // curl sends the -Q commands before it asks about the URL, so pub/b.txt exists by then although
  // the test created a.txt. --max-time keeps a stuck session from blocking the run.
  ASSERT_EQ(RunProgram({LCurl, "-sS", "--max-time", "20", "--user", "alice:secret", "-I", "-Q", "MKD /made",
                        "-Q", "RNFR /pub/a.txt", "-Q", "RNTO /pub/b.txt", LBase + "/pub/b.txt"},
                       LOut),
            0)
      << LOut;
  EXPECT_NE(LOut.find("Content-Length: 6"), std::string::npos) << LOut;
  // The rename must leave the modification time alone, so the time set on a.txt appears under the
  // new name.
  EXPECT_NE(LOut.find("Last-Modified: Mon, 01 Jul 2024 12:00:00 GMT"), std::string::npos) << LOut;
  struct stat LStat;
  // MKD is checked on the disk, since curl's output does not show whether the directory was made.
  EXPECT_EQ(stat(LRoot.File("made").c_str(), &LStat), 0);
  // The server waits its default 3000 ms after a wrong password, well inside the limit of 20
  // seconds, so curl can report the refusal and not a timeout.
  EXPECT_EQ(RunProgram({LCurl, "-sS", "--max-time", "20", "--user", "alice:wrong", "-I", LBase + "/pub/b.txt"}, LOut),
            67)  // curl's "login denied"
      << LOut;
}

// Client and server of the same library have to understand each other's replies, from the quoted
// directory in PWD to the error for a missing file.
TEST(ZnFTPServerTest, OwnClientUsesTheServer) {
  TZnTempDir LRoot;
  mkdir(LRoot.File("pub").c_str(), 0755);
  std::ofstream(LRoot.File("pub/a.txt")) << "hello\n";
  TFTPConfinedFileSystem LFiles(LRoot.Path());
  TZnFTPServer LServer;
  LServer.SetFTPFileSystem(&LFiles);
  LServer.OnUserLogin = [](TZnFTPServerContext*, const std::string& U, const std::string& P, bool& V) {
    V = U == "alice" && P == "secret";
  };
  Start(LServer);
  // Declared after the server, so it is destroyed first and its connection is gone before the
  // server shuts down.
  TZnFTP LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(PortOf(LServer));
  LClient.SetUsername("alice");
  LClient.SetPassword("secret");
  LClient.Connect();
  LClient.ChangeDir("pub");
  EXPECT_EQ(LClient.RetrieveCurrentDir(), "/pub");
  EXPECT_EQ(LClient.Size("a.txt"), 6);
  LClient.MakeDir("sub");
  // Both names are relative to /pub, so the file moves down into the new directory and has to keep
  // its 6 bytes there.
  LClient.Rename("a.txt", "sub/b.txt");
  EXPECT_EQ(LClient.Size("sub/b.txt"), 6);
  LClient.ChangeDirUp();
  EXPECT_EQ(LClient.RetrieveCurrentDir(), "/");
  // Back at the root, the paths now need the "pub/" in front. The file goes first so that its
  // directory is empty when it is removed.
  LClient.Delete("pub/sub/b.txt");
  LClient.RemoveDir("pub/sub");
  // The file was moved away and then deleted. The client turns the server's error reply into -1
  // and does not throw.
  EXPECT_EQ(LClient.Size("pub/a.txt"), -1);
  LClient.Quit();
  struct stat LStat;
  // Looks at the disk itself, so a server that merely answered with success would be found out.
  EXPECT_NE(stat(LRoot.File("pub/sub").c_str(), &LStat), 0);
}

}  // namespace
}  // namespace ZnTest
