// File-system helpers with the program's conventions: folders are created with permissions 0700,
// files are written atomically (to the name followed by ".tmp", then renamed over the name), and
// every failure is an Error naming the path. Safe to call from any thread; callers that write the
// same file from several threads serialise those writes themselves.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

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

// Renames `from` to `to`, replacing `to`.
Result<void> Rename(const std::string& from, const std::string& to);

// Whether `path` names something whose status can be read.
bool Exists(const std::string& path);

// The error for a failed system call on `path`, with errno's text ("open /x: No such file or
// directory"); ENOENT errors carry the kNotExist identity.
Error PathError(std::string_view op, std::string_view path, int errnum);

// Path helpers working on text, with Go's rules: Join cleans its result; Clean removes repeated
// and trailing slashes, "." elements and resolvable ".." elements; Dir is everything before the
// last element, cleaned ("." when there is none).
std::string JoinPath(std::string_view a, std::string_view b);
std::string CleanPath(std::string_view path);
std::string DirName(std::string_view path);

}  // namespace emberslate::base
