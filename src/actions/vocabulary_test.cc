#include "actions/vocabulary.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "testing/status.h"

namespace emberslate::actions {
namespace {

// The Find of each table, by the table it searches.
const ActionTypeInfo* Find(std::span<const ActionTypeInfo>, std::string_view n) {
  return FindActionType(n);
}
const MediaKeyInfo* Find(std::span<const MediaKeyInfo>, std::string_view n) {
  return FindMediaKey(n);
}
const SystemActionInfo* Find(std::span<const SystemActionInfo>, std::string_view n) {
  return FindSystemAction(n);
}
const ShellInfo* Find(std::span<const ShellInfo>, std::string_view n) { return FindShell(n); }

// Row(x) indexes each table by its enum, and Find looks names up: both must land on the row of
// that very entry, and no two rows may share a name.
template <class Info, class Key>
void expectConsistent(std::span<const Info> table, Key Info::*key, const char* what) {
  std::set<std::string_view> names;
  for (size_t i = 0; i < table.size(); ++i) {
    const Info& row = table[i];
    SCOPED_TRACE(std::string(what) + " " + std::string(row.name));
    EXPECT_EQ(static_cast<size_t>(row.*key), i);
    EXPECT_EQ(&Row(row.*key), &row);
    EXPECT_EQ(Find(table, row.name), &row);
    EXPECT_TRUE(names.insert(row.name).second) << "named twice";
  }
}

TEST(VocabularyTest, RowsAreFoundByEnumAndByName) {
  expectConsistent(ActionTypes(), &ActionTypeInfo::type, "action type");
  expectConsistent(MediaKeys(), &MediaKeyInfo::key, "media key");
  expectConsistent(SystemActions(), &SystemActionInfo::action, "system action");
  expectConsistent(Shells(), &ShellInfo::shell, "shell");
  EXPECT_EQ(ActionTypes().size(), static_cast<size_t>(ActionType::kNone) + 1);
}

TEST(VocabularyTest, NamesAreMatchedExactly) {
  const char* unknown[] = {"", "URL", "Url", "url ", "macros", "Lock", "PlayPause", "Cmd"};
  for (const char* name : unknown) {
    EXPECT_EQ(FindActionType(name), nullptr) << name;
    EXPECT_EQ(FindMediaKey(name), nullptr) << name;
    EXPECT_EQ(FindSystemAction(name), nullptr) << name;
    EXPECT_EQ(FindShell(name), nullptr) << name;
  }
}

// A new button or step starts as its preset: of its own type, and for the types whose preset is
// complete, an action that may be stored and run as it is.
TEST(VocabularyTest, PresetsAreActionsOfTheirType) {
  const std::set<ActionType> complete = {ActionType::kMedia, ActionType::kVolume,
                                         ActionType::kKeys,  ActionType::kSystem,
                                         ActionType::kMacro, ActionType::kNone};
  for (const ActionTypeInfo& row : ActionTypes()) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(row.preset.action.type, row.name);
    if (complete.contains(row.type)) EXPECT_OK(row.preset.action.Validate());
    if (row.step) {
      EXPECT_EQ(row.step->preset.action.type, row.name);
      // A step is checked as part of a macro; a text step starts empty for the user to fill in.
      if (row.type != ActionType::kText) {
        EXPECT_OK((Action{.type = "macro", .steps = {row.step->preset.action}}).Validate());
      }
    }
  }
}

TEST(VocabularyTest, FieldNamesFollowTheRecordsOrder) {
  EXPECT_EQ(FieldNames(Fields{}), std::vector<std::string_view>{});
  EXPECT_EQ(FieldNames({.target = true, .dir = true, .shell = true, .hidden = true}),
            (std::vector<std::string_view>{"target", "dir", "shell", "hidden"}));
  EXPECT_EQ(FieldNames({.target = true,
                        .args = true,
                        .dir = true,
                        .value = true,
                        .shell = true,
                        .hidden = true,
                        .steps = true}),
            (std::vector<std::string_view>{"target", "args", "dir", "value", "shell", "hidden",
                                           "steps"}));
}

}  // namespace
}  // namespace emberslate::actions
