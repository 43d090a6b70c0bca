// Running deck buttons and library items.
#include <chrono>
#include <map>

#include "base/text.h"
#include "config/layout.h"
#include "server/service.h"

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

int writeRun(http::Response& resp, int status, const RunResult& r) {
  App::writeJSON(resp, status, ToJson(r));
  return status;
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

int App::execute(bool confirm, const std::string& label, const actions::Action& action,
                 RunResult& out) {
  out = RunResult{};
  if (auto r = action.Validate(); !r) {
    out.error = r.error().message();
    return 400;
  }
  const actions::Options options{.confirmed = confirm};
  if (actions::NeedsConfirmation(action, options)) {
    out.needs_confirm = true;
    out.message = actions::ConfirmationQuestion(action, label);
    return 409;
  }
  if (action.type == "macro" || action.type == "launchbox") {
    // Runs on after the answer; its deadline does not come from the request, so a phone that goes
    // away does not stop it, but the application's stop does.
    background_.Go([this, options, label, action](const base::ContextPtr& app_ctx) {
      auto ctx = base::Context::WithTimeout(app_ctx, kBackgroundRunDeadline);
      if (auto r = engine->Execute(ctx, options, action); !r) {
        logf(fmt::format("{} failed: {}", label, r.error().message()));
      }
      ctx->Cancel();
    });
    out.ok = true;
    out.message = label;
    out.async = true;
    return 200;
  }
  auto ctx = base::Context::WithTimeout(base::Context::Background(), kRequestRunDeadline);
  auto r = engine->Execute(ctx, options, action);
  ctx->Cancel();
  if (!r) {
    logf(fmt::format("{} failed: {}", label, r.error().message()));
    out.error = r.error().message();
    return 422;
  }
  out.ok = true;
  out.message = label;
  return 200;
}

void App::handleRun(http::Request& req, http::Response& resp) {
  RunRequest body;
  if (auto r = readJSON(req, body); !r) return writeErr(resp, 400, r.error().message());
  const config::Snapshot c = store->Get();
  const config::Button* button = config::FindButton(*c, body.button_id);
  if (button == nullptr) return writeErr(resp, 404, "button not found \u2014 pull down to refresh");
  if (button->action.type == "page") {
    RunResult page{.ok = true, .page_id = button->action.target};
    writeRun(resp, 200, page);
    return;
  }
  const std::string label = button->label.empty() ? button->action.Describe() : button->label;
  RunResult result;
  const int status = execute(body.confirm, label, button->action, result);
  logf(fmt::format("run button {} by {}: {}", base::Quote(label), who(req).name, status));
  writeRun(resp, status, result);
}

void App::handleLibraryRun(http::Request& req, http::Response& resp) {
  RunRequest body;
  if (auto r = readJSON(req, body); !r) return writeErr(resp, 400, r.error().message());
  std::string id = body.id;
  if (id.size() > 3 && id.starts_with("lib:")) id = id.substr(4);
  const std::optional<importer::Item> item = lib ? lib->Get(id) : std::nullopt;
  if (!item) return writeErr(resp, 404, "not in the library \u2014 re-import on the PC");
  RunResult result;
  const int status = execute(body.confirm, "Opening " + item->name, item->action, result);
  if (status == 200 && item->kind == "game") setLastGame(item->id);
  writeRun(resp, status, result);
}

void App::setLastGame(const std::string& id) {
  (void)store->Update([&](config::Config& c) -> base::Result<void> {
    c.last_game = id;
    return {};
  });
}

}  // namespace emberslate::server
