// Joins a channel, says one line and prints what is said there for a while.
//   IrcClient <host> [port] [nickname] [#channel]
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include <Zarn/Protocols/LineServices/ZnIRC.h>
#include <Zarn/Rtl/SysUtils.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: IrcClient <host> [port] [nickname] [#channel]\n";
    return 2;
  }
  const std::string LChannel = argc > 4 ? argv[4] : "#zarn";
  Zarn::TZnIRC LClient;
  LClient.SetHost(argv[1]);
  if (argc > 2) LClient.SetPort(Zarn::StrToIntDef(argv[2], 6667));
  LClient.SetNickname(argc > 3 ? argv[3] : "zarnbot");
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
    std::cerr << "server error " << ACode << ": " << AText << std::endl;
  };
  try {
    LClient.Connect();
    std::this_thread::sleep_for(std::chrono::seconds(30));
    LClient.Disconnect("Zarn example done");
  } catch (const Zarn::Exception& E) {
    std::cerr << E.what() << "\n";
    return 1;
  }
  return 0;
}
