// The POP3 client's fetch program for bench/ZnPOP3ClientSpeed.sh (its own main): logs in
// and either fetches message 1 with RetrieveRaw into nothing (rate in MB/s) or every message
// of the mailbox with Retrieve, parsed into a message (rate in messages/s). The rate goes to
// standard output; the password comes from POP3_PASSWORD.
//   ZnPOP3ClientFetch raw|parse HOST PORT USER
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/Mail/ZnMessage.h>
#include <Zarn/Protocols/Mail/ZnPOP3.h>

namespace {

// Counts what it is given and keeps nothing.
class TZnNullStream : public Zarn::TStream {
public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t ACount) override {
    FSize += ACount;
    return ACount;
  }
  int64_t Seek(int64_t, Zarn::TSeekOrigin) override { return FSize; }
  void SetSize(int64_t) override {}
  int64_t Total() const { return FSize; }

private:
  int64_t FSize = 0;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace Zarn;
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s raw|parse HOST PORT USER (password in POP3_PASSWORD)\n", argv[0]);
    return 2;
  }
  const std::string LMode = argv[1];
  const char* LPassword = std::getenv("POP3_PASSWORD");
  try {
    TZnPOP3 LClient;
    LClient.SetHost(argv[2]);
    LClient.SetPort(std::atoi(argv[3]));
    LClient.SetUsername(argv[4]);
    LClient.SetPassword(LPassword ? LPassword : "");
    LClient.SetReadTimeout(60000);
    LClient.Connect();
    const auto LStart = std::chrono::steady_clock::now();
    double LAmount = 0;
    if (LMode == "raw") {
      TZnNullStream LSink;
      LClient.RetrieveRaw(1, &LSink);
      LAmount = static_cast<double>(LSink.Total()) / 1e6;
    } else {
      const int32_t LCount = LClient.CheckMessages();
      for (int32_t I = 1; I <= LCount; ++I) {
        TZnMessage LMsg;
        LClient.Retrieve(I, &LMsg);
      }
      LAmount = LCount;
    }
    const double LSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - LStart).count();
    LClient.Disconnect();
    std::printf("%.1f\n", LAmount / LSeconds);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "fetch failed: %s\n", E.what());
    return 1;
  }
  return 0;
}
