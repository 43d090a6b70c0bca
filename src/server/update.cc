#include "server/update.h"

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "server/answer.h"

namespace emberslate::server {

namespace {

constexpr std::chrono::seconds kCheckLimit(20);
constexpr std::chrono::minutes kDownloadLimit(10);
// The answer must reach the browser before the installer stops the application.
constexpr std::chrono::milliseconds kInstallDelay(500);

// What the Updates tab shows when the check never reached the site.
constexpr std::string_view kUnreachableText =
    "EmberSlate couldn\u2019t reach its web site \u2014 check the internet connection";

const update::Checker& checkerOf(const update::Checker* given,
                                 std::unique_ptr<update::Checker>& own) {
  if (given != nullptr) return *given;
  own = std::make_unique<update::Checker>(update::Checker::Options{});
  return *own;
}

}  // namespace

UpdateGroup::UpdateGroup(Deps deps)
    : d_(std::move(deps)), checker_(checkerOf(d_.checker, own_checker_)) {}

void UpdateGroup::Register(Routes& r) {
  r.Handle(On::kAdmin, Access::kAuthenticated, "GET /api/admin/update", this,
           &UpdateGroup::handleInfo);
  r.Handle(On::kAdmin, Access::kAuthenticated, "POST /api/admin/update/check", this,
           &UpdateGroup::handleCheck);
  r.Handle(On::kAdmin, Access::kAuthenticated, "POST /api/admin/update/install", this,
           &UpdateGroup::handleInstall);
}

void UpdateGroup::log(std::string_view message) const {
  if (d_.logf) d_.logf(message);
}

base::Result<update::Manifest> UpdateGroup::CheckUpdate(const base::ContextPtr& ctx) {
  auto m = checker_.Fetch(ctx);
  bool unreachable = false;
  {
    base::MutexLock lock(&mu_);
    checked_at_ = d_.clock.Now();
    if (m) {
      latest_ = *m;
      latest_err_.clear();
    } else if (base::Is(m.error(), update::kUnreachable) ||
               base::Is(m.error(), base::kDeadlineExceeded)) {
      latest_err_ = kUnreachableText;
      unreachable = true;
    } else {
      latest_err_ = m.error().message();
    }
  }
  // libcurl's text means nothing to the user; the log keeps it for whoever looks closer (written
  // outside the lock the Updates tab's readers take).
  if (unreachable) log(fmt::format("update check: {}", base::LogSafe(m.error().message())));
  return m;
}

const update::File* UpdateGroup::matchingFile(const update::Manifest& m) const {
  for (const update::File& f : m.files) {
    if (f.kind == d_.kind && (f.arch == d_.arch || f.arch.empty())) return &f;
  }
  return nullptr;
}

bool UpdateGroup::updateFor(const std::optional<update::Manifest>& m) const {
  if (!m || update::CompareVersions(m->version, d_.version) <= 0) return false;
  if (d_.kind == "installer") return true;
  return matchingFile(*m) != nullptr;
}

base::Json UpdateGroup::updateInfo() {
  std::optional<update::Manifest> latest;
  base::Json j;
  {
    base::MutexLock lock(&mu_);
    latest = latest_;
    j["current"] = d_.version;
    j["checkedAt"] = checked_at_.Rfc3339();
    j["error"] = latest_err_;
  }
  j["downloadPage"] = update::kDownloadPage;
  if (latest) {
    const bool available = updateFor(latest);
    j["latest"] = latest->version;
    j["notes"] = latest->notes;
    j["date"] = latest->date;
    j["available"] = available;
    j["canInstall"] = available && matchingFile(*latest) != nullptr && d_.install && d_.installed &&
                      d_.installed();
  }
  return j;
}

std::string UpdateGroup::UpdateVersion() {
  base::MutexLock lock(&mu_);
  return updateFor(latest_) ? latest_->version : "";
}

base::ContextPtr UpdateGroup::requestContext(const http::Request& req) const {
  // Requests made outside the transport (tests) carry none.
  return req.ctx ? req.ctx : base::Context::Background(d_.clock);
}

void UpdateGroup::handleInfo(http::Request&, http::Response& resp) {
  WriteJSON(resp, 200, updateInfo());
}

void UpdateGroup::handleCheck(http::Request& req, http::Response& resp) {
  // A failed check shows in the record's error; the endpoint itself does not fail.
  (void)CheckUpdate(base::Context::WithTimeout(requestContext(req), kCheckLimit));
  WriteJSON(resp, 200, updateInfo());
}

void UpdateGroup::handleInstall(http::Request& req, http::Response& resp) {
  std::optional<update::Manifest> latest;
  {
    base::MutexLock lock(&mu_);
    latest = latest_;
  }
  if (!updateFor(latest)) return WriteErr(resp, 400, "no update available");
  const update::File* file = matchingFile(*latest);
  if (file == nullptr || !d_.install) {
    return WriteErr(resp, 400, "no installer for this PC \u2014 use the download page");
  }

  const auto notInstalled = [&](const base::Error& err) {
    log(fmt::format("update download failed: {}", err.message()));
    WriteErr(resp, 400, "update not installed: " + err.message());
  };
  // A fresh private folder per download: a fixed name in a shared temporary folder could be made
  // beforehand, or hold a planted link, by another user of this Mac.
  auto folder = base::MakePrivateDir(d_.temp_dir.empty() ? base::TempDir() : d_.temp_dir,
                                     "EmberSlate-update-");
  if (!folder) return notInstalled(folder.error());
  auto path = checker_.Download(base::Context::WithTimeout(requestContext(req), kDownloadLimit),
                                latest->version, *folder, d_.any_host, *file);
  if (!path) {
    (void)base::RemoveAll(*folder);
    return notInstalled(path.error());
  }
  log(fmt::format("update {} verified; starting installer", base::LogSafe(latest->version)));
  WriteJSON(
      resp, 200,
      base::Json{{"ok", true}, {"message", "Installing EmberSlate " + latest->version + "\u2026"}});

  tasks_.Go([this, image = *path, dir = *folder](const base::ContextPtr& ctx) {
    if (!ctx->Sleep(kInstallDelay)) return;
    if (auto r = d_.install(image); !r) {
      // Cleaned up before the log line, which is what anyone watching waits for.
      (void)base::RemoveAll(dir);
      log(fmt::format("starting installer: {}", r.error().message()));
    }
  });
}

}  // namespace emberslate::server
