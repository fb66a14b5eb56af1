// A small IMAP4 server over an in-memory store: one user, one INBOX holding a welcome
// message, kept while the program runs. Messages appended by a client join the INBOX.
//
//   IMAP4Server [port] [user] [password]      e.g.  IMAP4Server 1143 demo secret
//   curl --user demo:secret imap://127.0.0.1:1143/INBOX -X 'FETCH 1:* (FLAGS)'
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Protocols/Mail/ZnIMAP4Server.h>

#include "ExampleMain.h"

using namespace Zarn;

namespace {
// The handler does nothing but set this flag, because a signal handler may do very little; the
// polling loop in Main sees it and does the real shutdown.
volatile std::sig_atomic_t GStop = 0;
void OnSignal(int) { GStop = 1; }

// The text is kept whole, header and body together, and the callbacks cut out the part they need.
// The UID is the only link between a stored message and the message objects the server holds.
struct TStoredMessage {
  int64_t UID;
  std::string Text;  // CR LF lines
};

/// The INBOX of the one user; callbacks run on the connections' threads, so every access
/// holds the lock.
struct TStore {
  std::mutex Lock;
  std::vector<TStoredMessage> Inbox;
  int64_t UIDNext = 1;
  // Set once at construction and only read afterwards, so the callback that builds the append file
  // name uses it without the lock.
  std::string AppendFolder = std::filesystem::temp_directory_path().string();

