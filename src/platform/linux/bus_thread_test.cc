/*
 * Tests BusThread against the private pair of dbus-daemon processes that DbusTestEnv starts. They
 * check that name listing keeps the two buses apart, that a bus with no socket fails while the
 * other keeps working, and that Invoke runs on the bus thread, or inline when nested. A
 * python3-dbusmock peer that never answers checks the call time-out. Each test gets its own
 * environment in SetUp and builds its own BusThread from the environment's addresses.
 */
#include "platform/linux/bus_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "platform/linux/dbus_test_env.h"
#include "testing/status.h"

namespace emberslate::platform::linux_desktop {
namespace {

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

class BusThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Start fails when dbus-daemon or python3 is missing, and ASSERT_OK then stops the test before
    // env_ is used.
    auto env = DbusTestEnv::Start();
    ASSERT_OK(env);
    env_ = std::move(*env);
  }

  std::unique_ptr<DbusTestEnv> env_;
};

TEST_F(BusThreadTest, ListsTheWellKnownNamesOfEachBus) {
  // Owned on one bus only, so a bus thread that mixed its two connections up would show it.
  ASSERT_OK(env_->Call(Bus::kSession, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                       "org.freedesktop.DBus", "RequestName",
                       g_variant_new("(su)", "org.emberslate.Probe", 0u)));
  // The name is requested first, on the environment's own connection, so the bus thread's first
  // ListNames already sees it.
  auto bus = BusThread::New(env_->BusOptions());
  ASSERT_OK(bus);

  EXPECT_OK((*bus)->Reachable(Bus::kSession));
  EXPECT_OK((*bus)->Reachable(Bus::kSystem));
  auto session = (*bus)->ListNames(Bus::kSession);
  ASSERT_OK(session);
  EXPECT_TRUE(Contains(*session, "org.emberslate.Probe"));
  EXPECT_TRUE(Contains(*session, "org.freedesktop.DBus"));
  // ListNames drops unique names such as :1.5, including those of the environment's connection and
  // of this thread's connection.
  EXPECT_TRUE(std::none_of(session->begin(), session->end(),
                           [](const std::string& n) { return n.starts_with(":"); }));
  EXPECT_TRUE(std::is_sorted(session->begin(), session->end()));
  auto system = (*bus)->ListNames(Bus::kSystem);
  ASSERT_OK(system);
  // The name is held only on the session daemon, so seeing it here would mean the system
  // connection reached the session address.
  EXPECT_FALSE(Contains(*system, "org.emberslate.Probe"));
}

TEST_F(BusThreadTest, ABusThatIsNotThereIsReportedAndTheOtherStillWorks) {
  BusThreadOptions options = env_->BusOptions();
  // A path in the test's folder where no daemon listens; New still succeeds because the buses are
  // opened only on first use.
  options.system_address = "unix:path=" + env_->dir().Path("no-such-socket");
  auto bus = BusThread::New(options);
  ASSERT_OK(bus);

  auto reachable = (*bus)->Reachable(Bus::kSystem);
  ASSERT_FALSE(reachable);
  EXPECT_TRUE(reachable.error().message().starts_with("the system bus is not reachable: "))
      << reachable.error().message();
  EXPECT_FALSE((*bus)->ListNames(Bus::kSystem));
  // The failure on the system bus leaves the session connection untouched.
  EXPECT_OK((*bus)->ListNames(Bus::kSession));
}

TEST_F(BusThreadTest, InvokeRunsOnTheBusThreadAndInlineFromIt) {
  auto bus = BusThread::New(env_->BusOptions());
  ASSERT_OK(bus);
  BusThread& thread = **bus;

  EXPECT_FALSE(thread.OnThread());
  const auto caller = std::this_thread::get_id();
  // A nested Invoke from the bus thread would wait for itself forever if it were queued.
  const auto [outer, inner_on_thread] = thread.Invoke([&] {
    return std::make_pair(std::this_thread::get_id(),
                          thread.Invoke([&] { return thread.OnThread(); }));
  });
  EXPECT_NE(outer, caller);
  EXPECT_TRUE(inner_on_thread);

  // Many callers at once all get their own answer.
  std::vector<std::thread> callers;
  std::vector<int> answers(8, -1);
  for (int i = 0; i < 8; ++i) {
    // Each thread writes only its own slot, and join orders those writes before the checks below.
    callers.emplace_back([&, i] { answers[i] = thread.Invoke([i] { return i * i; }); });
  }
  for (auto& t : callers) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(answers[i], i * i);
}

TEST_F(BusThreadTest, AHungPeerFailsTheCallAtTheTimeOut) {
  auto mock = env_->StartMock({.bus = Bus::kSession,
                               .name = "org.emberslate.Hung",
                               .path = "/org/emberslate/Hung",
                               .interface = "org.emberslate.Hung"});
  ASSERT_OK(mock);
  // The method body sleeps for 600 seconds, far past the 300 ms time-out set below.
  ASSERT_OK((*mock)->AddMethods("", "", {{"Wait", "", "", "import time\ntime.sleep(600)"}}));
  BusThreadOptions options = env_->BusOptions();
  options.call_timeout = std::chrono::milliseconds(300);
  auto bus = BusThread::New(options);
  ASSERT_OK(bus);

  auto reply = (*bus)->Call({.bus = Bus::kSession,
                             .destination = "org.emberslate.Hung",
                             .path = "/org/emberslate/Hung",
                             .interface = "org.emberslate.Hung",
                             .method = "Wait"});
  ASSERT_FALSE(reply);
  // The message is the destination, then GDBus's own time-out text with no remote prefix.
  EXPECT_EQ(reply.error().message(), "org.emberslate.Hung: Timeout was reached");
  // The bus thread is free again for the next caller.
  EXPECT_OK((*bus)->ListNames(Bus::kSession));
}

}  // namespace
}  // namespace emberslate::platform::linux_desktop
