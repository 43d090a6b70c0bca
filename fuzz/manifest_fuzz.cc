// Update manifests as the update server (or anyone in between) may serve them. Beyond not
// crashing: a manifest that reads writes out and reads back to the same thing; checking an
// entry's signature either passes or fails with one of its three messages, and a passing entry
// fails once any signed field changes; an address allowed for downloads is https on the web site;
// and the version order is antisymmetric and reflexive.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/text.h"
#include "check.h"
#include "update/manifest.h"

namespace {

namespace base = emberslate::base;
namespace update = emberslate::update;

// The public half of a key made for this target alone; the seed corpus holds entries it signed.
constexpr const char* kFuzzKey = "kWAwG8co0AGlb0Ckxd/QU2os9icj11+3kNnPqqN2yYE=";

void checkSignature(const std::string& pub, const std::string& version, const update::File& f) {
  const auto verified = update::VerifySig(pub, version, f);
  if (!verified) {
    const std::string& m = verified.error().message();
    FUZZ_CHECK(m == "missing or malformed signature" ||
                   m == "signature does not match the EmberSlate release key",
               m);
    return;
  }
  update::File other = f;
  other.name += "x";
  FUZZ_CHECK(!update::VerifySig(pub, version, other), f.name);
  other = f;
  other.url += "/";
  FUZZ_CHECK(!update::VerifySig(pub, version, other), f.url);
  FUZZ_CHECK(!update::VerifySig(pub, version + ".1", f), version);
  FUZZ_CHECK(update::VerifySig(pub.substr(1), version, f).error().message() ==
             "no release key in this build");
}

void checkOrder(const std::string& v) {
  const int c = update::CompareVersions(v, "1.0.2");
  FUZZ_CHECK(c == -1 || c == 0 || c == 1, v);
  FUZZ_CHECK(c == -update::CompareVersions("1.0.2", v), v);
  FUZZ_CHECK(update::CompareVersions(v, v) == 0, v);
  // One leading "v" and surrounding blanks do not change a version.
  FUZZ_CHECK(update::CompareVersions(" v" + v + " ", "1.0.2") == c || v.starts_with('v') ||
                 v.starts_with(' ') || v.starts_with('\t') || v.starts_with('\n'),
             v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static const std::string pub = update::DecodeKey(kFuzzKey).value();

  auto doc = base::Decode(bytes);
  if (!doc) return 0;
  auto m = update::ManifestFromJson(*doc);
  if (!m) {
    FUZZ_CHECK(!m.error().message().empty());
    return 0;
  }
  const std::string out = base::EncodeCompact(update::ToJson(*m));
  auto again_doc = base::Decode(out);
  FUZZ_CHECK(again_doc.has_value(), out);
  auto again = update::ManifestFromJson(*again_doc);
  FUZZ_CHECK(again.has_value(), out);
  FUZZ_CHECK(base::EncodeCompact(update::ToJson(*again)) == out, out);

  checkOrder(m->version);
  for (const update::File& f : m->files) {
    checkSignature(pub, m->version, f);
    if (update::AllowedURL(f.url)) {
      const std::string lower = base::ToLowerASCII(f.url);
      FUZZ_CHECK(lower.starts_with("https:") && lower.find("emberslate.app") != std::string::npos,
                 f.url);
    }
    FUZZ_CHECK(update::AllowedURL(f.url) == update::AllowedURL(f.url), f.url);
  }
  return 0;
}
