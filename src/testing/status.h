// Assertions on Result values that print the error's message when they fail.
#pragma once

#include <gtest/gtest.h>

#include "base/error.h"

#define ASSERT_OK(expr)                                                                          \
  do {                                                                                           \
    const auto& es_result_ = (expr);                                                             \
    ASSERT_TRUE(es_result_.has_value()) << #expr << " failed: " << es_result_.error().message(); \
  } while (0)

#define EXPECT_OK(expr)                                                                          \
  do {                                                                                           \
    const auto& es_result_ = (expr);                                                             \
    EXPECT_TRUE(es_result_.has_value()) << #expr << " failed: " << es_result_.error().message(); \
  } while (0)

// Expects `expr` to fail with exactly `msg`.
#define EXPECT_ERROR(expr, msg)                                      \
  do {                                                               \
    const auto& es_result_ = (expr);                                 \
    if (es_result_.has_value()) {                                    \
      ADD_FAILURE() << #expr << " succeeded; want error: " << (msg); \
    } else {                                                         \
      EXPECT_EQ(es_result_.error().message(), (msg)) << #expr;       \
    }                                                                \
  } while (0)
