#pragma once
// A scripted SMTP server for the client tests: it plays canned replies, records every line
// it received (message text apart), and tells whether a message was ended with "." or cut
// off by the client closing the connection. Plain POSIX over the loopback peer, so that it
// shares no code with the library under test.

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Core/ZnLoopbackPeer.h"
#include "Support/ZnTestSupport.h"

namespace ZnTest {

class TFakeSMTP {
public:
  std::string Greeting = "220 fake.test ESMTP";
  std::vector<std::string> EhloReply = {"250-fake.test hello", "250-PIPELINING", "250 8BITMIME"};
  std::string MailReply = "250 2.1.0 sender ok";
  std::string RsetReply = "250 2.0.0 reset";
  /// By the address between the brackets; others get "250 2.1.5 ok".
  std::map<std::string, std::string> RcptReplies;
  std::string DataReply = "354 go ahead";
  std::string EndReply = "250 2.0.0 queued";
  std::string StartTLSReply = "454 4.7.0 TLS not available";
  std::string QuitReply = "221 2.0.0 bye";
  /// Replies to AUTH and what follows it, in order; the exchange ends at a non-334 reply.
  std::vector<std::string> AuthReplies = {"334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "235 2.7.0 ok"};
  std::string ExpnReply = "250-first <a@x.test>\r\n250 second <b@x.test>";

  TFakeSMTP() : FPeer([this](int AFd) { Serve(AFd); }) {}

  int Port() const { return FPeer.Port(); }
  /// Waits until ACount connections have been served to their end.
  bool WaitServed(int ACount = 1) const {
    return WaitUntil([&] { return FPeer.Served() >= ACount; }, 20000);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> L(FLock);
    return FLines;
  }
  /// The message texts received, each as its lines after DATA.
  std::vector<std::vector<std::string>> Messages() {
    std::lock_guard<std::mutex> L(FLock);
    return FMessages;
  }
  /// A message was cut off: the connection closed inside DATA.
  bool DataAborted() {
    std::lock_guard<std::mutex> L(FLock);
    return FDataAborted;
  }
  /// The lines that start with APrefix (case ignored).
  std::vector<std::string> LinesStartingWith(const std::string& APrefix) {
    std::vector<std::string> LResult;
    for (const auto& S : Lines())
      if (Upper(S.substr(0, APrefix.size())) == Upper(APrefix)) LResult.push_back(S);
    return LResult;
  }

private:
  static std::string Upper(std::string S) {
    for (char& C : S) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    return S;
  }
  void Reply(int AFd, const std::string& AText) { WriteAll(AFd, AText + "\r\n"); }
  void Record(const std::string& ALine) {
    std::lock_guard<std::mutex> L(FLock);
    FLines.push_back(ALine);
  }
  void Serve(int AFd) {
    Reply(AFd, Greeting);
    std::string LLine;
    while (ReadLine(AFd, LLine)) {
      Record(LLine);
      const std::string LVerb = Upper(LLine.substr(0, 4));
      if (LVerb == "EHLO") {
        // Copies: the test may change a setting as soon as the last line has arrived.
        const std::vector<std::string> LReplies = EhloReply;
        for (const auto& S : LReplies) Reply(AFd, S);
      } else if (LVerb == "HELO") {
        Reply(AFd, "250 fake.test");
      } else if (LVerb == "RSET") {
        Reply(AFd, RsetReply);
      } else if (LVerb == "MAIL") {
        Reply(AFd, MailReply);
      } else if (LVerb == "RCPT") {
        const size_t A = LLine.find('<'), B = LLine.rfind('>');
        const std::string LAddr = A != std::string::npos && B != std::string::npos && B > A ? LLine.substr(A + 1, B - A - 1) : "";
        auto It = RcptReplies.find(LAddr);
        const std::string LReply = It != RcptReplies.end() ? It->second : "250 2.1.5 ok";
        Reply(AFd, LReply);
      } else if (LVerb == "DATA") {
        const std::string LDataReply = DataReply;
        Reply(AFd, LDataReply);
        if (LDataReply.substr(0, 3) != "354") continue;
        std::vector<std::string> LMsg;
        bool LEnded = false;
        while (ReadLine(AFd, LLine)) {
          if (LLine == ".") {
            LEnded = true;
            break;
          }
          LMsg.push_back(LLine);
        }
        {
          std::lock_guard<std::mutex> L(FLock);
          FMessages.push_back(LMsg);
          if (!LEnded) FDataAborted = true;
        }
        if (!LEnded) return;
        Record(".");
        Reply(AFd, EndReply);
      } else if (LVerb == "AUTH") {
        const std::vector<std::string> LReplies = AuthReplies;
        for (const auto& S : LReplies) {
          Reply(AFd, S);
          if (S.substr(0, 3) != "334") break;
          if (!ReadLine(AFd, LLine)) return;
          Record(LLine);
        }
      } else if (Upper(LLine) == "STARTTLS") {
        Reply(AFd, StartTLSReply);
      } else if (LVerb == "EXPN") {
        Reply(AFd, ExpnReply);
      } else if (LVerb == "VRFY") {
        Reply(AFd, "252 2.5.2 maybe <" + LLine.substr(5) + ">");
      } else if (LVerb == "QUIT") {
        Reply(AFd, QuitReply);
        return;
      } else {
        Reply(AFd, "500 5.5.1 unknown command");
      }
    }
  }

  std::mutex FLock;
  std::vector<std::string> FLines;
  std::vector<std::vector<std::string>> FMessages;
  bool FDataAborted = false;
  TLoopbackPeer FPeer;  // last: its thread stops before the fields above go
};

}  // namespace ZnTest
