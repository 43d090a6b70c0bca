// What every fuzz target asserts with: a failed check names itself and the input's offending
// values, then aborts, which libFuzzer reports as a crash (and saves the input) and the corpus
// replay of the test build reports as a failed test.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace emberslate::fuzz {

[[noreturn]] inline void checkFailed(const char* file, int line, const char* what,
                                     std::string_view detail) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  if (!detail.empty()) {
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  }
  std::abort();
}

}  // namespace emberslate::fuzz

// FUZZ_CHECK(cond) or FUZZ_CHECK(cond, detail): `detail` (anything convertible to
// std::string_view) is only evaluated when the check fails.
#define FUZZ_CHECK(cond, ...)                                                          \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      ::emberslate::fuzz::checkFailed(__FILE__, __LINE__, #cond,                       \
                                      ::std::string_view(::std::string(__VA_ARGS__))); \
    }                                                                                  \
  } while (0)
