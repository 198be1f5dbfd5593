// The stand-in host's command line: loads the plug-in, walks the main road and prints the
// effect-controls panel as a user would see it.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "Host.h"

namespace standin {

// Runs the command line for args (the arguments after the program name) and returns the
// exit code: 0 on success, 1 when the plug-in or the run fails, 2 for bad input. prepare,
// when given, is called once the plug-in is loaded and before the first command, so tests
// can inject faults.
int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   const std::function<void(Host&)>& prepare = nullptr);

// The program: the command line on standard output and error, in a process of its own,
// whose copies go on signals and crashes and whose script runs are ended however they
// run on (see RemoveModuleCopiesOnSignals and EndRunawayScripts).
int ProgramMain(int argc, char** argv);

}  // namespace standin
