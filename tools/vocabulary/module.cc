/*
 * Turns the program's built-in tables into the text of a JavaScript module. Each table function
 * walks one table and builds a JSON array of row objects, and constant() lays that array out as
 * one exported statement. Module() joins a fixed header comment and the six constants, separated
 * by blank lines, in a fixed order. The order, the comments and the row layout are the module's
 * whole text, so a change to any of them changes what the pages receive.
 */
#include "module.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "actions/action.h"
#include "actions/vocabulary.h"
#include "base/json.h"
#include "config/themes.h"
#include "importer/source_table.h"

namespace emberslate::vocabulary {

namespace {

using base::Json;

// Emoji and typographic characters are written as they are, not as \u escapes.
std::string dump(const Json& value) { return value.dump(-1, ' ', /*ensure_ascii=*/false); }

// An empty text as null: what the pages test for an entry they do not offer.
Json textOrNull(std::string_view s) { return s.empty() ? Json(nullptr) : Json(s); }

// A preset as the editor takes it: the type, then in the record's order each member that is shown
// or not empty (a macro's steps as stored, without their empty members).
Json preset(const actions::Preset& p) {
  // A member is written when the preset marks it shown, or when it holds something other than its
  // empty value, so hidden empty members are left out.
  const actions::Action& a = p.action;
  Json j = Json::object();
  j["type"] = a.type;
  if (p.shown.target || !a.target.empty()) j["target"] = a.target;
  if (p.shown.args || !a.args.empty()) j["args"] = a.args;
  if (p.shown.dir || !a.dir.empty()) j["dir"] = a.dir;
  // For value, only zero counts as empty.
  if (p.shown.value || a.value != 0) j["value"] = a.value;
  if (p.shown.shell || !a.shell.empty()) j["shell"] = a.shell;
  if (p.shown.hidden || a.hidden) j["hidden"] = a.hidden;
  // A shown steps member is written even with no steps, as an empty array; each step goes through
  // actions::ToJson, not through preset().
  if (p.shown.steps || !a.steps.empty()) {
    j["steps"] = Json::array();
    for (const actions::Action& step : a.steps) j["steps"].push_back(actions::ToJson(step));
  }
  return j;
}

Json actionTypes() {
  Json rows = Json::array();
  for (const actions::ActionTypeInfo& t : actions::ActionTypes()) {
    Json fields = Json::array();
    for (std::string_view f : actions::FieldNames(t.fields)) fields.push_back(f);
    // Types without a step entry still get the "step" key, set to null.
    Json step = nullptr;
    if (t.step) {
      step = {
          {"label", t.step->label}, {"order", t.step->order}, {"default", preset(t.step->preset)}};
    }
    rows.push_back({{"name", t.name},
                    {"label", textOrNull(t.label)},
                    {"emoji", textOrNull(t.emoji)},
                    {"fields", std::move(fields)},
                    {"default", preset(t.preset)},
                    {"confirm", t.confirmation == actions::Confirmation::kAlways},
                    {"background", t.runs == actions::Runs::kInBackground},
                    {"phones", t.phones == actions::PhoneAccess::kAnyPhone},
                    {"step", std::move(step)}});
  }
  return rows;
}

Json mediaKeys() {
  Json rows = Json::array();
  for (const actions::MediaKeyInfo& k : actions::MediaKeys()) {
    rows.push_back(
        {{"name", k.name}, {"label", k.label}, {"emoji", k.emoji}, {"description", k.description}});
  }
  return rows;
}

Json systemActions() {
  Json rows = Json::array();
  for (const actions::SystemActionInfo& s : actions::SystemActions()) {
    rows.push_back({{"name", s.name},
                    {"label", s.label},
                    {"emoji", s.emoji},
                    {"confirm", s.confirmation == actions::Confirmation::kAlways}});
  }
  return rows;
}

// Only the shells the editor offers; the others are accepted but never suggested.
Json shells() {
  Json rows = Json::array();
  for (const actions::ShellInfo& s : actions::Shells()) {
    // Shells with an empty label are dropped here, so SHELLS can have fewer rows than
    // actions::Shells().
    if (!s.label.empty()) rows.push_back({{"name", s.name}, {"label", s.label}});
  }
  return rows;
}

Json themes() {
  Json rows = Json::array();
  for (const config::ThemeInfo& t : config::kThemes) {
    rows.push_back({{"name", t.name}, {"emoji", t.emoji}});
  }
  return rows;
}

Json sources() {
  Json rows = Json::array();
  for (const importer::SourceInfo& s : importer::kSources) {
    rows.push_back(
        {{"name", s.name}, {"emoji", s.emoji}, {"label", s.label}, {"description", s.description}});
  }
  return rows;
}

// One exported constant: its comment, then the array with one row to a line.
std::string constant(std::string_view comment, std::string_view name, const Json& rows) {
  // The comment goes in unchanged, so each caller ends it with its own line feed.
  std::string out(comment);
  out += "export const ";
  out += name;
  out += " = [\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    out += "  ";
    out += dump(rows[i]);
    // Every row but the last ends with a comma; with three rows, rows 0 and 1 get ",\n" and row 2
    // gets "\n". With no rows the result is "[\n];\n".
    out += i + 1 < rows.size() ? ",\n" : "\n";
  }
  out += "];\n";
  return out;
}

}  // namespace

std::string Module() {
  std::string out =
      "// The program's vocabulary as the pages use it: action types, media keys, system actions, "
      "shells,\n"
      "// themes and import sources. Written at build time from the program's own tables; change "
      "those,\n"
      "// not this file.\n";
  // A blank line goes before each constant; the test's reader skips blank and comment lines only
  // between statements.
  out += "\n";
  out += constant(
      "// Every action type, in the order the editor offers them (types the editor does not offer "
      "at the\n"
      "// top level have label and emoji null). fields: the action members the type uses besides "
      "`type`\n"
      "// and `confirm`. default: what a new button of this type starts with. confirm: the type "
      "always asks\n"
      "// before running. background: it runs in the background (the answer comes back at once). "
      "phones:\n"
      "// phones may add it without the setting that allows programs and commands. step: null "
      "when the\n"
      "// macro editor does not offer it as a step, else its label there, its place in the step "
      "list and\n"
      "// what a new step of this type starts with.\n",
      "ACTION_TYPES", actionTypes());
  out += "\n";
  out += constant(
      "// The media keys: name on the wire, the editor's label and emoji, and the program's "
      "description.\n",
      "MEDIA_KEYS", mediaKeys());
  out += "\n";
  out += constant(
      "// The system actions in the editor's order; confirm: always asks before running.\n",
      "SYSTEM_ACTIONS", systemActions());
  out += "\n";
  out += constant(
      "// The shells a command may name, in the editor's order (an empty shell is the default "
      "one).\n",
      "SHELLS", shells());
  out += "\n";
  out += constant(
      "// The themes; their colours live in the style sheet (html[data-theme=\"\u2026\"]), read "
      "from "
      "CSS.\n",
      "THEMES", themes());
  out += "\n";
  out +=
      constant("// The library's import sources on this platform, in the settings page's order.\n",
               "SOURCES", sources());
  return out;
}

}  // namespace emberslate::vocabulary
