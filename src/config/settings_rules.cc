/*
 * Checks a settings record rule by rule. For each rule, it gathers the Settings members that the
 * table tags with it, then checks them, trimming texts in place. DisplayPCName picks a name from
 * the setting, the host name or a fixed text.
 */
#include "config/settings_rules.h"

#include <set>
#include <vector>

#include "base/text.h"
#include "config/settings_table.h"

namespace emberslate::config {

namespace {

// Counted in characters with RuneCount, not in bytes.
constexpr size_t kMaxPCNameRunes = 40;

// Both ends are allowed: 1024 and 65535 pass.
bool validPort(int port) { return port >= 1024 && port <= 65535; }

// The members of type T of the settings that follow `rule`, in the table's order.
template <class T>
std::vector<T Settings::*> membersWith(Rule rule) {
  std::vector<T Settings::*> out;
  for (const Setting& row : kSettings) {
    if (row.rule != rule) continue;
    // Rows whose member is not of type T are skipped, so a rule is applied only to members of the
    // type asked for.
    if (const auto* member = std::get_if<T Settings::*>(&row.member)) out.push_back(*member);
  }
  return out;
}

}  // namespace

base::Result<void> ValidateSettings(Settings& s, const LaunchBoxTest& is_launchbox_root) {
  std::set<int> ports;
  for (int Settings::*port : membersWith<int>(Rule::kPort)) {
    // A repeated port fails to enter the set, so 8765, 8765, 8766 is refused.
    if (!validPort(s.*port) || !ports.insert(s.*port).second) {
      return base::Fail("ports must be three different numbers between 1024 and 65535");
    }
  }
  for (std::string Settings::*name : membersWith<std::string>(Rule::kPCName)) {
    // Trimmed before measuring, and the trimmed text is what gets stored.
    s.*name = std::string(base::TrimSpace(s.*name));
    if (base::RuneCount(s.*name) > kMaxPCNameRunes) return base::Fail("PC name is too long");
  }
  for (std::string Settings::*theme : membersWith<std::string>(Rule::kTheme)) {
    if (!FindTheme(s.*theme)) return base::Fail("unknown theme");
  }
  for (std::string Settings::*folder : membersWith<std::string>(Rule::kLaunchBoxFolder)) {
    s.*folder = std::string(base::TrimSpace(s.*folder));
    // An empty folder passes without calling the test, while an empty test refuses every non-empty
    // folder.
    if (!(s.*folder).empty() && !(is_launchbox_root && is_launchbox_root(s.*folder))) {
      return base::Fail("that folder doesn't contain LaunchBox (no Data\\Platforms folder)");
    }
  }
  return {};
}

std::string DisplayPCName(const Settings& s, std::string_view host_name) {
  if (!s.pc_name.empty()) return s.pc_name;
  if (!host_name.empty()) return std::string(host_name);
  return "This PC";
}

}  // namespace emberslate::config
