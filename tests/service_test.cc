// The running program as phones, the settings page and the user see it: its three services over
// real sockets on 127.0.0.1, its console menu, its second-copy behaviour and its stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/socket.h>

#include <memory>

#include "base/files.h"
#include "base/json.h"
#include "child_process.h"
#include "config/config.h"
#include "config/defaults.h"
#include "config/migrate.h"
#include "http_client.h"
#include "program_home.h"
#include "testing/ports.h"
#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::blackbox {
namespace {

using testing::PortHolder;

using ::testing::HasSubstr;

// Only config::HashToken of this token is stored in the device entry; requests send the token
// itself as a bearer.
constexpr const char* kPhoneToken = "phone-token-for-the-black-box-tests-0123456789";

// The authority certificate in "<data>/tls/ca.crt" as DER bytes.
std::string caDER(const std::string& pem_path) {
  // Any failure gives an empty string. A test comparing a body against it then fails unless the
  // body is also empty, which ThePhoneServiceOverHttps rules out separately.
  auto pem = base::ReadFile(pem_path);
  if (!pem) return "";
  // The memory BIO reads the PEM text in place; its size is cast to int, as the OpenSSL call
  // takes.
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (cert == nullptr) return "";
  unsigned char* der = nullptr;
  // With der null, i2d_X509 allocates the buffer itself. A negative n, meaning failure, is clamped
  // to 0, which gives an empty string.
  const int n = i2d_X509(cert, &der);
  std::string out(reinterpret_cast<const char*>(der), static_cast<size_t>(std::max(n, 0)));
  OPENSSL_free(der);
  X509_free(cert);
  return out;
}

// Sends `bytes` on a fresh connection to 127.0.0.1:`port` and gives what comes back until the
// program closes the connection.
std::string rawExchange(int port, const std::string& bytes) {
  // No HTTP is parsed here: the bytes are sent as they are. The 15 s receive timeout ends the read
  // if the program neither answers nor closes. If the socket or the connect fails, the result is
  // empty.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  timeval limit{.tv_sec = 15, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    char buf[4096];
    // The loop ends on close (0) or on an error or timeout (-1); what arrived until then is kept.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, size_t(n));
  }
  ::close(fd);
  return out;
}

