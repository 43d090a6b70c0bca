// The action engine: runs one action on the Mac. It validates the action again, refuses it when it
// needs a confirmation the caller does not bring, runs a macro's steps in order with their pauses,
// admits at most two macros at a time, and keeps the keystrokes of different requests from
// interleaving. It knows nothing about macOS: every effect goes through `Platform`, and LaunchBox
// games through `LaunchBoxRunner`.
//
// One engine lives as long as the application. Execute and SetLaunchBox may be called from any
// number of threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "actions/action.h"
#include "actions/keys.h"
#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace emberslate::actions {

// Whether a command gets a console window; only Windows has one, so the Mac ignores it.
enum class CommandWindow { kShown, kHidden };

// The operating-system operations the engine needs. Each returns once its effect has been handed
// to the system (a launched program or command need not have finished), and a failure's message is
// shown to the user as it is. Every method may be called from any thread.
class Platform {
 public:
  virtual ~Platform() = default;

  // Starts an application or program (`target` may be a bundle path, a bundle identifier, an
  // application name or an executable; "~" stands for the home folder).
  virtual base::Result<void> Launch(const std::string& target, const std::string& args,
                                    const std::string& dir) = 0;
  // Opens a file or folder with its default application.
  virtual base::Result<void> OpenPath(const std::string& path) = 0;
  // Opens a URL with its default handler; the engine has already checked its scheme.
  virtual base::Result<void> OpenURL(const std::string& url) = 0;
  // Starts `command` in the named interpreter ("cmd" for the default one) without waiting.
  virtual base::Result<void> RunCommand(const std::string& shell, const std::string& command,
                                        const std::string& dir, CommandWindow window) = 0;
  // Presses a key combination: modifiers down in order, the key, then everything up.
  virtual base::Result<void> SendCombo(const Combo& combo) = 0;
  // One of "lock", "sleep", "shutdown", "restart", "signout", "monitoroff". "lock" may press a
  // key combination; the engine holds its input lock for it as for other keyboard input.
  virtual base::Result<void> System(const std::string& action) = 0;
  // Presses and releases the key `count` times (media keys and the volume fallback).
  virtual base::Result<void> TapKey(uint16_t code, int count) = 0;
  // Types the text as keyboard input.
  virtual base::Result<void> TypeText(const std::string& text) = 0;

  // --- Capabilities: what a platform may do beyond the operations above ---

  // Whether SetVolume sets the output volume directly. Asked at every volume action, so a
  // platform may gain or lose the way (a sound server that starts later); without it the engine
  // drives the volume with the volume keys.
  virtual bool CanSetVolume() { return false; }
  // Sets the output volume to `percent` (0 to 100). Called only after CanSetVolume said yes; a
  // platform without the way fails with kNoVolumeControl.
  virtual base::Result<void> SetVolume(int percent);
};

// "this computer cannot set the volume directly": Platform::SetVolume of a platform that has no
// way to.
extern const base::Error kNoVolumeControl;

// Starts LaunchBox games by their LaunchBox ID. May be called from any thread.
class LaunchBoxRunner {
 public:
  virtual ~LaunchBoxRunner() = default;
  virtual base::Result<void> LaunchGame(const std::string& game_id) = 0;
};

// What the caller brings along with an action.
struct Options {
  // The user has agreed to run this (the phone asked and the user said yes).
  bool confirmed = false;
};

// How the engine is set up.
// A macro's delays wait on the context it runs under, so they follow the context's clock.
struct EngineOptions {
  // How many macros may run at the same time.
  int macro_slots = 2;
};

// "confirmation required": the action needs the user's agreement and Options::confirmed is false.
extern const base::Error kConfirmationRequired;

// The one confirmation rule of every run: whether `action` must wait for the user's agreement,
// given what the caller brings (the action's NeedsConfirm, unless Options::confirmed). Callers
// that can ask the user decide it before they start anything; Execute refuses such an action with
// kConfirmationRequired.
bool NeedsConfirmation(const Action& action, const Options& options);

// The question to put to the user before `action`, shown as `label`, runs on `computer` (what
// its owner calls it: "Mac", "computer"). Looked up by the action's target: "Shut down the Mac?",
// "Restart the Mac?", "Put the Mac to sleep?", "Sign out?"; for any other target
// "Run “" + label + "”?".
std::string ConfirmationQuestion(const Action& action, std::string_view label,
                                 std::string_view computer);

// "two macros are already running; try again in a moment".
extern const base::Error kMacrosBusy;

class Engine {
 public:
  // `platform` must outlive the engine.
  explicit Engine(Platform& platform, EngineOptions options = {});

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Installs or replaces (or, with nullptr, removes) the LaunchBox runner. A launch already under
  // way finishes with the runner it started with.
  void SetLaunchBox(std::shared_ptr<LaunchBoxRunner> runner);

  // Runs `action`. Gives none once the action's effect has been handed to the system. Fails with:
  // the validation message, unchanged; kConfirmationRequired; kMacrosBusy when the macro slots are
  // all taken (nothing of the macro runs); "step %d (%s): %w" with the step number, the step's
  // description and its error when a macro step fails (earlier steps have taken effect, later ones
  // do not run); the context's error when it ends between macro steps or during a delay;
  // "LaunchBox is not configured"; or the platform's error, unchanged.
  // `ctx` bounds a macro; a single platform call is not interrupted by it.
  base::Result<void> Execute(const base::ContextPtr& ctx, const Options& options,
                             const Action& action);

 private:
  class MacroSlot;

  base::Result<void> run(const Action& action);
  base::Result<void> runMacro(const base::ContextPtr& ctx, const Action& macro);
  base::Result<void> setVolume(int64_t percent);
  std::shared_ptr<LaunchBoxRunner> launchBox() const;

  Platform& platform_;
  const EngineOptions options_;

  // Held for the whole platform call that posts keyboard or media input, so the keystrokes of two
  // requests never interleave within one action.
  base::Mutex input_mu_;

  mutable base::Mutex mu_;  // guards launchbox_ and macros_running_
  std::shared_ptr<LaunchBoxRunner> launchbox_ GUARDED_BY(mu_);
  int macros_running_ GUARDED_BY(mu_) = 0;
};

}  // namespace emberslate::actions
