/*
 * Lets an IMAP4 server run on mailboxes held in memory, so that a test can act through a client
 * and then check the outcome. Serve gives the server lambdas that hold this, so the store must
 * outlive their use. Opening a box copies its UIDs and flags into the session's mailbox; later
 * calls for size, header, text, copy or delete bring a UID, and the message is looked up again. No
 * callback writes flags back, so what STORE changes stays in the session.
 */
#pragma once
// A sample in-memory mail store behind every store callback of TZnIMAP4Server, under its own
// lock: users alice and bob, alice's INBOX with three messages (UIDs 101, 102, 105; the
// first body holds "." lines) and an empty Archive. APPEND writes to files in a directory
// the store is given, read back into memory when the server moves UIDNEXT on.

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Protocols/Mail/ZnIMAP4Server.h>

namespace ZnTest {

class TIMAP4SampleStore {
public:
  struct TMsg {
    int64_t UID = 0;
    std::string Text;  // CR LF lines, the last one ended too
    Zarn::TZnMessageFlagsSet Flags;
  };
  struct TBox {
    std::vector<TMsg> Messages;
    // The UID the next message gets. It has to stay above the UIDs in Messages, or Find's binary
    // search breaks.
    int64_t UIDNext = 1;
  };

  static inline const char* const kMessage1 =
      "From: Alice <alice@example.com>\r\nTo: bob@example.com\r\nSubject: hello\r\n\r\nline one\r\n.\r\n..dots\r\n";
  static inline const char* const kMessage2 =
      "From: carol@example.com\r\nTo: x@example.com\r\nCc: a@example.com, b@example.com, target@example.com\r\n"
      "Subject: meeting\r\n\r\nbody\r\n";
  static inline const char* const kMessage3 = "From: bob@example.com\r\nSubject: Re: hello\r\n\r\nthird\r\n";

  explicit TIMAP4SampleStore(std::string AAppendDir = "/tmp") : FAppendDir(std::move(AAppendDir)) {
    TBox& LInbox = FUsers["alice"]["INBOX"];
    // The gap after 102 sets UIDs apart from sequence numbers: the third message has UID 105, so
    // code that mixes the two misses it.
    LInbox.Messages = {{101, kMessage1, {}}, {102, kMessage2, {}}, {105, kMessage3, {}}};
    LInbox.Messages[0].Flags.Include(Zarn::mfSeen);
    LInbox.UIDNext = 106;
    FUsers["alice"]["Archive"];
    FUsers["bob"]["INBOX"];
  }