// admin_, https_ and http_ mirror config_.settings. They are copied again after each Start,
// because StartListening may move the configuration to new ports.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = home_.Path("data");
    config_ = ConfigOnFreePorts();
    admin_ = config_.settings.admin_port;
    https_ = config_.settings.https_port;
    http_ = config_.settings.http_port;
    // The creation time is fixed so that the encoded configuration is the same in every run.
    config_.devices.push_back({.id = "a1b2c3d4e5f6",
                               .name = "Test phone",
                               .token_hash = config::HashToken(kPhoneToken),
                               .created = base::Time::FromUnix(1'773'480'605, 0, 0)});
    ASSERT_OK(base::MakeDirs(data_));
    // The configuration is written before any Start, which reads it through -data.
    ASSERT_OK(base::WriteFileAtomic(data_ + "/config.json", config::Encode(config_)));
  }

  // A user whose home and XDG folders are inside the temporary folder; the simulated Mac writes
  // its journal to `journal`.
  std::map<std::string, std::string> env(const std::string& journal) {
    return UserEnv(home_, journal);
  }

  // Starts the program (again on new ports, should one be taken meanwhile) and waits until its
  // landing service answers.
  std::unique_ptr<ChildProcess> Start(Input input = Input::kDevNull,
                                      std::vector<std::string> extra = {}) {
    // Every start gets -data so that the program uses the temporary data folder; extra arguments
    // follow it.
    std::vector<std::string> args = {"-data", data_};
    args.insert(args.end(), extra.begin(), extra.end());
    // The lambda captures args and input by reference, which is fine because StartListening calls
    // it before Start returns.
    auto p = StartListening<ChildProcess>(
        home_, config_, data_ + "/config.json", data_ + "/logs/emberslate.log", [&] {
          return std::make_unique<ChildProcess>(Binary(), args, env(home_.Path("journal")), input);
        });
    // The ports are read back because a port taken meanwhile moves config_ to new ones.
    admin_ = config_.settings.admin_port;
    https_ = config_.settings.https_port;
    http_ = config_.settings.http_port;
    // A program that ended also stops the polling. EXPECT rather than ASSERT lets Start still
    // return the process so that it gets stopped.
    const bool up = Eventually([&] {
      return Do({.url = Landing("/api/ping")}).status == 200 ||
             p->Wait(std::chrono::milliseconds(0));
    });
    EXPECT_TRUE(up) << p->Stderr();
    return p;
  }

  // The phone service is https; the settings and landing services are plain http.
  std::string Phone(const std::string& path) {
    return fmt::format("https://127.0.0.1:{}{}", https_, path);
  }
  std::string Admin(const std::string& path) {
    return fmt::format("http://127.0.0.1:{}{}", admin_, path);
  }
  std::string Landing(const std::string& path) {
    return fmt::format("http://127.0.0.1:{}{}", http_, path);
  }
  std::string CA() { return data_ + "/tls/ca.crt"; }
  std::string Log() { return base::ReadFile(data_ + "/logs/emberslate.log").value_or(""); }
  std::string JournalText(const std::string& name = "journal") {
    return base::ReadFile(home_.Path(name)).value_or("");
  }
  // Gives -1 when the file is missing or fails to load, so a comparison with a saved revision
  // fails instead of throwing.
  int64_t Rev() {
    auto bytes = base::ReadFile(data_ + "/config.json");
    if (!bytes) return -1;
    auto loaded = config::Load(*bytes);
    return loaded ? loaded->config.rev : -1;
  }

  testing::TempDir home_;
  std::string data_;
  int admin_ = 0, https_ = 0, http_ = 0;
  config::Config config_;
};

TEST_F(ServiceTest, ThePhoneServiceOverHttps) {
  auto p = Start();
  Answer ping = Do({.url = Phone("/api/ping"), .ca_file = CA()});
  ASSERT_EQ(ping.status, 200) << ping.error;
  // The exact body, including the version string and the trailing newline.
  EXPECT_EQ(ping.body, "{\"app\":\"EmberSlate\",\"version\":\"1.0.2\"}\n");
  EXPECT_EQ(ping.headers["access-control-allow-origin"], "*");
  EXPECT_EQ(ping.headers["content-type"], "application/json; charset=utf-8");
  EXPECT_EQ(ping.headers["cache-control"], "no-store");
  const std::map<std::string, std::string> security = {
      {"x-content-type-options", "nosniff"},
      {"x-frame-options", "DENY"},
      {"referrer-policy", "no-referrer"},
      {"cross-origin-opener-policy", "same-origin"},
      {"cross-origin-resource-policy", "same-origin"},
      {"permissions-policy", "microphone=(self), camera=(), geolocation=()"},
  };
  // A missing header reads as an empty string through operator[] and fails the comparison, naming
  // the header.
  for (const auto& [name, value] : security) EXPECT_EQ(ping.headers[name], value) << name;
  EXPECT_THAT(ping.headers["content-security-policy"], HasSubstr("frame-ancestors 'none'"));

  // Only the program's own authority vouches for the certificate.
  EXPECT_EQ(Do({.url = Phone("/api/ping")}).status, 0);

  Answer ca = Do({.url = Phone("/ca.crt"), .ca_file = CA()});
  EXPECT_EQ(ca.status, 200);
  EXPECT_EQ(ca.headers["content-type"], "application/x-x509-ca-cert");
  // Served as DER, the certificate must match the PEM file the program wrote, converted by caDER.
  EXPECT_EQ(ca.body, caDER(CA()));
  EXPECT_FALSE(ca.body.empty());

  Answer page = Do({.url = Phone("/x"), .ca_file = CA()});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_THAT(page.body, HasSubstr("content=\"phone\""));

  Answer missing = Do({.url = Phone("/missing.js"), .ca_file = CA()});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");

  // A foreign Origin on a state-changing request is refused before the body is looked at.
  Answer cross = Do({.method = "POST",
                     .url = Phone("/api/pair"),
                     .headers = {"Origin: https://evil.example", "Content-Type: application/json"},
                     .body = "{}",
                     .ca_file = CA()});
  EXPECT_EQ(cross.status, 403);
  EXPECT_EQ(cross.body, "{\"error\":\"cross-site request blocked\",\"ok\":false}\n");

  // A body over 512 KiB is never read: the answer is a bad body, and the connection closes.
  Answer big = Do({.method = "POST",
                   .url = Phone("/api/pair"),
                   .headers = {"Content-Type: application/json", "Expect: 100-continue"},
                   .body = std::string(600 * 1024, ' '),
                   .ca_file = CA()});
  // 600 KiB is over the 512 KiB limit. With Expect: 100-continue, the program can refuse before
  // the body is sent.
  EXPECT_EQ(big.status, 400) << big.error;
  EXPECT_EQ(big.body,
            "{\"error\":\"bad request body: http: request body too large\",\"ok\":false}\n");
  EXPECT_EQ(big.headers["connection"], "close");

  // Phones are who they say by their token.
  Answer unknown = Do({.url = Phone("/api/state"),
                       .headers = {"Authorization: Bearer not-a-paired-phone"},
                       .ca_file = CA()});
  // An unknown bearer token gives 401, not a page.
  EXPECT_EQ(unknown.status, 401);
}

TEST_F(ServiceTest, TheSettingsService) {
  auto p = Start();
  Answer index = Do({.url = Admin("/")});
  EXPECT_EQ(index.status, 200);
  EXPECT_THAT(index.body, HasSubstr("content=\"admin\""));

  // A Host header that is not the program's own is refused with 421 even without a key.
  Answer foreign = Do({.url = Admin("/api/admin/settings"),
                       .headers = {fmt::format("Host: evil.example:{}", admin_)}});
  EXPECT_EQ(foreign.status, 421);
  EXPECT_EQ(foreign.body, "unexpected host\n");

  Answer keyless = Do({.url = Admin("/api/admin/settings")});
  EXPECT_EQ(keyless.status, 401);
  EXPECT_EQ(keyless.body,
            "{\"error\":\"open EmberSlate settings from the tray icon\",\"ok\":false}\n");
  // A key of the right form that is not config_.admin_key is refused just like a missing one.
  Answer wrong = Do({.url = Admin("/api/admin/settings"),
                     .headers = {"X-EmberSlate-Admin: " + std::string(48, '0')}});
  EXPECT_EQ(wrong.status, 401);
  Answer keyed = Do({.url = Admin("/api/admin/settings"),
                     .headers = {"X-EmberSlate-Admin: " + config_.admin_key}});
  // Any answer other than 401 passes here; status 0 would mean no HTTP answer came at all, as at
  // the test's unvouched ping.
  EXPECT_NE(keyed.status, 401);
  EXPECT_NE(keyed.status, 0) << keyed.error;
}

TEST_F(ServiceTest, TheLandingService) {
  auto p = Start();
  Answer landing = Do({.url = Landing("/p/abc")});
  EXPECT_EQ(landing.status, 200);
  // The landing page must be the source tree's web/landing.html byte for byte.
  EXPECT_EQ(landing.body,
            *base::ReadFile(std::string(EMBERSLATE_SOURCE_DIR) + "/web/landing.html"));
  Answer ca = Do({.url = Landing("/ca.crt")});
  EXPECT_EQ(ca.status, 200);
  EXPECT_EQ(ca.body, caDER(CA()));
}

TEST_F(ServiceTest, BrokenRequestsGetAnAnswerAndHurtNoOne) {
  auto p = Start();
  // Bytes that look like a TLS hello sent to the plain port, and then a 70000-byte header, each
  // get an HTTP error rather than a dropped connection.
  EXPECT_TRUE(rawExchange(http_, "\x16\x03\x01garbage\r\n\r\n").starts_with("HTTP/1.1 400"));
  const std::string huge_header =
      "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n";
  EXPECT_TRUE(rawExchange(http_, huge_header).starts_with("HTTP/1.1 431"));
  // Plain http on the https port is no TLS handshake: the connection just ends.
  EXPECT_FALSE(rawExchange(https_, "GET / HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200"));
  // After the broken requests, the phone service still answers normally.
  EXPECT_EQ(Do({.url = Phone("/api/ping"), .ca_file = CA()}).status, 200);
}

TEST_F(ServiceTest, AFloodOfAPIRequestsIsSlowedDown) {
  auto p = Start();
  int refused = 0;
  Answer last;
  // The loop stops at the first 429 or after 400 requests, so refused is 1 exactly when the limit
  // was reached within 400.
  for (int i = 0; i < 400 && refused == 0; ++i) {
    last = Do({.url = Landing("/api/ping")});
    if (last.status == 429) ++refused;
  }
  ASSERT_EQ(refused, 1);
  EXPECT_EQ(last.body, "{\"error\":\"slow down\",\"ok\":false}\n");
  // Pages are no API: they still come.
  EXPECT_EQ(Do({.url = Landing("/p/abc")}).status, 200);
}

TEST_F(ServiceTest, StopsOnASignalOrOnQ) {
  // Each case starts a fresh program on the same home and data folder, so each must have stopped
  // before the next starts.
  struct Case {
    const char* name;
    int signal;  // 0: type q on the console menu
  } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"q", 0}};
  for (const Case& c : cases) {
    // Only the q case needs a pipe to type into; the signal cases read from /dev/null.
    auto p = Start(c.signal == 0 ? Input::kPipe : Input::kDevNull);
    if (c.signal == 0) {
      ASSERT_TRUE(p->Send("q\n"));
    } else {
      p->Signal(c.signal);
    }
    EXPECT_EQ(p->Wait(), 0) << c.name << ": " << p->Stderr();
    // The log file is shared by all cases, so only its last line tells about this case's stop.
    EXPECT_TRUE(Log().ends_with(" EmberSlate stopped\n")) << c.name;
  }
}

