// ROM file names as they come from a game library folder: any bytes, UTF-8 or not. Beyond not
// crashing: the display name is never longer than the file name, has no white space at either end
// and no two white-space code points in a row, holds no underscore, and cleaning it again (as a
// file with an extension) changes nothing.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "check.h"
#include "importer/openemu/openemu.h"

namespace {

using emberslate::importer::internal::cleanROMName;

std::string show(std::string_view in, std::string_view out) {
  return emberslate::base::Quote(in) + " -> " + emberslate::base::Quote(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace base = emberslate::base;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string name = cleanROMName(input);

  FUZZ_CHECK(name.size() <= input.size(), show(input, name));
  FUZZ_CHECK(base::TrimSpace(name).size() == name.size(), show(input, name));
  FUZZ_CHECK(name.find('_') == std::string::npos, show(input, name));
  // The name comes from the part before the extension only.
  FUZZ_CHECK(name.size() <= input.substr(0, input.rfind('.')).size(), show(input, name));

  bool last_space = false;
  std::string_view rest = name;
  while (!rest.empty()) {
    const base::DecodedRune d = base::DecodeRune(rest);
    const bool space = base::IsSpace(d.rune);
    FUZZ_CHECK(!space || d.rune == ' ', show(input, name));
    FUZZ_CHECK(!(space && last_space), show(input, name));
    last_space = space;
    rest.remove_prefix(d.size);
  }

  const std::string again = cleanROMName(name + ".rom");
  FUZZ_CHECK(again == name, show(input, name) + " -> " + base::Quote(again));
  return 0;
}
