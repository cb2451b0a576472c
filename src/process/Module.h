// Module: a part of the program built as a shared module and loaded at run time, only by the runs that
// use it, so that the others never map the libraries behind it (the desktop shell's widget libraries,
// libmosquitto). Modules lie in the program's private library folder, found from the running
// program's own folder; each exports one function that returns its table of functions, and calls back
// into the program for everything else (the program exports its own functions for them).
#pragma once

#include <string>

namespace zn {

// Where the module of that file name lies.
std::string ModulePath(const std::string& file);

// Loads the module (every symbol resolved at once, so a missing one fails here with its name) and
// returns the address of its entry function; null, with the reason in error, when the module is missing
// or does not load. A loaded module stays loaded until the program ends.
void* LoadModuleEntry(const std::string& path, const char* entry, std::string& error);

}  // namespace zn
