/*
 * Turns each line a client sends into a call of the event that belongs to its command.
 * InitializeCommandHandlers builds the table: local helpers tie a command word to an event member,
 * and AddIRCHandler wraps the call in a handler that splits the parameters with ZnIRCSplitParams,
 * declared beside the IRC client. The event gets the command object and answers through it, since
 * the automatic reply is switched off first. The kind of I/O handler decides the default port and
 * whether TLS starts before the greeting.
 */
#include <Zarn/Protocols/LineServices/ZnIRCServer.h>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Protocols/Foundation/ZnSSL.h>
#include <Zarn/Protocols/LineServices/ZnIRC.h>

namespace Zarn {

TZnIRCServer::TZnIRCServer(TComponent* AOwner) : TZnCmdTCPServer(AOwner) { SetDefaultPort(6667); }

void TZnIRCServer::SetIOHandler(TZnServerIOHandler* AValue) {
  // Must come first, because the test below reads the handler back through IOHandler().
  TZnCmdTCPServer::SetIOHandler(AValue);
  // The port moves only from one default to the other: a TLS handler turns 6667 into 994, while a
  // port such as 7000 stays. A null handler fails the cast and counts as plain.
  if (dynamic_cast<TZnServerIOHandlerSSLBase*>(IOHandler()) != nullptr) {
    if (DefaultPort() == 6667) SetDefaultPort(994);
  } else if (DefaultPort() == 994) {
    SetDefaultPort(6667);
  }
}

void TZnIRCServer::DoConnect(TZnContext* AContext) {
  // TLS first: a greeting written before the handshake would reach a TLS client in clear.
  if (auto* LTLS = dynamic_cast<TZnSSLIOHandlerSocketBase*>(AContext->Connection()->IOHandler()))
    LTLS->SetPassThrough(false);
  TZnCmdTCPServer::DoConnect(AContext);
}

namespace {

using TParamsHandler = std::function<void(TZnCommand*, const TZnIRCParams&)>;

void AddIRCHandler(TZnCommandHandlers& AHandlers, const std::string& ACommand, TParamsHandler AHandler) {
  TZnCommandHandler* LHandler = AHandlers.Add();
  LHandler->SetCommand(ACommand);
  // Leaves Params to the lambda below, which fills it with the IRC split: the parameters "#a :hi
  // there" become "#a" and "hi there".
  LHandler->SetParseParams(false);
  LHandler->OnCommand = [AHandler](TZnCommand* ACommand) {
    // The event answers, if at all, through the command.
    ACommand->SetPerformReply(false);
    const TZnIRCParams LParams = ZnIRCSplitParams(ACommand->UnparsedParams());
    for (const std::string& LParam : LParams.Params) ACommand->Params().Add(LParam);
    AHandler(ACommand, LParams);
  };
}

}  // namespace

void TZnIRCServer::InitializeCommandHandlers() {
  TZnCommandHandlers& H = CommandHandlers();
  using P = const TZnIRCParams&;
  // The inner lambda holds the object and a member pointer, not a copy of the event, so an event
  // assigned after this setup is still found. With no event assigned, the command is taken without
  // an answer and does not reach the 421 below.
  auto One = [&H](const char* ACommand, TZnIRCOneParmEvent TZnIRCServer::*AEvent, TZnIRCServer* ASelf) {
    AddIRCHandler(H, ACommand, [ASelf, AEvent](TZnCommand* C, P A) {
      if (ASelf->*AEvent) (ASelf->*AEvent)(C, A[0]);
    });
  };
  auto Two = [&H](const char* ACommand, TZnIRCTwoParmEvent TZnIRCServer::*AEvent, TZnIRCServer* ASelf) {
    AddIRCHandler(H, ACommand, [ASelf, AEvent](TZnCommand* C, P A) {
      // An index beyond the end gives an empty string, so "JOIN #a" passes "#a" and "". Parameters
      // beyond those passed remain in the command's Params.
      if (ASelf->*AEvent) (ASelf->*AEvent)(C, A[0], A[1]);
    });
  };
  auto Three = [&H](const char* ACommand, TZnIRCThreeParmEvent TZnIRCServer::*AEvent, TZnIRCServer* ASelf) {
    AddIRCHandler(H, ACommand, [ASelf, AEvent](TZnCommand* C, P A) {
      if (ASelf->*AEvent) (ASelf->*AEvent)(C, A[0], A[1], A[2]);
    });
  };
  auto Get = [&H](const char* ACommand, TZnIRCGetEvent TZnIRCServer::*AEvent, TZnIRCServer* ASelf) {
    AddIRCHandler(H, ACommand, [ASelf, AEvent](TZnCommand* C, P) {
      if (ASelf->*AEvent) (ASelf->*AEvent)(C);
    });
  };
  One("ADMIN", &TZnIRCServer::OnCommandAdmin, this);
  One("AWAY", &TZnIRCServer::OnCommandAway, this);
  Three("CONNECT", &TZnIRCServer::OnCommandConnect, this);
  One("ERROR", &TZnIRCServer::OnCommandError, this);
  One("INFO", &TZnIRCServer::OnCommandInfo, this);
  Two("INVITE", &TZnIRCServer::OnCommandInvite, this);
  One("ISON", &TZnIRCServer::OnCommandIsOn, this);
  Two("JOIN", &TZnIRCServer::OnCommandJoin, this);
  Three("KICK", &TZnIRCServer::OnCommandKick, this);
  Two("KILL", &TZnIRCServer::OnCommandKill, this);
  Two("LINKS", &TZnIRCServer::OnCommandLinks, this);
  Two("LIST", &TZnIRCServer::OnCommandList, this);
  AddIRCHandler(H, "MODE", [this](TZnCommand* C, P A) {
    // "MODE #a +o guest" arrives as "#a", "+o", "guest" and two empty strings.
    if (OnCommandMode) OnCommandMode(C, A[0], A[1], A[2], A[3], A[4]);
  });
  One("NAMES", &TZnIRCServer::OnCommandNames, this);
  Two("NICK", &TZnIRCServer::OnCommandNick, this);
  Two("NOTICE", &TZnIRCServer::OnCommandNotice, this);
  Two("OPER", &TZnIRCServer::OnCommandOper, this);
  One("PART", &TZnIRCServer::OnCommandPart, this);
  One("PASS", &TZnIRCServer::OnCommandPass, this);
  Two("PING", &TZnIRCServer::OnCommandPing, this);
  Two("PONG", &TZnIRCServer::OnCommandPong, this);
  Two("PRIVMSG", &TZnIRCServer::OnCommandPrivMsg, this);
  One("QUIT", &TZnIRCServer::OnCommandQuit, this);
  Get("REHASH", &TZnIRCServer::OnCommandRehash, this);
  Get("RESTART", &TZnIRCServer::OnCommandRestart, this);
  AddIRCHandler(H, "SERVER", [this](TZnCommand* C, P A) {
    if (OnCommandServer) OnCommandServer(C, A[0], A[1], A[2]);
  });
  Two("SQUIT", &TZnIRCServer::OnCommandSQuit, this);
  Two("STATS", &TZnIRCServer::OnCommandStats, this);
  Two("SUMMON", &TZnIRCServer::OnCommandSummon, this);
  One("TIME", &TZnIRCServer::OnCommandTime, this);
  Two("TOPIC", &TZnIRCServer::OnCommandTopic, this);
  One("TRACE", &TZnIRCServer::OnCommandTrace, this);
  AddIRCHandler(H, "USER", [this](TZnCommand* C, P A) {
    if (OnCommandUser) OnCommandUser(C, A[0], A[1], A[2], A[3]);
  });
  One("USERHOST", &TZnIRCServer::OnCommandUserHost, this);
  One("USERS", &TZnIRCServer::OnCommandUsers, this);
  One("VERSION", &TZnIRCServer::OnCommandVersion, this);
  One("WALLOPS", &TZnIRCServer::OnCommandWallops, this);
  Two("WHO", &TZnIRCServer::OnCommandWho, this);
  Two("WHOIS", &TZnIRCServer::OnCommandWhoIs, this);
  Three("WHOWAS", &TZnIRCServer::OnCommandWhoWas, this);
  // Last, taking every line no command above took: OnCommandOther when assigned, else 421.
  TZnCommandHandler* LOther = H.Add();
  LOther->SetCommand("");
  LOther->SetCmdDelimiter('\0');
  LOther->SetParseParams(false);
  LOther->OnCommand = [this](TZnCommand* C) {
    C->SetPerformReply(false);
    const std::string& LLine = C->RawLine();
    const size_t LEnd = LLine.find(' ');
    const std::string LWord = LLine.substr(0, LEnd);
    // The test for npos is needed because npos + 1 wraps to 0 and would return the whole line as
    // the rest. "FOO a :b c" gives the word "FOO" and the rest "a :b c"; "FOO" alone gives an
    // empty rest.
    const std::string LRest = LEnd == std::string::npos ? std::string() : LLine.substr(LEnd + 1);
    if (OnCommandOther) {
      const TZnIRCParams LParams = ZnIRCSplitParams(LRest);
      // Params gets the split form ("a", "b c"), while the event's last argument stays unsplit
      // with its colon.
      for (const std::string& LParam : LParams.Params) C->Params().Add(LParam);
      OnCommandOther(C, LWord, LRest);
    } else {
      // Written straight to the connection, as the command's own reply was switched off above.
      C->Context()->Connection()->IOHandler()->WriteLn(std::string("421 ") + RSIRCUnknownCommand);
    }
  };
}

}  // namespace Zarn
