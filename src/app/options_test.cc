/*
 * Table-driven tests of ParseCommandLine and Usage: argument lists that are accepted, with the
 * options they must produce; lists that are refused, with their exact error text; and the help
 * flags, which must yield the kHelpRequested sentinel.
 */
#include "app/options.h"

#include <gtest/gtest.h>

#include "testing/status.h"

namespace emberslate::app {
namespace {

TEST(CommandLineTest, Accepted) {
  // One row per argument list, giving the expected data folder and then the console, background
  // and version flags.
  struct Case {
    std::vector<std::string> args;
    std::string data;
    bool console, background, version;
  } cases[] = {
      {{}, "", false, false, false},
      {{"-data", "/x"}, "/x", false, false, false},
      {{"--data=/x", "-console"}, "/x", true, false, false},
      {{"-data="}, "", false, false, false},
      {{"-data", "-console"},
       "-console",
       false,
       false,
       false},  // a text option takes the next word
      {{"--background", "-console=false"}, "", false, true, false},
      {{"-version", "-data", "/nonexistent"}, "/nonexistent", false, false, true},
      {{"-version=T"}, "", false, false, true},
      {{"-console", "extra", "-nosuch"}, "", true, false, false},  // options end at "extra"
      {{"-console", "--", "-nosuch"}, "", true, false, false},
      {{"-", "-nosuch"}, "", false, false, false},
  };
  for (const auto& c : cases) {
    // The joined arguments label each failure, since the rows have no names of their own.
    const std::string name = fmt::format("{}", fmt::join(c.args, " "));
    auto cl = ParseCommandLine(c.args);
    ASSERT_OK(cl);
    EXPECT_EQ(cl->options.data_dir, c.data) << name;
    EXPECT_EQ(cl->options.console, c.console) << name;
    EXPECT_EQ(cl->options.background, c.background) << name;
    EXPECT_EQ(cl->version, c.version) << name;
  }
}

TEST(CommandLineTest, Refused) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"-nosuch"}, "flag provided but not defined: -nosuch"},
      {{"-data"}, "flag needs an argument: -data"},
      {{"-console=maybe"}, "invalid boolean value \"maybe\" for -console: parse error"},
      {{"---data"}, "bad flag syntax: ---data"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  // The message must match exactly, so any change to the wording of a parse error shows up here.
  for (const auto& c : cases) EXPECT_ERROR(ParseCommandLine(c.args), c.want);
}

TEST(CommandLineTest, HelpIsItsOwnOutcome) {
  // All three spellings, with one dash or two, must give the sentinel rather than an "undefined
  // flag" error.
  for (const char* h : {"-h", "--help", "-help"}) {
    auto cl = ParseCommandLine({h});
    ASSERT_FALSE(cl) << h;
    EXPECT_TRUE(base::Is(cl.error(), kHelpRequested)) << h;
  }
  const std::string usage = Usage("emberslate");
  EXPECT_TRUE(usage.starts_with("Usage of emberslate:\n"));
  // Each help string of the flag table must appear in the usage text, the data one with its
  // escaped backslash.
  for (const char* help : {"print the version and exit", "also print the log to the console",
                           "started at sign-in: stay in the tray / menu bar",
                           "data folder (default %APPDATA%\\EmberSlate, or ~/Library/Application "
                           "Support/EmberSlate on a Mac)"}) {
    EXPECT_NE(usage.find(help), std::string::npos) << help;
  }
}

}  // namespace
}  // namespace emberslate::app
