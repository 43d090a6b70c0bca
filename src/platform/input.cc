// The half of OS that acts like a user at the keyboard or at the power menu.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "actions/vocabulary.h"
#include "base/text.h"
#include "platform/os.h"

namespace emberslate::platform {

const base::Error kNoAccessibility = base::Error::Sentinel(
    "EmberSlate needs Accessibility permission on this Mac to press keys — click the EmberSlate "
    "menu-bar icon → Open settings and follow the Accessibility steps");

namespace {

using std::chrono::milliseconds;

constexpr uint16_t kMute = 173;
constexpr uint16_t kVolumeDown = 174;
constexpr uint16_t kVolumeUp = 175;
constexpr uint16_t kPlayPause = 179;

// The system-defined auxiliary key type of each media code from 173 to 179. Stop has no key of
// its own on the Mac and plays or pauses.
constexpr int kMediaKeyTypes[] = {
    7,   // 173 mute
    1,   // 174 volume down
    0,   // 175 volume up
    17,  // 176 next track
    18,  // 177 previous track
    16,  // 178 stop
    16,  // 179 play/pause
};

constexpr const char* kToggleMute =
    "set volume output muted not (output muted of (get volume settings))";

void appendUTF16(std::u16string& out, char32_t r) {
  if (r < 0x10000) {
    out.push_back(static_cast<char16_t>(r));
  } else {
    r -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (r >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (r & 0x3FF)));
  }
}

}  // namespace

bool OS::AccessibilityTrusted() { return opt_.native->AXTrusted(Prompt::kNo); }

void OS::RequestAccessibility() {
  if (prompted_.exchange(true)) return;
  opt_.native->AXTrusted(Prompt::kYes);
}

base::Result<void> OS::requireAccessibility() {
  if (AccessibilityTrusted()) return {};
  RequestAccessibility();
  return base::Fail(kNoAccessibility);
}

base::Result<void> OS::postKey(uint16_t mac_key, KeyDirection direction, uint64_t flags) {
  if (!opt_.native->PostKey(mac_key, direction, flags)) {
    return base::Fail("couldn't create a keyboard event");
  }
  return {};
}

base::Result<void> OS::postCombo(uint16_t mac_key, uint64_t flags,
                                 const std::vector<uint16_t>& modifiers) {
  uint64_t held = 0;
  for (uint16_t m : modifiers) {
    held |= MacModifierFlag(m);
    if (auto r = postKey(m, KeyDirection::kDown, held); !r) return r;
  }
  if (auto r = postKey(mac_key, KeyDirection::kDown, flags); !r) return r;
  if (auto r = postKey(mac_key, KeyDirection::kUp, flags); !r) return r;
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
    held &= ~MacModifierFlag(*it);
    if (auto r = postKey(*it, KeyDirection::kUp, held); !r) return r;
  }
  return {};
}

base::Result<void> OS::SendCombo(const actions::Combo& combo) {
  auto mac = ToMacCombo(combo);
  if (!mac) return base::Fail(mac.error());
  if (auto r = requireAccessibility(); !r) return r;
  return postCombo(mac->key, mac->flags, mac->modifiers);
}

base::Result<void> OS::TapKey(uint16_t code, int count) {
  const int n = count <= 0 ? 1 : count;
  if (code >= kMute && code <= kPlayPause) {
    if (n > 1 && (code == kVolumeUp || code == kVolumeDown)) {
      // Many presses are one relative change: quicker, and needs no permission.
      const int64_t step = int64_t{2} * n * (code == kVolumeDown ? -1 : 1);
      return changeVolume(static_cast<int>(std::clamp<int64_t>(step, -1000000, 1000000)));
    }
    if (AccessibilityTrusted()) {
      for (int i = 0; i < n; ++i) {
        if (!opt_.native->MediaKey(kMediaKeyTypes[code - kMute])) {
          return base::Fail("couldn't create a media-key event");
        }
      }
      return {};
    }
    switch (code) {
      case kMute: {
        auto out = osascript({kToggleMute});
        if (!out) return base::Fail(out.error());
        return {};
      }
      case kVolumeDown:
        return changeVolume(-6);
      case kVolumeUp:
        return changeVolume(6);
      default:
        RequestAccessibility();
        return base::Fail(kNoAccessibility);
    }
  }
  auto key = MacKeyCode(code);
  if (!key) return base::Fail(key.error());
  if (auto r = requireAccessibility(); !r) return r;
  for (int i = 0; i < n; ++i) {
    if (auto r = postCombo(*key, 0, {}); !r) return r;
    if (n > 1) pause(milliseconds(4));
  }
  return {};
}

