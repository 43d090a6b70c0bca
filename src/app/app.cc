#include "app/app.h"

#include <unistd.h>

#include "base/files.h"
#include "platform/folders.h"

namespace emberslate::app {

namespace {

void writeStderr(std::string_view line) {
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

base::Result<std::unique_ptr<App>> App::New(const Options& options) {
  std::unique_ptr<App> a(new App());
  a->opt_ = options;
  if (a->opt_.data_dir.empty()) a->opt_.data_dir = platform::DataDir();
  const std::string& data = a->opt_.data_dir;
  if (auto r = base::MakeDirs(data, 0700); !r) return base::Fail(r.error());

  logx::Logger::Options log_options{.dir = platform::LogDir(data),
                                    .name = "emberslate",
                                    .max_bytes = 2097152,
                                    .keep = 3};
  if (a->opt_.console) log_options.echo = writeStderr;
  a->log_ = std::make_unique<logx::Logger>(std::move(log_options));
  a->log_->Printf("EmberSlate {} starting ({}/{}), data in {}", kVersion, kOSName, kArchName, data);

  auto store = config::Store::Open(base::JoinPath(data, "config.json"));
  if (!store) return base::Fail(base::Wrap(store.error(), "config: "));
  a->store_ = std::move(*store);
  return a;
}

void App::Stop() {
  log_->Log("EmberSlate stopped");
  log_->Close();
}

}  // namespace emberslate::app
