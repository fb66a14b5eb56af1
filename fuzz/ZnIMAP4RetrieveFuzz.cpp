// The IMAP4 client's message retrieval over a stream I/O handler playing the server: a
// mailbox is selected, then the input is the server's side of the FETCH exchanges (data
// lines, announced sizes, literals, completions). Its first bytes pick the operations. Every
// retrieval must end with a result or one of the library's errors: no crash, no wait, no
// allocation from an announced size alone, and no file left in the attachment folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <vector>
#include <filesystem>
#include <string>

#include <Zarn/Core/ZnIOHandlerStream.h>
#include <Zarn/Protocols/Mail/ZnIMAP4.h>
#include <Zarn/Protocols/Mail/ZnMessageCollection.h>

namespace {

/// A private folder for the attachments of the messages read; removed again at exit.
struct TAttachmentFolder {
  TAttachmentFolder()
      : Path((std::filesystem::temp_directory_path() / ("zn-imap4-retrieve-fuzz-" + std::to_string(getpid())))
                 .string()) {
    std::filesystem::create_directories(Path);
  }
  ~TAttachmentFolder() {
    std::error_code LError;
    std::filesystem::remove_all(Path, LError);
  }
  std::string Path;
};

const std::string& AttachmentFolder() {
  static const TAttachmentFolder LFolder;
  return LFolder.Path;
}

void RunOperation(Zarn::TZnIMAP4& AClient, uint8_t AOperation) {
  using namespace Zarn;
  TZnMessage LMsg;
  LMsg.SetAttachmentTempDirectory(AttachmentFolder());
  std::string LText;
  TZnBytes LBuffer;
  int64_t LLength = 0;
  TStringStream LStream;
  TStringList LList;
  TZnImapMessageParts LParts;
  TZnMessageFlagsSet LFlags;
  TZnMessageCollection LCollection;
  switch (AOperation % 14) {
    case 0: AClient.Retrieve(1, &LMsg); break;
    case 1: AClient.UIDRetrievePeek("7", &LMsg); break;
    case 2: AClient.RetrieveHeader(1, &LMsg); break;
    case 3: AClient.RetrieveEnvelope(1, &LMsg); break;
    case 4: AClient.RetrieveText2(1, LText); break;
    case 5: AClient.RetrievePart(1, "2.1", LBuffer, LLength, "base64"); break;
    case 6: AClient.RetrievePartPeek(1, "1", &LStream, "quoted-printable"); break;
    case 7: AClient.UIDRetrieveStructure("7", &LParts); break;
    case 8: AClient.RetrieveMailBoxSize(); break;
    case 9: AClient.RetrieveFlags(1, LFlags); break;
    case 10: AClient.RetrieveNoDecodeToStream(1, &LStream); break;
    case 11: AClient.UIDRetrieveAllEnvelopes(&LCollection); break;
    case 12: AClient.RetrievePartHeader(1, "2", &LList); break;
    case 13: AClient.RetrieveStructure(1, &LMsg); break;
  }
}

/// The server's side: the receive stream gets the next part of the script each time the
/// client finishes a command line, as a server answers only what it was asked. When the
/// client waits past what the script holds, the data has ended (the peer closed).
class TScriptedServer : public Zarn::TZnIOHandlerStream {
public:
  TScriptedServer(Zarn::TMemoryStream* AReceive, std::vector<std::string> AScript)
      : TZnIOHandlerStream(nullptr, AReceive, new Zarn::TMemoryStream()), FReceive(AReceive),
        FScript(std::move(AScript)) {}
  void Open() override {
    TZnIOHandlerStream::Open();
    Release();
  }
  void CheckForDataOnSource(int32_t) override {}
  void WriteDirect(Zarn::TZnBytes& ABuffer) override {
    TZnIOHandlerStream::WriteDirect(ABuffer);
    if (std::find(ABuffer.begin(), ABuffer.end(), '\n') != ABuffer.end()) Release();
  }

private:
  void Release() {
    if (FNext >= FScript.size()) return;
    const std::string& LPart = FScript[FNext++];
    const int64_t LPosition = FReceive->Position();
    FReceive->SetPosition(FReceive->Size());
    FReceive->Write(LPart.data(), static_cast<int64_t>(LPart.size()));
    FReceive->SetPosition(LPosition);
  }

  Zarn::TMemoryStream* FReceive;
  std::vector<std::string> FScript;
  size_t FNext = 0;
};

}  // namespace

// Input: one byte giving the count of operations (1 to 4), that many operation bytes, then
// the server's answers, one per command, separated by the byte 0x1E.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  if (ASize < 2) return 0;
  const size_t LPicks = std::min<size_t>(1 + AData[0] % 4, ASize - 1);
  std::vector<std::string> LScript{"* PREAUTH ready\r\n", "* CAPABILITY IMAP4rev1\r\nC1 OK done\r\n",
                                   "* 3 EXISTS\r\nC2 OK [READ-WRITE] selected\r\n"};
  const std::string LAnswers(reinterpret_cast<const char*>(AData) + 1 + LPicks, ASize - 1 - LPicks);
  for (size_t LStart = 0;;) {
    const size_t LEnd = LAnswers.find('\x1e', LStart);
    LScript.push_back(LAnswers.substr(LStart, LEnd == std::string::npos ? std::string::npos : LEnd - LStart));
    if (LEnd == std::string::npos) break;
    LStart = LEnd + 1;
  }
  TScriptedServer LHandler(new TMemoryStream(), std::move(LScript));
  {
    TZnIMAP4 LClient;
    LClient.SetMaxResponseLineLength(4096);
    LClient.SetMilliSecsToWaitToClearBuffer(0);
    LClient.SetIOHandler(&LHandler);
    LHandler.Open();
    try {
      LClient.GetResponse();
      LClient.Login();
      if (LClient.SelectMailBox("INBOX")) {
        for (size_t I = 0; I < LPicks && LClient.Connected(); ++I) {
          try {
            RunOperation(LClient, AData[1 + I]);
          } catch (const EZnException&) {
          } catch (const EConvertError&) {
          }
        }
      }
    } catch (const EZnException&) {
    } catch (const EConvertError&) {
    }
    LClient.SetIOHandler(nullptr);
  }
  // Every message is gone: none of its attachments may have left a file.
  if (!std::filesystem::is_empty(AttachmentFolder())) std::abort();
  return 0;
}
