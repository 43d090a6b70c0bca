// The Steam import as a large library makes it: 20,000 app manifests across the Steam folder and
// a second library folder, with artwork for some of the games, made once in a temporary folder.
// Timed: ImportSteam over that folder, then Library::Replace of its result into a library saved
// to a file. The goal is well under a second for the whole import of 20,000 games.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/files.h"
#include "importer/library.h"
#include "importer/steam/steam.h"

namespace emberslate {
namespace {

constexpr int kGames = 20000;

// A temporary Steam folder with kGames manifests, half in the Steam folder and half in a library
// folder it lists; removed at exit.
class SteamFolder {
 public:
  SteamFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/emberslate-bench-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    dir_ = templ;
    root_ = dir_ + "/Steam";
    const std::string second = dir_ + "/SteamLibrary";
    must(base::MakeDirs(root_ + "/steamapps"));
    must(base::MakeDirs(second + "/steamapps"));
    must(base::MakeDirs(root_ + "/appcache/librarycache"));
    must(base::WriteFile(
        root_ + "/steamapps/libraryfolders.vdf",
        fmt::format("\"libraryfolders\"\n{{\n\t\"0\"\n\t{{\n\t\t\"path\"\t\t\"{}\"\n"
                    "\t}}\n\t\"1\"\n\t{{\n\t\t\"path\"\t\t\"{}\"\n\t}}\n}}\n",
                    root_, second)));
    for (int i = 0; i < kGames; ++i) {
      const int appid = 100000 + i;
      const std::string& library = i % 2 == 0 ? root_ : second;
      must(base::WriteFile(
          fmt::format("{}/steamapps/appmanifest_{}.acf", library, appid),
          fmt::format("\"AppState\"\n{{\n\t\"appid\"\t\t\"{0}\"\n\t\"universe\"\t\t\"1\"\n"
                      "\t\"name\"\t\t\"Game Number {0}\"\n\t\"StateFlags\"\t\t\"4\"\n"
                      "\t\"installdir\"\t\t\"Game{0}\"\n\t\"SizeOnDisk\"\t\t\"1048576\"\n"
                      "\t\"InstalledDepots\"\n\t{{\n\t\t\"{0}1\"\n\t\t{{\n"
                      "\t\t\t\"manifest\"\t\t\"8142557318475061234\"\n"
                      "\t\t\t\"size\"\t\t\"1048576\"\n\t\t}}\n\t}}\n"
                      "\t\"UserConfig\"\n\t{{\n\t\t\"language\"\t\t\"english\"\n\t}}\n}}\n",
                      appid)));
      // A third of the games have a capsule, another third only a header.
      if (i % 3 == 0) {
        must(base::WriteFile(
            fmt::format("{}/appcache/librarycache/{}_library_600x900.jpg", root_, appid), "jpg"));
      } else if (i % 3 == 1) {
        must(base::WriteFile(fmt::format("{}/appcache/librarycache/{}_header.jpg", root_, appid),
                             "jpg"));
      }
    }
  }
  ~SteamFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  const std::string& dir() const { return dir_; }
  const std::string& root() const { return root_; }

 private:
  static void must(const base::Result<void>& r) {
    if (!r) {
      fmt::print(stderr, "import_bench: {}\n", r.error().message());
      std::abort();
    }
  }

  std::string dir_;
  std::string root_;
};

const SteamFolder& folder() {
  static const SteamFolder f;
  return f;
}

void BM_ImportSteam(benchmark::State& state) {
  const std::string& root = folder().root();
  size_t found = 0;
  for (auto _ : state) {
    auto items = importer::steam::ImportSteam(root);
    found = items ? items->size() : 0;
    benchmark::DoNotOptimize(items);
  }
  if (found != kGames) state.SkipWithError("the import did not find every game");
  state.counters["games"] = static_cast<double>(found);
}
BENCHMARK(BM_ImportSteam)->Unit(benchmark::kMillisecond);

void BM_ReplaceSteam(benchmark::State& state) {
  base::SystemClock clock;
  auto items = importer::steam::ImportSteam(folder().root());
  const std::string path = folder().dir() + "/data/library.json";
  auto library = importer::Library::Open(path, {.clock = clock});
  if (!items || !library) {
    state.SkipWithError("no import or no library");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<importer::Item> copy = *items;
    state.ResumeTiming();
    auto saved = (*library)->Replace("steam", std::move(copy));
    if (!saved) state.SkipWithError(saved.error().message().c_str());
  }
  state.counters["games"] = static_cast<double>(items->size());
}
BENCHMARK(BM_ReplaceSteam)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace emberslate

BENCHMARK_MAIN();
