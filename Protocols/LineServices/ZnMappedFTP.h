#pragma once
// An FTP-aware port mapper in front of one FTP server (MappedHost:MappedPort). The control
// connection is relayed line by line; the client's PORT, EPRT, PASV and EPSV are answered
// by the relay, which carries every data connection itself on a data thread, so that
// client and server never connect to each other. OutboundDcMode says how the relay opens
// data connections to the server: as the client did (fdcmClient), always actively, or
// always passively; towards a server reached over IPv6 it uses EPRT and EPSV, otherwise PORT
// and PASV.
//
// Neither side steers the relay elsewhere:
// - a client's PORT or EPRT must name the client's own control address and a port from
//   1024, in the form of the command (PORT: every field a decimal 0-255; EPRT: the network
//   protocol of the control connection); anything else is answered "501 Illegal PORT
//   command." ("501 Illegal EPRT command.");
// - from the server's 227 or 229 reply only the port is taken: the relay connects to the
//   address its control connection reached;
// - every listener the relay opens binds the local address of the control connection it
//   serves and accepts only the peer it waits for (the client's or the server's control
//   address); others are closed and the wait goes on, for at most DataAcceptTimeout.
// A PORT, EPRT, PASV or EPSV prepares one data thread, which the next data command (RETR,
// LIST, NLST, STOU, APPE, STOR, MLSD) starts; a prepared thread that no data command starts
// is freed, with its listeners, by the next such command and at disconnect. A data command
// without one before it is only relayed. Deactivating the relay ends the running data
// threads before it returns.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Zarn/Core/ZnThread.h>
#include <Zarn/Protocols/LineServices/ZnMappedPortTCP.h>

namespace Zarn {

class TZnMappedFtpDataThread;
class TZnMappedFTP;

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

  /// PORT, EPRT, PASV and EPSV (answered by the relay): True, nothing goes to the server.
  /// Every other command: False.
  virtual bool ProcessFtpCommand();
  /// Prepares the server side of the data connection (passive or active towards the
  /// server: EPSV or EPRT over IPv6, PASV or PORT otherwise).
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
  void CommandEPRT();
  void CommandPASV();
  void CommandEPSV();
  /// The client side connects to the client's AHost:APort: the data thread is prepared
  /// and ACommand answered.
  void PrepareActive(const std::string& ACommand, const std::string& AHost, int32_t APort);
  /// The client side listens; the port the client is to connect to.
  int32_t PrepareListener();
  /// The IP version of the client's control connection.
  TZnIPVersion ClientIPVersion() const;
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

  /// ARelay (may be nullptr) is told when the started thread ends.
  TZnMappedFtpDataThread(TZnMappedFTP* ARelay, int32_t AAcceptTimeout);
  ~TZnMappedFtpDataThread() override;

  /// The client side connects to AHost:APort, or listens on ALocalIP for AExpectedPeer
  /// (then returns the port it listens on); AVersion is the IP version of the addresses.
  void SetClientConnect(const std::string& AHost, int32_t APort, TZnIPVersion AVersion = Zn_IPv4);
  int32_t SetClientListen(const std::string& ALocalIP, const std::string& AExpectedPeer,
                          TZnIPVersion AVersion = Zn_IPv4);
  void SetServerConnect(const std::string& AHost, int32_t APort, TZnIPVersion AVersion = Zn_IPv4);
  int32_t SetServerListen(const std::string& ALocalIP, const std::string& AExpectedPeer,
                          TZnIPVersion AVersion = Zn_IPv4);
  /// Wakes the thread when it is relaying: both data connections are shut down, so that a
  /// wait or a send blocked on a side returns. Safe from any thread.
  void Interrupt();

protected:
  void BeforeRun() override;
  void Run() override;
  void AfterExecute() override;

private:
  void Accept(TSide& ASide);

  TZnMappedFTP* const FRelay;
  int32_t FAcceptTimeout;
  /// Guards the sides against Interrupt while the thread closes them.
  std::mutex FSidesLock;
  bool FRelaying = false;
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
  friend class TZnMappedFtpContext;
  friend class TZnMappedFtpDataThread;

  /// One pass of the line relay.
  bool DoExecute(TZnContext* AContext) override;
  void DoDisconnect(TZnContext* AContext) override;
  /// The connections, then the running data threads: ended and waited for.
  void Shutdown() override;

private:
  void DataThreadStarted(TZnMappedFtpDataThread* AThread);
  void DataThreadEnded(TZnMappedFtpDataThread* AThread);
  void StopDataThreads();

  TZnMappedFtpOutboundDcMode FOutboundDcMode = fdcmClient;
  int32_t FDataAcceptTimeout = DefaultDataAcceptTimeout;
  std::mutex FDataThreadsLock;
  std::condition_variable FDataThreadsEnded;
  std::vector<TZnMappedFtpDataThread*> FDataThreads;
};

}  // namespace Zarn
