/*
 * Answers a news server's events from a fixed list of articles in memory, so that tests can
 * predict each reply. Serve assigns the handlers: some fill in the reference arguments they
 * receive, others write lines straight to the context's connection. Message number N is the
 * article at index N - 1 throughout. Handlers that capture the spool need it to outlive the
 * server, and Articles is read without a lock, so it must not change while the server runs.
 * Recorded calls and posted articles are guarded by FLock, as tests read them while handlers may
 * still be adding.
 */
#pragma once
// An in-memory news spool served by a TZnNNTPServer on loopback: the group "zarn.test" with
// three articles, the empty group "zarn.empty", users alice/secret (may post) when the login
// is switched on, and a record of what the events were asked.

#include <mutex>
#include <string>
#include <vector>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Protocols/Mail/ZnNNTPServer.h>
#include <Zarn/Rtl/SysUtils.h>

#include "Core/ZnServerFixture.h"

namespace ZnTest {

using namespace Zarn;

// Head holds whole "Name: value" lines with exactly one blank after the colon, which Header relies
// on. Body lines are plain text, with a leading dot not doubled.
struct TNewsArticle {
  std::string Id;
  std::vector<std::string> Head;
  std::vector<std::string> Body;
};

class TNewsSpool {
public:
  std::vector<TNewsArticle> Articles = {
      {"<1@zarn.test>",
       {"From: alice@example.com", "Subject: first", "Newsgroups: zarn.test", "Message-ID: <1@zarn.test>",
        "Date: Fri, 20 Oct 2006 13:45:00 +0000"},
       {"Hello", ".leading dot", "bye"}},
      {"<2@zarn.test>",
       {"From: bob@example.com", "Subject: second", "Newsgroups: zarn.test", "Message-ID: <2@zarn.test>",
        "References: <1@zarn.test>", "Date: Fri, 20 Oct 2006 14:00:00 +0000"},
       {"Reply"}},
      {"<3@zarn.test>",
       {"From: carol@example.com", "Subject: third", "Newsgroups: zarn.test", "Message-ID: <3@zarn.test>",
        "Date: Sat, 21 Oct 2006 09:00:00 +0000"},
       {"Third body"}},
  };

  /// Wires the server's events to this spool (before Active).
  void Serve(TZnNNTPServer& AServer, bool ALogin = false) {
    AddLoopbackBinding(AServer);
    if (ALogin) {
      AServer.OnAuth = [](TZnNNTPContext* AThread, bool& VAccept) {
        VAccept = AThread->AuthUser() == "alice" && AThread->AuthPassword() == "secret";
      };
    }
    // An unknown group leaves the arguments as the server passed them; the empty group sets
    // VExists alone.
    AServer.OnSelectGroup = [](TZnNNTPContext*, const std::string& AGroup, int32_t& VCount, int32_t& VFirst,
                               int32_t& VLast, bool& VExists) {
      if (AGroup == "zarn.test") {
        VCount = 3, VFirst = 1, VLast = 3, VExists = true;
      } else if (AGroup == "zarn.empty") {
        VExists = true;
      }
    };
    AServer.OnListGroups = [](TZnContext* AContext) {
      // The order is name, last number, first number, posting flag, so "3 1" means articles 1 to
      // 3.
      AContext->Connection()->IOHandler()->WriteLn("zarn.test 3 1 y");
      AContext->Connection()->IOHandler()->WriteLn("zarn.empty 0 1 n");
    };
    AServer.OnCheckMsgNo = [this](TZnNNTPContext*, int32_t AMsgNo, std::string& VMsgID) {
      if (Valid(AMsgNo)) VMsgID = Articles[AMsgNo - 1].Id;
    };
    AServer.OnCheckMsgID = [this](TZnNNTPContext*, const std::string& AMsgID, int32_t& VMsgNo) {
      for (size_t I = 0; I < Articles.size(); ++I)
        if (Articles[I].Id == AMsgID) VMsgNo = static_cast<int32_t>(I) + 1;
    };
    AServer.OnArticleByNo = [this](TZnNNTPContext* AThread, int32_t AMsgNo) { Write(AThread, AMsgNo, true, true); };
    AServer.OnHeadByNo = [this](TZnNNTPContext* AThread, int32_t AMsgNo) { Write(AThread, AMsgNo, true, false); };
    AServer.OnBodyByNo = [this](TZnNNTPContext* AThread, int32_t AMsgNo) { Write(AThread, AMsgNo, false, true); };
    AServer.OnStatMsgNo = [this](TZnNNTPContext*, int32_t& AMsgNo, std::string& VMsgID) {
      if (Valid(AMsgNo)) VMsgID = Articles[AMsgNo - 1].Id;
    };
    AServer.OnNextArticle = [this](TZnNNTPContext*, int32_t& AMsgNo, std::string& VMsgID) {
      Note("next " + std::to_string(AMsgNo));
      // Moves the number and the ID together: from 1, Valid(2) holds, AMsgNo becomes 2 and
      // Articles[1] is taken. From 3 both stay unchanged.
      if (Valid(AMsgNo + 1)) VMsgID = Articles[++AMsgNo - 1].Id;
    };
    AServer.OnPrevArticle = [this](TZnNNTPContext*, int32_t& AMsgNo, std::string& VMsgID) {
      if (Valid(AMsgNo - 1)) VMsgID = Articles[--AMsgNo - 1].Id;
    };
    AServer.OnCheckListGroup = [](TZnNNTPContext*, const std::string& AGroup, bool& VCanJoin, int32_t& VFirst) {
      VCanJoin = AGroup == "zarn.test";
      VFirst = 1;
    };
    AServer.OnListGroup = [this](TZnContext* AContext) {
      for (size_t I = 1; I <= Articles.size(); ++I) AContext->Connection()->IOHandler()->WriteLn(std::to_string(I));
    };
    AServer.OnXOver = [this](TZnNNTPContext* AThread, int32_t AFirst, int32_t ALast) {
      Note("xover " + std::to_string(AFirst) + " " + std::to_string(ALast));
      // A negative last number stands for an open range and is replaced by the last article. The
      // note above keeps the value as it was received.
      const int32_t LLast = ALast < 0 ? static_cast<int32_t>(Articles.size()) : ALast;
      for (int32_t N = AFirst; N <= LLast; ++N) {
        // Numbers without an article are skipped: a range of 2 to 9 writes articles 2 and 3.
        if (Valid(N)) AThread->Connection()->IOHandler()->WriteLn(OverviewLine(N));
      }
    };
    AServer.OnXHdr = [this](TZnNNTPContext* AThread, const std::string& AHeader, int32_t AFirst, int32_t ALast,
                            const std::string& AMsgID) {
      Note("xhdr " + AHeader + " " + std::to_string(AFirst) + " " + std::to_string(ALast) + " " + AMsgID);
      for (int32_t N = AFirst; N <= ALast; ++N) {
        if (Valid(N)) AThread->Connection()->IOHandler()->WriteLn(std::to_string(N) + " " + Header(N, AHeader));
      }
    };
    AServer.OnListNewGroups = [this](TZnNNTPContext* AThread, TDateTime ADate, const std::string& ADistributions) {
      Note("newgroups " + FormatDateTime("yyyy-mm-dd hh:nn:ss", ADate) + " [" + ADistributions + "]");
      AThread->Connection()->IOHandler()->WriteLn("zarn.new 1 1 y");
    };
    AServer.OnPost = [this](TZnNNTPContext* AThread, bool& VPostOk, std::string& VErrorText) {
      TStringList LLines;
      // Reads the whole article before deciding, since unread lines of a refused one would be
      // taken for commands. It also happens before the lock, so a slow sender does not block
      // Calls() or Posted().
      AThread->Connection()->IOHandler()->Capture(&LLines);
      std::lock_guard<std::mutex> L(FLock);
      FPosted.push_back(LLines.Text());
      // Refused articles are recorded too; the refusal needs this exact line.
      VPostOk = LLines.IndexOf("Subject: reject me") < 0;
      if (!VPostOk) VErrorText = "no thanks";
    };
    AServer.OnIHaveCheck = [this](TZnNNTPContext*, const std::string& AMsgID, bool& VAccept) {
      Note("ihave " + AMsgID);
      // Only the first article's ID counts as already held.
      VAccept = AMsgID != Articles[0].Id;
    };
    // Copies the handler, so OnPost has to be assigned first. IHAVE articles therefore land in
    // Posted() as well.
    AServer.OnIHavePost = AServer.OnPost;
  }