TEST_F(ServiceTest, TheMenuRunsWithoutInput) {
  // Started in the background the program has no input; it runs on until told to stop.
  auto p = Start(Input::kPipe);
  // Closed input reaches the menu as end of file. Wait returning false after 300 ms means the
  // program did not take that as a reason to stop.
  p->CloseInput();
  EXPECT_EQ(Do({.url = Phone("/api/ping"), .ca_file = CA()}).status, 200);
  EXPECT_FALSE(p->Wait(std::chrono::milliseconds(300)));
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(), 0);
}

TEST_F(ServiceTest, ASecondStartOpensTheRunningCopysSettingsPage) {
  auto first = Start();
  // The second copy writes its journal to its own file, "second", so its lines do not mix with the
  // first copy's.
  ChildProcess second(Binary(), {"-data", data_}, env(home_.Path("second")));
  EXPECT_EQ(second.Wait(), 0);
  // The second copy opens the running copy's settings page, with the admin key in the fragment,
  // and exits with 0.
  EXPECT_EQ(JournalText("second"),
            fmt::format("open http://127.0.0.1:{}/#k={}\n", admin_, config_.admin_key));

  // At sign-in, a copy that finds another running leaves without a sound.
  ChildProcess login(Binary(), {"-data", data_, "-background"}, env(home_.Path("login")));
  // With -background, the second copy must exit with 0 and write nothing to its journal.
  EXPECT_EQ(login.Wait(), 0);
  EXPECT_EQ(JournalText("login"), "");

  EXPECT_EQ(Do({.url = Phone("/api/ping"), .ca_file = CA()}).status, 200);
  // The running copy's own journal shows no open, so only the second copy acted.
  EXPECT_THAT(JournalText(), ::testing::Not(HasSubstr("open http")));
}

