// The menu-bar status item of a Mac: an NSStatusItem with its menu, run by NSApplication on the
// main thread. Objective-C++ without ARC: what this file retains it releases by hand.
//
// Every change may come from any thread; it is handed to the main queue, whose order keeps an
// item's creation ahead of the changes made to it.
#import <AppKit/AppKit.h>

#include <atomic>
#include <map>
#include <mutex>

#include "app/tray.h"

@interface ESMenuTarget : NSObject {
 @public
  emberslate::app::ClickQueue* queue;
}
- (void)clicked:(id)sender;
@end

@implementation ESMenuTarget
- (void)clicked:(id)sender {
  queue->Push(static_cast<int>([sender tag]));
}
@end

namespace emberslate::app {

namespace {

void onMain(void (^block)(void)) {
  if ([NSThread isMainThread]) {
    block();
  } else {
    dispatch_async(dispatch_get_main_queue(), block);
  }
}

NSString* text(const std::string& s) { return [NSString stringWithUTF8String:s.c_str()]; }

class MacStatusItem final : public StatusItem {
 public:
  MacStatusItem() {
    target_ = [[ESMenuTarget alloc] init];
    target_->queue = &clicks_;
  }
  ~MacStatusItem() override {
    for (auto& [number, item] : items_) [item release];
    [menu_ release];
    [status_ release];
    [target_ release];
  }

  void Run(std::function<void()> on_ready, std::function<void()> on_exit) override {
    @autoreleasepool {
      [NSApplication sharedApplication];
      [NSApp setActivationPolicy:NSApplicationActivationPolicyAccessory];
      status_ =
          [[[NSStatusBar systemStatusBar] statusItemWithLength:NSSquareStatusItemLength] retain];
      menu_ = [[NSMenu alloc] init];
      [menu_ setAutoenablesItems:NO];
      [status_ setMenu:menu_];
      __block std::function<void()> ready = std::move(on_ready);
      dispatch_async(dispatch_get_main_queue(), ^{
        ready();
      });
      if (!quitting_.load()) [NSApp run];
    }
    clicks_.Close();
    on_exit();
  }

  void SetIcon(const TrayIcon& icon) override {
    const std::string png = icon.png;
    onMain(^{
      NSData* data = [NSData dataWithBytes:png.data() length:png.size()];
      NSImage* image = [[NSImage alloc] initWithData:data];
      // 44 pixels are 22 points on the menu bar's Retina scale.
      [image setSize:NSMakeSize(22, 22)];
      [image setTemplate:YES];
      [[status_ button] setImage:image];
      [image release];
    });
  }

  void SetTooltip(const std::string& tooltip) override {
    const std::string copy = tooltip;
    onMain(^{
      [[status_ button] setToolTip:text(copy)];
    });
  }

  int AddItem(const MenuItem& item) override {
    const int number = next_number_.fetch_add(1);
    const MenuItem copy = item;
    onMain(^{
      NSMenuItem* m = [[NSMenuItem alloc] initWithTitle:text(copy.title)
                                                 action:@selector(clicked:)
                                          keyEquivalent:@""];
      [m setTarget:target_];
      [m setTag:number];
      if (!copy.tooltip.empty()) [m setToolTip:text(copy.tooltip)];
      if (copy.kind == ItemKind::kCheckBox) {
        [m setState:copy.checked ? NSControlStateValueOn : NSControlStateValueOff];
      }
      [menu_ addItem:m];
      items_[number] = m;  // keeps the reference from alloc
    });
    return number;
  }

  void AddSeparator() override {
    onMain(^{
      [menu_ addItem:[NSMenuItem separatorItem]];
    });
  }

  void SetChecked(int number, bool checked) override {
    onMain(^{
      if (auto it = items_.find(number); it != items_.end()) {
        [it->second setState:checked ? NSControlStateValueOn : NSControlStateValueOff];
      }
    });
  }

  void SetHidden(int number, bool hidden) override {
    onMain(^{
      if (auto it = items_.find(number); it != items_.end()) [it->second setHidden:hidden];
    });
  }

  std::optional<int> NextClick() override { return clicks_.Next(); }

  void Quit() override {
    if (quitting_.exchange(true)) return;
    dispatch_async(dispatch_get_main_queue(), ^{
      [NSApp stop:nil];
      // stop: takes effect after the next event; post one so the loop ends now.
      NSEvent* wake = [NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                         location:NSZeroPoint
                                    modifierFlags:0
                                        timestamp:0
                                     windowNumber:0
                                          context:nil
                                          subtype:0
                                            data1:0
                                            data2:0];
      [NSApp postEvent:wake atStart:YES];
    });
  }

 private:
  ClickQueue clicks_;
  ESMenuTarget* target_ = nil;
  NSStatusItem* status_ = nil;  // main thread only, like everything below
  NSMenu* menu_ = nil;
  std::map<int, NSMenuItem*> items_;
  std::atomic<int> next_number_{1};
  std::atomic<bool> quitting_{false};
};

}  // namespace

base::Result<std::unique_ptr<StatusItem>> NewStatusItem() {
  return std::unique_ptr<StatusItem>(new MacStatusItem());
}

}  // namespace emberslate::app
