// A user's program: built against the installed headers and libraries only.
#include <iostream>

#include "System/ZnGlobal.h"

int main() {
  std::string line = "alpha beta";
  std::string first = Zarn::Fetch(line);
  std::cout << "Zarn " << Zarn::ZarnVersion() << ": " << first << "|" << line << "\n";
  return first == "alpha" && line == "beta" ? 0 : 1;
}
