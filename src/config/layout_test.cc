/*
 * Tests the deck rules. ValidateLayout is checked through a table of edits, each applied to a
 * fresh valid layout, and each case asserts that the layout passes or that the first error has
 * exactly the expected sentence. A further test checks that an action's own error stays attached
 * as the cause beneath the button prefix. Two more tables check that FindButton returns the first
 * matching button by address and that RepairActiveProfile falls back to the first profile.
 */
#include "config/layout.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testing/status.h"

namespace emberslate::config {
namespace {

// Every button built here is labelled "Mute", so any button error reads "button \"Mute\": …"
// whichever button failed; the ordering case near the end relies on the kind of problem, not the
// label, to tell the buttons apart.
Button button(const std::string& id) {
  return Button{.id = id, .label = "Mute", .action = {.type = "media", .target = "mute"}};
}

// A valid layout: `n` profiles of one page of two buttons each, every id unique.
std::vector<Profile> layout(int n = 1) {
  // layout(2), for example, yields the ids p0, p0-g, p0-b1, p0-b2, p1, p1-g, p1-b1 and p1-b2:
  // eight distinct ids. Each page is named "Main" with 3 columns, which is why page errors quote
  // "Main".
  std::vector<Profile> profiles;
  for (int i = 0; i < n; ++i) {
    const std::string p = "p" + std::to_string(i);
    profiles.push_back(Profile{.id = p,
                               .name = "Profile " + std::to_string(i),
                               .pages = {Page{.id = p + "-g",
                                              .name = "Main",
                                              .columns = 3,
                                              .buttons = {button(p + "-b1"), button(p + "-b2")}}}});
  }
  return profiles;
}

// Builds multi-byte texts whose character count differs from their byte count, so the tests can
// show which of the two a limit counts.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ValidateLayoutTest, Cases) {
  using Edit = std::function<void(std::vector<Profile>&)>;
  // A case is an edit on the base layout plus the full expected error; an empty message means the
  // edited layout must pass.
  struct Case {
    std::string name;
    Edit edit;
    std::string message;  // empty: valid
  };
  // These lambdas return references into the layout, so edits change it in place; the cases that
  // use them capture them by reference.
  auto first_page = [](std::vector<Profile>& l) -> Page& { return l[0].pages[0]; };
  auto first_button = [](std::vector<Profile>& l) -> Button& { return l[0].pages[0].buttons[0]; };
  const Case cases[] = {
      {"the base layout", [](auto&) {}, ""},
      {"20 profiles", [](auto& l) { l = layout(20); }, ""},
      {"21 profiles", [](auto& l) { l = layout(21); }, "at most 20 profiles"},
      {"no profiles", [](auto& l) { l.clear(); }, "at least one profile is required"},
      {"profile without pages",
       [](auto& l) {
         // The name is cleared to show that the message quotes the profile's name, not its id,
         // giving `profile ""`.
         l[0].name = "";
         l[0].pages.clear();
       },
       "profile \"\" has no pages"},
      {"50 pages",
       [](auto& l) {
         // Starts at 1 because the profile already has one page, so 49 are added for exactly 50.
         // The added pages have unique ids, 2 columns and no buttons, so only the page count is
         // under test.
         for (int i = 1; i < 50; ++i)
           l[0].pages.push_back(Page{.id = "x" + std::to_string(i), .columns = 2});
       },
       ""},
      {"51 pages",
       [](auto& l) {
         // Adds 50 pages for 51 in all, one over the limit.
         for (int i = 1; i < 51; ++i)
           l[0].pages.push_back(Page{.id = "x" + std::to_string(i), .columns = 2});
       },
       "at most 50 pages per profile"},
      {"page without buttons", [&](auto& l) { first_page(l).buttons.clear(); }, ""},
      {"columns 2 and 8",
       [&](auto& l) {
         // Both ends of the 2–8 range are accepted, one on each page.
         first_page(l).columns = 2;
         l[0].pages.push_back(Page{.id = "wide", .columns = 8});
       },
       ""},
      {"columns 9", [&](auto& l) { first_page(l).columns = 9; },
       "page \"Main\": columns must be 2-8"},
      {"columns 0", [&](auto& l) { first_page(l).columns = 0; },
       "page \"Main\": columns must be 2-8"},
      {"60 buttons",
       [&](auto& l) {
         // Counting starts at the current size of 2, adding n2…n59 for exactly 60 buttons; these
         // ids cannot clash with p0-b1 or p0-b2.
         auto& b = first_page(l).buttons;
         for (int i = b.size(); i < 60; ++i) b.push_back(button("n" + std::to_string(i)));
       },
       ""},
      {"61 buttons",
       [&](auto& l) {
         // The same fill up to 61 buttons, one over the limit.
         auto& b = first_page(l).buttons;
         for (int i = b.size(); i < 61; ++i) b.push_back(button("n" + std::to_string(i)));
       },
       "page \"Main\": at most 60 buttons"},
      {"id of 64 bytes", [&](auto& l) { first_button(l).id = std::string(64, 'i'); }, ""},
      {"id of 65 bytes", [&](auto& l) { first_button(l).id = std::string(65, 'i'); },
       "missing or oversized id"},
      {"empty profile id", [](auto& l) { l[0].id = ""; }, "missing or oversized id"},
      {"empty page id", [&](auto& l) { first_page(l).id = ""; }, "missing or oversized id"},
      {"page and button share an id", [&](auto& l) { first_button(l).id = first_page(l).id; },
       "duplicate id \"p0-g\""},
      {"buttons of two profiles share an id",
       [](auto& l) {
         // Ids must be unique across the whole deck, not only within a profile; the message quotes
         // the id that repeats.
         l = layout(2);
         l[1].pages[0].buttons[1].id = "p0-b1";
       },
       "duplicate id \"p0-b1\""},
      {"profile and page share an id", [&](auto& l) { first_page(l).id = "p0"; },
       "duplicate id \"p0\""},
      {"label of 40 emoji", [&](auto& l) { first_button(l).label = repeat("\U0001F600", 40); }, ""},
      {"label of 41 characters", [&](auto& l) { first_button(l).label = std::string(41, 'L'); },
       "label \"" + std::string(41, 'L') + "\" is too long"},
      {"icon of 200 bytes, colour of 32",
       [&](auto& l) {
         // 200 bytes of icon and 32 of colour are both accepted, so these limits are inclusive.
         first_button(l).icon = std::string(200, 'x');
         first_button(l).color = std::string(32, 'c');
       },
       ""},
      {"icon of 201 bytes", [&](auto& l) { first_button(l).icon = std::string(201, 'x'); },
       "button \"Mute\": icon or colour too long"},
      {"colour of 33 bytes", [&](auto& l) { first_button(l).color = std::string(33, 'c'); },
       "button \"Mute\": icon or colour too long"},
      {"5 phrases of 40 characters",
       [&](auto& l) {
         // Forty copies of a two-byte character make 80 bytes yet pass, so phrase length is
         // counted in characters; five phrases is the cap.
         first_button(l).phrases = std::vector<std::string>(5, repeat("\u00e9", 40));
       },
       ""},
      {"6 phrases",
       [&](auto& l) { first_button(l).phrases = std::vector<std::string>(6, "quiet"); },
       "button \"Mute\": at most 5 voice phrases"},
      {"blank phrase",
       [&](auto& l) {
         // A phrase of only blanks is refused as empty. Two cases on, a single leading blank
         // before 40 characters is also refused, so the length includes that blank.
         first_button(l).phrases = {"quiet", " \t "};
       },
       "button \"Mute\": voice phrases must be 1-40 characters"},
      {"empty phrase", [&](auto& l) { first_button(l).phrases = {""}; },
       "button \"Mute\": voice phrases must be 1-40 characters"},
      {"40 characters after a leading blank",
       [&](auto& l) { first_button(l).phrases = {" " + std::string(40, 'q')}; },
       "button \"Mute\": voice phrases must be 1-40 characters"},
      {"invalid action",
       [&](auto& l) {
         // The label holds quotes, and the expected message shows them escaped with a backslash
         // inside the quoted label.
         first_button(l).label = "Say \"hi\"";
         // A text action without text fails with the action's own message, prefixed by the
         // button's quoted label.
         first_button(l).action = {.type = "text"};
       },
       "button \"Say \\\"hi\\\"\": text is required"},
      {"invalid macro step",
       [&](auto& l) {
         // A delay of 30001 is one over the 30000 ms limit, and macro steps are numbered from 1 in
         // the message.
         first_button(l).action = {.type = "macro", .steps = {{.type = "delay", .value = 30001}}};
       },
       "button \"Mute\": step 1: delay must be 0-30000 ms"},
      {"a later button's problem is found after an earlier one's",
       [&](auto& l) {
         // The second button's volume of 101 is invalid too, but the first button's icon problem
         // is the one reported, because buttons are checked in order.
         first_page(l).buttons[1].action = {.type = "volume", .value = 101};
         first_button(l).icon = std::string(201, 'x');
       },
       "button \"Mute\": icon or colour too long"},
  };
  // Each case gets its own fresh layout, so one case's edit cannot leak into the next;
  // SCOPED_TRACE names the failing case.
  for (const Case& c : cases) {
    std::vector<Profile> l = layout();
    c.edit(l);
    SCOPED_TRACE(c.name);
    if (c.message.empty()) {
      EXPECT_OK(ValidateLayout(l));
    } else {
      EXPECT_ERROR(ValidateLayout(l), c.message);
    }
  }
}

// The reported message carries the button prefix, while cause() keeps the action's unprefixed
// error, so both texts stay available to callers.
TEST(ValidateLayoutTest, ActionErrorStaysTheCause) {
  std::vector<Profile> l = layout();
  l[0].pages[0].buttons[0].action = {.type = "macro", .steps = {{.type = "page"}}};
  auto r = ValidateLayout(l);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "button \"Mute\": step 1: page switches are not allowed in macros");
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().cause()->message(), "step 1: page switches are not allowed in macros");
}

