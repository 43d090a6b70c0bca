/*
 * Tests the file helpers, each test in its own temporary folder. They cover the permissions of
 * created folders and files, an atomic write over a stale .tmp, recognition of kNotExist, the
 * files ReadRegularFile refuses, ListDir's order and its handling of links, MakePrivateDir and
 * RemoveAll, and the Go-style path rules.
 */
#include "base/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::base {
namespace {

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Keeps only the permission bits and drops the file-type bits, so results compare directly with
  // 0700 or 0600.
  return st.st_mode & 0777;
}

TEST(FilesTest, AtomicWriteReplacesWithPrivateFile) {
  testing::TempDir dir;
  const std::string path = dir.Path("a/b/config.json");
  // DirName(path) is dir/a/b, so both missing levels are made, each with the default 0700.
  ASSERT_OK(MakeDirs(DirName(path)));
  EXPECT_EQ(modeOf(dir.Path("a")), 0700u);
  EXPECT_EQ(modeOf(dir.Path("a/b")), 0700u);

  // A stale .tmp with loose permissions must not leak them into the new file.
  ASSERT_OK(WriteFile(path + ".tmp", "stale", 0644));
  ASSERT_OK(WriteFileAtomic(path, "first"));
  ASSERT_OK(WriteFileAtomic(path, "second"));
  EXPECT_EQ(*ReadFile(path), "second");
  // 0600 is WriteFileAtomic's default; the stale file's 0644 is replaced by fchmod.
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
  // The parent is a regular file, so open fails with ENOTDIR rather than ENOENT, and the error has
  // no kNotExist identity.
  auto w = WriteFileAtomic(dir.Path("file/inner.json"), "x");
  ASSERT_FALSE(w);
  EXPECT_FALSE(Is(w.error(), kNotExist));
  // MakeDirs walks up to "file", finds it is no folder, and fails with ENOTDIR.
  EXPECT_FALSE(MakeDirs(dir.Path("file/sub")));
}

// Files named by outside data: only regular files within the size, and nothing may block.
TEST(FilesTest, ReadRegularFileTakesOnlySmallRegularFiles) {
  testing::TempDir dir;
  ASSERT_OK(WriteFile(dir.Path("small"), "12345"));
  ASSERT_OK(WriteFile(dir.Path("empty"), ""));
  ASSERT_EQ(::mkfifo(dir.Path("pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(dir.Path("small").c_str(), dir.Path("link").c_str()), 0);
  ASSERT_OK(MakeDirs(dir.Path("folder")));
  struct Case {
    std::string name;
    size_t max;
    std::optional<std::string> want;
  };
  // Exactly max bytes is accepted and one over is not; an empty file gives an empty string, not
  // nothing; the link is followed to its regular target; the FIFO opens without blocking and then
  // fails the regular-file check; a folder and a missing name give nothing.
  for (const Case& c :
       {Case{"small", 5, "12345"}, Case{"small", 4, std::nullopt}, Case{"empty", 0, ""},
        Case{"link", 10, "12345"}, Case{"pipe", 10, std::nullopt}, Case{"folder", 10, std::nullopt},
        Case{"missing", 10, std::nullopt}}) {
    EXPECT_EQ(ReadRegularFile(dir.Path(c.name), c.max), c.want) << c.name;
  }
  // An open folder descriptor lets ReadRegularFileAt resolve a bare name inside it.
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ReadRegularFileAt(fd, "small", 5), "12345");
  ::close(fd);
}

TEST(FilesTest, ListDirSortsAndDoesNotFollowLinks) {
  testing::TempDir dir;
  ASSERT_OK(MakeDirs(dir.Path("b folder")));
  ASSERT_OK(WriteFile(dir.Path("a file"), "x"));
  // The link points to a folder but must be listed as no folder, since ListDir does not follow
  // links.
  ASSERT_EQ(::symlink(dir.Path("b folder").c_str(), dir.Path("c link").c_str()), 0);
  const auto entries = ListDir(dir.path());
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 3u);
  // Bytewise order puts 'a' < 'b' < 'c', whatever the order of creation.
  EXPECT_EQ((*entries)[0].name, "a file");
  EXPECT_FALSE((*entries)[0].folder);
  EXPECT_EQ((*entries)[1].name, "b folder");
  EXPECT_TRUE((*entries)[1].folder);
  EXPECT_EQ((*entries)[2].name, "c link");
  EXPECT_FALSE((*entries)[2].folder);
  EXPECT_FALSE(ListDir(dir.Path("missing")));
}

TEST(FilesTest, PrivateFoldersAreFreshAndRemovedWithoutFollowingLinks) {
  testing::TempDir dir;
  auto a = MakePrivateDir(dir.path(), "job-");
  auto b = MakePrivateDir(dir.path(), "job-");
  ASSERT_OK(a);
  ASSERT_OK(b);
  // mkdtemp picks a new random suffix each time, so one prefix gives two different folders.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(DirName(*a), dir.path());
  EXPECT_EQ(modeOf(*a), 0700u);
  // The message shows the template with its X's, because PathError is given the template and not
  // the buffer mkdtemp filled.
  EXPECT_ERROR(MakePrivateDir(dir.Path("missing"), "job-"), "mkdtemp " + dir.Path("missing") +
                                                                "/job-XXXXXX: No such file or "
                                                                "directory");

  // A link inside points at a folder that must survive the removal.
  ASSERT_OK(WriteFile(dir.Path("kept"), "x"));
  ASSERT_OK(MakeDirs(JoinPath(*a, "inner")));
  ASSERT_OK(WriteFile(JoinPath(*a, "inner/file"), "y"));
  // The link leads back to the test folder; if RemoveAll followed it, "kept" would be deleted.
  ASSERT_EQ(::symlink(dir.path().c_str(), JoinPath(*a, "link").c_str()), 0);
  ASSERT_OK(RemoveAll(*a));
  EXPECT_FALSE(Exists(*a));
  EXPECT_TRUE(Exists(dir.Path("kept")));
  // remove_all on a missing path reports no error.
  EXPECT_OK(RemoveAll(*a));  // already gone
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
    // The dir column also goes through CleanPath, so it may be written uncleaned: "../a/../.."
    // cleans to "../..", the DirName of "../a/../../b".
    EXPECT_EQ(DirName(c.in), CleanPath(c.dir)) << c.in;
  }
  EXPECT_EQ(JoinPath("/data/", "logs"), "/data/logs");
  EXPECT_EQ(JoinPath("", "x"), "x");
}

}  // namespace
}  // namespace emberslate::base
