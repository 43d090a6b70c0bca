#include "server/run.h"

#include <chrono>
#include <optional>

#include "actions/vocabulary.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/text.h"
#include "config/layout.h"

namespace emberslate::server {

namespace {

using namespace std::chrono_literals;

constexpr auto kRequestRunDeadline = 20s;
constexpr auto kBackgroundRunDeadline = 180s;
// How long a LaunchBox launch's request waits for it. A launch that cannot start (LaunchBox not
// set up, its plugin not answering) fails within this, and the phone shows why; one still under
// way is starting the game, which may take long, and is answered as started.
constexpr auto kLaunchStartGrace = 3s;

// How a background run ended, for the request that started it.
struct BackgroundEnd {
  base::Mutex mu;
  base::CondVar cv{&mu};
  bool done GUARDED_BY(mu) = false;
  std::optional<base::Error> error GUARDED_BY(mu);
};

struct RunRequest {
  std::string button_id;
  std::string id;
  bool confirm = false;
};

base::Result<void> FromJson(const base::Json& v, const std::string& path, RunRequest& out) {
  base::ObjectReader r(v, path);
  r.Read("buttonId", out.button_id).Read("id", out.id).Read("confirm", out.confirm);
  return r.Finish();
}

}  // namespace

base::Json ToJson(const RunResult& r) {
  base::Json j = base::Json::object();
  j["ok"] = r.ok;
  if (!r.message.empty()) j["message"] = r.message;
  if (!r.error.empty()) j["error"] = r.error;
  if (r.needs_confirm) j["needsConfirm"] = true;
  if (!r.page_id.empty()) j["pageId"] = r.page_id;
  if (r.async) j["async"] = true;
  return j;
}

void RunGroup::Register(Routes& r) {
  r.Handle(On::kBoth, Access::kAuthenticated, "POST /api/run", this, &RunGroup::handleRun);
  r.Handle(On::kBoth, Access::kAuthenticated, "POST /api/library/run", this,
           &RunGroup::handleLibraryRun);
}

int RunGroup::Execute(const base::ContextPtr& request_ctx, const RunHow& how,
                      const actions::Action& action, RunResult& out) {
  out = RunResult{};
  if (auto r = action.Validate(); !r) {
    out.error = r.error().message();
    return 400;
  }
  if (actions::NeedsConfirmation(action, how.options)) {
    out.needs_confirm = true;
    out.message = actions::ConfirmationQuestion(
        action, how.asked_as.empty() ? how.label : how.asked_as, d_.computer);
    return 409;
  }
  if (const actions::ActionTypeInfo* info = action.TypeInfo();
      info != nullptr && info->runs == actions::Runs::kInBackground) {
    return executeInBackground(how, action, out);
  }
  auto ctx = base::Context::WithTimeout(request_ctx ? request_ctx : base::Context::Background(),
                                        kRequestRunDeadline);
  base::Result<void> r;
  if (auto ended = ctx->Err()) {
    // The server's stop ran out of grace before this run began: start nothing more on the Mac.
    r = base::Fail(*ended);
  } else {
    r = d_.engine.Execute(ctx, how.options, action);
  }
  ctx->Cancel();
  if (!r) {
    logFailure(how, r.error());
    out.error = r.error().message();
    return 422;
  }
  if (how.on_success) how.on_success();
  out.ok = true;
  out.message = how.label;
  return 200;
}

void RunGroup::logFailure(const RunHow& how, const base::Error& error) const {
  d_.logf(fmt::format("{} failed: {}", base::LogSafe(how.log_as.empty() ? how.label : how.log_as),
                      base::LogSafe(error.message())));
}

int RunGroup::executeInBackground(const RunHow& how, const actions::Action& action,
                                  RunResult& out) {
  auto end = std::make_shared<BackgroundEnd>();
  // Runs on after the answer; its deadline does not come from the request, so a phone that goes
  // away does not stop it, but the application's stop does.
  background_.Go([this, how, action, end](const base::ContextPtr& group_ctx) {
    auto ctx = base::Context::WithTimeout(group_ctx, kBackgroundRunDeadline);
    const base::Result<void> r = d_.engine.Execute(ctx, how.options, action);
    ctx->Cancel();
    if (!r) {
      logFailure(how, r.error());
    } else if (how.on_success) {
      how.on_success();
    }
    // Told last, so a request that sees the end also sees what the run did.
    base::MutexLock lock(&end->mu);
    end->done = true;
    if (!r) end->error = r.error();
    end->cv.SignalAll();
  });
  out.ok = true;
  out.message = how.label;
  // A macro may run for minutes: its phone hears at once that it started.
  if (!action.Is(actions::ActionType::kLaunchBox)) {
    out.async = true;
    return 200;
  }
  base::MutexLock lock(&end->mu);
  const base::Clock::SteadyTime grace_end = d_.clock.Steady() + kLaunchStartGrace;
  while (!end->done && d_.clock.Steady() < grace_end) d_.clock.WaitUntil(end->cv, grace_end);
  if (!end->done) {
    out.async = true;
    return 200;
  }
  if (end->error) {
    out = RunResult{.error = end->error->message()};
    return 422;
  }
  return 200;
}

void RunGroup::handleRun(http::Request& req, http::Response& resp) {
  RunRequest body;
  if (auto r = ReadJSON(req, body); !r) return WriteErr(resp, 400, r.error().message());
  const config::Snapshot c = d_.store.Get();
  const config::Button* button = config::FindButton(*c, body.button_id);
  if (button == nullptr) return WriteErr(resp, 404, "button not found \u2014 pull down to refresh");
  if (button->action.Is(actions::ActionType::kPage)) {
    return WriteJSON(resp, 200, ToJson(RunResult{.ok = true, .page_id = button->action.target}));
  }
  const std::string label = button->label.empty() ? button->action.Describe() : button->label;
  RunResult result;
  const int status = Execute(req.ctx, {.options = {.confirmed = body.confirm}, .label = label},
                             button->action, result);
  d_.logf(fmt::format("run button {} by {}: {}", base::Quote(label), base::LogSafe(Who(req).name),
                      status));
  WriteJSON(resp, status, ToJson(result));
}

void RunGroup::handleLibraryRun(http::Request& req, http::Response& resp) {
  RunRequest body;
  if (auto r = ReadJSON(req, body); !r) return WriteErr(resp, 400, r.error().message());
  const std::optional<importer::Item> item = d_.library.Get(importer::WithoutPrefix(body.id));
  if (!item) return WriteErr(resp, 404, "not in the library \u2014 re-import on the PC");
  RunHow how{.options = {.confirmed = body.confirm}, .label = "Opening " + item->name};
  if (item->kind == "game") {
    how.on_success = [&store = d_.store, id = item->id] { SetLastGame(store, id); };
  }
  RunResult result;
  const int status = Execute(req.ctx, how, item->action, result);
  WriteJSON(resp, status, ToJson(result));
}

void SetLastGame(config::Store& store, const std::string& id) {
  // Playing the same game again is the common case: it needs neither the write lock nor a write.
  if (store.Get()->last_game == id) return;
  // A failed write keeps the last game in memory; the next write carries it. Refusing a change
  // that changes nothing makes the store skip the write, also when another launch recorded the
  // same game in the meantime.
  (void)store.Update([&](config::Config& c) -> base::Result<void> {
    if (c.last_game == id) return base::Fail("already the last game");
    c.last_game = id;
    return {};
  });
}

}  // namespace emberslate::server
