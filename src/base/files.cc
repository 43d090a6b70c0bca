/*
 * Implements the file-system helpers on POSIX calls and std::filesystem. PathError turns a failed
 * call into an Error and tags ENOENT with the kNotExist identity, so callers can test for a
 * missing file with Is through any wrapping. The writers loop over short and interrupted writes,
 * and WriteFileAtomic adds an fsync and a Rename over the final name. ReadFile reports failures as
 * errors, while ReadRegularFileAt and ListDir just give nothing. The path helpers work on text
 * only.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace emberslate::base {

const Error kNotExist = Error::Sentinel("file does not exist");

Error PathError(std::string_view op, std::string_view path, int errnum) {
  std::string msg = fmt::format("{} {}: {}", op, path, std::strerror(errnum));
  // Wrapping keeps msg as the text while making Is(err, kNotExist) true; any other errno gives a
  // plain Error without that identity.
  if (errnum == ENOENT) return Error::Wrapping(std::move(msg), kNotExist);
  return Error(std::move(msg));
}

Result<void> MakeDirs(const std::string& dir, mode_t mode) {
  if (dir.empty()) return {};
  struct stat st {};
  // An existing folder ends the recursion; an existing non-folder is reported as ENOTDIR before
  // mkdir is tried.
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", dir, ENOTDIR));
  }
  const std::string parent = DirName(dir);
  // Stops at a relative start or the root, since DirName("a") is "." and DirName("/a") is "/".
  // Example: "x/y/z" creates "x", then "x/y", then "x/y/z".
  if (parent != dir && parent != "." && parent != "/") {
    if (auto r = MakeDirs(parent, mode); !r) return r;
  }
  // EEXIST is ignored because another process may create the folder between the stat and this
  // mkdir.
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
    return Fail(PathError("mkdir", dir, errno));
  }
  return {};
}

Result<void> WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail(PathError("open", path, errno));
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop resumes at `done` until all are written;
  // EINTR retries without advancing.
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved first because close may overwrite it.
      const int err = errno;
      ::close(fd);
      return Fail(PathError("write", path, err));
    }
    done += static_cast<size_t>(n);
  }
  // close can report a delayed write failure, so its result is checked too.
  if (::close(fd) != 0) return Fail(PathError("close", path, errno));
  return {};
}

Result<void> WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  // The temporary file sits in the same folder as `path`, so the rename below stays on one file
  // system.
  const std::string tmp = path + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail(PathError("open", tmp, errno));
  // A leftover .tmp from an earlier run may carry other permissions; the new content must not.
  ::fchmod(fd, mode);
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Fail(PathError("write", tmp, err));
    }
    done += static_cast<size_t>(n);
  }
  // Without the flush a crash after the rename could leave an empty file under the final name.
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(PathError("sync", tmp, err));
  }
  if (::close(fd) != 0) return Fail(PathError("close", tmp, errno));
  // rename replaces `path` in one step; if it fails, the .tmp file stays behind.
  return Rename(tmp, path);
}

Result<std::string> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", path, errno));
  std::string out;
  char buf[65536];
  for (;;) {
    // Reads in 64 KiB chunks until end of file (n == 0), so the size need not be known in advance.
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Fail(PathError("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::optional<std::string> ReadRegularFileAt(int dir_fd, const std::string& name, size_t max) {
  // With O_NONBLOCK, opening a FIFO that has no writer returns at once; O_NOCTTY keeps a terminal
  // from becoming the controlling terminal.
  const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  // fstat on the open descriptor describes the very file that is read. Example: a 5-byte file with
  // max 4 gives nothing.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= max) {
    std::string data(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    bool ok = true;
    // Reads at most the size seen at open; end of file (n == 0) keeps what was read, and resize
    // trims to it, while a read error leaves `out` empty.
    while (got < data.size()) {
      const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      got += static_cast<size_t>(n);
    }
    if (ok) {
      data.resize(got);
      out = std::move(data);
    }
  }
  ::close(fd);
  return out;
}

std::optional<std::string> ReadRegularFile(const std::string& path, size_t max) {
  return ReadRegularFileAt(AT_FDCWD, path, max);
}

std::optional<std::vector<DirEntry>> ListDir(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The error_code overloads keep std::filesystem from throwing; a folder that cannot be opened
  // gives nothing.
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::vector<DirEntry> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    // symlink_status describes the link itself, so a link to a folder is not marked as a folder;
    // if the type cannot be read, the entry counts as no folder.
    const bool folder = it->symlink_status(type_ec).type() == fs::file_type::directory;
    out.push_back({.name = it->path().filename().string(), .folder = folder});
  }
  // An error while advancing means the listing is incomplete, so nothing is returned instead of a
  // partial list.
  if (ec) return std::nullopt;
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

Result<void> Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    // Two paths are involved, so PathError is not used, and a failed rename never carries
    // kNotExist.
    return Fail(Error(fmt::format("rename {} {}: {}", from, to, std::strerror(errno))));
  }
  return {};
}

bool Exists(const std::string& path) {
  struct stat st {};
  // stat follows links, so a dangling link counts as not existing.
  return ::stat(path.c_str(), &st) == 0;
}

// Splits on '/', drops empty and "." elements, and lets ".." remove the element before it. A ".."
// with nothing to remove is kept in a relative path and dropped in a rooted one. Example:
// "../a/../../b" gives "../../b", and "/.." gives "/".
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  // An empty side is ignored rather than leaving a stray slash; two empty sides give an empty
  // string, not ".".
  if (a.empty()) return b.empty() ? std::string() : CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  joined.push_back('/');
  joined.append(b);
  return CleanPath(joined);
}

std::string DirName(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Keeping the slash makes "/x" give "/" rather than "". Example: "/x//y/./z/.." is cut to
  // "/x//y/./z/" and cleaned to "/x/y/z".
  return CleanPath(path.substr(0, slash + 1));
}

std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  return t != nullptr && *t != '\0' ? t : "/tmp";
}

Result<std::string> MakePrivateDir(const std::string& parent, std::string_view prefix) {
  const std::string templ = JoinPath(parent, std::string(prefix) + "XXXXXX");
  std::string path = templ;  // mkdtemp fills the X's in, even when it fails
  if (::mkdtemp(path.data()) == nullptr) return Fail(PathError("mkdtemp", templ, errno));
  return path;
}

Result<void> RemoveAll(const std::string& path) {
  std::error_code ec;
  // remove_all treats a missing path as success; its error_code value is handed to PathError as
  // the errno number.
  std::filesystem::remove_all(path, ec);
  if (ec) return Fail(PathError("remove", path, ec.value()));
  return {};
}

}  // namespace emberslate::base