  // Call this with Lock already held: it takes no lock itself, and a std::mutex cannot be locked
  // twice by one thread. The pointer leads into the vector, so a later push_back or erase may
  // invalidate it; finish using it before releasing the lock. An unknown UID gives null.
  const TStoredMessage* Find(const std::string& AUID) {
    for (const TStoredMessage& M : Inbox) {
      if (std::to_string(M.UID) == AUID) return &M;
    }
    return nullptr;
  }
};
int Main(const ZnExample::TArgs& AArgs) {
  const int LPort = ZnExample::Port(AArgs.Or(0, "1143"), true);
  const std::string LUser = AArgs.Or(1, "demo");
  // Declared before the server, so it is destroyed after it; the callbacks hold references to it.
  TStore LStore;
  // The welcome message takes UID 1 and leaves UIDNext at 2.
  LStore.Inbox.push_back({LStore.UIDNext++, "From: server@example.test\r\nSubject: Welcome\r\n\r\nHello!\r\n"});

  TZnIMAP4Server LServer;
  // The built-in LOGIN accepts every user the store knows with this one password.
  LServer.SetDefaultPassword(AArgs.Or(2, "secret"));
  // The match is case-sensitive, and an empty name counts as INBOX here, while the open callback
  // below accepts only the exact name.
  const auto LIsInbox = [](const std::string& AName) { return AName.empty() || AName == "INBOX"; };

  // Store callbacks: set them all before Active.
  LServer.OnDefMechDoesImapMailBoxExist = [&](const std::string& ALogin, const std::string& AName) {
    return ALogin == LUser && LIsInbox(AName);
  };
  LServer.OnDefMechReinterpretParamAsMailBox = [](TStrings& AParams, int32_t AIndex) {
    return TZnIMAP4Server::ReinterpretParamAsMailBox(AParams, AIndex);
  };
  LServer.OnDefMechListMailBox = [](const std::string&, const std::string&, TStrings& ANames, TStrings& AFlags) {
    ANames.Add("INBOX");
    AFlags.Add("");
    return true;
  };
  LServer.OnDefMechSetupMailbox = [&](const std::string&, const std::string& AName, TZnMailBox* ABox) {
    std::lock_guard<std::mutex> L(LStore.Lock);
    ABox->SetName(AName);
    ABox->SetTotalMsgs(static_cast<int32_t>(LStore.Inbox.size()));
    ABox->SetUIDNext(std::to_string(LStore.UIDNext));
    ABox->SetUIDValidity("1");
    return true;
  };
  LServer.OnDefMechOpenMailBox = [&](TZnCommand* ACmd, bool) {
    auto* LContext = static_cast<TZnIMAP4PeerContext*>(ACmd->Context());
    const std::string LName = TZnIMAP4Server::StripQuotesIfNecessary(Trim(ACmd->UnparsedParams()));
    if (LName != "INBOX") {
      LContext->Connection()->IOHandler()->WriteLn(LContext->IMAP4Tag().CurrentTag() + " NO No such mailbox");
      return false;
    }
    std::lock_guard<std::mutex> L(LStore.Lock);
    TZnMailBox* LBox = LContext->MailBox();
    // Emptied first, so that opening the mailbox again does not list its messages twice.
    LBox->Clear();
    LBox->SetName(LName);
    for (const TStoredMessage& M : LStore.Inbox) {
      // Only the UID is filled in. Size, header and text are looked up in the store by that UID
      // later, and the lookup finds nothing if another connection has deleted the message since.
      auto* LMsg = new TZnMessage();
      LMsg->SetUID(std::to_string(M.UID));
      LBox->MessageList().Add()->SetMsg(LMsg);
    }
    LBox->SetUIDNext(std::to_string(LStore.UIDNext));
    LBox->SetUIDValidity("1");
    return true;
  };
  LServer.OnDefMechGetMessageSize = [&](const std::string&, const std::string&, TZnMessage* AMsg) {
    std::lock_guard<std::mutex> L(LStore.Lock);
    const TStoredMessage* M = LStore.Find(AMsg->UID());
    return M ? static_cast<int32_t>(M->Text.size()) : -1;
  };
  LServer.OnDefMechGetMessageHeader = [&](const std::string&, const std::string&, TZnMessage* AMsg,
                                          TZnMessage* ATarget) {
    std::lock_guard<std::mutex> L(LStore.Lock);
    const TStoredMessage* M = LStore.Find(AMsg->UID());
    if (M == nullptr) return false;
    // The header ends before the first blank line. Without one, find gives npos and substr takes
    // the whole text.
    ATarget->Headers().SetText(M->Text.substr(0, M->Text.find("\r\n\r\n")));
    ATarget->ProcessHeaders();
    return true;
  };
  LServer.OnDefMechGetMessageRaw = [&](const std::string&, const std::string&, TZnMessage* AMsg, TStrings& ALines) {
    std::lock_guard<std::mutex> L(LStore.Lock);
    const TStoredMessage* M = LStore.Find(AMsg->UID());
    if (M == nullptr) return false;
    // Splits at CR LF and drops the separators: "a\r\n\r\nb\r\n" gives "a", "" and "b", with no
    // empty line at the end. For a last line without CR LF, substr cuts the oversized count down
    // to what remains.
    for (size_t LStart = 0; LStart < M->Text.size();) {
      const size_t LEnd = M->Text.find("\r\n", LStart);
      ALines.Add(M->Text.substr(LStart, LEnd - LStart));
      LStart = LEnd == std::string::npos ? M->Text.size() : LEnd + 2;
    }
    return true;
  };
  LServer.OnDefMechDeleteMessage = [&](const std::string&, const std::string&, TZnMessage* AMsg) {
    std::lock_guard<std::mutex> L(LStore.Lock);
    for (auto I = LStore.Inbox.begin(); I != LStore.Inbox.end(); ++I) {
      if (std::to_string(I->UID) == AMsg->UID()) {
        // Erasing invalidates the iterator, so the loop must be left at once. UIDNext stays as it
        // is, so the deleted UID is not given out again.
        LStore.Inbox.erase(I);
        return true;
      }
    }
    return false;
  };
  // APPEND: the server writes the client's bytes to the file named here; moving UIDNEXT on
  // reads it into the INBOX.
  LServer.OnDefMechGetNextFreeUID = [&](const std::string&, const std::string&) {
    std::lock_guard<std::mutex> L(LStore.Lock);
    return std::to_string(LStore.UIDNext);
  };
  LServer.OnDefMechGetFileNameToWriteAppendMessage = [&](const std::string&, const std::string&,
                                                          const std::string& AUID) {
    // The process id keeps servers sharing the temporary folder apart. OnDefMechUpdateNextFreeUID
    // rebuilds this same name to find the file, so change both together.
    return LStore.AppendFolder + "/imap4server-append-" + std::to_string(getpid()) + "-" + AUID + ".eml";
  };
  LServer.OnDefMechUpdateNextFreeUID = [&](const std::string&, const std::string&, const std::string& ANext) {
    std::lock_guard<std::mutex> L(LStore.Lock);
    // ANext is one past the appended message: "3" means the message has UID 2, its file name ends
    // in "-2.eml", and UIDNext becomes 3.
    const int64_t LUID = std::stoll(ANext) - 1;
    const std::string LFile =
        LStore.AppendFolder + "/imap4server-append-" + std::to_string(getpid()) + "-" + std::to_string(LUID) + ".eml";
    std::ifstream LIn(LFile, std::ios::binary);
    LStore.Inbox.push_back({LUID, std::string(std::istreambuf_iterator<char>(LIn), {})});
    std::remove(LFile.c_str());
    LStore.UIDNext = LUID + 1;
    return true;
  };

  TZnSocketHandle* LBinding = LServer.Bindings()->Add();
  LBinding->SetIP("127.0.0.1");
  LBinding->SetPort(LPort);
  LServer.SetActive(true);
  std::printf("IMAP4 for user %s on 127.0.0.1:%d (Ctrl-C stops)\n", LUser.c_str(), LServer.Bindings()->Items(0)->Port());
  // Output to a pipe or file is buffered, and the wait below could hold the line back until exit.
  std::fflush(stdout);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  while (!GStop) usleep(200 * 1000);  // any thread may take the signal
  // Stops the server while the store and the lambdas' other captures still exist.
  LServer.SetActive(false);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return ZnExample::Run(argc, argv, {"[port] [user] [password]", 0, 3}, Main);
}
