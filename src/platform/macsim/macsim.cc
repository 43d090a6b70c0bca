/*
 * Implements the simulated Mac's journal, tools and native routines. Every tool call and native
 * routine first writes one line to the shared Journal, which appends it to the optional file and
 * keeps it in memory. SimTools then either fails the call, for a tool named in its failing list,
 * or answers it in answer(), which emulates scutil, pgrep, defaults and sips and lets everything
 * else succeed without output. SimNative reports success for every routine except the
 * Accessibility check, which answers from its configured state. NewMac builds one Journal and
 * hands it to both, so their lines land in the order of the calls.
 */
#include "platform/macsim/macsim.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <pugixml.hpp>

#include "base/files.h"
#include "base/text.h"
#include "platform/macsim/png.h"

namespace emberslate::platform::macsim {

namespace {

// Last path element: "/usr/bin/open" gives "open"; a path without a slash is returned whole.
std::string_view BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

RunResult exited(int code, std::string out = "", std::string err = "") {
  RunResult r;
  r.exit_code = code;
  r.out = std::move(out);
  r.err = std::move(err);
  return r;
}

std::string hostName() {
  char host[256] = {};
  // Passing one byte less than the buffer keeps its last zero, so the name stays terminated even
  // when cut short; if the call fails the name is "localhost".
  if (::gethostname(host, sizeof host - 1) != 0) return "localhost";
  std::string_view name(host);
  // Only the part before the first dot: "box.local" gives "box"; with no dot, find gives npos and
  // substr keeps the whole name.
  return std::string(name.substr(0, name.find('.')));
}

// "defaults read <domain> <key>": the value of `key` in the top dictionary of the XML property
// list <domain>.plist.
RunResult defaultsRead(const std::string& domain, const std::string& key) {
  // A domain already ending in ".plist" is used as given; "/tmp/Info" becomes "/tmp/Info.plist".
  const std::string file = domain.ends_with(".plist") ? domain : domain + ".plist";
  pugi::xml_document doc;
  // A file that is missing or is not XML leaves load_file false and falls through to the
  // does-not-exist error below.
  if (doc.load_file(file.c_str())) {
    for (pugi::xml_node n = doc.child("plist").child("dict").first_child(); n;
         n = n.next_sibling()) {
      // Only <key> elements are compared, so a <string> whose text equals the key is skipped; the
      // first matching key wins.
      if (std::string_view(n.name()) != "key" || n.text().as_string() != key) continue;
      // The value is the element right after the key: <true/> and <false/> print as 1 and 0, and
      // any other element prints its text.
      const pugi::xml_node value = n.next_sibling();
      const std::string_view type = value.name();
      if (type == "true") return exited(0, "1\n");
      if (type == "false") return exited(0, "0\n");
      return exited(0, std::string(value.text().as_string()) + "\n");
    }
  }
  return exited(1, "",
                fmt::format("\nThe domain/default pair of ({}, {}) does not exist\n", domain, key));
}

// "sips -s format png -Z <edge> <image> --out <png>": a picture of the asked size, when the image
// exists.
RunResult sips(const std::vector<std::string>& args) {
  std::string source, out, edge_text;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Skips "-s" and its two operands, such as "format png".
    if (a == "-s" && i + 2 < args.size()) {
      i += 2;
    } else if (a == "-Z" && i + 1 < args.size()) {
      edge_text = args[++i];
    } else if (a == "--out" && i + 1 < args.size()) {
      out = args[++i];
    } else if (source.empty()) {
      source = a;
    }
  }
  // Exit status 13, with the warning text, when there is no source or it does not exist.
  if (source.empty() || !base::Exists(source)) {
    return exited(13, "",
                  fmt::format("Warning: {} not a valid file - skipping\n"
                              "Error 4: no file was specified\n",
                              source));
  }
  int edge = 0;
  const auto [end, ec] =
      std::from_chars(edge_text.data(), edge_text.data() + edge_text.size(), edge);
  // Text that is empty or not wholly a number ("huge", "12px") leaves edge 0, which SolidPNG
  // rejects, so the run exits 1.
  if (ec != std::errc() || end != edge_text.data() + edge_text.size()) edge = 0;
  auto png = SolidPNG(edge, 0x7c5cff);
  if (!png) return exited(1, "", fmt::format("Error: {}\n", png.error().message()));
  if (out.empty()) return exited(1, "", "Error: no output file\n");
  // A write error becomes exit status 1 with its message on standard error.
  if (auto w = base::WriteFile(out, *png, 0644); !w) {
    return exited(1, "", fmt::format("Error: {}\n", w.error().message()));
  }
  return exited(0, fmt::format("{}\n  {}\n", source, out));
}

// A colour of its own for every path, so that different icons look different.
uint32_t colourOf(std::string_view s) {
  // Each byte is XORed in and the hash then multiplied, so one path always gets one colour; only
  // the low 24 bits are kept.
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h & 0xFFFFFF;
}

std::string utf8Of(std::u16string_view units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    // Joins a high surrogate with the low one after it: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600.
    char32_t r = units[i];
    if (r >= 0xD800 && r < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      r = 0x10000 + ((r - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    base::AppendRune(out, r);  // a lone surrogate becomes U+FFFD
  }
  return out;
}

}  // namespace

// ---- Journal ----

Journal::Journal(std::string file) : file_(std::move(file)) {}

// The file is opened and closed for each line, so several Journals on one file, even in separate
// processes, each append at its current end; if open fails, the line still goes to memory.
void Journal::Write(std::string line) {
  base::MutexLock lock(&mu_);
  if (!file_.empty()) {
    // One write per line with O_APPEND, so that lines of several processes never interleave.
    const int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const std::string text = line + "\n";
      [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
      ::close(fd);
    }
  }
  // After this push, the 20001st line trims the oldest 10000, leaving 10001.
  lines_.push_back(std::move(line));
  // A long run on a host without a Mac must not grow without bound; the file keeps everything.
  if (lines_.size() > kMemoryLines) lines_.erase(lines_.begin(), lines_.begin() + kMemoryLines / 2);
}

std::vector<std::string> Journal::LinesForTest() const {
  base::MutexLock lock(&mu_);
  return lines_;
}

std::vector<std::string> Journal::TakeForTest() {
  base::MutexLock lock(&mu_);
  // The exchange returns the lines and empties lines_ under one lock, so a concurrent Write is
  // never lost between reading and clearing.
  return std::exchange(lines_, {});
}

std::string JournalArg(std::string_view arg) {
  // An empty argument starts as not bare, so "" is quoted; any control byte, space, byte of 0x7f
  // or above (every byte of non-ASCII UTF-8), quote, backslash or "<" forces quoting too.
  bool bare = !arg.empty();
  for (unsigned char c : arg) {
    if (c <= ' ' || c >= 0x7f || c == '"' || c == '\'' || c == '\\' || c == '<') bare = false;
  }
  return bare ? std::string(arg) : base::Quote(arg);
}

std::string ToolLine(const Command& command) {
  std::string line(BaseName(command.program));
  for (const auto& a : command.args) line += " " + JournalArg(a);
  // The whole input is quoted as one argument after " < ", so its newlines appear as escapes and
  // the journal entry stays on one line.
  if (!command.input.empty()) line += " < " + base::Quote(command.input);
  return line;
}

// ---- Tools ----

RunResult SimTools::Run(const Command& command, std::chrono::milliseconds) {
  // Journaled before the failure check, so a failing tool still leaves its line; the timeout is
  // unused, since nothing runs.
  journal_->Write(ToolLine(command));
  if (fails(command)) {
    return exited(1, "", fmt::format("{}: simulated failure\n", BaseName(command.program)));
  }
  return answer(command);
}

base::Result<int> SimTools::Start(const Command& command) {
  journal_->Write(ToolLine(command));
  if (fails(command)) {
    return base::Fail(fmt::format("{}: simulated failure", BaseName(command.program)));
  }
  // Pids count up from 50000; being atomic, concurrent Starts get distinct values.
  return next_pid_++;
}

bool SimTools::fails(const Command& command) const {
  const std::string_view tool = BaseName(command.program);
  // Matches by last path element, so "/usr/bin/codesign" matches the name "codesign".
  return std::find(failing_.begin(), failing_.end(), tool) != failing_.end();
}

RunResult SimTools::answer(const Command& command) {
  const std::string_view tool = BaseName(command.program);
  const auto& args = command.args;
  if (tool == "pgrep") return exited(1);
  if (tool == "scutil") {
    // Only this exact two-argument form answers; every other scutil call fails like a missing key.
    if (args.size() == 2 && args[0] == "--get" && args[1] == "LocalHostName") {
      return exited(0, hostName() + "\n");
    }
    return exited(1, "", "No such key\n");
  }
  // defaults answers only "read" with exactly a domain and a key; other defaults calls fall
  // through to a silent success.
  if (tool == "defaults" && args.size() == 3 && args[0] == "read") {
    return defaultsRead(args[1], args[2]);
  }
  if (tool == "sips") return sips(args);
  return exited(0);
}

// ---- Native routines ----

bool SimNative::AXTrusted(Prompt prompt) {
  // A prompt is only journaled and leaves accessibility_ unchanged, so it never grants the
  // permission.
  if (prompt == Prompt::kYes) journal_->Write("accessibility prompt");
  return accessibility_ == Accessibility::kGranted;
}

bool SimNative::PostKey(uint16_t mac_key, KeyDirection direction, uint64_t flags) {
  // {:#x} writes the flags in hex with a 0x prefix; 0 becomes "0x0".
  journal_->Write(fmt::format("key {} {} flags {:#x}", mac_key,
                              direction == KeyDirection::kDown ? "down" : "up", flags));
  return true;
}

bool SimNative::PostUnicode(std::u16string_view units) {
  journal_->Write("unicode " + base::Quote(utf8Of(units)));
  return true;
}

bool SimNative::MediaKey(int key_type) {
  journal_->Write(fmt::format("media {} down", key_type));
  journal_->Write(fmt::format("media {} up", key_type));
  return true;
}

std::optional<std::string> SimNative::IconPNG(const std::string& path, int edge) {
  // Journaled before the picture is made, so an out-of-range edge still leaves its line and then
  // gives nullopt.
  journal_->Write(fmt::format("icon {} {}", JournalArg(path), edge));
  auto png = SolidPNG(edge, colourOf(path));
  if (!png) return std::nullopt;
  return std::move(*png);
}

// ---- Wiring ----

Options OptionsFromEnvironment() {
  Options o;
  if (const char* f = std::getenv(kJournalEnv)) o.journal_file = f;
  if (const char* ax = std::getenv(kAccessibilityEnv);
      ax != nullptr && std::string_view(ax) == "0") {
    o.accessibility = Accessibility::kMissing;
  }
  if (const char* fail = std::getenv(kFailEnv)) {
    std::string_view rest(fail);
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      // Names are trimmed and empty ones dropped: "codesign, spctl,," gives codesign and spctl.
      const std::string_view name = base::TrimSpace(rest.substr(0, comma));
      if (!name.empty()) o.failing_tools.emplace_back(name);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return o;
}

Mac NewMac(const Options& options) {
  // A single journal shared by tools and native routines keeps all their lines in one sequence.
  auto journal = std::make_shared<Journal>(options.journal_file);
  return Mac{.journal = journal,
             .tools = std::make_shared<SimTools>(journal, options.failing_tools),
             .native = std::make_shared<SimNative>(journal, options.accessibility)};
}

}  // namespace emberslate::platform::macsim