  /// Wires every store callback of AServer to this store (before Active).
  void Serve(Zarn::TZnIMAP4Server& AServer) {
    using namespace Zarn;
    // An empty AName asks whether the login exists: in a new store ("alice", "") is true and
    // ("carol", "") false. find and count create nothing.
    AServer.OnDefMechDoesImapMailBoxExist = [this](const std::string& ALogin, const std::string& AName) {
      std::lock_guard<std::mutex> L(FLock);
      auto LUser = FUsers.find(ALogin);
      return LUser != FUsers.end() && (AName.empty() || LUser->second.count(AName) > 0);
    };
    AServer.OnDefMechCreateMailBox = [this](const std::string& ALogin, const std::string& AName) {
      std::lock_guard<std::mutex> L(FLock);
      FUsers[ALogin][AName];
      return true;
    };
    AServer.OnDefMechDeleteMailBox = [this](const std::string& ALogin, const std::string& AName) {
      std::lock_guard<std::mutex> L(FLock);
      return FUsers[ALogin].erase(AName) > 0;
    };
    AServer.OnDefMechIsMailBoxOpen = [](const std::string&, const std::string&) { return false; };
    AServer.OnDefMechSetupMailbox = [this](const std::string& ALogin, const std::string& AName, TZnMailBox* ABox) {
      std::lock_guard<std::mutex> L(FLock);
      TBox& LBox = FUsers[ALogin][AName];
      ABox->SetName(AName);
      ABox->SetTotalMsgs(static_cast<int32_t>(LBox.Messages.size()));
      int32_t LUnseen = 0;
      for (const TMsg& M : LBox.Messages) LUnseen += M.Flags.Contains(mfSeen) ? 0 : 1;
      ABox->SetUnseenMsgs(LUnseen);
      ABox->SetUIDNext(std::to_string(LBox.UIDNext));
      ABox->SetUIDValidity("1");
      return true;
    };
    AServer.OnDefMechNameAndMailBoxToPath = [](const std::string& ALogin, const std::string& AName) {
      return ALogin + "/" + AName;
    };
    AServer.OnDefMechGetNextFreeUID = [this](const std::string& ALogin, const std::string& AName) {
      std::lock_guard<std::mutex> L(FLock);
      return std::to_string(FUsers[ALogin][AName].UIDNext);
    };
    AServer.OnDefMechRenameMailBox = [this](const std::string& ALogin, const std::string& AOld, const std::string& ANew) {
      std::lock_guard<std::mutex> L(FLock);
      auto& LBoxes = FUsers[ALogin];
      auto LIt = LBoxes.find(AOld);
      if (LIt == LBoxes.end()) return false;
      // The find above keeps a missing AOld from adding a box under ANew. Inserting into a
      // std::map leaves LIt valid, so the box is copied with its UIDs and UIDNext.
      LBoxes[ANew] = LIt->second;
      LBoxes.erase(AOld);
      return true;
    };
    AServer.OnDefMechListMailBox = [this](const std::string& ALogin, const std::string&, TStrings& ANames,
                                          TStrings& AFlags) {
      std::lock_guard<std::mutex> L(FLock);
      // Names and flags are parallel lists, so a name without flags still needs its entry. The
      // map's order puts Archive before INBOX, which the tests' expected LIST output relies on.
      for (const auto& B : FUsers[ALogin]) {
        ANames.Add(B.first);
        AFlags.Add("");
      }
      return true;
    };
    AServer.OnDefMechDeleteMessage = [this](const std::string& ALogin, const std::string& AName, TZnMessage* AMsg) {
      std::lock_guard<std::mutex> L(FLock);
      auto& LMessages = FUsers[ALogin][AName].Messages;
      for (auto I = LMessages.begin(); I != LMessages.end(); ++I) {
        if (std::to_string(I->UID) == AMsg->UID()) {
          // erase invalidates I, so the loop must end here. The rest stays in order, and UIDNext
          // does not go back.
          LMessages.erase(I);
          return true;
        }
      }
      return false;
    };
    AServer.OnDefMechCopyMessage = [this](const std::string& ALogin, const std::string& ASource,
                                          const std::string& AUID, const std::string& ADest) {
      std::lock_guard<std::mutex> L(FLock);
      const TMsg* LFound = Find(ALogin, ASource, AUID);
      if (LFound == nullptr) return false;
      // Copied by value, since the new UID must not touch the source, and push_back may move the
      // vector LFound points into when both names are the same box. The flags go along.
      TMsg LCopy = *LFound;
      TBox& LDest = FUsers[ALogin][ADest];
      LCopy.UID = LDest.UIDNext++;
      LDest.Messages.push_back(LCopy);
      return true;
    };
    AServer.OnDefMechGetMessageSize = [this](const std::string& ALogin, const std::string& AName, TZnMessage* AMsg) {
      std::lock_guard<std::mutex> L(FLock);
      const TMsg* LFound = Find(ALogin, AName, AMsg->UID());
      return LFound ? static_cast<int32_t>(LFound->Text.size()) : -1;
    };
    AServer.OnDefMechGetMessageHeader = [this](const std::string& ALogin, const std::string& AName, TZnMessage* AMsg,
                                               TZnMessage* ATarget) {
      std::string LText;
      {
        std::lock_guard<std::mutex> L(FLock);
        const TMsg* LFound = Find(ALogin, AName, AMsg ? AMsg->UID() : std::string());
        if (LFound == nullptr) return false;
        // Cuts before the blank line, so the last header line loses its CR LF; with no blank line,
        // find gives npos and the whole text is taken. Copying it lets the parsing run after the
        // lock is released.
        LText = LFound->Text.substr(0, LFound->Text.find("\r\n\r\n"));
      }
      ATarget->Headers().SetText(LText);
      ATarget->ProcessHeaders();
      return true;
    };
    AServer.OnDefMechGetMessageRaw = [this](const std::string& ALogin, const std::string& AName, TZnMessage* AMsg,
                                            TStrings& ALines) {
      std::lock_guard<std::mutex> L(FLock);
      const TMsg* LFound = Find(ALogin, AName, AMsg->UID());
      if (LFound == nullptr) return false;
      // Splits at CR LF and drops the ends: "line one\r\n.\r\n..dots\r\n" gives "line one", "."
      // and "..dots". A final CR LF leaves LStart at the size, so no empty line follows; an
      // unended last line is still added.
      size_t LStart = 0;
      while (LStart < LFound->Text.size()) {
        size_t LEnd = LFound->Text.find("\r\n", LStart);
        if (LEnd == std::string::npos) LEnd = LFound->Text.size();
        ALines.Add(LFound->Text.substr(LStart, LEnd - LStart));
        LStart = LEnd + 2;
      }
      return true;
    };
    AServer.OnDefMechOpenMailBox = [this](TZnCommand* ACmd, bool) {
      auto* LContext = static_cast<TZnIMAP4PeerContext*>(ACmd->Context());
      const std::string LName = TZnIMAP4Server::StripQuotesIfNecessary(Trim(ACmd->UnparsedParams()));
      std::lock_guard<std::mutex> L(FLock);
      auto& LBoxes = FUsers[LContext->LoginName()];
      // find, not operator[], so that selecting an unknown name does not create it. The tagged NO
      // is written here, before returning false.
      auto LIt = LBoxes.find(LName);
      if (LIt == LBoxes.end()) {
        ACmd->Context()->Connection()->IOHandler()->WriteLn(LContext->IMAP4Tag().CurrentTag() +
                                                            " NO Mailbox does not exist.");
        return false;
      }
      TZnMailBox* LBox = LContext->MailBox();
      LBox->Clear();
      LBox->SetName(LName);
      // The order of adding gives the sequence numbers: UID 105 comes third and is message 3 to
      // the client.
      for (const TMsg& M : LIt->second.Messages) {
        auto* LMsg = new TZnMessage();
        LMsg->SetUID(std::to_string(M.UID));
        LMsg->SetFlags(M.Flags);
        LBox->MessageList().Add()->SetMsg(LMsg);
      }
      LBox->SetTotalMsgs(static_cast<int32_t>(LIt->second.Messages.size()));
      LBox->SetUIDNext(std::to_string(LIt->second.UIDNext));
      LBox->SetUIDValidity("1");
      return true;
    };
    AServer.OnDefMechReinterpretParamAsMailBox = [](TStrings& AParams, int32_t AIndex) {
      return TZnIMAP4Server::ReinterpretParamAsMailBox(AParams, AIndex);
    };
    AServer.OnDefMechGetFileNameToWriteAppendMessage = [this](const std::string& ALogin, const std::string& AName,
                                                             const std::string& AUID) {
      std::lock_guard<std::mutex> L(FLock);
      const std::string LFile = FAppendDir + "/append-" + std::to_string(++FAppendCount) + ".eml";
      // The key holds the UID the message is to get, so that the UIDNEXT callback can find the
      // file. The line feeds keep "ab" + "c" apart from "a" + "bc".
      FAppendFiles[ALogin + "\n" + AName + "\n" + AUID] = LFile;
      return LFile;
    };
    AServer.OnDefMechUpdateNextFreeUID = [this](const std::string& ALogin, const std::string& AName,
                                                const std::string& ANext) {
      std::lock_guard<std::mutex> L(FLock);
      TBox& LBox = FUsers[ALogin][AName];
      // ANext is one past the appended message: "107" means UID 106, looked up as
      // "alice\nINBOX\n106". With no staged file, only UIDNext changes.
      const int64_t LUID = std::stoll(ANext) - 1;
      auto LFile = FAppendFiles.find(ALogin + "\n" + AName + "\n" + std::to_string(LUID));
      if (LFile != FAppendFiles.end()) {
        std::ifstream LIn(LFile->second, std::ios::binary);
        LBox.Messages.push_back({LUID, std::string(std::istreambuf_iterator<char>(LIn), {}), {}});
        FAppendFiles.erase(LFile);
      }
      LBox.UIDNext = std::stoll(ANext);
      return true;
    };
  }

