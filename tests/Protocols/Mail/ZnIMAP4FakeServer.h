#pragma once
// A scripted IMAP4 server for the client tests: it sends a greeting, hands every command
// line it reads to a script (or to its default answers), and records the lines. Plain POSIX
// over the loopback peer, so that it shares no code with the library under test.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Core/ZnLoopbackPeer.h"
#include "Support/ZnTestSupport.h"

namespace ZnTest {

/// A scripted IMAP4 server: sends Greeting, then hands every line it reads to Respond,
/// which writes what it likes (the tag of the line is passed apart) and returns false to
/// end the connection. Lines are recorded. By default it knows CAPABILITY, LOGIN, NOOP and
/// LOGOUT.
class TFakeIMAP {
public:
  std::string Greeting = "* OK fake ready\r\n";
  std::string Capabilities = "IMAP4rev1 AUTH=PLAIN AUTH=CRAM-MD5";
  std::function<bool(int AFd, const std::string& ATag, const std::string& ALine)> Respond;

  TFakeIMAP() : FPeer([this](int AFd) { Serve(AFd); }) {}

  int Port() const { return FPeer.Port(); }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> L(FLock);
    return FLines;
  }
  void Record(const std::string& ALine) {
    std::lock_guard<std::mutex> L(FLock);
    FLines.push_back(ALine);
  }
  static std::string TagOf(const std::string& ALine) { return ALine.substr(0, ALine.find(' ')); }
  static std::string VerbOf(const std::string& ALine) {
    const size_t A = ALine.find(' ');
    if (A == std::string::npos) return std::string();
    const size_t B = ALine.find(' ', A + 1);
    return ALine.substr(A + 1, B == std::string::npos ? std::string::npos : B - A - 1);
  }
  /// The default answers; false for a verb it does not know.
  bool Default(int AFd, const std::string& ATag, const std::string& ALine) {
    const std::string LVerb = VerbOf(ALine);
    if (LVerb == "CAPABILITY") {
      WriteAll(AFd, "* CAPABILITY " + Capabilities + "\r\n" + ATag + " OK done\r\n");
    } else if (LVerb == "LOGIN" || LVerb == "NOOP") {
      WriteAll(AFd, ATag + " OK " + LVerb + " done\r\n");
    } else if (LVerb == "LOGOUT") {
      WriteAll(AFd, "* BYE bye\r\n" + ATag + " OK LOGOUT done\r\n");
    } else {
      WriteAll(AFd, ATag + " BAD unknown\r\n");
    }
    return LVerb != "LOGOUT";
  }

private:
  void Serve(int AFd) {
    WriteAll(AFd, Greeting);
    std::string LLine;
    while (ReadLine(AFd, LLine)) {
      Record(LLine);
      const std::string LTag = TagOf(LLine);
      if (!(Respond ? Respond(AFd, LTag, LLine) : Default(AFd, LTag, LLine))) break;
    }
  }

  std::mutex FLock;
  std::vector<std::string> FLines;
  TLoopbackPeer FPeer;  // last: its thread stops before the fields above go
};

}  // namespace ZnTest
