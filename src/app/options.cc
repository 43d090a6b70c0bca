/*
 * Splits each argument into dashes, a name and an optional "=value", matches the name against the
 * kFlags table and stores the result in a CommandLine; Usage walks the same table. The arguments
 * are read in a single left-to-right pass that returns at the first failure, and a repeated flag
 * overwrites its earlier value.
 */
#include "app/options.h"

#include <fmt/format.h>

#include "base/text.h"

namespace emberslate::app {

const base::Error kHelpRequested = base::Error::Sentinel("flag: help requested");

namespace {

enum class Kind { kBool, kText };

struct Flag {
  const char* name;
  Kind kind;
  const char* help;
};

constexpr Flag kFlags[] = {
    {"background", Kind::kBool, "started at sign-in: stay in the tray / menu bar"},
    {"console", Kind::kBool, "also print the log to the console"},
    {"data", Kind::kText,
     "data folder (default %APPDATA%\\EmberSlate, or ~/Library/Application Support/EmberSlate on "
     "a Mac)"},
    {"version", Kind::kBool, "print the version and exit"},
};

// Accepts only these exact spellings, so "yes" or "tRUE" fail; on failure `out` is left unchanged.
bool parseBool(std::string_view v, bool& out) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") {
    out = true;
    return true;
  }
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") {
    out = false;
    return true;
  }
  return false;
}

}  // namespace

base::Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // A lone "-" is too short to be a flag, so it ends the options just like a plain word.
    if (arg.size() < 2 || arg[0] != '-') break;  // the first non-option ends the options
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) break;  // "--" ends the options
    }
    std::string_view body = arg.substr(dashes);
    // Rejects "---data" (the body starts with a dash) and "-=x" (the name is empty).
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      return base::Fail(base::Errorf("bad flag syntax: {}", arg));
    }
    std::string_view name = body;
    std::string_view value;
    bool has_value = false;
    if (const size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      has_value = true;
    }
    const Flag* flag = nullptr;
    for (const Flag& f : kFlags) {
      if (name == f.name) flag = &f;
    }
    if (flag == nullptr) {
      // Help is tried only after the table misses, and it comes back as its own sentinel rather
      // than as a message.
      if (name == "h" || name == "help") return base::Fail(kHelpRequested);
      return base::Fail(base::Errorf("flag provided but not defined: -{}", name));
    }
    if (flag->kind == Kind::kBool) {
      bool on = true;
      // A bare bool flag means true; "-console=false" turns it off.
      if (has_value && !parseBool(value, on)) {
        return base::Fail(base::Errorf("invalid boolean value {} for -{}: parse error",
                                       base::Quote(value), name));
      }
      if (name == "version") cl.version = on;
      if (name == "console") cl.options.console = on;
      if (name == "background") cl.options.background = on;
    } else {
      if (!has_value) {
        if (i + 1 >= args.size()) {
          return base::Fail(base::Errorf("flag needs an argument: -{}", name));
        }
        // Without "=", a text flag takes the next word as it is: "-data -console" sets the data
        // folder to "-console", and the ++i keeps that word from being parsed as a flag.
        value = args[++i];
      }
      cl.options.data_dir = std::string(value);
    }
  }
  return cl;
}

std::string Usage(std::string_view program) {
  std::string out = fmt::format("Usage of {}:\n", program);
  for (const Flag& f : kFlags) {
    out +=
        fmt::format("  -{}{}\n    \t{}\n", f.name, f.kind == Kind::kText ? " string" : "", f.help);
  }
  return out;
}

}  // namespace emberslate::app
