/*
 * Turns DICT command lines into calls of the server's events. InitializeCommandHandlers registers
 * one handler per command word and then two fallbacks, whose place at the end matters because they
 * match what the named commands leave over. Parameters are split by ZnDICTSplitParams instead of
 * the command table's own parser, and one the client did not send reaches its event as an empty
 * string. The handlers hold a pointer to the server and look at its events only when a command
 * arrives.
 */
#include <Zarn/Protocols/LineServices/ZnDICTServer.h>

#include <Zarn/Core/ZnContext.h>
#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Protocols/LineServices/ZnDICTCommon.h>
#include <Zarn/Core/ZnServerStop.h>

namespace Zarn {

namespace {

using TPartsHandler = std::function<void(TZnCommand*, const std::vector<std::string>&)>;

void WriteNotRecognized(TZnCommand* ACommand) {
  ACommand->Context()->Connection()->IOHandler()->WriteLn(std::string("500 ") + RSDICTCommandNotRecognized);
}

// Switches the table's parsing off so that quoted strings stay whole: * "new york" becomes the two
// parts * and new york. The parts go both into the command's Params and to AHandler.
void AddDICTHandler(TZnCommandHandlers& AHandlers, const std::string& ACommand, TPartsHandler AHandler) {
  TZnCommandHandler* LHandler = AHandlers.Add();
  LHandler->SetCommand(ACommand);
  LHandler->SetParseParams(false);
  LHandler->OnCommand = [AHandler](TZnCommand* C) {
    const std::vector<std::string> LParts = ZnDICTSplitParams(C->UnparsedParams());
    for (const std::string& LPart : LParts) C->Params().Add(LPart);
    AHandler(C, LParts);
  };
}

// Lets handlers ask for a parameter by position without checking the count: after "DEFINE *" index
// 1 gives an empty string.
std::string At(const std::vector<std::string>& AParts, size_t AIndex) {
  return AIndex < AParts.size() ? AParts[AIndex] : std::string();
}

}  // namespace

TZnDICTServer::TZnDICTServer(TComponent* AOwner) : TZnCmdTCPServer(AOwner) { SetDefaultPort(2628); }

// The stop belongs in this body: the event members are destroyed right after it, before the base
// destructor runs, and connection threads may still be calling them.
TZnDICTServer::~TZnDICTServer() { ZnStopBeforeDestroy(*this); }

std::unique_ptr<TZnReply> TZnDICTServer::CreateGreeting() { return NewReply(220, "Zarn DICT server"); }

std::unique_ptr<TZnReply> TZnDICTServer::CreateHelpReply() { return NewReply(); }

void TZnDICTServer::InitializeCommandHandlers() {
  TZnCommandHandlers& H = CommandHandlers();
  using P = const std::vector<std::string>&;
  // An unassigned event leaves the command unanswered by the server's table: say so.
  auto Get = [&H](const char* ACommand, TZnDICTGetEvent TZnDICTServer::*AEvent, TZnDICTServer* ASelf) {
    // AEvent is a member pointer read on each command, so an event assigned after registration is
    // still found.
    AddDICTHandler(H, ACommand, [ASelf, AEvent](TZnCommand* C, P) {
      if (ASelf->*AEvent) (ASelf->*AEvent)(C);
    });
  };
  auto Show = [&H](const char* ACommand, TZnDICTShowEvent TZnDICTServer::*AEvent, TZnDICTServer* ASelf) {
    AddDICTHandler(H, ACommand, [ASelf, AEvent](TZnCommand* C, P A) {
      if (ASelf->*AEvent) (ASelf->*AEvent)(C, At(A, 0));
    });
  };
  auto Auth = [&H](const char* ACommand, TZnDICTAuthEvent TZnDICTServer::*AEvent, TZnDICTServer* ASelf) {
    AddDICTHandler(H, ACommand, [ASelf, AEvent](TZnCommand* C, P A) {
      if (ASelf->*AEvent) (ASelf->*AEvent)(C, At(A, 0), At(A, 1));
    });
  };
  Auth("AUTH", &TZnDICTServer::OnCommandAuth, this);
  // CLIENT names the client with free text (RFC 2229 section 3.6): the whole rest of the line.
  AddDICTHandler(H, "CLIENT", [this](TZnCommand* C, P) {
    if (OnCommandClient) OnCommandClient(C, C->UnparsedParams());
  });
  AddDICTHandler(H, "DEFINE", [this](TZnCommand* C, P A) {
    if (OnCommandDefine) OnCommandDefine(C, At(A, 0), At(A, 1));
  });
  Get("HELP", &TZnDICTServer::OnCommandHelp, this);
  AddDICTHandler(H, "MATCH", [this](TZnCommand* C, P A) {
    if (OnCommandMatch) OnCommandMatch(C, At(A, 0), At(A, 1), At(A, 2));
  });
  AddDICTHandler(H, "OPTION", [this](TZnCommand* C, P A) {
    // Only the first parameter is passed on; further ones can be read from the command's Params.
    if (OnCommandOption) OnCommandOption(C, At(A, 0), std::string());
  });
  Get("QUIT", &TZnDICTServer::OnCommandQuit, this);
  Auth("SASLAUTH", &TZnDICTServer::OnCommandSASLAuth, this);
  Show("SHOW", &TZnDICTServer::OnCommandShow, this);
  Get("STATUS", &TZnDICTServer::OnCommandStatus, this);
  // Empty lines and lines beginning with a blank: no command, no event.
  TZnCommandHandler* LEmpty = H.Add();
  LEmpty->SetCommand("");
  LEmpty->SetParseParams(false);
  LEmpty->OnCommand = [](TZnCommand* C) {
    // WriteNotRecognized writes its line straight to the connection, so the command's own reply is
    // switched off to avoid a second answer.
    C->SetPerformReply(false);
    WriteNotRecognized(C);
  };
  // Last, taking every line no command above took.
  TZnCommandHandler* LOther = H.Add();
  LOther->SetCommand("");
  // The NUL delimiter is what sets this handler apart from LEmpty, which has the same empty
  // command word.
  LOther->SetCmdDelimiter('\0');
  LOther->SetParseParams(false);
  LOther->OnCommand = [this](TZnCommand* C) {
    const std::string& LLine = C->RawLine();
    // "FOO a b" gives the word FOO and the rest "a b"; without a blank the whole line is the word
    // and the rest is empty.
    const size_t LEnd = LLine.find(' ');
    const std::string LWord = LLine.substr(0, LEnd);
    const std::string LRest = LEnd == std::string::npos ? std::string() : LLine.substr(LEnd + 1);
    if (OnCommandOther) {
      for (const std::string& LPart : ZnDICTSplitParams(LRest)) C->Params().Add(LPart);
      OnCommandOther(C, LWord, LRest);
    } else {
      C->SetPerformReply(false);
      WriteNotRecognized(C);
    }
  };
}

}  // namespace Zarn
