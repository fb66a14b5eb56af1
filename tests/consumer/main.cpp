// A user's program: built against the installed headers and libraries only, with the
// library's public include spelling.
#include <iostream>

#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/SuperCore/ZnFiberWeaverInline.h>
#include <Zarn/System/ZnGlobal.h>

int main() {
  std::string line = "alpha beta";
  std::string first = Zarn::Fetch(line);
  Zarn::TZnTCPClient client;
  Zarn::TZnFiberWeaverInline weaver;
  if (weaver.HasFibers()) return 1;
  std::cout << "Zarn " << Zarn::ZarnVersion() << ": " << first << "|" << line << "\n";
  return first == "alpha" && line == "beta" && !client.Connected() ? 0 : 1;
}
