#include "server/command.h"

#include <unordered_map>

#include "base/json.h"
#include "base/text.h"
#include "server/answer.h"
#include "voice/parse.h"
#include "voice/platforms.h"
#include "voice/resolve.h"

namespace emberslate::server {

namespace {

// Longer sentences than this are no command anyone said; the parser never sees them.
constexpr size_t kMaxCommandBytes = 500;
constexpr size_t kMaxQueryBytes = 200;
constexpr int kSearchLimit = 12;
constexpr double kSearchMinimum = 0.5;
// A button the user set up wins a tie with a library item of the same name.
constexpr double kButtonBoost = 0.04;

struct CommandRequest {
  std::string text;
  std::string profile_id;
  std::string page_id;  // the page the phone shows, for "next page"
  bool confirm = false;
};

base::Result<void> FromJson(const base::Json& v, const std::string& path, CommandRequest& out) {
  base::ObjectReader r(v, path);
  r.Read("text", out.text)
      .Read("profileId", out.profile_id)
      .Read("pageId", out.page_id)
      .Read("confirm", out.confirm);
  return r.Finish();
}

// The answer of a command: the run's members, what was heard and what was considered.
base::Json commandResp(const RunResult& result, std::string_view heard,
                       const std::vector<SearchEntry>& candidates) {
  base::Json j = ToJson(result);
  j["heard"] = std::string(heard);
  if (!candidates.empty()) {
    base::Json list = base::Json::array();
    for (const SearchEntry& e : candidates) list.push_back(ToJson(e));
    j["candidates"] = std::move(list);
  }
  return j;
}

// What a command or a search can reach for one request: the buttons and pages of one profile of
// one configuration snapshot, and the library. Cheap to copy: it shares the snapshot.
class ProfileCatalog final : public voice::Catalog {
 public:
  // The profile's buttons by their normalised phrases; without one, PhraseOwner finds nothing.
  using Phrases = std::unordered_map<std::string, fuzzy::Item>;
  void UsePhrases(std::shared_ptr<const Phrases> phrases) { phrases_ = std::move(phrases); }

  ProfileCatalog(const importer::Library& library, config::Snapshot config,
                 const config::Profile* profile, std::string shown_page = {})
      : library_(library),
        config_(std::move(config)),
        profile_(profile),
        shown_page_(std::move(shown_page)) {}

  std::optional<actions::Action> ActionFor(std::string_view id) const override;
  fuzzy::Index Items() const override;
  std::optional<fuzzy::Item> PhraseOwner(std::string_view said) const override;
  std::optional<fuzzy::Item> LastGame() const override;
  std::vector<fuzzy::Item> Pages() const override;
  std::optional<fuzzy::Item> RandomGame(std::string_view platform) const override;
  std::string ShownPage() const override { return shown_page_; }

  // The selected profile's button with `id` (without "btn:"), or null; none without a profile.
  const config::Button* button(std::string_view id) const;
  const config::Snapshot& config() const { return config_; }
  const config::Profile* profile() const { return profile_; }
  // The selected profile's buttons as candidates: those with a label or a phrase.
  std::vector<fuzzy::Item> buttons() const;
  // The library item a "lib:" id names, or nothing (also for any other id).
  std::optional<importer::Item> libraryItem(std::string_view id) const;

