// The FTP server fed the fuzzer's bytes three ways. The Telnet reader over all of them: it
// ends, no line it returns passes the limit or holds NUL or a lone CR when accepted, and it
// writes back only IAC DONT x, IAC WONT x and IAC IP IAC DM. The path processing of the
// bytes as one path, for every PathProcessing value: absolute, no "." or ".." segment, the
// same after a second pass. And a whole session on one in-memory connection against a
// recording file system (events stubbed, no password delay): every path handed over is
// canonical, and every line the reader gives up (a command, or a refused line) gets exactly
// one final reply (preliminary 1xx replies aside). A second session runs the first line of
// the bytes as the argument of PORT, EPRT, EPSV, REST, ALLO, OPTS MLST and OPTS MODE Z:
// under the default security options no data connection is ever opened to an address other
// than the control connection's peer (here there is none, so none at all).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Core/ZnIOHandlerStream.h>
#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPServer.h>

namespace {

using namespace Zarn;

bool IsCanonical(const std::string& APath) {
  if (APath.empty() || APath[0] != '/' || APath.find('\0') != std::string::npos) return false;
  if (APath == "/") return true;
  if (APath.back() == '/' || APath.find("//") != std::string::npos) return false;
  return (APath + "/").find("/./") == std::string::npos && (APath + "/").find("/../") == std::string::npos;
}

void Check(const std::string& APath) {
  if (!IsCanonical(APath)) abort();
}

class TRecordingFileSystem : public TZnFTPBaseFileSystem {
public:
  void ChangeDir(TZnFTPServerContextBase*, std::string& V) override { Check(V); }
  void GetFileSize(TZnFTPServerContextBase*, const std::string& A, int64_t& V) override {
    Check(A);
    V = 11;
  }
  void GetFileDate(TZnFTPServerContextBase*, const std::string& A, TDateTime& V) override {
    Check(A);
    V = 45000.5;
  }
  void ListDirectory(TZnFTPServerContextBase*, const std::string& A, TZnFTPListOutput*, const std::string&,
                     const std::string&) override {
    Check(A);
  }
  void RenameFile(TZnFTPServerContextBase* C, const std::string& A) override {
    Check(C->RenameFrom());
    Check(A);
  }
  void DeleteFile(TZnFTPServerContextBase*, const std::string& A) override { Check(A); }
  void RetrieveFile(TZnFTPServerContextBase*, const std::string& A, std::unique_ptr<TStream>&) override { Check(A); }
  void StoreFile(TZnFTPServerContextBase*, const std::string& A, bool, std::unique_ptr<TStream>&) override { Check(A); }
  void MakeDirectory(TZnFTPServerContextBase*, std::string& V) override { Check(V); }
  void RemoveDirectory(TZnFTPServerContextBase*, std::string& V) override { Check(V); }
  void SetModifiedFileDate(TZnFTPServerContextBase*, const std::string& A, TDateTime&) override { Check(A); }
  void GetCRCCalcStream(TZnFTPServerContextBase*, const std::string& A, std::unique_ptr<TStream>& V) override {
    Check(A);
    V = std::make_unique<TStringStream>("some bytes\n");
  }
  void CombineFiles(TZnFTPServerContextBase*, const std::string& A, TStrings* P) override {
    Check(A);
    for (int I = 0; I < P->Count(); ++I) Check(P->Get(I));
  }
};

int FinalReplies(const std::string& AText);

class TFuzzServer : public TZnFTPServer {
public:
  TFuzzServer() {
    InitializeCommandHandlers();
    SetFTPFileSystem(&FFiles);
    SetAllowAnonymousLogin(true);
    FTPSecurityOptions().SetInvalidPassDelay(0);
    FTPSecurityOptions().SetPasswordAttempts(0);
    OnUserLogin = [](TZnFTPServerContext*, const std::string&, const std::string& P, bool& V) { V = P == "pw"; };
    OnSetATTRIB = [](TZnFTPServerContext*, uint32_t&, const std::string& F, bool&) { Check(F); };
    OnSiteCHMOD = [](TZnFTPServerContext*, int32_t&, const std::string& F, bool&) { Check(F); };
    OnSiteCHOWN = [](TZnFTPServerContext*, std::string&, std::string&, const std::string& F, bool&) { Check(F); };
    OnSiteCHGRP = [](TZnFTPServerContext*, std::string&, const std::string& F, bool&) { Check(F); };
    OnSiteUMASK = [](TZnFTPServerContext*, int32_t&, bool&) {};
    OnSiteUTIME = [](TZnFTPServerContext*, const std::string& F, TDateTime&, TDateTime&, TDateTime&, bool&) {
      Check(F);
    };
    OnSetModifiedTime = [](TZnFTPServerContext*, const std::string& F, TDateTime&) { Check(F); };
    OnSetCreationTime = OnSetModifiedTime;
    OnFileExistCheck = [](TZnFTPServerContext*, const std::string& F, bool&) { Check(F); };
    // An active data connection is about to be opened: never, without a control peer.
    OnDataPortBeforeBind = [](TZnFTPServerContext*) { abort(); };
    SetDataConnectionTimeout(1);
  }
  void Connect(TZnContext* AContext) {
    ContextCreated(AContext);
    DoConnect(AContext);
  }
  bool Serve(TZnContext* AContext) { return DoExecute(AContext); }

  /// Counts the lines the reader gives up: a command to dispatch, or a refused line.
  std::string ReadCommandLine(TZnContext* AContext) override {
    const size_t LBefore = FSent->DataString().size();
    std::string LLine = TZnFTPServer::ReadCommandLine(AContext);
    // The reader itself writes Telnet answers and, for a refused line, its one reply.
    const int LReplies = FinalReplies(FSent->DataString().substr(LBefore));
    if (LReplies > 1 || (!LLine.empty() && LReplies != 0)) abort();
    if (!LLine.empty() || LReplies == 1) ++FLines;
    return LLine;
  }

