#pragma once
// The Telnet client (RFC 854) for terminal-like programs. After Connect a reader thread
// collects what the server sends, answers the server's option negotiation itself (echo,
// terminal type, end of record), strips the Telnet commands and hands the remaining text to
// OnDataAvailable: on the main thread (through Synchronize, so the program pumps the main
// thread's queue) unless ThreadedEvent is set. The program sends keystrokes with SendCh.
//
// Telnet travels in clear, passwords typed at a login prompt included.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/Core/ZnThread.h>

namespace Zarn {

ZN_EXCEPTION_CLASS(EZnTelnetError, EZnException);
ZN_EXCEPTION_CLASS(EZnTelnetClientConnectError, EZnTelnetError);
ZN_EXCEPTION_CLASS(EZnTelnetServerOnDataAvailableIsNil, EZnTelnetError);

/// Telnet command bytes and options.
inline constexpr uint8_t TNC_IAC = 255;
inline constexpr uint8_t TNC_DONT = 254;
inline constexpr uint8_t TNC_DO = 253;
inline constexpr uint8_t TNC_WONT = 252;
inline constexpr uint8_t TNC_WILL = 251;
inline constexpr uint8_t TNC_SB = 250;
inline constexpr uint8_t TNC_SE = 240;
inline constexpr uint8_t TNO_ECHO = 1;
inline constexpr uint8_t TNO_TERMTYPE = 24;
inline constexpr uint8_t TNO_EOR = 25;

/// AData as Telnet data on the wire: each byte 255 doubled (IAC IAC), so that the peer
/// never reads it as the start of a command.
std::string ZnTelnetEscapeData(const std::string& AData);

enum TZnTelnetState {
  tnsDATA,
  tnsIAC,
  tnsIAC_SB,
  tnsIAC_WILL,
  tnsIAC_DO,
  tnsIAC_WONT,
  tnsIAC_DONT,
  tnsIAC_SBIAC,
  tnsIAC_SBDATA,
  tnsSBDATA_IAC
};

enum TZnTelnetCommand { tncNoLocalEcho, tncLocalEcho, tncEcho };

class TZnTelnet;

using TZnTelnetCommandEvent = std::function<void(TZnTelnet* ASender, TZnTelnetCommand AStatus)>;
using TZnTelnetDataAvailEvent = std::function<void(TZnTelnet* ASender, const std::string& ABuffer)>;

/// Reads and negotiates for one client while it is connected.
class TZnTelnetReadThread : public TZnThread {
public:
  explicit TZnTelnetReadThread(TZnTelnet* AClient);

protected:
  void Run() override;

private:
  TZnTelnet* FClient;
};

class TZnTelnet : public TZnTCPClientCustom {
public:
  /// Port 23, Terminal "dumb", ThreadedEvent False.
  explicit TZnTelnet(TComponent* AOwner = nullptr);
  /// Disconnects first.
  ~TZnTelnet() override;

  const std::string& Terminal() const { return FTerminal; }
  void SetTerminal(const std::string& AValue) { FTerminal = AValue; }
  bool ThreadedEvent() const { return FThreadedEvent.load(); }
  void SetThreadedEvent(bool AValue) { FThreadedEvent.store(AValue); }
  TZnTelnetState State() const { return FState; }

  /// Connects, fires OnConnect and starts the reader thread. A failure after the connect
  /// itself disconnects and raises EZnTelnetClientConnectError "server not responding".
  void Connect() override;
  using TZnTCPClientCustom::Connect;
  /// Stops the reader thread, disconnects and fires OnDisconnect; waits for the thread,
  /// unless called from within one of the client's own events (which run on it, or while
  /// it waits), when the thread ends by itself and is reaped later.
  void Disconnect(bool ANotifyPeer) override;
  using TZnTCPClientCustom::Disconnect;

  /// One keystroke; nothing when not connected. CR goes out as CR LF until the server has
  /// sent a Telnet command, as a bare CR afterwards; the byte 255 as IAC IAC.
  void SendCh(char ACh);
  /// Writes AText when connected and empties it. Every write of the client holds one lock,
  /// so negotiation answers from the reader never interleave with keystrokes.
  virtual void SendNegotiationResp(std::string& AText);
  /// Walks the server's bytes: answers options, strips commands and delivers the plain data
  /// through DoOnDataAvailable. The state, subnegotiations included, carries over from one
  /// call to the next.
  void Negotiate(const std::string& AData);

  TZnTelnetCommandEvent OnTelnetCommand;
  TZnTelnetDataAvailEvent OnDataAvailable;
  TNotifyEvent OnConnect;
  TNotifyEvent OnDisconnect;

protected:
  /// Raises EZnTelnetServerOnDataAvailableIsNil "OnDataAvailable event is nil." without a
  /// handler.
  virtual void DoOnDataAvailable(const std::string& ABuffer);
  virtual void DoTelnetCommand(TZnTelnetCommand AStatus);

private:
  friend class TZnTelnetReadThread;

  void Answer(uint8_t AVerb, uint8_t AOption);
  void AnswerOption(uint8_t AReceived, uint8_t AOption);
  void HandleSubnegotiation();
  /// Waits for and frees a reader thread that has been asked to end.
  void ReapThread();

  std::string FTerminal = "dumb";
  std::atomic<bool> FThreadedEvent{false};
  std::atomic<bool> FSentIAC{false};
  TZnTelnetState FState = tnsDATA;
  // The subnegotiation being read: its option and data (at most 1024 bytes kept).
  uint8_t FSBOption = 0;
  std::string FSBData;
  // The last WILL/WONT (server's side) and DO/DONT (our side) received for each option:
  // a repeat of the request in force is not answered, so that two peers never loop.
  std::array<uint8_t, 256> FHisRequest{};
  std::array<uint8_t, 256> FOurRequest{};
  std::recursive_mutex FWriteLock;
  std::unique_ptr<TZnTelnetReadThread> FThread;
};

}  // namespace Zarn
