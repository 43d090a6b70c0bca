#include "actions/engine.h"

#include <algorithm>
#include <utility>

#include "actions/vocabulary.h"
#include "base/text.h"

namespace emberslate::actions {

const base::Error kConfirmationRequired = base::Error::Sentinel("confirmation required");
const base::Error kMacrosBusy =
    base::Error::Sentinel("two macros are already running; try again in a moment");

namespace {

// Each volume key press moves the Mac's volume by about two percent, so 50 presses cover 0-100.
constexpr int kMaxVolumePresses = 50;

int pressCount(const MediaKeyInfo& key, int64_t value) {
  if (key.presses == Presses::kOnce || value <= 1) return 1;
  return static_cast<int>(std::min<int64_t>(value / 2, kMaxVolumePresses));
}

}  // namespace

bool NeedsConfirmation(const Action& action, const Options& options) {
  return action.NeedsConfirm() && !options.confirmed;
}

std::string ConfirmationQuestion(const Action& action, std::string_view label,
                                 std::string_view computer) {
  // By the target alone, whatever the action's type (see the header).
  if (const SystemActionInfo* s = FindSystemAction(action.target); s && !s->question.empty()) {
    std::string question(s->question);
    base::ReplaceAll(question, "{computer}", computer);
    return question;
  }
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

const base::Error kNoVolumeControl =
    base::Error::Sentinel("this computer cannot set the volume directly");

base::Result<void> Platform::SetVolume(int) { return base::Fail(kNoVolumeControl); }

Engine::Engine(Platform& platform, EngineOptions options)
    : platform_(platform), options_(std::move(options)) {}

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
  if (!action.Is(ActionType::kMacro)) return run(action);
  return runMacro(ctx ? ctx : base::Context::Background(), action);
}

base::Result<void> Engine::runMacro(const base::ContextPtr& ctx, const Action& macro) {
  MacroSlot slot(*this);
  if (!slot.taken()) return base::Fail(kMacrosBusy);

  for (size_t i = 0; i < macro.steps.size(); ++i) {
    const Action& step = macro.steps[i];
    if (auto err = ctx->Err()) return base::Fail(*err);
    if (step.Is(ActionType::kDelay)) {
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
  const ActionTypeInfo* info = a.TypeInfo();
  if (info == nullptr) return base::Fail(base::Errorf("cannot run {} here", base::Quote(a.type)));
  switch (info->type) {
    case ActionType::kUrl:
      if (auto ok = ValidateURL(a.target); !ok) return ok;
      return platform_.OpenURL(std::string(base::TrimSpace(a.target)));
    case ActionType::kOpen:
      return platform_.OpenPath(a.target);
    case ActionType::kPage:
    case ActionType::kNone:
      return {};
    case ActionType::kText: {
      base::MutexLock lock(&input_mu_);
      return platform_.TypeText(a.target);
    }
    case ActionType::kKeys: {
      auto combo = ParseCombo(a.target);
      if (!combo) return base::Fail(combo.error());
      base::MutexLock lock(&input_mu_);
      return platform_.SendCombo(*combo);
    }
    case ActionType::kMedia: {
      const MediaKeyInfo* key = FindMediaKey(a.target);
      if (!key) return base::Fail(base::Errorf("unknown media key {}", base::Quote(a.target)));
      const int count = pressCount(*key, a.value);
      base::MutexLock lock(&input_mu_);
      return platform_.TapKey(key->code, count);
    }
    case ActionType::kLaunch:
      return platform_.Launch(a.target, a.args, a.dir);
    case ActionType::kSystem: {
      if (const SystemActionInfo* s = FindSystemAction(a.target);
          s && s->input == KeyInput::kMayPressKeys) {
        // Such an action must not land in the middle of another request's typing.
        base::MutexLock lock(&input_mu_);
        return platform_.System(a.target);
      }
      return platform_.System(a.target);
    }
    case ActionType::kVolume:
      return setVolume(a.value);
    case ActionType::kCommand:
      return platform_.RunCommand(a.shell.empty() ? std::string(Row(Shell::kCmd).name) : a.shell,
                                  a.target, a.dir,
                                  a.hidden ? CommandWindow::kHidden : CommandWindow::kShown);
    case ActionType::kLaunchBox: {
      // A copy of the pointer keeps the runner alive for this launch even if it is replaced
      // meanwhile.
      const std::shared_ptr<LaunchBoxRunner> runner = launchBox();
      if (!runner) return base::Fail("LaunchBox is not configured");
      return runner->LaunchGame(a.target);
    }
    case ActionType::kMacro:
    case ActionType::kDelay:
      // Execute runs macros, and a macro its delays; neither reaches here.
      break;
  }
  return base::Fail(base::Errorf("cannot run {} here", base::Quote(a.type)));
}

base::Result<void> Engine::setVolume(int64_t percent) {
  percent = std::clamp<int64_t>(percent, 0, 100);
  if (platform_.CanSetVolume()) return platform_.SetVolume(static_cast<int>(percent));

  // Without a way to set the level, drive it to zero and count presses up from there; the lock
  // keeps another request's volume keys from landing in between.
  base::MutexLock lock(&input_mu_);
  if (auto ok = platform_.TapKey(Row(MediaKey::kVolumeDown).code, kMaxVolumePresses); !ok) {
    return ok;
  }
  const int ups = std::clamp(static_cast<int>((percent + 1) / 2), 0, kMaxVolumePresses);
  if (ups == 0) return {};
  return platform_.TapKey(Row(MediaKey::kVolumeUp).code, ups);
}

}  // namespace emberslate::actions
