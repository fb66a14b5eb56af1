#pragma once
// A TCP port mapper: every accepted client gets one outbound connection to a fixed target
// (MappedHost:MappedPort), and bytes move both ways until both sides have closed. The
// events let the program watch or rewrite the traffic: OnExecute sees each block from the
// client and OnOutboundData each block from the target, as the context's RelayText, which
// the handler may replace (an emptied text still goes out, as nothing).
//
// Events, in the order they fire on the connection's thread: OnBeforeConnect, OnConnect
// (target set, not yet connected), OnOutboundConnect (with the exception when the connect
// failed; the client is then dropped), OnExecute / OnOutboundData per block,
// OnOutboundDisconnect (the target connection ended; the client is then dropped),
// OnDisconnect.
//
// When one side closes its sending direction, what it sent is still delivered, writing
// towards the other side is shut down and the other direction goes on until it closes too:
// a client that sends a request and shuts down writing still gets the whole answer.
//
// Bytes that arrived from the client before the target was connected go to the target
// right after the connect.
//
// A destination that takes no more for the moment never stops the other direction: its
// block waits, and while it does that direction reads nothing more (so each side is
// throttled by its own reader, and two peers that only read while they can write, an echo
// for one, cannot lock the relay).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <Zarn/Core/ZnContext.h>
#include <Zarn/Core/ZnCustomTCPServer.h>
#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/System/ZnStack.h>

namespace Zarn {

class TZnIOHandlerSocket;
class TZnMappedPortTCP;

/// Disconnects AConnection (nullptr: nothing); a failure is swallowed, the connection going
/// anyway. For the mapped ports' ends of connections.
void ZnDisconnectQuietly(TZnTCPConnection* AConnection);
/// AHandler exists and holds an open socket.
bool ZnSocketOpen(TZnIOHandlerSocket* AHandler);

/// (AContext, AException): after the outbound connect; AException is nullptr on success.
using TZnMappedPortOutboundConnectEvent = std::function<void(TZnContext* AContext, const Exception* AException)>;

/// One accepted client of a mapped port and its outbound connection.
class TZnMappedPortContext : public TZnContext {
public:
  TZnMappedPortContext(TZnTCPConnection* AConnection, TZnYarn* AYarn, TThreadList* AList = nullptr);
  ~TZnMappedPortContext() override;

  /// The outbound connection; nullptr until OutboundConnect makes it.
  TZnTCPClient* OutboundClient() const { return FOutboundClient.get(); }
  /// The sockets a relay pass waits on to read (the client's, then the target's; a wait
  /// keeps the ready ones), and the readable ones when a wait reports them apart.
  TZnSocketList* ReadList() const { return FReadList.get(); }
  TZnSocketList* DataAvailList() const { return FDataAvailList.get(); }
  /// The sockets a relay pass waits on to write (a block is waiting for room).
  TZnSocketList* WriteList() const { return FWriteList.get(); }
  /// The bytes moving through the relay now; the data events may replace them.
  const std::string& RelayText() const { return FRelayText; }
  void SetRelayText(std::string AValue) { FRelayText = std::move(AValue); }
  /// ms for the outbound connect; -1: no limit.
  int32_t OutboundConnectTimeout() const { return FOutboundConnectTimeout; }
  void SetOutboundConnectTimeout(int32_t AValue) { FOutboundConnectTimeout = AValue; }
  /// The server that accepted the client (set by ContextCreated).
  TZnMappedPortTCP* Server() const { return FServer; }

  /// Connects to the fixed target and relays what already waits on either side.
  virtual void OutboundConnect();

protected:
  friend class TZnMappedPortTCP;

  /// Makes the outbound client for MappedHost:MappedPort (no connect).
  void CreateOutboundClient();
  /// The client's I/O handler, the target's.
  TZnIOHandlerSocket* ClientHandler() const;
  TZnIOHandlerSocket* TargetHandler() const;
  /// Moves each side's buffered input to the other (OnExecute / OnOutboundData on the way).
  void RelayBuffered();
  /// Disconnects the client's connection, quietly (it may be gone already).
  void DropClient();

  std::unique_ptr<TZnTCPClient> FOutboundClient;
  std::unique_ptr<TZnSocketList> FReadList;
  std::unique_ptr<TZnSocketList> FDataAvailList;
  std::unique_ptr<TZnSocketList> FWriteList;
  std::string FRelayText;
  int32_t FOutboundConnectTimeout = -1;
  TZnMappedPortTCP* FServer = nullptr;
  // Per direction (0: client to target, 1: target to client): the source still delivers
  // data, and the bytes the destination has not taken yet (from FUnsent[d] on).
  bool FOpen[2] = {true, true};
  std::string FPending[2];
  size_t FUnsent[2] = {0, 0};
};

class TZnMappedPortTCP : public TZnCustomTCPServer {
public:
  /// The most a relay pass reads from one ready side (more when a handler's
  /// RecvBufferSize is larger).
  static constexpr int32_t RelayBlockSize = 131072;
  /// ms a relay pass waits before it looks whether the server is stopping.
  static constexpr int32_t RelayWaitRound = 1000;

  explicit TZnMappedPortTCP(TComponent* AOwner = nullptr);
  ~TZnMappedPortTCP() override;

  const std::string& MappedHost() const { return FMappedHost; }
  void SetMappedHost(const std::string& AValue) { FMappedHost = AValue; }
  int32_t MappedPort() const { return FMappedPort; }
  void SetMappedPort(int32_t AValue) { FMappedPort = AValue; }

  // OnBeforeConnect, OnConnect, OnExecute and OnDisconnect are the server's own fields
  // (TZnCustomTCPServer), fired at the moments said above.
  TZnMappedPortOutboundConnectEvent OnOutboundConnect;
  TZnServerThreadEvent OnOutboundData;
  TZnServerThreadEvent OnOutboundDisconnect;

  // The relay's steps, each firing its event when assigned.
  virtual void DoLocalClientConnect(TZnContext* AContext);
  virtual void DoLocalClientData(TZnContext* AContext);
  virtual void DoOutboundClientConnect(TZnContext* AContext, const Exception* AException);
  virtual void DoOutboundClientData(TZnContext* AContext);
  /// OnOutboundDisconnect, then the client's connection is closed.
  virtual void DoOutboundDisconnect(TZnContext* AContext);

protected:
  void ContextCreated(TZnContext* AContext) override;
  /// The outbound connection (OnBeforeConnect has fired), then the relay's read list.
  void DoConnect(TZnContext* AContext) override;
  /// One relay pass; False once both directions have ended.
  bool DoExecute(TZnContext* AContext) override;
  /// OnDisconnect, then the outbound connection is closed.
  void DoDisconnect(TZnContext* AContext) override;

private:
  std::string FMappedHost;
  int32_t FMappedPort = 0;
};

}  // namespace Zarn
