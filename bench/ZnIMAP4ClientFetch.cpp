// The IMAP4 client's program for bench/ZnIMAP4ClientSpeed.sh (its own main): logs in, then
// reads and parses one large response: "fetch" asks FETCH 1:* (FLAGS UID RFC822.SIZE) and
// parses every data line into the line structure; "search" asks SEARCH ALL and parses the
// numbers. Prints "<lines or numbers per second> <MB/s>" on standard output.
//   ZnIMAP4ClientFetch fetch|search HOST PORT
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/Mail/ZnIMAP4.h>

int main(int argc, char** argv) {
  using namespace Zarn;
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s fetch|search HOST PORT\n", argv[0]);
    return 2;
  }
  const std::string LMode = argv[1];
  try {
    TZnIMAP4 LClient;
    LClient.SetHost(argv[2]);
    LClient.SetPort(std::atoi(argv[3]));
    LClient.SetUsername("bench");
    LClient.SetPassword("bench");
    LClient.SetReadTimeout(60000);
    if (!LClient.Connect(true)) throw EZnException("login refused");
    const auto LStart = std::chrono::steady_clock::now();
    double LItems = 0;
    double LBytes = 0;
    if (LMode == "fetch") {
      if (LClient.SendCmd("FETCH 1:* (FLAGS UID RFC822.SIZE)", {"FETCH"}) != "OK") throw EZnException("FETCH failed");
      const TStrings& LText = LClient.LastCmdResult().Text();
      for (int I = 0; I < LText.Count(); ++I) {
        const std::string LLine = LText.Get(I);
        LClient.ParseLastCmdResult(LLine, "FETCH", {"RFC822.SIZE"});
        LBytes += static_cast<double>(LLine.size()) + 4;  // "* " and CR LF
      }
      LItems = LText.Count();
    } else {
      if (LClient.SendCmd("SEARCH ALL", {"SEARCH"}) != "OK") throw EZnException("SEARCH failed");
      LClient.ParseSearchResult(&LClient.MailBox(), LClient.LastCmdResult().Text());
      LItems = static_cast<double>(LClient.MailBox().SearchResult().size());
      LBytes = static_cast<double>(LClient.LastCmdResult().Text().Get(0).size()) + 4;
    }
    const double LSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - LStart).count();
    LClient.Disconnect();
    std::printf("%.0f %.1f\n", LItems / LSeconds, LBytes / 1e6 / LSeconds);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "fetch failed: %s\n", E.what());
    return 1;
  }
  return 0;
}
