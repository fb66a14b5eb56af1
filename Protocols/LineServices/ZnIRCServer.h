#pragma once
// A command dispatcher for the client side of IRC: a command server that maps each of forty
// IRC commands to an event with the command's parameters. It keeps no channels, users or
// server links; the program's handlers answer through the command object they receive
// (write to AContext->Context()->Connection(), or set its Reply and PerformReply).
//
// Parameters follow RFC 2812: up to 14 middle parameters split at blanks, then a parameter
// starting with ":" takes the rest of the line (without the colon), so the text of PRIVMSG,
// NOTICE, TOPIC, QUIT, KICK and the USER real name arrives whole. The command's Params hold
// the same split.
//
// A line whose command is not in the table fires OnCommandOther when it is assigned (with
// the command word and the rest of the line); otherwise it is answered "421 command not
// recognized". Events run on each connection's own thread.

#include <functional>
#include <string>

#include <Zarn/Core/ZnCmdTCPServer.h>

namespace Zarn {

using TZnIRCGetEvent = std::function<void(TZnCommand* AContext)>;
using TZnIRCOneParmEvent = std::function<void(TZnCommand* AContext, const std::string& AParm)>;
using TZnIRCTwoParmEvent =
    std::function<void(TZnCommand* AContext, const std::string& AParm1, const std::string& AParm2)>;
using TZnIRCThreeParmEvent = std::function<void(TZnCommand* AContext, const std::string& AParm1,
                                                const std::string& AParm2, const std::string& AParm3)>;
using TZnIRCFiveParmEvent =
    std::function<void(TZnCommand* AContext, const std::string& AParm1, const std::string& AParm2,
                       const std::string& AParm3, const std::string& AParm4, const std::string& AParm5)>;
using TZnIRCUserEvent =
    std::function<void(TZnCommand* AContext, const std::string& UserName, const std::string& HostName,
                       const std::string& ServerName, const std::string& RealName)>;
using TZnIRCServerEvent = std::function<void(TZnCommand* AContext, const std::string& ServerName,
                                             const std::string& Hopcount, const std::string& Info)>;
using TZnIRCOtherEvent =
    std::function<void(TZnCommand* AContext, const std::string& Command, const std::string& AParm)>;

class TZnIRCServer : public TZnCmdTCPServer {
public:
  /// DefaultPort 6667.
  explicit TZnIRCServer(TComponent* AOwner = nullptr);

  /// A TLS server handler with DefaultPort 6667 makes it 994; a plain one with 994 makes it 6667.
  void SetIOHandler(TZnServerIOHandler* AValue) override;
  using TZnCmdTCPServer::SetIOHandler;

  TZnIRCOneParmEvent OnCommandAdmin;
  TZnIRCOneParmEvent OnCommandAway;
  TZnIRCThreeParmEvent OnCommandConnect;
  TZnIRCOneParmEvent OnCommandError;
  TZnIRCOneParmEvent OnCommandInfo;
  TZnIRCTwoParmEvent OnCommandInvite;
  TZnIRCOneParmEvent OnCommandIsOn;
  TZnIRCTwoParmEvent OnCommandJoin;
  TZnIRCThreeParmEvent OnCommandKick;
  TZnIRCTwoParmEvent OnCommandKill;
  TZnIRCTwoParmEvent OnCommandLinks;
  TZnIRCTwoParmEvent OnCommandList;
  TZnIRCFiveParmEvent OnCommandMode;
  TZnIRCOneParmEvent OnCommandNames;
  TZnIRCTwoParmEvent OnCommandNick;
  TZnIRCTwoParmEvent OnCommandNotice;
  TZnIRCTwoParmEvent OnCommandOper;
  TZnIRCOneParmEvent OnCommandPart;
  TZnIRCOneParmEvent OnCommandPass;
  TZnIRCTwoParmEvent OnCommandPing;
  TZnIRCTwoParmEvent OnCommandPong;
  TZnIRCTwoParmEvent OnCommandPrivMsg;
  TZnIRCOneParmEvent OnCommandQuit;
  TZnIRCGetEvent OnCommandRehash;
  TZnIRCGetEvent OnCommandRestart;
  TZnIRCServerEvent OnCommandServer;
  TZnIRCTwoParmEvent OnCommandSQuit;
  TZnIRCTwoParmEvent OnCommandStats;
  TZnIRCTwoParmEvent OnCommandSummon;
  TZnIRCOneParmEvent OnCommandTime;
  TZnIRCTwoParmEvent OnCommandTopic;
  TZnIRCOneParmEvent OnCommandTrace;
  TZnIRCUserEvent OnCommandUser;
  TZnIRCOneParmEvent OnCommandUserHost;
  TZnIRCOneParmEvent OnCommandUsers;
  TZnIRCOneParmEvent OnCommandVersion;
  TZnIRCOneParmEvent OnCommandWallops;
  TZnIRCTwoParmEvent OnCommandWho;
  TZnIRCTwoParmEvent OnCommandWhoIs;
  TZnIRCThreeParmEvent OnCommandWhoWas;
  TZnIRCOtherEvent OnCommandOther;

protected:
  void InitializeCommandHandlers() override;
  /// Starts TLS on a TLS connection first, then the command server's greeting.
  void DoConnect(TZnContext* AContext) override;
};

}  // namespace Zarn
