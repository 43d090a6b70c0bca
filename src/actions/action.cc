#include "actions/action.h"

namespace emberslate::actions {

base::Json ToJson(const Action& a) {
  base::Json j = base::Json::object();
  j["type"] = a.type;
  if (!a.target.empty()) j["target"] = a.target;
  if (!a.args.empty()) j["args"] = a.args;
  if (!a.dir.empty()) j["dir"] = a.dir;
  if (a.value != 0) j["value"] = a.value;
  if (!a.shell.empty()) j["shell"] = a.shell;
  if (a.hidden) j["hidden"] = true;
  if (a.confirm) j["confirm"] = true;
  if (!a.steps.empty()) j["steps"] = base::ToJson(a.steps);
  return j;
}

base::Result<void> FromJson(const base::Json& value, const std::string& path, Action& out) {
  base::ObjectReader r(value, path);
  r.Read("type", out.type)
      .Read("target", out.target)
      .Read("args", out.args)
      .Read("dir", out.dir)
      .Read("value", out.value)
      .Read("shell", out.shell)
      .Read("hidden", out.hidden)
      .Read("confirm", out.confirm)
      .Read("steps", out.steps);
  return r.Finish();
}

}  // namespace emberslate::actions
