// The command line of the program: Go-style options (one or two leading dashes, "-data x" or
// "-data=x", bare booleans or "-console=false"), parsed into the Options the application is
// built with. Pure functions, callable from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace emberslate::app {

// The version of this build; "dev" marks a development build.
inline constexpr const char* kVersion = "1.0.2";

struct Options {
  std::string data_dir;     // empty: the default data folder
  bool console = false;     // also print every log line to standard error
  bool background = false;  // started at sign-in by the login item
};

struct CommandLine {
  Options options;
  bool version = false;  // print the version and exit
};

// -h or -help was given: print the usage and exit with 0.
extern const base::Error kHelpRequested;

// Parses the arguments after the program name. Parsing stops at the first argument that is not
// an option, or after "--"; the rest is ignored. Fails with kHelpRequested, or with the problem
// ("flag provided but not defined: -nosuch", "flag needs an argument: -data",
// "invalid boolean value \"x\" for -console: parse error", "bad flag syntax: ---x").
base::Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args);

// The usage text, ending with a line feed.
std::string Usage(std::string_view program);

}  // namespace emberslate::app
