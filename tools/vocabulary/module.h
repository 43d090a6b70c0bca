// The pages' vocabulary module (served as app/vocabulary.js): the program's tables of action
// types, media keys, system actions, shells, themes and import sources, as an ES module of one
// exported constant per table. Each constant is a JSON array, one row to a line, so the module
// reads like hand-written JavaScript and parses as JSON constant by constant.
#pragma once

#include <string>

namespace emberslate::vocabulary {

// The module's text, from the tables this program was built with.
std::string Module();

}  // namespace emberslate::vocabulary
