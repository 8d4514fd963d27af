// The program's command line, kept once by the entry point for the units that read it.
#pragma once

#include <string>
#include <vector>

// The program's command line as the class library gives it: ParamStr(0) is the program,
// ParamCount() the number of parameters after it. Set once by the entry point.
void SetCommandLine(int argc, const char* const* argv);
void SetCommandLine(std::vector<std::string> params);
int ParamCount();
std::string ParamStr(int index);  // empty outside 0..ParamCount()