TEST_F(ServiceTest, PausingFromTheMenu) {
  auto p = Start(Input::kPipe);
  const auto state = [&] {
    return Do({.url = Phone("/api/state"),
               .headers = {std::string("Authorization: Bearer ") + kPhoneToken},
               .ca_file = CA()});
  };
  const Answer before = state();
  // Before pausing, the phone is known (not 401) and the program is not paused (not 423).
  EXPECT_NE(before.status, 401);
  EXPECT_NE(before.status, 423);
  // Each pause toggle saves the configuration once, so the revision grows by 1 per toggle.
  const int64_t rev = Rev();
  // Menu item 3 shows an empty box while not paused.
  EXPECT_THAT(p->Stdout(), HasSubstr("  3 [ ] Pause remote control"));

  // Typing 3 toggles the pause: the tooltip, the icon and the box change, the revision rises and
  // the phone gets 423.
  ASSERT_TRUE(p->Send("3\n"));
  ASSERT_TRUE(Eventually([&] {
    return p->Stdout().find("tooltip: EmberSlate \u2014 paused\n") != std::string::npos;
  })) << p->Stdout();
  EXPECT_THAT(p->Stdout(), HasSubstr("icon: paused\n"));
  EXPECT_THAT(p->Stdout(), HasSubstr("[x] Pause remote control\n"));
  // Readers see a change before its file write ends, so the menu may show it a moment before the
  // file and the log do.
  EXPECT_TRUE(Eventually([&] { return Rev() == rev + 1; })) << Rev();
  EXPECT_TRUE(Eventually([&] {
    return Log().find(" remote control paused=true (tray)\n") != std::string::npos;
  })) << Log();
  const Answer paused = state();
  EXPECT_EQ(paused.status, 423);
  EXPECT_EQ(paused.body, "{\"error\":\"EmberSlate is paused on the PC\",\"ok\":false}\n");

  ASSERT_TRUE(p->Send("3\n"));
  // A second 3 unpauses; the revision is then two above the first reading.
  ASSERT_TRUE(Eventually([&] { return state().status != 423; }));
  EXPECT_TRUE(Eventually([&] { return Rev() == rev + 2; })) << Rev();

  ASSERT_TRUE(p->Send("q\n"));
  EXPECT_EQ(p->Wait(), 0);
}

