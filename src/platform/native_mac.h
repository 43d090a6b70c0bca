// The native routines of the Mac as C functions (native_mac.mm), and the NativeRoutines that calls
// them. Only the Mac's own files include this header: the routines exist only on macOS.
//
// Every routine may be called from any thread; the input ones post events without waiting for
// their delivery.
#pragma once

#include <cstdint>

#include "platform/native.h"

extern "C" {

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

}  // extern "C"

namespace emberslate::platform {

// The es_ routines of this Mac.
inline NativeRoutines MacRoutines() {
  return {es_ax_trusted, es_post_key, es_post_unicode, es_media_key, es_icon_png};
}

}  // namespace emberslate::platform
