// Small services on loopback: a time server and a daytime server answer our clients, and a
// whois server answers a lookup. Nothing here sets the clock: SyncTime would, through
// GSetSystemClock, which a program may replace (as this one does, to only print).

#include <cstdio>
#include <iostream>
#include <string>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Protocols/Names/ZnDayTime.h>
#include <Zarn/Protocols/Names/ZnDayTimeServer.h>
#include <Zarn/Protocols/Names/ZnTime.h>
#include <Zarn/Protocols/Names/ZnTimeServer.h>
#include <Zarn/Protocols/Names/ZnWhoIsServer.h>
#include <Zarn/Protocols/Names/ZnWhois.h>

#include "ExampleMain.h"

using namespace Zarn;

namespace {

// Listens on 127.0.0.1 at a port the OS picks; returns that port.
int Listen(TZnCustomTCPServer& AServer) {
  TZnSocketHandle* LBinding = AServer.Bindings()->Add();
  LBinding->SetIP("127.0.0.1");
  LBinding->SetPort(0);
  AServer.SetActive(true);
  return LBinding->Port();
}

int Main(const ZnExample::TArgs&) {
  GSetSystemClock = [](const timespec& ATime) {
    std::cout << "would set the clock to " << ATime.tv_sec << " s since 1970\n";
    return true;
  };

  TZnTimeServer LTimeServer;
  TZnTime LTime;
  LTime.SetHost("127.0.0.1");
  LTime.SetPort(Listen(LTimeServer));
  std::cout << "time server says " << DateTimeToStr(LTime.DateTime()) << " (" << LTime.DateTimeCard()
            << " s since 1900)\n";
  LTime.SyncTime();

  TZnDayTimeServer LDayTimeServer;
  LDayTimeServer.SetTimeZone("local");
  TZnDayTime LDayTime;
  LDayTime.SetHost("127.0.0.1");
  LDayTime.SetPort(Listen(LDayTimeServer));
  std::cout << "daytime server says " << LDayTime.DayTimeStr() << "\n";

  TZnWhoIsServer LWhoisServer;
  LWhoisServer.OnCommandLookup = [](TZnContext*, const std::string& ALookup, std::string& VResponse) {
    VResponse = "Domain Name: " + ALookup + "\r\nStatus: reserved for examples\r\n";
  };
  TZnWhois LWhois;
  LWhois.SetHost("127.0.0.1");
  LWhois.SetPort(Listen(LWhoisServer));
  std::cout << LWhois.WhoIs("example.test");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return ZnExample::Run(argc, argv, {"", 0, 0}, Main); }