TEST(FindButtonTest, FirstButtonWithTheIdAnywhereInTheDeck) {
  Config c{.profiles = layout(2)};
  // A second page in profile 1 shows that the search crosses pages as well as profiles.
  c.profiles[1].pages.push_back(
      Page{.id = "p1-g2", .name = "More", .columns = 3, .buttons = {button("p1-b3")}});
  // A hand-edited file may repeat an id; the first one counts.
  c.profiles[1].pages[1].buttons.push_back(button("p0-b2"));
  // want holds the address of the expected element, which stays valid because c is not changed
  // after the table is built.
  struct Case {
    std::string id;
    const Button* want;
  } cases[] = {
      {"p0-b1", &c.profiles[0].pages[0].buttons[0]},
      {"p0-b2", &c.profiles[0].pages[0].buttons[1]},
      {"p1-b2", &c.profiles[1].pages[0].buttons[1]},
      {"p1-b3", &c.profiles[1].pages[1].buttons[0]},
      {"p1-g2", nullptr},  // a page's id is no button's
      {"p1", nullptr},
      {"", nullptr},
      {"P0-B1", nullptr},
  };
  // Pointers are compared, so the function must return the element itself, not an equal copy.
  // "P0-B1" shows that ids are matched case-sensitively, and an empty id matches nothing.
  for (const Case& k : cases) EXPECT_EQ(FindButton(c, k.id), k.want) << k.id;
}

TEST(RepairActiveProfileTest, AnUnknownActiveProfileBecomesTheFirst) {
  // The "other case" row shows the active profile is matched case-sensitively. With no profiles,
  // the active profile stays as it is and the call reports no change.
  struct Case {
    const char* name;
    int profiles;
    std::string active, want;
    bool changed;
  } cases[] = {
      {"known", 2, "p1", "p1", false},
      {"unknown", 2, "nowhere", "p0", true},
      {"empty", 2, "", "p0", true},
      {"other case", 2, "P1", "p0", true},
      {"no profiles", 0, "nowhere", "nowhere", false},
  };
  for (const Case& c : cases) {
    // layout(0) gives an empty profile list, which is the input for the "no profiles" row.
    Config cfg{.active_profile = c.active, .profiles = layout(c.profiles)};
    EXPECT_EQ(RepairActiveProfile(cfg), c.changed) << c.name;
    EXPECT_EQ(cfg.active_profile, c.want) << c.name;
  }
}

}  // namespace
}  // namespace emberslate::config