  /// A copy of a mailbox, for checks.
  TBox Box(const std::string& ALogin, const std::string& AName) {
    std::lock_guard<std::mutex> L(FLock);
    // An unknown name comes back as an empty box, and operator[] leaves that box in the store;
    // HasBox tells the two apart beforehand.
    return FUsers[ALogin][AName];
  }
  bool HasBox(const std::string& ALogin, const std::string& AName) {
    std::lock_guard<std::mutex> L(FLock);
    return FUsers[ALogin].count(AName) > 0;
  }
  /// Adds ACount small messages to ALogin's INBOX (for load tests).
  void Fill(const std::string& ALogin, int ACount) {
    std::lock_guard<std::mutex> L(FLock);
    TBox& LBox = FUsers[ALogin]["INBOX"];
    for (int I = 0; I < ACount; ++I) {
      LBox.Messages.push_back({LBox.UIDNext++, "Subject: m" + std::to_string(I) + "\r\n\r\nbody\r\n", {}});
    }
  }

private:
  /// The messages of a box are in ascending UID order (UIDs only grow): a binary search.
  const TMsg* Find(const std::string& ALogin, const std::string& AName, const std::string& AUID) {
    // The caller must hold FLock, which is not taken here. The pointer returned lasts until the
    // box's messages change.
    int64_t LUID = 0;
    for (char C : AUID) {
      // The bound is tested before multiplying, so LUID is at most 2^40 there and ten times that
      // still fits in int64_t.
      if (C < '0' || C > '9' || LUID > (int64_t{1} << 40)) return nullptr;
      LUID = LUID * 10 + (C - '0');
    }
    auto& LMessages = FUsers[ALogin][AName].Messages;
    auto LIt = std::lower_bound(LMessages.begin(), LMessages.end(), LUID,
                                [](const TMsg& M, int64_t U) { return M.UID < U; });
    // lower_bound gives the first UID not below the one sought: 103 lands on 105 and fails the
    // comparison. An empty AUID would read as 0, so it is refused by itself.
    return LIt != LMessages.end() && LIt->UID == LUID && !AUID.empty() ? &*LIt : nullptr;
  }

  std::mutex FLock;
  std::map<std::string, std::map<std::string, TBox>> FUsers;
  std::string FAppendDir;
  int FAppendCount = 0;
  std::map<std::string, std::string> FAppendFiles;
};

}  // namespace ZnTest
