/*
 * Tests that an Error made by Error::Sentinel keeps its identity through copies, Wrapf and Wrap,
 * that sentinels with equal text stay distinct, and that Result carries either a value or the
 * Error from Fail.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace emberslate::base {
namespace {

const Error kExpired = Error::Sentinel("pairing expired");
// The text equals kExpired's on purpose: matching with Is depends on the sentinel, not on its
// message.
const Error kOther = Error::Sentinel("pairing expired");

TEST(ErrorTest, IdentitySurvivesCopiesAndWrapping) {
  const Error copy = kExpired;
  EXPECT_TRUE(Is(copy, kExpired));
  // Wrapf formats the inner text, then Wrap prepends "config: ", so the outer error's cause() is
  // the Wrapf layer, as checked below.
  const Error wrapped = Wrap(Wrapf(copy, "step {}: {}", 3, copy.message()), "config: ");
  EXPECT_EQ(wrapped.message(), "config: step 3: pairing expired");
  EXPECT_TRUE(Is(wrapped, kExpired));
  ASSERT_NE(wrapped.cause(), nullptr);
  EXPECT_EQ(wrapped.cause()->message(), "step 3: pairing expired");
}

TEST(ErrorTest, SameTextIsNotSameIdentity) {
  EXPECT_FALSE(Is(kExpired, kOther));
  EXPECT_FALSE(Is(Error("pairing expired"), kExpired));
  // A plain error has no identity, so nothing can match it.
  const Error plain("x");
  EXPECT_FALSE(Is(plain, plain));
}

TEST(ErrorTest, ResultCarriesTheError) {
  const auto f = [](bool ok) -> Result<int> {
    if (!ok) return Fail(Errorf("volume must be {}-{}", 0, 100));
    return 7;
  };
  EXPECT_EQ(*f(true), 7);
  EXPECT_EQ(f(false).error().message(), "volume must be 0-100");
  EXPECT_EQ(fmt::format("[{}]", Error("x")), "[x]");
}

}  // namespace
}  // namespace emberslate::base
