#pragma once
// The Telnet server: greets each client, optionally runs a user name and password dialogue
// through OnAuthentication, then leaves the connection to OnExecute. It negotiates nothing
// of its own beyond the echo switch around the password and an OnNegotiate hook.
//
// Telnet travels in clear: user names and passwords included. The login dialogue reads
// through a Telnet-aware line reader, so that clients' option negotiation and their
// line ends (CR LF, CR NUL, a lone CR, LF) never end up in the names.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <Zarn/Core/ZnContext.h>
#include <Zarn/Core/ZnCustomTCPServer.h>
#include <Zarn/Protocols/LineServices/ZnTelnet.h>

namespace Zarn {

/// What the client entered at the login prompts.
class TTelnetData : public TObject {
public:
  std::string Username;
  std::string Password;
};

class TZnTelnetPeerContext : public TZnContext {
public:
  TZnTelnetPeerContext(TZnTCPConnection* AConnection, TZnYarn* AYarn, TThreadList* AList = nullptr);
  TTelnetData& TelnetData() { return *FTelnetData; }

private:
  std::unique_ptr<TTelnetData> FTelnetData;
};

/// One line from a Telnet client, a byte at a time: Telnet commands are taken out (IAC IAC
/// gives one 255), the client's option requests are refused (DO with WONT, WILL with DONT)
/// except for options this side asked for, each at most once, and a line ends at CR LF,
/// CR NUL, a lone CR or LF. Backspace and DEL erase, a tab goes to the next multiple of 8.
/// Lines are cut at 1024 characters (the rest, up to the line's end, is dropped). The echo
/// goes out as Telnet data (255 doubled).
class TZnTelnetLineReader {
public:
  using TReadByte = std::function<uint8_t()>;
  using TWrite = std::function<void(const std::string&)>;

  TZnTelnetLineReader(TReadByte AReadByte, TWrite AWrite);

  /// The next line; echoed when AEcho (each character as AMask when not empty), with a
  /// CR LF at its end.
  std::string ReadLine(bool AEcho = true, const std::string& AMask = std::string());
  /// This side asked for AOption to be on its side (WILL): the client's DO or DONT for it
  /// is an answer, not a request.
  void Asked(uint8_t AOption) { FAsked[AOption] = true; }
  /// The last line ended at a CR whose LF or NUL (if the client sends one) is still to come.
  bool EndsAfterCR() const { return FSkipAfterCR; }
  /// The client answered DO to this side's WILL for AOption (and no DONT since).
  bool Agreed(uint8_t AOption) const { return FAgreed[AOption]; }

private:
  void Command(uint8_t AVerb);

  TReadByte FReadByte;
  TWrite FWrite;
  bool FSkipAfterCR = false;
  std::array<bool, 256> FAsked{};
  std::array<bool, 256> FAgreed{};
  std::array<bool, 256> FRefusedWill{};
  std::array<bool, 256> FRefusedDo{};
};

using TAuthenticationEvent = std::function<void(TZnContext* AContext, const std::string& AUsername,
                                                const std::string& APassword, bool& AAuthenticated)>;
using TZnTelnetNegotiateEvent = std::function<void(TZnContext* AContext)>;

class TZnTelnetServer : public TZnCustomTCPServer {
public:
  /// DefaultPort 23, LoginAttempts 3, LoginMessage "Zarn Telnet Server".
  explicit TZnTelnetServer(TComponent* AOwner = nullptr);
  ~TZnTelnetServer() override;

  int32_t LoginAttempts() const { return FLoginAttempts; }
  void SetLoginAttempts(int32_t AValue) { FLoginAttempts = AValue; }
  const std::string& LoginMessage() const { return FLoginMessage; }
  void SetLoginMessage(const std::string& AValue) { FLoginMessage = AValue; }

  /// AUsername and APassword as the client entered them (the password in clear).
  TAuthenticationEvent OnAuthentication;
  TZnTelnetNegotiateEvent OnNegotiate;

  /// Raises EZnException "No authentication handler has been specified." without
  /// OnAuthentication.
  virtual bool DoAuthenticate(TZnContext* AContext, const std::string& AUsername, const std::string& APassword);

protected:
  /// The greeting and the login dialogue; a failure is written to the client as a line
  /// and the connection closes. After a login the client's answers to the echo
  /// negotiation around the password (and the LF or NUL after the password's CR) are taken
  /// off, waiting for them up to 2 s, so that OnExecute reads the client's text only.
  void DoConnect(TZnContext* AContext) override;
  /// OnExecute only for a client still connected: one whose login failed never gets there.
  bool DoExecute(TZnContext* AContext) override;
  virtual void DoNegotiate(TZnContext* AContext);

private:
  // Takes the client's late answers off the input (see DoConnect).
  static void TakeAnswersBeforeExecute(TZnIOHandler& AIOHandler, bool AAfterCR, bool AAnswerDue);

  int32_t FLoginAttempts = 3;
  std::string FLoginMessage;
};

}  // namespace Zarn
