#pragma once
// What every example does alike with its command line: "--help" (or "-h") prints the usage
// and exits 0; a wrong number of arguments, or an argument that is not what it should be,
// prints the problem and the usage on standard error and exits 2; an error while the
// program runs ends it with one line on standard error and exit code 1. The TLS clients take
// "--ca FILE", the authority to verify the server against (instead of the system's store),
// so that they can be tried against a local server with a certificate of its own.
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ZnExample {

/// A wrong argument: its message and the usage go to standard error, and the exit code is 2.
struct EUsage : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// The program's arguments after its name, without the options Run took out.
struct TArgs {
  std::vector<std::string> Items;
  std::string CAFile;  // from --ca; empty: the system's trusted authorities

  size_t Count() const { return Items.size(); }
  const std::string& operator[](size_t AIndex) const { return Items.at(AIndex); }
  /// The argument at AIndex, or ADefault when there are fewer.
  std::string Or(size_t AIndex, const std::string& ADefault) const {
    return AIndex < Items.size() ? Items[AIndex] : ADefault;
  }
};

struct TUsage {
  const char* Args;  // what follows the program's name, e.g. "host [port]"
  size_t Min = 0;    // how many arguments it takes
  size_t Max = 0;
  bool TakesCAFile = false;
  const char* Notes = nullptr;  // further lines for --help
};

/// AText as a whole number from AMin to AMax; EUsage (naming it AWhat) otherwise.
inline long Number(const std::string& AText, long AMin, long AMax, const std::string& AWhat) {
  char* LEnd = nullptr;
  const long LValue = AText.empty() ? 0 : std::strtol(AText.c_str(), &LEnd, 10);
  if (AText.empty() || *LEnd != '\0' || LValue < AMin || LValue > AMax) {
    throw EUsage(AWhat + " must be a number from " + std::to_string(AMin) + " to " + std::to_string(AMax) +
                 ", not \"" + AText + "\"");
  }
  return LValue;
}

/// AText as a port; 0 (the system picks a free one) only where AAnyPort.
inline int Port(const std::string& AText, bool AAnyPort = false) {
  return static_cast<int>(Number(AText, AAnyPort ? 0 : 1, 65535, "the port"));
}

/// AText on one line: the library's socket errors put their text on a line of its own.
inline std::string OneLine(std::string AText) {
  for (size_t I = AText.find_first_of("\r\n"); I != std::string::npos; I = AText.find_first_of("\r\n", I)) {
    const size_t LEnd = AText.find_first_not_of("\r\n", I);
    AText.replace(I, (LEnd == std::string::npos ? AText.size() : LEnd) - I, LEnd == std::string::npos ? "" : ": ");
  }
  return AText;
}

/// Reads the command line by AUsage and runs AMain with it; the exit code.
inline int Run(int argc, char** argv, const TUsage& AUsage, const std::function<int(const TArgs&)>& AMain) {
  std::string LName = argc > 0 ? argv[0] : "example";
  LName.erase(0, LName.find_last_of('/') + 1);
  auto PrintUsage = [&](std::ostream& AOut) {
    AOut << "usage: " << LName << (*AUsage.Args ? " " : "") << AUsage.Args << (AUsage.TakesCAFile ? " [--ca FILE]" : "")
         << "\n";
  };
  TArgs LArgs;
  for (int I = 1; I < argc; ++I) {
    const std::string LArg = argv[I];
    if (LArg == "--help" || LArg == "-h") {
      PrintUsage(std::cout);
      if (AUsage.Notes) std::cout << AUsage.Notes << "\n";
      if (AUsage.TakesCAFile) std::cout << "--ca FILE: verify the server against the authorities in FILE (PEM)\n";
      return 0;
    }
    if (AUsage.TakesCAFile && LArg == "--ca") {
      if (I + 1 == argc) {
        PrintUsage(std::cerr);
        return 2;
      }
      LArgs.CAFile = argv[++I];
      continue;
    }
    LArgs.Items.push_back(LArg);
  }
  if (LArgs.Count() < AUsage.Min || LArgs.Count() > AUsage.Max) {
    PrintUsage(std::cerr);
    return 2;
  }
  try {
    return AMain(LArgs);
  } catch (const EUsage& E) {
    std::cerr << LName << ": " << E.what() << "\n";
    PrintUsage(std::cerr);
    return 2;
  } catch (const std::exception& E) {
    std::cerr << LName << ": " << OneLine(E.what()) << "\n";
    return 1;
  }
}

}  // namespace ZnExample
