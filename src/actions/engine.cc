#include "actions/engine.h"

#include <algorithm>
#include <map>
#include <utility>

#include "base/text.h"

namespace emberslate::actions {

const base::Error kConfirmationRequired = base::Error::Sentinel("confirmation required");
const base::Error kMacrosBusy =
    base::Error::Sentinel("two macros are already running; try again in a moment");

namespace {

constexpr uint16_t kVolumeDown = 174;
constexpr uint16_t kVolumeUp = 175;
// Each volume key press moves the Mac's volume by about two percent, so 50 presses cover 0-100.
constexpr int kMaxVolumePresses = 50;

int pressCount(const Action& a) {
  if (a.target != "volup" && a.target != "voldown") return 1;
  if (a.value <= 1) return 1;
  return static_cast<int>(std::min<int64_t>(a.value / 2, kMaxVolumePresses));
}

const std::map<std::string, std::string, std::less<>>& questions() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"shutdown", "Shut down the PC?"},
      {"restart", "Restart the PC?"},
      {"sleep", "Put the PC to sleep?"},
      {"signout", "Sign out?"},
  };
  return table;
}

}  // namespace

bool NeedsConfirmation(const Action& action, const Options& options) {
  return action.NeedsConfirm() && !options.confirmed;
}

std::string ConfirmationQuestion(const Action& action, std::string_view label) {
  if (const auto q = questions().find(action.target); q != questions().end()) return q->second;
  return "Run \u201c" + std::string(label) + "\u201d?";
}

// Holds one of the engine's macro slots for as long as it lives.
class Engine::MacroSlot {
 public:
  // Takes a slot without waiting; `taken()` says whether one was free.
  explicit MacroSlot(Engine& engine) : engine_(engine) {
    base::MutexLock lock(&engine_.mu_);
    if (engine_.macros_running_ < engine_.options_.macro_slots) {
      ++engine_.macros_running_;
      taken_ = true;
    }
  }
  ~MacroSlot() {
    if (!taken_) return;
    base::MutexLock lock(&engine_.mu_);
    --engine_.macros_running_;
  }
  MacroSlot(const MacroSlot&) = delete;
  MacroSlot& operator=(const MacroSlot&) = delete;

  bool taken() const { return taken_; }

 private:
  Engine& engine_;
  bool taken_ = false;
};

Engine::Engine(Platform& platform, EngineOptions options)
    : platform_(platform),
      volume_(dynamic_cast<VolumeSetter*>(&platform)),
      options_(std::move(options)) {}

void Engine::SetLaunchBox(std::shared_ptr<LaunchBoxRunner> runner) {
  base::MutexLock lock(&mu_);
  launchbox_ = std::move(runner);
}

std::shared_ptr<LaunchBoxRunner> Engine::launchBox() const {
  base::MutexLock lock(&mu_);
  return launchbox_;
}

base::Result<void> Engine::Execute(const base::ContextPtr& ctx, const Options& options,
                                   const Action& action) {
  if (auto ok = action.Validate(); !ok) return ok;
  if (NeedsConfirmation(action, options)) return base::Fail(kConfirmationRequired);
  if (action.type != "macro") return run(action);
  return runMacro(ctx ? ctx : base::Context::Background(), action);
}

base::Result<void> Engine::runMacro(const base::ContextPtr& ctx, const Action& macro) {
  MacroSlot slot(*this);
  if (!slot.taken()) return base::Fail(kMacrosBusy);

  for (size_t i = 0; i < macro.steps.size(); ++i) {
    const Action& step = macro.steps[i];
    if (auto err = ctx->Err()) return base::Fail(*err);
    if (step.type == "delay") {
      if (auto ok = ctx->Sleep(std::chrono::milliseconds(step.value)); !ok) {
        if (auto err = ctx->Err()) return base::Fail(*err);
        return ok;
      }
      continue;
    }
    // The step's own confirm flag is not looked at: the user confirmed the macro as a whole.
    if (auto ok = run(step); !ok) {
      return base::Fail(base::Wrapf(ok.error(), "step {} ({}): {}", i + 1, step.Describe(),
                                    ok.error().message()));
    }
  }
  return {};
}

base::Result<void> Engine::run(const Action& a) {
  const std::string& type = a.type;
  if (type == "url") {
    if (auto ok = ValidateURL(a.target); !ok) return ok;
    return platform_.OpenURL(std::string(base::TrimSpace(a.target)));
  }
  if (type == "open") return platform_.OpenPath(a.target);
  if (type == "page" || type == "none") return {};
  if (type == "text") {
    base::MutexLock lock(&input_mu_);
    return platform_.TypeText(a.target);
  }
  if (type == "keys") {
    auto combo = ParseCombo(a.target);
    if (!combo) return base::Fail(combo.error());
    base::MutexLock lock(&input_mu_);
    return platform_.SendCombo(*combo);
  }
  if (type == "media") {
    const auto code = MediaKeyCode(a.target);
    if (!code) return base::Fail(base::Errorf("unknown media key {}", base::Quote(a.target)));
    const int count = pressCount(a);
    base::MutexLock lock(&input_mu_);
    return platform_.TapKey(*code, count);
  }
  if (type == "launch") return platform_.Launch(a.target, a.args, a.dir);
  if (type == "system") {
    if (a.target == "lock") {
      // Locking may come down to pressing the lock combination, which must not land in the middle
      // of another request's typing.
      base::MutexLock lock(&input_mu_);
      return platform_.System(a.target);
    }
    return platform_.System(a.target);
  }
  if (type == "volume") return setVolume(a.value);
  if (type == "command") {
    return platform_.RunCommand(a.shell.empty() ? "cmd" : a.shell, a.target, a.dir,
                                a.hidden ? CommandWindow::kHidden : CommandWindow::kShown);
  }
  if (type == "launchbox") {
    // A copy of the pointer keeps the runner alive for this launch even if it is replaced
    // meanwhile.
    const std::shared_ptr<LaunchBoxRunner> runner = launchBox();
    if (!runner) return base::Fail("LaunchBox is not configured");
    return runner->LaunchGame(a.target);
  }
  return base::Fail(base::Errorf("cannot run {} here", base::Quote(type)));
}

base::Result<void> Engine::setVolume(int64_t percent) {
  percent = std::clamp<int64_t>(percent, 0, 100);
  if (volume_) return volume_->SetVolume(static_cast<int>(percent));

  // Without a way to set the level, drive it to zero and count presses up from there; the lock
  // keeps another request's volume keys from landing in between.
  base::MutexLock lock(&input_mu_);
  if (auto ok = platform_.TapKey(kVolumeDown, kMaxVolumePresses); !ok) return ok;
  const int ups = std::clamp(static_cast<int>((percent + 1) / 2), 0, kMaxVolumePresses);
  if (ups == 0) return {};
  return platform_.TapKey(kVolumeUp, ups);
}

}  // namespace emberslate::actions
