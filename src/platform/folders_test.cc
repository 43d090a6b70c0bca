#include "platform/folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "base/files.h"
#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::platform {
namespace {

// The default folders of each host are tested beside their code: folders_mac_test.cc and
// folders_xdg_test.cc.

// Without HOME the home folder comes from the password database, read safely from request threads.
TEST(FoldersTest, HomeFromThePasswordDatabase) {
  // Read once here, while no other thread looks, to compare against.
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  ASSERT_NE(pw->pw_dir, nullptr);
  const std::string want = pw->pw_dir;

  std::vector<std::string> got(4);
  std::vector<std::thread> threads;
  for (auto& g : got) {
    threads.emplace_back([&g] {
      for (int i = 0; i < 50; ++i) g = PasswordHome(::getuid());
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, want);
  EXPECT_EQ(PasswordHome(static_cast<uid_t>(0x7ffffff0)), "");  // no such user

  std::optional<std::string> old_home;
  if (const char* h = std::getenv("HOME")) old_home = h;
  ::unsetenv("HOME");
  const HostEnv env = HostEnv::FromProcess();
  if (old_home) ::setenv("HOME", old_home->c_str(), 1);
  EXPECT_EQ(env.home, want);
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
