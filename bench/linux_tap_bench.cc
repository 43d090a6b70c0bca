// Tap to effect on the Linux desktop, over loopback: the built program on a private X server,
// session bus and system bus, as a phone drives it. A phone's POST /api/run of a media button is
// timed to the moment a stand-in player (in this process, on the private session bus) receives
// PlayPause; of a key-combo button to the moment the focused recorder window reads the key. And
// typing: characters per second of a 200-character text with accents and emoji, from the tap to
// the last character in the window. The goal: p99 under 15 ms for the taps.
//
// Run by `make bench` against the release build (EMBERSLATE_BINARY overrides the program).
#include <curl/curl.h>
#include <fmt/format.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "config/config.h"
#include "config/defaults.h"
#include "platform/linux/dbus_test_env.h"
#include "platform/linux/x_test_env.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace emberslate::bench {
namespace {

namespace ld = platform::linux_desktop;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kToken = "phone-token-for-the-linux-tap-benchmark-01";
constexpr int kTaps = 200;
// The phone service answers one address 15 requests a second (after a burst): taps come at a
// steady pace under that, as a quick finger makes them.
constexpr milliseconds kTapEvery{80};

// The program under test, stopped by die so that it never outlives the benchmark.
pid_t program_pid = -1;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "linux_tap_bench: %s\n", why.c_str());
  if (program_pid > 0) ::kill(program_pid, SIGTERM);
  std::exit(1);
}

int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    die("no free port");
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

// A media player owning org.mpris.MediaPlayer2.bench, playing, that notes when PlayPause arrives.
class Player {
 public:
  explicit Player(const std::string& address) {
    thread_ = std::thread([this, address] { run(address); });
    while (!ready_.load()) std::this_thread::sleep_for(milliseconds(5));
    if (failed_) die("the stand-in player could not join the session bus");
  }
  ~Player() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  int Calls() const { return calls_.load(); }
  Clock::time_point Last() const { return Clock::time_point(Clock::duration(last_.load())); }

 private:
  static constexpr const char* kXml =
      "<node><interface name='org.mpris.MediaPlayer2.Player'><method name='PlayPause'/>"
      "<property name='PlaybackStatus' type='s' access='read'/></interface></node>";

  void run(const std::string& address) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        .method_call =
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               GDBusMethodInvocation* call, gpointer self) {
              auto* p = static_cast<Player*>(self);
              p->last_.store(Clock::now().time_since_epoch().count());
              p->calls_.fetch_add(1);
              g_dbus_method_invocation_return_value(call, nullptr);
            },
        .get_property = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GError**,
                           gpointer) -> GVariant* { return g_variant_new_string("Playing"); },
    };
    if (bus == nullptr ||
        g_dbus_connection_register_object(bus, "/org/mpris/MediaPlayer2", node->interfaces[0],
                                          &vtable, this, nullptr, nullptr) == 0) {
      failed_ = true;
    } else {
      GVariant* owned = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.mpris.MediaPlayer2.bench", 4U), nullptr,
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      failed_ = owned == nullptr;
      if (owned != nullptr) g_variant_unref(owned);
    }
    ready_ = true;
    if (!failed_) g_main_loop_run(loop_);
    if (bus != nullptr) g_object_unref(bus);
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::atomic<bool> ready_{false};
  bool failed_ = false;
  std::atomic<int> calls_{0};
  std::atomic<Clock::rep> last_{0};
};

