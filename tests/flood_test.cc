// The running program under a flood of connections from one address that never send a request,
// with the open-file limit a Mac starts programs with: the other devices, the flooding device's
// own fresh requests and the settings page are still answered, and the program does not spin.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "base/files.h"
#include "child_process.h"
#include "config/config.h"
#include "config/defaults.h"
#include "http_client.h"
#include "program_home.h"
#include "testing/ports.h"
#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::blackbox {
namespace {

constexpr int kOpenFiles = 256;
constexpr int kFlood = 300;

// A connection from `from` to 127.0.0.1:`port`, or -1.
int connectFrom(const std::string& from, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{}, remote{};
  local.sin_family = remote.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  remote.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The CPU time (user and system) the process `pid` has used so far, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command name, which ends with the last ')': state is field 3, utime 14.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;
  long utime = 0, stime = 0;
  fields >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

class FloodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = home_.Path("data");
    cfg_ = ConfigOnFreePorts();
    ASSERT_OK(base::MakeDirs(data_));
    ASSERT_OK(base::WriteFileAtomic(data_ + "/config.json", config::Encode(cfg_)));
  }

  // Starts the program with at most kOpenFiles open files, soft and hard, and waits until its
  // landing service answers.
  std::unique_ptr<ChildProcess> Start() {
    const std::string limit =
        "--nofile=" + std::to_string(kOpenFiles) + ":" + std::to_string(kOpenFiles);
    auto p = StartListening<ChildProcess>(
        home_, cfg_, data_ + "/config.json", data_ + "/logs/emberslate.log", [&] {
          return std::make_unique<ChildProcess>(
              "/usr/bin/prlimit", std::vector<std::string>{limit, "--", Binary(), "-data", data_},
              UserEnv(home_, home_.Path("journal")));
        });
    admin_ = cfg_.settings.admin_port;
    https_ = cfg_.settings.https_port;
    http_ = cfg_.settings.http_port;
    const bool up = Eventually([&] {
      return Do({.url = url("http", http_, "/api/ping")}).status == 200 ||
             p->Wait(std::chrono::milliseconds(0));
    });
    EXPECT_TRUE(up) << p->Stderr();
    return p;
  }

  static std::string url(const char* scheme, int port, const char* path) {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + path;
  }

  testing::TempDir home_;
  std::string data_;
  config::Config cfg_;
  int admin_ = 0, https_ = 0, http_ = 0;  // the ports of the running program
};

TEST_F(FloodTest, OneAddressCannotBlockThePhoneService) {
  auto p = Start();
  // The flood is larger than what the program may open at all.
  std::ifstream limits("/proc/" + std::to_string(p->Pid()) + "/limits");
  const std::string text((std::istreambuf_iterator<char>(limits)),
                         std::istreambuf_iterator<char>());
  ASSERT_NE(text.find("Max open files            256                  256"), std::string::npos)
      << text;
  const std::string ca = data_ + "/tls/ca.crt";
  const std::string kFlooder = "127.0.0.3";
  std::vector<int> flood;
  for (int i = 0; i < kFlood; ++i) {
    const int fd = connectFrom(kFlooder, https_);
    ASSERT_GE(fd, 0) << i;
    flood.push_back(fd);
  }

  struct Case {
    std::string name;
    Fetch fetch;
  } cases[] = {
      {"another phone",
       {.url = url("https", https_, "/api/ping"), .ca_file = ca, .source = "127.0.0.2"}},
      {"the flooding address itself",
       {.url = url("https", https_, "/api/ping"), .ca_file = ca, .source = kFlooder}},
      {"the settings page", {.url = url("http", admin_, "/")}},
  };
  for (const auto& c : cases) {
    const Answer a = Do(c.fetch);
    EXPECT_EQ(a.status, 200) << c.name << ": " << a.error;
  }

  // A fault check, not a speed goal: a listener that spins on failed accepts burns a whole core.
  const double before = cpuSeconds(p->Pid());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LT(cpuSeconds(p->Pid()) - before, 0.5);
  EXPECT_FALSE(p->Wait(std::chrono::milliseconds(0))) << p->Stderr();
  for (int fd : flood) ::close(fd);
}

}  // namespace
}  // namespace emberslate::blackbox
