// Installing a downloaded release in place of the running application. The update endpoints
// download and verify the disk image; the installer mounts it, proves that the application inside
// is validly signed, accepted by Gatekeeper and made by the same developer as the running copy,
// and hands the swap to a small shell script started in its own session: the script waits for
// this process to exit, replaces the bundle (keeping the old one when anything goes wrong),
// detaches the image and opens the application again.
//
// Every Mac tool is run through platform::Tools, so the simulated Mac journals the whole install.
// An Installer may be used from any thread; installs are not expected to overlap.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/error.h"
#include "logx/logger.h"
#include "platform/tools.h"

namespace emberslate::app {

// What the swap script calls. The defaults are the Mac's; tests put stand-ins in their place.
struct SwapScriptOptions {
  std::string ditto = platform::kDittoTool;
  std::string hdiutil = platform::kHdiutilTool;
  std::string open = platform::kOpenTool;
  std::string mv = "/bin/mv";
  std::string rm = "/bin/rm";
  // The wait for the old process: this many checks, this far apart (about 30 seconds).
  int wait_checks = 150;
  std::string wait_interval = "0.2";
};

// The script, run as `bash <script> NEW APP PID MNT`.
std::string SwapScript(const SwapScriptOptions& options = {});

// Whether an update can replace `bundle` where it is: the program runs from a bundle and a file
// can be created in the folder that holds it.
bool InstallPlaceOK(const std::string& bundle);

class Installer {
 public:
  struct Options {
    platform::Tools& tools;
    logx::LogFunc logf;
    // The bundle the program runs from; empty: not from one.
    std::string bundle;
    // Where the mount point and the script's folder are made; empty: base::TempDir().
    std::string temp_dir;
    pid_t pid = 0;  // the process the script waits for; 0: this one
    SwapScriptOptions script;
  };
  explicit Installer(Options options) : o_(std::move(options)) {}

  // Mounts `image`, checks the application in it and starts the swap script detached; the caller
  // then stops the application so the script can do its work. Fails with "EmberSlate isn't
  // running from EmberSlate.app — update from the download page", "opening the update: …",
  // "update refused: <reason>", or the error of writing or starting the script. Every failure
  // after the mount detaches the image, and nothing is left in the temporary folder.
  base::Result<void> Install(const std::string& image);

 private:
  void log(std::string_view message) const;
  void detach(const std::string& mount_point) const;
  base::Result<void> refuse(const std::string& reason, const std::string& output) const;
  base::Result<std::string> writeScript(const std::string& temp) const;

  const Options o_;
};

namespace internal {

// The developer team of a signed bundle, from "codesign -dv"; empty when it has none. (A step of
// the installer's checks, declared for its tests.)
std::string teamID(platform::Tools& tools, const std::string& bundle);

}  // namespace internal

}  // namespace emberslate::app
