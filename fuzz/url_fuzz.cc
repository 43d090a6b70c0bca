// URL targets, and whole actions as phones and the settings page send them. The raw input is
// checked as a URL; when it also decodes as JSON it is read as an action and validated. A URL that
// passes has a scheme of the allowed characters and never one that runs script or reaches files,
// whatever its letter case or surrounding blanks; an action survives its own JSON form unchanged.
#include <cstdint>
#include <string>
#include <string_view>

#include "actions/action.h"
#include "actions/keys.h"
#include "actions/vocabulary.h"
#include "base/json.h"
#include "base/text.h"
#include "check.h"

namespace {

using emberslate::actions::Action;
using emberslate::actions::ActionType;
using emberslate::actions::ValidateURL;

std::string upperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string outcome(const emberslate::base::Result<void>& r) {
  return r ? "ok" : r.error().message();
}

void checkURL(std::string_view url) {
  const auto r = ValidateURL(url);
  FUZZ_CHECK(outcome(ValidateURL(upperASCII(url))) == outcome(r), outcome(r));
  FUZZ_CHECK(outcome(ValidateURL(" \t" + std::string(url) + "\n ")) == outcome(r), outcome(r));
  if (!r) {
    FUZZ_CHECK(!r.error().message().empty());
    return;
  }
  const std::string_view trimmed = emberslate::base::TrimSpace(url);
  const size_t colon = trimmed.find(':');
  FUZZ_CHECK(colon != std::string_view::npos && colon > 0);
  const std::string scheme = emberslate::base::ToLowerASCII(trimmed.substr(0, colon));
  for (char c : scheme) {
    FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.',
               scheme);
  }
  for (std::string_view never : {"javascript", "vbscript", "file", "data"}) {
    FUZZ_CHECK(scheme != never, scheme);
  }

  // The same text as a button's URL action is judged the same way.
  Action a;
  a.type = "url";
  a.target = std::string(url);
  FUZZ_CHECK(a.Validate().has_value(), a.Validate().error().message());
}

void checkAction(const emberslate::base::Json& json) {
  Action a;
  if (!emberslate::actions::FromJson(json, "", a)) return;
  // Whatever was read can be described and asked about; its own flag always asks.
  (void)a.Describe();
  if (a.confirm) FUZZ_CHECK(a.NeedsConfirm());

  Action back;
  const auto reread = emberslate::actions::FromJson(emberslate::actions::ToJson(a), "", back);
  FUZZ_CHECK(reread.has_value(), reread.error().message());
  FUZZ_CHECK(back == a, emberslate::base::EncodeCompact(emberslate::actions::ToJson(a)));

  const auto valid = a.Validate();
  FUZZ_CHECK(outcome(back.Validate()) == outcome(valid), outcome(valid));
  if (!valid) {
    FUZZ_CHECK(!valid.error().message().empty());
    return;
  }
  // Only the types of the table pass.
  FUZZ_CHECK(a.TypeInfo() != nullptr, a.type);
  if (a.Is(ActionType::kUrl)) FUZZ_CHECK(ValidateURL(a.target).has_value(), a.target);
  if (a.Is(ActionType::kKeys)) {
    FUZZ_CHECK(emberslate::actions::ParseCombo(a.target).has_value(), a.target);
  }
  for (const Action& step : a.steps) {
    if (a.Is(ActionType::kMacro)) FUZZ_CHECK(step.TypeInfo() != nullptr, step.type);
    FUZZ_CHECK(!step.Is(ActionType::kMacro), "a valid macro holds a macro");
    if (step.Is(ActionType::kUrl)) FUZZ_CHECK(ValidateURL(step.target).has_value(), step.target);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkURL(text);
  if (auto json = emberslate::base::Decode(text)) checkAction(*json);
  return 0;
}
