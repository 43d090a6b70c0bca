#include "platform/folders.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::platform {
namespace {

TEST(FoldersTest, DataAndLogFolders) {
#if defined(__APPLE__)
  const std::string data_default = "/Users/ann/Library/Application Support/EmberSlate";
  const std::string log_default = "/Users/ann/Library/Logs/EmberSlate";
  const std::string home = "/Users/ann";
#else
  const std::string data_default = "/home/ann/.config/EmberSlate";
  const std::string log_default = "/home/ann/.local/state/EmberSlate";
  const std::string home = "/home/ann";
#endif
  struct Case {
    const char* name;
    HostEnv env;
    std::string data_dir_option;  // what the program uses; empty: DataDir
    std::string want_data, want_log;
  } cases[] = {
    {"override", {.data_override = "/tmp/x", .home = home}, "", "/tmp/x", "/tmp/x/logs"},
    {"default", {.home = home}, "", data_default, log_default},
    {"default written differently", {.home = home}, data_default + "/", data_default, log_default},
    {"another folder", {.home = home}, "/srv/es", data_default, "/srv/es/logs"},
    {"no home", {}, "", "EmberSlate", "EmberSlate/logs"},
#if !defined(__APPLE__)
    {"xdg",
     {.home = home, .xdg_config_home = "/cfg", .xdg_state_home = "/state"},
     "",
     "/cfg/EmberSlate",
     "/state/EmberSlate"},
    {"relative xdg ignored",
     {.home = home, .xdg_config_home = "cfg"},
     "",
     data_default,
     log_default},
#endif
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DataDir(c.env), c.want_data) << c.name;
    const std::string in_use = c.data_dir_option.empty() ? DataDir(c.env) : c.data_dir_option;
    EXPECT_EQ(LogDir(c.env, in_use), c.want_log) << c.name;
  }
}

TEST(SingleInstanceTest, SecondCopyIsRefusedUntilTheFirstReleases) {
  testing::TempDir dir;
  const std::string data = dir.Path("nested/data");
  InstanceLock first = SingleInstance(data);
  EXPECT_TRUE(first.only_copy);
  EXPECT_TRUE(base::Exists(data + "/.instance.lock"));
  InstanceLock second = SingleInstance(data);
  EXPECT_FALSE(second.only_copy);
  second.release();  // does nothing: the first still holds it
  EXPECT_FALSE(SingleInstance(data).only_copy);
  first.release();
  InstanceLock third = SingleInstance(data);
  EXPECT_TRUE(third.only_copy);
  third.release();
  EXPECT_TRUE(base::Exists(data + "/.instance.lock"));  // the file stays
}

TEST(SingleInstanceTest, UnusableFolderLetsTheProgramRun) {
  testing::TempDir dir;
  ASSERT_OK(base::WriteFile(dir.Path("file"), "x"));
  InstanceLock lock = SingleInstance(dir.Path("file/data"));
  EXPECT_TRUE(lock.only_copy);
  lock.release();
}

}  // namespace
}  // namespace emberslate::platform
