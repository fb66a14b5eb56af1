#pragma once
// A command-and-reply peer for client tests, on the scripted loopback peer: it writes a
// greeting, then answers each received line with what AAnswer returns (written as is; ''
// writes nothing) and records the lines. A line for which AAnswer sets AClose ends the
// conversation.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Core/ZnLoopbackPeer.h"

namespace ZnTest {

class TLineScriptPeer {
public:
  using TAnswer = std::function<std::string(const std::string& ALine, bool& AClose)>;

  TLineScriptPeer(std::string AGreeting, TAnswer AAnswer)
      : FGreeting(std::move(AGreeting)), FAnswer(std::move(AAnswer)), FPeer([this](int AFd) { Serve(AFd); }) {}
  int Port() const { return FPeer.Port(); }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> L(FLock);
    return FLines;
  }

private:
  void Serve(int AFd) {
    if (!FGreeting.empty()) WriteAll(AFd, FGreeting);
    std::string LLine;
    bool LClose = false;
    while (!LClose && ReadLine(AFd, LLine)) {
      {
        std::lock_guard<std::mutex> L(FLock);
        FLines.push_back(LLine);
      }
      const std::string LAnswer = FAnswer(LLine, LClose);
      if (!LAnswer.empty()) WriteAll(AFd, LAnswer);
    }
  }

  std::string FGreeting;
  TAnswer FAnswer;
  std::mutex FLock;
  std::vector<std::string> FLines;
  TLoopbackPeer FPeer;  // last: its thread uses the members above
};

}  // namespace ZnTest
