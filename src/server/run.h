// The run endpoint group: running a deck button (POST /api/run) and a library item (POST
// /api/library/run) for a phone or the settings page, and the shared Execute that every way of
// running an action goes through (voice commands too, command.h): validation, the confirmation
// round trip, background runs for macros and LaunchBox launches, in-request runs for the rest.
//
// Handlers and Execute run on the transport's worker threads, any number at once. Background runs
// belong to the group: destroying it cancels them and waits until they have returned.
#pragma once

#include <functional>
#include <string>

#include "actions/engine.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/json_fwd.h"
#include "base/tasks.h"
#include "config/store.h"
#include "http/message.h"
#include "importer/library.h"
#include "logx/logger.h"
#include "server/answer.h"
#include "server/routes.h"

namespace emberslate::server {

// The answer of every run (and the first part of a voice command's answer).
struct RunResult {
  bool ok = false;
  std::string message;  // what ran, or the question to ask
  std::string error;
  bool needs_confirm = false;
  std::string page_id;
  bool async = false;
};
base::Json ToJson(const RunResult& r);

// Records library item `id` as the game launched last, which "resume last game" runs again. A
// failed write keeps it in memory; the next write carries it. Launching the last game again
// writes nothing.
void SetLastGame(config::Store& store, const std::string& id);

// How Execute runs an action and what it says about it.
struct RunHow {
  actions::Options options;
  std::string label;     // what the answer says once it ran ("Opening Tetris")
  std::string asked_as;  // the name a confirmation question uses; `label` when empty
  std::string log_as;    // what the log calls it; `label` when empty (a label with search terms)
  // Called once the action ran without error; for a background run, when it finished (possibly
  // after the answer), on the run's thread.
  std::function<void()> on_success;
};

class RunGroup final : public Group {
 public:
  struct Deps {
    config::Store& store;
    const importer::Library& library;
    actions::Engine& engine;
    const base::Clock& clock;  // the start grace of a LaunchBox launch
    logx::LogFunc logf;
    std::string computer = "Mac";  // what the power questions call this computer
  };
  explicit RunGroup(Deps deps) : d_(std::move(deps)) {}

  void Register(Routes& routes) override;

  // Runs `action` for a request: a failed validation answers 400; an action that needs a
  // confirmation `how.options` does not bring answers 409 with the question, and nothing runs;
  // macros and LaunchBox launches start in the background (180 s, ended early when this group
  // goes). A macro answers 200 with `async` at once. A LaunchBox launch is given a start grace of
  // 3 s: one that has ended by then answers as a run before the answer does, one still under way
  // answers 200 with `async`. Anything else runs before the answer, for at most 20 s or until
  // `request_ctx` ends (the server's stop; null: never), answering 422 with the error when it
  // fails. A failure is logged as "%s failed: %s" with the label. Fills `out` and gives the HTTP
  // status.
  int Execute(const base::ContextPtr& request_ctx, const RunHow& how, const actions::Action& action,
              RunResult& out);

 private:
  void handleRun(http::Request& req, http::Response& resp);
  void handleLibraryRun(http::Request& req, http::Response& resp);
  // Execute's part for macros and LaunchBox launches, which run on this group's threads.
  int executeInBackground(const RunHow& how, const actions::Action& action, RunResult& out);
  // "%s failed: %s", with what the log may call the run.
  void logFailure(const RunHow& how, const base::Error& error) const;

  const Deps d_;
  // Macros and LaunchBox launches started by requests. Declared last: destroyed first, so every
  // run has ended before anything it uses goes away.
  base::TaskGroup background_;
};

}  // namespace emberslate::server
