// Sentences as speech recognition and typing produce them, and any other bytes. Beyond not
// crashing or hanging: every intent has a known kind, parsing is a function of the text alone, the
// direct actions of a sentence the command endpoint accepts pass the validation every run goes
// through, and the search intents carry what to search for.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "voice/parse.h"

namespace voice = emberslate::voice;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const voice::Intent intent = voice::Parse(text);
  FUZZ_CHECK(voice::Parse(text) == intent);

  const std::string& kind = intent.kind;
  if (kind == voice::kAction) {
    // Commands reach the parser only up to 500 bytes; a longer text to type may be too long.
    if (size <= 500) {
      const auto valid = intent.action.Validate();
      FUZZ_CHECK(valid.has_value(), intent.action.type + " " + intent.action.target + ": " +
                                        (valid ? "" : valid.error().message()));
    }
    FUZZ_CHECK(!intent.say.empty());
  } else if (kind == voice::kOpen || kind == voice::kPage) {
    FUZZ_CHECK(!intent.query.empty());
  } else if (kind == voice::kFallback) {
    FUZZ_CHECK(intent.query == voice::internal::clean(text), intent.query);
  } else {
    FUZZ_CHECK(kind == voice::kRandom || kind == voice::kLast, kind);
  }
  return 0;
}
