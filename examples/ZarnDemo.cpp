// The demo: prints the library's version. It grows into a command server and client talking
// over loopback as those components land.
#include <iostream>

#include "System/ZnGlobal.h"

int main() {
  std::cout << "Zarn " << Zarn::ZarnVersion() << "\n";
  return 0;
}
