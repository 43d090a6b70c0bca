/*
 * Serves the imported library over HTTP: listing and fuzzy search, one item's entry and action,
 * item icons, and the admin's import and LaunchBox lookup. Items are read from the shared Library
 * on each request, so an import's Replace shows in the next listing. Icons come from the item's
 * own picture file, from a PNG cache under the data folder, or from the Host rendering the file's
 * icon; ids whose rendering failed are remembered under icon_mu_ until the next import clears
 * them. mu_ and importing_ let only one import run at a time.
 */
#include "server/library.h"

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "fuzzy/fuzzy.h"
#include "http/router.h"
#include "server/answer.h"
#include "server/entry.h"

namespace emberslate::server {

namespace {

// The most items a plain listing returns, after which it is cut off.
constexpr size_t kListLimit = 2000;
// The most matches a search returns.
constexpr size_t kListSearchLimit = 200;
// 8 << 20 is 8 MiB, the largest picture or cached icon file read.
constexpr size_t kMaxPictureBytes = 8 << 20;
// Rendered icons are this many pixels square.
constexpr int kIconPixels = 96;

base::Json entries(const std::vector<importer::Item>& items) {
  // An empty list is sent as JSON null, not as an empty array.
  if (items.empty()) return nullptr;
  base::Json list = base::Json::array();
  for (const importer::Item& item : items) list.push_back(ToJson(LibraryEntry(item)));
  return list;
}

base::Json counts(const importer::Library& library) {
  base::Json j = base::Json::object();
  for (const auto& [source, n] : library.Counts()) j[source] = n;
  return j;
}

// The lower-cased extension of the last element of `path` with its dot, or "".
std::string extension(std::string_view path) {
  // Only the last path element is searched for a dot: "/a.b/c" gives "", while "/x/Icon.PNG" gives
  // ".png".
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  return base::ToLowerASCII(name.substr(dot));
}

// Whether an id can name a cache file: library ids are letters and hex digits.
bool plainID(std::string_view id) {
  if (id.empty()) return false;
  for (const char c : id) {
    // Letters, digits, '-' and '_' only, so the id cannot carry a slash or dot into the cache
    // file's path.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void notFound(http::Response& resp) { http::WritePlain(resp, 404, "404 page not found"); }

void picture(http::Response& resp, std::string type, std::string bytes) {
  resp.status = 200;
  resp.headers.Set("Content-Type", std::move(type));
  resp.body = std::move(bytes);
}

struct ImportRequest {
  std::vector<std::string> sources;
};

base::Result<void> FromJson(const base::Json& v, const std::string& path, ImportRequest& out) {
  base::ObjectReader r(v, path);
  r.Read("sources", out.sources);
  return r.Finish();
}

}  // namespace

void LibraryGroup::Register(Routes& r) {
  r.Handle(On::kBoth, Access::kAuthenticated, "GET /api/library", this,
           &LibraryGroup::handleLibrary);
  r.Handle(On::kBoth, Access::kAuthenticated, "GET /api/library/item", this,
           &LibraryGroup::handleLibraryItem);
  r.Handle(On::kBoth, Access::kAuthenticated, "GET /api/icon/{id}", this,
           &LibraryGroup::handleIcon);
  r.Handle(On::kAdmin, Access::kAuthenticated, "POST /api/admin/import", this,
           &LibraryGroup::handleImport);
  r.Handle(On::kAdmin, Access::kAuthenticated, "POST /api/admin/launchbox/detect", this,
           &LibraryGroup::handleDetectLaunchBox);
}

void LibraryGroup::handleLibrary(http::Request& req, http::Response& resp) {
  const std::string kind = req.Query("kind");
  const std::string q(base::TrimSpace(req.Query("q")));
  std::vector<importer::Item> listed;
  if (!q.empty()) {
    // The library's own index, already tokenised. Leaving out the other kinds' results keeps the
    // ranking of a search among that kind alone: the scores and the order of ties do not depend
    // on the other candidates.
    for (const fuzzy::Result& found : fuzzy::Search(q, d_.library.FuzzyIndex(), 0, 0.5)) {
      // The kind filter runs on the search results, so a search with a kind may return fewer than
      // the limit.
      if (!kind.empty() && found.item.kind != kind) continue;
      // Search ids carry the library prefix; an item gone since the index was built is skipped.
      if (auto item = d_.library.Get(importer::WithoutPrefix(found.item.id))) {
        listed.push_back(std::move(*item));
      }
      // Counted after filtering, so the limit is of matching items.
      if (listed.size() == kListSearchLimit) break;
    }
  } else {
    listed = d_.library.All(kind);
    // Cut to the first 2000 in the order All gives them.
    if (listed.size() > kListLimit) listed.resize(kListLimit);
  }
  base::Json j = base::Json::object();
  j["items"] = entries(listed);
  j["counts"] = counts(d_.library);
  j["labels"] = base::Json::object();
  // Each source's display label, keyed by its name.
  for (const importer::SourceInfo& s : d_.labels)
    j["labels"][std::string(s.name)] = std::string(s.label);
  WriteJSON(resp, 200, j);
}

void LibraryGroup::handleLibraryItem(http::Request& req, http::Response& resp) {
  const std::optional<importer::Item> item =
      d_.library.Get(importer::WithoutPrefix(req.Query("id")));
  if (!item) return WriteErr(resp, 404, "not in the library");
  base::Json j = base::Json::object();
  j["entry"] = ToJson(LibraryEntry(*item));
  j["action"] = actions::ToJson(item->action);
  WriteJSON(resp, 200, j);
}

void LibraryGroup::handleIcon(http::Request& req, http::Response& resp) {
  // The route's id may carry the library prefix; the bare id is what Get and the cache file use.
  const std::string id(importer::WithoutPrefix(req.Param("id")));
  const std::optional<importer::Item> item = d_.library.Get(id);
  if (!item || item->icon_path.empty()) return notFound(resp);
  // Set before the branches below, including those that end in a 404.
  resp.headers.Set("Cache-Control", "private, max-age=86400");

  if (item->icon_image) {
    // Only pictures, whatever the launcher's files point at.
    const std::string ext = extension(item->icon_path);
    // Only these three extensions are served, and the content type follows from the extension
    // alone.
    if (ext != ".png" && ext != ".jpg" && ext != ".jpeg") return notFound(resp);
    // Reads a regular file of at most 8 MiB; anything else is answered as not found.
    std::optional<std::string> bytes = base::ReadRegularFile(item->icon_path, kMaxPictureBytes);
    if (!bytes) return notFound(resp);
    return picture(resp, ext == ".png" ? "image/png" : "image/jpeg", std::move(*bytes));
  }

  const std::string dir = base::JoinPath(d_.data_dir, "icons");
  // An id with other characters gets no cache file, so its icon is rendered on each request.
  const std::string cache = plainID(id) ? base::JoinPath(dir, id + ".png") : "";
  if (!cache.empty()) {
    if (auto bytes = base::ReadRegularFile(cache, kMaxPictureBytes)) {
      return picture(resp, "image/png", std::move(*bytes));
    }
  }
  {
    base::MutexLock lock(&icon_mu_);
    // A rendering that failed once is not retried until the next import clears the set.
    if (icon_misses_.contains(id)) return notFound(resp);
  }
  // The lock is not held while rendering, so other icon requests go on; two requests for one id
  // may both render.
  base::Result<std::string> png = d_.host.IconPNG(item->icon_path, kIconPixels);
  if (!png) {
    base::MutexLock lock(&icon_mu_);
    icon_misses_.insert(id);
    return notFound(resp);
  }
  // The cache only saves work: a failed write still answers the picture.
  if (!cache.empty() && base::MakeDirs(dir, 0700)) (void)base::WriteFileAtomic(cache, *png, 0600);
  picture(resp, "image/png", std::move(*png));
}

void LibraryGroup::handleImport(http::Request& req, http::Response& resp) {
  ImportRequest body;
  if (auto r = ReadJSON(req, body); !r) return WriteErr(resp, 400, r.error().message());
  {
    base::MutexLock lock(&mu_);
    // The flag is tested and set under one lock, so of two imports arriving together the second
    // gets 409.
    if (importing_) return WriteErr(resp, 409, "an import is already running");
    importing_ = true;
  }
  struct Done {
    LibraryGroup* g;
    // Clears the flag on every way out of the handler, including the returns below.
    ~Done() {
      base::MutexLock lock(&g->mu_);
      g->importing_ = false;
    }
  } done{this};

  std::map<std::string, base::Json> results;
  // A source named twice in the request is imported twice, and the map keeps the later result.
  for (const std::string& name : body.sources) results[name] = importSource(name);
  {
    base::MutexLock lock(&icon_mu_);
    // Forgets failed icon renderings, since the new items may point at other icon files.
    icon_misses_.clear();
  }
  base::Json j = base::Json::object();
  j["ok"] = true;
  j["results"] = base::Json::object();
  for (auto& [name, result] : results) j["results"][name] = std::move(result);
  j["counts"] = counts(d_.library);
  WriteJSON(resp, 200, j);
}

// Runs one source's importer and stores its items, answering with the count or the error; a
// failing importer leaves the library as it was.
base::Json LibraryGroup::importSource(const std::string& name) {
  base::Json result = base::Json::object();
  const auto it = d_.sources.find(name);
  if (it == d_.sources.end()) {
    // An unknown name is answered without a log line.
    result["error"] = "unknown source";
    return result;
  }
  base::Result<std::vector<importer::Item>> items = it->second();
  if (!items) {
    d_.logf(
        fmt::format("import {}: {}", base::LogSafe(name), base::LogSafe(items.error().message())));
    result["error"] = items.error().message();
    return result;
  }
  const size_t count = items->size();
  // Items go to the source they name; the requested source is replaced even when it found
  // nothing, so uninstalled games disappear.
  std::map<std::string, std::vector<importer::Item>> groups{{name, {}}};
  // Items naming other sources replace those sources too: an "epic" import yielding two epic items
  // and one steam item replaces epic with two items and steam with one.
  for (importer::Item& item : *items) groups[item.source].push_back(std::move(item));
  std::optional<base::Error> failed;
  for (auto& [source, group] : groups) {
    // Every group is tried even after a failure; only the last error is reported.
    if (auto r = d_.library.Replace(source, std::move(group)); !r) failed = r.error();
  }
  if (failed) {
    result["error"] = failed->message();
  } else {
    result["count"] = count;
  }
  // Logged with the importer's count even when storing failed.
  d_.logf(fmt::format("imported {} items from {}", count, base::LogSafe(name)));
  return result;
}

void LibraryGroup::handleDetectLaunchBox(http::Request&, http::Response& resp) {
  base::Json j = base::Json::object();
  // Looks for LaunchBox only when the offer is kYes; otherwise root is "".
  j["root"] = d_.launchbox == importer::LaunchBoxOffer::kYes ? d_.host.FindLaunchBox() : "";
  WriteJSON(resp, 200, j);
}

}  // namespace emberslate::server
