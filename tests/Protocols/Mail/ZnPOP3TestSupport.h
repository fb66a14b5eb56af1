/*
 * Fills the server's event slots with lambdas that work on one message vector under one mutex, so
 * sessions on different threads see the same mail. Message numbers are positions in that vector
 * counted from 1, and they stay fixed because a removed message is marked, not erased. DELE sets a
 * pending mark, RSET clears the marks, and QUIT turns them into deletions that later listings
 * skip. Errors are thrown as exceptions, which reach the client as "-ERR" lines. The mailbox must
 * be wired before the server is activated and must outlive its use.
 */
#pragma once
// An in-memory mailbox served by a TZnPOP3Server on loopback, shared by the POP3 server and
// client tests: users alice/secret and bob/hunter2, messages given by the test, deletions
// committed by QUIT.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Protocols/Mail/ZnPOP3Server.h>

#include "Core/ZnServerFixture.h"

namespace ZnTest {

using namespace Zarn;

class TPOP3Mailbox {
public:
  explicit TPOP3Mailbox(std::vector<std::string> AMessages = {}) {
    for (std::string& M : AMessages) FMessages.push_back({std::move(M), false});
  }

  /// Wires the server's events to this mailbox (before Active).
  void Serve(TZnPOP3Server& AServer, bool AWithAPOP = true) {
    AddLoopbackBinding(AServer);
    AServer.OnCheckUser = [this](TZnContext*, TZnPOP3ServerContext* AContext) {
      // An unknown user has an empty password, which an empty PASS would match; the second test
      // refuses that login.
      if (PasswordOf(AContext->AuthUser()) != AContext->AuthPassword() || PasswordOf(AContext->AuthUser()).empty())
        EZnException::Toss("Bad login");
    };
    if (AWithAPOP) {
      AServer.OnAPOP = [this](TZnCommand*, const std::string& AMailbox, std::string& VPassword) {
        VPassword = PasswordOf(AMailbox);
      };
    }
    AServer.OnStat = [this](TZnCommand* ACmd, int32_t& VCount, int64_t& VSize) {
      // Called before the lock is taken, because NoteUser locks the same non-recursive mutex
      // itself.
      NoteUser(ACmd);
      std::lock_guard<std::mutex> L(FLock);
      VCount = 0;
      VSize = 0;
      for (const TMsg& M : FMessages) {
        if (!M.Deleted) {
          ++VCount;
          VSize += static_cast<int64_t>(M.Text.size());
        }
      }
    };
    AServer.OnList = [this](TZnCommand* ACmd, int32_t AMsgNo) {
      std::lock_guard<std::mutex> L(FLock);
      // A negative number stands for a command without an argument and lists the mailbox.
      if (AMsgNo < 0) {
        for (size_t I = 0; I < FMessages.size(); ++I) {
          if (!FMessages[I].Deleted) ACmd->Response().Add(std::to_string(I + 1) + " " + std::to_string(FMessages[I].Text.size()));
        }
        return;
      }
      ACmd->Reply().SetReply("+OK", std::to_string(AMsgNo) + " " + std::to_string(Find(AMsgNo).Text.size()));
    };
    AServer.OnUIDL = [this](TZnCommand* ACmd, int32_t AMsgNo) {
      std::lock_guard<std::mutex> L(FLock);
      if (AMsgNo < 0) {
        for (size_t I = 0; I < FMessages.size(); ++I) {
          if (!FMessages[I].Deleted) ACmd->Response().Add(std::to_string(I + 1) + " uid-" + std::to_string(I + 1));
        }
        return;
      }
      Find(AMsgNo);
      ACmd->Reply().SetReply("+OK", std::to_string(AMsgNo) + " uid-" + std::to_string(AMsgNo));
    };
    AServer.OnRetrieve = [this](TZnCommand* ACmd, int32_t AMsgNo) {
      std::lock_guard<std::mutex> L(FLock);
      const TMsg& M = Find(AMsgNo);
      ACmd->Reply().SetReply("+OK", std::to_string(M.Text.size()) + " octets");
      ACmd->Response().SetText(M.Text);
    };
    AServer.OnTop = [this](TZnCommand* ACmd, int32_t AMsgNo, int32_t ALines) {
      {
        std::lock_guard<std::mutex> L(FLock);
        TopCalls.push_back(std::to_string(AMsgNo) + "/" + std::to_string(ALines));
        TStringList LAll;
        LAll.SetText(Find(AMsgNo).Text);
        bool LInBody = false;
        int32_t LBodyLines = 0;
        for (int I = 0; I < LAll.Count(); ++I) {
          // The count starts after the blank line, so headers are free: with ALines 1 the first
          // message gives its headers, the blank line and "Hello".
          if (LInBody && LBodyLines++ >= ALines) break;
          ACmd->Response().Add(LAll.Get(I));
          if (LAll.Get(I).empty()) LInBody = true;
        }
      }
    };
    AServer.OnDelete = [this](TZnCommand*, int32_t AMsgNo) {
      std::lock_guard<std::mutex> L(FLock);
      Find(AMsgNo).Pending = true;
    };
    AServer.OnReset = [this](TZnCommand*) {
      std::lock_guard<std::mutex> L(FLock);
      for (TMsg& M : FMessages) M.Pending = false;
    };
    AServer.OnQuit = [this](TZnCommand*) {
      std::lock_guard<std::mutex> L(FLock);
      // Earlier deletions are kept, whichever session made them.
      for (TMsg& M : FMessages) M.Deleted = M.Deleted || M.Pending;
      ++Quits;
    };
  }

  std::string PasswordOf(const std::string& AUser) const {
    if (AUser == "alice") return "secret";
    if (AUser == "bob") return "hunter2";
    return std::string();
  }
  /// The AuthUser seen by the last STAT.
  std::string StatUser() {
    std::lock_guard<std::mutex> L(FLock);
    return FStatUser;
  }
  std::vector<std::string> Tops() {
    std::lock_guard<std::mutex> L(FLock);
    return TopCalls;
  }

  // Atomic, so that tests can poll it without the lock.
  std::atomic<int> Quits{0};

private:
  struct TMsg {
    std::string Text;
    bool Deleted;
    bool Pending = false;
  };
  TMsg& Find(int32_t AMsgNo) {
    // The range is checked before the element is read: with two messages, number 3 fails without
    // touching FMessages[2]. The caller holds FLock for as long as it uses the reference.
    if (AMsgNo < 1 || static_cast<size_t>(AMsgNo) > FMessages.size() || FMessages[AMsgNo - 1].Deleted)
      EZnException::Toss("No such message");
    return FMessages[AMsgNo - 1];
  }
  void NoteUser(TZnCommand* ACmd) {
    auto* LContext = dynamic_cast<TZnPOP3ServerContext*>(ACmd->Context());
    std::lock_guard<std::mutex> L(FLock);
    FStatUser = LContext ? LContext->AuthUser() : "?";
  }

  std::mutex FLock;
  std::vector<TMsg> FMessages;
  std::vector<std::string> TopCalls;
  std::string FStatUser;
};

}  // namespace ZnTest
