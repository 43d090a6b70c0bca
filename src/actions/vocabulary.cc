/*
 * Holds the fixed vocabulary of actions: media keys, system actions, shells and the action types
 * with their descriptions, editor labels and presets. Each table is reached two ways. A Find
 * function scans it by name and gives nullptr on a miss. A Row function indexes it directly by
 * enum value. That indexing is why every table must list its enum's values in order. For the three
 * constexpr tables, static_asserts enforce this at compile time. The action-type table is built on
 * first use and kept in a function-local static.
 */
#include "actions/vocabulary.h"

#include <fmt/format.h>

#include <algorithm>

namespace emberslate::actions {
namespace {

// The third number is the Windows virtual-key code, matching the media entries in keys.cc (179
// play/pause, 176 next, 173 mute). Only the two volume rows set Presses::kPerVolumeStep; the
// others take the field's default.
constexpr MediaKeyInfo kMediaKeys[] = {
    {MediaKey::kPlayPause, "playpause", 179, "Play/Pause", "\u23EF\uFE0F", "Play/Pause"},
    {MediaKey::kPrevious, "prev", 177, "Previous", "\u23EE\uFE0F", "Previous track"},
    {MediaKey::kNext, "next", 176, "Next", "\u23ED\uFE0F", "Next track"},
    {MediaKey::kStop, "stop", 178, "Stop", "\u23F9\uFE0F", "Stop"},
    {MediaKey::kVolumeDown, "voldown", 174, "Vol \u2212", "\U0001F509", "Volume down",
     Presses::kPerVolumeStep},
    {MediaKey::kVolumeUp, "volup", 175, "Vol +", "\U0001F50A", "Volume up",
     Presses::kPerVolumeStep},
    {MediaKey::kMute, "mute", 173, "Mute", "\U0001F507", "Mute"},
};

// Rows that stop after the emoji, such as monitoroff, take the struct's defaults for confirmation,
// prompt and key input. The "{computer}" in the prompts is left as written here; nothing in this
// file fills it in.
constexpr SystemActionInfo kSystemActions[] = {
    // Locking may come down to pressing the lock combination.
    {SystemAction::kLock, "lock", "Lock", "\U0001F512", Confirmation::kIfAsked, "",
     KeyInput::kMayPressKeys},
    {SystemAction::kSleep, "sleep", "Sleep", "\U0001F4A4", Confirmation::kAlways,
     "Put the {computer} to sleep?"},
    {SystemAction::kMonitorOff, "monitoroff", "Screen off", "\U0001F319"},
    {SystemAction::kSignOut, "signout", "Sign out", "\U0001F6AA", Confirmation::kAlways,
     "Sign out?"},
    {SystemAction::kRestart, "restart", "Restart", "\U0001F504", Confirmation::kAlways,
     "Restart the {computer}?"},
    // A plug rather than the power symbol, which is no emoji and which phones draw as a box.
    {SystemAction::kShutdown, "shutdown", "Shut down", "\U0001F50C", Confirmation::kAlways,
     "Shut down the {computer}?"},
};

constexpr ShellInfo kShells[] = {
    {Shell::kCmd, "cmd", "zsh (Terminal)"},
    {Shell::kBash, "bash", "bash"},
    {Shell::kAppleScript, "applescript", "AppleScript"},
    {Shell::kPowerShell, "powershell", "PowerShell (pwsh)"},
    {Shell::kZsh, "zsh", ""},
};

// Each table lists its enum's values once, in the enum's order, so Row can index it.
template <class Info, class Key, Key Info::*key, size_t N>
constexpr bool inEnumOrder(const Info (&table)[N]) {
  // Row i must hold the enum value i. A row that is missing, duplicated or out of place makes the
  // matching static_assert fail the build.
  for (size_t i = 0; i < N; ++i) {
    if (static_cast<size_t>(table[i].*key) != i) return false;
  }
  return true;
}
static_assert(inEnumOrder<MediaKeyInfo, MediaKey, &MediaKeyInfo::key>(kMediaKeys));
static_assert(
    inEnumOrder<SystemActionInfo, SystemAction, &SystemActionInfo::action>(kSystemActions));
static_assert(inEnumOrder<ShellInfo, Shell, &ShellInfo::shell>(kShells));

// Linear scan comparing names exactly, so case matters. The first matching row wins.
template <class Info>
const Info* findByName(std::span<const Info> table, std::string_view name) {
  const auto it =
      std::find_if(table.begin(), table.end(), [&](const Info& row) { return row.name == name; });
  return it == table.end() ? nullptr : &*it;
}

// The descriptions of the types. Types without one of their own read as their name.
std::string describeName(const Action& a) { return a.type; }
// describePath shows only the last path component, so "Open " plus the file's base name.
std::string describeURL(const Action& a) { return "Open " + a.target; }
std::string describePath(const Action& a) { return "Open " + BaseName(a.target); }
std::string describeKeys(const Action& a) { return "Press " + a.target; }
std::string describeMacro(const Action& a) {
  // Counts only the direct steps, so a nested macro counts as one. The Macro preset below reads
  // "Macro (4 steps)".
  return fmt::format("Macro ({} steps)", a.steps.size());
}
// A value of 30 gives "Volume 30%".
std::string describeVolume(const Action& a) { return fmt::format("Volume {}%", a.value); }
std::string describeMedia(const Action& a) {
  // A target that names no media key describes as an empty string, not as the target.
  const MediaKeyInfo* key = FindMediaKey(a.target);
  return key ? std::string(key->description) : std::string();
}
std::string describeSystem(const Action& a) {
  // Only a hand-edited file can hold a system action without a target (validation refuses it);
  // it reads as the bare type name, like the types that have no description of their own.
  if (a.target.empty()) return a.type;
  // Upper-cases only an ASCII first letter: "lock" gives "Lock", and "monitoroff" gives
  // "Monitoroff", not the table's "Screen off".
  std::string out = a.target;
  if (out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// One row per type in the order of ActionType, which Row relies on. Made at first use rather than
// at compile time: the presets hold whole actions.
std::vector<ActionTypeInfo> makeActionTypes() {
  using enum ActionType;
  // Row(ActionType) indexes this vector by the enum's numeric value, so the rows must stay in
  // ActionType's order. Being a runtime vector, it has no static_assert behind that order. Rows
  // without .step (macro, page, launch, open, command, launchbox, none) have no MacroStep.
  std::vector<ActionTypeInfo> rows = {
      {.type = kUrl,
       .name = "url",
       .fields = {.target = true},
       .describe = describeURL,
       .label = "Website",
       .emoji = "\U0001F310",
       .preset = {{.target = ""}, {.target = true}},
       .step = MacroStep{"Open URL", 5, {{.target = "https://"}, {.target = true}}}},
      {.type = kMedia,
       .name = "media",
       .fields = {.target = true},
       .describe = describeMedia,
       .label = "Media key",
       .emoji = "\u23EF\uFE0F",
       .preset = {{.target = "playpause"}, {.target = true}},
       .step = MacroStep{"Media key", 3, {{.target = "playpause"}, {.target = true}}}},
      {.type = kVolume,
       .name = "volume",
       .fields = {.value = true},
       .describe = describeVolume,
       .label = "Set volume",
       .emoji = "\U0001F50A",
       .preset = {{.value = 30}, {.value = true}},
       .step = MacroStep{"Set volume", 4, {{.value = 30}, {.target = true, .value = true}}}},
      {.type = kKeys,
       .name = "keys",
       .fields = {.target = true},
       .describe = describeKeys,
       .label = "Key / hotkey",
       .emoji = "\u2328\uFE0F",
       .preset = {{.target = "enter"}, {.target = true}},
       .step = MacroStep{"Press keys", 0, {{.target = "enter"}, {.target = true}}}},
      {.type = kText,
       .name = "text",
       .fields = {.target = true},
       .describe = [](const Action&) -> std::string { return "Type text"; },
       .label = "Type text",
       .emoji = "\U0001F4DD",
       .preset = {{.target = ""}, {.target = true}},
       .step = MacroStep{"Type text", 1, {{.target = ""}, {.target = true}}}},
      {.type = kSystem,
       .name = "system",
       .fields = {.target = true},
       .describe = describeSystem,
       .label = "PC power",
       .emoji = "\U0001F512",
       .preset = {{.target = "lock"}, {.target = true}},
       .step = MacroStep{"Lock PC", 7, {{.target = "lock"}, {.target = true}}}},
      {.type = kMacro,
       .name = "macro",
       .fields = {.steps = true},
       .runs = Runs::kInBackground,
       .describe = describeMacro,
       .label = "Macro",
       .emoji = "\U0001F9E9",
       // Opens an app the Mac's way: Spotlight, its name, Return.
       .preset = {{.steps = {{.type = "keys", .target = "cmd+space"},
                             {.type = "delay", .value = 400},
                             {.type = "text", .target = "TextEdit"},
                             {.type = "keys", .target = "enter"}}},
                  {.steps = true}}},
      {.type = kPage,
       .name = "page",
       .fields = {.target = true},
       .describe = [](const Action&) -> std::string { return "Go to page"; },
       .label = "Go to page",
       .emoji = "\U0001F4C4",
       .preset = {{.target = ""}, {.target = true}}},
      {.type = kLaunch,
       .name = "launch",
       .fields = {.target = true, .args = true, .dir = true},
       .phones = PhoneAccess::kScriptsPermission,
       .describe = describePath,
       .label = "Program",
       .emoji = "\U0001F5A5\uFE0F",
       .preset = {{.target = ""}, {.target = true}}},
      {.type = kOpen,
       .name = "open",
       .fields = {.target = true},
       .phones = PhoneAccess::kScriptsPermission,
       .describe = describePath,
       .label = "File / folder",
       .emoji = "\U0001F4C1",
       .preset = {{.target = ""}, {.target = true}}},
      {.type = kCommand,
       .name = "command",
       .fields = {.target = true, .dir = true, .shell = true, .hidden = true},
       .phones = PhoneAccess::kScriptsPermission,
       .describe = [](const Action&) -> std::string { return "Run command"; },
       .label = "Command",
       .emoji = "\u2699\uFE0F",
       .preset = {{.target = "", .shell = "cmd", .hidden = true},
                  {.target = true, .shell = true, .hidden = true}}},
      {.type = kLaunchBox,
       .name = "launchbox",
       .fields = {.target = true},
       .runs = Runs::kInBackground,
       .describe = [](const Action&) -> std::string { return "Launch game"; },
       .preset = {{.target = ""}, {.target = true}}},
      {.type = kDelay,
       .name = "delay",
       .fields = {.value = true},
       .describe = describeName,
       .preset = {{.value = 500}, {.value = true}},
       .step = MacroStep{"Wait (ms)", 2, {{.value = 500}, {.target = true, .value = true}}}},
      {.type = kNone, .name = "none", .describe = describeName},
  };
  // A preset is an action of its own row's type.
  for (ActionTypeInfo& row : rows) {
    // The preset initialisers leave type unset; it is copied here from the row's name, for the
    // row's preset and, where the row has one, its step's preset.
    row.preset.action.type = std::string(row.name);
    if (row.step) row.step->preset.action.type = std::string(row.name);
  }
  return rows;
}

}  // namespace

// Names come out in this fixed order whatever the flags' order in Fields. The command row's fields
// give target, dir, shell, hidden.
std::vector<std::string_view> FieldNames(const Fields& f) {
  std::vector<std::string_view> out;
  if (f.target) out.push_back("target");
  if (f.args) out.push_back("args");
  if (f.dir) out.push_back("dir");
  if (f.value) out.push_back("value");
  if (f.shell) out.push_back("shell");
  if (f.hidden) out.push_back("hidden");
  if (f.steps) out.push_back("steps");
  return out;
}

std::span<const ActionTypeInfo> ActionTypes() {
  // Built on the first call. C++ makes that initialisation happen once even when several threads
  // call at the same time. The returned span stays valid for the rest of the program.
  static const std::vector<ActionTypeInfo> rows = makeActionTypes();
  return rows;
}

const ActionTypeInfo* FindActionType(std::string_view name) {
  return findByName(ActionTypes(), name);
}

// The type must be one of ActionType's declared values; this indexing does no bounds check, and
// the same holds for the Row overloads below.
const ActionTypeInfo& Row(ActionType type) { return ActionTypes()[static_cast<size_t>(type)]; }

std::span<const MediaKeyInfo> MediaKeys() { return kMediaKeys; }
// Like FindActionType, these lookups go through findByName, so an unknown name gives nullptr.
const MediaKeyInfo* FindMediaKey(std::string_view name) { return findByName(MediaKeys(), name); }
const MediaKeyInfo& Row(MediaKey key) { return kMediaKeys[static_cast<size_t>(key)]; }

std::span<const SystemActionInfo> SystemActions() { return kSystemActions; }
const SystemActionInfo* FindSystemAction(std::string_view name) {
  return findByName(SystemActions(), name);
}
const SystemActionInfo& Row(SystemAction action) {
  return kSystemActions[static_cast<size_t>(action)];
}

std::span<const ShellInfo> Shells() { return kShells; }
const ShellInfo* FindShell(std::string_view name) { return findByName(Shells(), name); }
const ShellInfo& Row(Shell shell) { return kShells[static_cast<size_t>(shell)]; }

}  // namespace emberslate::actions
