#pragma once
// A connection: an I/O handler (owned or borrowed) and the command-and-reply conversation of
// line protocols. SendCmd writes a command line and GetResponse reads a reply into
// LastCmdResult, raising the reply's error when its code is not among the allowed ones.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnReplyRFC.h>
#include <Zarn/System/ZnComponent.h>

namespace Zarn {

class TZnIOHandlerSocket;

class TZnTCPConnection : public TZnComponent {
public:
  explicit TZnTCPConnection(TComponent* AOwner = nullptr);
  /// Closes the I/O handler and detaches it (freeing a managed one).
  ~TZnTCPConnection() override;

  // -- Properties

  /// The peer's greeting, a reply of the connection's reply class.
  TZnReply& Greeting();
  /// Copies AValue into Greeting.
  void SetGreeting(const TZnReply& AValue);
  /// The reply read by the last GetResponse.
  TZnReply& LastCmdResult();
  /// The class of Greeting and LastCmdResult (GetReplyClass, asked once).
  const TZnReplyClass& ReplyClass();

  TZnIOHandler* IOHandler() const { return FIOHandler; }
  /// Frees the current handler when it is managed; the new one is not managed, reports its
  /// work through this connection and is forgotten when it is destroyed.
  virtual void SetIOHandler(TZnIOHandler* AValue);
  /// IOHandler when it is a socket handler, else nullptr.
  TZnIOHandlerSocket* Socket() const { return FSocket; }
  /// The connection made its handler itself and frees it.
  bool ManagedIOHandler() const { return static_cast<bool>(FOwnedIOHandler); }
  /// True hands the current handler to the connection's care; False gives it back.
  void SetManagedIOHandler(bool AValue);

  /// The most lines one reply may have (100 000 by default; 0 for no bound). A reply that
  /// runs past it raises EZnReplyRFCTooLong from GetResponse, and the connection, left in the
  /// middle of the reply, is closed: a peer that sends continuation lines without end would
  /// otherwise take all memory, since no read time-out fires while bytes keep coming.
  int32_t MaxReplyLines() const { return FMaxReplyLines; }
  void SetMaxReplyLines(int32_t AValue) { FMaxReplyLines = AValue; }
  static constexpr int32_t DefaultMaxReplyLines = 100000;

  /// Fired after Disconnect closed the I/O handler.
  TNotifyEvent OnDisconnected;

  // -- Connection state

  /// An I/O handler exists and is connected.
  virtual bool Connected();
  /// Raises EZnNotConnected "Not connected." without an I/O handler.
  void CheckConnected();
  /// The I/O handler's disconnect check; without a handler EZnException "Not Connected"
  /// when asked to raise.
  virtual void CheckForGracefulDisconnect(bool ARaiseExceptionIfDisconnected = true);
  /// With ANotifyPeer and a live connection DisconnectNotifyPeer first; then, also when that
  /// failed, an open handler is closed between the Disconnecting and Disconnected statuses.
  virtual void Disconnect(bool ANotifyPeer);
  void Disconnect() { Disconnect(true); }
  /// Makes a handler of ABaseType (the default class when not given), owned by the
  /// connection. EZnException "Cannot change a connected IOHandler." while connected.
  void CreateIOHandler();
  void CreateIOHandler(const TZnIOHandlerClass& ABaseType);

  // -- Commands and replies

  /// Writes AOut (after PrepareCmd) and reads the reply; an empty AResponse accepts any
  /// code. Returns the reply's numeric code.
  virtual int16_t SendCmd(std::string AOut, const std::vector<int16_t>& AResponse);
  int16_t SendCmd(const std::string& AOut, std::initializer_list<int16_t> AResponse) {
    return SendCmd(AOut, std::vector<int16_t>(AResponse));
  }
  /// AResponse -1 accepts any code.
  int16_t SendCmd(const std::string& AOut, int16_t AResponse = -1);
  /// AResponse '' accepts any code; otherwise the code must match it, case ignored.
  std::string SendCmd(std::string AOut, const std::string& AResponse);
  /// Reads one reply into LastCmdResult.
  virtual void GetInternalResponse();
  virtual int16_t GetResponse(const std::vector<int16_t>& AAllowedResponses);
  int16_t GetResponse(std::initializer_list<int16_t> AAllowedResponses) {
    return GetResponse(std::vector<int16_t>(AAllowedResponses));
  }
  /// Exactly AAllowedResponse is accepted.
  int16_t GetResponse(int16_t AAllowedResponse);
  virtual std::string GetResponse(const std::string& AAllowedResponse);
  /// AResponse when it is one of AAllowedResponses (or the list is empty); otherwise
  /// RaiseExceptionForLastCmdResult.
  virtual int16_t CheckResponse(int16_t AResponse, const std::vector<int16_t>& AAllowedResponses);
  virtual std::string CheckResponse(const std::string& AResponse, const std::string& AAllowedResponse);
  /// Raises LastCmdResult's own error.
  virtual void RaiseExceptionForLastCmdResult();
  /// An E carrying the whole text of LastCmdResult.
  template <class E>
  [[noreturn]] void RaiseExceptionForLastCmdResult() {
    throw E(ZnJoinReplyLines(LastCmdResult().Text()));
  }

  /// Each name=value line as "name: value", then an empty line, in one write buffer.
  void WriteHeader(TStrings* AHeader);
  /// The lines with leading dots doubled and the terminating ".".
  void WriteRFCStrings(TStrings* AStrings);

  // Handlers that pass another component's work events on to this connection's.
  void WorkBeginEvent(TObject* ASender, TWorkMode AWorkMode, int32_t ACount);
  void WorkEvent(TObject* ASender, TWorkMode AWorkMode, int32_t ACount);
  void WorkEndEvent(TObject* ASender, TWorkMode AWorkMode);

protected:
  virtual void DoOnDisconnected();
  /// TZnReplyRFC; protocol clients return their own reply class.
  virtual TZnReplyClass GetReplyClass() const;
  /// Runs on every command line before it is sent.
  virtual void PrepareCmd(std::string& ACmd);
  /// Protocol clients send their goodbye command here.
  virtual void DisconnectNotifyPeer();
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  void MakeReplies();

  std::unique_ptr<TZnReply> FGreeting;
  TZnIOHandler* FIOHandler = nullptr;
  std::unique_ptr<TZnIOHandler> FOwnedIOHandler;  // FIOHandler when it is managed
  std::unique_ptr<TZnReply> FLastCmdResult;
  TZnIOHandlerSocket* FSocket = nullptr;
  TZnReplyClass FReplyClass;
  int32_t FMaxReplyLines = DefaultMaxReplyLines;
};

}  // namespace Zarn
