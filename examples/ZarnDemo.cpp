// The demo: a command server on loopback and a client talking to it. The client reads the
// greeting, runs a command, an unknown command and one with a multi-line reply, and says
// goodbye; the status events of both sides are printed as they happen. Then the server
// stops and the program exits 0.

#include <atomic>
#include <iostream>
#include <mutex>
#include <string>

#include <Zarn/Core/ZnCmdTCPServer.h>
#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/System/ZnGlobal.h>

#include "ExampleMain.h"

using namespace Zarn;

namespace {

std::mutex GOutput;  // the server's events arrive on its connection threads

void Say(const std::string& AText) {
  std::lock_guard<std::mutex> LGuard(GOutput);
  std::cout << AText << '\n' << std::flush;
}

std::string PeerOf(TZnContext* AContext) {
  TZnSocketHandle* LBinding = AContext->Binding();
  return LBinding ? LBinding->PeerIP() + ":" + std::to_string(LBinding->PeerPort()) : std::string("?");
}

void ShowReply(TZnTCPClient& AClient) {
  TStrings& LLines = AClient.LastCmdResult().FormattedReply();
  for (int I = 0; I < LLines.Count(); ++I) Say("  S: " + LLines[I]);
}

void Command(TZnTCPClient& AClient, const std::string& ALine, std::initializer_list<int16_t> AAllowed) {
  Say("  C: " + ALine);
  AClient.SendCmd(ALine, AAllowed);
  ShowReply(AClient);
}

int Main(const ZnExample::TArgs&) {
  Say("Zarn " + ZarnVersion() + " demo");

  TZnCmdTCPServer LServer;
  LServer.SetName("Demo");
  TZnSocketHandle* LBinding = LServer.Bindings()->Add();
  LBinding->SetIP("127.0.0.1");
  LBinding->SetPort(0);  // the OS picks a free port
  LServer.Greeting().SetReply(200, "Zarn demo server ready");

  std::atomic<int> LCommands{0};
  TZnCommandHandler* LHello = LServer.CommandHandlers().Add();
  LHello->SetCommand("HELLO");
  LHello->Description().Add("Greets the name given.");
  LHello->OnCommand = [&](TZnCommand* ACommand) {
    ++LCommands;
    ACommand->Reply().SetReply(250, "Hello, " + ACommand->UnparsedParams() + "!");
  };
  TZnCommandHandler* LStats = LServer.CommandHandlers().Add();
  LStats->SetCommand("STATS");
  LStats->Description().Add("Shows what the server has done.");
  LStats->OnCommand = [&](TZnCommand* ACommand) {
    ++LCommands;
    TZnReply& LReply = ACommand->Reply();
    LReply.SetReply(211, "Statistics follow");
    LReply.Text().Add("Connections: " + std::to_string(LServer.Contexts().Count()));
    LReply.Text().Add("Commands handled: " + std::to_string(LCommands.load()));
    LReply.Text().Add("End of statistics");
  };
  TZnCommandHandler* LQuit = LServer.CommandHandlers().Add();
  LQuit->SetCommand("QUIT");
  LQuit->NormalReply().SetReply(221, "Goodbye");
  LQuit->SetDisconnect(true);

  // A server has no limits of its own: any number of connections, each on a thread of its
  // own, and a client that stays silent holds its thread for ever. A server open to others
  // sets them: at most 32 connections at once (the 33rd gets MaxConnectionReply and is
  // closed), and a connection that sends nothing for 60 s times out and is closed.
  LServer.SetMaxConnections(32);
  LServer.MaxConnectionReply().SetReply(421, "Too many connections, try again later");
  LServer.OnConnect = [](TZnContext* AContext) {
    AContext->Connection()->IOHandler()->SetReadTimeout(60000);
    Say("server: connection from " + PeerOf(AContext));
  };
  LServer.OnDisconnect = [](TZnContext*) { Say("server: connection closed"); };
  LServer.SetActive(true);
  const int32_t LPort = LBinding->Port();
  Say("server: listening on 127.0.0.1:" + std::to_string(LPort));

  TZnTCPClient LClient;
  LClient.OnStatus = [](TObject*, TZnStatus, const std::string& AText) { Say("client: " + AText); };
  LClient.Connect("127.0.0.1", LPort);
  LClient.GetResponse(200);
  ShowReply(LClient);
  Command(LClient, "HELLO world", {250});
  Command(LClient, "FROBNICATE", {400});  // unknown: the server quotes the line back
  Command(LClient, "STATS", {211});
  Command(LClient, "QUIT", {221});
  LClient.Disconnect();

  // Stopping is abortive: it shuts every connection's socket and waits for the handlers to
  // return; what they write after that is lost. Here the only client has said goodbye.
  LServer.SetActive(false);
  Say("server: stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return ZnExample::Run(argc, argv, {"", 0, 0}, Main); }
