// The five native routines of the Mac: the Accessibility permission check, posting a key, posting
// typed text, posting a media key, and the icon Finder shows for a file. They are plain C
// functions written against CoreGraphics, ApplicationServices and AppKit (native_mac.mm), declared
// in native_mac.h, and exist only on macOS.
//
// The rest of the program reaches them through `Native`, so that the simulated Mac
// (macsim/macsim.h) can stand in for them on other hosts and tests can put fakes in their place.
// NewNative adapts any set of routines with the C signatures, and owns the one piece of code that
// crosses the C boundary (copying and freeing the icon buffer).
//
// The routines and every Native may be called from any thread; the input ones post events
// without waiting for their delivery.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace emberslate::platform {

enum class Prompt { kNo, kYes };
enum class KeyDirection { kUp, kDown };

class Native {
 public:
  virtual ~Native() = default;

  // Whether this process has the Accessibility permission; with Prompt::kYes macOS also asks the
  // user for it when it is missing.
  virtual bool AXTrusted(Prompt prompt) = 0;
  // Posts one key event; false when it cannot be made.
  virtual bool PostKey(uint16_t mac_key, KeyDirection direction, uint64_t flags) = 0;
  // Posts one key-down/key-up pair carrying `units` (one character: one unit or a surrogate
  // pair); false when it cannot be made.
  virtual bool PostUnicode(std::u16string_view units) = 0;
  // Posts a media key down and up; false when either half failed.
  virtual bool MediaKey(int key_type) = 0;
  // PNG bytes of the icon the system shows for `path`, `edge` pixels square; nothing when there
  // is none.
  virtual std::optional<std::string> IconPNG(const std::string& path, int edge) = 0;
};

// A set of routines with the C signatures of the Mac's routines (native_mac.h).
struct NativeRoutines {
  int (*ax_trusted)(int prompt);
  int (*post_key)(uint16_t key, int down, uint64_t flags);
  int (*post_unicode)(const uint16_t* units, int count);
  int (*media_key)(int key_type);
  unsigned char* (*icon_png)(const char* path, int edge, int* out_len);
};

// A Native that calls `routines`.
std::shared_ptr<Native> NewNative(const NativeRoutines& routines);

}  // namespace emberslate::platform
