/*
 * Drives the Settings record from the kSettings table. Every function walks the rows and calls
 * std::visit on the row's member pointer, so one generic lambda handles int, bool and string
 * members alike. WriteSettings and ReadSettings map each row to its JSON key, and DefaultSettings
 * builds a record from the row defaults. The two Fill functions complete a loaded record:
 * FillEmptySettings acts on rows that complete when empty, FillMissingSettings on rows whose key
 * the file's object lacks.
 */
#include "config/settings_table.h"

#include <type_traits>

#include "base/json.h"

namespace emberslate::config {

namespace {

// Counts 0, false and "" as empty; the string_view overload serves defaults, the std::string one
// members.
bool isEmpty(int v) { return v == 0; }
bool isEmpty(bool v) { return !v; }
bool isEmpty(const std::string& v) { return v.empty(); }
bool isEmpty(std::string_view v) { return v.empty(); }

// Sets the member of `s` that `row` names to the row's default.
void setDefault(const Setting& row, Settings& s) {
  std::visit(
      [&](auto member) {
        using T = std::remove_reference_t<decltype(s.*member)>;
        // String defaults are held as string_view, so they are copied into an owned string; other
        // members take the alternative of their own type, which the header's static_assert on
        // matching variant indexes ensures.
        if constexpr (std::is_same_v<T, std::string>) {
          s.*member = std::string(std::get<std::string_view>(row.default_value));
        } else {
          s.*member = std::get<T>(row.default_value);
        }
      },
      row.member);
}

}  // namespace

void WriteSettings(const Settings& s, base::Json& out) {
  for (const Setting& row : kSettings) {
    std::visit(
        [&](auto member) {
          // An empty launchBoxRoot or pcName is left out entirely, which is why the encoded
          // settings in store_test show neither key.
          if (row.stored == Stored::kUnlessEmpty && isEmpty(s.*member)) return;
          out[std::string(row.key)] = s.*member;
        },
        row.member);
  }
}

base::Result<void> ReadSettings(const base::Json& value, const std::string& path, Settings& out) {
  base::ObjectReader r(value, path);
  for (const Setting& row : kSettings) {
    // A key the object lacks leaves the member as it was, so callers decide the starting values;
    // r.Finish gives the reader's outcome after all rows.
    std::visit([&](auto member) { r.Read(row.key, out.*member); }, row.member);
  }
  return r.Finish();
}

Settings DefaultSettings() {
  Settings s;
  for (const Setting& row : kSettings) setDefault(row, s);
  return s;
}

bool FillEmptySettings(Settings& s) {
  bool changed = false;
  for (const Setting& row : kSettings) {
    if (row.completion != Completion::kWhenEmpty) continue;
    const bool empty = std::visit([&](auto member) { return isEmpty(s.*member); }, row.member);
    // A row whose own default is empty is skipped, since filling it would change nothing and would
    // set changed for no reason.
    const bool empty_default = std::visit([](auto v) { return isEmpty(v); }, row.default_value);
    if (empty && !empty_default) {
      setDefault(row, s);
      changed = true;
    }
  }
  return changed;
}

bool FillMissingSettings(const base::Json* file_settings, Settings& s,
                         std::span<const Setting> table) {
  bool changed = false;
  for (const Setting& row : table) {
    if (row.completion != Completion::kWhenMissing) continue;
    // With no settings object, or one that is not an object, every kWhenMissing row counts as
    // missing and gets its default.
    const bool missing = file_settings == nullptr || !file_settings->is_object() ||
                         base::ObjectReader(*file_settings, "").Find(row.key) == nullptr;
    if (missing) {
      setDefault(row, s);
      changed = true;
    }
  }
  return changed;
}

}  // namespace emberslate::config
