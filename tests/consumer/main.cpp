// A user's program: built against the installed headers and libraries only, with the
// library's public include spelling, and with no language level of its own (the library's
// targets and zarn.pc carry C++20). It connects a client (through the default I/O handler,
// which its file installs when the program starts) and reaches zlib and the loader through
// the protocol library, so a static link shows that all of those come along.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/Protocols/Foundation/ZnSSLOpenSSLHeaders.h>
#include <Zarn/Protocols/Foundation/ZnZLib.h>
#include <Zarn/SuperCore/ZnFiberWeaverInline.h>
#include <Zarn/System/ZnGlobal.h>

int main() {
  std::string line = "alpha beta";
  std::string first = Zarn::Fetch(line);
  Zarn::TZnTCPClient client;
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return 1;
  client.Connect("127.0.0.1", ntohs(address.sin_port));
  const bool connected = client.Connected();
  client.Disconnect();
  close(listener);
  Zarn::TZnFiberWeaverInline weaver;
  if (weaver.HasFibers()) return 1;

  const std::string text(1000, 'z');
  void* packed = nullptr;
  int64_t packedSize = 0;
  Zarn::CompressBuf(text.data(), static_cast<int64_t>(text.size()), packed, packedSize);
  void* unpacked = nullptr;
  int64_t unpackedSize = 0;
  Zarn::DecompressBuf(packed, packedSize, 0, unpacked, unpackedSize);
  const bool zlibOk = std::string(static_cast<const char*>(unpacked), static_cast<size_t>(unpackedSize)) == text;
  std::free(packed);
  std::free(unpacked);

  // TLS loads OpenSSL when first used.
  const bool tlsOk = Zarn::Load();

  std::cout << "Zarn " << Zarn::ZarnVersion() << ": " << first << "|" << line << "\n";
  return first == "alpha" && line == "beta" && connected && zlibOk && tlsOk ? 0 : 1;
}
