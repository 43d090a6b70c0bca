#include "server/run.h"

#include <chrono>
#include <optional>

#include "actions/vocabulary.h"
#include "base/json.h"
#include "base/text.h"
#include "config/layout.h"

namespace emberslate::server {

namespace {

using namespace std::chrono_literals;

constexpr auto kRequestRunDeadline = 20s;
constexpr auto kBackgroundRunDeadline = 180s;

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

int RunGroup::Execute(const base::ContextPtr& request_ctx, const actions::Options& options,
                      const std::string& label, const actions::Action& action, RunResult& out) {
  out = RunResult{};
  if (auto r = action.Validate(); !r) {
    out.error = r.error().message();
    return 400;
  }
  if (actions::NeedsConfirmation(action, options)) {
    out.needs_confirm = true;
    out.message = actions::ConfirmationQuestion(action, label, d_.computer);
    return 409;
  }
  if (const actions::ActionTypeInfo* info = action.TypeInfo();
      info != nullptr && info->runs == actions::Runs::kInBackground) {
    // Runs on after the answer; its deadline does not come from the request, so a phone that goes
    // away does not stop it, but the application's stop does.
    background_.Go([this, options, label, action](const base::ContextPtr& group_ctx) {
      auto ctx = base::Context::WithTimeout(group_ctx, kBackgroundRunDeadline);
      if (auto r = d_.engine.Execute(ctx, options, action); !r) {
        d_.logf(
            fmt::format("{} failed: {}", base::LogSafe(label), base::LogSafe(r.error().message())));
      }
      ctx->Cancel();
    });
    out.ok = true;
    out.message = label;
    out.async = true;
    return 200;
  }
  auto ctx = base::Context::WithTimeout(request_ctx ? request_ctx : base::Context::Background(),
                                        kRequestRunDeadline);
  base::Result<void> r;
  if (auto ended = ctx->Err()) {
    // The server's stop ran out of grace before this run began: start nothing more on the Mac.
    r = base::Fail(*ended);
  } else {
    r = d_.engine.Execute(ctx, options, action);
  }
  ctx->Cancel();
  if (!r) {
    d_.logf(fmt::format("{} failed: {}", base::LogSafe(label), base::LogSafe(r.error().message())));
    out.error = r.error().message();
    return 422;
  }
  out.ok = true;
  out.message = label;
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
  const int status = Execute(req.ctx, {.confirmed = body.confirm}, label, button->action, result);
  d_.logf(fmt::format("run button {} by {}: {}", base::Quote(label), base::LogSafe(Who(req).name),
                      status));
  WriteJSON(resp, status, ToJson(result));
}

void RunGroup::handleLibraryRun(http::Request& req, http::Response& resp) {
  RunRequest body;
  if (auto r = ReadJSON(req, body); !r) return WriteErr(resp, 400, r.error().message());
  const std::optional<importer::Item> item = d_.library.Get(importer::WithoutPrefix(body.id));
  if (!item) return WriteErr(resp, 404, "not in the library \u2014 re-import on the PC");
  RunResult result;
  const int status =
      Execute(req.ctx, {.confirmed = body.confirm}, "Opening " + item->name, item->action, result);
  if (status == 200 && item->kind == "game") SetLastGame(d_.store, item->id);
  WriteJSON(resp, status, ToJson(result));
}

void SetLastGame(config::Store& store, const std::string& id) {
  // A failed write keeps the last game in memory; the next write carries it.
  (void)store.Update([&](config::Config& c) -> base::Result<void> {
    c.last_game = id;
    return {};
  });
}

}  // namespace emberslate::server
