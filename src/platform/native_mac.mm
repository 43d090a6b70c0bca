// The native routines of native.h, on macOS. Compiled as Objective-C++ without ARC: every object
// this file owns is released by hand, and each routine that touches AppKit drains its own
// autorelease pool, since it may run on any thread, none of which has a pool of its own.
#import <AppKit/AppKit.h>
#include <ApplicationServices/ApplicationServices.h>
#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/native_mac.h"

#if __has_feature(objc_arc)
#error "native_mac.mm releases its objects by hand; compile it without -fobjc-arc"
#endif

extern "C" {

int es_ax_trusted(int prompt) {
  if (prompt == 0) return AXIsProcessTrusted() ? 1 : 0;
  const void* keys[] = {kAXTrustedCheckOptionPrompt};
  const void* values[] = {kCFBooleanTrue};
  CFDictionaryRef options =
      CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                         &kCFTypeDictionaryValueCallBacks);
  // A null dictionary still gives the answer, only without the prompt.
  const Boolean trusted = AXIsProcessTrustedWithOptions(options);
  if (options != nullptr) CFRelease(options);
  return trusted ? 1 : 0;
}

int es_post_key(uint16_t key, int down, uint64_t flags) {
  CGEventRef event = CGEventCreateKeyboardEvent(nullptr, static_cast<CGKeyCode>(key), down != 0);
  if (event == nullptr) return 0;
  CGEventSetFlags(event, static_cast<CGEventFlags>(flags));
  CGEventPost(kCGHIDEventTap, event);
  CFRelease(event);
  return 1;
}

int es_post_unicode(const uint16_t* units, int count) {
  CGEventRef down = CGEventCreateKeyboardEvent(nullptr, 0, true);
  CGEventRef up = CGEventCreateKeyboardEvent(nullptr, 0, false);
  if (down == nullptr || up == nullptr) {
    if (down != nullptr) CFRelease(down);
    if (up != nullptr) CFRelease(up);
    return 0;
  }
  CGEventSetFlags(down, 0);
  CGEventSetFlags(up, 0);
  const UniCharCount length = count > 0 ? static_cast<UniCharCount>(count) : 0;
  CGEventKeyboardSetUnicodeString(down, length, reinterpret_cast<const UniChar*>(units));
  CGEventKeyboardSetUnicodeString(up, length, reinterpret_cast<const UniChar*>(units));
  CGEventPost(kCGHIDEventTap, down);
  CGEventPost(kCGHIDEventTap, up);
  CFRelease(down);
  CFRelease(up);
  return 1;
}

int es_media_key(int key_type) {
  int ok = 1;
  @autoreleasepool {
    for (int half = 0; half < 2; ++half) {
      const NSUInteger state = half == 0 ? 0xa00 : 0xb00;  // key down, key up
      NSEvent* event = [NSEvent
          otherEventWithType:NSEventTypeSystemDefined  // 14
                    location:NSZeroPoint
               modifierFlags:static_cast<NSEventModifierFlags>(state)
                   timestamp:0
                windowNumber:0
                     context:nil
                     subtype:8
                       data1:static_cast<NSInteger>((static_cast<NSUInteger>(key_type) << 16) |
                                                    state)
                       data2:-1];
      // The CGEvent belongs to the NSEvent (and so to the pool): it is not released here.
      CGEventRef cg = event != nil ? [event CGEvent] : nullptr;
      if (cg == nullptr) {
        ok = 0;
        continue;
      }
      CGEventPost(kCGHIDEventTap, cg);
    }
  }
  return ok;
}

unsigned char* es_icon_png(const char* path, int edge, int* out_len) {
  unsigned char* result = nullptr;
  @autoreleasepool {
    *out_len = 0;
    NSString* file = path != nullptr ? [NSString stringWithUTF8String:path] : nil;
    NSImage* icon = file != nil ? [[NSWorkspace sharedWorkspace] iconForFile:file] : nil;
    NSRect rect = NSMakeRect(0, 0, edge, edge);
    // Owned by the image (autoreleased): not released here.
    CGImageRef image =
        icon != nil ? [icon CGImageForProposedRect:&rect context:nil hints:nil] : nullptr;
    NSBitmapImageRep* rep =
        image != nullptr ? [[NSBitmapImageRep alloc] initWithCGImage:image] : nil;
    NSData* png = rep != nil ? [rep representationUsingType:static_cast<NSBitmapImageFileType>(4)
                                                 properties:@{}]
                             : nil;
    const NSUInteger length = png != nil ? [png length] : 0;
    if (length > 0 && length <= static_cast<NSUInteger>(INT_MAX)) {
      result = static_cast<unsigned char*>(std::malloc(length));
      if (result != nullptr) {
        std::memcpy(result, [png bytes], length);
        *out_len = static_cast<int>(length);
      }
    }
    [rep release];  // the data it made is autoreleased and was copied above
  }
  return result;
}

}  // extern "C"
