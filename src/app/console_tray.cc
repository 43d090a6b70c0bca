// The console menu: the menu-bar status item of hosts without a menu bar.
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "app/tray.h"
#include "base/mutex.h"
#include "base/text.h"

namespace emberslate::app {

namespace {

// How often a console menu in the background looks whether it is in the foreground again.
constexpr int kForegroundRecheckMs = 1000;

// Whether the menu reads its input `fd` now. A read of the controlling terminal by a job in the
// background (`emberslate &`) stops the whole program (SIGTTIN), so a terminal is read only while
// this process's group is its foreground group; anything else (a pipe, a file) always.
bool readsInputNow(int fd) {
  if (::isatty(fd) == 0) return true;
  // Fails when the terminal is not this process's controlling one: reading that sends no signal.
  const pid_t foreground = ::tcgetpgrp(fd);
  return foreground < 0 || foreground == ::getpgrp();
}

}  // namespace

base::Result<std::unique_ptr<ConsoleStatusItem>> ConsoleStatusItem::New(int in_fd, int out_fd) {
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    return base::Fail(base::Errorf("console menu: pipe: {}", std::strerror(errno)));
  }
  return std::unique_ptr<ConsoleStatusItem>(new ConsoleStatusItem(in_fd, out_fd, wake[0], wake[1]));
}

ConsoleStatusItem::ConsoleStatusItem(int in_fd, int out_fd, int wake_read, int wake_write)
    : in_fd_(in_fd), out_fd_(out_fd), wake_read_(wake_read), wake_write_(wake_write) {}

ConsoleStatusItem::~ConsoleStatusItem() {
  ::close(wake_read_);
  ::close(wake_write_);
}

void ConsoleStatusItem::write(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(out_fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void ConsoleStatusItem::Run(std::function<void()> on_ready, std::function<void()> on_exit) {
  on_ready();
  printMenu();
  bool input_open = true;
  std::string pending;
  for (;;) {
    const bool reading = input_open && readsInputNow(in_fd_);
    pollfd fds[2] = {{wake_read_, POLLIN, 0}, {reading ? in_fd_ : -1, POLLIN, 0}};
    const int timeout = input_open && !reading ? kForegroundRecheckMs : -1;
    if (::poll(fds, 2, timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    {
      base::MutexLock lock(&mu_);
      if (quitting_) break;
    }
    if (fds[1].revents == 0) continue;
    char buf[512];
    const ssize_t n = ::read(in_fd_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      // The end of the input is no reason to quit: a program started in the background has
      // none, and stops on a signal.
      input_open = false;
      if (!pending.empty()) handleLine(pending);
      pending.clear();
      continue;
    }
    pending.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      handleLine(line);
    }
  }
  clicks_.Close();
  on_exit();
}

void ConsoleStatusItem::handleLine(std::string_view line) {
  const std::string_view cmd = base::TrimSpace(line);
  if (cmd == "q") return Quit();
  if (cmd.empty() || cmd == "?") return printMenu();
  int number = 0;
  const auto [end, ec] = std::from_chars(cmd.data(), cmd.data() + cmd.size(), number);
  bool clickable = false;
  if (ec == std::errc() && end == cmd.data() + cmd.size()) {
    base::MutexLock lock(&mu_);
    const Entry* e = find(number);
    clickable = e != nullptr && !e->hidden;
  }
  if (!clickable) {
    write(fmt::format("no item {} — type an item's number, or q to quit\n", cmd));
    return;
  }
  clicks_.Push(number);
}

void ConsoleStatusItem::printMenu() {
  base::MutexLock lock(&mu_);
  shown_ = true;
  std::string out = fmt::format("EmberSlate menu (icon: {}; tooltip: {})\n", icon_, tooltip_);
  for (const Entry& e : entries_) {
    if (e.number == 0) {
      out += "   --------\n";
      continue;
    }
    if (e.hidden) continue;
    std::string mark;
    if (e.item.kind == ItemKind::kCheckBox) mark = e.item.checked ? "[x] " : "[ ] ";
    out += fmt::format("{:>3} {}{}", e.number, mark, e.item.title);
    if (!e.item.tooltip.empty()) out += " — " + e.item.tooltip;
    out += "\n";
  }
  out += "Type an item's number and Enter to click it; q quits.\n";
  write(out);
}

void ConsoleStatusItem::note(const std::string& text) {
  if (shown_) write(text + "\n");
}

ConsoleStatusItem::Entry* ConsoleStatusItem::find(int number) {
  if (number <= 0) return nullptr;
  for (Entry& e : entries_) {
    if (e.number == number) return &e;
  }
  return nullptr;
}

void ConsoleStatusItem::SetIcon(const TrayIcon& icon) {
  base::MutexLock lock(&mu_);
  if (icon_ == icon.name) return;
  icon_ = icon.name;
  note("icon: " + icon_);
}

void ConsoleStatusItem::SetTooltip(const std::string& text) {
  base::MutexLock lock(&mu_);
  if (tooltip_ == text) return;
  tooltip_ = text;
  note("tooltip: " + tooltip_);
}

int ConsoleStatusItem::AddItem(const MenuItem& item) {
  base::MutexLock lock(&mu_);
  int number = 1;
  for (const Entry& e : entries_) {
    if (e.number > 0) ++number;
  }
  entries_.push_back(Entry{.number = number, .item = item});
  return number;
}

void ConsoleStatusItem::AddSeparator() {
  base::MutexLock lock(&mu_);
  entries_.push_back(Entry{});
}

void ConsoleStatusItem::SetChecked(int item, bool checked) {
  base::MutexLock lock(&mu_);
  Entry* e = find(item);
  if (e == nullptr || e->item.checked == checked) return;
  e->item.checked = checked;
  note(fmt::format("{} {}", checked ? "[x]" : "[ ]", e->item.title));
}

void ConsoleStatusItem::SetHidden(int item, bool hidden) {
  base::MutexLock lock(&mu_);
  Entry* e = find(item);
  if (e == nullptr || e->hidden == hidden) return;
  e->hidden = hidden;
  note(fmt::format("{}: {}", hidden ? "hidden" : "shown", e->item.title));
}

std::optional<int> ConsoleStatusItem::NextClick() { return clicks_.Next(); }

void ConsoleStatusItem::Quit() {
  {
    base::MutexLock lock(&mu_);
    if (quitting_) return;
    quitting_ = true;
  }
  const char byte = 'q';
  (void)::write(wake_write_, &byte, 1);
}

}  // namespace emberslate::app
