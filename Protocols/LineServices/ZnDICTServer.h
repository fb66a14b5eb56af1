#pragma once
// The dictionary server protocol server (RFC 2229): a command server that hands each DICT
// command to an event; the handler answers through the command object (its Reply and
// Response). Parameters are RFC 2229 atoms and quoted strings (double or single quotes,
// backslash escapes), so "DEFINE * "new york"" gives the word new york whole.
//
// A line no command takes fires OnCommandOther (command word and the rest of the line)
// when it is assigned, else it is answered "500 command not recognized". Empty lines and
// lines that begin with a blank are answered the same way without an event.
//
// CLIENT hands its whole text to OnCommandClient.
//
// Event handlers run on each connection's thread; set them before activating the server.

#include <functional>
#include <string>

#include <Zarn/Core/ZnCmdTCPServer.h>
#include <Zarn/Core/ZnCommandHandlers.h>

namespace Zarn {

using TZnDICTGetEvent = std::function<void(TZnCommand* AContext)>;
using TZnDICTDefineEvent =
    std::function<void(TZnCommand* AContext, const std::string& ADatabase, const std::string& AWordToFind)>;
using TZnDICTMatchEvent = std::function<void(TZnCommand* AContext, const std::string& ADatabase,
                                             const std::string& AStrategy, const std::string& AWordToFind)>;
using TZnDICTShowEvent = std::function<void(TZnCommand* AContext, const std::string& ACommand)>;
using TZnDICTAuthEvent =
    std::function<void(TZnCommand* AContext, const std::string& AUsername, const std::string& AAuthString)>;
using TZnDICTOtherEvent =
    std::function<void(TZnCommand* AContext, const std::string& ACommand, const std::string& AParm)>;

class TZnDICTServer : public TZnCmdTCPServer {
public:
  /// DefaultPort 2628.
  explicit TZnDICTServer(TComponent* AOwner = nullptr);
  ~TZnDICTServer() override;

  TZnDICTGetEvent OnCommandHelp;
  TZnDICTDefineEvent OnCommandDefine;
  TZnDICTMatchEvent OnCommandMatch;
  TZnDICTGetEvent OnCommandQuit;
  TZnDICTShowEvent OnCommandShow;
  TZnDICTAuthEvent OnCommandAuth;
  TZnDICTAuthEvent OnCommandSASLAuth;
  TZnDICTOtherEvent OnCommandOption;
  TZnDICTGetEvent OnCommandStatus;
  TZnDICTShowEvent OnCommandClient;
  TZnDICTOtherEvent OnCommandOther;

protected:
  void InitializeCommandHandlers() override;
  /// 220 "Zarn DICT server": DICT clients require 220.
  std::unique_ptr<TZnReply> CreateGreeting() override;
  /// No code: HELP is one of the DICT commands.
  std::unique_ptr<TZnReply> CreateHelpReply() override;
};

}  // namespace Zarn