TEST_F(ServiceTest, MenuItemsOpenTheSettingsPage) {
  auto p = Start(Input::kPipe);
  // Items 1 and 2 both open the settings page; the second adds &tab=pair to the same URL.
  ASSERT_TRUE(p->Send("1\n2\n"));
  const std::string url = fmt::format("http://127.0.0.1:{}/#k={}", admin_, config_.admin_key);
  EXPECT_TRUE(Eventually([&] {
    const std::string j = JournalText();
    return j.find("open " + url + "\n") != std::string::npos &&
           j.find("open " + url + "&tab=pair\n") != std::string::npos;
  })) << JournalText();
  ASSERT_TRUE(p->Send("7\n"));  // Quit EmberSlate
  EXPECT_EQ(p->Wait(), 0);
  EXPECT_TRUE(Log().ends_with(" EmberSlate stopped\n"));
}

// A test running alongside may take a port between its choice and the program's bind: the start
// moves to new ports, from the home as the test left it, as if the failed attempt never happened.
TEST_F(ServiceTest, TheStartMovesOffAPortTakenMeanwhile) {
  struct Case {
    const char* name;
    // A pointer to member picks the port each case holds, so one loop covers all three services.
    int config::Settings::*port;
  } cases[] = {
      {"settings page", &config::Settings::admin_port},
      {"phone service", &config::Settings::https_port},
      {"landing service", &config::Settings::http_port},
  };
  for (const Case& c : cases) {
    // The holder takes the port before the program binds it. StartListening then sees the bind
    // fail, moves config_ and starts again.
    const int taken = config_.settings.*c.port;
    // Held by anyone else, the port is just as taken.
    PortHolder holder(taken);
    // Only the log written by this case counts; earlier cases wrote to the same file.
    const size_t logged_before = Log().size();
    auto p = Start();
    EXPECT_NE(config_.settings.*c.port, taken) << c.name;
    EXPECT_EQ(Do({.url = Landing("/api/ping")}).status, 200) << c.name;
    EXPECT_EQ(Do({.url = Phone("/api/ping"), .ca_file = CA()}).status, 200) << c.name;
    EXPECT_EQ(Do({.url = Admin("/api/ping")}).status, 200) << c.name;
    // StartListening restores home_ before retrying, and that also puts the log back. The failed
    // attempt's start line and bind error are therefore gone, leaving one start and no "Address
    // already in use".
    const std::string log = Log().substr(logged_before);
    size_t starts = 0;
    for (size_t at = log.find(" starting ("); at != std::string::npos;
         at = log.find(" starting (", at + 1)) {
      ++starts;
    }
    EXPECT_EQ(starts, 1u) << c.name << ": " << log;
    EXPECT_THAT(log, ::testing::Not(HasSubstr("Address already in use"))) << c.name;
    EXPECT_THAT(JournalText(), ::testing::Not(HasSubstr("couldn't start"))) << c.name;
    p->Signal(SIGTERM);
    EXPECT_EQ(p->Wait(), 0) << c.name;
  }
}

