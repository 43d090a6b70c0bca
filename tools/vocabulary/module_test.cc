#include "module.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "base/json.h"

namespace emberslate::vocabulary {
namespace {

// The module's constants as one object, in the module's order, read the way the module is
// written: outside comment and blank lines, nothing but `export const NAME = <JSON>;` statements.
// A statement of another shape fails the test, so what passes is also valid JavaScript.
base::Json constants(const std::string& text) {
  std::istringstream lines(text);
  std::string line, statement;
  base::Json out = base::Json::object();
  while (std::getline(lines, line)) {
    if (statement.empty() && (line.empty() || line.starts_with("//"))) continue;
    statement += line + "\n";
    if (!line.ends_with(";")) continue;
    const std::string head = "export const ";
    const size_t eq = statement.find(" = ");
    EXPECT_TRUE(statement.starts_with(head) && eq != std::string::npos) << statement;
    if (!statement.starts_with(head) || eq == std::string::npos) return nullptr;
    const std::string name = statement.substr(head.size(), eq - head.size());
    EXPECT_EQ(name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_"), std::string::npos) << name;
    // Up to the statement's closing ";" and line feed.
    auto value = base::Decode(
        std::string_view(statement).substr(eq + 3).substr(0, statement.size() - eq - 3 - 2));
    if (!value) {
      ADD_FAILURE() << name << ": " << value.error().message();
      return nullptr;
    }
    EXPECT_FALSE(out.contains(name)) << name << " exported twice";
    out[name] = std::move(*value);
    statement.clear();
  }
  EXPECT_EQ(statement, "") << "unfinished statement";
  return out;
}

base::Json contract() {
  std::ifstream in(ES_VOCABULARY_CONTRACT, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto j = base::Decode(text);
  if (!j) ADD_FAILURE() << ES_VOCABULARY_CONTRACT << ": " << j.error().message();
  return j ? *j : base::Json();
}

// The pages were written against a copy of this module (testdata/contract.json holds its
// constants): the module from the program's tables must give them exactly that, every row in its
// place with its keys in their order.
TEST(ModuleTest, GivesThePagesTheirContract) {
  const base::Json want = contract();
  ASSERT_TRUE(want.is_object());
  const base::Json got = constants(Module());
  ASSERT_TRUE(got.is_object());
  ASSERT_EQ(got.size(), want.size());
  auto g = got.begin();
  for (auto w = want.begin(); w != want.end(); ++w, ++g) {
    ASSERT_EQ(g.key(), w.key());
    ASSERT_EQ(g->size(), w->size()) << w.key();
    for (size_t i = 0; i < w->size(); ++i) {
      EXPECT_EQ(base::EncodeCompact((*g)[i]), base::EncodeCompact((*w)[i]))
          << w.key() << "[" << i << "]";
    }
  }
  EXPECT_EQ(got, want);
}

// Emoji and typographic characters stand in the module as they are, as in the pages' sources.
TEST(ModuleTest, WritesCharactersAsThemselves) {
  const std::string text = Module();
  EXPECT_NE(text.find("\"emoji\":\"\u23EF\uFE0F\""), std::string::npos);
  EXPECT_NE(text.find("Vol \u2212"), std::string::npos);
  EXPECT_EQ(text.find("\\u"), std::string::npos);
}

}  // namespace
}  // namespace emberslate::vocabulary
