// Steam's key/value text files as any bytes. Beyond not crashing, hanging or running out of
// stack: the reader agrees with the tokens it is defined on (read one level at a time, keys
// lower-cased, a key followed by "{" opening a level), fails only for the reasons it names, and
// gives the same document every time.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "importer/steam/steam.h"

namespace steam = emberslate::importer::steam;

namespace {

struct Reference {
  const std::vector<std::string>& tokens;
  size_t next = 0;
  std::string error;

  static std::string lowerASCII(std::string s) {
    for (char& c : s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
  }

  // One level, the plain recursive way; depth counts the levels above this one.
  bool level(steam::VDFMap& out, int depth) {
    while (next < tokens.size()) {
      const std::string& key = tokens[next++];
      if (key == "}") return true;
      if (next == tokens.size()) {
        error = "missing";
        return false;
      }
      steam::VDFValue& slot = out[lowerASCII(key)];
      if (tokens[next] == "{") {
        ++next;
        if (depth + 1 > steam::kMaxVDFDepth) {
          error = "deep";
          return false;
        }
        steam::VDFMap inner;
        if (!level(inner, depth + 1)) return false;
        slot = steam::VDFValue(std::move(inner));
      } else {
        slot = steam::VDFValue(tokens[next++]);
      }
    }
    return true;
  }
};

bool isASCII(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto doc = steam::ParseVDF(text);
  const auto again = steam::ParseVDF(text);
  FUZZ_CHECK(doc.has_value() == again.has_value());
  if (doc) FUZZ_CHECK(*doc == *again);

  const auto tokens = steam::internal::vdfTokens(text);
  if (!tokens) {
    FUZZ_CHECK(tokens.error().message() == "vdf: unterminated string");
    FUZZ_CHECK(!doc && doc.error().message() == "vdf: unterminated string");
    return 0;
  }
  for (const std::string& t : *tokens) FUZZ_CHECK(t.size() <= size, t);

  // The reference recurses once per level; deep inputs are cut off at the limit before that
  // matters.
  steam::VDFMap want;
  Reference ref{*tokens};
  const bool ok = ref.level(want, 0);
  if (!ok) {
    FUZZ_CHECK(!doc, "the reader accepted what the reference refused: " + ref.error);
    const std::string& msg = doc.error().message();
    if (ref.error == "deep") {
      FUZZ_CHECK(msg == "vdf: nested deeper than 1000 levels", msg);
    } else {
      FUZZ_CHECK(msg.starts_with("vdf: missing value for \""), msg);
    }
    return 0;
  }
  FUZZ_CHECK(doc.has_value(), doc ? "" : doc.error().message());
  // Keys outside ASCII are lower-cased by Unicode's rules, which the reference leaves alone.
  if (isASCII(text)) FUZZ_CHECK(*doc == want);
  return 0;
}
