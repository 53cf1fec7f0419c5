/*
 * Checks that tests run with HOME inside a quenvo-test folder.
 */
#include <gtest/gtest.h>
TEST(DispatchSmoke, HarnessRuns) { EXPECT_TRUE(qEnvironmentVariable("HOME").contains(QStringLiteral("quenvo-test"))); }