// One keep-alive HTTPS connection of a paired phone.
class Phone {
 public:
  Phone(int port, std::string ca) : port_(port), ca_(std::move(ca)), curl_(curl_easy_init()) {
    headers_ =
        curl_slist_append(headers_, (std::string("Authorization: Bearer ") + kToken).c_str());
    headers_ = curl_slist_append(headers_, "Content-Type: application/json");
  }
  ~Phone() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(curl_);
  }
  // The status of the answer; 0 when there was none.
  long Post(const std::string& path, const std::string& body) {
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.c_str());
    return perform(path);
  }
  long Get(const std::string& path) {
    curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    return perform(path);
  }
  // What the last answer said.
  const std::string& Body() const { return body_; }

 private:
  long perform(const std::string& path) {
    const std::string url = fmt::format("https://127.0.0.1:{}{}", port_, path);
    body_.clear();
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_CAINFO, ca_.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body_);
    curl_easy_setopt(
        curl_, CURLOPT_WRITEFUNCTION, +[](char* p, size_t n, size_t m, void* out) {
          static_cast<std::string*>(out)->append(p, n * m);
          return n * m;
        });
    if (const CURLcode rc = curl_easy_perform(curl_); rc != CURLE_OK) {
      body_ = curl_easy_strerror(rc);
      return 0;
    }
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  const int port_;
  const std::string ca_;
  CURL* const curl_;
  curl_slist* headers_ = nullptr;
  std::string body_;
};

pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s;
  for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (auto& s : argv_s) argv.push_back(s.data());
  for (auto& s : env_s) envp.push_back(s.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
    die("cannot start " + program);
  }
  return pid;
}

struct Summary {
  double p50 = 0, p99 = 0, max = 0;
};

Summary summarize(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) {
    return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))];
  };
  return {.p50 = at(0.50), .p99 = at(0.99), .max = ms.back()};
}