  TStringStream* FSent = nullptr;
  int FLines = 0;

private:
  TRecordingFileSystem FFiles;
};

/// The final reply lines ("NNN " at the start, after any Telnet answer) in AText.
int FinalReplies(const std::string& AText) {
  int LCount = 0;
  size_t LStart = 0;
  while (LStart < AText.size()) {
    size_t LEnd = AText.find("\r\n", LStart);
    if (LEnd == std::string::npos) LEnd = AText.size();
    std::string LLine = AText.substr(LStart, LEnd - LStart);
    while (LLine.size() >= 2 && static_cast<uint8_t>(LLine[0]) == 255) {
      const uint8_t LVerb = static_cast<uint8_t>(LLine[1]);
      LLine.erase(0, LVerb == 254 || LVerb == 252 ? 3 : 2);
    }
    if (LLine.size() >= 4 && LLine[0] != '1' && isdigit(static_cast<unsigned char>(LLine[0])) &&
        isdigit(static_cast<unsigned char>(LLine[1])) && isdigit(static_cast<unsigned char>(LLine[2])) &&
        LLine[3] == ' ')
      ++LCount;
    LStart = LEnd + 2;
  }
  return LCount;
}

void FuzzReader(const uint8_t* AData, size_t ASize) {
  TZnFTPTelnetReader* LReader = new TZnFTPTelnetReader(64);
  TZnBytes LAnswer;
  for (size_t I = 0; I < ASize; ++I) {
    const size_t LAnswered = LAnswer.size();
    if (LReader->Feed(AData[I], LAnswer) == TZnFTPTelnetReader::trLine) {
      const std::string& LLine = LReader->Line();
      if (LLine.size() > 64) abort();
      const bool LClean = LLine.find('\0') == std::string::npos && LLine.find('\r') == std::string::npos;
      if (!LReader->Unclean() && !LClean) abort();
      delete LReader;
      LReader = new TZnFTPTelnetReader(64);
    }
    const std::string LNew(LAnswer.begin() + static_cast<std::ptrdiff_t>(LAnswered), LAnswer.end());
    if (!LNew.empty() && LNew != std::string("\xff\xf4\xff\xf2", 4) &&
        !(LNew.size() == 3 && LNew[0] == '\xff' && (LNew[1] == '\xfe' || LNew[1] == '\xfc')))
      abort();
  }
  delete LReader;
}

void FuzzPaths(TZnFTPServer& AServer, const std::string& APath) {
  TZnFTPServerContext LContext(nullptr, nullptr, nullptr);
  LContext.SetCurrentDir("/pub/x");
  for (TZnFTPPathProcessing LMode : {ftppDOS, ftppUnix, ftpOSDependent, ftppCustom}) {
    AServer.SetPathProcessing(LMode);
    try {
      const std::string LPath = AServer.DoProcessPath(&LContext, APath);
      Check(LPath);
      if (AServer.DoProcessPath(&LContext, LPath) != LPath) abort();
    } catch (const EZnFTPInvalidPath&) {
      if (APath.find('\0') == std::string::npos) abort();
    }
  }
  AServer.SetPathProcessing(ftpOSDependent);
}

/// One session on an in-memory connection fed AInput: every line answered once.
void FuzzSession(TFuzzServer* LServer, const std::string& LInput) {
  // The streams outlive the handler: QUIT closes the connection.
  TStringStream LReceived(LInput);
  TStringStream LSent;
  LServer->FSent = &LSent;
  auto* LHandler = new TZnIOHandlerStream(nullptr, &LReceived, &LSent);
  LHandler->SetFreeStreams(false);
  LHandler->SetMaxLineLength(256);
  TZnTCPConnection LConnection;
  LConnection.SetIOHandler(LHandler);
  LConnection.SetManagedIOHandler(true);
  LHandler->Open();
  TZnFTPServerContext LContext(&LConnection, nullptr, nullptr);
  LContext.SetOwnsConnection(false);
  try {
    LServer->Connect(&LContext);
    if (FinalReplies(LSent.DataString()) != 1) abort();
    LServer->FLines = 0;
    bool LGoOn = true;
    for (int I = 0; I < 10000 && LGoOn; ++I) {
      LGoOn = LServer->Serve(&LContext);
      // Lines read during a transfer are answered before its command returns.
      if (FinalReplies(LSent.DataString()) != 1 + LServer->FLines) abort();
    }
    if (LGoOn) abort();  // the session must end with its input
  } catch (const EZnException&) {
    // The end of the input met inside a read.
  }
  LServer->FSent = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  static TFuzzServer* LServer = new TFuzzServer();
  const std::string LInput(reinterpret_cast<const char*>(AData), ASize);
  FuzzReader(AData, ASize);
  FuzzPaths(*LServer, LInput.substr(0, 512));
  FuzzSession(LServer, LInput);
  // The first line as the argument of the data-connection and option commands.
  std::string LArg = LInput.substr(0, std::min<size_t>(LInput.find_first_of("\r\n"), 200));
  std::string LScript = "USER someone\r\nPASS pw\r\n";
  for (const char* LCmd : {"PORT ", "EPRT ", "EPSV ", "REST ", "ALLO ", "OPTS MLST ", "OPTS MODE Z "})
    LScript += LCmd + LArg + "\r\nRETR f\r\n";
  FuzzSession(LServer, LScript + "QUIT\r\n");
  return 0;
}
