// Result codes compared and printed by name in test failures.
#pragma once

#include "tools/ResultNames.h"

#include <gtest/gtest.h>

#define EXPECT_HR(expected, actual) EXPECT_EQ(corvel::ResultName(expected), corvel::ResultName(actual))
#define ASSERT_HR(expected, actual) ASSERT_EQ(corvel::ResultName(expected), corvel::ResultName(actual))
