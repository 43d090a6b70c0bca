// The menu-bar status item, as the application's menu sees it: an icon, a tooltip and a menu of
// plain and check-box items that the user clicks. On a Mac it is an NSStatusItem
// (tray_mac.mm); on other hosts a console menu stands in for it (ConsoleStatusItem): it prints the
// items with their check marks, the tooltip and the icon's name, takes an item's number on
// standard input, and quits on "q".
//
// Run owns the thread that calls it (the process's main thread on a Mac). Every other operation
// may be called from any thread; the status item hands what it must do to its own loop.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace emberslate::app {

enum class ItemKind { kPlain, kCheckBox };

struct MenuItem {
  std::string title;
  std::string tooltip;  // may be empty
  ItemKind kind = ItemKind::kPlain;
  bool checked = false;
};

// A template image for the menu bar: only its alpha channel counts.
struct TrayIcon {
  std::string name;  // "normal" or "paused"
  std::string png;   // PNG bytes, 44 x 44 pixels with an alpha channel
};

class StatusItem {
 public:
  virtual ~StatusItem() = default;

  // Runs the event loop on the calling thread until Quit: calls `on_ready` once the status item
  // is up, and `on_exit` when the loop has ended, before returning.
  virtual void Run(std::function<void()> on_ready, std::function<void()> on_exit) = 0;
  virtual void SetIcon(const TrayIcon& icon) = 0;
  virtual void SetTooltip(const std::string& text) = 0;
  // Adds an item below the others; gives its number: 1, 2, … in the order items were added
  // (separators get none).
  virtual int AddItem(const MenuItem& item) = 0;
  virtual void AddSeparator() = 0;
  virtual void SetChecked(int item, bool checked) = 0;
  virtual void SetHidden(int item, bool hidden) = 0;
  // Waits for the next click; gives the item's number, or nothing once the loop has quit.
  virtual std::optional<int> NextClick() = 0;
  // Ends the event loop; only the first call counts.
  virtual void Quit() = 0;
};

// The clicks of a status item, from the thread that sees them to the one that handles them.
class ClickQueue {
 public:
  void Push(int item);
  // Wakes every waiter; Next gives nothing from now on.
  void Close();
  // The next click, or nothing once closed.
  std::optional<int> Next();

 private:
  base::Mutex mu_;  // guards clicks_ and closed_
  base::CondVar cv_{&mu_};
  std::deque<int> clicks_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

// The console menu of hosts without a menu bar. It reads commands from `in_fd` and writes to
// `out_fd` (both stay open; they are not closed by this object). When the input ends, the menu
// keeps running until Quit: a program started in the background with no input stops on a signal.
// A terminal is left unread while the program is a background job, and looked at again every
// second, so `fg` brings the menu back. A failed write (a terminal or pipe gone) is ignored.
class ConsoleStatusItem final : public StatusItem {
 public:
  // Fails when the wake-up pipe cannot be made.
  static base::Result<std::unique_ptr<ConsoleStatusItem>> New(int in_fd, int out_fd);
  ~ConsoleStatusItem() override;

  void Run(std::function<void()> on_ready, std::function<void()> on_exit) override;
  void SetIcon(const TrayIcon& icon) override;
  void SetTooltip(const std::string& text) override;
  int AddItem(const MenuItem& item) override;
  void AddSeparator() override;
  void SetChecked(int item, bool checked) override;
  void SetHidden(int item, bool hidden) override;
  std::optional<int> NextClick() override;
  void Quit() override;

 private:
  struct Entry {
    int number = 0;  // 0 for a separator
    MenuItem item;
    bool hidden = false;
  };

  ConsoleStatusItem(int in_fd, int out_fd, int wake_read, int wake_write);
  void handleLine(std::string_view line);
  void printMenu();
  // Writes `text` when the menu has been printed once; before that the first print shows it.
  void note(const std::string& text) REQUIRES(mu_);
  void write(std::string_view text);
  Entry* find(int number) REQUIRES(mu_);

  const int in_fd_, out_fd_;
  const int wake_read_, wake_write_;  // Quit writes a byte to end the loop's wait
  ClickQueue clicks_;

  base::Mutex mu_;  // guards everything below, and keeps the lines of two threads apart
  std::vector<Entry> entries_ GUARDED_BY(mu_);
  std::string tooltip_ GUARDED_BY(mu_);
  std::string icon_ GUARDED_BY(mu_);
  bool shown_ GUARDED_BY(mu_) = false;
  bool quitting_ GUARDED_BY(mu_) = false;
};

// The status item of this host: the menu bar on a Mac, the console menu on standard input and
// output elsewhere.
base::Result<std::unique_ptr<StatusItem>> NewStatusItem();

// The two menu-bar icons: a two-by-two grid of rounded squares, all four filled with a play sign
// cut out of the top-left one (normal), or only the top-left one filled and the other three drawn
// as outlines (paused). Drawn once, on first use.
const TrayIcon& NormalIcon();
const TrayIcon& PausedIcon();

// The icon drawn as 44 x 44 RGBA pixels, row by row, four bytes per pixel.
std::vector<unsigned char> DrawTrayIcon(bool paused);
// RGBA pixels as PNG bytes; fails with libpng's complaint.
base::Result<std::string> EncodePNG(const std::vector<unsigned char>& rgba, int width, int height);

// Whether a file can be created in `folder`: makes ".emberslate-write-test-" and a random suffix
// there, closes and deletes it. Any failure gives false.
bool CanCreateFileIn(const std::string& folder);

}  // namespace emberslate::app
