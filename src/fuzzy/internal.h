// The matcher's building blocks, declared for its own tests. Nothing outside src/fuzzy should
// depend on them; their rules may change with the scoring.
#pragma once

#include <span>
#include <string_view>

namespace emberslate::fuzzy::internal {

// Edit distance with unit costs, counted in code points (each invalid UTF-8 byte is one).
int levenshtein(std::string_view a, std::string_view b);

// 1 for equal texts, 0 when either is empty, otherwise 1 − levenshtein ÷ the longer length in
// code points.
double ratio(std::string_view a, std::string_view b);

// Similarity of two tokens: 1 when equal, 0.9 when `a` (3 bytes or more) begins `b`, 0 when either
// is shorter than 3 bytes, otherwise ratio.
double tokenSim(std::string_view a, std::string_view b);

// Whether the query tokens `q` match consecutive name tokens of `t`, each as a near-equal word or
// as the initials of as many name words as it has bytes, with at least one acronym among them.
bool mixedAcronym(std::span<const std::string_view> q, std::span<const std::string_view> t);

}  // namespace emberslate::fuzzy::internal
