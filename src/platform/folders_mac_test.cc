// The data and log folders of the Mac.
#include <gtest/gtest.h>

#include <string>

#include "platform/folders.h"

namespace emberslate::platform {
namespace {

// The override puts the logs inside it. A trailing slash on the default still counts as the
// default. Any other data folder gets "logs" beneath it, and with no home both folders are
// relative.
TEST(FoldersTest, DataAndLogFolders) {
  const std::string data_default = "/Users/ann/Library/Application Support/EmberSlate";
  const std::string log_default = "/Users/ann/Library/Logs/EmberSlate";
  const std::string home = "/Users/ann";
  struct Case {
    const char* name;
    HostEnv env;
    std::string data_dir_option;  // what the program uses; empty: DataDir
    std::string want_data, want_log;
  } cases[] = {
      {"override", {.data_override = "/tmp/x", .home = home}, "", "/tmp/x", "/tmp/x/logs"},
      {"default", {.home = home}, "", data_default, log_default},
      {"default written differently",
       {.home = home},
       data_default + "/",
       data_default,
       log_default},
      {"another folder", {.home = home}, "/srv/es", data_default, "/srv/es/logs"},
      {"no home", {}, "", "EmberSlate", "EmberSlate/logs"},
      // The Mac has its own places: XDG variables change nothing.
      {"xdg ignored",
       {.home = home, .xdg_config_home = "/cfg", .xdg_state_home = "/state"},
       "",
       data_default,
       log_default},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DataDir(c.env), c.want_data) << c.name;
    // in_use is the folder the program would run with: a given data folder option, otherwise
    // DataDir.
    const std::string in_use = c.data_dir_option.empty() ? DataDir(c.env) : c.data_dir_option;
    EXPECT_EQ(LogDir(c.env, in_use), c.want_log) << c.name;
  }
}

}  // namespace
}  // namespace emberslate::platform
