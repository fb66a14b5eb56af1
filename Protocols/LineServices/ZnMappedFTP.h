#pragma once
// An FTP-aware port mapper in front of one FTP server (MappedHost:MappedPort). The control
// connection is relayed line by line; the client's PORT and PASV are answered by the relay,
// which carries every data connection itself on a data thread, so that client and server
// never connect to each other. OutboundDcMode says how the relay opens data connections to
// the server: as the client did (fdcmClient), always PORT, or always PASV.
//
// Neither side steers the relay elsewhere:
// - a client's PORT must name the client's own control address and a port from 1024, with
//   every field a decimal 0-255; anything else is answered "501 Illegal PORT command.";
// - from the server's 227 reply only the port is taken: the relay connects to the address
//   its control connection reached;
// - every listener the relay opens binds the local address of the control connection it
//   serves and accepts only the peer it waits for (the client's or the server's control
//   address); others are closed and the wait goes on, for at most DataAcceptTimeout;
// - EPSV and EPRT are answered "502 Command not implemented.", so that clients use PASV and
//   PORT.
// A PORT or PASV prepares one data thread, which the next data command (RETR, LIST, NLST,
// STOU, APPE, STOR, MLSD) starts; a prepared thread that no data command starts is freed,
// with its listeners, by the next PORT or PASV and at disconnect. A data command without a
// PORT or PASV before it is only relayed.

#include <cstdint>
#include <memory>
#include <string>

#include <Zarn/Core/ZnThread.h>
#include <Zarn/Protocols/LineServices/ZnMappedPortTCP.h>

namespace Zarn {

class TZnMappedFtpDataThread;

enum TZnMappedFtpOutboundDcMode { fdcmClient, fdcmPort, fdcmPasv };

class TZnMappedFtpContext : public TZnMappedPortContext {
public:
  TZnMappedFtpContext(TZnTCPConnection* AConnection, TZnYarn* AYarn, TThreadList* AList = nullptr);
  ~TZnMappedFtpContext() override;

  /// The client's current command (upper-cased) and its parameters.
  const std::string& FtpCommand() const { return FFtpCommand; }
  const std::string& FtpParams() const { return FFtpParams; }
  /// The data addresses of the prepared data connection, client side and server side.
  const std::string& Host() const { return FHost; }
  int32_t Port() const { return FPort; }
  const std::string& OutboundHost() const { return FOutboundHost; }
  int32_t OutboundPort() const { return FOutboundPort; }
  /// The data thread prepared for the next data command; nullptr when none.
  TZnMappedFtpDataThread* DataChannelThread() const { return FDataChannelThread; }

  /// PORT, PASV (answered by the relay), EPSV and EPRT (refused): True, nothing goes to
  /// the server. Every other command: False.
  virtual bool ProcessFtpCommand();
  /// Prepares the server side of the data connection (PASV or PORT towards the server).
  virtual void ProcessOutboundDc(bool APasv);
  /// Starts the prepared data thread when the current command is a data command.
  virtual void ProcessDataCommand();

  /// A new prepared data thread, replacing (and freeing) one that never started.
  void CreateDataChannelThread();
  /// The command, or the command, a blank and the parameters.
  std::string GetFtpCmdLine() const;

  /// A client's PORT argument as the relay takes it: well formed, naming APeerIP (the
  /// client's control address) and a port from 1024. False for anything else.
  static bool CheckPortArgument(const std::string& AText, const std::string& APeerIP, std::string& VHost,
                                int32_t& VPort);
  /// A 227 reply's text: the six numbers between "(" and ")", or after the last blank when
  /// there are no parentheses. True with the port (the address is not used); False when
  /// the text holds no such numbers.
  static bool ParsePasvReply(const std::string& AText, int32_t& VPort);

protected:
  friend class TZnMappedFTP;

  void CommandPORT();
  void CommandPASV();
  /// Frees a prepared data thread that no data command started.
  void FreeDataChannelThread();
  /// The client's control address, the server's.
  std::string ClientPeerIP() const;
  std::string ServerPeerIP() const;

  std::string FFtpCommand;
  std::string FFtpParams;
  std::string FHost;
  int32_t FPort = 0;
  std::string FOutboundHost;
  int32_t FOutboundPort = 0;
  TZnMappedFtpDataThread* FDataChannelThread = nullptr;
};

/// One relayed data connection: both sides made (connected, or accepted from the expected
/// peer) in BeforeRun, then bytes moved both ways until either side closes. Freed when it
/// ends; a thread never started is freed by its context.
class TZnMappedFtpDataThread : public TZnThread {
public:
  /// One side of the data connection: a connection the thread makes, or a listener that
  /// accepts only ExpectedPeer.
  struct TSide;

  explicit TZnMappedFtpDataThread(int32_t AAcceptTimeout);
  ~TZnMappedFtpDataThread() override;

  /// The client side connects to AHost:APort, or listens on ALocalIP for AExpectedPeer
  /// (then returns the port it listens on).
  void SetClientConnect(const std::string& AHost, int32_t APort);
  int32_t SetClientListen(const std::string& ALocalIP, const std::string& AExpectedPeer);
  void SetServerConnect(const std::string& AHost, int32_t APort);
  int32_t SetServerListen(const std::string& ALocalIP, const std::string& AExpectedPeer);

protected:
  void BeforeRun() override;
  void Run() override;

private:
  void Accept(TSide& ASide);

  int32_t FAcceptTimeout;
  std::unique_ptr<TSide> FClient;
  std::unique_ptr<TSide> FServer;
  std::unique_ptr<TZnSocketList> FReadList;
  std::unique_ptr<TZnSocketList> FReadyList;
  std::string FNetData;
};

class TZnMappedFTP : public TZnMappedPortTCP {
public:
  /// ms a data listener waits for its expected peer unless set.
  static constexpr int32_t DefaultDataAcceptTimeout = 60000;

  /// DefaultPort and MappedPort 21, OutboundDcMode fdcmClient.
  explicit TZnMappedFTP(TComponent* AOwner = nullptr);
  ~TZnMappedFTP() override;

  TZnMappedFtpOutboundDcMode OutboundDcMode() const { return FOutboundDcMode; }
  void SetOutboundDcMode(TZnMappedFtpOutboundDcMode AValue) { FOutboundDcMode = AValue; }
  /// ms a data listener waits for its expected peer before the data thread ends.
  int32_t DataAcceptTimeout() const { return FDataAcceptTimeout; }
  void SetDataAcceptTimeout(int32_t AValue) { FDataAcceptTimeout = AValue; }

protected:
  /// One pass of the line relay.
  bool DoExecute(TZnContext* AContext) override;
  void DoDisconnect(TZnContext* AContext) override;

private:
  TZnMappedFtpOutboundDcMode FOutboundDcMode = fdcmClient;
  int32_t FDataAcceptTimeout = DefaultDataAcceptTimeout;
};

}  // namespace Zarn