base::Result<void> OS::TypeText(const std::string& text) {
  if (auto r = requireAccessibility(); !r) return r;
  std::string unix_text;
  unix_text.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    unix_text.push_back(text[i]);
  }
  return typeText(unix_text);
}

base::Result<void> OS::typeText(std::string_view text) {
  size_t typed = 0;
  size_t i = 0;
  while (i < text.size()) {
    const auto [rune, size] = base::DecodeRune(text.substr(i));
    i += size;
    if (rune == '\t') {
      if (auto r = postCombo(kMacTab, 0, {}); !r) return r;
    } else if (rune == '\n') {
      if (auto r = postCombo(kMacReturn, 0, {}); !r) return r;
    } else {
      std::u16string units;
      appendUTF16(units, rune);
      if (!opt_.native->PostUnicode(units)) return base::Fail("couldn't create a keyboard event");
    }
    // Long texts posted in one burst lose characters; a breath every 16 keeps them.
    if (++typed % 16 == 0) pause(milliseconds(3));
  }
  return {};
}

base::Result<void> OS::SetVolume(int percent) {
  const int p = std::clamp(percent, 0, 100);
  std::vector<std::string> lines{fmt::format("set volume output volume {}", p)};
  if (p > 0) lines.push_back("set volume without output muted");
  auto out = osascript(lines);
  if (!out) return base::Fail(out.error());
  return {};
}

base::Result<void> OS::changeVolume(int step) {
  auto out = osascript({
      fmt::format("set v to (output volume of (get volume settings)) + ({})", step),
      "if v > 100 then set v to 100",
      "if v < 0 then set v to 0",
      "set volume output volume v",
  });
  if (!out) return base::Fail(out.error());
  return {};
}

base::Result<void> OS::System(const std::string& action) {
  log("system " + base::LogSafe(action));
  const auto start = [this](const char* program, const char* arg) -> base::Result<void> {
    auto pid = opt_.tools->Start(Command{.program = program, .args = {arg}});
    if (!pid) return base::Fail(pid.error());
    return {};
  };
  const auto loginwindow = [this](const char* event) -> base::Result<void> {
    auto out = osascript({fmt::format("tell application \"loginwindow\" to «event {}»", event)});
    if (!out) return base::Fail(out.error());
    return {};
  };
  const actions::SystemActionInfo* known = actions::FindSystemAction(action);
  if (known == nullptr) {
    return base::Fail(base::Errorf("unknown system action {}", base::Quote(action)));
  }
  switch (known->action) {
    case actions::SystemAction::kLock:
      if (opt_.stat(kCGSessionTool)) return start(kCGSessionTool, "-suspend");
      return SendCombo(actions::Combo{.modifiers = {17, 91}, .key = 'Q'});
    case actions::SystemAction::kSleep:
      return start(kPmsetTool, "sleepnow");
    case actions::SystemAction::kRestart:
      return loginwindow("aevtrest");
    case actions::SystemAction::kSignOut:
      return loginwindow("aevtrlgo");
    case actions::SystemAction::kShutdown:
      return loginwindow("aevtshut");
    case actions::SystemAction::kMonitorOff:
      return start(kPmsetTool, "displaysleepnow");
  }
  return base::Fail(base::Errorf("unknown system action {}", base::Quote(action)));
}

}  // namespace emberslate::platform
