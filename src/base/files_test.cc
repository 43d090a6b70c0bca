#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::base {
namespace {

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(FilesTest, AtomicWriteReplacesWithPrivateFile) {
  testing::TempDir dir;
  const std::string path = dir.Path("a/b/config.json");
  ASSERT_OK(MakeDirs(DirName(path)));
  EXPECT_EQ(modeOf(dir.Path("a")), 0700u);
  EXPECT_EQ(modeOf(dir.Path("a/b")), 0700u);

  // A stale .tmp with loose permissions must not leak them into the new file.
  ASSERT_OK(WriteFile(path + ".tmp", "stale", 0644));
  ASSERT_OK(WriteFileAtomic(path, "first"));
  ASSERT_OK(WriteFileAtomic(path, "second"));
  EXPECT_EQ(*ReadFile(path), "second");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_FALSE(Exists(path + ".tmp"));
}

TEST(FilesTest, ErrorsNameThePathAndMissingIsRecognised) {
  testing::TempDir dir;
  auto r = ReadFile(dir.Path("nope.json"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), kNotExist));
  EXPECT_NE(r.error().message().find("nope.json"), std::string::npos);

  // A file where a folder should be.
  ASSERT_OK(WriteFile(dir.Path("file"), "x"));
  auto w = WriteFileAtomic(dir.Path("file/inner.json"), "x");
  ASSERT_FALSE(w);
  EXPECT_FALSE(Is(w.error(), kNotExist));
  EXPECT_FALSE(MakeDirs(dir.Path("file/sub")));
}

TEST(PathTest, CleanJoinDir) {
  struct Case {
    std::string in, clean, dir;
  } cases[] = {
      {"", ".", "."},
      {"/", "/", "/"},
      {"a/b/", "a/b", "a/b"},
      {"/x//y/./z/..", "/x/y", "/x/y/z"},
      {"../a/../../b", "../../b", "../a/../.."},
      {"/..", "/", "/"},
      {"config.json", "config.json", "."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CleanPath(c.in), c.clean) << c.in;
    EXPECT_EQ(DirName(c.in), CleanPath(c.dir)) << c.in;
  }
  EXPECT_EQ(JoinPath("/data/", "logs"), "/data/logs");
  EXPECT_EQ(JoinPath("", "x"), "x");
}

}  // namespace
}  // namespace emberslate::base
