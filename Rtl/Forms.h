#pragma once
// The application's message pump. A program with an event loop of its own hooks it in with
// SetMessageHook; blocking calls made with an active anti-freeze pump it while they wait.

#include <functional>

namespace Zarn {

class TApplication {
public:
  /// Handles every pending message: calls queued for the main thread, then the program's
  /// hook (asked to process everything).
  void ProcessMessages();
  /// Handles one pending message, if any.
  void HandleMessage();
  /// Whether a message is waiting (looked at without taking it).
  bool MessagePending() const;
  /// The program's event loop: AProcess(true) handles all pending messages, AProcess(false)
  /// one; APending tells whether any is waiting. Either may be empty.
  void SetMessageHook(std::function<void(bool AAll)> AProcess, std::function<bool()> APending);

private:
  std::function<void(bool)> FProcess;
  std::function<bool()> FPending;
};

/// The process's application object.
TApplication& Application();

}  // namespace Zarn
