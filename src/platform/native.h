// The five native routines of the Mac: the Accessibility permission check, posting a key, posting
// typed text, posting a media key, and the icon Finder shows for a file. They are plain C
// functions written against CoreGraphics, ApplicationServices and AppKit (native_mac.mm) and
// exist only on macOS.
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

extern "C" {

#if defined(__APPLE__)
// Prompt 0: 1 when this process may post input (AXIsProcessTrusted), else 0. Prompt 1: the same,
// and macOS shows its permission prompt when the permission is missing.
int es_ax_trusted(int prompt);
// Posts one key event (key code, down when non-zero, event flags) to the HID event tap. 1 on
// success, 0 when the event cannot be created.
int es_post_key(uint16_t key, int down, uint64_t flags);
// Posts a key-down and a key-up event carrying the `count` UTF-16 code units. 1 on success, 0 when
// either event cannot be created.
int es_post_unicode(const uint16_t* units, int count);
// Posts the system-defined media key `key_type` down, then up. 0 if either half failed.
int es_media_key(int key_type);
// PNG bytes of the icon Finder shows for `path`, `edge` points square, in a buffer from malloc
// that the caller frees; sets *out_len. Null (and *out_len 0) when there is no image.
unsigned char* es_icon_png(const char* path, int edge, int* out_len);
#endif

}  // extern "C"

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

// A set of routines with the C signatures above.
struct NativeRoutines {
  int (*ax_trusted)(int prompt);
  int (*post_key)(uint16_t key, int down, uint64_t flags);
  int (*post_unicode)(const uint16_t* units, int count);
  int (*media_key)(int key_type);
  unsigned char* (*icon_png)(const char* path, int edge, int* out_len);
};

// A Native that calls `routines`.
std::shared_ptr<Native> NewNative(const NativeRoutines& routines);

#if defined(__APPLE__)
// The es_ routines of this Mac.
inline NativeRoutines MacRoutines() {
  return {es_ax_trusted, es_post_key, es_post_unicode, es_media_key, es_icon_png};
}
#endif

}  // namespace emberslate::platform
