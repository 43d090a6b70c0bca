// The words actions are made of, each as one typed table: the action types, the media keys, the
// system actions and the shells. A row holds everything the program and the pages know about one
// entry (its name on the wire, its rules, its labels in the editor), so that adding an entry is
// adding a row; code looks a name up here and switches on the enum instead of comparing names.
// The pages get the same rows as a module written at build time (tools/vocabulary).
//
// The tables are fixed at compile time (the action types' at first use); every function here is
// pure and may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "actions/action.h"

namespace emberslate::actions {

// The action types, in the order the editor offers them.
enum class ActionType : uint8_t {
  kUrl,
  kMedia,
  kVolume,
  kKeys,
  kText,
  kSystem,
  kMacro,
  kPage,
  kLaunch,
  kOpen,
  kCommand,
  kLaunchBox,
  kDelay,
  kNone,
};

// The members of an action besides `type` and `confirm`, as a set.
struct Fields {
  bool target = false;
  bool args = false;
  bool dir = false;
  bool value = false;
  bool shell = false;
  bool hidden = false;
  bool steps = false;
};

// The JSON names of the members in `fields`, in the record's order ("target", "args", ...).
std::vector<std::string_view> FieldNames(const Fields& fields);

// What a new action starts with in the editor: the action, and the members written even when
// they are empty (a new website button starts with an empty target the user fills in).
struct Preset {
  Action action;
  Fields shown;
};

// Whether running an entry waits for the user's agreement.
enum class Confirmation : uint8_t {
  kIfAsked,  // only when the action's own flag (or, for a macro, a step) asks for it
  kAlways,
};

// Whether a run's answer waits for the action's effect.
enum class Runs : uint8_t {
  kBeforeTheAnswer,
  kInBackground,  // the answer comes back at once; the action runs on after it
};

// Which phones may set up an action of the type.
enum class PhoneAccess : uint8_t {
  kAnyPhone,
  kScriptsPermission,  // only with the setting that allows programs and commands
};

// How the macro editor offers a type as a step.
struct MacroStep {
  std::string_view label;  // its name in the list of steps
  int order = 0;           // its place in that list
  Preset preset;
};

struct ActionTypeInfo {
  ActionType type;
  std::string_view name;  // on the wire: the action's `type`
  Fields fields;          // the members the type uses
  Confirmation confirmation = Confirmation::kIfAsked;
  Runs runs = Runs::kBeforeTheAnswer;
  PhoneAccess phones = PhoneAccess::kAnyPhone;
  // The short description of an action of this type (Action::Describe).
  std::string (*describe)(const Action& action) = nullptr;
  // The editor's name and emoji for the type; both empty when the editor does not offer it at the
  // top level.
  std::string_view label;
  std::string_view emoji;
  Preset preset;                  // what a new button of the type starts with
  std::optional<MacroStep> step;  // none when the macro editor does not offer it as a step
};

// Every action type, one row each, in the order of ActionType.
std::span<const ActionTypeInfo> ActionTypes();
// The row of the type named `name` (exactly, letter case included), or nullptr.
const ActionTypeInfo* FindActionType(std::string_view name);
const ActionTypeInfo& Row(ActionType type);

// The media keys, in the order the editor offers them.
enum class MediaKey : uint8_t {
  kPlayPause,
  kPrevious,
  kNext,
  kStop,
  kVolumeDown,
  kVolumeUp,
  kMute,
};

// How many times a media key is pressed for one action.
enum class Presses : uint8_t {
  kOnce,
  // One press per two percent of the action's value (the Mac's volume step), at least one and at
  // most 50.
  kPerVolumeStep,
};

struct MediaKeyInfo {
  MediaKey key;
  std::string_view name;  // on the wire: a media action's target
  uint16_t code;          // the platform-neutral key code the platform presses
  std::string_view label;
  std::string_view emoji;
  std::string_view description;  // what Action::Describe says
  Presses presses = Presses::kOnce;
};

std::span<const MediaKeyInfo> MediaKeys();
const MediaKeyInfo* FindMediaKey(std::string_view name);
const MediaKeyInfo& Row(MediaKey key);

// The system actions, in the order the editor offers them.
enum class SystemAction : uint8_t {
  kLock,
  kSleep,
  kMonitorOff,
  kSignOut,
  kRestart,
  kShutdown,
};

// Whether carrying out a system action may press keys (and so must not interleave with typing).
enum class KeyInput : uint8_t { kNone, kMayPressKeys };

struct SystemActionInfo {
  SystemAction action;
  std::string_view name;  // on the wire: a system action's target
  std::string_view label;
  std::string_view emoji;
  // kAlways for the actions that end the user's work: never run on a single tap.
  Confirmation confirmation = Confirmation::kIfAsked;
  // What the user is asked first; empty without a confirmation. "{computer}" stands for the
  // computer's name as its owner calls it (ConfirmationQuestion).
  std::string_view question;
  KeyInput input = KeyInput::kNone;
};

std::span<const SystemActionInfo> SystemActions();
const SystemActionInfo* FindSystemAction(std::string_view name);
const SystemActionInfo& Row(SystemAction action);

// The interpreters a command may name, in the order the editor offers them.
enum class Shell : uint8_t {
  kCmd,  // the default one (an empty shell means it too): zsh in Terminal on the Mac
  kBash,
  kAppleScript,
  kPowerShell,
  kZsh,  // zsh by its own name; the editor offers it as the default one
};

struct ShellInfo {
  Shell shell;
  std::string_view name;   // on the wire: a command's `shell`
  std::string_view label;  // the editor's; empty for a name it does not offer
};

std::span<const ShellInfo> Shells();
const ShellInfo* FindShell(std::string_view name);
const ShellInfo& Row(Shell shell);

}  // namespace emberslate::actions
