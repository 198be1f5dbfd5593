// notchcraft-host: the stand-in host's command line.
#include "CommandLine.h"

int main(int argc, char** argv) { return standin::ProgramMain(argc, argv); }
