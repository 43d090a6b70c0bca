// The status item of hosts without the Mac's menu bar: the console menu on standard input and
// output.
#include <unistd.h>

#include "app/tray.h"

namespace emberslate::app {

base::Result<std::unique_ptr<StatusItem>> NewStatusItem() {
  auto item = ConsoleStatusItem::New(STDIN_FILENO, STDOUT_FILENO);
  if (!item) return base::Fail(item.error());
  return std::unique_ptr<StatusItem>(std::move(*item));
}

}  // namespace emberslate::app
