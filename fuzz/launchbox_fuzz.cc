// One LaunchBox file's bytes, read both as a platform file and as Emulators.xml. Beyond not
// crashing or hanging on any bytes (deep nesting, huge texts, broken encodings): reading is a
// function of the bytes alone, every text that comes out is UTF-8, the art key of a title is
// stable and free of spaces, and the argument list of a game's direct start survives the trip
// through the platform's command-line splitting unchanged.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "check.h"
#include "importer/launchbox/launchbox.h"
#include "platform/os.h"

namespace lb = emberslate::importer::launchbox;
namespace base = emberslate::base;

namespace {

bool utf8(std::string_view s) {
  while (!s.empty()) {
    const base::DecodedRune d = base::DecodeRune(s);
    if (d.rune == base::kRuneError && d.size == 1) return false;
    s.remove_prefix(d.size);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const auto platforms = lb::ReadPlatformFile(bytes);
  const auto again = lb::ReadPlatformFile(bytes);
  FUZZ_CHECK(platforms.has_value() == again.has_value());
  if (platforms) {
    FUZZ_CHECK(platforms->games == again->games);
    const lb::LaunchBox model("/LB");
    for (const lb::Game& g : platforms->games) {
      FUZZ_CHECK(utf8(g.id) && utf8(g.title) && utf8(g.platform) && utf8(g.app_path) &&
                     utf8(g.command_line) && utf8(g.emulator),
                 g.id);
      const std::string key = lb::internal::artKey(g.title);
      FUZZ_CHECK(key.find(' ') == std::string::npos, key);
      FUZZ_CHECK(lb::internal::artKey(g.title) == key, key);
      // A game without emulator starts its own program with its own command line.
      if (g.emulator.empty() && !g.app_path.empty()) {
        auto cmd = lb::DirectCommand(model, g);
        FUZZ_CHECK(cmd.has_value(), g.app_path);
        FUZZ_CHECK(emberslate::platform::SplitArgs(lb::internal::quoteArgs(cmd->args)) == cmd->args,
                   lb::internal::quoteArgs(cmd->args));
      }
    }
  }

  const auto emus = lb::ReadEmulatorsFile(bytes);
  if (emus) {
    for (const lb::Emulator& e : emus->emulators) {
      FUZZ_CHECK(utf8(e.id) && utf8(e.app_path) && utf8(e.command_line), e.id);
    }
    for (const lb::EmulatorPlatform& p : emus->platforms) {
      FUZZ_CHECK(utf8(p.emulator) && utf8(p.platform) && utf8(p.command_line), p.platform);
    }
  }
  return 0;
}
