// Joins a channel, says one line and prints what is said there for a while.
//   IrcClient <host> [port] [nickname] [#channel]
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include <Zarn/Protocols/LineServices/ZnIRC.h>

#include "ExampleMain.h"

namespace {

int Main(const ZnExample::TArgs& AArgs) {
  const std::string LChannel = AArgs.Or(3, "#zarn");
  Zarn::TZnIRC LClient;
  LClient.SetHost(AArgs[0]);
  LClient.SetPort(ZnExample::Port(AArgs.Or(1, "6667")));
  LClient.SetNickname(AArgs.Or(2, "zarnbot"));
  LClient.SetUsername("zarn");
  LClient.SetRealName("Zarn example client");
  LClient.Replies().SetVersion("Zarn IrcClient example");
  // The events run on the client's listening thread.
  LClient.OnServerWelcome = [&](Zarn::TZnContext*, Zarn::TStrings*) {
    LClient.Join(LChannel);
    LClient.Say(LChannel, "hello from Zarn");
  };
  LClient.OnPrivateMessage = [](Zarn::TZnContext*, const std::string& AFrom, const std::string&,
                                const std::string& ATo, const std::string& AMessage) {
    std::cout << ATo << " <" << AFrom << "> " << AMessage << std::endl;
  };
  LClient.OnServerError = [](Zarn::TZnContext*, int32_t ACode, const std::string& AText) {
    // 005 comes here too; today's servers send it after the welcome to list what they
    // support, so only the 4xx and 5xx replies are errors.
    if (ACode < 400) return;
    std::cerr << "server error " << ACode << ": " << AText << std::endl;
  };
  LClient.Connect();
  std::this_thread::sleep_for(std::chrono::seconds(30));
  LClient.Disconnect("Zarn example done");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return ZnExample::Run(argc, argv, {"host [port] [nickname] [#channel]", 1, 4}, Main);
}
