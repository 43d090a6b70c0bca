#include "http/tickets.h"

#include <gtest/gtest.h>

namespace emberslate::http {
namespace {

using std::chrono::minutes;

// A key seals for one period and opens for two; a ticket under the older key is renewed.
TEST(TicketKeysTest, RotationAndExpiry) {
  TicketKeys keys(std::chrono::hours(1));
  const auto t0 = TicketKeys::Clock::time_point{} + std::chrono::hours(100);
  const auto first = keys.Current(t0);
  ASSERT_TRUE(first);
  EXPECT_EQ(keys.Current(t0 + minutes(59))->name, first->name);

  const auto second = keys.Current(t0 + minutes(60));
  ASSERT_TRUE(second);
  EXPECT_NE(second->name, first->name);
  EXPECT_NE(second->aes, first->aes);
  EXPECT_NE(second->hmac, first->hmac);

  struct Case {
    const TicketKeys::Key* key;
    minutes at;
    bool opens, renew;
  } cases[] = {
      {&*second, minutes(61), true, false}, {&*first, minutes(61), true, true},
      {&*first, minutes(119), true, true},  {&*first, minutes(120), false, false},
      {&*second, minutes(121), true, true},  // past its sealing period, still open
  };
  for (const auto& c : cases) {
    const auto found = keys.Find(c.key->name.data(), t0 + c.at);
    ASSERT_EQ(found.has_value(), c.opens) << c.at.count();
    if (found) {
      EXPECT_EQ(found->key.aes, c.key->aes) << c.at.count();
      EXPECT_EQ(found->renew, c.renew) << c.at.count();
    }
  }
  const std::array<unsigned char, 16> unknown{};
  EXPECT_FALSE(keys.Find(unknown.data(), t0 + minutes(61)));
  // Long after: every old key is gone and a new one seals.
  const auto later = keys.Current(t0 + std::chrono::hours(10));
  EXPECT_NE(later->name, second->name);
  EXPECT_FALSE(keys.Find(second->name.data(), t0 + std::chrono::hours(10)));
}

}  // namespace
}  // namespace emberslate::http
