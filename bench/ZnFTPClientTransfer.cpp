// The FTP client's transfer program for bench/ZnFTPClientSpeed.sh (its own main): one
// download into nothing or one upload of a file, passive, optionally with PROT P, and the
// rate in MB/s on standard output.
//   ZnFTPClientTransfer get|put HOST PORT REMOTE [LOCAL] [tls CAFILE]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <Zarn/Protocols/FileTransfer/ZnFTP.h>
#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>

namespace {

// Counts what it is given and keeps nothing.
class TZnNullStream : public Zarn::TStream {
public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t ACount) override {
    FSize += ACount;
    return ACount;
  }
  int64_t Seek(int64_t AOffset, Zarn::TSeekOrigin AOrigin) override {
    if (AOrigin == Zarn::soBeginning) FPos = AOffset;
    return AOrigin == Zarn::soCurrent ? FSize : FPos;
  }
  int64_t Total() const { return FSize; }

private:
  int64_t FSize = 0;
  int64_t FPos = 0;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace Zarn;
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s get|put HOST PORT REMOTE [LOCAL] [tls CAFILE]\n", argv[0]);
    return 2;
  }
  const bool LGet = std::strcmp(argv[1], "get") == 0;
  int LArg = 5;
  std::string LLocal;
  if (!LGet && argc > LArg) LLocal = argv[LArg++];
  const bool LTLS = argc > LArg + 1 && std::strcmp(argv[LArg], "tls") == 0;
  try {
    TZnFTP LFTP;
    std::unique_ptr<TZnSSLIOHandlerSocketOpenSSL> LHandler;
    if (LTLS) {
      LHandler = std::make_unique<TZnSSLIOHandlerSocketOpenSSL>();
      LHandler->SSLOptions()->SetRootCertFile(argv[LArg + 1]);
      LFTP.SetIOHandler(LHandler.get());
      LFTP.SetUseTLS(utUseRequireTLS);
      LFTP.SetDataPortProtection(ftpdpsPrivate);
    }
    LFTP.SetHost(argv[2]);
    LFTP.SetPort(std::stoi(argv[3]));
    LFTP.SetUsername("anonymous");
    LFTP.SetPassword("bench@example.org");
    LFTP.SetPassive(true);
    LFTP.Connect();
    const auto LStart = std::chrono::steady_clock::now();
    int64_t LBytes = 0;
    if (LGet) {
      TZnNullStream LSink;
      LFTP.Get(argv[4], &LSink);
      LBytes = LSink.Total();
    } else {
      TFileStream LFile(LLocal, fmOpenRead | fmShareDenyNone);
      LBytes = LFile.Size();
      LFTP.Put(&LFile, argv[4]);
    }
    const double LSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - LStart).count();
    LFTP.Disconnect();
    LFTP.SetIOHandler(nullptr);
    std::printf("%.1f\n", LBytes / 1e6 / LSeconds);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
    return 1;
  }
  return 0;
}
