// File-system helpers with the program's conventions: folders are created with permissions 0700,
// files are written atomically (to the name followed by ".tmp", then renamed over the name), and
// every failure is an Error naming the path. Safe to call from any thread; callers that write the
// same file from several threads serialise those writes themselves.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace emberslate::base {

// Identity of "the file does not exist" (ENOENT), recognised through wrapping with Is().
extern const Error kNotExist;

// Creates `dir` and its missing parents with `mode` (0700 unless said otherwise).
Result<void> MakeDirs(const std::string& dir, mode_t mode = 0700);

// Writes `data` to path + ".tmp" (created or truncated with permissions `mode`, flushed), then
// renames it over `path`. A reader sees the old file or the new one, never a half-written one.
Result<void> WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0600);

// Writes `data` to `path` directly (created or truncated with `mode`).
Result<void> WriteFile(const std::string& path, std::string_view data, mode_t mode = 0600);

// The whole content of `path`. A missing file gives an error that Is(kNotExist).
Result<std::string> ReadFile(const std::string& path);

// The whole content of the regular file `name` (relative to the open folder `dir_fd`, or to the
// working folder with AT_FDCWD) when it is at most `max` bytes long; nothing when it cannot be
// read, is larger, or is not a regular file. For paths that come from outside (a launcher's
// files): it is opened without blocking, so a pipe or a device behind the name never holds the
// caller, and a file that grows while it is read is taken up to the size it had when opened.
std::optional<std::string> ReadRegularFileAt(int dir_fd, const std::string& name, size_t max);
std::optional<std::string> ReadRegularFile(const std::string& path, size_t max);

struct DirEntry {
  std::string name;
  bool folder = false;  // a folder itself: a link to a folder is not one
};
// The entries of `dir` sorted by name (bytewise), or nothing when it cannot be read to the end.
// Links are not followed, so a walk built on it never leaves the folders it was given.
std::optional<std::vector<DirEntry>> ListDir(const std::string& dir);

// Renames `from` to `to`, replacing `to`.
Result<void> Rename(const std::string& from, const std::string& to);

// Whether `path` names something whose status can be read.
bool Exists(const std::string& path);

// The error for a failed system call on `path`, with errno's text ("open /x: No such file or
// directory"); ENOENT errors carry the kNotExist identity.
Error PathError(std::string_view op, std::string_view path, int errnum);

// The folder for temporary files: $TMPDIR, or /tmp when it is unset or empty.
std::string TempDir();

// Makes a new folder, private to this user (mode 0700) and named `prefix` followed by six random
// characters, inside `parent`; gives its path. Another user cannot have made it or planted
// anything in it beforehand. Fails with "mkdtemp <path>: …".
Result<std::string> MakePrivateDir(const std::string& parent, std::string_view prefix);

// Removes `path` and, for a folder, everything inside it, following no symbolic link. A missing
// path is fine.
Result<void> RemoveAll(const std::string& path);

// Path helpers working on text, with Go's rules: Join cleans its result; Clean removes repeated
// and trailing slashes, "." elements and resolvable ".." elements; Dir is everything before the
// last element, cleaned ("." when there is none).
std::string JoinPath(std::string_view a, std::string_view b);
std::string CleanPath(std::string_view path);
std::string DirName(std::string_view path);

}  // namespace emberslate::base
