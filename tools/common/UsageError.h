// A usage error as the programs in tools/ report one: the program's name and
// what is wrong, naming the argument ("--size needs WIDTHxHEIGHT, each from
// 1 to 8192", "unknown option '--bogus'"), then the usage, on standard
// error, and exit status 2. Header only.
#pragma once

#include <iostream>
#include <string>

namespace tool_usage {

// Prints "PROGRAM: MESSAGE" (no line for an empty message), then the usage
// (printUsage(std::cerr)); the exit status of a usage error, 2.
inline int Error(const char* program, const std::string& message, void (*printUsage)(std::ostream&)) {
  if (!message.empty()) std::cerr << program << ": " << message << "\n";
  printUsage(std::cerr);
  return 2;
}

}  // namespace tool_usage