double msSince(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

int run() {
  const char* binary_env = std::getenv("EMBERSLATE_BINARY");
  const std::string binary = binary_env != nullptr ? binary_env : EMBERSLATE_BINARY;
  auto buses = ld::DbusTestEnv::Start();
  if (!buses) die(buses.error().message());
  auto x = ld::XvfbServer::Start();
  if (!x) die(x.error().message());
  auto recorder = ld::KeyRecorder::Open((*x)->display());
  if (!recorder) die(recorder.error().message());
  Player player((*buses)->session_address());

  // 200 characters: accents, the euro sign, emoji, plain letters.
  std::string text;
  while (base::RuneCount(text) < 200) text += "Caf\u00e9 \u20ac \U0001F600 na\u00efve ";
  text = std::string(base::FirstRunes(text, 200));

  testing::TempDir home;
  const std::string data = home.Path("data");
  config::Config cfg = config::Default();
  cfg.settings.admin_port = freePort();
  cfg.settings.https_port = freePort();
  cfg.settings.http_port = freePort();
  cfg.devices.push_back(
      {.id = "b1b2b3b4b5b6", .name = "Bench phone", .token_hash = config::HashToken(kToken)});
  auto& buttons = cfg.profiles[0].pages[0].buttons;
  buttons.push_back(
      {.id = "play", .label = "Play", .action = {.type = "media", .target = "playpause"}});
  buttons.push_back({.id = "tab", .label = "Tab", .action = {.type = "keys", .target = "ctrl+t"}});
  buttons.push_back({.id = "type", .label = "Type", .action = {.type = "text", .target = text}});
  if (!base::MakeDirs(data) || !base::WriteFileAtomic(data + "/config.json", config::Encode(cfg))) {
    die("cannot write the configuration");
  }

  const std::map<std::string, std::string> env = {
      {"HOME", home.path()},
      {"XDG_CONFIG_HOME", home.Path("config")},
      {"XDG_STATE_HOME", home.Path("state")},
      {"PATH", "/usr/bin:/bin"},
      {"EMBERSLATE_PLATFORM", "linux"},
      {"XDG_SESSION_TYPE", "x11"},
      {"DISPLAY", (*x)->display()},
      {"DBUS_SESSION_BUS_ADDRESS", (*buses)->session_address()},
      {"DBUS_SYSTEM_BUS_ADDRESS", (*buses)->system_address()},
      {"PULSE_SERVER", "unix:" + home.Path("no-sound-server")},
  };
  const pid_t pid = spawn(binary, {"-data", data}, env);
  program_pid = pid;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int result = 0;
  {
    const std::string ca = data + "/tls/ca.crt";
    Phone phone(cfg.settings.https_port, ca);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    while (phone.Get("/api/ping") != 200) {
      if (Clock::now() > deadline) die("the program did not answer within 60 s");
      std::this_thread::sleep_for(milliseconds(50));
    }

    // Warm-up: the first taps open the X connection and find the player.
    for (int i = 0; i < 5; ++i) {
      phone.Post("/api/run", R"({"buttonId":"play"})");
      phone.Post("/api/run", R"({"buttonId":"tab"})");
    }
    (*recorder)->WaitForKeys(20);
    // Let the rate limit's burst fill up again.
    std::this_thread::sleep_for(std::chrono::seconds(4));

    std::vector<double> media, keys;
    for (int i = 0; i < kTaps; ++i) {
      const int before = player.Calls();
      const Clock::time_point t0 = Clock::now();
      if (phone.Post("/api/run", R"({"buttonId":"play"})") != 200)
        die("the media tap failed: " + phone.Body());
      while (player.Calls() == before) std::this_thread::sleep_for(std::chrono::microseconds(50));
      media.push_back(msSince(t0, player.Last()));
      std::this_thread::sleep_until(t0 + kTapEvery);
    }
    size_t seen = (*recorder)->Keys().size();
    for (int i = 0; i < kTaps; ++i) {
      const Clock::time_point t0 = Clock::now();
      if (phone.Post("/api/run", R"({"buttonId":"tab"})") != 200)
        die("the key tap failed: " + phone.Body());
      // The window has the key once its press arrived (modifier down, key down).
      const auto got = (*recorder)->WaitForKeys(seen + 2);
      keys.push_back(msSince(t0, Clock::now()));
      if (got.size() < seen + 2) die("the key never arrived");
      seen += 4;
      (*recorder)->WaitForKeys(seen);
      std::this_thread::sleep_until(t0 + kTapEvery);
    }

    // A window of its own for the text, so that the combos' presses are not counted in it.
    recorder->reset();
    auto typing_window = ld::KeyRecorder::Open((*x)->display());
    if (!typing_window) die(typing_window.error().message());
    // The window reads while the text comes, as a program with the focus does: a character off
    // the layout is on a key only for the moment of its press.
    const Clock::time_point t0 = Clock::now();
    long typed_status = 0;
    std::thread tap([&] { typed_status = phone.Post("/api/run", R"({"buttonId":"type"})"); });
    const std::string typed = (*typing_window)->WaitForText(text);
    const Clock::time_point t1 = Clock::now();
    tap.join();
    if (typed_status != 200) die("the typing tap failed: " + phone.Body());
    if (typed != text) std::fprintf(stderr, "typed: %s\n", typed.c_str());
    const double typing_s = msSince(t0, t1) / 1000;

    const Summary m = summarize(media), k = summarize(keys);
    std::printf("linux desktop, tap to effect over loopback (%d taps each)\n", kTaps);
    std::printf("  media button → player's PlayPause: p50 %.2f ms  p99 %.2f ms  max %.2f ms\n",
                m.p50, m.p99, m.max);
    std::printf("  key combo → window's key press:    p50 %.2f ms  p99 %.2f ms  max %.2f ms\n",
                k.p50, k.p99, k.max);
    std::printf("  typing 200 characters (accents, emoji): %.2f s, %.0f characters/s%s\n", typing_s,
                200 / typing_s, typed == text ? "" : " (the text arrived altered)");
    std::printf("  goal: p99 under 15 ms — %s\n", m.p99 < 15 && k.p99 < 15 ? "met" : "missed");
    result = typed == text ? 0 : 1;
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  curl_global_cleanup();
  return result;
}

}  // namespace
}  // namespace emberslate::bench

int main() { return emberslate::bench::run(); }
