#include "actions/action.h"

#include <gtest/gtest.h>

#include "testing/status.h"

namespace emberslate::actions {
namespace {

TEST(ActionJsonTest, EmptyFieldsAreLeftOutAndOrderIsFixed) {
  Action a{.type = "media", .target = "volup"};
  EXPECT_EQ(base::EncodeCompact(ToJson(a)), R"({"type":"media","target":"volup"})");

  Action full{.type = "macro",
              .target = "t",
              .args = "-a",
              .dir = "~/x",
              .value = -5,
              .shell = "zsh",
              .hidden = true,
              .confirm = true,
              .steps = {Action{.type = "delay", .value = 500}}};
  EXPECT_EQ(base::EncodeCompact(ToJson(full)),
            R"({"type":"macro","target":"t","args":"-a","dir":"~/x","value":-5,"shell":"zsh",)"
            R"("hidden":true,"confirm":true,"steps":[{"type":"delay","value":500}]})");
  EXPECT_EQ(base::EncodeCompact(ToJson(Action{})), R"({"type":""})");
}

TEST(ActionJsonTest, RoundTripsAndReadsLooseInput) {
  Action full{.type = "macro",
              .steps = {Action{.type = "keys", .target = "cmd+c", .confirm = true},
                        Action{.type = "delay", .value = 30000}}};
  Action back;
  ASSERT_OK(FromJson(ToJson(full), "action", back));
  EXPECT_EQ(back, full);

  auto j = base::Decode(R"({"TYPE":"url","Target":"https://x","steps":null,"unknown":1})");
  ASSERT_OK(j);
  Action loose;
  ASSERT_OK(FromJson(*j, "action", loose));
  EXPECT_EQ(loose, (Action{.type = "url", .target = "https://x"}));
}

TEST(ActionJsonTest, WrongTypesNameTheMember) {
  auto j = base::Decode(R"({"type":"macro","steps":[{"type":"delay","value":"5"}]})");
  ASSERT_OK(j);
  Action a;
  EXPECT_ERROR(FromJson(*j, "action", a),
               "json: action.steps[0].value must be an integer, not a string");
}

}  // namespace
}  // namespace emberslate::actions