 private:
  const importer::Library& library_;
  config::Snapshot config_;
  const config::Profile* profile_;  // inside *config_, or null
  const std::string shown_page_;
  std::shared_ptr<const Phrases> phrases_;
};

}  // namespace

// ---- The catalog.

const config::Button* ProfileCatalog::button(std::string_view id) const {
  if (profile_ == nullptr) return nullptr;
  for (const config::Page& page : profile_->pages) {
    for (const config::Button& b : page.buttons) {
      if (b.id == id) return &b;
    }
  }
  return nullptr;
}

std::optional<importer::Item> ProfileCatalog::libraryItem(std::string_view id) const {
  if (!id.starts_with(kLibraryPrefix) || id.size() == kLibraryPrefix.size()) return std::nullopt;
  return library_.Get(id.substr(kLibraryPrefix.size()));
}

std::optional<actions::Action> ProfileCatalog::ActionFor(std::string_view id) const {
  if (id.starts_with(kButtonPrefix)) {
    if (const config::Button* b = button(id.substr(kButtonPrefix.size()))) return b->action;
    return std::nullopt;
  }
  if (auto item = libraryItem(id)) return std::move(item->action);
  return std::nullopt;
}

std::optional<fuzzy::Item> ProfileCatalog::PhraseOwner(std::string_view said) const {
  if (!phrases_) return std::nullopt;
  const auto it = phrases_->find(std::string(said));
  if (it == phrases_->end()) return std::nullopt;
  return it->second;
}

fuzzy::Index ProfileCatalog::Items() const {
  // The library's part is shared, already tokenised; only the buttons are new for this request.
  return fuzzy::Index(buttons(), library_.FuzzyIndex());
}

std::vector<fuzzy::Item> ProfileCatalog::buttons() const {
  std::vector<fuzzy::Item> items;
  if (profile_ != nullptr) {
    for (const config::Page& page : profile_->pages) {
      for (const config::Button& b : page.buttons) {
        // A button without a label is still reached by its phrases, the first one naming it.
        if (b.label.empty() && b.phrases.empty()) continue;
        fuzzy::Item item{.id = std::string(kButtonPrefix) + b.id,
                         .name = b.label,
                         .aliases = b.phrases,
                         .kind = "button",
                         .boost = kButtonBoost};
        if (item.name.empty()) item.name = b.phrases.front();
        items.push_back(std::move(item));
      }
    }
  }
  return items;
}

std::optional<fuzzy::Item> ProfileCatalog::LastGame() const {
  if (config_->last_game.empty()) return std::nullopt;
  const std::optional<importer::Item> item = library_.Get(config_->last_game);
  if (!item) return std::nullopt;
  return importer::FuzzyItem(*item);
}

std::vector<fuzzy::Item> ProfileCatalog::Pages() const {
  std::vector<fuzzy::Item> pages;
  if (profile_ == nullptr) return pages;
  for (const config::Page& page : profile_->pages) {
    pages.push_back(fuzzy::Item{.id = page.id, .name = page.name});
  }
  return pages;
}

std::optional<fuzzy::Item> ProfileCatalog::RandomGame(std::string_view platform) const {
  const std::optional<importer::Item> item =
      platform.empty() ? library_.RandomGame()
                       : library_.RandomGame([platform](std::string_view game_platform) {
                           return voice::OnPlatform(platform, game_platform);
                         });
  if (!item) return std::nullopt;
  return importer::FuzzyItem(*item);
}

namespace {

// The catalog of `profile_id` in `config`: that profile, else the active one, else the first one,
// else none.
ProfileCatalog catalogFor(const importer::Library& library, config::Snapshot config,
                          std::string_view profile_id, std::string shown_page = {}) {
  const auto find = [&config](std::string_view id) -> const config::Profile* {
    for (const config::Profile& p : config->profiles) {
      if (p.id == id) return &p;
    }
    return nullptr;
  };
  const config::Profile* chosen = find(profile_id);
  if (chosen == nullptr) chosen = find(config->active_profile);
  if (chosen == nullptr && !config->profiles.empty()) chosen = &config->profiles.front();
  return ProfileCatalog(library, std::move(config), chosen, std::move(shown_page));
}

// ---- Search entries.

// The entry of a search result, completed from what `c` knows about its id.
SearchEntry entryFor(const ProfileCatalog& c, const fuzzy::Result& result) {
  SearchEntry e{.id = result.item.id,
                .name = result.item.name,
                .kind = result.item.kind,
                .platform = result.item.platform,
                .score = result.score};
  if (e.id.starts_with(kButtonPrefix)) {
    if (const config::Button* b = c.button(std::string_view(e.id).substr(kButtonPrefix.size()))) {
      e.icon = b->icon;
    }
  } else if (const std::optional<importer::Item> item = c.libraryItem(e.id)) {
    e.source = item->source;
    e.has_icon = !item->icon_path.empty();
  }
  return e;
}

}  // namespace

// ---- Phrases.

struct CommandGroup::PhraseBook {
  std::unordered_map<std::string, fuzzy::Item> owners;
};

std::shared_ptr<const CommandGroup::PhraseBook> CommandGroup::phraseBook(
    const config::Snapshot& config, const config::Profile* profile) const {
  if (profile == nullptr) return nullptr;
  base::MutexLock lock(&mu_);
  if (books_of_ != config) {
    books_.clear();
    books_of_ = config;
  }
  std::shared_ptr<const PhraseBook>& book = books_[profile->id];
  if (!book) {
    auto made = std::make_shared<PhraseBook>();
    const ProfileCatalog cat(d_.library, config, profile);
    for (const fuzzy::Item& button : cat.buttons()) {
      for (const std::string& phrase : button.aliases) {
        made->owners.try_emplace(fuzzy::Normalize(phrase), button);
      }
    }
    book = std::move(made);
  }
  return book;
}

// ---- Handlers.

void CommandGroup::Register(Routes& r) {
  r.Handle(On::kBoth, Access::kAuthenticated, "POST /api/command", this,
           &CommandGroup::handleCommand);
  r.Handle(On::kBoth, Access::kAuthenticated, "GET /api/search", this, &CommandGroup::handleSearch);
}

void CommandGroup::handleCommand(http::Request& req, http::Response& resp) {
  CommandRequest body;
  if (auto r = ReadJSON(req, body); !r) return WriteErr(resp, 400, r.error().message());
  const std::string_view text = base::TrimSpace(body.text);
  if (text.empty() || text.size() > kMaxCommandBytes) {
    return WriteErr(resp, 400, "say or type a command");
  }
  ProfileCatalog cat =
      catalogFor(d_.library, d_.store.Get(), body.profile_id, std::move(body.page_id));
  if (std::shared_ptr<const PhraseBook> book = phraseBook(cat.config(), cat.profile())) {
    cat.UsePhrases(std::shared_ptr<const ProfileCatalog::Phrases>(book, &book->owners));
  }
  const voice::Plan plan = voice::Resolve(cat, voice::Parse(text, d_.habits));

  std::vector<SearchEntry> candidates;
  candidates.reserve(plan.candidates.size());
  for (const fuzzy::Result& r : plan.candidates) candidates.push_back(entryFor(cat, r));

  RunResult result;
  if (plan.ok && plan.action) {
    // A web search's say holds the search terms; its log_say does not.
    RunHow how{.options = {.confirmed = body.confirm},
               .label = plan.say,
               .asked_as = plan.name,
               .log_as = plan.log_say};
    if (const std::optional<importer::Item> item = cat.libraryItem(plan.item_id);
        item && item->kind == "game") {
      how.on_success = [&store = d_.store, id = item->id] { SetLastGame(store, id); };
    }
    const int status = d_.run.Execute(req.ctx, how, *plan.action, result);
    d_.logf(fmt::format("command by {} -> {} ({})", base::LogSafe(Who(req).name),
                        base::LogSafe(how.log_as.empty() ? how.label : how.log_as), status));
    return WriteJSON(resp, status, commandResp(result, text, candidates));
  }
  if (plan.ok) {
    result = RunResult{.ok = true, .message = plan.say, .page_id = plan.page_id};
  } else {
    result = RunResult{.ok = false, .error = plan.say};
    // The sentence may be anything the phone overheard: only its size reaches the log.
    d_.logf(fmt::format("command not understood ({} chars)", text.size()));
  }
  WriteJSON(resp, 200, commandResp(result, text, candidates));
}

void CommandGroup::handleSearch(http::Request& req, http::Response& resp) {
  const std::string q = req.Query("q");
  const std::string_view query = base::TrimSpace(q);
  const ProfileCatalog cat = catalogFor(d_.library, d_.store.Get(), req.Query("profileId"));
  base::Json results;  // null when nothing matches
  if (!query.empty() && query.size() <= kMaxQueryBytes) {
    const fuzzy::Index items = cat.Items();
    for (const fuzzy::Result& r : fuzzy::Search(query, items, kSearchLimit, kSearchMinimum)) {
      results.push_back(ToJson(entryFor(cat, r)));
    }
  }
  base::Json j = base::Json::object();
  j["results"] = std::move(results);
  WriteJSON(resp, 200, j);
}

}  // namespace emberslate::server