TEST_F(ServiceTest, ASettingsPortInUseEndsTheStart) {
  // Here the program is started directly, with no StartListening to move the port, so the taken
  // settings port ends the start.
  PortHolder holder(admin_);
  ChildProcess p(Binary(), {"-data", data_}, env(home_.Path("journal")));
  // Exit status 1 with nothing on standard error: the error goes to the log and, as an alert, to
  // the journal.
  EXPECT_EQ(p.Wait(), 1);
  EXPECT_EQ(p.Stderr(), "");
  const std::string error = fmt::format(
      "settings page port {0} is in use (is another EmberSlate running?): listen tcp "
      "127.0.0.1:{0}: bind: Address already in use",
      admin_);
  EXPECT_THAT(Log(), HasSubstr(" start: " + error + "\n"));
  // The journal holds the alert command with its quotes escaped, which the expected text repeats.
  EXPECT_THAT(JournalText(),
              HasSubstr("display alert \\\"EmberSlate\\\" message \\\"EmberSlate couldn't "
                        "start:\\n\\n" +
                        error));
  // Nothing else was opened.
  EXPECT_EQ(Do({.url = Landing("/api/ping")}).status, 0);
}

// Spoken commands from a paired phone, resolved against its deck and the library the program
// loaded, reach the simulated Mac.
TEST_F(ServiceTest, VoiceCommandsFromAPhone) {
  // A deck with a Dashboard button on the home page and an empty music page, which the voice
  // commands below resolve against.
  config_.active_profile = "main";
  config_.profiles = {config::Profile{
      .id = "main",
      .name = "Main",
      .pages = {config::Page{
                    .id = "home",
                    .name = "Home",
                    .columns = 3,
                    .buttons = {{.id = "dash",
                                 .label = "Dashboard",
                                 .action = {.type = "url", .target = "https://dash.example.com"}}}},
                config::Page{.id = "music", .name = "Music", .columns = 3}}}};
  ASSERT_OK(base::WriteFileAtomic(data_ + "/config.json", config::Encode(config_)));
  // Two library items: a Steam game and an app. The last command's candidate comes from this
  // library.
  const base::Json library = {
      {"items",
       {{{"id", "st0000000000000620"},
         {"name", "Portal Two"},
         {"kind", "game"},
         {"source", "steam"},
         {"platform", "Steam"},
         {"action", {{"type", "url"}, {"target", "steam://rungameid/620"}}}},
        {{"id", "sm0000000000000001"},
         {"name", "Calculator"},
         {"kind", "app"},
         {"source", "startmenu"},
         {"action", {{"type", "launch"}, {"target", "/Applications/Calculator.app"}}}}}},
      {"imported", base::Json::object()}};
  ASSERT_OK(base::WriteFileAtomic(data_ + "/library.json", base::EncodeCompact(library)));
  // The program is started only after both files are written, so it loads this deck and library.
  auto p = Start();

  // Each command's answer, and the journal lines the Mac wrote while it ran.
  const auto command = [&](const std::string& text) {
    // Only the journal lines written during this command are returned; min guards against a
    // journal shorter than before.
    const size_t before = JournalText().size();
    Answer a = Do({.method = "POST",
                   .url = Phone("/api/command"),
                   .headers = {std::string("Authorization: Bearer ") + kPhoneToken,
                               "Content-Type: application/json"},
                   .body = base::EncodeCompact(base::Json{{"text", text}}),
                   .ca_file = CA()});
    EXPECT_EQ(a.status, 200) << text << ": " << a.error;
    const std::string journal = JournalText();
    return std::pair{a.body, journal.substr(std::min(before, journal.size()))};
  };
  // Reads last_game from the saved configuration, or "" when it cannot be loaded.
  const auto lastGame = [&] {
    auto bytes = base::ReadFile(data_ + "/config.json");
    auto loaded = config::Load(bytes.value_or(""));
    return loaded ? loaded->config.last_game : "";
  };

  struct Case {
    std::string text;
    std::string answer;   // the whole answer, or its beginning when it lists candidates
    std::string journal;  // what the Mac did
  } cases[] = {
      {"volume 40", R"({"ok":true,"message":"Volume 40%","heard":"volume 40"})",
       "osascript -e \"set volume output volume 40\" -e \"set volume without output muted\"\n"},
      {"next song", R"({"ok":true,"message":"Next track","heard":"next song"})",
       "media 17 down\nmedia 17 up\n"},
      {"open dashboard",
       R"({"ok":true,"message":"Opening Dashboard","heard":"open dashboard","candidates":[{"id":"btn:dash","name":"Dashboard","kind":"button","score":1.04})",
       "open https://dash.example.com\n"},
      {"Open Portal 2",
       R"({"ok":true,"message":"Opening Portal Two","heard":"Open Portal 2","candidates":[{"id":"lib:st0000000000000620","name":"Portal Two","kind":"game","source":"steam","platform":"Steam","score":1)",
       "open steam://rungameid/620\n"},
      {"resume last game",
       R"({"ok":true,"message":"Resuming Portal Two","heard":"resume last game"})",
       "open steam://rungameid/620\n"},
      {"go to page music",
       R"({"ok":true,"message":"Music","pageId":"music","heard":"go to page music"})", ""},
  };
  // The cases run in order: "resume last game" depends on the game that "Open Portal 2" recorded.
  for (const auto& c : cases) {
    const auto [answer, journal] = command(c.text);
    // starts_with, because the answers with candidates go on after the first one.
    EXPECT_TRUE(answer.starts_with(c.answer)) << c.text << ": " << answer;
    EXPECT_EQ(journal, c.journal) << c.text;
    // Waiting for last_game to be saved makes sure the next case, the resume, finds it.
    if (c.text == "Open Portal 2") {
      EXPECT_TRUE(Eventually([&] { return lastGame() == "st0000000000000620"; })) << lastGame();
    }
  }

  // A sentence too far from anything to run on a guess comes back with what it might have meant.
  const auto [unsure, nothing] = command("kalkulator");
  // The answer to a command that is not understood must still be valid JSON.
  auto j = base::Decode(unsure);
  ASSERT_OK(j);
  EXPECT_EQ((*j)["ok"], false) << unsure;
  EXPECT_EQ((*j)["error"], "Didn\u2019t catch \u201ckalkulator\u201d");
  ASSERT_TRUE((*j)["candidates"].is_array()) << unsure;
  // The first candidate is the Calculator item from the library.
  EXPECT_EQ((*j)["candidates"][0]["id"], "lib:sm0000000000000001");
  // Nothing ran, so the journal gained no lines.
  EXPECT_EQ(nothing, "");
  EXPECT_TRUE(Eventually([&] {
    // The log records only the length of the text, 10 characters for "kalkulator", never the text
    // itself, as the next checks confirm.
    return Log().find(" command not understood (10 chars)\n") != std::string::npos;
  })) << Log();
  // A command that was understood is logged with the phone's name, the result and the status.
  EXPECT_THAT(Log(), HasSubstr(" command by Test phone -> Opening Portal Two (200)\n"));
  EXPECT_THAT(Log(), ::testing::Not(HasSubstr("kalkulator")));
}

}  // namespace
}  // namespace emberslate::blackbox
