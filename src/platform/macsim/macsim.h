// The simulated Mac: what stands in for macOS on every other host, so that the whole program runs
// and can be tested there. It is a Mac on which EmberSlate has its permissions: each of the Mac's
// tools answers as the real one would, each native routine succeeds, and every call is written as
// one line to a journal (the README's section for developers describes the lines), kept in memory
// and, when a file is named, appended to it so that black-box tests can see what the Mac would have
// done.
//
// The program's simulated Mac (NewSimulatedMacOS, os.h) configures it from the environment:
// EMBERSLATE_MACSIM_JOURNAL names the journal file, EMBERSLATE_MACSIM_AX=0 takes the Accessibility
// permission away, and EMBERSLATE_MACSIM_FAIL=codesign,spctl makes the named tools fail.
// Ordinary programs are not simulated: they run for real.
//
// Everything here may be used from any number of threads at once.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "platform/native.h"
#include "platform/tools.h"

namespace emberslate::platform::macsim {

inline constexpr const char* kJournalEnv = "EMBERSLATE_MACSIM_JOURNAL";
inline constexpr const char* kAccessibilityEnv = "EMBERSLATE_MACSIM_AX";
inline constexpr const char* kFailEnv = "EMBERSLATE_MACSIM_FAIL";

// The lines the simulated Mac has written, in order.
class Journal {
 public:
  // `file`, when not empty, gets every line appended as well (created with mode 0600).
  explicit Journal(std::string file = "");

  // At most this many lines stay in memory; past it the older half is dropped.
  static constexpr size_t kMemoryLines = 20000;

  void Write(std::string line);
  // Every line so far (the most recent kMemoryLines at most).
  std::vector<std::string> LinesForTest() const;
  // Every line so far; the journal in memory is empty afterwards (the file keeps them).
  std::vector<std::string> TakeForTest();

 private:
  const std::string file_;
  mutable base::Mutex mu_;  // guards lines_ and orders the file's lines like lines_
  std::vector<std::string> lines_ GUARDED_BY(mu_);
};

// One argument as the journal writes it: as it is when it is made of printable ASCII characters
// other than space, quotes, backslash and "<"; otherwise quoted (base::Quote).
std::string JournalArg(std::string_view arg);
// A tool call's line: the program's last path element and the arguments, then " < " and the
// quoted standard input when there is any ("open -a Safari").
std::string ToolLine(const Command& command);

// The Mac's tools. open, osascript, pmset and the CGSession tool succeed without output; pgrep
// finds no process (exit status 1); "scutil --get LocalHostName" answers this host's name;
// "defaults read <domain> <key>" reads an XML property list at <domain>.plist and fails as the
// real tool does when the pair does not exist; "sips ... -Z <edge> <image> --out <png>" writes a
// real <edge>-pixel-square PNG when the image exists. Any other tool succeeds without output.
// A tool named in `failing` (by its last path element: "codesign") is journaled and then fails
// instead: run, it exits with status 1 and "<tool>: simulated failure" on standard error;
// started, it gives that error.
class SimTools final : public Tools {
 public:
  explicit SimTools(std::shared_ptr<Journal> journal, std::vector<std::string> failing = {})
      : journal_(std::move(journal)), failing_(std::move(failing)) {}

  RunResult Run(const Command& command, std::chrono::milliseconds timeout) override;
  base::Result<int> Start(const Command& command) override;

 private:
  RunResult answer(const Command& command);
  bool fails(const Command& command) const;

  const std::shared_ptr<Journal> journal_;
  const std::vector<std::string> failing_;
  std::atomic<int> next_pid_{50000};
};

enum class Accessibility { kGranted, kMissing };

// The native routines: every post succeeds and is journaled; the Accessibility check answers as
// configured (a prompt is journaled and grants nothing); the icon is a real PNG of the asked size
// (1 to 1024 pixels) for any path.
class SimNative final : public Native {
 public:
  SimNative(std::shared_ptr<Journal> journal, Accessibility accessibility)
      : journal_(std::move(journal)), accessibility_(accessibility) {}

  // As if the user had just granted or revoked the permission.
  void SetAccessibilityForTest(Accessibility a) { accessibility_ = a; }

  bool AXTrusted(Prompt prompt) override;
  bool PostKey(uint16_t mac_key, KeyDirection direction, uint64_t flags) override;
  bool PostUnicode(std::u16string_view units) override;
  bool MediaKey(int key_type) override;
  std::optional<std::string> IconPNG(const std::string& path, int edge) override;

 private:
  const std::shared_ptr<Journal> journal_;
  std::atomic<Accessibility> accessibility_;
};

struct Options {
  std::string journal_file;  // empty: the journal is kept in memory only
  Accessibility accessibility = Accessibility::kGranted;
  std::vector<std::string> failing_tools;  // tools that fail, by last path element
};

// Options from EMBERSLATE_MACSIM_JOURNAL, EMBERSLATE_MACSIM_AX ("0": missing) and
// EMBERSLATE_MACSIM_FAIL (tool names separated by commas).
Options OptionsFromEnvironment();

// One simulated Mac: its journal, tools and native routines.
struct Mac {
  std::shared_ptr<Journal> journal;
  std::shared_ptr<SimTools> tools;
  std::shared_ptr<SimNative> native;
};
Mac NewMac(const Options& options);

}  // namespace emberslate::platform::macsim
