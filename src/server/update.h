// The update endpoint group of the settings page: what the last update check found (GET
// /api/admin/update), a check now (POST /api/admin/update/check) and installing the newer release
// (POST /api/admin/update/install: download, verify, then hand the file to the application's
// installer). It also keeps the outcome of every check, the background ones included, for the
// state answer's updateVersion.
//
// Handlers run on the transport's worker threads, any number at once; the check state is guarded.
// The download runs on the request's thread; the installer on a background task of the group,
// which the group's destruction cancels and waits for.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/json_fwd.h"
#include "base/mutex.h"
#include "base/tasks.h"
#include "base/time.h"
#include "http/message.h"
#include "logx/logger.h"
#include "server/routes.h"
#include "update/checker.h"

namespace emberslate::server {

class UpdateGroup final : public Group {
 public:
  struct Deps {
    // Null: a checker of the product's update server, made by the group.
    const update::Checker* checker = nullptr;
    std::string version;
    std::string kind;  // "dmg" on the Mac; "installer" matches any file
    std::string arch;  // "universal" on the Mac
    // Installs a downloaded file; unset: this build only reports updates.
    std::function<base::Result<void>(const std::string& path)> install;
    // Whether an in-place update is possible; unset: never.
    std::function<bool()> installed;
    update::AnyHost any_host = update::AnyHost::kNo;
    // Where each download gets a fresh private folder; empty: base::TempDir().
    std::string temp_dir;
    logx::LogFunc logf;
    const base::Clock& clock;
  };
  explicit UpdateGroup(Deps deps);

  void Register(Routes& routes) override;

  // Fetches the manifest and records the outcome (the manifest, or the error's text, and when).
  base::Result<update::Manifest> CheckUpdate(const base::ContextPtr& ctx);
  // The newer release's version when the last manifest holds one for this build, else "".
  std::string UpdateVersion();

 private:
  // The update information record.
  base::Json updateInfo();
  // Whether `m` is newer than this build and has a file for it.
  bool updateFor(const std::optional<update::Manifest>& m) const;
  // The first file of `m` of this build's kind and processor family (an empty arch is any).
  const update::File* matchingFile(const update::Manifest& m) const;
  void log(std::string_view message) const;
  // The request's context, which the server's stop cancels.
  base::ContextPtr requestContext(const http::Request& req) const;

  void handleInfo(http::Request& req, http::Response& resp);
  void handleCheck(http::Request& req, http::Response& resp);
  void handleInstall(http::Request& req, http::Response& resp);

  const Deps d_;
  std::unique_ptr<update::Checker> own_checker_;
  const update::Checker& checker_;

  base::Mutex mu_;  // guards latest_, latest_err_ and checked_at_
  std::optional<update::Manifest> latest_ GUARDED_BY(mu_);
  std::string latest_err_ GUARDED_BY(mu_);
  base::Time checked_at_ GUARDED_BY(mu_);

  // Declared last: the installer's task ends before the rest goes.
  base::TaskGroup tasks_;
};

}  // namespace emberslate::server
