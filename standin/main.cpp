// notchcraft-host: the stand-in host's command line.
#include <iostream>

#include "CommandLine.h"

int main(int argc, char** argv) {
  standin::RemoveModuleCopiesOnSignals();
  const std::vector<std::string> args(argv + 1, argv + argc);
  return standin::RunCommandLine(args, std::cout, std::cerr);
}