  // Builds the eight tab-separated overview fields. For article 1 the byte count is an invented
  // 100 + 1 = 101 and the line count is its 3 body lines; a missing References header leaves an
  // empty field.
  std::string OverviewLine(int32_t AMsgNo) const {
    return std::to_string(AMsgNo) + "\t" + Header(AMsgNo, "Subject") + "\t" + Header(AMsgNo, "From") + "\t" +
           Header(AMsgNo, "Date") + "\t" + Articles[AMsgNo - 1].Id + "\t" + Header(AMsgNo, "References") + "\t" +
           std::to_string(100 + AMsgNo) + "\t" + std::to_string(Articles[AMsgNo - 1].Body.size());
  }
  std::string Header(int32_t AMsgNo, const std::string& AName) const {
    for (const std::string& H : Articles[AMsgNo - 1].Head) {
      const size_t LColon = H.find(':');
      // For "Subject: first" the colon is at 7, so the value starts at 9, past the blank. Names
      // match whatever their case.
      if (SameText(H.substr(0, LColon), AName)) return H.substr(LColon + 2);
    }
    return std::string();
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> L(FLock);
    return FCalls;
  }
  std::vector<std::string> Posted() {
    std::lock_guard<std::mutex> L(FLock);
    return FPosted;
  }

private:
  bool Valid(int32_t AMsgNo) const { return AMsgNo >= 1 && AMsgNo <= static_cast<int32_t>(Articles.size()); }
  void Note(const std::string& ACall) {
    std::lock_guard<std::mutex> L(FLock);
    FCalls.push_back(ACall);
  }
  // Indexes Articles directly, so AMsgNo must already be known to be valid. The blank separator
  // line is written only when both head and body are asked for.
  void Write(TZnNNTPContext* AThread, int32_t AMsgNo, bool AHead, bool ABody) {
    TStringList LLines;
    if (AHead) {
      for (const std::string& H : Articles[AMsgNo - 1].Head) LLines.Add(H);
    }
    if (AHead && ABody) LLines.Add("");
    if (ABody) {
      for (const std::string& B : Articles[AMsgNo - 1].Body) LLines.Add(B);
    }
    AThread->Connection()->WriteRFCStrings(&LLines);
  }

  std::mutex FLock;
  std::vector<std::string> FCalls;
  std::vector<std::string> FPosted;
};

}  // namespace ZnTest
